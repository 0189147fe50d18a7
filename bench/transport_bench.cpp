// Transport speed on the example model (27.9 M cells, octant mode): packets and cell
// crossings per second on one and two threads, with the example's dust (path lengths collected in
// every cell, or in thin cells only as the earlier estimator did) and with the same grid emptied
// of dust. Needs a prepared example working directory:
//
//   cmake -S . -B build-bench -DMC_BUILD_BENCH=ON && cmake --build build-bench --target
//   transport_bench build-bench/mcprep example /tmp/mc_example MC_EXAMPLE_DIR=/tmp/mc_example
//   build-bench/transport_bench
//
// MC_BENCH_NZYK sets the packets per source bin of each measured run (default 20).
#include "config/read_parameter.hpp"
#include "crosssec/crosssec.hpp"
#include "dust/wstaub.hpp"
#include "random/random_streams.hpp"
#include "source/source.hpp"
#include "space/space.hpp"
#include "state/state.hpp"
#include "trace/trace.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <omp.h>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Example {
    std::unique_ptr<mc::State> s = std::make_unique<mc::State>();
    mc::CellVector<double> dicht; // the model's densities, kept while a run uses an empty grid
};

// The example model up to the transport, built once (console output discarded).
Example& example() {
    static Example ex = [] {
        Example e;
        const char* dir = std::getenv("MC_EXAMPLE_DIR");
        fs::current_path(dir ? dir : "example");
        std::ostringstream sink;
        std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
        mc::State& s = *e.s;
        mc::initialize(s.rng.streams, 2);
        mc::read_parameter(s);
        mc::source(s);
        mc::wstaub(s);
        mc::crosssec(s);
        mc::space(s, 1);
        std::cout.rdbuf(old);
        e.dicht = s.par.dicht.v;
        return e;
    }();
    return ex;
}

void BM_Transport(benchmark::State& state) {
    Example& ex = example();
    mc::State& s = *ex.s;
    mc::Parameter& p = s.par;
    // 0: the grid emptied of dust; 1: the example's dust, path lengths in every cell; 2: the
    // same with the earlier transport (path lengths in thin cells only, independent source
    // directions: mc --discrete-thick-cells).
    const int mode = static_cast<int>(state.range(0));
    const bool dusty = mode >= 1;
    p.path_length_everywhere = mode != 2;
    p.stratified_launch = mode != 2;
    const int threads = static_cast<int>(state.range(1));
    const char* nz = std::getenv("MC_BENCH_NZYK");
    const int nzyk = nz ? std::atoi(nz) : 20;
    p.dicht.v = ex.dicht;
    if (!dusty) std::fill(p.dicht.v.begin(), p.dicht.v.end(), 0.0);
    omp_set_num_threads(threads);
    double packets = 0, crossings = 0;
    for (auto _ : state) {
        state.PauseTiming();
        mc::clear_counters(p, p.isumuw);
        p.ncross = 0;
        p.ivnzyk.fill(nzyk);
        std::ostringstream sink;
        std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
        state.ResumeTiming();
        mc::traceopenmp(s);
        state.PauseTiming();
        std::cout.rdbuf(old);
        packets += static_cast<double>(mc::kNf) * nzyk;
        crossings += static_cast<double>(p.ncross);
        state.ResumeTiming();
    }
    state.counters["packets/s"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
    state.counters["crossings/s"] = benchmark::Counter(crossings, benchmark::Counter::kIsRate);
    state.counters["crossings/packet"] = crossings / packets;
    state.SetLabel(!dusty      ? "dust-free grid"
                   : mode == 1 ? "example dust, path lengths everywhere"
                               : "example dust, path lengths in thin cells only");
}

BENCHMARK(BM_Transport)
    ->ArgsProduct({{0, 1, 2}, {1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
