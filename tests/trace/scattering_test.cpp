// Henyey-Greenstein scattering directions: the distribution of the deflection cosine, unit
// length, old directions along the z axis, tiny and forbidden asymmetry parameters.
#include "io/stop.hpp"
#include "trace/trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Cumulative distribution of the deflection cosine mu for asymmetry g.
double hg_cdf(double mu, double g) {
    if (g == 0) return 0.5 * (mu + 1);
    return (1 - g * g) / (2 * g) * (1 / std::sqrt(1 + g * g - 2 * g * mu) - 1 / (1 + g));
}

TEST(Scattering, DeflectionsFollowHenyeyGreenstein) {
    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    const int n = 100000;
    const mc::Vec3 olds[] = {{0.0, 0.0, 1.0}, {0.0, 0.0, -1.0}, {0.48, -0.6, 0.64}};
    for (double g : {0.0, 0.3, 0.9, 0.999, -0.5}) {
        for (const mc::Vec3& u : olds) {
            std::vector<double> mus(n);
            double mean = 0;
            for (int i = 0; i < n; ++i) {
                const mc::Vec3 v = mc::get_sca_dir(uni(gen), uni(gen), u, g);
                const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                ASSERT_NEAR(len, 1.0, 1e-12);
                mus[i] = std::clamp(v[0] * u[0] + v[1] * u[1] + v[2] * u[2], -1.0, 1.0);
                mean += mus[i];
            }
            mean /= n;
            SCOPED_TRACE(testing::Message() << "g = " << g << ", u_z = " << u[2]);
            // The mean deflection cosine of the phase function is g.
            EXPECT_NEAR(mean, g, 4 * std::sqrt((1 - g * g) / 3 / n) + 1e-4);
            // Kolmogorov-Smirnov against the analytic distribution (p = 0.001).
            std::sort(mus.begin(), mus.end());
            double d = 0;
            for (int i = 0; i < n; ++i) {
                const double f = hg_cdf(mus[i], g);
                d = std::max({d, std::fabs(f - double(i) / n), std::fabs(f - double(i + 1) / n)});
            }
            EXPECT_LT(d, 1.95 / std::sqrt(n));
        }
    }
}

TEST(Scattering, TinyAsymmetryKeepsItsDigits) {
    // mu = 2 ra - 1 + O(g): the plain inversion returns 0 here.
    const mc::Vec3 z{1e-10, 1e-10, 1.0};
    for (double g : {1e-17, -1e-12, 1e-6}) {
        const mc::Vec3 v = mc::get_sca_dir(0.25, 0.0, z, g);
        EXPECT_NEAR(v[2], -0.5, 1e-5) << g;
    }
    // The forms meet where the cancellation-free one hands over.
    for (double ra : {0.1, 0.5, 0.9}) {
        const double below = mc::get_sca_dir(ra, 0.0, z, 0.99999e-3)[2];
        const double above = mc::get_sca_dir(ra, 0.0, z, 1.00001e-3)[2];
        EXPECT_NEAR(below, above, 1e-7);
    }
}

TEST(Scattering, ForwardDrawLeavesTheDirectionAndUnitGIsRefused) {
    const mc::Vec3 u{0.48, -0.6, 0.64};
    for (double g : {0.0, 0.5, -0.9, 0.9999999}) {
        const mc::Vec3 v = mc::get_sca_dir(1.0, 0.3, u, g);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(v[a], u[a], 1e-6) << g;
    }
    for (double g : {1.0, -1.0, 1.5})
        EXPECT_THROW(mc::get_sca_dir(0.5, 0.5, u, g), mc::Stop);
}

} // namespace
