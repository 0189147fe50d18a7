// The example working directory end to end: mcprep prepares it, mc runs through the optics
// and the grid of the example model.
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
    // The grain table's visual reference point lies next to 0.55 micrometres.
    const std::string check = "*** Test d.qXaCSiGr: wabsgr(kvis) = 0.55d-4 ? ";
    const std::size_t at = r.out.find(check);
    ASSERT_NE(at, std::string::npos);
    const double wvis = std::stod(r.out.substr(at + check.size()));
    EXPECT_NEAR(wvis, 0.55e-4, 0.02 * 0.55e-4);
    for (const char* f : {"Kappa.tab", "L.Extin_wd", "L.Extin_mrn", "L.Ritauz0"})
        EXPECT_TRUE(fs::exists(dir / "output" / f)) << f;
    fs::remove_all(dir);
}

} // namespace
