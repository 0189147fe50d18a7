// Density model 14, the clumpy two-phase torus with its disk: its parameter rules, refinement,
// cloud placement with the model's own generator, cell densities and console report.
#include "space/torus_disk.hpp"

#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "state/physical_constants.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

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
double visual_absorption(const DustOptics& o) {
    if (o.ivisd < 1 || o.ivisd > kNfd) stop("visual wavelength index ivisd is not set");
    return o.c_abs_ac(o.ivisd);
}

struct Position {
    double x, y, z;
};

// A cloud position at distance r from the source. Octant mode: azimuth inside the first
// quadrant and polar cosine mu = u3^2 >= 0; 3-D mode: full sphere with mu = t|t|, t = 2 u3 - 1.
// Both square a uniform variable, so the clouds crowd towards the equatorial plane.
Position cloud_position(const Grid& g, double r, double u2, double u3) {
    const bool three_d = g.idim3 == 1;
    const double phi = three_d ? kTwoPi * u2 : kOctantPhiSpan * u2 + kOctantPhiStart;
    double mu;
    if (three_d) {
        const double t = 2.0 * u3 - 1.0;
        mu = t * std::fabs(t);
    } else {
        mu = u3 * u3;
    }
    const double sin_theta = std::sqrt(1.0 - mu * mu);
    return {g.xorg + r * sin_theta * std::cos(phi), g.yorg + r * sin_theta * std::sin(phi),
            g.zorg + r * mu};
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
bool draw_cloud(const Grid& g, double outer, double beta, std::int32_t& s, Position& c, int& i,
                int& j, int& k) {
    double u1, u2, u3;
    random_num(u1, s);
    random_num(u2, s);
    random_num(u3, s);
    c = cloud_position(g, cloud_radius(g.rinner, outer, beta, u1), u2, u3);
    return cube_index(c.x, g.dgw, g.nx, i) && cube_index(c.y, g.dgw, g.ny, j) &&
           cube_index(c.z, g.dgw, g.nz, k);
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

std::int32_t place_torus_clouds(Grid& g, const TorusParams& tp, const Refinement& ref,
                                std::int32_t& s) {
    std::int32_t placed = 0;
    if (tp.tor_nclouds <= 0) return 0;
    const std::int64_t max_attempts = 100LL * tp.tor_nclouds;
    // A cloud centre must keep (iSize + 1.1) main cubes away from the source.
    const double min_dist = static_cast<double>(static_cast<float>(tp.isize) + 1.1f) * g.dgw;
    const int reach = std::clamp(tp.isize, 0, std::max({g.nx, g.ny, g.nz, 0}));
    for (std::int64_t attempts = 0; placed < tp.tor_nclouds && attempts < max_attempts;
         ++attempts) {
        Position c;
        int i, j, k;
        if (!draw_cloud(g, g.router, tp.beta, s, c, i, j, k)) continue;
        const double dx = c.x - g.xorg, dy = c.y - g.yorg, dz = c.z - g.zorg;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) < min_dist) continue;
        if (g.netz(i, j, k) == kCloudNetz) continue;
        // The block of the cloud: the cube of the centre and its neighbours within iSize, at
        // least the centre cube itself; a reach beyond the grid covers the whole grid.
        const int i0 = std::max(1, i - reach), i1 = std::min(g.nx, i + reach);
        const int j0 = std::max(1, j - reach), j1 = std::min(g.ny, j + reach);
        const int k0 = std::max(1, k - reach), k1 = std::min(g.nz, k + reach);
        // The finely divided cubes around the source are never overwritten: a cloud there
        // would put the source inside a uniform 5^3 cloud.
        bool touches_source = false;
        for (int a = i0; a <= i1 && !touches_source; ++a)
            for (int b = j0; b <= j1 && !touches_source; ++b)
                for (int d = k0; d <= k1; ++d)
                    if (g.netz(a, b, d) == ref.ngw1uw) {
                        touches_source = true;
                        break;
                    }
        if (touches_source) continue;
        g.netz(i, j, k) = kCloudNetz;
        ++placed;
        if (tp.isize > 0)
            for (int a = i0; a <= i1; ++a)
                for (int b = j0; b <= j1; ++b)
                    for (int d = k0; d <= k1; ++d)
                        g.netz(a, b, d) = kCloudNetz;
    }
    return placed;
}

std::int32_t place_xray_clouds(const Grid& g, Array1<double>& dicht, double cc3,
                               const TorusParams& tp, const Refinement& ref, std::int32_t& s,
                               double& xray_mass, double& cl_mass) {
    std::int32_t placed = 0;
    if (tp.n_xray <= 0) return 0;
    const std::int64_t max_attempts = 100LL * tp.n_xray;
    const bool three_d = g.idim3 == 1;
    for (std::int64_t attempts = 0; placed < tp.n_xray && attempts < max_attempts; ++attempts) {
        Position c;
        int i, j, k;
        if (!draw_cloud(g, g.dgw, tp.beta, s, c, i, j, k)) continue;
        // Octant mode: the main cube at the source is (1,1,1). 3-D mode: any of the finely
        // divided cubes around the source.
        if (three_d ? g.netz(i, j, k) != ref.ngw1uw : (i != 1 || j != 1 || k != 1)) continue;
        const int n = g.netz(i, j, k);
        const double h = g.dgw / n;
        const int u = sub_index(c.x - g.x(i), h, n);
        const int v = sub_index(c.y - g.y(j), h, n);
        const int w = sub_index(c.z - g.z(k), h, n);
        const std::int32_t lp = g.get_lp(i, j, k, u, v, w);
        dicht(lp) += tp.rho_xray;
        const double mass = tp.rho_xray * cc3 * (h * h * h);
        xray_mass += mass;
        cl_mass += mass;
        ++placed;
    }
    return placed;
}

// --- the model ----------------------------------------------------------------------------

void TorusDiskModel::apply_parameter_rules(Grid& g, ModelInput& in, std::ostream& out) const {
    using io::fmt;
    using io::list_line;
    // Everything in the model scales with the inner radius; without a positive one the grid
    // has no size and the density scaling below divides by zero.
    if (!(g.rinner > 0)) stop(" rinner must be positive");
    g.dgw = kDgwPerRinner * g.rinner;
    g.router = kRouterPerRinner * g.rinner;
    in.p(1) = in.p(1) * 1e18 / g.dgw;
    in.p(5) = in.p(5) * 1e18 / g.dgw;
    out << list_line({"  "}) << list_line({" ----------------------------------------------------"})
        << list_line({" *** WARNING: overwrite input to hardcoded values:"})
        << fmt("(a,1p1e10.2)", {" *** dgw    = 3.3333 *rinner     =  ", g.dgw})
        << fmt("(a,1p1e10.2)", {" *** router = 166.667*rinner     =  ", g.router})
        << fmt("(a,1p1e10.2)", {" ***  densityCloud   *1d18/dgw   =  ", in.p(1)})
        << fmt("(a,1p1e10.2)", {" ***  densityDisk    *1d18/dgw   =  ", in.p(5)})
        << list_line({"  "});
}

void TorusDiskModel::begin(const Grid& g, const ModelContext& ctx) {
    using io::fmt;
    using io::list_line;
    std::ostream& out = ctx.out;
    dgw_ = g.dgw;
    rinner_ = g.rinner;
    router_ = g.router;
    source_ = {g.xorg, g.yorg, g.zorg};
    column_ = {};

    out << list_line({"RinnerEnvelope = Rinner"});
    tp_ = TorusParams::from(ctx.input);

    out << list_line({" **clumpy torus density distribution"}) << list_line({" 9 parameter:"});
    const io::Format value("(A,1pe11.2)");
    out << value({"   Rinner [cm]                            ", g.rinner})
        << value({"   Router [cm]                            ", g.router})
        << value({"   p(1) -- Density Cloud                  ", tp_.rho_cloud})
        << value(
               {"   p(2) -- Number clouds                  ", static_cast<float>(tp_.tor_nclouds)})
        << value({"   p(3) -- Density Envelope               ", tp_.rho_env})
        << fmt("(A,1pe9.2,A)", {"   p(4) -- 2phase density profile     r**(", tp_.alpha, ")"})
        << value({"   p(5) -- Density of Disk                ", tp_.rho_disk})
        << value({"   p(6) -- iSize cloud: radius +1 [GW]   ", static_cast<float>(tp_.isize)})
        << value({"   p(7) -- Number of X-ray Clouds         ", static_cast<float>(tp_.n_xray)})
        << value({"   p(8) -- Density X-ray Clouds           ", tp_.rho_xray})
        << value({"   p(9) -- TOR cloud profile 2(uniform)  ", tp_.beta});
    if (ctx.input.npar != 9) {
        out << list_line({"Incorrect number of parameter"});
        bare_stop();
    }

    out << list_line({" "})
        << list_line({"   *** Innermost    1 GW set into nGW1UW ^3 = ", ref_.ngw1uw})
        << list_line({"   *** Innermost 11.1 GW set into nGW10UW^3 = ", ref_.ngw10uw});
}

std::int32_t TorusDiskModel::cube_division(const Vec3& offset) const {
    const double d =
        std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
    if (d <= kInnerReach * dgw_) return ref_.ngw1uw;
    if (d <= kMiddleReach * dgw_) return ref_.ngw10uw;
    return 1;
}

void TorusDiskModel::shape(Grid& g, const ModelContext& ctx) {
    using io::list_line;
    std::ostream& out = ctx.out;
    // netz = 5 is the cloud marker; a refinement level of 5 would make cubes look like clouds.
    if (ref_.ngw10uw == kCloudNetz) {
        out << list_line(
            {"10 innermost DGW have same nUW as TOR - This special case is not allowed !"});
        bare_stop();
    }
    if (ref_.ngw1uw == kCloudNetz) {
        out << list_line(
            {"1  innermost DGW have same nUW as TOR - This special case is not allowed !"});
        bare_stop();
    }

    seed_ = 0; // the same clouds in every run
    const std::int32_t ntor = place_torus_clouds(g, tp_, ref_, seed_);
    const double cabs_v = visual_absorption(ctx.optics);
    out << io::fmt("(a40, 1p1e10.2)",
                   {"  Av of GW with density Cloud:", tp_.rho_cloud * cabs_v * dgw_})
        << io::fmt("(a40,i10,a20,i10)",
                   {"   Number of TORClouds :", ntor, ", asked torNClouds : ", tp_.tor_nclouds});
}

void TorusDiskModel::set_column(double x, double y) {
    const double disk_radius = 0.5 * router_;   // q = R / disk_radius
    const double disk_height = 0.125 * router_; // H = disk_height q^1.125
    const double cx = x - source_[0], cy = y - source_[1];
    column_.valid = true;
    column_.x = x;
    column_.y = y;
    column_.rr = std::sqrt(cx * cx + cy * cy);
    column_.in_disk = rinner_ < column_.rr && column_.rr < router_;
    column_.rho = 0;
    column_.height = 1;
    if (column_.in_disk) {
        const double q = column_.rr / disk_radius;
        column_.height = disk_height * std::pow(q, 1.125);
        column_.rho = tp_.rho_disk * (1.0 / q);
    }
}

void TorusDiskModel::density(const CellSite& c, PartValues& rho) {
    const Vec3& centre = c.box.centre;
    if (!column_.valid || centre[0] != column_.x || centre[1] != column_.y)
        set_column(centre[0], centre[1]);
    const double rr = column_.rr;
    const double cz = centre[2] - source_[2];
    const double r = std::sqrt(rr * rr + cz * cz);
    if (rinner_ < r && r < router_) rho[kEnvelope] = tp_.rho_env * std::pow(r / rinner_, tp_.alpha);
    if (column_.in_disk) {
        const double t = cz / column_.height;
        rho[kDisk] = column_.rho * std::exp(-kQuarterPi * (t * t));
    }
    if (c.netz == kCloudNetz) rho[kClouds] = tp_.rho_cloud;
}

void TorusDiskModel::finish(const Grid& g, Array1<double>& dicht, const MassTally& tally,
                            double& cl_mass, const ModelContext& ctx) {
    double xray_mass = 0;
    const std::int32_t nxray =
        place_xray_clouds(g, dicht, ctx.cc3, tp_, ref_, seed_, xray_mass, cl_mass);

    const double cabs_v = visual_absorption(ctx.optics);
    const io::Format av("(a40, 1p1e10.2)");
    ctx.out << av({"  Av of X - ray Cloud:",
                   tp_.rho_xray * cabs_v * dgw_ / static_cast<double>(ref_.ngw1uw)})
            << io::fmt("(a40,i10,a20,i10)",
                       {"   Number of Xray Clouds :", nxray, ", asked nXrayClouds : ", tp_.n_xray})
            << io::list_line({" "})
            << av({"   Mass in Disk   [Mo]: ", tally.part[kDisk] / kSolarMass})
            << av({"   Mass in 2Phase [Mo]: ", tally.part[kEnvelope] / kSolarMass})
            << av({"   Mass in Clouds [Mo]: ", tally.part[kClouds] / kSolarMass})
            << av({"   Mass in Xray Clouds [Mo]: ", xray_mass / kSolarMass});
}

} // namespace mc
