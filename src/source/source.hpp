// The source spectrum: 255 frequency bins that each hold the same share of the source
// luminosity, so that every photon packet carries the same energy `epak`.
#pragma once

#include "state/state.hpp"

namespace mc {

// Builds `fr`, `dfr`, `wel`, `welmu`, `ivnzyk` and `epak` for the source kind `iquelle`.
void source(State& s);

// Bin-edge function of the blackbody bins: the trapezoidal estimate of the Planck intensity
// between `xalt` and nu minus the share `quant` of one bin (twice both). Its root is the
// upper edge of the bin that starts at `xalt`.
double f1_ext(const State& s, double nu);

} // namespace mc
