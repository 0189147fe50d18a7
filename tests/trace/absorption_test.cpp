// Absorption: cell weights, unbiased rounding, the path-length deposit, the temperature update
// of thick and thin cells, and the spectrum of re-emitted packets.
#include "trace_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace tracefix;

TEST(Absorption, CellWeightsOfBothEstimators) {
    struct Case {
        double tau_c;
        bool everywhere;
        double w;
    };
    const Case cases[] = {
        {0.005, true, 2e8},     {0.005, false, 200000}, {0.01f, true, 100000002},
        {0.01f, false, 100000}, {0.02, true, 5e7},      {0.02, false, 1},
        {1e-9, true, 1e15},     {1e-9, false, 1e12}, // beyond 2^31
        {4e5, true, 2},         {5e6, true, 1},      // at least 1
        {1e-11, true, 1e15},    {0.0, true, 1e15},   // at most 1e15
    };
    for (const Case& c : cases)
        EXPECT_NEAR(static_cast<double>(mc::absorption_weight(c.tau_c, c.everywhere)), c.w, 1.0)
            << c.tau_c << " " << c.everywhere;
}

TEST(Absorption, RoundingOfSharesIsUnbiased) {
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    const int n = 200000;
    for (double share : {3.6, 0.3, 1e-3}) {
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            const std::int64_t k = mc::round_share(share, 1.0 - uni(gen)); // r in (0, 1]
            ASSERT_TRUE(k == std::floor(share) || k == std::floor(share) + 1);
            sum += static_cast<double>(k);
        }
        EXPECT_NEAR(sum / n, share, 4 * std::sqrt(0.25 / n)) << share;
    }
    EXPECT_EQ(mc::round_share(0.0, 1.0), 0);
    EXPECT_EQ(mc::round_share(5.0, 0.999), 5);
}

// One cell with its dust mass, tables from grey opacities, and a context on thread 0.
struct OneCell {
    std::unique_ptr<Model> m;
    std::unique_ptr<mc::TransportShared> sh;
    std::unique_ptr<mc::TraceContext> t;
    explicit OneCell(const Grey& o) {
        ModelSetup sp;
        sp.n = 1;
        sp.optics = o;
        sp.density = [](double, double, double) { return 1e-20; };
        m = make_model(sp);
        sh = std::make_unique<mc::TransportShared>(*m->s);
        t = std::make_unique<mc::TraceContext>(mc::transport_model(*m->s), *sh, m->events,
                                               m->s->rng, 0);
    }
    mc::Parameter& p() { return m->p(); }
};

TEST(Absorption, PathLengthDepositsBelowOneUnitAreKeptOnAverage) {
    OneCell c({1.0, 0.0, 0.0, 0.5});
    const double tau_c = 0.005;                        // W = 200,000
    const double tau_a = -std::log1p(-0.6 / 200000.0); // W (1 - e^-tau_a) = 0.6
    const int calls = 100000;
    for (int i = 0; i < calls; ++i)
        mc::absorb_lucy(*c.t, 300, 1, tau_c, tau_a, 1.0);
    // 0.3 units per species and passage: truncation would keep nothing.
    const double per_call = static_cast<double>(c.p().nabssi(1) + c.p().nabsc(1)) / calls;
    EXPECT_NEAR(per_call, 0.6, 4 * std::sqrt(2 * 0.21 / calls));
    EXPECT_NEAR(static_cast<double>(c.p().nabssi(1)) / calls, 0.3, 4 * std::sqrt(0.21 / calls));
}

TEST(Absorption, EarlierEstimatorThickCellFirstPacketHeatsToHalfAPacket) {
    OneCell c({1.0, 0.0, 0.0, 1.0}); // silicate only
    mc::Parameter& p = c.p();
    p.path_length_everywhere = false;
    const double mass = 1e30;
    const mc::TemperatureUpdate up = mc::absorption_update(*c.t, 300, mass, 0.5, 1, 1.0);
    EXPECT_EQ(p.nabssi(1), 1);
    EXPECT_EQ(p.nabsc(1), 0);
    // The new temperature emits what the cell absorbed: qb(T) = 0.5 epak / (4 pi M).
    const double e = 0.5 * p.epak / (mc::kFourPi * mass);
    const int a = up.a;
    const double qb =
        p.qbsi(a) + (p.qbsi(a + 1) - p.qbsi(a)) * (up.t - p.td(a)) / (p.td(a + 1) - p.td(a));
    EXPECT_NEAR(qb / e, 1.0, 1e-9);
    EXPECT_EQ(p.tsi(1), up.t);
    EXPECT_EQ(p.tmax, up.t);
}

// Where the cell collects path-length deposits, a discrete absorption only reads them: thin
// cells with either estimator, and every cell with the path-length estimate everywhere.
TEST(Absorption, DiscreteEventAddsNoWeightAndReadsTheDeposits) {
    struct Case {
        double tau_c;
        bool everywhere;
    };
    for (const Case k : {Case{0.005, false}, Case{0.005, true}, Case{1.0, true}, Case{5e3, true}}) {
        OneCell c({1.0, 0.0, 0.0, 1.0});
        mc::Parameter& p = c.p();
        p.path_length_everywhere = k.everywhere;
        const double mass = 1e30;
        const std::int64_t w = mc::absorption_weight(k.tau_c, k.everywhere);
        p.nabssi(1) = 3 * w; // three packets' worth of path-length deposits
        const mc::TemperatureUpdate up = mc::absorption_update(*c.t, 300, mass, 0.5, 1, k.tau_c);
        EXPECT_EQ(p.nabssi(1), 3 * w) << k.tau_c;
        const double e = 3.0 * p.epak / (mc::kFourPi * mass);
        const int a = up.a;
        const double qb =
            p.qbsi(a) + (p.qbsi(a + 1) - p.qbsi(a)) * (up.t - p.td(a)) / (p.td(a + 1) - p.td(a));
        EXPECT_NEAR(qb / e, 1.0, 1e-9) << k.tau_c;
    }
}

// A wavelength-dependent opacity, as for real grains: silicate only, kappa ~ nu^1.5, with the
// temperature tables derived from it.
void set_power_law_silicate(OneCell& c) {
    mc::Parameter& p = c.p();
    for (int k = 1; k <= mc::kNfd; ++k) {
        p.c_abs_si(k) = 1e3 * std::pow(p.fd(k) / 1e14, 1.5);
        p.c_abs_ac(k) = 0;
    }
    derive_optics(*c.m->s);
}

// Re-emitted packets at a fixed temperature carry the spectrum kappa_nu dB_nu/dT dnu: the
// energy a small temperature rise adds to the emission.
TEST(Absorption, ReemissionSpectrumIsKappaTimesPlanckDerivative) {
    OneCell c({1.0, 0.0, 0.0, 1.0});
    mc::Parameter& p = c.p();
    set_power_law_silicate(c);
    mc::TemperatureUpdate up;
    up.silicate = true;
    up.a = 300;
    up.t = p.td(300) * 1.007;
    // Expected probability of each group of 10 consecutive wavelength indices.
    const int groups = 51;
    std::vector<double> prob(groups), obs(groups);
    double total = 0;
    for (int k = 1; k <= 510; ++k) {
        const double w = p.c_abs_si(k) * mc::dbpldt(p.fd(k), p.fd3(k), up.t) * p.dfd(k);
        prob[(k - 1) / 10] += w;
        total += w;
    }
    std::mt19937_64 gen(9);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    const int n = 100000;
    for (int i = 0; i < n; ++i) {
        const int jf = mc::reemission_index(p, up, uni(gen));
        ASSERT_GE(jf, 1);
        ASSERT_LE(jf, mc::kNfd);
        obs[(std::min(jf, 510) - 1) / 10] += 1;
    }
    std::vector<double> o, e;
    for (int g = 0; g < groups; ++g)
        if (prob[g] / total * n > 20) { // groups with enough expected counts
            o.push_back(obs[g]);
            e.push_back(prob[g] / total * n);
        }
    ASSERT_GE(o.size(), 8u);
    EXPECT_LT(chi2(o, e), o.size() + 5 * std::sqrt(2.0 * o.size()));
}

// The probability of each row is the share of the numbers r2 in [0, 1) that the search sends
// there: on an even grid of r2 the counts of every row match it to one grid step, inside the
// table, on a grid temperature and where the temperature is extrapolated beyond either end.
TEST(Absorption, ReemissionProbabilitiesAreTheSharesOfTheSearch) {
    OneCell c({1.0, 0.0, 0.0, 1.0});
    mc::Parameter& p = c.p();
    set_power_law_silicate(c);
    struct Case {
        const char* what;
        int a;
        double t;
    };
    const Case cases[] = {
        {"inside an interval", 300, 0.5 * (p.td(300) + p.td(301))},
        {"on a grid temperature", 120, p.td(120)},
        {"hot, extrapolated", mc::kNtd - 1, 1.3 * p.td(mc::kNtd)},
        {"cold, extrapolated", 1, 0.5 * p.td(1)},
    };
    const int n = 400000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        mc::TemperatureUpdate up;
        up.a = k.a;
        up.t = k.t;
        std::vector<double> prob(mc::kNfd + 1, -1.0), count(mc::kNfd + 1, 0.0);
        mc::reemission_probabilities(p, up, prob.data());
        double sum = 0;
        for (int j = 1; j <= mc::kNfd; ++j) {
            ASSERT_GE(prob[j], 0.0) << j;
            sum += prob[j];
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
        for (int i = 0; i < n; ++i)
            count[mc::reemission_index(p, up, (i + 0.5) / n)] += 1;
        int rows = 0;
        for (int j = 1; j <= mc::kNfd; ++j) {
            EXPECT_NEAR(count[j] / n, prob[j], 1.0 / n + 1e-12) << "row " << j;
            rows += prob[j] > 0;
        }
        EXPECT_GT(rows, 10);
    }
}

TEST(Absorption, ReemissionEndsOfTheCumulativeTable) {
    OneCell c({1.0, 0.0, 0.0, 1.0});
    mc::TemperatureUpdate up;
    up.a = 300;
    up.t = c.p().td(300);
    const mc::Parameter& p = c.p();
    EXPECT_EQ(mc::reemission_index(p, up, 0.0), 1);
    // At a grid temperature the cumulative sum up to 510 over the total is the table's own
    // ratio; a number at or above it goes to the last wavelength.
    const double last = static_cast<double>(p.sumqsbsi(300, 510)) / p.qsbsi(300);
    EXPECT_EQ(mc::reemission_index(p, up, last), mc::kNfd);
}

} // namespace
