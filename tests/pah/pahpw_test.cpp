// Temperature distribution of stochastically heated PAHs: the steady state of the transition
// matrix balances heating and cooling, covers the distribution, and behaves as physics demands
// in the limits of rare and of frequent photons.
#include "pah_fixture.hpp"

#include "io/stop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using pahfix::Cell;

// Cooling power of one molecule at temperature t [erg/s] from a grid whose first bin is t.
double cooling_at(const mc::Parameter& p, double t) {
    mc::PahGrid g;
    g.tem(1) = t;
    g.tem(mc::kNtPah) = t + 1.0;
    mc::enth(p, g);
    return g.dtun(1);
}

// Temperature at which the cooling of one molecule equals the absorbed power [K].
double equilibrium_temperature(const mc::Parameter& p, double power) {
    double lo = 1.0, hi = 1e5;
    for (int it = 0; it < 80; ++it) {
        const double mid = std::sqrt(lo * hi);
        (cooling_at(p, mid) < power ? lo : hi) = mid;
    }
    return lo;
}

struct Moments {
    double sum = 0, mean = 0, sd = 0;
};
Moments moments(const mc::PahHeating& h) {
    Moments m;
    double t2 = 0;
    for (int i = 1; i <= mc::kNtPah; ++i) {
        m.sum += h.pw(i);
        m.mean += h.pw(i) * h.g.tem(i);
        t2 += h.pw(i) * h.g.tem(i) * h.g.tem(i);
    }
    m.sd = std::sqrt(std::max(t2 - m.mean * m.mean, 0.0));
    return m;
}

// A cell whose events at wavelengths lambda [cm] (one each) give `rate` photons per second
// per molecule in all (each event R = epak / E / pahnum).
Cell cell_at(const std::vector<double>& lambdas, double rate) {
    Cell c(std::vector<int>(lambdas.size(), 1), 1.0, 1.0);
    double inverse_energies = 0;
    for (std::size_t m = 0; m < lambdas.size(); ++m) {
        const int k = pahfix::dust_index(c.s->par, lambdas[m]);
        c.s->pah.ipahfr(static_cast<int>(m) + 1) = k;
        inverse_energies += 1.0 / (mc::kHplanck * c.s->par.fd(k));
    }
    c.h->pahnum = inverse_energies / rate;
    return c;
}

// Absorbed power of one molecule [erg/s] and photons per second: sum over events of R E, R.
std::pair<double, double> absorbed(const Cell& c) {
    const mc::Parameter& p = c.s->par;
    double power = 0, photons = 0;
    for (int m = 1; m <= p.iabspah(1); ++m) {
        const double e = mc::kHplanck * p.fd(c.s->pah.ipahfr(m));
        power += p.epak / c.h->pahnum;
        photons += p.epak / e / c.h->pahnum;
    }
    return {power, photons};
}

// Radiated power of the distribution [erg/s]: the cooling power of every bin weighted with
// the time spent in it.
double radiated_power(const mc::PahHeating& h) {
    double sum = 0;
    for (int i = 1; i <= mc::kNtPah; ++i)
        sum += h.pw(i) * h.g.dtun(i);
    return sum;
}

// Photons far smaller than the enthalpy gaps of the grid (1 mm against a first gap of 6 K ..
// 87 K) still heat: a fraction of the molecules moves one bin up, so that the mean enthalpy
// gained per photon is the photon's energy, and the molecules radiate what they absorb.
TEST(Pahpw, PhotonsBelowTheEnthalpyGapsStillHeatTheMolecules) {
    Cell c = cell_at({0.1, 0.1}, 1e3);
    c.solve();
    EXPECT_LT(c.h->pw(1), 1.0);
    EXPECT_GT(c.h->pw(2), 0.0);
    EXPECT_NEAR(radiated_power(*c.h) / absorbed(c).first, 1.0, 1e-3);
}

struct BalanceCase {
    const char* name;
    std::vector<double> lambdas; // [cm], one event each
};

void PrintTo(const BalanceCase& c, std::ostream* os) {
    *os << c.name;
}

class PahpwBalance : public testing::TestWithParam<BalanceCase> {};

// Energy conservation of the molecules: in the steady state the power they radiate, the
// cooling power of every bin weighted with the time spent in it, equals the power they absorb,
// to 1e-3, from rare photons (the molecule cools completely between two) to many per cooling
// time (the lit inner wall); and the distribution is stationary: every column of the matrix
// sums to zero, so A pw = 0 holds bin by bin.
TEST_P(PahpwBalance, RadiatedPowerEqualsAbsorbedPowerAtEveryRate) {
    const BalanceCase& bc = GetParam();
    for (double rate : {1e-8, 1e-3, 1e-2, 1e-1, 1.0, 1e1, 1e2, 1e3, 1e5}) {
        Cell c = cell_at(bc.lambdas, rate);
        c.solve();
        const mc::PahHeating& h = *c.h;
        const Moments m = moments(h);
        EXPECT_NEAR(m.sum, 1.0, 1e-12) << rate;
        for (int f = 1; f <= mc::kNtPah; ++f) {
            EXPECT_GE(h.pw(f), 0.0) << rate;
            double net = 0, flow = 0; // into bin f minus out of it, and the flow out [1/s]
            for (int i = 1; i <= mc::kNtPah; ++i) {
                net += h.att(f, i) * h.pw(i);
                if (i == f) flow -= h.att(f, i) * h.pw(i);
            }
            EXPECT_NEAR(net, 0.0, 1e-9 * flow) << "rate " << rate << " bin " << f;
        }
        const double power = absorbed(c).first;
        EXPECT_NEAR(radiated_power(h) / power, 1.0, 1e-3)
            << "rate " << rate << " mean T " << m.mean;
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, PahpwBalance,
                         testing::Values(BalanceCase{"FarUltraviolet", {1e-5}},
                                         BalanceCase{"Visual", {5.5e-5}},
                                         BalanceCase{"Mixed", {1e-5, 3e-5, 5.5e-5, 2e-5}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Many photons per cooling time: the molecule no longer cools between photons and its
// temperature settles near the equilibrium of a big grain, ever more sharply as the rate grows;
// rare photons leave it cold most of the time, far below that equilibrium.
TEST(Pahpw, FrequentPhotonsNarrowTheDistributionAroundEquilibrium) {
    double last_width = 1e9;
    for (double rate : {1e3, 1e5, 1e7}) {
        Cell c = cell_at({1e-5}, rate);
        c.solve();
        const Moments m = moments(*c.h);
        const double teq = equilibrium_temperature(c.s->par, absorbed(c).first);
        EXPECT_NEAR(m.mean, teq, m.sd) << rate;
        EXPECT_LT(m.sd / m.mean, last_width) << rate;
        last_width = m.sd / m.mean;
    }
    Cell rare = cell_at({1e-5}, 1e-6);
    rare.solve();
    const Moments m = moments(*rare.h);
    EXPECT_LT(m.mean + 2 * m.sd, equilibrium_temperature(rare.s->par, absorbed(rare).first));
}

// Rare photons keep most molecules in the coldest bin, so the lower grid end is lowered in
// every round, but never below 3.1 K; all ten rounds run.
TEST(Pahpw, LowerGridEndStopsAt3p1Kelvin) {
    Cell c = cell_at({1e-5}, 1e-8);
    c.solve();
    EXPECT_EQ(c.h->rounds, mc::kPahRounds);
    EXPECT_EQ(c.h->g.tem(1), mc::kPahTfloor);
    EXPECT_GT(c.h->pw(1), 0.5);
}

TEST(Pahpw, EvaporationProbabilityCountsBinsAbove2500Kelvin) {
    Cell cool = cell_at({1e-5}, 1e-3);
    cool.solve();
    ASSERT_LE(cool.h->g.tem(mc::kNtPah), mc::kPahTevap);
    EXPECT_EQ(cool.h->sumevap, 0.0);
    Cell hot = cell_at({1e-5}, 1e7); // equilibrium near 10^4 K
    hot.solve();
    EXPECT_NEAR(hot.h->sumevap, 1.0, 1e-9);
    Cell warm = cell_at({1e-5}, 1e1); // a hot tail only
    warm.solve();
    EXPECT_GT(warm.h->sumevap, 0.0);
    EXPECT_LT(warm.h->sumevap, 0.1);
}

// The order of the events of a cell carries no meaning: the same events in another order give
// the same distribution bit for bit.
TEST(Pahpw, EventOrderWithinTheCellDoesNotMatter) {
    Cell a = cell_at({1e-5, 3e-5, 2e-5, 1e-5}, 1e2);
    Cell b = cell_at({2e-5, 1e-5, 1e-5, 3e-5}, 1e2);
    b.h->pahnum = a.h->pahnum;
    a.solve();
    b.solve();
    for (int i = 1; i <= mc::kNtPah; ++i) {
        EXPECT_EQ(a.h->g.tem(i), b.h->g.tem(i));
        EXPECT_EQ(a.h->pw(i), b.h->pw(i));
    }
}

TEST(Pahpw, NegativeRateStopsTheRecursion) {
    Cell c = cell_at({1e-5}, 1.0);
    c.s->par.epak = -1.0;
    try {
        c.solve();
        FAIL() << "no stop";
    } catch (const mc::Stop& e) {
        EXPECT_FALSE(e.bare());
        EXPECT_EQ(std::string(e.what()), "** sub vsg ** :  bt * x < 0  ");
    }
}

TEST(Transmat, NegativeCoolingRateEndsTheRunAfterItsLine) {
    Cell c = cell_at({1e-5}, 1.0);
    c.h->g.tem(1) = 100.0; // a grid running downwards has negative enthalpy widths
    c.h->g.tem(mc::kNtPah) = 10.0;
    mc::enth(c.s->par, c.h->g);
    try {
        mc::transmat(c.s->par, *c.h, 300, 1, true, true);
        FAIL() << "no stop";
    } catch (const mc::Stop& e) {
        EXPECT_TRUE(e.bare());
    }
    EXPECT_EQ(c.h->console, "  ** Mist in transmat **\n");
}

TEST(Transmat, CellWithoutMoleculesWarnsForEveryAbsorption) {
    Cell c = cell_at({1e-5, 1e-5}, 1.0);
    c.h->pahnum = 0.0;
    c.h->g = mc::pah_start_grid(c.s->par);
    mc::transmat(c.s->par, *c.h, c.s->pah.ipahfr(1), 2, true, true);
    const std::string warning = " hmm gar keine pah da\n";
    const auto first = c.h->console.find(warning);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(c.h->console.find(warning, first + 1), std::string::npos);
    EXPECT_NE(c.h->console.find(" Energy [eV] =  "), std::string::npos);
    EXPECT_NE(c.h->console.find("pahnum =  0"), std::string::npos) << c.h->console;
}

} // namespace
