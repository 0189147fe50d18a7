// Modified random walk (Min et al. 2009, after Fleck & Canfield): in a region that is optically
// thick on the Rosseland scale, the many absorptions and re-emissions of a diffusing packet are
// replaced by one jump to the surface of the largest sphere around it that fits in the box of
// similar cells around its cell (walk_region; a single cell where its neighbours differ). The
// time the diffusion takes is drawn from the escape-time distribution of the diffusion equation
// in a sphere (the table y_mrw), and the energy absorbed meanwhile, c * t * rho * kappa_Planck in
// packets, is deposited at once in the cells the sphere overlaps (walk_deposit_shares).
//
// Why a box of cells: a sphere confined to its own cell shrinks to nothing at every face, the
// internal faces of a uniform region included, and the packet crosses each of them by ordinary
// steps (a sphere within kThickRosseland mean free paths of a face does not walk): in a region of
// many thick cells of one density a packet met every internal face on its way and its cost grew
// with the depth of each cell. Cells of the same density and edge are one medium for the
// diffusion: the sphere may reach over them as over one big cell.
#include "io/fortran_format.hpp"
#include "numerics/numerics.hpp"
#include "state/physical_constants.hpp"
#include "trace/trace.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace mc {

namespace {

constexpr double kThird = 0.3333333333333333;
// Rosseland depth of the sphere's radius from which the walk runs. The diffusion statistics
// the walk draws from are those of the continuum limit; a discrete walk of mean free path l
// leaves a sphere of radius R as if it were R + 0.71 l (the extrapolation length of the
// surface), so the walk's mean time, and its deposit, fall short by about 1.4 l / R: 28 % at a
// depth of 5, 14 % at 10. Spheres confined to single cells left most of the path of
// a clump of moderate depth to exact steps; reaching over the clump's cells, the walk covers
// almost all of it and the shortfall of the smallest spheres (next to the clump's surface)
// showed in its front layer at depth 5 (14 % at 20 per cell). A depth of 10 keeps it within
// the noise of the walk-on/walk-off validation, and inside uniform regions the box leaves room
// for spheres of that size.
constexpr double kThickRosseland = 10.0;

// Temperature-grid interval of temperature t, limited to 1 .. ntd-1.
inline std::int32_t td_interval(const DustOptics& m, double t) {
    return std::clamp(locat(m.td.data(), kNtd, t), 1, kNtd - 1);
}

// Rosseland-weighted mean temperature of the two species of cell l (0 if never heated).
double mean_temperature(const TraceContext& t, std::int32_t l) {
    const DustOptics& m = t.m.optics;
    const double tsi = t.sh.tsi(l), tc = t.sh.tc(l);
    if (tsi > 1.0) {
        const double ks = m.c_ross(td_interval(m, tsi)), kc = m.c_ross(td_interval(m, tc));
        return (tsi * ks + tc * kc) / (ks + kc);
    }
    if (tc > 1.0) return tc;
    return 0.0;
}

// Energy absorbed during the diffusion out of a sphere of radius r [packets]: the diffusion
// time t = -ln(y) (r/pi)^2 / D times the absorption rate rho * kappa_Planck (per unit c).
double diffusion_deposit(TraceContext& t, std::int32_t a, double rho, double r) {
    const DustOptics& m = t.m.optics;
    const double diff = kThird / (rho * m.c_ross(a));
    const auto i = std::max<long>(1, std::lround(t.draw() * 1000.0));
    const double y = static_cast<double>(t.m.con.y_mrw(static_cast<std::size_t>(i)));
    const double rp = r / kPi;
    return -std::log(y) * rp * rp / diff * rho * m.c_planck(a);
}

// Silicate share of the energy a diffusing packet deposits. The diffusing radiation has the
// local thermal spectrum whatever wavelength the packet entered at, so the two species absorb
// it in proportion to their Planck-weighted absorption at the cell temperature (table point a).
// Should both integrals vanish (far below the table's temperatures) the packet's own
// wavelength decides.
double thermal_silicate_fraction(const DustOptics& m, std::int32_t a, std::int32_t jf) {
    const double si = m.qbsi(a), c = m.qbc(a);
    if (si + c > 0) return si / (si + c);
    return m.c_abs_si(jf) / (m.c_abs_si(jf) + m.c_abs_ac(jf));
}

void debug_before(const TraceContext& t, std::int32_t l, std::int32_t a, std::int32_t jf) {
    std::cout << io::list_line({"iMRW =", 1, l, a, jf, " before = jf"})
              << io::fmt("(1p2e10.2,a20)", {t.sh.tc(l), t.sh.tsi(l), " before =Tc, Tsi"});
}

void debug_deposit(const TraceContext& t, std::int32_t l, std::int64_t nsi, std::int64_t nc,
                   double e) {
    const std::int64_t si = t.sh.nabssi(l), c = t.sh.nabsc(l);
    std::cout << io::list_line({"nabssi(lp_local),nabssi(lp_local) + idint(Ediff_si)"})
              << io::list_line({si - nsi, si})
              << io::list_line({"nabsc(lp_local), nabsc(lp_local)  + idint(Ediff_ac)"})
              << io::list_line({c - nc, c})
              << io::fmt("(1p3e10.2,a40)", {static_cast<double>(nsi), static_cast<double>(nc), e,
                                            " = Esi,Eac, Ediff [epak] in MRW"});
}

// Coordinate [cm] of the low face of the cell with global sub-cube index g along an axis whose
// main-cube faces are f (f(1) = 0, ..., one more than the main cubes), n sub-cubes per main cube
// of edge h. Built from the main-cube face like the cell boxes of the packet path.
inline double low_face(const Array1<double>& f, std::int32_t g, std::int32_t n, double h) {
    return f(g / n + 1) + (g % n) * h;
}

inline const Array1<double>& faces_of(const Grid& g, int a) {
    return a == 0 ? g.x : (a == 1 ? g.y : g.z);
}

// Radial nodes of the deposit's shells: the fraction of the mean escape time spent within
// x R of the centre is 3x^2 - 2x^3 (the integral of 4 pi s^2 (1/s - 1/R)); node k sits at the
// middle (k - 1/2)/K of that distribution, found by bisection.
std::array<double, kWalkShells> shell_radii() {
    std::array<double, kWalkShells> x{};
    for (int k = 0; k < kWalkShells; ++k) {
        const double target = (k + 0.5) / kWalkShells;
        double lo = 0, hi = 1;
        for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (lo + hi);
            (3 * mid * mid - 2 * mid * mid * mid < target ? lo : hi) = mid;
        }
        x[k] = 0.5 * (lo + hi);
    }
    return x;
}

// The deposit's points in the unit sphere: on each shell a spiral (Fibonacci) set of
// directions, each shell's spiral turned about the z axis against the previous one (by 16.5
// golden angles) so that no two shells share directions nor put points in a row along a cell
// face.
std::array<Vec3, kWalkPoints> deposit_points() {
    const std::array<double, kWalkShells> x = shell_radii();
    const double golden = kPi * (3.0 - std::sqrt(5.0));
    std::array<Vec3, kWalkPoints> q{};
    for (int k = 0; k < kWalkShells; ++k)
        for (int j = 0; j < kWalkDirections; ++j) {
            const double mu = 1.0 - (2.0 * j + 1.0) / kWalkDirections;
            const double s = std::sqrt(1.0 - mu * mu);
            const double phi = golden * (j + k * 0.5 * kWalkDirections + 0.5 * k);
            q[k * kWalkDirections + j] = {x[k] * s * std::cos(phi), x[k] * s * std::sin(phi),
                                          x[k] * mu};
        }
    return q;
}

} // namespace

std::int32_t walk_region_cell(const Grid& g, const WalkRegion& w,
                              const std::array<std::int32_t, 3>& gi) {
    return g.get_lp(gi[0] / w.n + 1, gi[1] / w.n + 1, gi[2] / w.n + 1, gi[0] % w.n + 1,
                    gi[1] % w.n + 1, gi[2] % w.n + 1);
}

WalkRegion walk_region(const TransportModel& m, const Vec3& p, const CellBox& cell) {
    const Grid& g = m.grid;
    WalkRegion w;
    std::array<std::int32_t, 3> start{}, cubes{g.nx, g.ny, g.nz};
    // The packet's cell from its centre, which lies well inside the cell: main cube, then
    // sub-cube.
    std::array<std::int32_t, 3> c{};
    for (int a = 0; a < 3; ++a)
        c[a] = std::clamp(static_cast<std::int32_t>(cell.centre[a] / g.dgw) + 1, 1, cubes[a]);
    w.n = g.netz(c[0], c[1], c[2]);
    w.edge = g.dgw / w.n;
    for (int a = 0; a < 3; ++a) {
        const double o = faces_of(g, a)(c[a]);
        const auto sub =
            static_cast<std::int32_t>(std::lround((cell.centre[a] - o) / w.edge - 0.5));
        start[a] = (c[a] - 1) * w.n + std::clamp(sub, 0, w.n - 1);
    }
    w.lo = w.hi = start;
    const double rho = m.cells.dicht(walk_region_cell(g, w, start));
    const auto similar = [&](const std::array<std::int32_t, 3>& gi) {
        if (g.netz(gi[0] / w.n + 1, gi[1] / w.n + 1, gi[2] / w.n + 1) != w.n) return false;
        return std::fabs(m.cells.dicht(walk_region_cell(g, w, gi)) - rho) <=
               kWalkDensityTolerance * rho;
    };
    // Distance from p to the box's side on axis a (high or low), at least 0.
    const auto side = [&](int a, bool high) {
        const Array1<double>& f = faces_of(g, a);
        const double d = high ? low_face(f, w.hi[a] + 1, w.n, w.edge) - p[a]
                              : p[a] - low_face(f, w.lo[a], w.n, w.edge);
        return std::max(d, 0.0);
    };
    std::array<std::array<int, 2>, 3> layers{};
    for (;;) {
        // The side nearest to p limits the sphere: only moving it out can enlarge the sphere.
        int a = 0;
        bool high = false;
        double near = side(0, false);
        for (int b = 0; b < 3; ++b)
            for (bool h : {false, true})
                if (const double d = side(b, h); d < near) {
                    near = d;
                    a = b;
                    high = h;
                }
        w.radius = near;
        if (layers[a][high] == kWalkLayers) break;
        const std::int32_t next = high ? w.hi[a] + 1 : w.lo[a] - 1;
        if (next < 0 || next >= cubes[a] * w.n) break;
        // The new layer: the box's cross-section on the other two axes at index next.
        const int b = (a + 1) % 3, e = (a + 2) % 3;
        bool ok = true;
        std::array<std::int32_t, 3> gi{};
        gi[a] = next;
        for (gi[b] = w.lo[b]; ok && gi[b] <= w.hi[b]; ++gi[b])
            for (gi[e] = w.lo[e]; ok && gi[e] <= w.hi[e]; ++gi[e])
                ok = similar(gi);
        if (!ok) break;
        (high ? w.hi[a] : w.lo[a]) = next;
        ++layers[a][high];
    }
    for (int a = 0; a < 3; ++a)
        w.low_face[a] = low_face(faces_of(g, a), w.lo[a], w.n, w.edge);
    return w;
}

int walk_deposit_shares(const Grid& g, const WalkRegion& w, const Vec3& p,
                        std::array<WalkShare, kWalkPoints>& out) {
    static const std::array<Vec3, kWalkPoints> points = deposit_points();
    int cells = 0;
    const double weight = 1.0 / kWalkPoints;
    for (const Vec3& q : points) {
        // The box cell that holds the point (rounding kept inside the box).
        std::array<std::int32_t, 3> gi{};
        for (int a = 0; a < 3; ++a) {
            const double s = (p[a] + w.radius * q[a] - w.low_face[a]) / w.edge;
            gi[a] =
                std::clamp(w.lo[a] + static_cast<std::int32_t>(std::floor(s)), w.lo[a], w.hi[a]);
        }
        const std::int32_t l = walk_region_cell(g, w, gi);
        int i = 0;
        while (i < cells && out[i].l != l)
            ++i;
        if (i == cells) out[cells++] = {l, 0.0};
        out[i].share += weight;
    }
    return cells;
}

double distance_to_faces(const Vec3& p, const CellBox& cell) {
    double off = 0; // largest distance from the centre along any axis
    for (int a = 0; a < 3; ++a)
        off = std::max(off, std::fabs(p[a] - cell.centre[a]));
    return std::max(0.5 * cell.edge - off, 0.0);
}

bool mrw(TraceContext& t, std::int32_t l, std::int32_t& jf, CubePos& c, double mass,
         const CellBox& cell, Vec3& p, Vec3& u, TemperatureUpdate* emitted) {
    const DustOptics& m = t.m.optics;
    const std::int32_t a = td_interval(m, mean_temperature(t, l));
    const double rho = t.m.cells.dicht(l);
    const double per_radius = rho * m.c_ross(a); // Rosseland depth per cm
    // No box reaches further than kWalkLayers cells beyond the packet's own: a cell too thin
    // to walk over that distance skips the search.
    if ((kWalkLayers + 1) * cell.edge * per_radius < kThickRosseland) return false;
    // The sphere must lie inside the box of similar cells: a packet that has just entered
    // through a face from a different medium sits on the box's side (radius 0) and takes
    // ordinary steps until it is deep enough for a thick sphere.
    const WalkRegion region = walk_region(t.m, p, cell);
    const double r = region.radius;
    if (r * per_radius < kThickRosseland) return false;
    if (t.m.sw.ibug >= 2) debug_before(t, l, a, jf);

    const double e = diffusion_deposit(t, a, rho, r);
    const double f = thermal_silicate_fraction(m, a, jf);
    // Every cell the sphere overlaps receives its share of the energy, on its own weight scale.
    std::array<WalkShare, kWalkPoints> shares;
    const int cells = walk_deposit_shares(t.m.grid, region, p, shares);
    AddedUnits added;
    for (int i = 0; i < cells; ++i) {
        const std::int32_t lc = shares[static_cast<std::size_t>(i)].l;
        const double tau_c = thin_cell_measure(m, t.m.cells.dicht(lc), cell.edge);
        const AddedUnits n =
            add_absorbed_packets(t, lc, tau_c, e * shares[static_cast<std::size_t>(i)].share, f);
        if (lc == l) added = n;
    }
    const double tau_c = thin_cell_measure(m, rho, cell.edge);
    if (t.m.sw.ibug >= 2) debug_deposit(t, l, added.si, added.c, e);

    // One species takes the temperature update; the packet leaves at its new wavelength.
    const double r1 = t.draw();
    const double r2 = t.draw();
    const bool silicate = r1 <= f;
    TemperatureUpdate up;
#pragma omp critical
    {
        // The counter in packets (its units are 1/W packet).
        const double n =
            static_cast<double>(silicate ? t.sh.nabssi(l) : t.sh.nabsc(l)) /
            static_cast<double>(absorption_weight(tau_c, t.m.sw.path_length_everywhere));
        // The species' absorbed energy is its counter, as every other update reads it when the
        // path lengths are collected everywhere (the walk's own deposit is already in it). With
        // the earlier estimator a thick cell's discrete absorption counts the packet it has just
        // added half (n - 0.5), and the walk there does the same; a species that has absorbed
        // nothing yet stays at the bottom of the table rather than at a negative energy.
        const double packets = t.m.sw.path_length_everywhere ? n : std::max(n - 0.5, 0.0);
        const double eabs = packets * t.m.source.epak / (kFourPi * mass);
        up = update_temperature(t, l, silicate, eabs);
    }
    jf = reemission_index(m, up, r2);
    if (emitted) *emitted = up;

    const double r3 = t.draw();
    const double r4 = t.draw();
    u = isotropic_direction(r3, r4);
    for (int k = 0; k < 3; ++k)
        p[k] += r * u[k];
    t.m.grid.check_near_border_gw(p, c);
    return true;
}

} // namespace mc
