// The driver of `mc`: the order of the whole run.
#pragma once

#include "observe/observing_pass.hpp"
#include "state/state.hpp"

#include <string>
#include <vector>

namespace mc {

// How the observers of input/observers.inp are made.
struct ObserveOptions {
    // false (the default): by the observing pass from the converged state after the transport
    // and the PAH pass; true: dust emission seen at the time of each absorption during the
    // transport (the earlier mode, for comparison).
    bool at_absorption = false;
    ObservingSettings pass; // packets of the observing pass
};

// Runs the whole simulation in the current working directory (input/ and output/).
void run_mc(State& s, const ObserveOptions& observe = {});

// Writes the observers' SEDs and images of peel into output/ and the side-ray figures.
void write_observers(const State& s, PeelOff& peel, std::size_t count);

// The observing pass over the converged state s into new observer SEDs and images in output/.
ObservingFigures observe_final_state(State& s, const std::vector<Observer>& observers,
                                     const std::vector<PahCellEmission>& pah,
                                     const ObservingSettings& set);

// mc --observe: the observers of the finished run in output/ made again by the observing pass
// from what the run stored, for the observers of input/observers.inp; the run's other results
// stay untouched and the run record gains the part "observe". Refuses a folder whose run did
// not complete or whose inputs (other than the observers file) changed since.
void observe_finished_run(State& s, const ObservingSettings& settings);

// The input files a run with parameters p reads (their checksums go into the run record).
std::vector<std::string> run_inputs(const Parameter& p, bool observers);

// Prints the iteration banner.
void print_iteration_banner(int iter);

} // namespace mc
