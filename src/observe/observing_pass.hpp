// The observing pass from the converged state. After the transport (and the PAH re-emission
// pass) every emitter of the model is known: the source, each dusty cell, which emits exactly
// the power its counters say it absorbed with the spectrum of its final temperatures, species
// by species, and the PAHs of each cell with the emission the PAH pass computed. One pass of
// packets from these emitters makes what the observers see:
//   - the source's direct light comes from the peel-off's deterministic direct-light rays
//     (PeelOff::source_emission), its source packets add only their scatterings;
//   - a dust or PAH packet is peeled off at emission with the whole spectrum of its cell, and
//     at each scattering with its own wavelength;
//   - a packet absorbed in this pass ends there: its energy is already part of the absorbing
//     cell's emission (radiative equilibrium), re-emitting it would count it twice.
// Nothing here changes a temperature, a counter or an escape count, and the pass draws from
// its own random streams, never from the transport's: the binned results are the same with
// and without it.
//
// Why from the converged state: at absorption time a packet is re-emitted at the temperature
// its cell has at that moment; hot cells' emission on the Wien side is strongly convex in that
// temperature, and its counting noise turned into an excess of near-infrared light that fell
// only as 1/packets. Observed from the final state, the SED depends on the packet count only
// through the final temperatures.
//
// Thread safety: observe_converged_state runs on the main thread and spreads the packets over
// the thread team itself; each thread draws from its own stream of the pass and feeds the
// estimator's own per-thread sums.
#pragma once

#include "observe/peel_off.hpp"
#include "pah/pah.hpp"
#include "random/random_streams.hpp"
#include "state/state.hpp"

#include <cstdint>
#include <vector>

namespace mc {

// The settings of the pass.
struct ObservingSettings {
    // Packets of the pass (0: the default, half of what the transport launched, nzyk times
    // the source bins, and at least ten per source bin). A pass packet costs far less than a
    // transport packet (it ends where it is absorbed), and its noise falls as 1/sqrt(packets):
    // on the exact 1-D shells at 2,000 packets per bin a tenth left the observers' SEDs with
    // 0.9 % noise, half with 0.4 %.
    std::int64_t packets = 0;
    // xi: the share of the cells' packets spread evenly over the emitting cells, so that faint
    // cells are reached too; the rest follows their power.
    double floor_share = 0.1;
    // Scattering events of the transport (-1: counted from the cells' counters). The source's
    // packets carry only its scattered light: they are given packets in proportion to the
    // energy the transport saw scattered (each event one packet of epak), at most the source's
    // luminosity, instead of the whole luminosity, most of which leaves unscattered and would
    // only cost time.
    std::int64_t transport_scatterings = -1;
};

// Scattering events counted in the cells by the transport (the sum of isca). Serial.
std::int64_t transport_scatterings(const Parameter& p);

// Power [packets of epak] one grain species of a cell of dust mass `mass` [g] emits at its
// final temperature t [K]: 4 pi M Q(T) / epak, the inverse of the linear table interpolation
// that turned the cell's absorbed power into t, so that the cell emits what its counters say
// it absorbed. 0 for t <= 0 (the source's own cell carries negative markers) or an empty cell.
double species_power(const Parameter& p, bool silicate, double t, double mass);

// Row probabilities prob[1..kNfd] of the emission of a cell whose silicate and carbon emit
// l_si and l_c [any common unit] at temperatures t_si and t_c [K]: each species with the
// spectrum kappa_abs(nu) B_nu(T) dnu of its own temperature, normalised to its power.
// prob[0] is unused. Pure; any thread.
void cell_emission_probabilities(const Parameter& p, double l_si, double t_si, double l_c,
                                 double t_c, double* prob);

// What the pass did.
struct ObservingFigures {
    std::int64_t source = 0, dust = 0, pah = 0; // packets launched from each kind of emitter
    double dust_power = 0, pah_power = 0;       // emitted power [packets of epak]
    double seconds = 0;
};

// The pass's own random streams: the recurrences of the transport's streams seeded anew with
// a seed of the pass, one per thread (the transport's streams are left untouched).
void observing_streams(const RandomSource& transport, RandomSource& pass);

// Runs the pass over the converged state s (final temperatures in the cells, PAH markers set
// by the PAH pass) into `peel`, which must have been made for transport_threads(rng) threads.
// pah: the PAH emission of every emitting cell (empty without PAHs). Prints the pass's header
// and progress rows on standard output, elapsed time and time left on the error stream. The
// state is only read (TransportShared needs it writable, and nothing writes through it).
ObservingFigures observe_converged_state(State& s, const std::vector<PahCellEmission>& pah,
                                         PeelOff& peel, const ObservingSettings& settings,
                                         RandomSource& rng);

} // namespace mc
