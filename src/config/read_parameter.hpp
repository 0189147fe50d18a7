// The run parameters of `mc` from the text file input/mc.inp.
#pragma once

#include "state/state.hpp"

#include <string>

namespace mc {

// Reads the parameter file, applies the parameter rules of its density model, refuses
// what this build cannot compute, and derives the mass fractions, the source position, the
// escape direction bins and the grid index arrays.
void read_parameter(State& s, const std::string& path = "input/mc.inp");

} // namespace mc
