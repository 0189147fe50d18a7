// Build time and memory of the example model's grid: octant mode, 50^3 main cubes of
// 3.3333 rinner, 100 torus clouds of iSize 1 (about 28 million cells, 27 million of them in
// the 300^3 cube at the source). Run from any directory; it works in a scratch directory.
//
//   cmake -S . -B build-bench -DMC_BUILD_BENCH=ON && cmake --build build-bench --target grid_bench
//   /usr/bin/time -v build-bench/grid_bench
#include "space/space.hpp"

#include "example_grid.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::unique_ptr<mc::State> example_model() {
    auto s = benchfix::example_grid_state();
    mc::Parameter& p = s->par;
    p.ivisd = 1;
    p.c_abs_ac(1) = 3.0e4; // a typical visual absorption cross-section per gram of dust
    p.cext_v = 5.0e4;
    return s;
}

void BM_ExampleGrid(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("mc_grid_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "output");
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    std::int32_t cells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto s = example_model();
        std::ostringstream sink; // the model report is not part of the figure
        std::streambuf* console = std::cout.rdbuf(sink.rdbuf());
        state.ResumeTiming();
        mc::space(*s, 1);
        state.PauseTiming();
        std::cout.rdbuf(console);
        cells = s->par.isumuw;
        s.reset();
        state.ResumeTiming();
    }
    fs::current_path(old);
    fs::remove_all(dir);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["cells"] = cells;
    state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
    state.counters["bytes_per_cell"] = static_cast<double>(ru.ru_maxrss) * 1024.0 / cells;
}
BENCHMARK(BM_ExampleGrid)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
