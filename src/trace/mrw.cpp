// Modified random walk (Min et al. 2009, after Fleck & Canfield): in a cell that is optically
// thick on the Rosseland scale, the many absorptions and re-emissions of a diffusing packet are
// replaced by one jump to the surface of the largest sphere around it that fits in its
// sub-cube (the distance to the nearest face). The time the diffusion takes is drawn from the
// escape-time distribution of the diffusion equation in a sphere (the table y_mrw), and the energy
// absorbed meanwhile, c * t * rho * kappa_Planck in packets, is deposited at once.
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
constexpr double kThickRosseland = 5.0; // Rosseland depth over R above which the walk runs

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

} // namespace

double distance_to_faces(const Vec3& p, const CellBox& cell) {
    double off = 0; // largest distance from the centre along any axis
    for (int a = 0; a < 3; ++a)
        off = std::max(off, std::fabs(p[a] - cell.centre[a]));
    return std::max(0.5 * cell.edge - off, 0.0);
}

bool mrw(TraceContext& t, std::int32_t l, std::int32_t& jf, CubePos& c, double mass,
         const CellBox& cell, Vec3& p, Vec3& u, TemperatureUpdate* emitted) {
    const DustOptics& m = t.m.optics;
    // The sphere must lie inside the cell: a packet that has just entered through a face sits
    // on it (radius 0) and takes ordinary steps until it is deep enough for a thick sphere.
    const double r = distance_to_faces(p, cell);
    const std::int32_t a = td_interval(m, mean_temperature(t, l));
    const double rho = t.m.cells.dicht(l);
    if (r * rho * m.c_ross(a) < kThickRosseland) return false;
    if (t.m.sw.ibug >= 2) debug_before(t, l, a, jf);

    const double e = diffusion_deposit(t, a, rho, r);
    const double f = thermal_silicate_fraction(m, a, jf);
    const double tau_c = thin_cell_measure(m, rho, cell.edge);
    const AddedUnits added = add_absorbed_packets(t, l, tau_c, e, f);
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
        // A species that has absorbed nothing yet stays at the bottom of the table rather than
        // at the negative energy n - 0.5 would give.
        const double eabs = std::max(n - 0.5, 0.0) * t.m.source.epak / (kFourPi * mass);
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
