// The grain radius that the inner radius is compared with, read from the header of the grain
// table of each grain model; the messages themselves are checked end to end in
// tests/driver/mc_refusals_test.cpp.
#include "config/plausibility.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs in a folder of its own with an input/ holding the given tables, the working directory
// restored afterwards.
class SilicateRadiusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::current_path();
        dir_ = fs::temp_directory_path() / "mc_plausibility_radius";
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "input");
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(home_);
        fs::remove_all(dir_);
    }
    fs::path home_, dir_;
};

TEST_F(SilicateRadiusTest, RadiusNumberLasiOfTheGrainModelsTable) {
    // Carbon-silicate table: counts, then the 12 radii [cm].
    std::ofstream("input/d.q.aCSiGr") << "881 12\n1e-7 2e-7 3e-7 4e-7 5e-7 6e-7\n"
                                         "7e-7 8e-7 9e-7 1e-6 2e-6 3e-6\n";
    // Fluffy grains: counts, seven values of material data, four volume shares, 17 radii.
    std::ofstream("input/d.qXreal") << "308 17\n1 2.5 2.5 0 0 0.1 0.5\n0.25 0.25 0 0.5\n";
    for (int i = 1; i <= 17; ++i)
        std::ofstream("input/d.qXreal", std::ios::app) << i * 1e-6 << "\n";
    struct Case {
        int jmrn, lasi;
        double radius; // [cm]; 0: none
    };
    const Case cases[] = {
        {0, 1, 1e-7}, {0, 5, 5e-7},   {2, 12, 3e-6}, // jmrn = 2 reads the same table
        {1, 1, 1e-6}, {1, 17, 17e-6},                // past the material data
        {0, 13, 0},   {0, 0, 0},                     // no such radius
        {4, 1, 0},                                   // the single-size table has no radius list
        {3, 1, 0},                                   // no grain model of this build
    };
    for (const Case& c : cases) {
        mc::ParameterFileValues v;
        v.jmrn = c.jmrn;
        v.lasi = c.lasi;
        EXPECT_DOUBLE_EQ(mc::smallest_silicate_radius(v), c.radius)
            << "jmrn " << c.jmrn << " lasi " << c.lasi;
    }
    // A missing or damaged table gives no radius (it is reported on its own).
    fs::remove("input/d.qXreal");
    std::ofstream("input/d.q.aCSiGr") << "881 12\n1e-7 abc\n";
    mc::ParameterFileValues v;
    v.lasi = 1;
    for (int jmrn : {0, 1}) {
        v.jmrn = jmrn;
        EXPECT_EQ(mc::smallest_silicate_radius(v), 0.0) << jmrn;
    }
}

// The sublimation radius mc prints as rdampf: 2.86e18 cm for the example's 1e45 erg/s and
// grains of 5e-7 cm.
TEST(SublimationRadius, ExampleValue) {
    EXPECT_NEAR(mc::sublimation_radius(1e45, 5e-7), 2.862e18, 1e15);
}

} // namespace
