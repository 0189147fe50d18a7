// The random-walk escape table: its defining equation, the two forms of the survival
// probability, the file as crosssec reads it, and a Brownian-motion simulation.
#include "io/text_input.hpp"
#include "mcprep/diffusion.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace {

TEST(Diffusion, SeriesAndImageFormsAgreeWhereBothConverge) {
    for (double y : {0.01, 0.03, 0.0432, 0.1, 0.3, 0.5, 0.7, 0.8}) {
        EXPECT_NEAR(mcprep::survival_series(y), mcprep::survival_images(y), 1e-13) << "y=" << y;
    }
    // Limits: nobody escapes at t = 0 (y = 1); for large t only the slowest mode is left,
    // P ~ 2y.
    EXPECT_EQ(mcprep::survival_probability(1.0), 1.0);
    EXPECT_EQ(mcprep::survival_probability(0.0), 0.0);
    EXPECT_NEAR(mcprep::survival_probability(1e-6) / 2e-6, 1.0, 1e-12);
    EXPECT_NEAR(mcprep::survival_images(1 - 1e-12), 1.0, 1e-12);
}

TEST(Diffusion, TableSolvesItsEquation) {
    const std::vector<double> y = mcprep::diffusion_table();
    ASSERT_EQ(y.size(), 1000u);
    EXPECT_EQ(y.back(), 1.0);
    for (int i = 1; i <= 1000; ++i) {
        EXPECT_NEAR(mcprep::survival_probability(y[i - 1]), i / 1000.0, 1e-9) << "entry " << i;
        if (i > 1) {
            EXPECT_GT(y[i - 1], y[i - 2]) << "entry " << i;
        }
    }
}

class DiffusionFile : public mcprep_test::TempDirTest {};

TEST_F(DiffusionFile, ReadsAsCrosssecReadsIt) {
    const std::string file = path("yDiffEq25.tab");
    mcprep::write_diffusion_table(file);
    mc::io::TextReader in(file);
    std::string item;
    in.read(item);
    EXPECT_EQ(item.size(), 1u) << "first item must be one character: " << item;
    std::vector<float> y(1000);
    in.read_n(y.data(), 1000);
    const std::vector<double> exact = mcprep::diffusion_table();
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(y[i], static_cast<float>(exact[i])) << "entry " << i + 1;
    EXPECT_EQ(y[999], 1.0f);
}

// Walkers with Gaussian steps from the centre of the unit sphere (D = 1). Exits are detected
// at the end of each step; moving the wall in by 0.5826 of the step's standard deviation
// removes the first-order bias of that discrete check (Broadie, Glasserman & Kou 1997).
TEST(Diffusion, AgreesWithBrownianSimulation) {
    const int walkers = 3000;
    const double dt = 4e-5, sigma = std::sqrt(2 * dt);
    const double wall = 1 - 0.5826 * sigma;
    std::mt19937_64 rng(2024);
    std::normal_distribution<double> step(0, sigma);
    std::vector<double> ys;
    for (int w = 0; w < walkers; ++w) {
        double x = 0, yy = 0, z = 0, t = 0;
        while (x * x + yy * yy + z * z < wall * wall) {
            x += step(rng);
            yy += step(rng);
            z += step(rng);
            t += dt;
        }
        ys.push_back(std::exp(-std::numbers::pi * std::numbers::pi * t));
    }
    std::sort(ys.begin(), ys.end());
    // Y = exp(-pi^2 t) has the distribution function P(y): the walker is still inside at the
    // time belonging to y exactly when its exit time is later.
    const std::vector<double> table = mcprep::diffusion_table();
    double ks_exact = 0, ks_table = 0;
    for (int i = 0; i < walkers; ++i) {
        const double lo = static_cast<double>(i) / walkers,
                     hi = static_cast<double>(i + 1) / walkers;
        const double p = mcprep::survival_probability(ys[i]);
        ks_exact = std::max({ks_exact, std::abs(p - lo), std::abs(p - hi)});
        // The distribution mc samples: a uniformly chosen entry of the table.
        const double f = static_cast<double>(std::upper_bound(table.begin(), table.end(), ys[i]) -
                                             table.begin()) /
                         1000.0;
        ks_table = std::max({ks_table, std::abs(f - lo), std::abs(f - hi)});
    }
    // Kolmogorov-Smirnov critical distance at the 0.1 % level: 1.95 / sqrt(N).
    const double bound = 1.95 / std::sqrt(static_cast<double>(walkers));
    EXPECT_LT(ks_exact, bound);
    EXPECT_LT(ks_table, bound + 1e-3);
}

} // namespace
