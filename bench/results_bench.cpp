// Time and memory of the results output on the example model (octant mode, 50^3 main cubes,
// about 28 million cells): every dusty cell with silicate and carbon counts, so that each one takes
// two table searches, and both binary files written (absorbtion.bin is 1.7 GB). Then the
// spectrum composer on the record it wrote. Runs in a scratch directory under /tmp.
//
//   cmake -S . -B build-bench -DMC_BUILD_BENCH=ON && cmake --build build-bench --target
//   results_bench build-bench/results_bench
#include "results/results.hpp"
#include "space/space.hpp"
#include "spectra/spectra.hpp"

#include "example_grid.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

double peak_rss_mb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

std::unique_ptr<mc::State> example_model() {
    auto s = benchfix::example_grid_state();
    mc::Parameter& p = s->par;
    p.ivisd = 300;
    p.iabs_max = 300;
    p.c_abs_ac(300) = 3.0e4;
    p.c_abs_si(300) = 1.0e4;
    p.cext_v = 5.0e4;
    p.nzyk = 2000;
    p.epak = 1e45 / 255 / 2000 / 8;
    p.lquelle = 1e45;
    p.tstar = 35000;
    for (int k = 1; k <= mc::kNf; ++k) {
        p.welmu(k) = 2.4 * std::pow(1e-3, (k - 1) / 254.0);
        p.dfr(k) = 1e13;
        p.jd(k) = k + 256;
    }
    for (int l = 1; l <= mc::kNfd; ++l) {
        p.welmud(l) = 1300.0 * std::pow(1e-6, (l - 1) / 510.0);
        p.dfd(l) = 1e12;
        for (int m = 1; m <= mc::kNdir; ++m)
            p.iphd(l, m) = 1000 + l;
    }
    for (int j = 1; j <= mc::kNtd; ++j) {
        p.td(j) = 0.5 * std::pow(1.02, j - 1);
        p.qbsi(j) = 1e-3 * std::pow(p.td(j), 5);
        p.qbc(j) = 3e-3 * std::pow(p.td(j), 5);
    }
    return s;
}

void BM_Toutput(benchmark::State& state) {
    const fs::path dir =
        fs::temp_directory_path() / ("mc_results_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "output");
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    std::ostringstream sink; // the console lines are not part of the figure
    std::streambuf* console = std::cout.rdbuf(sink.rdbuf());
    auto s = example_model();
    mc::space(*s, 1);
    mc::Parameter& p = s->par;
    std::int64_t dusty = 0;
    for (std::int32_t c = 1; c <= p.isumuw; ++c) {
        if (p.dicht(c) <= 0) continue; // an empty cell absorbs nothing
        ++dusty;
        p.nabssi(c) = 1 + c % 5000;
        p.nabsc(c) = 2 + c % 7000;
        p.iabs(c) = c % 30;
    }
    const double before = peak_rss_mb();
    for (auto _ : state)
        mc::toutput(*s, 1);
    state.counters["cells"] = p.isumuw;
    state.counters["dusty_cells"] = static_cast<double>(dusty);
    state.counters["rss_growth_MB"] = peak_rss_mb() - before;
    state.counters["absorbtion_GB"] =
        static_cast<double>(fs::file_size("output/absorbtion.bin")) / 1e9;
    std::cout.rdbuf(console);
    fs::current_path(old);
    fs::remove_all(dir);
}
BENCHMARK(BM_Toutput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Spectra(benchmark::State& state) {
    const fs::path dir =
        fs::temp_directory_path() / ("mc_spectra_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "output");
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    std::ostringstream sink;
    std::streambuf* console = std::cout.rdbuf(sink.rdbuf());
    auto s = example_model();
    mc::Parameter& p = s->par;
    for (int m = 1; m <= mc::kNdir; ++m)
        for (int k = 1; k <= mc::kNf; k += 2)
            p.iphs(k, m) = 200; // every other bin empty: gaps to fill
    p.x(51) = p.y(51) = p.z(51) = 50 * p.dgw;
    mc::last_escape_rows(*s);
    mc::face_fractions(*s);
    mc::face_flux_factors(*s);
    mc::write_spektrum(*s);
    for (auto _ : state)
        mc::spectra::spectra();
    std::cout.rdbuf(console);
    fs::current_path(old);
    fs::remove_all(dir);
}
BENCHMARK(BM_Spectra)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
