// Time of the whole optics set-up of a run: source spectrum, dust wavelength grid and dust
// optics with the full 881 x 12 carbon-silicate table (reading it, size averages, PAH
// cross-sections, the 512-temperature tables and the output files), plus its two heaviest
// parts alone. Works in a scratch directory with analytic input tables.
//
//   cmake -S . -B build-bench -DMC_BUILD_BENCH=ON && cmake --build build-bench --target
//   optics_bench build-bench/optics_bench --benchmark_min_time=2
#include "config/read_parameter.hpp"
#include "crosssec/crosssec.hpp"
#include "dust/wstaub.hpp"
#include "source/source.hpp"

#include "../tests/optics/optics_tables.hpp"
#include "../tests/support/mcinp_fixture.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A scratch working directory with the input tables; console output is discarded.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("optics_bench_" + std::to_string(::getpid()));
    std::streambuf* cout_buf = nullptr;
    Scratch() {
        fs::create_directories(dir / "input");
        fs::create_directories(dir / "output");
        fs::current_path(dir);
        opticsfix::write_inputs();
        testsupport::McInp inp;
        inp.switches = "1 0 1"; // PAHs and gas opacity on: every step of the set-up runs
        inp.write("input/mc.inp");
        cout_buf = std::cout.rdbuf(nullptr);
    }
    ~Scratch() {
        std::cout.rdbuf(cout_buf);
        fs::current_path(dir.parent_path());
        fs::remove_all(dir);
    }
};

std::unique_ptr<mc::State> parameters() {
    auto s = std::make_unique<mc::State>();
    mc::read_parameter(*s);
    return s;
}

void BM_OpticsSetup(benchmark::State& state) {
    Scratch scratch;
    for (auto _ : state) {
        auto s = parameters();
        mc::source(*s);
        mc::wstaub(*s);
        mc::crosssec(*s);
        benchmark::DoNotOptimize(s->par.sumqsbc(512, 511));
    }
}
BENCHMARK(BM_OpticsSetup)->Unit(benchmark::kMillisecond);

void BM_ReadEfficiencyTable(benchmark::State& state) {
    Scratch scratch;
    for (auto _ : state) {
        auto s = parameters();
        mc::optics::Work w;
        mc::optics::select_grain_model(*s);
        mc::optics::allocate_tables(*s, w);
        mc::optics::read_carbon_silicate(*s, w);
        benchmark::DoNotOptimize(w.qamrn_ac(12, 881));
    }
}
BENCHMARK(BM_ReadEfficiencyTable)->Unit(benchmark::kMillisecond);

void BM_TemperatureTables(benchmark::State& state) {
    Scratch scratch;
    auto s = parameters();
    mc::source(*s);
    mc::wstaub(*s);
    mc::crosssec(*s);
    for (auto _ : state) {
        mc::optics::temperature_tables(*s);
        benchmark::DoNotOptimize(s->par.sumqsbsi(512, 511));
    }
}
BENCHMARK(BM_TemperatureTables)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
