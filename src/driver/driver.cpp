#include "driver/driver.hpp"

#include "config/read_parameter.hpp"
#include "crosssec/crosssec.hpp"
#include "dust/wstaub.hpp"
#include "io/fortran_format.hpp"
#include "pah/pah.hpp"
#include "random/random_streams.hpp"
#include "results/results.hpp"
#include "source/source.hpp"
#include "space/space.hpp"
#include "trace/trace.hpp"

#include <iostream>
#include <omp.h>

namespace mc {

void print_iteration_banner(int iter) {
    std::cout << io::list_line({" "}) << io::list_line({"  ***********************************"})
              << io::fmt("(a,i5, a)", {"  *** Start iteration: ", iter, " ***"});
}

namespace {

// One iteration: grid and density, clearing of the per-cell counters, then the stages that
// move packets and write results.
void run_iteration(State& s, int iter) {
    print_iteration_banner(iter);
    space(s, iter);
    clear_counters(s.par, s.par.isumuw);
    if (s.par.iter_luci == 0) traceopenmp(s);
    if (s.par.jpah == 1) bahnpah(s);
    toutput(s, iter);
}

} // namespace

void run_mc(State& s) {
    const double start = omp_get_wtime();
    initialize(s.rng.streams, omp_get_max_threads());
    read_parameter(s);
    s.rng.use_shared = s.par.old_random == 1;
    source(s);
    wstaub(s);
    crosssec(s);
    s.par.itdisk = 1;
    run_iteration(s, 1);
    std::cout << io::fmt("(a,f10.1)", {"Execution time [s] = ", omp_get_wtime() - start});
}

} // namespace mc
