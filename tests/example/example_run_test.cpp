// The example working directory end to end: mcprep prepares it, mc runs through the optics
// and the grid of the example model.
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(ExampleModel, McRunsThroughOpticsAndGrid) {
    const fs::path dir = fs::temp_directory_path() / "mc_example_run";
    fs::remove_all(dir);
    const auto prep =
        testsupport::run_program("mcprep", fs::temp_directory_path(), 2, "example " + dir.string());
    ASSERT_EQ(prep.status, 0) << prep.out << prep.err;

    const auto r = testsupport::run_program("mc", dir, 2);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const char* expected[] = {
        "initialize 2 Random Number Generators\n",
        "  ***    epak          =   2.45E+38\n",
        // The visual extinction of the carbon-silicate mixture is of order 1e4 cm^2 per gram.
        "                                   Cext   =  ",
        "  *** Start iteration:     1 ***\n",
        "                   Number of TORClouds :       100, asked torNClouds :       100\n",
        "  7. Summe aller Unterwuerfel = 27928128\n",
        "Execution time [s] = ",
    };
    std::size_t pos = 0;
    for (const char* line : expected) {
        const std::size_t at = r.out.find(line, pos);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << r.out;
        pos = at;
    }
    for (const char* f : {"Kappa.tab", "L.Extin_wd", "L.Extin_mrn", "L.Ritauz0"})
        EXPECT_TRUE(fs::exists(dir / "output" / f)) << f;
    fs::remove_all(dir);
}

} // namespace
