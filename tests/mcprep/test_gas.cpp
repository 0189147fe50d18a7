// Gas opacity table: the layout crosssec reads, the physics at the edges and in the published
// ranges, and the converter of the published coefficient files.
#include "io/stop.hpp"
#include "io/text_input.hpp"
#include "mcprep/gas.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
const std::string kData = MCPREP_DATA_DIR;
const std::string kPublished = std::string(MC_SOURCE_DIR) + "/../shared/optdata/gas";

class GasTable : public mcprep_test::TempDirTest {
  protected:
    // Reads the table the way crosssec does: 4 lines skipped, 881 lines of 10 values.
    void load() {
        const std::string file = path("d.qGas");
        mcprep::write_gas_table(mcprep::read_gas_coefficients(kData), file);
        mc::io::TextReader in(file);
        for (int i = 0; i < 4; ++i)
            in.read_line();
        rows_.resize(881);
        for (auto& r : rows_)
            in.read_n(r.data(), 10);
    }
    // sigma per H atom at wavelength l (um), interpolated linearly in wavelength as mc does.
    double sigma_at(double l) const {
        for (std::size_t j = 0; j + 1 < rows_.size(); ++j)
            if (rows_[j][0] >= l && l > rows_[j + 1][0]) {
                const double f = (l - rows_[j + 1][0]) / (rows_[j][0] - rows_[j + 1][0]);
                return rows_[j + 1][3] + f * (rows_[j][3] - rows_[j + 1][3]);
            }
        ADD_FAILURE() << "wavelength " << l << " outside the table";
        return 0;
    }
    double sigma_at_ev(double e) const { return sigma_at(mcprep::kHcEvMicron / e); }
    std::vector<std::array<double, 10>> rows_;
};

TEST_F(GasTable, LayoutIsWhatCrosssecReads) {
    load();
    EXPECT_DOUBLE_EQ(rows_.front()[0], 1e4); // covers the dust grid (1300 um) ...
    EXPECT_DOUBLE_EQ(rows_.back()[0], 1e-5); // ... and the power-law source (4.4e-5 um)
    for (std::size_t j = 0; j < rows_.size(); ++j) {
        const auto& r = rows_[j];
        if (j > 0) {
            ASSERT_LT(r[0], rows_[j - 1][0]) << "row " << j;
        }
        EXPECT_NEAR(r[1], 2.997925e10 / (r[0] * 1e-4), 1e-8 * r[1]);
        EXPECT_NEAR(r[2], mcprep::kHcEvMicron / r[0], 1e-8 * r[2]);
        EXPECT_GE(r[3], 0);
        EXPECT_NEAR(r[3], r[4] + r[5] + r[6] + r[7], 1e-6 * r[3]);
        EXPECT_EQ(r[8], 0);
        EXPECT_NEAR(r[9], r[3] / (1.4 * 1.6726e-24), 1e-6 * r[9]);
    }
}

TEST_F(GasTable, PhysicsAtEdgesAndInThePublishedRanges) {
    load();
    // Below the hydrogen edge (912 A) neutral gas cannot absorb.
    EXPECT_EQ(sigma_at(0.0913), 0);
    EXPECT_EQ(sigma_at(5.0), 0);
    // Threshold cross-sections: H I 6.3e-18 cm^2; the He I edge (24.6 eV) adds 0.1 x 7.4e-18.
    EXPECT_NEAR(sigma_at_ev(13.6 * (1 + 1e-5)), 6.3e-18, 0.1e-18);
    EXPECT_NEAR(sigma_at_ev(24.59 * (1 + 1e-5)) - sigma_at_ev(24.59 * (1 - 1e-5)), 0.74e-18,
                0.03e-18);
    // Morrison & McCammon at 1 keV: (120.6 + 169.3 - 47.7) 1e-24 cm^2 per H.
    EXPECT_NEAR(sigma_at_ev(1000), 242.2e-24, 0.01 * 242.2e-24);
    // The oxygen K edge at 0.532 keV stays sharp after interpolation in wavelength.
    const double below = sigma_at_ev(532 * (1 - 5e-6)), above = sigma_at_ev(532 * (1 + 5e-6));
    EXPECT_NEAR(above / below, 1.69, 0.02);
    // Above 10 keV the fit continues as E^-3, without a jump at 10 keV.
    EXPECT_NEAR(sigma_at_ev(1e4 * (1 + 1e-5)) / sigma_at_ev(1e4 * (1 - 1e-5)), 1.0, 1e-3);
    EXPECT_NEAR(sigma_at_ev(2e4) / sigma_at_ev(1e4), 0.125, 0.002);
}

std::string slurp(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class GasData : public mcprep_test::TempDirTest {};

TEST_F(GasData, ConverterRebuildsTheProjectCopiesFromThePublishedFiles) {
    if (!std::filesystem::exists(kPublished))
        GTEST_SKIP() << "published gas data not found at " << kPublished;
    mcprep::convert_gas_data(kPublished, dir_.string());
    for (const char* f : {"morrison_mccammon_1983.dat", "verner_1996_h_he.dat"})
        EXPECT_EQ(slurp(path(std::string("gas/") + f)), slurp(kData + "/gas/" + f)) << f;

    // Rows of the published files against what the project reads from its copies.
    const mcprep::GasCoefficients c = mcprep::read_gas_coefficients(dir_.string());
    std::ifstream mm(kPublished + "/MorrisonMcCammon1983_XsecFitParam.txt");
    std::string line;
    std::size_t seg = 0;
    while (std::getline(mm, line)) {
        if (line.empty() || line[0] == '#') continue;
        for (char& ch : line)
            if (ch == ',') ch = ' ';
        std::istringstream f(line);
        double v[5];
        f >> v[0] >> v[1] >> v[2] >> v[3] >> v[4];
        ASSERT_LT(seg, c.segments.size());
        const auto& s = c.segments[seg++];
        EXPECT_EQ(s.e_lo, v[0]);
        EXPECT_EQ(s.e_hi, v[1]);
        EXPECT_EQ(s.c0, v[2]);
        EXPECT_EQ(s.c1, v[3]);
        EXPECT_EQ(s.c2, v[4]);
    }
    EXPECT_EQ(seg, c.segments.size());
    std::ifstream vf(kPublished + "/verner96_photo.dat");
    int found = 0;
    while (std::getline(vf, line)) {
        std::istringstream f(line);
        double v[11];
        for (double& x : v)
            f >> x;
        const mcprep::VernerFit* fit = v[0] == 1 && v[1] == 1   ? &c.hydrogen
                                       : v[0] == 2 && v[1] == 2 ? &c.helium
                                                                : nullptr;
        if (!fit) continue;
        ++found;
        EXPECT_EQ(fit->e_th, v[2]);
        EXPECT_EQ(fit->e0, v[4]);
        EXPECT_EQ(fit->sigma0, v[5]);
        EXPECT_EQ(fit->y1, v[10]);
    }
    EXPECT_EQ(found, 2);
}

TEST_F(GasData, CommandRefusesBadRequests) {
    const std::vector<mcprep::Args> bad = {
        {},
        {"--out", path("g"), "--data", path("nowhere")},
        {"--out", path("missing/g")},
        {"--out", path("g"), "--colour", "red"},
    };
    for (const auto& args : bad)
        EXPECT_THROW(mcprep::cmd_gas(args), mc::Stop);
    EXPECT_FALSE(fs::exists(path("g")));
}

} // namespace
