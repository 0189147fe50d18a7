#include "crosssec/crosssec.hpp"

#include "io/stop.hpp"

namespace mc {

void crosssec(State& s) {
    using namespace optics;
    Parameter& p = s.par;
    Work w;

    read_gas_table(s);
    select_grain_model(s);
    allocate_tables(s, w);
    switch (p.jmrn) {
    case 0:
        read_carbon_silicate(s, w);
        break;
    case 1:
        read_fluffy(s, w);
        break;
    default:
        read_single_size(s, w);
        break;
    }
    prepare_efficiencies(s, w);

    // The single-size table brings its size-averaged opacities and has no PAH data.
    const bool full_model = p.jmrn != 4;
    // A molecule without carbon atoms has no size; PAHs cannot be switched on with it, and
    // without PAHs its cross-sections simply stay 0.
    if (full_model && p.jpah != 0 && !(p.zcpah > 0))
        stop(" PAHs are switched on (jpah=1) but zcpah is not positive");
    const bool pah_bands = full_model && p.zcpah > 0;
    PahBands bands;
    if (full_model) {
        size_averages(s, w);
        if (pah_bands) bands = pah_molecule(s);
        write_kappa(s);
    }
    interpolate_to_dust_grid(s);
    if (pah_bands) pah_dust_grid(s, w, bands);
    write_extinction_dust(s);
    if (pah_bands) pah_table_grid(s, w, bands);
    write_extinction_table(s);
    visual_reference(s);

    source_diagnostics(s);
    temperature_tables(s);
    read_random_walk_table(s);
    run_summary(s);
}

} // namespace mc
