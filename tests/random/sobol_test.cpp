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
TEST(Sobol, EveryAlignedBlockIsANetForAnyShift) {
    std::mt19937_64 bits(7);
    const std::vector<mc::DigitalShift> shifts = {{0, 0}, {bits(), bits()}, {bits(), bits()}};
    for (const mc::DigitalShift& shift : shifts)
        for (int m : {1, 4, 7, 10})
            for (std::uint64_t block : {0ull, 1ull, 5ull, (1ull << 40) + 3}) {
                const std::uint64_t n = 1ull << m;
                for (int k = 0; k <= m; ++k) {
                    std::vector<int> hits(n, 0);
                    for (std::uint64_t i = 0; i < n; ++i) {
                        const auto [x, y] = mc::sobol_point(block * n + i, shift);
                        ASSERT_GE(x, 0.0);
                        ASSERT_LT(x, 1.0);
                        ASSERT_GE(y, 0.0);
                        ASSERT_LT(y, 1.0);
                        const auto a = static_cast<std::uint64_t>(std::ldexp(x, k));
                        const auto b = static_cast<std::uint64_t>(std::ldexp(y, m - k));
                        ++hits[(a << (m - k)) | b];
                    }
                    for (std::uint64_t c = 0; c < n; ++c)
                        ASSERT_EQ(hits[c], 1)
                            << "m " << m << " k " << k << " block " << block << " interval " << c;
                }
            }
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
            // Keep the cone inside the octant: its half-angle is about 1.8 degrees.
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
