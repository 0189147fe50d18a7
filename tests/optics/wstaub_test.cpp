#include "dust/wstaub.hpp"
#include "io/fortran_format.hpp"
#include "optics_fixture.hpp"
#include "source/source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using opticsfix::capture;

int count_at_least(const mc::Parameter& p, double micron) {
    int n = 0;
    for (int i = 1; i <= mc::kNfd; ++i)
        n += p.welmud(i) >= micron * (1 - 1e-12);
    return n;
}

// Properties every dust grid has, whatever the source grid.
void expect_consistent_grid(const mc::Parameter& p) {
    EXPECT_NEAR(p.welmud(1), 1300.0, 1e-9);
    for (int i = 2; i <= mc::kNfd; ++i)
        ASSERT_LT(p.welmud(i), p.welmud(i - 1)) << "point " << i;
    for (int i = 1; i <= mc::kNfd; ++i) {
        ASSERT_DOUBLE_EQ(p.weld(i), p.welmud(i) * 1e-4);
        ASSERT_DOUBLE_EQ(p.fd(i), 2.997925e10 / p.weld(i));
    }
    EXPECT_DOUBLE_EQ(p.dfd(1), (p.fd(2) - p.fd(1)) / 2);
    EXPECT_DOUBLE_EQ(p.dfd(200), (p.fd(201) - p.fd(199)) / 2);
    EXPECT_DOUBLE_EQ(p.dfd(511), (p.fd(511) - p.fd(510)) / 2);
    int krit = 0;
    for (int k = 1; k <= mc::kNf; ++k) {
        krit += p.welmu(k) >= 2.0;
        const int j = p.jd(k);
        ASSERT_GE(j, 1);
        ASSERT_LE(j, mc::kNfd);
        ASSERT_LT(std::fabs(p.welmud(j) - p.welmu(k)) / p.welmu(k), 1e-6) << "bin " << k;
        if (p.welmu(k) < 2.0) {
            ASSERT_EQ(j - k, 256);
        }
    }
    EXPECT_EQ(p.krit, krit);
}

class WstaubTest : public ::testing::Test {
  protected:
    opticsfix::WorkDir dir_;
    std::unique_ptr<mc::State> s_ = opticsfix::make_state();
};

TEST_F(WstaubTest, PowerLawSourceInsertsTheWholeList) {
    const std::string out = capture([&] {
        mc::source(*s_);
        mc::wstaub(*s_);
    });
    EXPECT_NE(out.find(mc::io::list_line({" Im MIR wurden ", 98, " wellenlaengen eingefuegt"})),
              std::string::npos);
    expect_consistent_grid(s_->par);
    // The far-infrared stretch (158 points from 27 micrometres) plus 60, 100 and 200.
    EXPECT_EQ(count_at_least(s_->par, 27.0), 158 + 3);
}

// A source wavelength that coincides with an entry of the mid-infrared list takes that
// entry's place; the far-infrared stretch grows by one point for each.
TEST_F(WstaubTest, CoincidencesWithTheListAreRemoved) {
    struct Case {
        std::vector<double> exact; // source wavelengths set exactly [micrometres]
        int inserted;
        double shortest; // shortest source wavelength [micrometres]
    };
    // The last case is a cool source with no wavelength below 2 micrometres.
    const Case cases[] = {{{}, 98, 0.01},
                          {{10.0}, 97, 0.01},
                          {{10.0, 3.3}, 96, 0.01},
                          {{}, 98, 2.05},
                          {{10.0}, 97, 2.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inserted << " inserted, shortest " << c.shortest);
        mc::Parameter& p = s_->par;
        // Source wavelengths from 20 micrometres down to the shortest, none on a list entry.
        for (int k = 1; k <= mc::kNf; ++k)
            p.welmu(k) = 20.0 * std::pow(c.shortest / 20.0, (k - 0.5) / mc::kNf);
        for (double w : c.exact) {
            int nearest = 1;
            for (int k = 1; k <= mc::kNf; ++k)
                if (std::fabs(p.welmu(k) - w) < std::fabs(p.welmu(nearest) - w)) nearest = k;
            p.welmu(nearest) = w;
        }
        const std::string out = capture([&] { mc::wstaub(*s_); });
        EXPECT_NE(out.find(mc::io::list_line(
                      {" Im MIR wurden ", c.inserted, " wellenlaengen eingefuegt"})),
                  std::string::npos);
        expect_consistent_grid(p);
        const int fir = 158 + 98 - c.inserted;
        int source_fir = 0;
        for (int k = 1; k <= mc::kNf; ++k)
            source_fir += p.welmu(k) >= 27.0;
        EXPECT_EQ(count_at_least(p, 27.0), fir + 3 + source_fir);
        for (double w : c.exact)
            EXPECT_EQ(std::count(p.welmud.v.begin(), p.welmud.v.end(), w), 1);
        // The list's shortest entry survives whatever the source grid.
        EXPECT_EQ(std::count(p.welmud.v.begin(), p.welmud.v.end(), 2.0), 1);
    }
}

} // namespace
