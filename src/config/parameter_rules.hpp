// What mc refuses in a parameter file, defined once. The parameter reader stops a run on the
// first refusal, right after reading the file and before any work; `mc --check-input` lists
// every refusal of a file, together with the input tables its settings need.
#pragma once

#include "config/parameter_layout.hpp"
#include "space/torus_disk.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace mc {

// The torus fixes the grid and the outer radius by its factors kDgwPerRinner and
// kRouterPerRinner (space/torus_disk.hpp); the rules check the grid they give.
// The grid must reach this fraction of the outer radius along x.
inline constexpr double kOuterFill = static_cast<double>(0.999f); // 0.9990000128746033
// With PAHs on, the PAH event tables hold the events of fewer packets per bin than this.
inline constexpr std::int32_t kMaxPahPackets = 115000;
// Every packet of a run can end in one and the same escape count (one direction bin, one
// wavelength, one face), and the counts are 4-byte integers in memory and in the record file:
// all kNf*nzyk packets of a run must fit one.
inline constexpr std::int32_t kMaxPacketsPerBin = std::numeric_limits<std::int32_t>::max() / kNf;

struct Refusal {
    std::string parameter; // its name in the layout: "nzyk", "p(1)"
    std::string message;   // names the parameter, its value and the allowed values
    // Where the reader has always reported a refusal in its own words, a run keeps them:
    std::string run_console; // printed on standard output, then a stop without message
    std::string run_stop;    // the stop message (empty: `message`)
};

// Every refusal of the values v (a run stops on the first); empty when mc accepts them.
std::vector<Refusal> parameter_refusals(const ParameterFileValues& v);

// Ends a run on refusal r, status 1: a stop with its message; where the run keeps its own
// words, those (console line and a stop without message, or its own stop message), with the
// message on the error stream beside them.
[[noreturn]] void refuse_run(const Refusal& r);

// Grain models: the efficiency table each reads and that table's grid.
struct GrainModel {
    std::int32_t jmrn;
    const char* table; // path of the efficiency table
    int wavelengths;   // its wavelength points
    int radii;         // its grain radii (the size indices lac .. lesi run over 1 .. radii)
};
// nullptr for a jmrn that is not a grain model of this build.
const GrainModel* grain_model(std::int32_t jmrn);

// An input table a run reads, and the setting that makes it read it.
struct InputTable {
    std::string path;
    std::string needed_for;
};
// The tables a run with the values v reads (v must be free of refusals).
std::vector<InputTable> input_tables(const ParameterFileValues& v);

} // namespace mc
