// Timing of the Mie solver and of the full carbon-silicate-graphite efficiency table.
#include "mcprep/dust_tables.hpp"
#include "mcprep/mie.hpp"
#include "mcprep/optical_constants.hpp"

#include <benchmark/benchmark.h>

#include <complex>

namespace {

// One sphere; the arguments give the size parameter. Indices: silicate in the visual,
// a near-unity X-ray index and metallic far-infrared graphite.
void BM_MieSphere(benchmark::State& state, std::complex<double> m) {
    const double x = static_cast<double>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(mcprep::mie_sphere(m, x));
    state.SetLabel("x = " + std::to_string(state.range(0)));
}
BENCHMARK_CAPTURE(BM_MieSphere, silicate, std::complex<double>(1.7, 0.03))
    ->Arg(1)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MieSphere, xray, std::complex<double>(1 - 2e-6, 1e-8))
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MieSphere, metallic, std::complex<double>(150, 150))
    ->Arg(1)
    ->Arg(60)
    ->Unit(benchmark::kMicrosecond);

// The whole d.q.aCSiGr computation (881 wavelengths x 12 radii x carbon, silicate and two
// graphite polarisations) on all OpenMP threads, without writing the file.
void BM_CarbonSilicateGraphiteTable(benchmark::State& state) {
    const auto data = mcprep::load_optical_data(mcprep::default_data_dir());
    const auto lam =
        mcprep::log_grid(mcprep::kMainWavelengths, mcprep::kLongestCm, mcprep::kShortestCm);
    const auto radii = mcprep::log_grid(mcprep::kMainRadii, mcprep::kMinRadiusUm * 1e-4,
                                        mcprep::kMaxRadiusUm * 1e-4);
    for (auto _ : state)
        benchmark::DoNotOptimize(mcprep::compute_carbon_silicate_graphite(data, lam, radii));
}
BENCHMARK(BM_CarbonSilicateGraphiteTable)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
