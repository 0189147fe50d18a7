// Lorenz-Mie efficiencies against the limits that physics fixes independently of the series.
#include "mcprep/mie.hpp"

#include "io/stop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

namespace {

using cplx = std::complex<double>;
using mcprep::mie_sphere;

// Polarisability factor (m^2 - 1)/(m^2 + 2) of a small sphere.
cplx lorentz_lorenz(cplx m) {
    return (m * m - 1.0) / (m * m + 2.0);
}

// Fresnel reflectance of a plane surface, averaged over both polarisations and over the
// projected area of a sphere (weight 2 sin t cos t over incidence angle t).
double sphere_reflectance(cplx m) {
    const int steps = 20000;
    const double h = (M_PI / 2) / steps;
    double sum = 0;
    for (int i = 0; i < steps; ++i) {
        const double t = (i + 0.5) * h;
        const double ci = std::cos(t), si = std::sin(t);
        const cplx ct = std::sqrt(1.0 - si * si / (m * m));
        const cplx rs = (ci - m * ct) / (ci + m * ct);
        const cplx rp = (m * ci - ct) / (m * ci + ct);
        sum += 0.5 * (std::norm(rs) + std::norm(rp)) * 2 * si * ci * h;
    }
    return sum;
}

TEST(Mie, RayleighLimit) {
    // x << 1: Qabs = 4x Im L, Qsca = 8/3 x^4 |L|^2, Qback = 3/2 Qsca, g -> 0.
    // x = 1e-6 is where the textbook upward recurrence for psi_n loses every digit.
    struct Case {
        cplx m;
        double x, rel;
    };
    const std::vector<Case> cases = {
        {{1.7, 0.03}, 1e-3, 1e-4}, {{3.0, 4.0}, 1e-3, 1e-4}, {{1.1, 1e-3}, 1e-3, 1e-4},
        {{1.7, 0.03}, 1e-6, 1e-8}, {{3.0, 4.0}, 1e-6, 1e-8}, {{1.33, 1e-9}, 1e-6, 1e-8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "m = " << c.m << ", x = " << c.x);
        const auto r = mie_sphere(c.m, c.x);
        const cplx l = lorentz_lorenz(c.m);
        const double qabs = 4 * c.x * l.imag();
        const double qsca = 8.0 / 3.0 * std::pow(c.x, 4) * std::norm(l);
        EXPECT_NEAR(r.qabs, qabs, c.rel * qabs);
        EXPECT_NEAR(r.qsca, qsca, c.rel * qsca);
        EXPECT_NEAR(r.qback, 1.5 * qsca, c.rel * 1.5 * qsca);
        EXPECT_NEAR(r.qext, qabs + qsca, c.rel * (qabs + qsca));
        EXPECT_LT(std::abs(r.g), 10 * c.x);
    }
}

TEST(Mie, BohrenHuffmanExample) {
    // Bohren & Huffman, appendix A: m = 1.55, a sphere of radius 0.525 um in light of
    // 0.6328 um, x = 5.2128 (printed there as 5.213).
    const auto r = mie_sphere({1.55, 0.0}, 2 * M_PI * 0.525 / 0.6328);
    EXPECT_NEAR(r.qext, 3.10543, 1e-4);
    EXPECT_NEAR(r.qsca, 3.10543, 1e-4);
    EXPECT_NEAR(r.qback, 2.92534, 1e-4);
}

// Textbook partial-wave coefficients (Bohren & Huffman, ch. 4) by the plain recurrences, good
// for the moderate size parameters used here, and the scattering amplitudes S1, S2 built from
// them. The angular integrals of |S1|^2 + |S2|^2 give Qsca, g and Qback independently of the
// closed sums the solver uses for them.
struct AngularReference {
    double qsca, g, qback;
};

AngularReference angular_reference(cplx m, double x) {
    const int nstop = static_cast<int>(x + 4 * std::cbrt(x) + 2);
    const int nmx = static_cast<int>(std::max<double>(nstop, std::abs(m * x))) + 15;
    const cplx y = m * x;
    std::vector<cplx> d(nmx + 1, cplx(0));
    for (int n = nmx; n >= 1; --n)
        d[n - 1] = double(n) / y - 1.0 / (d[n] + double(n) / y);
    std::vector<cplx> a(nstop + 1), b(nstop + 1);
    double psi_m1 = std::cos(x), psi_0 = std::sin(x), chi_m1 = -std::sin(x), chi_0 = std::cos(x);
    for (int n = 1; n <= nstop; ++n) {
        const double psi = (2 * n - 1) / x * psi_0 - psi_m1;
        const double chi = (2 * n - 1) / x * chi_0 - chi_m1;
        const cplx xi(psi, -chi), xi_prev(psi_0, -chi_0);
        const cplx ta = d[n] / m + double(n) / x, tb = m * d[n] + double(n) / x;
        a[n] = (ta * psi - psi_0) / (ta * xi - xi_prev);
        b[n] = (tb * psi - psi_0) / (tb * xi - xi_prev);
        psi_m1 = psi_0;
        psi_0 = psi;
        chi_m1 = chi_0;
        chi_0 = chi;
    }
    auto intensity = [&](double mu) {
        cplx s1(0), s2(0);
        double pi_prev = 0, pi_n = 1;
        for (int n = 1; n <= nstop; ++n) {
            const double tau = n * mu * pi_n - (n + 1) * pi_prev;
            const double f = (2.0 * n + 1) / (n * (n + 1.0));
            s1 += f * (a[n] * pi_n + b[n] * tau);
            s2 += f * (a[n] * tau + b[n] * pi_n);
            const double next = ((2 * n + 1) * mu * pi_n - (n + 1) * pi_prev) / n;
            pi_prev = pi_n;
            pi_n = next;
        }
        return std::pair{std::norm(s1) + std::norm(s2), std::norm(s1)};
    };
    // Simpson's rule over mu = cos(theta) in [-1, 1].
    const int steps = 4000;
    const double h = 2.0 / steps;
    double i0 = 0, i1 = 0;
    for (int j = 0; j <= steps; ++j) {
        const double mu = -1 + j * h;
        const double w = (j == 0 || j == steps) ? 1 : (j % 2 ? 4 : 2);
        const double s = intensity(mu).first;
        i0 += w * s;
        i1 += w * s * mu;
    }
    i0 *= h / 3;
    i1 *= h / 3;
    return {i0 / (x * x), i1 / i0, 4 * intensity(-1.0).second / (x * x)};
}

TEST(Mie, AsymmetryAndBackscatterAgreeWithTheAngularIntegrals) {
    struct Case {
        cplx m;
        double x;
    };
    const std::vector<Case> cases = {
        {{1.55, 0.0}, 5.213}, {{1.7, 0.1}, 3.0}, {{1.33, 0.01}, 12.0}, {{3.0, 4.0}, 0.7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "m = " << c.m << ", x = " << c.x);
        const auto r = mie_sphere(c.m, c.x);
        const auto ref = angular_reference(c.m, c.x);
        // The reference's upward recurrence for psi_n loses about 1e-8 relative in the highest
        // orders at x = 12; a wrong weight in any of the sums errs by percents.
        EXPECT_NEAR(r.qsca, ref.qsca, 1e-7 * ref.qsca);
        EXPECT_NEAR(r.g, ref.g, 1e-7);
        EXPECT_NEAR(r.qback, ref.qback, 1e-7 * ref.qback);
    }
}

TEST(Mie, RealIndexAbsorbsNothing) {
    for (double n : {1.0 + 1e-6, 1.33, 1.55, 2.5, 10.0})
        for (double x : {1e-4, 0.3, 5.0, 300.0, 1e4}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", x = " << x);
            const auto r = mie_sphere({n, 0.0}, x);
            EXPECT_EQ(r.qabs, 0.0);
            EXPECT_NEAR(r.qext, r.qsca, 1e-10 * r.qext);
        }
}

TEST(Mie, LargeOpaqueSphereGeometricOptics) {
    // Extinction paradox Qext -> 2; the absorbed half is 1 minus the Fresnel reflectance.
    struct Case {
        cplx m;
        double x, rel;
    };
    const std::vector<Case> cases = {
        {{1.5, 0.5}, 1e3, 0.02},  {{1.5, 0.5}, 1e4, 0.005},  {{1.5, 0.5}, 2e4, 0.005},
        {{2.0, 1.0}, 1e4, 0.005}, {{1.2, 0.05}, 1e4, 0.005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "m = " << c.m << ", x = " << c.x);
        const auto r = mie_sphere(c.m, c.x);
        EXPECT_NEAR(r.qext, 2.0, c.rel * 2);
        EXPECT_NEAR(r.qabs, 1.0 - sphere_reflectance(c.m), c.rel);
        EXPECT_GT(r.g, 0.5);
    }
}

TEST(Mie, NearUnityIndexAnomalousDiffraction) {
    // |m - 1| << 1, x >> 1 (X-ray grains): van de Hulst's anomalous diffraction,
    // Qext = 2 - 4 sin(r)/r + 4 (1 - cos r)/r^2 for k = 0 with r = 2x(n - 1),
    // Qabs = 1 + 2 exp(-w)/w + 2 (exp(-w) - 1)/w^2 with w = 4xk.
    for (double x : {2e3, 1e4, 2e4}) {
        const double nm1 = 2.0 / x; // phase shift r = 4
        const double rr = 2 * x * nm1;
        const auto r = mie_sphere({1 + nm1, 0.0}, x);
        EXPECT_NEAR(r.qext, 2 - 4 * std::sin(rr) / rr + 4 * (1 - std::cos(rr)) / (rr * rr), 0.01)
            << "x = " << x;
        const double k = 0.1 / x; // w = 0.4
        const double w = 4 * x * k;
        const auto a = mie_sphere({1 + 1e-6, k}, x);
        const double qabs = 1 + 2 * std::exp(-w) / w + 2 * (std::exp(-w) - 1) / (w * w);
        EXPECT_NEAR(a.qabs, qabs, 0.01 * qabs) << "x = " << x;
    }
}

TEST(Mie, PerfectConductorLimit) {
    // A small sphere with |m| x >> 1 screens the field like a perfect conductor: electric and
    // magnetic dipoles a1 = -2i/3 x^3 and b1 = i/3 x^3 give Qsca = 10/3 x^4, g = -0.4 and
    // Qback = |3 (a1 - b1)|^2 / x^2 = 9 x^4.
    const double x = 0.02;
    const auto r = mie_sphere({1e4, 1e4}, x);
    EXPECT_NEAR(r.qsca / std::pow(x, 4), 10.0 / 3.0, 0.02 * 10.0 / 3.0);
    EXPECT_NEAR(r.g, -0.4, 0.01);
    EXPECT_NEAR(r.qback / std::pow(x, 4), 9.0, 0.02 * 9.0);
}

TEST(Mie, EnergyConservationAcrossRegimes) {
    // Qext (optical theorem) = Qabs + Qsca wave by wave; covers metallic far-infrared graphite
    // (|m| ~ 100 to 1000), silicate-like and X-ray indices and |m| x up to 2e4.
    struct Case {
        cplx m;
        double x;
    };
    const std::vector<Case> cases = {
        {{150, 150}, 1e-4},      {{150, 150}, 0.05},      {{1000, 1000}, 3.0},
        {{30, 12}, 0.5},         {{1.7, 0.03}, 50},       {{1.7, 0.03}, 1e4},
        {{3.0, 2.0}, 2e3},       {{0.53, 0.49}, 20},      {{1 - 2e-6, 1e-8}, 2e4},
        {{1 - 8e-7, 3e-9}, 4e4}, {{1 - 5e-4, 5e-5}, 5e3}, {{1.5, 1e-3}, 6666},
        {{1.01, 0.5}, 1e-6},     {{100, 100}, 70},        {{7000, 7000}, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "m = " << c.m << ", x = " << c.x);
        const auto r = mie_sphere(c.m, c.x);
        EXPECT_GT(r.qabs, 0.0);
        EXPECT_GT(r.qsca, 0.0);
        EXPECT_NEAR(r.qext, r.qabs + r.qsca, 1e-9 * r.qext);
        EXPECT_LE(std::abs(r.g), 1.0);
        EXPECT_GE(r.qback, 0.0);
    }
}

TEST(Mie, RefusesUnphysicalInput) {
    EXPECT_THROW(mie_sphere({1.5, -0.1}, 1.0), mc::Stop);
    EXPECT_THROW(mie_sphere({1.5, 0.1}, 0.0), mc::Stop);
    EXPECT_THROW(mie_sphere({1.5, 0.1}, -1.0), mc::Stop);
    EXPECT_THROW(mie_sphere({1.5, 0.1}, std::nan("")), mc::Stop);
    EXPECT_THROW(mie_sphere({1.5, 0.1}, 1e7), mc::Stop);
}

} // namespace
