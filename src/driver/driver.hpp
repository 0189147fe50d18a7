// The driver of `mc`: the order of the whole run.
#pragma once

#include "state/state.hpp"

namespace mc {

// Runs the whole simulation in the current working directory (input/ and output/).
void run_mc(State& s);

// Prints the iteration banner.
void print_iteration_banner(int iter);

} // namespace mc
