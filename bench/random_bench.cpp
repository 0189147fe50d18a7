// Draws per second of one per-thread random stream (the transport's innermost cost).
#include "io/output_file.hpp"
#include "random/random_streams.hpp"

#include "../tests/support/mt_fixture.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// A stream with the standard MT19937 parameters (degree 624) or one of degree 17 (p = 521,
// the size the project's stream files use).
mc::MtRecord record(int degree) {
    mc::MtRecord r = testsupport::mt19937_record();
    if (degree != 624) {
        r.degree = degree;
        r.middle_offset = 8;
        r.upper_mask = 0xFFFFFE00u;
        r.lower_mask = ~r.upper_mask;
    }
    return r;
}

void draws(benchmark::State& st) {
    const std::string path = "/tmp/mc_bench_mt.ini";
    {
        mc::io::OutputFile out(path, true);
        unsigned char buf[mc::kMtRecordBytes];
        mc::encode_mt_record(record(static_cast<int>(st.range(0))), buf);
        out.write(buf, sizeof buf);
        out.commit();
    }
    mc::RandomSource src;
    mc::load_MT(src.streams, 1, path);
    mc::init_state(src.streams, 1234u, 0);
    std::remove(path.c_str());
    for (auto _ : st) {
        double sum = 0;
        for (int i = 0; i < 1000; ++i)
            sum += src.get_random(0);
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * 1000);
}
BENCHMARK(draws)->Arg(17)->Arg(624);

} // namespace

BENCHMARK_MAIN();
