// The example working directory end to end: mcprep prepares it, mc runs through the optics,
// the grid and the results output of the example model, and spectra writes the SEDs.
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Sets the packets per source bin (last value of the source line) of a parameter file: the
// example's own count is meant for science runs, the plumbing needs few packets.
void set_nzyk(const fs::path& mcinp, int nzyk) {
    std::ifstream in(mcinp);
    std::ostringstream out;
    bool source_values = false;
    for (std::string line; std::getline(in, line);) {
        if (source_values) {
            line = line.substr(0, line.find_last_of(' ') + 1) + std::to_string(nzyk);
            source_values = false;
        }
        if (line.rfind(" iquelle", 0) == 0) source_values = true;
        out << line << "\n";
    }
    in.close();
    std::ofstream(mcinp) << out.str();
}

TEST(ExampleModel, McAndSpectraRunEndToEnd) {
    const fs::path dir =
        fs::temp_directory_path() / ("mc_example_run_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const auto prep =
        testsupport::run_program("mcprep", fs::temp_directory_path(), 2, "example " + dir.string());
    ASSERT_EQ(prep.status, 0) << prep.out << prep.err;
    set_nzyk(dir / "input" / "mc.inp", 20);

    const auto r = testsupport::run_program("mc", dir, 2);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const char* expected[] = {
        "initialize 2 Random Number Generators\n",
        "  ***    epak          =   2.45E+40\n",
        // The visual extinction of the carbon-silicate mixture is of order 1e4 cm^2 per gram.
        "                                   Cext   =  ",
        "  *** Start iteration:     1 ***\n",
        "                   Number of TORClouds :       100, asked torNClouds :       100\n",
        "  7. Summe aller Unterwuerfel = 27928128\n",
        " Method: Bjorkman & Wood (2003)\n",
        "  progress    micron     #UW_noabs    #PAH_abs  Tmax [K]\n",
        "  10  / 10",
        " Number of photons in gas:  0\n",
        " In sub Bahnpah verlassen",
        "  *** Luminosity: input,    output,  ratio \n",
        " write:   output/pah.out_spektrum.inp\n",
        "     ***  end subroutine Toutput\n",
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
    for (const char* f : {"Kappa.tab", "L.Extin_wd", "L.Extin_mrn", "L.Ritauz0", "L.taueff",
                          "L.taueff_theta", "L.Ttau", "grid.bin", "pah.out_spektrum.inp"})
        EXPECT_TRUE(fs::exists(dir / "output" / f)) << f;
    // One 60-byte record per cell.
    EXPECT_EQ(fs::file_size(dir / "output" / "absorbtion.bin"), 27928128ull * 60);

    const auto sp = testsupport::run_program("spectra", dir, 1);
    ASSERT_EQ(sp.status, 0) << sp.out << sp.err;
    // Octant model: the nine directions and the three high faces.
    for (const char* f : {"photoncheck.out", "theta_1.out", "theta_9.out", "sed_xmax.out",
                          "sed_ymax.out", "sed_zmax.out"})
        EXPECT_TRUE(fs::exists(dir / "output" / f)) << f;
    EXPECT_FALSE(fs::exists(dir / "output" / "sed_x0.out"));
    fs::remove_all(dir);
}

} // namespace
