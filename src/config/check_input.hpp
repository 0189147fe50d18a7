// `mc --check-input`: what a run would refuse before its transport, found without running.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace mc {

// With no files: checks the working directory a run would start in, that is input/mt.ini for
// `threads` streams, input/mc.inp and the input tables its settings read. With files: checks
// each as a parameter file, against the tables of input/ (the record file belongs to a run's
// thread count and is not looked at). Writes one line per problem, "<file>: <problem>", or
// "<file>: accepted", after the warnings of an accepted parameter file about implausible values,
// "<file>: WARNING <what>" (config/plausibility.hpp; a run prints the same on its error
// stream); returns 0 when everything is accepted, 1 otherwise. Nothing is written to disk.
int check_input(const std::vector<std::string>& files, int threads, std::ostream& out);

} // namespace mc
