// The path of one packet through the grid: straight steps from sub-cube face to sub-cube face,
// an interaction where the step's extinction optical depth exceeds an exponentially
// distributed one, and the count of the packet in the escape spectra when it leaves.
#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "numerics/numerics.hpp"
#include "trace/trace.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace mc {

namespace {

inline bool position_lost(const Vec3& p, const char* where, std::int32_t steps, bool with_steps) {
    if (!std::isnan(p[0])) return false;
    if (with_steps)
        std::cout << io::list_line({where, p[0], p[1], p[2], steps});
    else
        std::cout << io::list_line({where, p[0], p[1], p[2]});
    return true;
}

// Step through one cell: everything the interaction decision needs.
struct CellStep {
    std::int32_t l = 0; // cell
    double rho = 0;     // dust density [g/cm^3]
    double mass = 0;    // dust mass of the cell [g]
    double kappa = 0;   // extinction per gram of dust at the packet's wavelength [cm^2/g]
    double tau_c = 0;   // absorption depth of one cell edge at the wavelength of peak absorption
    double tau_a = 0;   // absorption depth of this step
    double edge = 0;    // sub-cube edge [cm]
};

// Cell number of point q inside main cube c, refined into n^3 sub-cubes of 1/per_edge each.
// The limit only matters for a point within rounding of the cube's upper face, where the
// product could reach n and name a cell of the next cube (or one past the last cell).
inline std::int32_t cell_at(const Parameter& m, double dgw, double per_edge, const Vec3& q,
                            const std::array<std::int32_t, 3>& c, std::int32_t n) {
    std::int32_t sub[3];
    for (int a = 0; a < 3; ++a)
        sub[a] = std::min(n - 1, static_cast<std::int32_t>((q[a] - (c[a] - 1) * dgw) * per_edge));
    return m.netsum(c[0], c[1], c[2]) - n * n * n + sub[0] * n * n + sub[1] * n + sub[2] + 1;
}

// Cell of the step midpoint mid inside main cube (i, j, k), and its optical properties.
CellStep cell_step(const TraceContext& t, const Vec3& mid, const std::array<std::int32_t, 3>& c,
                   std::int32_t jf, double d, double& tau_v) {
    const Parameter& m = t.m;
    const double dgw = t.rr.dgw;
    const std::int32_t n = m.netz(c[0], c[1], c[2]);
    const double s = dgw / n;
    const double per_edge = n / dgw; // 1 / s; a midpoint never lies on a face
    CellStep cs;
    cs.l = cell_at(m, dgw, per_edge, mid, c, n);
    cs.rho = m.dicht(cs.l);
    cs.mass = s * s * s * cs.rho;
    cs.edge = s;
    cs.kappa = m.c_ext_si(jf) + m.c_ext_ac(jf);
    double kappa_v = m.c_ext_si(m.ivisd) + m.c_ext_ac(m.ivisd);
    if (m.jpah != 0 && !t.sh.no_pah(cs.l)) {
        cs.kappa += m.c_abs_pah(jf);
        kappa_v += m.c_abs_pah(m.ivisd);
    }
    tau_v += kappa_v * cs.rho * d;
    cs.tau_c = (m.c_abs_si(m.iabs_max) + m.c_abs_ac(m.iabs_max)) * cs.rho * s;
    cs.tau_a = (m.c_abs_si(jf) + m.c_abs_ac(jf)) * cs.rho * d;
    return cs;
}

// Cell just beyond the exit point e, the one the next step will most likely read (0 outside
// the grid). Its density (and PAH marker) is prefetched so that the memory access overlaps the
// rest of this step: in a 300^3 cube neighbouring cells along x lie 720 kB apart, and without
// this nearly every step would wait for main memory. A wrong guess costs only the prefetch.
// The prefetch itself stays in the caller: a helper whose only effect is a prefetch counts as
// free of side effects to the optimiser, which then drops the whole call.
inline std::int32_t predicted_next_cell(const TraceContext& t, const Vec3& e, const Vec3& u,
                                        double edge, double per_dgw) {
    const Parameter& m = t.m;
    const RunRecord& rr = t.rr;
    Vec3 q;
    std::array<std::int32_t, 3> c;
    for (int a = 0; a < 3; ++a) {
        q[a] = e[a] + u[a] * (0.01 * edge);
        c[a] = static_cast<std::int32_t>(q[a] * per_dgw + 1.0);
    }
    if (q[0] < 0 || q[1] < 0 || q[2] < 0 || c[0] > rr.nx || c[1] > rr.ny || c[2] > rr.nz) return 0;
    const std::int32_t n = m.netz(c[0], c[1], c[2]);
    return cell_at(m, rr.dgw, n * per_dgw, q, c, n);
}

// The packet's interaction in cell cs was an absorption: PAH test of its first absorption,
// otherwise the temperature update of the absorbing grains, all inside the critical section
// shared by every thread; then the re-emission wavelength from the read-only tables.
// Returns true when a PAH took the packet.
bool absorb_packet(TraceContext& t, const CellStep& cs, std::int32_t nabs, std::int32_t& jf) {
    const Parameter& m = t.m;
    std::int32_t pah = 0;
    TemperatureUpdate up;
    bool updated = false;
    double r5 = 0;
    std::exception_ptr failure;
#pragma omp critical
    {
        try {
            const double r3 = t.draw();
            if (m.jpah == 1 && nabs == 1 && !t.sh.no_pah(cs.l)) pahabs(t.sh, m, jf, cs.l, r3, pah);
            const double r4 = t.draw();
            r5 = t.draw();
            if (pah != 1) {
                if (t.rr.iter_luci != 0) {
                    absorption_iter(t, jf, cs.mass, r4, r5, cs.l);
                } else {
                    up = absorption_update(t, jf, cs.mass, r4, cs.l, cs.tau_c);
                    updated = true;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    // The wavelength search reads only the packet's own update and read-only tables: it runs
    // after the section so that other threads wait as briefly as possible.
    if (updated) jf = reemission_index(m, t.rr, up, r5);
    return pah == 1;
}

// Direction after a scattering in cell cs (i_iso > 0: Henyey-Greenstein with the g of the
// scattering species; i_iso = 0: isotropic, drawn at the end of the step).
Vec3 scattered_direction(TraceContext& t, const CellStep& cs, std::int32_t jf, const Vec3& u) {
    const Parameter& m = t.m;
    const double ra = t.draw();
    const double rb = t.draw();
    const double rc = t.draw();
    const double g =
        rc <= m.c_sca_ac(jf) / (m.c_sca_si(jf) + m.c_sca_ac(jf)) ? m.g_ac(jf) : m.g_si(jf);
    return get_sca_dir(ra, rb, u, g);
}

void debug_after_walk(const TraceContext& t, std::int32_t l, std::int32_t jf) {
    std::cout << io::fmt("(3i4, 1p2e10.2, a20)",
                         {l, 0, jf, t.sh.tc(l), t.sh.tsi(l), " =jf,Tc, Tsi"});
}

} // namespace

bool icheck_leave(TraceContext& t, const Vec3& p, const Vec3& u, std::int32_t reemitted,
                  std::int32_t jf, std::int32_t ifr) {
    const RunRecord& rr = t.rr;
    const std::array<std::int32_t, 3> n{rr.nx, rr.ny, rr.nz};
    std::array<bool, 3> high{}, low{};
    bool left = false;
    for (int a = 0; a < 3; ++a) {
        const double q = p[a] / rr.dgw;
        high[a] = q >= kStepFrac * n[a];
        low[a] = rr.idim3 == 1 && q <= kLowFrac;
        left = left || high[a] || low[a];
    }
    if (!left) return false;
    std::int32_t bin = locat(t.m.dirthet.data(), rr.ndir + 1, std::fabs(u[2]));
    if (bin < 1) bin = 1;
    if (bin > rr.ndir) bin = rr.ndir;
    const bool star = reemitted <= 0 && ifr != 0;
    t.sh.count_escape(star, star ? ifr : jf, bin, low, high);
    return true;
}

void go_trace(TraceContext& t, std::int32_t& jf, std::int32_t ifr, Vec3& p, Vec3& u,
              std::int32_t& nscat) {
    const Parameter& m = t.m;
    const RunRecord& rr = t.rr;
    const double per_dgw = 1.0 / rr.dgw;
    nscat = 0;
    std::int32_t nabs = 0;      // discrete absorptions (the PAH test looks at the first one)
    std::int32_t reemitted = 0; // new wavelengths from absorptions and random walks
    std::int32_t steps = 0;
    bool gas = false, pah = false;
    double tau_v = 0;
    CubePos c;
    Vec3 e;
    if (position_lost(p, "isnan(a) at start", steps, false)) return t.sh.count_lost();
    check_near_border_gw(p, c, rr);
    for (;;) {
        // A packet absorbed by gas or PAHs ends here, even on the outer boundary: it must not
        // also be counted as escaped.
        if (gas || pah) return;
        if (icheck_leave(t, p, u, reemitted, jf, ifr)) return;
        ++steps;
        for (bool walked = true; walked;) {
            walked = false;
            if (rr.idim3 != 1) mirror(p, u, rr, c);
            get_ep(p, e, u, c, rr, m);
            const Vec3 mid{(p[0] + e[0]) * 0.5, (p[1] + e[1]) * 0.5, (p[2] + e[2]) * 0.5};
            const double d =
                std::sqrt((e[0] - p[0]) * (e[0] - p[0]) + (e[1] - p[1]) * (e[1] - p[1]) +
                          (e[2] - p[2]) * (e[2] - p[2]));
            for (int a = 0; a < 3; ++a)
                c.idx[a] = static_cast<std::int32_t>(mid[a] * per_dgw + 1.0);
            if (c.idx[0] < 1 || c.idx[0] > rr.nx || c.idx[1] < 1 || c.idx[1] > rr.ny ||
                c.idx[2] < 1 || c.idx[2] > rr.nz) {
                p = e;
                if (position_lost(p, "isnan(a) at a = e 3", steps, false)) return t.sh.count_lost();
                break;
            }
            ++t.crossings;
            const CellStep cs = cell_step(t, mid, c.idx, jf, d, tau_v);
            if (const std::int32_t next = predicted_next_cell(t, e, u, cs.edge, per_dgw)) {
                __builtin_prefetch(&m.dicht(next));
                if (m.jpah != 0 && t.sh.any_no_pah()) __builtin_prefetch(&m.inopah(next));
                // In a thin dusty cell every passage adds to the cell's counters; the next cell
                // is most likely thin and dusty too, so its counters are fetched for writing.
                if (cs.rho > 0 && cs.tau_c <= kThinCell) {
                    __builtin_prefetch(t.sh.nabssi_address(next), 1);
                    __builtin_prefetch(t.sh.nabsc_address(next), 1);
                }
            }
            if (m.jgas == 1) {
                const double r = t.draw();
                const double tau_g = m.c_gas(jf) * cs.rho * d;
                if (tau_g > -std::log(r) && tau_v >= 1.0) {
                    t.sh.count_gas();
                    gas = true;
                }
            }
            const double r = t.draw();
            if (gas) {
                p = e;
                if (position_lost(p, "isnan(a) at a = e 2", steps, false)) return t.sh.count_lost();
                break;
            }
            const double tau = cs.kappa * cs.rho * d;
            if (cs.tau_c <= kThinCell && tau >= kTauMin)
                absorb_lucy(t, jf, cs.l, cs.tau_c, cs.tau_a, cs.mass);
            if (tau < kTauMin || tau < -std::log(r)) {
                p = e;
                if (position_lost(p, "isnan(a) at a = e 2", steps, false)) return t.sh.count_lost();
                break;
            }
            // Interaction. In a Rosseland-thick cell the random walk takes the packet on.
            if (position_lost(p, "isnan(a) pre MRW", steps, false)) return t.sh.count_lost();
            if (mrw(t, cs.l, jf, c, cs.mass, d, p, u)) {
                ++reemitted;
                if (position_lost(p, "isnan(a) from MRW", steps, true)) return t.sh.count_lost();
                if (m.ibug >= 2) debug_after_walk(t, cs.l, jf);
                walked = true;
                continue;
            }
            const double dist = -std::log(r) / (cs.rho * cs.kappa);
            const double r2 = t.draw();
            Vec3 unew{};
            if ((m.c_sca_si(jf) + m.c_sca_ac(jf)) / cs.kappa > r2) {
                ++nscat;
                t.sh.count_isca(cs.l);
                if (m.i_iso > 0) unew = scattered_direction(t, cs, jf, u);
            } else {
                ++nabs;
                t.sh.count_iabs(cs.l);
                pah = absorb_packet(t, cs, nabs, jf);
                if (!pah) ++reemitted;
                if (m.i_iso > 0) {
                    const double r1 = t.draw();
                    const double r2b = t.draw();
                    unew = isotropic_direction(r1, r2b);
                }
            }
            if (dist < kStepFrac * d) {
                const double step = std::max(dist, kStepFrac);
                for (int a = 0; a < 3; ++a)
                    p[a] += step * u[a];
            } else {
                p = e;
            }
            if (position_lost(p, "isnan(a) at a = e", steps, false)) return t.sh.count_lost();
            if (m.i_iso > 0) {
                u = unew;
            } else {
                const double r1 = t.draw();
                const double r2b = t.draw();
                u = isotropic_direction(r1, r2b);
            }
        }
        check_near_border_gw(p, c, rr);
    }
}

} // namespace mc
