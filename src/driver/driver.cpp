#include "driver/driver.hpp"

#include "config/read_parameter.hpp"
#include "io/fortran_format.hpp"
#include "random/random_streams.hpp"

#include <iostream>
#include <omp.h>

namespace mc {

void print_iteration_banner(int iter) {
    std::cout << io::list_line({" "}) << io::list_line({"  ***********************************"})
              << io::fmt("(a,i5, a)", {"  *** Start iteration: ", iter, " ***"});
}

void run_mc(State& s) {
    const double start = omp_get_wtime();
    initialize(s.rng.streams, omp_get_max_threads());
    read_parameter(s);
    s.rng.use_shared = s.par.old_random == 1;

    // Stages still to come are reported once, so a run never ends silently early.
    std::cout << io::list_line({" *** stages not yet available: source spectrum, dust optics, "
                                "grid, transport, PAH pass, results output"});
    std::cout << io::fmt("(a,f10.1)", {"Execution time [s] = ", omp_get_wtime() - start});
}

} // namespace mc
