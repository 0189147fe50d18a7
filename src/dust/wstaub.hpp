// The dust wavelength grid: 511 points in order of decreasing wavelength on which every dust
// quantity lives. It holds all 255 source wavelengths, a fixed list that resolves the
// mid-infrared features, and a logarithmic far-infrared stretch that fills the rest.
#pragma once

#include "state/state.hpp"

namespace mc {

// Builds `welmud`, `weld`, `fd`, `fd3`, `dfd`, the source-to-dust map `jd` and `krit` from
// the source wavelengths `welmu`.
void wstaub(State& s);

} // namespace mc
