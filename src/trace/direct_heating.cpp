// The direct heating of a source packet as its expectation along the launch ray. A packet that
// leaves the source crosses cells until it first interacts; in each it would add the absorption
// depth of the path it travelled there. Averaged over where it interacts, a cell of extinction
// depth tau reached with transmission T receives T kappa_abs / kappa_ext (1 - exp(-tau)): that
// is deposited for every cell of the launch ray at once, and the packet itself adds nothing in
// those cells before its first interaction.
#include "trace/trace.hpp"

#include <cmath>

namespace mc {

std::int32_t deposit_direct_heating(TraceContext& t, const Packet& pk) {
    const TransportModel& m = t.m;
    const DustOptics& o = m.optics;
    const std::int32_t jf = pk.jf;
    const double kabs = o.c_abs_si(jf) + o.c_abs_ac(jf);
    if (!(kabs > 0)) return 0; // nothing to deposit: the packet's own steps add nothing either
    const double f_si = o.c_abs_si(jf) / kabs;
    const double kext_dust = o.c_ext_si(jf) + o.c_ext_ac(jf);
    const double kv_dust = o.c_ext_si(o.ivisd) + o.c_ext_ac(o.ivisd);
    double transmission = 1.0;
    double tau_v = 0.0; // visual extinction depth travelled, as the packet counts it
    std::int32_t covered = 0;
    m.grid.march_steps(pk.p(), pk.u(), [&](const RayStep& s) {
        const double rho = m.cells.dicht(s.l);
        double kext = kext_dust, kv = kv_dust;
        if (m.pah_opacity && !t.sh.no_pah(s.l)) {
            kext += o.c_abs_pah(jf);
            kv += o.c_abs_pah(o.ivisd);
        }
        tau_v += kv * rho * s.length;
        // Where gas may take the packet or a walk may start, the packet's own deposits are not
        // the path lengths this expectation stands for: it deposits from here on itself.
        if (m.sw.jgas == 1 && tau_v >= 1.0) return false;
        if (rho > 0 && walk_possible(m, rho, s.edge)) return false;
        ++covered;
        const double tau = kext * rho * s.length;
        if (tau < kTauMin) return true; // no interaction and no deposit here, as for the packet
        const double absorbed = transmission * (kabs / kext) * -std::expm1(-tau);
        add_absorbed_packets(t, s.l, thin_cell_measure(o, rho, s.edge), absorbed, f_si);
        transmission *= std::exp(-tau);
        return transmission >= kDirectTransmissionFloor;
    });
    return covered;
}

} // namespace mc
