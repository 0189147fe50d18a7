// The path of one packet through the grid: straight steps from sub-cube face to sub-cube face,
// an interaction where the step's extinction optical depth exceeds an exponentially
// distributed one, and the report of the packet's escape when it leaves. The path is a loop
// over named steps; each step below states what it draws and what it changes.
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
    double d = 0;       // length of the step [cm]
};

// How one cell step ended.
enum class StepEnd {
    Moved,  // the packet went on (to the cell exit or to its interaction point)
    Walked, // a random walk moved it: the next step starts at once, without an escape test
    Lost,   // its position became NaN
};

// Optical properties of the step rs through its cell for the packet pk; adds the step's visual
// extinction depth to pk.tau_v.
CellStep cell_optics(const TraceContext& t, const RayStep& rs, Packet& pk) {
    const TransportModel& m = t.m;
    const DustOptics& o = m.optics;
    const std::int32_t jf = pk.jf;
    CellStep cs;
    cs.l = rs.l;
    cs.d = rs.length;
    cs.rho = m.cells.dicht(cs.l);
    cs.edge = rs.edge;
    cs.mass = rs.edge * rs.edge * rs.edge * cs.rho;
    cs.kappa = o.c_ext_si(jf) + o.c_ext_ac(jf);
    double kappa_v = o.c_ext_si(o.ivisd) + o.c_ext_ac(o.ivisd);
    if (m.pah_opacity && !t.sh.no_pah(cs.l)) {
        cs.kappa += o.c_abs_pah(jf);
        kappa_v += o.c_abs_pah(o.ivisd);
    }
    pk.tau_v += kappa_v * cs.rho * cs.d;
    cs.tau_c = thin_cell_measure(o, cs.rho, cs.edge);
    cs.tau_a = (o.c_abs_si(jf) + o.c_abs_ac(jf)) * cs.rho * cs.d;
    return cs;
}

// Gas and interaction decision of one step (draws: [gas r, with gas on], interaction r, then,
// with the earlier estimator, the thin-cell deposit's rounding draws). A packet absorbed by gas
// ends (pk.ended). Returns true when the packet interacts in this cell, with the interaction
// number in r; false when it passes on to the cell exit.
bool decide_interaction(TraceContext& t, Packet& pk, const CellStep& cs, double& r) {
    const TransportModel& m = t.m;
    bool gas = false;
    if (m.sw.jgas == 1) {
        const double rg = t.draw();
        const double tau_g = m.optics.c_gas(pk.jf) * cs.rho * cs.d;
        if (tau_g > -std::log(rg) && pk.tau_v >= 1.0) {
            if (!m.observing) t.sh.count_gas();
            gas = true;
        }
    }
    r = t.draw();
    if (gas) {
        pk.ended = true;
        return false;
    }
    const double tau = cs.kappa * cs.rho * cs.d;
    if (!m.observing && !m.sw.path_length_everywhere && cs.tau_c <= kThinCell && tau >= kTauMin)
        absorb_lucy(t, pk.jf, cs.l, cs.tau_c, cs.tau_a, cs.mass);
    return !(tau < kTauMin || tau < -std::log(r));
}

// Whether the packet is on its first flight from the source and first flights are kept apart.
inline bool first_flight(const TraceContext& t, const Packet& pk) {
    return t.m.first_flights_apart && pk.light == Light::Direct && pk.ifr != 0;
}

// Path-length deposit of the path the packet travelled in the cell, of length `length` [cm]
// (draws: two rounding numbers). Only with the path-length estimate in every cell; cells where
// no packet can interact (extinction depth of the step below kTauMin) collect nothing, as the
// interaction test ignores them.
void deposit_travelled_path(TraceContext& t, const Packet& pk, const CellStep& cs, double length) {
    if (t.m.observing || !t.m.sw.path_length_everywhere || cs.kappa * cs.rho * cs.d < kTauMin)
        return;
    const DustOptics& o = t.m.optics;
    const double tau_a = (o.c_abs_si(pk.jf) + o.c_abs_ac(pk.jf)) * cs.rho * length;
    deposit_path_length(t, pk.jf, cs.l, cs.tau_c, tau_a, first_flight(t, pk));
}

// Moves the packet to the point e (the cell exit).
StepEnd move_to_exit(Packet& pk, const Vec3& e, const char* where) {
    pk.p() = e;
    return position_lost(pk.p(), where, pk.steps, false) ? StepEnd::Lost : StepEnd::Moved;
}

// Random-walk step: in a Rosseland-thick cell the walk carries the packet to the surface of
// its sphere and re-emits it (draws: see mrw). Returns false when the walk is switched off or
// the cell is too thin to walk over the packet's distance to its faces.
bool random_walk(TraceContext& t, Packet& pk, const CellStep& cs, const RayStep& rs, StepEnd& end) {
    // A first flight kept apart ends at its interaction point, so that what it deposits is
    // what the direct heating's rays compute (a walk would stand in for that path).
    if (!t.m.sw.random_walk || t.m.observing || first_flight(t, pk)) return false;
    const CellBox cell = t.m.grid.step_cell(rs);
    if (!mrw(t, cs.l, pk.jf, pk.ray.c, cs.mass, cell, pk.p(), pk.u(), &pk.emitted)) return false;
    pk.emitted_known = true;
    ++pk.reemitted;
    pk.light = Light::Dust;
    if (position_lost(pk.p(), "isnan(a) from MRW", pk.steps, true)) {
        end = StepEnd::Lost;
        return true;
    }
    if (t.m.sw.ibug >= 2)
        std::cout << io::fmt("(3i4, 1p2e10.2, a20)",
                             {cs.l, 0, pk.jf, t.sh.tc(cs.l), t.sh.tsi(cs.l), " =jf,Tc, Tsi"});
    t.events.walk_exit(t.tid, pk);
    end = StepEnd::Walked;
    return true;
}

// Scattering step (draws with i_iso > 0: ra, rb, rc, the species of g by rc). Counts the event
// and returns the new direction (with i_iso = 0 the caller draws an isotropic one); how the
// direction was drawn goes to `how` for the estimators.
Vec3 scatter(TraceContext& t, Packet& pk, const CellStep& cs, Scattering& how) {
    const TransportModel& m = t.m;
    const DustOptics& o = m.optics;
    ++pk.nscat;
    if (pk.light == Light::Direct) pk.light = Light::Scattered;
    if (!m.observing) t.sh.count_isca(cs.l);
    how.u_in = pk.u();
    how.isotropic = m.sw.i_iso <= 0;
    if (how.isotropic) return {};
    const double ra = t.draw();
    const double rb = t.draw();
    const double rc = t.draw();
    const std::int32_t jf = pk.jf;
    how.g = rc <= o.c_sca_ac(jf) / (o.c_sca_si(jf) + o.c_sca_ac(jf)) ? o.g_ac(jf) : o.g_si(jf);
    return get_sca_dir(ra, rb, pk.u(), how.g);
}

// Absorption step: the PAH test of the packet's first absorption, otherwise the temperature
// update of the absorbing grains, all inside the critical section shared by every thread
// (draws r3 PAH test, r4 species, r5 re-emission); then the re-emission wavelength from the
// read-only tables. Returns true when a PAH took the packet.
bool absorb_and_reemit(TraceContext& t, Packet& pk, const CellStep& cs) {
    const TransportModel& m = t.m;
    ++pk.nabs;
    t.sh.count_iabs(cs.l);
    std::int32_t pah = 0;
    TemperatureUpdate up;
    bool updated = false;
    double r5 = 0;
    std::exception_ptr failure;
#pragma omp critical
    {
        try {
            const double r3 = t.draw();
            if (m.pah_events && pk.nabs == 1 && !t.sh.no_pah(cs.l))
                pahabs(t.sh, m.optics, pk.jf, cs.l, r3, pah);
            const double r4 = t.draw();
            r5 = t.draw();
            if (pah != 1) {
                if (m.sw.iter_luci != 0) {
                    absorption_iter(t, pk.jf, cs.mass, r4, r5, cs.l);
                } else {
                    up = absorption_update(t, pk.jf, cs.mass, r4, cs.l, cs.tau_c);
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
    if (updated) pk.jf = reemission_index(m.optics, up, r5);
    pk.emitted = up;
    pk.emitted_known = updated;
    if (pah == 1) {
        pk.ended = true;
        return true;
    }
    ++pk.reemitted;
    pk.light = Light::Dust;
    return false;
}

// The interaction at the optical depth -ln(r) into the step: the deposit of the path up to
// the interaction point (at least the short step a, at most the cell exit; two draws), then
// scattering or absorption (draw r2), the move to the interaction point, the new direction
// (i_iso = 0: isotropic, r1, r2 drawn here) and the event's report. The deposit comes first so
// that an absorption's temperature update includes the packet's own path.
StepEnd interact(TraceContext& t, Packet& pk, const CellStep& cs, const Vec3& e, double r) {
    const TransportModel& m = t.m;
    const DustOptics& o = m.optics;
    const double dist = -std::log(r) / (cs.rho * cs.kappa);
    const bool inside = dist < kStepFrac * cs.d;
    deposit_travelled_path(t, pk, cs, inside ? std::max(dist, kStepFrac) : cs.d);
    const double r2 = t.draw();
    const bool scattered = (o.c_sca_si(pk.jf) + o.c_sca_ac(pk.jf)) / cs.kappa > r2;
    Scattering how;
    Vec3 unew{};
    if (scattered) {
        unew = scatter(t, pk, cs, how);
    } else if (m.observing) {
        // The observing pass: the absorbed energy is already part of what this cell emits in
        // the pass (its emission is the power its counters absorbed, this light included), so
        // re-emitting it would count it twice. The packet ends here.
        pk.ended = true;
        return StepEnd::Moved;
    } else {
        absorb_and_reemit(t, pk, cs);
        if (m.sw.i_iso > 0) {
            const double r1 = t.draw();
            const double r2b = t.draw();
            unew = isotropic_direction(r1, r2b);
        }
    }
    Vec3& p = pk.p();
    if (inside) {
        const double step = std::max(dist, kStepFrac);
        for (int a = 0; a < 3; ++a)
            p[a] += step * pk.u()[a];
    } else {
        p = e;
    }
    if (position_lost(p, "isnan(a) at a = e", pk.steps, false)) return StepEnd::Lost;
    if (m.sw.i_iso > 0) {
        pk.u() = unew;
    } else {
        const double r1 = t.draw();
        const double r2b = t.draw();
        pk.u() = isotropic_direction(r1, r2b);
    }
    if (scattered)
        t.events.scattering(t.tid, pk, how);
    else if (!pk.ended)
        t.events.reemission(t.tid, pk);
    return StepEnd::Moved;
}

// One cell step: advance to the cell exit, decide the interaction, then walk, scatter or
// absorb.
StepEnd take_step(TraceContext& t, Packet& pk) {
    const Grid& g = t.m.grid;
    RayStep rs;
    g.ray_step(pk.ray, rs, t.m.per_dgw);
    if (rs.l == 0) return move_to_exit(pk, rs.exit, "isnan(a) at a = e 3");
    ++t.crossings;
    const CellStep cs = cell_optics(t, rs, pk);
    if (const std::int32_t next = g.predicted_next_cell(rs.exit, pk.u(), cs.edge, t.m.per_dgw)) {
        __builtin_prefetch(&t.m.cells.dicht(next));
        if (t.m.pah_opacity && t.sh.any_no_pah()) __builtin_prefetch(t.sh.no_pah_address(next));
        // In a dusty cell every passage adds to the cell's counters (with the earlier
        // estimator only in thin cells); the next cell most likely collects too, so its
        // counters are fetched for writing.
        // A first flight kept apart deposits into its own counters instead.
        // (The observing pass writes no counters.)
        if (cs.rho > 0 && !t.m.observing &&
            (t.m.sw.path_length_everywhere || cs.tau_c <= kThinCell)) {
            if (first_flight(t, pk)) {
                __builtin_prefetch(t.sh.first_flight_address(next), 1);
            } else {
                __builtin_prefetch(t.sh.nabssi_address(next), 1);
                __builtin_prefetch(t.sh.nabsc_address(next), 1);
            }
        }
    }
    double r = 0;
    if (!decide_interaction(t, pk, cs, r)) {
        if (!pk.ended) deposit_travelled_path(t, pk, cs, cs.d);
        return move_to_exit(pk, rs.exit, "isnan(a) at a = e 2");
    }
    if (position_lost(pk.p(), "isnan(a) pre MRW", pk.steps, false)) return StepEnd::Lost;
    // A walk starts where the packet is, not at its interaction point: the path to that point
    // is not travelled, and the walk deposits the energy its diffusion stands for.
    StepEnd end;
    if (random_walk(t, pk, cs, rs, end)) return end;
    return interact(t, pk, cs, rs.exit, r);
}

} // namespace

Packet make_packet(const Vec3& p, const Vec3& u, std::int32_t jf, std::int32_t ifr, Light light) {
    Packet pk;
    pk.ray.p = p;
    pk.ray.u = u;
    pk.jf = jf;
    pk.ifr = ifr;
    pk.light = light;
    return pk;
}

void EscapeBins::escape(int, const Packet& pk, const std::array<bool, 3>& low,
                        const std::array<bool, 3>& high) {
    std::int32_t bin = locat(bins_.dirthet.data(), kNdir + 1, std::fabs(pk.u()[2]));
    if (bin < 1) bin = 1;
    if (bin > kNdir) bin = kNdir;
    const bool star = pk.star();
    sh_.count_escape(star, star ? pk.ifr : pk.jf, bin, low, high);
}

bool icheck_leave(TraceContext& t, const Packet& pk) {
    std::array<bool, 3> low{}, high{};
    if (!t.m.grid.on_boundary(pk.p(), low, high)) return false;
    t.events.escape(t.tid, pk, low, high);
    return true;
}

void go_trace(TraceContext& t, Packet& pk) {
    const Grid& g = t.m.grid;
    const auto lost = [&t] {
        if (!t.m.observing) t.sh.count_lost();
    };
    if (position_lost(pk.p(), "isnan(a) at start", pk.steps, false)) return lost();
    g.check_near_border_gw(pk.p(), pk.ray.c);
    for (;;) {
        // A packet absorbed by gas or PAHs ends here, even on the outer boundary: it must not
        // also be counted as escaped.
        if (pk.ended) return;
        if (icheck_leave(t, pk)) return;
        ++pk.steps;
        StepEnd end;
        do
            end = take_step(t, pk);
        while (end == StepEnd::Walked);
        if (end == StepEnd::Lost) return lost();
        g.check_near_border_gw(pk.p(), pk.ray.c);
    }
}

} // namespace mc

namespace mc {

// The observing pass changes nothing the packet meets (it writes no counter and no
// temperature), so its packets need not step as the transport's do, whose recorded results
// depend on get_ep's snapping: each flight walks the straight line through the cells (the grid
// walk, reflected at the octant mode's mirror planes) until the extinction depth reaches an
// exponentially distributed one, drawn once per flight. The depth is memoryless, so this is the
// law of the transport's test cell by cell, with one draw and one logarithm per flight instead
// of one per cell. Gas takes a packet as in the transport: cell by cell, beyond a visual depth
// of 1. At the interaction the packet scatters (reported, so that it is peeled off to the
// observers) or is absorbed, which ends it: the absorbed energy is already part of what the
// absorbing cell emits in the pass.
void fly_observing_packet(TraceContext& t, Packet& pk) {
    const TransportModel& m = t.m;
    const DustOptics& o = m.optics;
    const double kappa_v_dust = o.c_ext_si(o.ivisd) + o.c_ext_ac(o.ivisd);
    for (;;) {
        if (position_lost(pk.p(), "isnan(a) at start", pk.steps, false)) return;
        ++pk.steps;
        const double depth = -std::log(t.draw());
        const double kappa_dust = o.c_ext_si(pk.jf) + o.c_ext_ac(pk.jf);
        LineWalk walk(m.grid, pk.p(), pk.u());
        LineWalk::Step s;
        double tau = 0, into = 0;
        CellStep at; // the interaction's cell
        bool interacts = false;
        while (walk.step(s)) {
            ++t.crossings;
            const double rho = m.cells.dicht(s.l);
            if (!(rho > 0) || !(s.length > 0)) continue;
            double kappa = kappa_dust, kappa_v = kappa_v_dust;
            if (m.pah_opacity && !t.sh.no_pah(s.l)) {
                kappa += o.c_abs_pah(pk.jf);
                kappa_v += o.c_abs_pah(o.ivisd);
            }
            pk.tau_v += kappa_v * rho * s.length;
            if (m.sw.jgas == 1) {
                const double rg = t.draw();
                if (o.c_gas(pk.jf) * rho * s.length > -std::log(rg) && pk.tau_v >= 1.0) {
                    pk.ended = true;
                    return;
                }
            }
            const double dtau = kappa * rho * s.length;
            if (tau + dtau >= depth) {
                into = std::min((depth - tau) / (kappa * rho), s.length);
                at.l = s.l;
                at.kappa = kappa;
                interacts = true;
                break;
            }
            tau += dtau;
        }
        if (!interacts) return; // it left the model
        pk.p() = walk.point(into);
        pk.u() = walk.direction();
        const bool scattered = (o.c_sca_si(pk.jf) + o.c_sca_ac(pk.jf)) / at.kappa > t.draw();
        if (!scattered) {
            pk.ended = true;
            return;
        }
        Scattering how;
        Vec3 unew = scatter(t, pk, at, how);
        if (how.isotropic) {
            const double r1 = t.draw();
            const double r2 = t.draw();
            unew = isotropic_direction(r1, r2);
        }
        pk.u() = unew;
        t.events.scattering(t.tid, pk, how);
    }
}

} // namespace mc
