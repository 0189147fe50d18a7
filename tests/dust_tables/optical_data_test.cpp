// The project's optical-constant tables: conversion from the published files, the committed
// copies, and the interpolation and extrapolation rules.
#include "mcprep/optical_constants.hpp"

#include "io/stop.hpp"
#include "io/text_input.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace mcprep;
namespace fs = std::filesystem;

// Root of the published optical-constant files, outside the project source tree; when it is
// missing, every Converted test is skipped rather than failed.
const std::string kPublished = std::string(MC_SOURCE_DIR) + "/../shared/optdata";
const std::string kData = std::string(MC_SOURCE_DIR) + "/data";

std::vector<double> numbers_on_line(const std::string& path, int line_no) {
    std::ifstream in(path);
    std::string line;
    for (int i = 0; i < line_no; ++i)
        std::getline(in, line);
    std::istringstream s(line);
    std::vector<double> v;
    std::string tok;
    while (s >> tok) {
        double x = 0;
        EXPECT_TRUE(mc::io::parse_real(tok, x)) << path << ":" << line_no << " '" << tok << "'";
        v.push_back(x);
    }
    return v;
}

// Whole file as one string, so the committed and freshly converted tables are compared byte for
// byte, layout and digits included.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The conversion runs once per suite into a temporary directory that all its tests share. Without
// the published data dir_ stays null, and SetUp skips each test before anything can dereference
// it.
class Converted : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!fs::exists(kPublished)) return;
        dir_ = new testsupport::TempDir("optdata");
        convert_optdata(kPublished, dir_->path().string());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "published optical data not found at " << kPublished;
    }
    // Only valid after SetUpTestSuite has created dir_; converted tables sit under the optical
    // subdirectory.
    static std::string converted(const std::string& name) { return dir_->file("optical/" + name); }
    static testsupport::TempDir* dir_;
};
testsupport::TempDir* Converted::dir_ = nullptr;

TEST_F(Converted, RowsMatchThePublishedFiles) {
    // Published row (file, line) with the columns holding wavelength, first and second value;
    // the converted table must hold the same numbers at that wavelength.
    struct Case {
        const char* table;
        const char* published;
        int line, col_lam, col1, col2;
    };
    // Rows near the start, middle and end of each published file, so a shift or a dropped line
    // anywhere in the conversion shows up.
    const std::vector<Case> cases = {
        {kSilicateFile, "silicate/callindex.out_sil.D03", 6, 0, 3, 4},
        {kSilicateFile, "silicate/callindex.out_sil.D03", 400, 0, 3, 4},
        {kSilicateFile, "silicate/callindex.out_sil.D03", 842, 0, 3, 4},
        {kGraphiteFiles[1][0], "graphite/callindex.out_CpeD03_0.01", 6, 0, 3, 4},
        {kGraphiteFiles[1][0], "graphite/callindex.out_CpeD03_0.01", 200, 0, 3, 4},
        {kGraphiteFiles[1][0], "graphite/callindex.out_CpeD03_0.01", 387, 0, 3, 4},
        {kGraphiteFiles[0][1], "graphite/callindex.out_CpaD03_0.10", 100, 0, 3, 4},
        {kCarbonAc1File, "amorphous_carbon/ac1-amcarb.rfi", 30, 0, 1, 2},
        {kCarbonAc1File, "amorphous_carbon/ac1-amcarb.rfi", 150, 0, 1, 2},
        {kCarbonAc1File, "amorphous_carbon/ac1-amcarb.rfi", 308, 0, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.published << ":" << c.line);
        const auto row = numbers_on_line(kPublished + "/" + c.published, c.line);
        // col2 is the largest column index of every case, so this guards all three reads below.
        ASSERT_GT(row.size(), static_cast<std::size_t>(c.col2));
        const NkTable t = read_nk_table(converted(c.table));
        bool found = false;
        // Wavelengths are matched by exact equality, so the converted values must be copied
        // without any rounding; if a wavelength occurs twice, every match is checked.
        for (std::size_t k = 0; k < t.lambda_um.size(); ++k)
            if (t.lambda_um[k] == row[c.col_lam]) {
                EXPECT_EQ(t.c1[k], row[c.col1]);
                EXPECT_EQ(t.c2[k], row[c.col2]);
                found = true;
            }
        EXPECT_TRUE(found);
    }
}

TEST_F(Converted, GraphiteArtefactRowDroppedAndHenkeEnergiesTurnedIntoWavelengths) {
    for (const auto& axis : kGraphiteFiles)
        for (const char* name : axis) {
            const NkTable t = read_nk_table(converted(name));
            // The same first wavelength holds for every graphite axis and size set.
            EXPECT_DOUBLE_EQ(t.lambda_um.front(), 6.888e-5) << name; // next-to-last published
        }
    // c.nff line 300: E [eV], f1, f2.
    const auto row = numbers_on_line(kPublished + "/xray/c.nff", 300);
    const NkTable h = read_nk_table(converted(kCarbonHenkeFile));
    bool found = false;
    for (std::size_t k = 0; k < h.lambda_um.size(); ++k)
        if (std::abs(h.lambda_um[k] * row[0] / 1.239841984 - 1) < 1e-7) {
            EXPECT_EQ(h.c1[k], row[1]);
            EXPECT_EQ(h.c2[k], row[2]);
            found = true;
        }
    EXPECT_TRUE(found);
    for (double f1 : h.c1)
        EXPECT_NE(f1, -9999.0);
}

// Only files produced by the fresh conversion are compared; a file present only in the committed
// directory is not checked.
TEST_F(Converted, CommittedTablesAreUpToDate) {
    for (const auto& entry : fs::directory_iterator(dir_->path() / "optical")) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(slurp(kData + "/optical/" + name), slurp(entry.path().string()))
            << "data/optical/" << name << " differs from a fresh conversion";
    }
}

class Constants : public testing::Test {
  protected:
    // The committed tables are loaded once per suite and only read by its tests.
    static void SetUpTestSuite() { data_ = new OpticalData(load_optical_data(kData)); }
    static void TearDownTestSuite() { delete data_; }
    static OpticalData* data_;
};
OpticalData* Constants::data_ = nullptr;

TEST_F(Constants, InterpolationIsExactAtNodesAndLogarithmicBetween) {
    const NkTable& t = data_->silicate;
    // n is held as 1 + (n - 1): X-ray values of n - 1 (1e-6) keep about ten digits there.
    for (std::size_t k : {std::size_t(0), std::size_t(311), t.lambda_um.size() - 1}) {
        // The complex index carries n as 1 + c1 and k as c2.
        const auto m = table_index(t, t.lambda_um[k]);
        EXPECT_NEAR(m.real(), 1 + t.c1[k], 1e-15);
        EXPECT_NEAR(m.imag(), t.c2[k], 1e-13 * t.c2[k]);
    }
    // Between two nodes whose values share their sign: geometric mean at the geometric mean.
    for (std::size_t k = 0; k + 1 < t.lambda_um.size(); k += 97) {
        const double lam = std::sqrt(t.lambda_um[k] * t.lambda_um[k + 1]);
        const auto m = table_index(t, lam);
        EXPECT_NEAR(m.imag(), std::sqrt(t.c2[k] * t.c2[k + 1]), 1e-12 * m.imag());
        // A logarithm needs both values to share a sign, so n - 1 is only checked between
        // same-signed nodes.
        if (t.c1[k] * t.c1[k + 1] > 0) {
            const double expect = std::copysign(std::sqrt(t.c1[k] * t.c1[k + 1]), t.c1[k]);
            EXPECT_NEAR(m.real(), 1 + expect, 1e-15 + 1e-12 * std::abs(expect));
        }
    }
    // Silicate is not extrapolated beyond its longest wavelength.
    EXPECT_THROW(silicate_index(*data_, t.lambda_um.back() * 1.001), mc::Stop);
}

TEST_F(Constants, HardXrayContinuationBelowTheTables) {
    // Free-electron scattering: n - 1 proportional to lambda^2. Photoabsorption well above
    // the edges falls roughly as E^-3 per atom, so k, proportional to lambda times the
    // absorption coefficient, continues with an exponent between 3 and 4.5.
    std::vector<const NkTable*> tables = {&data_->silicate};
    for (const auto& axis : data_->graphite)
        for (const auto& set : axis)
            tables.push_back(&set);
    for (const NkTable* t : tables) {
        SCOPED_TRACE(t->path);
        const double l0 = t->lambda_um[0], l1 = t->lambda_um[1];
        // Log-log slope of k over the first two nodes: a factor 2 in lambda with a factor 10 in k
        // gives p of about 3.32.
        const double p = std::log(t->c2[1] / t->c2[0]) / std::log(l1 / l0);
        EXPECT_GT(p, 3.0);
        EXPECT_LT(p, 4.5);
        // At 0.6 of the first wavelength n - 1 scales by 0.6^2 = 0.36 and k by 0.6^p; at 0.49 the
        // continuation is refused, so it reaches down to between 0.49 and 0.6 of the table's
        // start.
        const auto m = xray_extended_index(*t, 0.6 * l0);
        EXPECT_NEAR(m.real(), 1 + t->c1[0] * 0.36, 1e-15);
        EXPECT_NEAR(m.imag(), t->c2[0] * std::pow(0.6, p), 1e-12 * m.imag());
        EXPECT_THROW(xray_extended_index(*t, 0.49 * l0), mc::Stop);
    }
    // Exact equality: below its table silicate_index gives precisely the continuation's result.
    EXPECT_EQ(silicate_index(*data_, 0.6 * data_->silicate.lambda_um[0]),
              xray_extended_index(data_->silicate, 0.6 * data_->silicate.lambda_um[0]));
    // Carbon below the Henke table: f1 frozen (n - 1 proportional to lambda^2).
    const double h0 = data_->carbon_henke.lambda_um[0];
    const auto a = carbon_index(*data_, h0), b = carbon_index(*data_, 0.8 * h0);
    // Frozen f1 leaves n - 1 proportional to lambda^2: a factor 0.8 in wavelength gives 0.8^2 =
    // 0.64.
    EXPECT_NEAR((b.real() - 1) / (a.real() - 1), 0.64, 1e-9);
    EXPECT_LT(b.imag(), a.imag() * std::pow(0.8, 3.0));
}

TEST_F(Constants, CarbonExtensionsBeyondTheAc1Table) {
    const NkTable& t = data_->carbon_ac1;
    // Far infrared: n frozen, k proportional to 1/lambda.
    const double last = t.lambda_um.back();
    // For f = 1.5 and 3, n stays at the last node exactly and k becomes the last k divided by f.
    for (double f : {1.5, 3.0}) {
        const auto m = carbon_index(*data_, last * f);
        EXPECT_EQ(m.real(), 1 + t.c1.back());
        EXPECT_NEAR(m.imag(), t.c2.back() / f, 1e-14);
    }
    // X-ray side: the atomic scattering factors must continue the laboratory table (their
    // scale, N r_e lambda^2 / 2 pi, carries every unit of the conversion).
    const double first = t.lambda_um.front();
    // Just below the laboratory table's first node the atomic-factor values must agree with it
    // within 2 %.
    const auto below = carbon_index(*data_, first * (1 - 1e-9));
    EXPECT_NEAR(below.real() - 1, t.c1.front(), 0.02 * std::abs(t.c1.front()));
    EXPECT_NEAR(below.imag(), t.c2.front(), 0.02 * t.c2.front());
    // Free-electron limit at 1 A: f1 -> Z = 6.
    const double lam_cm = 1e-8;
    // 1.85 multiplies N_A / 12.011, so it enters as a mass density in g/cm^3; r_e is in cm, and
    // carbon_index takes micrometres, so 1e-4 um is the 1e-8 cm used here.
    const double delta =
        1.85 * 6.02214076e23 / 12.011 * 2.8179403262e-13 * lam_cm * lam_cm / (2 * M_PI) * 6.0;
    EXPECT_NEAR(1 - carbon_index(*data_, 1e-4).real(), delta, 0.01 * delta);
}

TEST_F(Constants, GraphiteConstantsSwitchWithGrainSize) {
    for (int axis = 0; axis < 2; ++axis) {
        const auto ax = static_cast<GraphiteAxis>(axis);
        const NkTable& small = data_->graphite[axis][0];
        // Thirty nodes before the end of the small-grain set lies in the far infrared, where the
        // two sets must differ.
        const std::size_t k = small.lambda_um.size() - 30; // far infrared: the sets differ
        const double lam = small.lambda_um[k];
        // Without this difference the checks below could not tell which set was used.
        ASSERT_NE(small.c2[k],
                  interp_log(data_->graphite[axis][1], data_->graphite[axis][1].c2, lam));
        // Radius 0.0499 um must select set 0 and 0.05 um set 1, so the switch puts exactly 0.05 um
        // with the large grains; exact equality shows graphite_index returns interp_log's values
        // unchanged.
        for (const auto& [radius, set] : {std::pair{0.0499, 0}, std::pair{0.05, 1}}) {
            const NkTable& t = data_->graphite[axis][set];
            const auto m = graphite_index(*data_, ax, radius, lam);
            EXPECT_EQ(m.real(), 1 + interp_log(t, t.c1, lam)) << radius;
            EXPECT_EQ(m.imag(), interp_log(t, t.c2, lam)) << radius;
        }
    }
}

} // namespace
