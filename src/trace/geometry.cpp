// Cell face geometry of the two-level grid: main-cube planes, sub-cube exit points, the mirror
// planes of the octant mode and the distance to the nearest sub-cube face. Positions are in cm
// in the grid frame; all routines write only their arguments and may run on every thread.
#include "trace/trace.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mc {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Tolerance for "on the plane at coordinate q": the model's absolute 1e-5 cm, but never below a
// few units in the last place of the plane coordinate. At 1e20 cm one ulp is 16,384 cm, so an
// absolute 1e-5 cm would only recognise exact hits and a position that the exit-point
// arithmetic left one ulp off the plane would take its next step with the refinement of the
// wrong cube.
inline double plane_tolerance(double plane) {
    const double a = std::fabs(plane);
    const double ulp = std::nextafter(a, kInf) - a;
    return std::max(kPlaneTol, 4.0 * ulp);
}

inline std::int32_t truncate_index(double q, double dgw) {
    return static_cast<std::int32_t>(q / dgw + 1.0);
}

// netz of main cube (i, j, k), with the indices limited to the grid: a packet on the outer
// boundary is counted as escaped before its next step, so the limit only keeps a numerically
// stray index from reading outside the table.
inline std::int32_t netz_at(const Parameter& m, std::int32_t i, std::int32_t j, std::int32_t k) {
    i = std::clamp(i, 1, m.nx);
    j = std::clamp(j, 1, m.ny);
    k = std::clamp(k, 1, m.nz);
    return m.netz(i, j, k);
}

} // namespace

void check_near_border_gw(Vec3& p, CubePos& c, const RunRecord& rr) {
    const double dgw = rr.dgw;
    for (int a = 0; a < 3; ++a) {
        const double q = p[a];
        const double n = std::round(q / dgw); // nearest plane, halves away from zero
        const double plane = n * dgw;
        if (std::fabs(q - plane) < plane_tolerance(plane)) {
            p[a] = plane;
            c.idx[a] = static_cast<std::int32_t>(n) + 1;
            c.flag[a] = 1;
        } else {
            c.idx[a] = truncate_index(q, dgw);
            c.flag[a] = 0;
        }
    }
    // A position on an edge or corner keeps one flag: the first axis decides the refinement.
    if (c.flag[0] == 1) {
        c.flag[1] = 0;
        c.flag[2] = 0;
    } else if (c.flag[1] == 1) {
        c.flag[2] = 0;
    }
}

void get_ep(Vec3& p, Vec3& e, const Vec3& u, const CubePos& c, const RunRecord& rr,
            const Parameter& m) {
    const double dgw = rr.dgw;
    // On a flagged plane moving backwards, the packet enters the neighbour cube behind it.
    std::array<std::int32_t, 3> cube = c.idx;
    int flagged = -1;
    for (int a = 0; a < 3; ++a)
        if (c.flag[a] == 1) {
            flagged = a;
            if (u[a] < 0) cube[a] -= 1;
            break;
        }
    const double s = dgw / netz_at(m, cube[0], cube[1], cube[2]);

    std::array<double, 3> len{};
    for (int a = 0; a < 3; ++a) {
        const double w = u[a];
        if (a == flagged) {
            len[a] = w == 0 ? kInf : s / std::fabs(w);
            continue;
        }
        const double o = (c.idx[a] - 1) * dgw;
        const double t = (p[a] - o) / s;
        const double n = std::round(t);
        if (std::fabs(t - n) < kSubTol) {
            // On a sub-cube face: one full sub-cube edge along this axis.
            if (flagged < 0) p[a] = n * s + o;
            len[a] = w == 0 ? kInf : s / std::fabs(w);
        } else if (w > 0) {
            len[a] = ((std::trunc(t) + 1.0) * s + o - p[a]) / w;
        } else if (w < 0) {
            len[a] = (std::trunc(t) * s + o - p[a]) / w;
        } else {
            len[a] = kInf;
        }
    }
    const double l = std::min({len[0], len[1], len[2]});
    for (int a = 0; a < 3; ++a) {
        e[a] = p[a] + l * u[a];
        if (e[a] <= 0) e[a] = 0;
    }
}

void mirror(Vec3& p, Vec3& u, const RunRecord& rr, CubePos& c) {
    for (int a = 0; a < 3; ++a)
        if (std::fabs(p[a] / rr.dgw) <= kPlaneTol && u[a] < 0) {
            c.idx[a] = 1;
            p[a] = 0;
            u[a] = -u[a];
        }
}

double get_r0diff(Vec3& p, const CubePos& c, const RunRecord& rr, const Parameter& m) {
    static constexpr Vec3 kProbes[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                        {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    float r = std::numeric_limits<float>::infinity();
    Vec3 e;
    for (const Vec3& probe : kProbes) {
        get_ep(p, e, probe, c, rr, m);
        const double d = std::sqrt((e[0] - p[0]) * (e[0] - p[0]) + (e[1] - p[1]) * (e[1] - p[1]) +
                                   (e[2] - p[2]) * (e[2] - p[2]));
        r = std::min(r, static_cast<float>(d));
    }
    return static_cast<double>(r);
}

} // namespace mc
