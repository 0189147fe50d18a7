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

// The source's own spectrum, of which the bins are a partition: luminosity per unit frequency
// L_nu [erg s^-1 Hz^-1] at frequency nu [Hz], integrating to `lquelle` over all frequencies.
// Blackbody (kind 0): the Planck spectrum of `tstar`; power law (kind 1): nu^-0.7 between the
// first bin's lower and the last bin's upper edge; table (kind 2): constant within each bin,
// its share of the luminosity over its width. Zero outside the bins for kinds 1 and 2. Needs
// `fr` and `dfr` as `source` leaves them. Pure; any thread.
double source_lnu(const SourceSpectrum& s, double nu);

// The bin whose frequency range holds nu [Hz]: bin 1 below the first edge, 255 above the
// last. Pure; any thread.
std::int32_t source_bin_of(const SourceSpectrum& s, double nu);

} // namespace mc
