// The grid's addressing and face geometry, and the per-cell arrays. Positions are in cm in
// the grid frame; the const routines write only their arguments and may run on every thread.
#include "space/space.hpp"

#include "io/stop.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <omp.h>

namespace mc {

// The nine per-cell arrays are all that a cell costs; the transport, the PAH pass and the
// output all index them by lp.
template <class A> constexpr std::size_t cell_bytes = sizeof(typename decltype(A::v)::value_type);
static_assert(
    cell_bytes<decltype(CellFields::tsi)> + cell_bytes<decltype(CellFields::tc)> +
            cell_bytes<decltype(CellFields::nabsc)> + cell_bytes<decltype(CellFields::nabssi)> +
            cell_bytes<decltype(CellFields::iabs)> + cell_bytes<decltype(CellFields::isca)> +
            cell_bytes<decltype(CellFields::iabspah)> + cell_bytes<decltype(CellFields::dicht)> +
            cell_bytes<decltype(CellFields::inopah)> ==
        54,
    "a cell must cost 54 bytes");

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Tolerance for "on the plane at coordinate q": the model's absolute 1e-5 cm, but never below a
// few units in the last place of the plane coordinate. At 1e20 cm one ulp is 16,384 cm, so an
// absolute 1e-5 cm would only recognise exact hits and a position that the exit-point
// arithmetic left one ulp off the plane would take its next step with the refinement of the
// wrong cube. |q| * 1e-15 lies between 4.5 and 9 ulps of q.
inline double plane_tolerance(double plane) {
    return std::max(kPlaneTol, std::fabs(plane) * 1e-15);
}

// Nearest integer, halves away from zero (as Fortran's nint); |x| stays far below 2^62 here.
inline double nearest(double x) {
    const double r = static_cast<double>(static_cast<std::int64_t>(std::fabs(x) + 0.5));
    return x < 0 ? -r : r;
}

// Integer part, truncated towards zero.
inline double integer_part(double x) {
    return static_cast<double>(static_cast<std::int64_t>(x));
}

inline std::int32_t truncate_index(double q, double dgw) {
    return static_cast<std::int32_t>(q / dgw + 1.0);
}

// netz of main cube (i, j, k), with the indices limited to the grid: a packet on the outer
// boundary is counted as escaped before its next step, so the limit only keeps a numerically
// stray index from reading outside the table.
inline std::int32_t netz_at(const Grid& g, std::int32_t i, std::int32_t j, std::int32_t k) {
    i = std::clamp(i, 1, g.nx);
    j = std::clamp(j, 1, g.ny);
    k = std::clamp(k, 1, g.nz);
    return g.netz(i, j, k);
}

// Main cube (i, j, k) of cube number c in cell order (i slowest, k fastest), 0-based c.
std::array<int, 3> cube_of(const Grid& g, std::int64_t c) {
    const std::int64_t nyz = static_cast<std::int64_t>(g.ny) * g.nz;
    return {static_cast<int>(c / nyz) + 1, static_cast<int>((c / g.nz) % g.ny) + 1,
            static_cast<int>(c % g.nz) + 1};
}

void fill_faces(Array1<double>& f, std::int32_t n, double dgw) {
    if (f.size() < 1) return;
    if (n >= 1 && f.size() < static_cast<std::size_t>(n) + 1)
        stop("face coordinates: fewer faces allocated than main cubes + 1");
    f(1) = 0.0;
    for (std::int32_t i = 1; i <= n; ++i)
        f(i + 1) = f(i) + dgw;
}

// Index (1..n) of the interval of width d that holds t >= 0; the far face belongs to the
// last interval and rounding never leads outside 1..n.
int interval_of(double t, double d, int n) {
    const double f = std::floor(t / d);
    if (!(f >= 0.0)) return 1;
    if (f >= n) return n;
    return static_cast<int>(f) + 1;
}

} // namespace

// --- numbering ----------------------------------------------------------------------------

void Grid::face_coordinates() {
    fill_faces(x, nx, dgw);
    fill_faces(y, ny, dgw);
    fill_faces(z, nz, dgw);
}

std::int32_t Grid::number_cells() {
    std::int64_t sum = 0;
    for (int i = 1; i <= nx; ++i)
        for (int j = 1; j <= ny; ++j)
            for (int k = 1; k <= nz; ++k) {
                const std::int64_t n = netz(i, j, k);
                sum += n * n * n;
                if (sum > std::numeric_limits<std::int32_t>::max())
                    stop("cell count exceeds the 32-bit cell index range");
                netsum(i, j, k) = static_cast<std::int32_t>(sum);
            }
    isumuw = static_cast<std::int32_t>(sum);
    return isumuw;
}

CellLocation Grid::locate_cell(double px, double py, double pz) const {
    CellLocation c;
    c.i = interval_of(px, dgw, nx);
    c.j = interval_of(py, dgw, ny);
    c.k = interval_of(pz, dgw, nz);
    const int n = netz(c.i, c.j, c.k);
    const double h = dgw / n;
    c.u = interval_of(px - (c.i - 1) * dgw, h, n);
    c.v = interval_of(py - (c.j - 1) * dgw, h, n);
    c.w = interval_of(pz - (c.k - 1) * dgw, h, n);
    c.lp = get_lp(c.i, c.j, c.k, c.u, c.v, c.w);
    return c;
}

CellLocation Grid::location_of(std::int32_t lp) const {
    // First main cube, in cell order, whose running total reaches lp.
    std::int64_t lo = 0, hi = static_cast<std::int64_t>(nx) * ny * nz - 1;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        const auto c = cube_of(*this, mid);
        if (netsum(c[0], c[1], c[2]) >= lp)
            hi = mid;
        else
            lo = mid + 1;
    }
    CellLocation c;
    const auto cube = cube_of(*this, lo);
    c.i = cube[0];
    c.j = cube[1];
    c.k = cube[2];
    const std::int32_t n = netz(c.i, c.j, c.k);
    const std::int32_t o = lp - (netsum(c.i, c.j, c.k) - n * n * n) - 1; // place inside the cube
    c.u = o / (n * n) + 1;
    c.v = (o / n) % n + 1;
    c.w = o % n + 1;
    c.lp = lp;
    return c;
}

CellBox Grid::cell_box(std::int32_t lp) const {
    const CellLocation c = location_of(lp);
    CellBox b;
    b.edge = dgw / netz(c.i, c.j, c.k);
    b.centre = {x(c.i) + (c.u - 0.5) * b.edge, y(c.j) + (c.v - 0.5) * b.edge,
                z(c.k) + (c.w - 0.5) * b.edge};
    return b;
}

std::pair<std::int64_t, std::int64_t> static_block(std::int64_t n, int nthreads, int tid) {
    const std::int64_t base = n / nthreads, extra = n % nthreads;
    const std::int64_t first = tid * base + std::min<std::int64_t>(tid, extra);
    return {first, first + base + (tid < extra ? 1 : 0)};
}

// --- faces and rays -----------------------------------------------------------------------

void Grid::check_near_border_gw(Vec3& p, CubePos& c) const {
    for (int a = 0; a < 3; ++a) {
        const double q = p[a];
        const double n = nearest(q / dgw); // nearest plane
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

void Grid::get_ep(Vec3& p, Vec3& e, const Vec3& u, const CubePos& c) const {
    // On a flagged plane moving backwards, the packet enters the neighbour cube behind it.
    std::array<std::int32_t, 3> cube = c.idx;
    int flagged = -1;
    for (int a = 0; a < 3; ++a)
        if (c.flag[a] == 1) {
            flagged = a;
            if (u[a] < 0) cube[a] -= 1;
            break;
        }
    const std::int32_t nsub = netz_at(*this, cube[0], cube[1], cube[2]);
    const double s = dgw / nsub;
    const double per_edge = nsub / dgw; // 1 / s

    std::array<double, 3> len{};
    for (int a = 0; a < 3; ++a) {
        const double w = u[a];
        if (a == flagged) {
            len[a] = w == 0 ? kInf : s / std::fabs(w);
            continue;
        }
        const double o = (c.idx[a] - 1) * dgw;
        const double t = (p[a] - o) * per_edge;
        const double n = nearest(t);
        if (std::fabs(t - n) < kSubTol) {
            // On a sub-cube face: one full sub-cube edge along this axis.
            if (flagged < 0) p[a] = n * s + o;
            len[a] = w == 0 ? kInf : s / std::fabs(w);
        } else if (w > 0) {
            len[a] = ((integer_part(t) + 1.0) * s + o - p[a]) / w;
        } else if (w < 0) {
            len[a] = (integer_part(t) * s + o - p[a]) / w;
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

void Grid::mirror(Vec3& p, Vec3& u, CubePos& c) const {
    for (int a = 0; a < 3; ++a)
        if (u[a] < 0 && std::fabs(p[a] / dgw) <= kPlaneTol) {
            c.idx[a] = 1;
            p[a] = 0;
            u[a] = -u[a];
        }
}

double Grid::get_r0diff(Vec3& p, const CubePos& c) const {
    static constexpr Vec3 kProbes[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                        {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    float r = std::numeric_limits<float>::infinity();
    Vec3 e;
    for (const Vec3& probe : kProbes) {
        get_ep(p, e, probe, c);
        const double d = std::sqrt((e[0] - p[0]) * (e[0] - p[0]) + (e[1] - p[1]) * (e[1] - p[1]) +
                                   (e[2] - p[2]) * (e[2] - p[2]));
        r = std::min(r, static_cast<float>(d));
    }
    return static_cast<double>(r);
}

bool Grid::on_boundary(const Vec3& p, std::array<bool, 3>& low, std::array<bool, 3>& high) const {
    const std::array<std::int32_t, 3> n{nx, ny, nz};
    bool left = false;
    for (int a = 0; a < 3; ++a) {
        const double q = p[a] / dgw;
        high[a] = q >= kStepFrac * n[a];
        low[a] = idim3 == 1 && q <= kLowFrac;
        left = left || high[a] || low[a];
    }
    return left;
}

// --- per-cell arrays ----------------------------------------------------------------------

void allocspace(CellFields& f, std::int32_t n) {
    if (f.cells_allocated) stop("Attempting to allocate already allocated variable 'tsi'");
    f.cells_allocated = true;
    const std::size_t m = n < 1 ? 0 : static_cast<std::size_t>(n);
    f.tsi.allocate(m);
    f.tc.allocate(m);
    f.nabsc.allocate(m);
    f.nabssi.allocate(m);
    f.iabs.allocate(m);
    f.isca.allocate(m);
    f.iabspah.allocate(m);
    f.dicht.allocate(m);
    f.inopah.allocate(m);
}

void clear_counters(CellFields& f, std::int32_t ncells) {
    const std::int64_t n = std::min<std::int64_t>(ncells, static_cast<std::int64_t>(f.iabs.size()));
#pragma omp parallel
    {
        const auto [first, last] = static_block(n, omp_get_num_threads(), omp_get_thread_num());
        const auto len = static_cast<std::size_t>(last - first);
        if (len > 0) {
            std::memset(f.iabs.data() + first, 0, len * sizeof(std::int32_t));
            std::memset(f.isca.data() + first, 0, len * sizeof(std::int32_t));
            std::memset(f.nabsc.data() + first, 0, len * sizeof(std::int64_t));
            std::memset(f.nabssi.data() + first, 0, len * sizeof(std::int64_t));
        }
    }
}

} // namespace mc
