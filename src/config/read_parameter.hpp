// The run parameters of `mc` from the text file input/mc.inp.
#pragma once

#include "config/parameter_layout.hpp"
#include "state/state.hpp"

#include <string>

namespace mc {

// Reads the values of a parameter file as it gives them, in the layout of
// config/parameter_layout.hpp, without a word on the console. An unreadable file, line or
// value throws InputError naming the file and the line.
ParameterFileValues read_parameter_file(const std::string& path);

// Reads the parameter file, refuses what this build cannot compute (config/parameter_rules.hpp)
// before anything else happens, applies the parameter rules of its density model, and
// derives the mass fractions, the source position, the escape direction bins and the grid
// index arrays.
void read_parameter(State& s, const std::string& path = "input/mc.inp");

} // namespace mc
