// PAH absorption events. A PAH molecule that absorbs a photon is heated far above any
// equilibrium temperature and cools by emitting in its bands, so PAHs do not take part in the
// immediate re-emission of the grains: the transport only records which cell absorbed at which
// wavelength, and the PAH pass re-emits the energy later from the molecules' temperature
// distribution.
#include "io/stop.hpp"
#include "trace/trace.hpp"

namespace mc {

void pahabs(TransportShared& sh, const DustOptics& o, std::int32_t jf, std::int32_t iuw, double r,
            std::int32_t& pah_flag) {
    if (sh.no_pah(iuw)) stop(" kann nicht sein! ");
    // Share of the PAHs in the absorption cross-section at this wavelength.
    const double f = o.c_abs_pah(jf) / (o.c_abs_ac(jf) + o.c_abs_si(jf) + o.c_abs_pah(jf));
    if (r > f) return;
    sh.record_pah_event(iuw, jf);
    pah_flag = 1;
}

} // namespace mc
