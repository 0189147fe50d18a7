// Bruggeman effective medium against its closed forms and limits.
#include "mcprep/bruggeman.hpp"

#include "io/stop.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

namespace {

using cplx = std::complex<double>;
using mcprep::bruggeman;

cplx residual(const std::vector<cplx>& e, const std::vector<double>& f, cplx eff) {
    cplx r(0);
    for (std::size_t i = 0; i < e.size(); ++i)
        r += f[i] * (e[i] - eff) / (e[i] + 2.0 * eff);
    return r;
}

TEST(Bruggeman, PureAndIdenticalComponentsAreUnchanged) {
    const cplx e(9.3, 0.06);
    EXPECT_EQ(bruggeman({e, cplx(1)}, {1.0, 0.0}), e);
    const cplx two = bruggeman({e, e, e}, {0.2, 0.3, 0.5});
    EXPECT_NEAR(std::abs(two - e), 0.0, 1e-12 * std::abs(e));
}

TEST(Bruggeman, TwoComponentsMatchTheQuadraticRoot) {
    // 2 eps^2 - b eps - e1 e2 = 0 with b = (3 f1 - 1) e1 + (3 f2 - 1) e2.
    struct Case {
        cplx e1, e2;
        double f1;
    };
    const std::vector<Case> cases = {{{9.3, 0.06}, {1, 0}, 0.5},
                                     {{2.9, 0.1}, {1, 0}, 0.2},
                                     {{-3.0, 4.0}, {2.25, 0}, 0.4},
                                     {{1 - 4e-6, 2e-8}, {1, 0}, 0.7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.e1 << " " << c.e2 << " f1 = " << c.f1);
        const double f2 = 1 - c.f1;
        const cplx b = (3 * c.f1 - 1) * c.e1 + (3 * f2 - 1) * c.e2;
        const cplx s = std::sqrt(b * b + 8.0 * c.e1 * c.e2);
        cplx root = (b + s) / 4.0;
        if (root.imag() < 0 || (root.imag() == 0 && root.real() < 0)) root = (b - s) / 4.0;
        const cplx eff = bruggeman({c.e1, c.e2}, {c.f1, f2});
        EXPECT_NEAR(std::abs(eff - root), 0.0, 1e-10 * std::abs(root));
    }
}

TEST(Bruggeman, DiluteInclusionsFollowMaxwellGarnett) {
    // A few inclusions in vacuum: eps = 1 + 3 f (e - 1)/(e + 2) + O(f^2).
    const double f = 1e-5;
    for (cplx e : {cplx(2.9, 0.1), cplx(9.3, 0.06), cplx(-20, 30)}) {
        const cplx eff = bruggeman({e, cplx(1)}, {f, 1 - f});
        const cplx mg = 1.0 + 3.0 * f * (e - 1.0) / (e + 2.0);
        EXPECT_NEAR(std::abs(eff - mg), 0.0, 1e-3 * std::abs(mg - 1.0)) << e;
    }
}

TEST(Bruggeman, ThreeComponentRootsArePhysical) {
    const std::vector<std::vector<cplx>> mixtures = {
        {{9.3, 0.06}, {11.1, 0.9}, {1, 0}},           // far infrared
        {{3.2, 2.5}, {2.85, 0.1}, {1, 0}},            // visual
        {{0.2, 1.8}, {2.7, 0.4}, {1, 0}},             // ultraviolet, carbon nearly metallic
        {{1 - 8e-4, 8e-5}, {1 - 4e-6, 2e-7}, {1, 0}}, // X-ray
    };
    for (const auto& e : mixtures)
        for (double vac : {0.0, 0.3, 0.8}) {
            const std::vector<double> f{(1 - vac) * 0.3155, (1 - vac) * 0.6845, vac};
            SCOPED_TRACE(testing::Message() << e[0] << " " << e[1] << " vacuum " << vac);
            const cplx eff = bruggeman(e, f);
            EXPECT_GE(eff.imag(), 0.0);
            EXPECT_LT(std::abs(residual(e, f, eff)), 1e-12);
        }
    // Lossless components: a real effective value between the smallest and the largest.
    const cplx eff = bruggeman({cplx(2.25), cplx(11.56), cplx(1)}, {0.2, 0.3, 0.5});
    EXPECT_EQ(eff.imag(), 0.0);
    EXPECT_GT(eff.real(), 1.0);
    EXPECT_LT(eff.real(), 11.56);
    EXPECT_LT(std::abs(residual({cplx(2.25), cplx(11.56), cplx(1)}, {0.2, 0.3, 0.5}, eff)), 1e-12);
}

TEST(Bruggeman, XrayIndicesMixLinearly) {
    // With |eps_i - 1| << 1 the rule reduces to the volume-weighted mean up to terms of second
    // order in the contrast. The Mie phase shift 2x(n - 1) of an X-ray grain needs eps - 1 to
    // many digits although eps itself is 1 to within 1e-5.
    const std::vector<cplx> e = {{1 - 4e-6, 2e-8}, {1 - 8e-6, 1e-7}, {1, 0}};
    for (double vac : {0.0, 0.5, 0.9}) {
        const std::vector<double> f{(1 - vac) * 0.3155, (1 - vac) * 0.6845, vac};
        cplx mean(0);
        for (std::size_t i = 0; i < e.size(); ++i)
            mean += f[i] * (e[i] - 1.0);
        const cplx eff = bruggeman(e, f) - 1.0;
        SCOPED_TRACE(testing::Message() << "vacuum " << vac);
        EXPECT_NEAR(eff.real(), mean.real(), 1e-4 * std::abs(mean.real()));
        EXPECT_NEAR(eff.imag(), mean.imag(), 1e-4 * std::abs(mean.imag()));
    }
}

TEST(Bruggeman, RefusesInvalidFractions) {
    EXPECT_THROW(bruggeman({cplx(2), cplx(1)}, {0.5, 0.6}), mc::Stop);
    EXPECT_THROW(bruggeman({cplx(2), cplx(1)}, {1.2, -0.2}), mc::Stop);
    EXPECT_THROW(bruggeman({cplx(2)}, {0.5, 0.5}), mc::Stop);
}

} // namespace
