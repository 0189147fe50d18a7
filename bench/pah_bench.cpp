// Cost of the PAH pass.
//
// BM_Pahpw: the temperature distribution of one cell (pahpw) with the optics of the full
// 881-point grain table, for cells heated by rare, occasional and frequent photons (photons
// per second per molecule as the argument's power of ten).
//
// BM_ExampleModelPahPass: when started in a working directory prepared by
// `mcprep example <dir>` (input/mc.inp present), the example model's transport and PAH pass,
// once; the reported time is the PAH pass, the counters give the transport time, the cells
// with PAH absorptions, the events and the time per cell.
//
//   cmake -S . -B build-bench -DMC_BUILD_BENCH=ON && cmake --build build-bench --target pah_bench
//   build-bench/pah_bench --benchmark_filter=Pahpw
//   build-bench/mcprep example /tmp/ex && cd /tmp/ex
//   OMP_NUM_THREADS=2 <repo>/build-bench/pah_bench --benchmark_filter=Example
#include "config/read_parameter.hpp"
#include "crosssec/crosssec.hpp"
#include "dust/wstaub.hpp"
#include "numerics/numerics.hpp"
#include "pah/pah.hpp"
#include "random/random_streams.hpp"
#include "source/source.hpp"
#include "space/space.hpp"
#include "state/physical_constants.hpp"
#include "trace/trace.hpp"

#include "../tests/optics/optics_tables.hpp"
#include "../tests/support/mcinp_fixture.hpp"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Console output discarded while the object lives.
struct Quiet {
    std::streambuf* buf = std::cout.rdbuf(nullptr);
    ~Quiet() { std::cout.rdbuf(buf); }
};

// The optics of a run with PAHs, from the analytic grain tables in a scratch directory.
std::unique_ptr<mc::State> pah_optics() {
    const fs::path old = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("pah_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir / "input");
    fs::create_directories(dir / "output");
    fs::current_path(dir);
    opticsfix::write_inputs();
    testsupport::McInp().write("input/mc.inp");
    auto s = std::make_unique<mc::State>();
    {
        Quiet quiet;
        mc::read_parameter(*s);
        mc::source(*s);
        mc::wstaub(*s);
        mc::crosssec(*s);
    }
    fs::current_path(old);
    fs::remove_all(dir);
    return s;
}

void BM_Pahpw(benchmark::State& state) {
    auto s = pah_optics();
    mc::Parameter& p = s->par;
    // One cell with 50 absorptions of 0.1 um photons.
    const int events = 50;
    p.iabspah.allocate(1);
    p.iabspah(1) = events;
    p.ispah = events;
    s->pah.mpabs = events + 1;
    s->pah.allocate();
    const int jf = mc::nlocat(p.weld.data(), mc::kNfd, 1e-5);
    for (int m = 1; m <= events; ++m) {
        s->pah.ipahlp(m) = 1;
        s->pah.ipahfr(m) = jf;
    }
    auto h = std::make_unique<mc::PahHeating>();
    h->lp = 1;
    h->ilpi = 0;
    const double rate = std::pow(10.0, static_cast<double>(state.range(0)));
    h->pahnum = events * p.epak / (mc::kHplanck * p.fd(jf)) / rate;
    const mc::PahGrid start = mc::pah_start_grid(p);
    for (auto _ : state) {
        mc::pahpw(p, s->pah, *h, start);
        benchmark::DoNotOptimize(h->pw(1));
    }
    state.counters["rounds"] = h->rounds;
}
BENCHMARK(BM_Pahpw)->Arg(-8)->Arg(-2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_ExampleModelPahPass(benchmark::State& state) {
    if (!fs::exists("input/mc.inp")) {
        state.SkipWithError("no input/mc.inp here: run in a directory made by mcprep example");
        return;
    }
    for (auto _ : state) {
        auto s = std::make_unique<mc::State>();
        double transport = 0, pass = 0;
        {
            Quiet quiet;
            mc::initialize(s->rng.streams, omp_get_max_threads());
            mc::read_parameter(*s);
            s->rng.use_shared = s->par.old_random == 1;
            mc::source(*s);
            mc::wstaub(*s);
            mc::crosssec(*s);
            mc::space(*s, 1);
            mc::clear_counters(s->par, s->par.isumuw);
            const double t0 = omp_get_wtime();
            mc::traceopenmp(*s);
            const double t1 = omp_get_wtime();
            if (s->par.jpah == 1) mc::bahnpah(*s);
            pass = omp_get_wtime() - t1;
            transport = t1 - t0;
        }
        state.SetIterationTime(pass);
        state.counters["transport_s"] = transport;
        state.counters["pass_share"] = pass / transport;
        state.counters["cells"] = s->pah.iwp;
        state.counters["events"] = s->par.ispah;
        state.counters["ms_per_cell"] = s->pah.iwp > 0 ? 1e3 * pass / s->pah.iwp : 0.0;
        state.counters["threads"] = mc::transport_threads(s->rng);
    }
}
BENCHMARK(BM_ExampleModelPahPass)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
