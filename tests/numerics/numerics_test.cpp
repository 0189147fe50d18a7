/*
 * Unit tests for the numeric helpers: bisection lookup in ascending and descending tables,
 * nearest-entry lookup with its tie rule, the Planck function and its temperature derivative in
 * their limits, bisection root finding with its evaluations counted, sorting, and the index of the
 * largest elementwise sum. Each test pins exact indices or evaluation counts, so a change in
 * boundary or tie handling fails at once.
 */
#include "io/stop.hpp"
#include "numerics/numerics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

struct LocatCase {
    std::vector<double> table;
    double x;
    int expected;
};

TEST(Locat, AscendingDescendingAndEnds) {
    // Ascending: below the first entry gives 0, above the last gives n = 3, the first entry gives
    // 0 and the last gives n-1 = 2. The descending table has its own end values, listed here.
    const std::vector<LocatCase> cases = {
        {{1, 2, 3}, 0.5, 0}, {{1, 2, 3}, 1, 0},   {{1, 2, 3}, 1.5, 1},
        {{1, 2, 3}, 3, 2},   {{1, 2, 3}, 4, 3},   {{3, 2, 1}, 3, 1},
        {{3, 2, 1}, 2.5, 1}, {{3, 2, 1}, 0.5, 3}, {{3, 2, 1}, 4, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mc::locat(c.table.data(), 3, c.x), c.expected) << "x = " << c.x;
}

TEST(Locat, EscapeBinBoundaries) {
    std::vector<double> edges(10);
    for (int i = 1; i <= 10; ++i)
        edges[i - 1] = (i - 1) * (1.0 / 9.0);
    EXPECT_DOUBLE_EQ(edges[9], 1.0);
    EXPECT_EQ(mc::locat(edges.data(), 10, 1.0), 9);
    EXPECT_EQ(mc::locat(edges.data(), 10, 0.0), 0);
    EXPECT_EQ(mc::locat(edges.data(), 10, 0.5), 5);
}

TEST(Nlocat, NearestEntryWithTiesKeepingBisection) {
    const std::vector<double> t = {0, 10, 20, 30};
    // Results count from 1; 5 is equally near 0 and 10 and gives entry 1, and 25 gives 3, so a tie
    // goes to the lower entry; values outside the table go to the nearest end.
    const std::vector<std::pair<double, int>> cases = {{0, 1},  {4, 1},  {5, 1},  {6, 2},
                                                       {31, 4}, {-7, 1}, {25, 3}, {26, 4}};
    for (auto [x, j] : cases)
        EXPECT_EQ(mc::nlocat(t.data(), 4, x), j) << "x = " << x;
}

TEST(Nlocat, SingleEntryAndHugeDistance) {
    const std::vector<double> t = {0};
    EXPECT_EQ(mc::nlocat(t.data(), 1, 5.0), 1);
    EXPECT_THROW(mc::nlocat(t.data(), 1, 2e30), mc::Stop);
    EXPECT_THROW(mc::nlocat(t.data(), 0, 0.0), mc::Stop); // empty table: no entry to return
}

TEST(Planck, LimitsAndDerivative) {
    const double nu = 3e14, nu3 = nu * nu * nu;
    // Cut-off: exactly zero once h nu / k T exceeds 300.
    EXPECT_EQ(mc::bpl(nu, nu3, 4.799438e-11 * nu / 300.5), 0.0);
    EXPECT_EQ(mc::dbpldt(nu, nu3, 4.799438e-11 * nu / 300.5), 0.0);
    // Rayleigh-Jeans limit: B = 2 nu^2 k T / c^2 (finite as h nu / k T -> 0).
    const double t = 1e12;
    // The Rayleigh-Jeans value at T = 1e12, where the exponent ratio is tiny.
    const double rj = 1.474528e-47 * nu3 / (4.799438e-11 * nu / t);
    EXPECT_NEAR(mc::bpl(nu, nu3, t) / rj, 1.0, 1e-6);
    EXPECT_TRUE(std::isfinite(mc::dbpldt(nu, nu3, 1e20)));
    // In that limit B grows in proportion to T, so T dB/dT / B tends to 1.
    EXPECT_NEAR(mc::dbpldt(nu, nu3, 1e20) * 1e20 / mc::bpl(nu, nu3, 1e20), 1.0, 1e-6);
    // The derivative agrees with a centred difference in the Wien and intermediate regimes.
    for (double temp : {300.0, 1500.0, 100.0}) {
        // Step of 1e-5 T for the centred difference.
        const double h = temp * 1e-5;
        const double num = (mc::bpl(nu, nu3, temp + h) - mc::bpl(nu, nu3, temp - h)) / (2 * h);
        EXPECT_NEAR(mc::dbpldt(nu, nu3, temp) / num, 1.0, 1e-6) << temp;
    }
}

TEST(Rtbis, FindsRootAndCountsHalvings) {
    struct Case {
        const char* name;
        double (*f)(double);
        double x1, x2, xacc, root;
        int halvings;
    };
    const double w = 2.0, acc = 1e-6;
    // floor(log2(2 / 1e-6)) + 1 = floor(20.93) + 1 = 21 halvings to narrow a width of 2 below
    // 1e-6.
    const int full = static_cast<int>(std::floor(std::log2(w / acc))) + 1;
    const Case cases[] = {
        {"rising through sqrt 2", [](double x) { return x * x - 2.0; }, 0.0, 2.0, acc,
         std::sqrt(2.0), full},
        {"falling through sqrt 2", [](double x) { return 2.0 - x * x; }, 0.0, 2.0, acc,
         std::sqrt(2.0), full},
        {"bounds given in reverse order", [](double x) { return x * x - 2.0; }, 2.0, 0.0, acc,
         std::sqrt(2.0), full},
        // The first midpoint is an exact zero: returned at once.
        {"exact zero at the first midpoint", [](double x) { return x - 1.0; }, 0.0, 2.0, 1e-30, 1.0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        auto counted = [&](double x) {
            ++calls;
            return c.f(x);
        };
        EXPECT_NEAR(mc::rtbis(counted, c.x1, c.x2, c.xacc), c.root, 2 * c.xacc);
        // Two bracket evaluations, then one per halving.
        EXPECT_EQ(calls, 2 + c.halvings);
    }
}

TEST(Rtbis, UnbracketedAndTooManyBisections) {
    int calls = 0;
    auto same_sign = [&](double x) {
        ++calls;
        return x * x + 1.0;
    };
    EXPECT_THROW(mc::rtbis(same_sign, -1, 1, 1e-3), mc::Stop);
    // Both ends have the same sign, and it fails after just the two end evaluations.
    EXPECT_EQ(calls, 2);
    // An accuracy of 1e-30 cannot be reached by halving a width of 1, so the bisection limit makes
    // it stop.
    EXPECT_THROW(mc::rtbis([](double x) { return x - 0.3; }, 0, 1, 1e-30), mc::Stop);
}

TEST(Asort, SortsLikeStdSort) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-5, 5);
    for (int n : {0, 1, 2, 3, 10, 257}) {
        std::vector<double> a(n);
        for (auto& v : a)
            v = std::round(u(gen) * 4) / 4; // with duplicates
        auto ref = a;
        std::sort(ref.begin(), ref.end());
        mc::asort(n, a.data());
        EXPECT_EQ(a, ref) << "n = " << n;
    }
}

TEST(Cmax, LastMaximumWins) {
    std::vector<double> a(511, 1.0), b(511, 2.0);
    // Results count from 1: with every sum equal the last index, 511, wins.
    EXPECT_EQ(mc::cmax(a.data(), b.data()), 511);
    a[99] = 10;
    EXPECT_EQ(mc::cmax(a.data(), b.data()), 100);
    b[199] = 11; // same sum at 200: the later index wins
    // a[99] + b[99] = 12 and a[199] + b[199] = 12 tie, and the later index 200 wins.
    EXPECT_EQ(mc::cmax(a.data(), b.data()), 200);
}

} // namespace
