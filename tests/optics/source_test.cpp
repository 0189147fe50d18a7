#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "numerics/numerics.hpp"
#include "optics_fixture.hpp"
#include "source/source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using opticsfix::capture;

// Upper edge of every bin: ar(0) plus the running sum of the widths.
std::vector<double> edges(const mc::Parameter& p, double ar0) {
    std::vector<double> ar{ar0};
    for (int k = 1; k <= mc::kNf; ++k)
        ar.push_back(ar.back() + p.dfr(k));
    return ar;
}

class SourceTest : public ::testing::Test {
  protected:
    opticsfix::WorkDir dir_;
    std::unique_ptr<mc::State> s_ = opticsfix::make_state();
};

// Every blackbody bin from 2 on holds the same share `quant` of the Planck intensity by the
// trapezoidal rule; bin 1 runs from 0 to half the Rayleigh-Jeans frequency F and holds
// about an eighth of it.
TEST_F(SourceTest, BlackbodyBinsHoldEqualEnergy) {
    for (double tstar : {1000.0, 5800.0, 40000.0}) {
        SCOPED_TRACE(tstar);
        mc::Parameter& p = s_->par;
        p.iquelle = 0;
        p.tstar = tstar;
        capture([&] { mc::source(*s_); });
        const double quant = s_->spar.quant;
        EXPECT_NEAR(quant, std::pow(tstar, 4) * 5.669563e-5 / 255 / M_PI, 1e-12 * quant);
        const std::vector<double> ar = edges(p, 0.0);
        auto b = [&](double nu) { return mc::bpl(nu, nu * nu * nu, tstar); };
        for (int k = 2; k <= mc::kNf; ++k) {
            const double trapezoid = (b(ar[k]) + b(ar[k - 1])) * (ar[k] - ar[k - 1]) / 2;
            ASSERT_NEAR(trapezoid, quant, 1e-5 * quant) << "bin " << k;
            EXPECT_DOUBLE_EQ(p.fr(k), (ar[k] + ar[k - 1]) / 2);
        }
        const double f =
            std::pow(tstar * tstar * tstar * 7.64332580274933e16 / M_PI / 255 / 1.38062e-16,
                     static_cast<double>(1.0f / 3.0f));
        EXPECT_DOUBLE_EQ(ar[1], 0.5 * f);
        EXPECT_DOUBLE_EQ(p.fr(1), 0.58 * ar[1]);
        double first = 0; // Simpson's rule over bin 1
        const int n = 200;
        for (int i = 0; i <= n; ++i) {
            const double w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
            first += i == 0 ? 0.0 : w * b(ar[1] * i / n); // B(0) = 0
        }
        first *= ar[1] / n / 3;
        EXPECT_NEAR(first / quant, 0.125, 0.02);
        EXPECT_NEAR(p.wel(mc::kNf), 2.997925e10 / p.fr(mc::kNf), 0);
        EXPECT_DOUBLE_EQ(p.welmu(mc::kNf), p.wel(mc::kNf) * 1e4);
    }
}

TEST_F(SourceTest, PowerLawEdgesAndPacketEnergy) {
    mc::Parameter& p = s_->par;
    p.iquelle = 1;
    p.tstar = 1234;
    p.nzyk = 700;
    const std::string out = capture([&] { mc::source(*s_); });
    EXPECT_EQ(p.tstar, 35000.0);
    EXPECT_NEAR(p.fr(1), (1.035e14 + 1.44548405467748e14) / 2, 1e-12 * p.fr(1));
    EXPECT_NEAR(p.welmu(1), 2.42, 0.01);
    const std::vector<double> ar = edges(p, 1.035e14);
    EXPECT_NEAR(ar[mc::kNf], 6.8e18, 1e-9 * 6.8e18);
    // L_nu ~ nu^-0.7: the energy of a bin is proportional to the difference of nu^0.3.
    const double share = (std::pow(6.8e18, 0.3) - std::pow(1.035e14, 0.3)) / 255;
    for (int k = 1; k <= mc::kNf; ++k) {
        ASSERT_NEAR(std::pow(ar[k], 0.3) - std::pow(ar[k - 1], 0.3), share, 1e-8 * share);
        ASSERT_EQ(p.ivnzyk(k), 700);
    }
    const double epak = p.lquelle / 255 / 700 / s_->con.cc3;
    EXPECT_EQ(p.epak, epak);
    EXPECT_NE(out.find(mc::io::fmt("(a,1p1e10.2)", {"  ***    epak          = ", epak})),
              std::string::npos);
}

void write_frgrid(const char* header, double second) {
    FILE* f = std::fopen("input/frgrid.tab", "w");
    std::fprintf(f, "%s\n", header);
    for (int k = 1; k <= 255; ++k)
        std::fprintf(f, "%.15e %g\n", 1e13 * std::pow(1e6, k / 255.0), second * k);
    std::fclose(f);
}

TEST_F(SourceTest, TabulatedEdgesAreUsedUnchanged) {
    mc::Parameter& p = s_->par;
    p.iquelle = 2;
    write_frgrid("# 255 1.0e45", 1.0);
    const std::string out = capture([&] { mc::source(*s_); });
    EXPECT_NE(out.find("#   2551.00E+45\n"), std::string::npos);
    EXPECT_NE(out.find(" *** Read freq. grid from input file: frgrid.tab"), std::string::npos);
    const double ar1 = 1e13 * std::pow(1e6, 1 / 255.0);
    EXPECT_NEAR(p.fr(1), ar1 / 2, 1e-14 * ar1);
    EXPECT_NEAR(p.dfr(1), ar1, 1e-14 * ar1);
    const auto fr = p.fr;
    write_frgrid("# 255 1.0e45", -77.0); // the second column has no influence
    capture([&] { mc::source(*s_); });
    EXPECT_EQ(fr.v, p.fr.v);
}

// The source's own spectrum L_nu, of which the bins are a partition: it holds the luminosity,
// each bin of the power law and of a table holds exactly its share, nothing lies outside their
// bins, and every bin's centre is found in its own bin.
TEST_F(SourceTest, SpectrumHoldsTheLuminosityAndEveryBinItsShare) {
    mc::Parameter& p = s_->par;
    p.lquelle = 3e44;
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        p.iquelle = kind;
        p.tstar = 5800;
        if (kind == 2) write_frgrid("# 255 1.0e45", 1.0);
        capture([&] { mc::source(*s_); });
        // The bins are contiguous: bin 1 ends where bin 2 starts, and starts dfr(1) below.
        const double first_top = p.fr(2) - 0.5 * p.dfr(2);
        const double lo = first_top - p.dfr(1);
        const double hi = p.fr(mc::kNf) + 0.5 * p.dfr(mc::kNf);
        // Integral of L_nu over [a, b] by Simpson's rule in ln nu.
        auto integral = [&](double a, double b, int n) {
            const double h = std::log(b / a) / n;
            double sum = 0;
            for (int i = 0; i <= n; ++i) {
                const double nu = a * std::exp(i * h);
                sum += (i == 0 || i == n ? 1 : (i % 2 ? 4 : 2)) * nu * mc::source_lnu(p, nu);
            }
            return sum * h / 3;
        };
        double total = 0;
        for (int k = 1; k <= mc::kNf; ++k) {
            const double a = k == 1 ? std::max(lo, 1e-9 * first_top) : p.fr(k) - 0.5 * p.dfr(k);
            const double b = k == 1 ? first_top : p.fr(k) + 0.5 * p.dfr(k);
            const double bin = integral(a * (1 + 1e-12), b * (1 - 1e-12), 2000); // inside the bin
            total += bin;
            if (kind > 0) {
                EXPECT_NEAR(bin, p.lquelle / mc::kNf, 1e-8 * p.lquelle) << "bin " << k;
            }
            EXPECT_EQ(mc::source_bin_of(p, p.fr(k)), k);
        }
        if (kind == 0) total += integral(hi, 1e3 * hi, 20000); // the Wien tail beyond the bins
        EXPECT_NEAR(total, p.lquelle, 1e-5 * p.lquelle);
        EXPECT_EQ(mc::source_bin_of(p, 0.5 * lo), 1);
        EXPECT_EQ(mc::source_bin_of(p, 2 * hi), mc::kNf);
        if (kind > 0) {
            EXPECT_EQ(mc::source_lnu(p, 0.999 * lo), 0.0);
            EXPECT_EQ(mc::source_lnu(p, 1.001 * hi), 0.0);
        }
    }
}

TEST_F(SourceTest, TabulatedGridOfWrongSizeStops) {
    s_->par.iquelle = 2;
    write_frgrid("# 254 1.0e45", 1.0);
    try {
        capture([&] { mc::source(*s_); });
        FAIL() << "no stop";
    } catch (const mc::Stop& e) {
        EXPECT_STREQ(e.what(), " *** nf is not correct!");
    }
}

TEST_F(SourceTest, UnavailableSourceKindsStop) {
    struct Case {
        int iquelle;
        const char* message; // start of the stop message
        const char* console; // a line printed before the stop
    };
    const Case cases[] = {
        {3, " iQuelle=3 still ok? -- check!", " Tstar, Tstar1, Tstar8k  "},
        {4, " source for iQuelle=4 or 5", " *** set nf=248 in modules"},
        {5, " source for iQuelle=4 or 5", "  *** iQuelle=4,5: SN1a templates: frSN1a.grid"},
        {-1, " iquelle = -1 is not a source kind", ""},
        {6, " iquelle = 6 is not a source kind", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iquelle);
        s_->par.iquelle = c.iquelle;
        s_->par.tstar = 1500;
        testing::internal::CaptureStdout();
        try {
            mc::source(*s_);
            testing::internal::GetCapturedStdout();
            ADD_FAILURE() << "no stop";
        } catch (const mc::Stop& e) {
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            EXPECT_FALSE(e.bare());
            EXPECT_NE(e.status(), 0);
            EXPECT_NE(out.find(c.console), std::string::npos);
        }
        EXPECT_EQ(s_->par.tstar, 1500.0); // kind 3 restores the temperature it borrowed
    }
}

} // namespace
