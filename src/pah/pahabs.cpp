// PAH absorption events. A PAH molecule that absorbs a photon is heated far above any
// equilibrium temperature and cools by emitting in its bands, so PAHs do not take part in the
// immediate re-emission of the grains: the transport only records which cell absorbed at which
// wavelength, and the PAH pass re-emits the energy later from the molecules' temperature
// distribution.
#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "trace/trace.hpp"

#include <iostream>

namespace mc {

void pahabs(TransportShared& sh, const Parameter& m, std::int32_t jf, std::int32_t iuw, double r,
            std::int32_t& pah_flag) {
    if (sh.no_pah(iuw)) stop(" kann nicht sein! ");
    // Share of the PAHs in the absorption cross-section at this wavelength.
    const double f = m.c_abs_pah(jf) / (m.c_abs_ac(jf) + m.c_abs_si(jf) + m.c_abs_pah(jf));
    if (r > f) return;

    Parameter& cnt = sh.pah_counts();
    PahEvents& ev = sh.pah_events();
    // Another thread filled the tables and is ending the run; this event has no room left.
    if (cnt.ispah >= ev.mpabs) stop(" ispah= mpabs");
    const std::int32_t n = ++cnt.ispah;
    if (++cnt.iabspah(iuw) == 1) {
        ++ev.iwp;
        ev.lp_zu_iwp(ev.iwp) = iuw;
    }
    ev.ipahfr(n) = jf;
    ev.ipahlp(n) = iuw;
    pah_flag = 1;
    if (n >= ev.mpabs) {
        std::cout << io::list_line({n, ev.mpabs, " = ispah,mpabs"});
        stop(" ispah= mpabs");
    }
}

} // namespace mc
