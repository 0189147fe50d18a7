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

TEST(Pahpw, PhotonBelowEveryEnthalpyGapLeavesTheMoleculesInTheColdestBin) {
    Cell c = cell_at({0.1, 0.1}, 1e3); // 1 mm photons: far below the first gap of 6 K .. 87 K
    c.solve();
    EXPECT_EQ(c.h->rounds, 1);
    EXPECT_EQ(c.h->pw(1), 1.0);
    for (int i = 2; i <= mc::kNtPah; ++i)
        EXPECT_EQ(c.h->pw(i), 0.0) << i;
    EXPECT_EQ(c.h->sumevap, 0.0);
}

struct BalanceCase {
    const char* name;
    std::vector<double> lambdas; // [cm], one event each
    double rate;                 // photons per second per molecule
};

void PrintTo(const BalanceCase& c, std::ostream* os) {
    *os << c.name;
}

class PahpwBalance : public testing::TestWithParam<BalanceCase> {};

// Steady state: in the matrix, the heating flow out of every bin equals the cooling flow into
// it, so the energy the transitions carry up equals what they carry down to rounding; and the
// cooling power of the distribution equals the absorbed power within one enthalpy bin per
// photon (an absorption lands on the grid enthalpy just below the molecule's new enthalpy).
TEST_P(PahpwBalance, CoolingEqualsAbsorbedPower) {
    const BalanceCase& bc = GetParam();
    Cell c = cell_at(bc.lambdas, bc.rate);
    c.solve();
    const mc::PahHeating& h = *c.h;
    const Moments m = moments(h);
    EXPECT_NEAR(m.sum, 1.0, 1e-12);
    EXPECT_GE(h.g.tem(1), mc::kPahTfloor);

    double up = 0, down = 0, cooling = 0, widest = 0;
    for (int i = 1; i <= mc::kNtPah; ++i) {
        EXPECT_GE(h.pw(i), 0.0);
        for (int f = i + 1; f <= mc::kNtPah; ++f)
            up += h.pw(i) * h.att(f, i) * (h.g.un(f) - h.g.un(i));
        if (i > 1) down += h.pw(i) * h.att(i - 1, i) * (h.g.un(i) - h.g.un(i - 1));
        cooling += h.pw(i) * h.g.dtun(i);
        if (h.pw(i) > 1e-3 && i < mc::kNtPah) widest = std::max(widest, h.g.un(i + 1) - h.g.un(i));
    }
    EXPECT_NEAR(up, down, 1e-9 * up);
    // Landing below the new enthalpy loses up to one bin per photon, never gains; the cooling
    // steps between unequal bins add a per cent or so either way.
    const auto [power, photons] = absorbed(c);
    const double resolution = widest * photons / power;
    EXPECT_GT(cooling / power, 1.0 - resolution - 0.02) << "mean T " << m.mean;
    EXPECT_LT(cooling / power, 1.02) << "mean T " << m.mean;
}

INSTANTIATE_TEST_SUITE_P(Regimes, PahpwBalance,
                         testing::Values(BalanceCase{"RarePhotons", {1e-5}, 1e-8},
                                         BalanceCase{"OnePhotonPerCoolingTime", {1e-5}, 1e-1},
                                         BalanceCase{"MixedColours", {1e-5, 3e-5, 0.1, 2e-5}, 1e1},
                                         BalanceCase{"ManyPhotons", {1e-5}, 1e5}),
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
