// Density model 14: a two-phase clumpy torus around an active nucleus. Dense clouds (blocks of
// main cubes with 5^3 sub-cubes) sit in a smooth envelope whose density falls off as a power
// of the radius; a flared disk lies in the equatorial plane, and small X-ray clouds fill single
// cells next to the source. The cloud positions come from the model's own generator, restarted
// at every call, so the same parameters give the same clouds in every run.
#include "space/space.hpp"

#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "state/physical_constants.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace mc {

namespace {

// Single-precision constants of the model, widened to double as the arithmetic uses them.
constexpr double kInnerReach = static_cast<double>(1.1f);   // ngw1uw cubes: centre within
constexpr double kMiddleReach = static_cast<double>(11.1f); // ngw10uw cubes: centre within
// Octant mode keeps the cloud azimuths 0.0045 pi away from both mirror planes.
constexpr double kOctantPhiSpan = 1.5393804302195608;    // 0.49 pi
constexpr double kOctantPhiStart = 0.014137166332580149; // 0.0045 pi
// exp(-pi/4 (Z/H)^2): the vertical column through the disk is 2 H times its mid-plane density.
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kSolarMass = 1.989e33; // [g]

// An integer model parameter: the real value truncated toward zero.
std::int32_t trunc_int(double v) {
    if (!(v > std::numeric_limits<std::int32_t>::min())) return 0;
    if (v >= std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// Carbon absorption cross-section per gram of dust at the visual wavelength.
double visual_absorption(const Parameter& p) {
    if (p.ivisd < 1 || p.ivisd > kNfd) stop("visual wavelength index ivisd is not set");
    return p.c_abs_ac(p.ivisd);
}

struct Position {
    double x, y, z;
};

// A cloud position at distance r from the source. Octant mode: azimuth inside the first
// quadrant and polar cosine mu = u3^2 >= 0; 3-D mode: full sphere with mu = t|t|, t = 2 u3 - 1.
// Both square a uniform variable, so the clouds crowd towards the equatorial plane.
Position cloud_position(const Parameter& p, double r, double u2, double u3) {
    const bool three_d = p.idim3 == 1;
    const double phi = three_d ? kTwoPi * u2 : kOctantPhiSpan * u2 + kOctantPhiStart;
    double mu;
    if (three_d) {
        const double t = 2.0 * u3 - 1.0;
        mu = t * std::fabs(t);
    } else {
        mu = u3 * u3;
    }
    const double sin_theta = std::sqrt(1.0 - mu * mu);
    return {p.xorg + r * sin_theta * std::cos(phi), p.yorg + r * sin_theta * std::sin(phi),
            p.zorg + r * mu};
}

// Main-cube index (1..n) of coordinate c, truncated toward zero: a position less than one
// cube edge below the grid still counts as cube 1 (the placement's historical rule; only the
// 3-D mode can produce such positions). False when the index leaves 1..n or c is not a number.
bool cube_index(double c, double dgw, int n, int& index) {
    const double f = std::trunc(c / dgw);
    if (!(f >= 0.0 && f < n)) return false;
    index = static_cast<int>(f) + 1;
    return true;
}

// Sub-cube index (1..n) of offset t >= 0 from the lower face of its main cube.
int sub_index(double t, double h, int n) {
    const double f = t / h;
    if (!(f >= 0.0)) return 1;
    if (f >= n) return n;
    return std::clamp(static_cast<int>(f) + 1, 1, n);
}

// Radius of a cloud: the offset from the inner radius follows u^(1/beta) up to the reach
// (outer^beta - inner^beta)^(1/beta), so the radius itself can exceed `outer`.
double cloud_radius(double inner, double outer, double beta, double u1) {
    return inner + std::pow((std::pow(outer, beta) - std::pow(inner, beta)) * u1, 1.0 / beta);
}

// One placement attempt: three draws of the model's generator give the radius (offset from
// rinner up to the reach `outer`), the azimuth and the polar cosine of a cloud position c and
// its main cube (i,j,k). False when the position falls outside the grid.
bool draw_cloud(const Parameter& p, double outer, double beta, std::int32_t& s, Position& c, int& i,
                int& j, int& k) {
    double u1, u2, u3;
    random_num(u1, s);
    random_num(u2, s);
    random_num(u3, s);
    c = cloud_position(p, cloud_radius(p.rinner, outer, beta, u1), u2, u3);
    return cube_index(c.x, p.dgw, p.nx, i) && cube_index(c.y, p.dgw, p.ny, j) &&
           cube_index(c.z, p.dgw, p.nz, k);
}

} // namespace

TorusParams TorusParams::from(const ModelInput& in) {
    TorusParams t;
    t.rho_cloud = in.p(1);
    t.tor_nclouds = trunc_int(in.p(2));
    t.rho_env = in.p(3);
    t.alpha = in.p(4);
    t.rho_disk = in.p(5);
    t.isize = trunc_int(in.p(6));
    t.n_xray = trunc_int(in.p(7));
    t.rho_xray = in.p(8);
    t.beta = in.p(9);
    return t;
}

void random_num(double& r, std::int32_t& s) {
    // 32-bit two's-complement recurrence, then the single-precision steps of the conversion
    // (s as float, +2^32 for negative s, times 2^-32), widened at the end: 1.0 can occur.
    const std::uint32_t next = static_cast<std::uint32_t>(s) * 1664525u + 1013904223u;
    s = static_cast<std::int32_t>(next);
    float f = static_cast<float>(s);
    if (s < 0) f = f + 4294967296.0f;
    f = f * 2.3283064365386962890625e-10f; // 2^-32
    r = static_cast<double>(f);
}

void refine_torus_grid(Parameter& p, const Refinement& ref) {
    const double inner = kInnerReach * p.dgw, middle = kMiddleReach * p.dgw;
    for (int i = 1; i <= p.nx; ++i) {
        const double dx = static_cast<double>(static_cast<float>(i) - 0.5f) * p.dgw - p.xorg;
        for (int j = 1; j <= p.ny; ++j) {
            const double dy = static_cast<double>(static_cast<float>(j) - 0.5f) * p.dgw - p.yorg;
            for (int k = 1; k <= p.nz; ++k) {
                const double dz =
                    static_cast<double>(static_cast<float>(k) - 0.5f) * p.dgw - p.zorg;
                const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
                p.netz(i, j, k) = d <= inner ? ref.ngw1uw : d <= middle ? ref.ngw10uw : 1;
            }
        }
    }
}

std::int32_t place_torus_clouds(Parameter& p, const TorusParams& tp, const Refinement& ref,
                                std::int32_t& s) {
    std::int32_t placed = 0;
    if (tp.tor_nclouds <= 0) return 0;
    const std::int64_t max_attempts = 100LL * tp.tor_nclouds;
    // A cloud centre must keep (iSize + 1.1) main cubes away from the source.
    const double min_dist = static_cast<double>(static_cast<float>(tp.isize) + 1.1f) * p.dgw;
    const int reach = std::clamp(tp.isize, 0, std::max({p.nx, p.ny, p.nz, 0}));
    for (std::int64_t attempts = 0; placed < tp.tor_nclouds && attempts < max_attempts;
         ++attempts) {
        Position c;
        int i, j, k;
        if (!draw_cloud(p, p.router, tp.beta, s, c, i, j, k)) continue;
        const double dx = c.x - p.xorg, dy = c.y - p.yorg, dz = c.z - p.zorg;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) < min_dist) continue;
        if (p.netz(i, j, k) == kCloudNetz) continue;
        // The block of the cloud: the cube of the centre and its neighbours within iSize, at
        // least the centre cube itself; a reach beyond the grid covers the whole grid.
        const int i0 = std::max(1, i - reach), i1 = std::min(p.nx, i + reach);
        const int j0 = std::max(1, j - reach), j1 = std::min(p.ny, j + reach);
        const int k0 = std::max(1, k - reach), k1 = std::min(p.nz, k + reach);
        // The finely divided cubes around the source are never overwritten: a cloud there
        // would put the source inside a uniform 5^3 cloud.
        bool touches_source = false;
        for (int a = i0; a <= i1 && !touches_source; ++a)
            for (int b = j0; b <= j1 && !touches_source; ++b)
                for (int d = k0; d <= k1; ++d)
                    if (p.netz(a, b, d) == ref.ngw1uw) {
                        touches_source = true;
                        break;
                    }
        if (touches_source) continue;
        p.netz(i, j, k) = kCloudNetz;
        ++placed;
        if (tp.isize > 0)
            for (int a = i0; a <= i1; ++a)
                for (int b = j0; b <= j1; ++b)
                    for (int d = k0; d <= k1; ++d)
                        p.netz(a, b, d) = kCloudNetz;
    }
    return placed;
}

void torus_density(Parameter& p, double cc3, const TorusParams& tp, TorusMasses& m) {
    const double rin = p.rinner, rout = p.router;
    const double disk_radius = 0.5 * rout;   // q = R / disk_radius
    const double disk_height = 0.125 * rout; // H = disk_height q^1.125
    double* rho = p.dicht.data();
    std::size_t lp = 0; // 0-based: cells are visited in increasing cell index
    for (int i = 1; i <= p.nx; ++i)
        for (int j = 1; j <= p.ny; ++j)
            for (int k = 1; k <= p.nz; ++k) {
                const int n = p.netz(i, j, k);
                const double h = p.dgw / n;
                const double h3 = h * h * h;
                const bool cloud = n == kCloudNetz;
                const double cloud_mass = tp.rho_cloud * cc3 * h3;
                for (int u = 1; u <= n; ++u) {
                    const double cx =
                        p.x(i) + static_cast<double>(static_cast<float>(u) - 0.5f) * h - p.xorg;
                    for (int v = 1; v <= n; ++v) {
                        const double cy =
                            p.y(j) + static_cast<double>(static_cast<float>(v) - 0.5f) * h - p.yorg;
                        // Distance from the vertical axis through the source: fixed along
                        // the column of cells, so the disk's radial terms are formed once.
                        const double rr = std::sqrt(cx * cx + cy * cy);
                        const bool in_disk = rin < rr && rr < rout;
                        double disk_rho = 0, disk_h = 1;
                        if (in_disk) {
                            const double q = rr / disk_radius;
                            disk_h = disk_height * std::pow(q, 1.125);
                            disk_rho = tp.rho_disk * (1.0 / q);
                        }
                        for (int w = 1; w <= n; ++w) {
                            const double cz =
                                p.z(k) + static_cast<double>(static_cast<float>(w) - 0.5f) * h -
                                p.zorg;
                            const double r = std::sqrt(rr * rr + cz * cz);
                            double d = 0;
                            if (rin < r && r < rout) {
                                const double e = tp.rho_env * std::pow(r / rin, tp.alpha);
                                d += e;
                                const double me = e * cc3 * h3;
                                m.env += me;
                                m.total += me;
                            }
                            if (in_disk) {
                                const double t = cz / disk_h;
                                const double e = disk_rho * std::exp(-kQuarterPi * (t * t));
                                d += e;
                                const double me = e * cc3 * h3;
                                m.disk += me;
                                m.total += me;
                            }
                            if (cloud) {
                                d += tp.rho_cloud;
                                m.clouds += cloud_mass;
                                m.total += cloud_mass;
                            }
                            rho[lp++] = d;
                        }
                    }
                }
            }
}

std::int32_t place_xray_clouds(Parameter& p, double cc3, const TorusParams& tp,
                               const Refinement& ref, std::int32_t& s, TorusMasses& m) {
    std::int32_t placed = 0;
    if (tp.n_xray <= 0) return 0;
    const std::int64_t max_attempts = 100LL * tp.n_xray;
    const bool three_d = p.idim3 == 1;
    for (std::int64_t attempts = 0; placed < tp.n_xray && attempts < max_attempts; ++attempts) {
        Position c;
        int i, j, k;
        if (!draw_cloud(p, p.dgw, tp.beta, s, c, i, j, k)) continue;
        // Octant mode: the main cube at the source is (1,1,1). 3-D mode: any of the finely
        // divided cubes around the source.
        if (three_d ? p.netz(i, j, k) != ref.ngw1uw : (i != 1 || j != 1 || k != 1)) continue;
        const int n = p.netz(i, j, k);
        const double h = p.dgw / n;
        const int u = sub_index(c.x - p.x(i), h, n);
        const int v = sub_index(c.y - p.y(j), h, n);
        const int w = sub_index(c.z - p.z(k), h, n);
        const std::int32_t lp = p.get_lp(i, j, k, u, v, w);
        p.dicht(lp) += tp.rho_xray;
        const double mass = tp.rho_xray * cc3 * (h * h * h);
        m.xray += mass;
        p.cl_mass += mass;
        ++placed;
    }
    return placed;
}

void space_2phase_torus_disk(State& s, const Refinement& ref) {
    using io::fmt;
    using io::list_line;
    Parameter& p = s.par;
    std::ostream& out = std::cout;

    out << list_line({"RinnerEnvelope = Rinner"});
    const TorusParams tp = TorusParams::from(p.input);

    out << list_line({" **clumpy torus density distribution"}) << list_line({" 9 parameter:"});
    const io::Format value("(A,1pe11.2)");
    out << value({"   Rinner [cm]                            ", p.rinner})
        << value({"   Router [cm]                            ", p.router})
        << value({"   p(1) -- Density Cloud                  ", tp.rho_cloud})
        << value({"   p(2) -- Number clouds                  ", static_cast<float>(tp.tor_nclouds)})
        << value({"   p(3) -- Density Envelope               ", tp.rho_env})
        << fmt("(A,1pe9.2,A)", {"   p(4) -- 2phase density profile     r**(", tp.alpha, ")"})
        << value({"   p(5) -- Density of Disk                ", tp.rho_disk})
        << value({"   p(6) -- iSize cloud: radius +1 [GW]   ", static_cast<float>(tp.isize)})
        << value({"   p(7) -- Number of X-ray Clouds         ", static_cast<float>(tp.n_xray)})
        << value({"   p(8) -- Density X-ray Clouds           ", tp.rho_xray})
        << value({"   p(9) -- TOR cloud profile 2(uniform)  ", tp.beta});
    if (p.input.npar != 9) {
        out << list_line({"Incorrect number of parameter"});
        bare_stop();
    }

    out << list_line({" "})
        << list_line({"   *** Innermost    1 GW set into nGW1UW ^3 = ", ref.ngw1uw})
        << list_line({"   *** Innermost 11.1 GW set into nGW10UW^3 = ", ref.ngw10uw});

    refine_torus_grid(p, ref);
    // netz = 5 is the cloud marker; a refinement level of 5 would make cubes look like clouds.
    if (ref.ngw10uw == kCloudNetz) {
        out << list_line(
            {"10 innermost DGW have same nUW as TOR - This special case is not allowed !"});
        bare_stop();
    }
    if (ref.ngw1uw == kCloudNetz) {
        out << list_line(
            {"1  innermost DGW have same nUW as TOR - This special case is not allowed !"});
        bare_stop();
    }

    std::int32_t seed = 0; // the same clouds in every run
    const std::int32_t ntor = place_torus_clouds(p, tp, ref, seed);
    const double cabs_v = visual_absorption(p);
    const io::Format av("(a40, 1p1e10.2)");
    const io::Format count("(a40,i10,a20,i10)");
    out << av({"  Av of GW with density Cloud:", tp.rho_cloud * cabs_v * p.dgw})
        << count({"   Number of TORClouds :", ntor, ", asked torNClouds : ", tp.tor_nclouds});

    const std::int32_t ncells = p.number_cells();
    allocspace(p, ncells);
    out << list_line({" 7. Summe aller Unterwuerfel =", ncells});

    // allocspace leaves dicht zeroed; the density pass writes every cell once.
    TorusMasses m;
    torus_density(p, s.con.cc3, tp, m);
    p.cl_mass += m.total;

    const std::int32_t nxray = place_xray_clouds(p, s.con.cc3, tp, ref, seed, m);

    out << av({"  Av of X - ray Cloud:",
               tp.rho_xray * cabs_v * p.dgw / static_cast<double>(ref.ngw1uw)})
        << count({"   Number of Xray Clouds :", nxray, ", asked nXrayClouds : ", tp.n_xray})
        << list_line({" "}) << av({"   Mass in Disk   [Mo]: ", m.disk / kSolarMass})
        << av({"   Mass in 2Phase [Mo]: ", m.env / kSolarMass})
        << av({"   Mass in Clouds [Mo]: ", m.clouds / kSolarMass})
        << av({"   Mass in Xray Clouds [Mo]: ", m.xray / kSolarMass});
}

} // namespace mc
