// The example working directory: everything mc and spectra need to run the clumpy torus model
// in one octant, generated from the project's own code and data.
#pragma once

#include "mcprep/commands.hpp"

#include <string>

namespace mcprep {

// Packets per source bin of the example: 382,500 packets in all. The transport's time grows in
// proportion; with this count scripts/run_example.sh (mcprep, mc, spectra and the pictures)
// ends within about five minutes on two loaded cores, and the SEDs are smooth enough to show
// the silicate feature (docs/performance.md and docs/validation.md give the measured time and
// noise).
inline constexpr int kExampleNzyk = 1500;
// Random streams written for the example: at least this many, or one per available thread.
inline constexpr int kExampleMinStreams = 64;
inline constexpr int kExampleExponent = 521;

// Records written to the example's input/mt.ini: one per thread mc may start on this machine,
// whatever OMP_NUM_THREADS says while mcprep runs (mc starts as many threads as the thread
// facility reports then), and never fewer than kExampleMinStreams.
int example_stream_count();

// The text of the example parameter file (input/mc.inp).
std::string example_parameter_file(int nzyk = kExampleNzyk);
// The example's input/observers.inp: three inclinations at azimuth 0.
std::string example_observers_file();

} // namespace mcprep
