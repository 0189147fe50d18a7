#include "random/sobol.hpp"
#include "state/physical_constants.hpp"
#include "trace/trace.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Every aligned block of 2^m points, whatever the shift, puts exactly one point into each
// elementary interval of area 2^-m, for every split of the area between the two axes: the
// property that makes small patches of the sky receive their share of packets almost exactly.
// Large m reach the generator's higher columns (within a block the index bits above m only
// act as a further shift, so small blocks cannot see them).
TEST(Sobol, EveryAlignedBlockIsANetForAnyShift) {
    std::mt19937_64 bits(7);
    struct Case {
        int m;
        std::uint64_t block;
    };
    const std::vector<Case> cases = {{1, 0},  {4, 1},  {7, 5}, {10, (1ull << 40) + 3},
                                     {18, 0}, {18, 3}, {20, 1}};
    for (const mc::DigitalShift shift : {mc::DigitalShift{0, 0}, mc::DigitalShift{bits(), bits()}})
        for (const Case& c : cases) {
            const std::uint64_t n = 1ull << c.m;
            std::vector<std::array<double, 2>> pts(n);
            for (std::uint64_t i = 0; i < n; ++i) {
                pts[i] = mc::sobol_point(c.block * n + i, shift);
                ASSERT_TRUE(pts[i][0] >= 0.0 && pts[i][0] < 1.0 && pts[i][1] >= 0.0 &&
                            pts[i][1] < 1.0);
            }
            for (int k = 0; k <= c.m; ++k) {
                std::vector<std::uint8_t> hits(n, 0);
                for (const auto& [x, y] : pts) {
                    const auto a = static_cast<std::uint64_t>(std::ldexp(x, k));
                    const auto b = static_cast<std::uint64_t>(std::ldexp(y, c.m - k));
                    ++hits[(a << (c.m - k)) | b];
                }
                for (std::uint64_t i = 0; i < n; ++i)
                    ASSERT_EQ(hits[i], 1)
                        << "m " << c.m << " k " << k << " block " << c.block << " interval " << i;
            }
        }
}

// The shift is what makes the points random: point 0 is the shift itself, and a fixed point
// over many shifts is uniform on the square (chi-square over 8 x 8 cells).
TEST(Sobol, TheShiftMakesEveryPointUniform) {
    std::mt19937_64 bits(3);
    const mc::DigitalShift s{bits(), bits()};
    const auto p0 = mc::sobol_point(0, s);
    EXPECT_EQ(p0[0], std::ldexp(static_cast<double>(s.x >> 11), -53));
    EXPECT_EQ(p0[1], std::ldexp(static_cast<double>(s.y >> 11), -53));
    const int draws = 64000;
    std::vector<double> counts(64, 0.0);
    for (int d = 0; d < draws; ++d) {
        const auto [x, y] = mc::sobol_point(12345, {bits(), bits()});
        counts[static_cast<std::size_t>(static_cast<int>(x * 8) * 8 + static_cast<int>(y * 8))] +=
            1;
    }
    double chi2 = 0;
    for (double c : counts)
        chi2 += (c - draws / 64.0) * (c - draws / 64.0) / (draws / 64.0);
    EXPECT_LT(chi2, 110.0); // 63 degrees of freedom: p < 1e-4 beyond
}

// Launch directions: on the whole sphere and in the octant, the number of directions inside
// small cones (about 40 expected, like the direct packets a cell of a torus's lit wall catches
// in a run) scatters far less than independent directions would (Poisson: variance = mean),
// and their mean is the cone's share of the sky.
TEST(Sobol, LaunchDirectionsFillSmallConesEvenly) {
    std::mt19937_64 bits(11);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    for (bool octant : {false, true}) {
        const mc::DigitalShift shift{bits(), bits()};
        const int n = 1 << 16;
        std::vector<mc::Vec3> dirs(n);
        for (int i = 0; i < n; ++i)
            dirs[i] = mc::stratified_direction(static_cast<std::uint64_t>(i), shift, octant);
        const double sky = octant ? mc::kFourPi / 8.0 : mc::kFourPi;
        const double expected = 40.0;
        const double cos_half = 1.0 - expected / n * sky / mc::kTwoPi;
        double sum = 0, sum2 = 0;
        const int cones = 200;
        for (int c = 0; c < cones; ++c) {
            mc::Vec3 axis = mc::isotropic_direction(uni(bits), uni(bits));
            if (octant)
                for (double& a : axis)
                    a = std::fabs(a);
            // Keep the cone inside the octant: its half-angle is about 1 degree (3 degrees on
            // the whole sphere).
            if (octant && std::min({axis[0], axis[1], axis[2]}) < 0.05) {
                --c;
                continue;
            }
            int count = 0;
            for (const mc::Vec3& u : dirs)
                if (u[0] * axis[0] + u[1] * axis[1] + u[2] * axis[2] > cos_half) ++count;
            const double d = count - expected;
            sum += d;
            sum2 += d * d;
        }
        const double mean = sum / cones, variance = sum2 / cones;
        std::printf("octant %d: mean deviation %.2f, variance %.1f (Poisson %.0f)\n", octant, mean,
                    variance, expected);
        EXPECT_NEAR(mean, 0.0, 1.0) << "octant " << octant;
        EXPECT_LT(variance, 0.25 * expected) << "octant " << octant;
    }
}

} // namespace
