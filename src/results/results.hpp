// The results output of mc (`toutput`): after the transport and the PAH pass it turns the
// escape counts, absorption counters and temperatures into the luminosity check, the
// photon-count spectra file for `spectra`, the effective optical depths, dust temperatures
// recomputed from the absorption counts, cuts through the model and the per-cell files.
//
// Runs once, on the main thread, when no worker thread touches the state. Console lines go to
// standard output; files are written in output/ of the working directory, each completely or
// not at all.
#pragma once

#include "spectra/spektrum_record.hpp"
#include "state/state.hpp"

#include <cstdint>

namespace mc {

// All twelve steps in order; iter is the iteration number (1).
void toutput(State& s, int iter);

// --- the steps, callable one by one (tests run them on tiny grids) ---------------------------

// Step 1: escaped luminosity cc3 epak S from the direction-bin counts; prints the check.
double luminosity_check(const State& s);
// The number S of escaped packets behind it, each counted once.
std::int64_t escaped_packets(const State& s);
// Step 2: absorption histogram and the 64-bit event totals.
void absorption_histogram(const State& s, double lout);
// Step 3: letztd, letzts.
void last_escape_rows(State& s);
// Step 4: sky fractions of the faces, expected dust-free counts and effective optical depths,
// then the faces' flux factors.
void face_fractions(State& s);
void effective_depths(State& s);
void face_flux_factors(State& s);
// Step 5: the record and output/pah.out_spektrum.inp.
spectra::SpektrumRecord spektrum_record(const State& s);
void write_spektrum(const State& s);
// Step 6: output/L.taueff, output/L.taueff_theta and the V-band lines.
void write_taueff(const State& s);
// Step 7: silicate and carbon temperatures of every cell from its absorption counts.
void temperatures_from_counts(State& s);
// Step 8: output/L.Ttau and the absorption count of cell 1.
void write_ttau(const State& s);
// Step 9: output/grid.bin.
void write_grid_bin(const Grid& g);
// Step 10: marks the source cell with negative temperatures; returns its index.
std::int32_t mark_source_cell(const Grid& g, const SourceSpectrum& source, CellFields& cells);
// Step 11: output/absorbtion.bin.
void write_absorbtion_bin(const Grid& g, const CellFields& cells);

// The fraction of the full sphere that a rectangle of half-sides a and b, centred on the axis
// through the viewer at distance d, covers.
double sky_fraction(double a, double b, double d);

} // namespace mc
