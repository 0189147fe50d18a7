// The example working directory: every file is there and reads back through mc's own readers.
#include "config/read_parameter.hpp"
#include "io/stop.hpp"
#include "mcprep/example.hpp"
#include "mcprep/streams.hpp"
#include "random/random_streams.hpp"
#include "state/state.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;

class Example : public mcprep_test::TempDirTest {};

TEST_F(Example, DirectoryIsCompleteAndReadsBack) {
    const std::string dir = path("ex");
    ASSERT_EQ(mcprep::cmd_example({dir}), 0);
    for (const char* f : {"mc.inp", "mt.ini", "yDiffEq25.tab", "d.qGas", "d.q.aCSiGr"})
        EXPECT_TRUE(fs::is_regular_file(dir + "/input/" + f)) << f;
    ASSERT_TRUE(fs::is_directory(dir + "/output"));
    EXPECT_TRUE(fs::is_empty(dir + "/output"));

    // The parameter file through mc's parameter reader.
    auto state = std::make_unique<mc::State>();
    mc::read_parameter(*state, dir + "/input/mc.inp");
    const mc::Parameter& p = state->par;
    EXPECT_EQ(p.idim3, 0);
    EXPECT_EQ(p.ibug, 0);
    EXPECT_EQ(p.input.model, 14);
    ASSERT_EQ(p.input.npar, 9);
    EXPECT_DOUBLE_EQ(p.input.p(2), 100);
    EXPECT_DOUBLE_EQ(p.input.p(3), 1.2e-24);
    EXPECT_DOUBLE_EQ(p.input.p(4), -0.5);
    EXPECT_DOUBLE_EQ(p.input.p(9), 1);
    EXPECT_EQ(p.iquelle, 1);
    EXPECT_DOUBLE_EQ(p.lquelle, 1e45);
    EXPECT_EQ(p.nzyk, mcprep::kExampleNzyk);
    EXPECT_DOUBLE_EQ(p.rinner, 1.2e18);
    EXPECT_EQ(p.nx, 50);
    EXPECT_EQ(p.nz, 50);
    EXPECT_EQ(p.lac, 1);
    EXPECT_EQ(p.lec, 12);
    EXPECT_EQ(p.lasi, 1);
    EXPECT_EQ(p.lesi, 12);
    EXPECT_EQ(p.jpah, 1);
    EXPECT_EQ(p.jgas, 0);
    EXPECT_DOUBLE_EQ(p.zcpah, 50);
    EXPECT_EQ(p.old_random, 0);

    // One stream per possible thread, at least 64, all loadable and primitive.
    const auto records =
        static_cast<std::int32_t>(fs::file_size(dir + "/input/mt.ini") / mc::kMtRecordBytes);
    EXPECT_EQ(records, std::max(64, omp_get_max_threads()));
    mc::RngSet rng;
    mc::load_MT(rng, records, dir + "/input/mt.ini");
    for (std::int32_t s = 0; s < records; s += 21)
        EXPECT_TRUE(mcprep::gf2::is_irreducible_prime_degree(
            mcprep::characteristic_polynomial(rng.record(s))));

    // An existing input directory is kept unless --force is given.
    EXPECT_THROW(mcprep::cmd_example({dir}), mc::Stop);
    EXPECT_EQ(mcprep::cmd_example({dir, "--force"}), 0);
}

} // namespace
