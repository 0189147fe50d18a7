#include "driver/driver.hpp"

#include "config/read_parameter.hpp"
#include "crosssec/crosssec.hpp"
#include "dust/wstaub.hpp"
#include "io/fortran_format.hpp"
#include "io/run_folder.hpp"
#include "observe/fits_image.hpp"
#include "observe/observers.hpp"
#include "observe/pah_emission_file.hpp"
#include "observe/peel_off.hpp"
#include "pah/pah.hpp"
#include "random/random_streams.hpp"
#include "results/results.hpp"
#include "source/source.hpp"
#include "space/space.hpp"
#include "trace/trace.hpp"

#include <iostream>
#include <memory>
#include <new>
#include <omp.h>
#include <string>
#include <vector>

namespace mc {

void print_iteration_banner(int iter) {
    std::cout << io::list_line({" "}) << io::list_line({"  ***********************************"})
              << io::fmt("(a,i5, a)", {"  *** Start iteration: ", iter, " ***"});
}

namespace {

// Observers made at absorption time (the earlier mode): the peel-off of every event of both
// transports.
void observe_during_transports(State& s, const std::vector<Observer>& observers) {
    PeelOff peel(peel_model(s.par), observers, transport_threads(s.rng));
    std::vector<Estimator*> extra{&peel};
    if (s.par.iter_luci == 0) {
        peel.begin_transport(s.par.jpah != 0);
        traceopenmp(s, extra);
    }
    std::vector<PahCellEmission> pah;
    if (s.par.jpah == 1) {
        peel.begin_transport(false);
        bahnpah(s, extra, &pah);
    }
    toutput(s, 1);
    if (s.par.jpah == 1) write_pah_emission("output", pah, s.par);
    write_observers(s, peel, observers.size());
}

} // namespace

void write_observers(const State& s, PeelOff& peel, std::size_t count) {
    write_observer_seds("output", peel.finish(), s.par.dist);
    write_observer_images("output", peel.images(), s.par.dist);
    const PeelFigures f = peel.figures();
    std::cout << io::list_line({" Observers:", static_cast<std::int64_t>(count),
                                " side rays:", f.rays, " cells crossed:", f.cells});
}

ObservingFigures observe_final_state(State& s, const std::vector<Observer>& observers,
                                     const std::vector<PahCellEmission>& pah,
                                     const ObservingSettings& set) {
    auto rng = std::make_unique<RandomSource>();
    observing_streams(s.rng, *rng);
    PeelOff peel(peel_model(s.par), observers, transport_threads(*rng));
    const ObservingFigures f = observe_converged_state(s, pah, peel, set, *rng);
    std::cout << io::fmt("(a,1pe12.4,a,1pe12.4,a)",
                         {" Observing pass: dust emission", f.dust_power * s.par.epak * s.con.cc3,
                          " erg/s, PAH emission", f.pah_power * s.par.epak * s.con.cc3, " erg/s"});
    write_observers(s, peel, observers.size());
    return f;
}

namespace {

// One iteration: grid and density, clearing of the per-cell counters, then the stages that
// move packets and write results. Observers, when there are any, come from the observing pass
// after the results (or, in the earlier mode, from the peel-off of the transports' events).
// Returns the packets of the observing pass (0: none).
std::int64_t run_iteration(State& s, int iter, const std::vector<Observer>& observers,
                           const ObserveOptions& observe) {
    print_iteration_banner(iter);
    space(s, iter);
    clear_counters(s.par, s.par.isumuw);
    if (!observers.empty() && observe.at_absorption) {
        observe_during_transports(s, observers);
        return 0;
    }
    if (s.par.iter_luci == 0) traceopenmp(s);
    std::vector<PahCellEmission> pah;
    if (s.par.jpah == 1) bahnpah(s, {}, &pah);
    toutput(s, iter);
    // Kept with the run, so that it can be observed again later (mc --observe).
    if (s.par.jpah == 1) write_pah_emission("output", pah, s.par);
    if (observers.empty()) return 0;
    const ObservingFigures f = observe_final_state(s, observers, pah, observe.pass);
    return f.source + f.dust + f.pah;
}

io::RunEnd run_end(const State& s) {
    io::RunEnd e;
    e.packets_per_bin = s.par.nzyk;
    e.packets_launched = std::int64_t{s.par.nzyk} * kNf;
    e.packets_escaped = escaped_packets(s);
    e.luminosity_in = s.par.lquelle;
    e.luminosity_out = s.con.cc3 * s.par.epak * static_cast<double>(e.packets_escaped);
    return e;
}

// Everything between the parameter file and the end of the results output.
std::int64_t run_stages(State& s, const std::vector<Observer>& observers,
                        const ObserveOptions& observe) {
    s.rng.use_shared = s.par.old_random == 1;
    source(s);
    wstaub(s);
    crosssec(s);
    s.par.itdisk = 1;
    return run_iteration(s, 1, observers, observe);
}

} // namespace

// The input files a run with these parameters reads, beside the two read before (mt.ini and
// mc.inp): the source spectrum table, the grain efficiency table of the grain model, the gas
// opacity table and the random-walk table. Their checksums go into the run record, and a
// missing one is refused before output/ is touched.
std::vector<std::string> run_inputs(const Parameter& p, bool observers) {
    std::vector<std::string> files = {"input/mt.ini", "input/mc.inp"};
    if (observers) files.emplace_back(kObserversFile);
    if (p.iquelle == 2) files.emplace_back("input/frgrid.tab");
    if (p.jgas == 1) files.emplace_back("input/d.qGas");
    switch (p.jmrn) {
    case 0:
    case 2: // read as 0
        files.emplace_back("input/d.q.aCSiGr");
        break;
    case 1: // fluffy grains, with the graphite reference of the carbon-silicate table
        files.emplace_back("input/d.qXreal");
        files.emplace_back("input/d.q.aCSiGr");
        break;
    case 4:
        files.emplace_back("input/DustProp.out");
        break;
    default: // refused by the optics set-up, before any file is read
        break;
    }
    files.emplace_back("input/yDiffEq25.tab");
    return files;
}

void run_mc(State& s, const ObserveOptions& observe) {
    const double start = omp_get_wtime();
    const int threads = omp_get_max_threads();
    initialize(s.rng.streams, threads);
    read_parameter(s);
    // A bad observers file stops the run here, before output/ is touched.
    const std::vector<Observer> observers = run_observers();
    // From here on the run owns output/: one run per folder, the earlier results moved aside.
    io::McRun run("output", run_inputs(s.par, !observers.empty()), threads,
                  {{"random_walk", s.par.random_walk},
                   {"path_length_everywhere", s.par.path_length_everywhere},
                   {"stratified_launch", s.par.stratified_launch},
                   {"direct_heating_by_rays", direct_heating_traced(s.par)},
                   {"observe_at_absorption", observe.at_absorption}});
    try {
        const std::int64_t observed = run_stages(s, observers, observe);
        if (observed > 0) run.note("observing_packets", observed);
        // What a later observing pass (mc --observe) needs beside the cell files.
        run.note("scatterings", transport_scatterings(s.par));
    } catch (const std::bad_alloc&) {
        run.fail("Allocation would exceed memory limit");
        throw;
    } catch (const std::exception& e) {
        run.fail(e.what());
        throw;
    }
    std::cout << io::fmt("(a,f10.1)", {"Execution time [s] = ", omp_get_wtime() - start});
    run.complete(run_end(s));
}

} // namespace mc
