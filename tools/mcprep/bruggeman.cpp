/*
 * Computes the Bruggeman effective dielectric function by multiplying the mixing rule out into a
 * polynomial, finding all of its complex roots at once, and then picking one root. mul and eval
 * work on coefficient vectors stored lowest power first. roots makes the polynomial monic and runs
 * Durand-Kerner from starting points scaled by the largest |eps_i|. bruggeman polishes each root
 * with Newton steps on the rational form of the rule and keeps it only if that form's residual is
 * below 1e-9. Of the roots it keeps, it returns the one with Im eps >= 0 that lies nearest the
 * volume-weighted mean.
 */
#include "mcprep/bruggeman.hpp"

#include "io/stop.hpp"

#include <cmath>
#include <limits>

namespace mcprep {

namespace {

using cplx = std::complex<double>;
using Poly = std::vector<cplx>; // coefficients, lowest power first

// The result has degree deg p + deg q. Both inputs must be non-empty, or the size computation
// wraps around.
Poly mul(const Poly& p, const Poly& q) {
    Poly r(p.size() + q.size() - 1, cplx(0));
    for (std::size_t i = 0; i < p.size(); ++i)
        for (std::size_t j = 0; j < q.size(); ++j)
            r[i + j] += p[i] * q[j];
    return r;
}

// Horner's rule from the highest coefficient down; for p = {1, 2} at z = 3 this gives 2*3 + 1 = 7.
cplx eval(const Poly& p, cplx z) {
    cplx v(0);
    for (std::size_t i = p.size(); i-- > 0;)
        v = v * z + p[i];
    return v;
}

// All roots of a polynomial by the Weierstrass (Durand-Kerner) iteration.
std::vector<cplx> roots(Poly p, double scale) {
    // Dropping zero leading coefficients keeps the division below off a zero lead whenever any
    // coefficient is nonzero.
    while (p.size() > 1 && p.back() == cplx(0))
        p.pop_back();
    const std::size_t deg = p.size() - 1;
    const cplx lead = p.back();
    for (auto& c : p)
        c /= lead;
    std::vector<cplx> z(deg);
    // The guesses are powers of 0.4+0.9i, whose modulus is about 0.985, so each guess differs from
    // the others in both angle and size, as the iteration needs.
    for (std::size_t k = 0; k < deg; ++k)
        z[k] = scale * std::pow(cplx(0.4, 0.9), double(k + 1));
    for (int it = 0; it < 500; ++it) {
        double change = 0;
        // Each z[k] is updated in place, so the later roots in the same sweep already use it.
        for (std::size_t k = 0; k < deg; ++k) {
            cplx den(1);
            for (std::size_t j = 0; j < deg; ++j)
                if (j != k) den *= z[k] - z[j];
            const cplx step = eval(p, z[k]) / den;
            z[k] -= step;
            // The 1e-300 floor keeps a root at zero from dividing by zero; the loop ends when
            // every relative step in a sweep is below 1e-15, or after 500 sweeps.
            change = std::max(change, std::abs(step) / std::max(std::abs(z[k]), 1e-300));
        }
        if (change < 1e-15) break;
    }
    return z;
}

} // namespace

cplx bruggeman(const std::vector<cplx>& eps, const std::vector<double>& fractions) {
    if (eps.size() != fractions.size() || eps.empty())
        throw mc::Stop("Bruggeman mixing: one volume fraction per component is needed");
    double total = 0;
    std::vector<cplx> e;
    std::vector<double> f;
    for (std::size_t i = 0; i < eps.size(); ++i) {
        // The negated comparison also rejects NaN fractions.
        if (!(fractions[i] >= 0)) throw mc::Stop("Bruggeman mixing: negative volume fraction");
        total += fractions[i];
        // Components with fraction 0 are skipped so they do not raise the degree; for fractions
        // {0.5, 0, 0.5} the polynomial is a quadratic.
        if (fractions[i] > 0) {
            e.push_back(eps[i]);
            f.push_back(fractions[i]);
        }
    }
    if (std::abs(total - 1) > 1e-9)
        throw mc::Stop("Bruggeman mixing: volume fractions sum to " + std::to_string(total) +
                       ", not 1");
    if (e.size() == 1) return e[0];

    // P(eps) = sum_i f_i (eps_i - eps) prod_{j != i} (eps_j + 2 eps)
    Poly p(1, cplx(0));
    cplx mean(0);
    double scale = 0;
    for (std::size_t i = 0; i < e.size(); ++i) {
        // f_i (eps_i - eps) as a polynomial in eps, then multiplied by (eps_j + 2 eps) for each
        // other j, so its degree equals the number of kept components.
        Poly term{f[i] * e[i], -f[i]};
        for (std::size_t j = 0; j < e.size(); ++j)
            if (j != i) term = mul(term, Poly{e[j], 2.0});
        if (p.size() < term.size()) p.resize(term.size(), cplx(0));
        for (std::size_t k = 0; k < term.size(); ++k)
            p[k] += term[k];
        mean += f[i] * e[i];
        scale = std::max(scale, std::abs(e[i]));
    }

    // The derivative of f (e - z)/(e + 2z) is -3 f e / (e + 2z)^2, which gives the Newton step.
    auto residual = [&](cplx z, cplx& deriv) {
        cplx r(0);
        deriv = 0;
        for (std::size_t i = 0; i < e.size(); ++i) {
            const cplx d = e[i] + 2.0 * z;
            r += f[i] * (e[i] - z) / d;
            deriv += -3.0 * f[i] * e[i] / (d * d);
        }
        return r;
    };

    cplx best(std::numeric_limits<double>::quiet_NaN(), 0);
    double best_dist = std::numeric_limits<double>::infinity();
    for (cplx z : roots(p, scale)) {
        for (int it = 0; it < 5; ++it) { // polish on the rational form
            cplx d;
            const cplx r = residual(z, d);
            if (d == cplx(0)) break;
            z -= r / d;
        }
        cplx d;
        // The negated test also drops a NaN residual, for example from a root where some eps_j +
        // 2z vanishes.
        if (!(std::abs(residual(z, d)) < 1e-9) || !std::isfinite(z.real())) continue;
        // A small negative imaginary part from rounding is allowed here and clamped to zero below.
        if (z.imag() < -1e-10 * std::abs(z)) continue;
        const double dist = std::abs(z - mean);
        if (dist < best_dist) {
            best_dist = dist;
            best = cplx(z.real(), std::max(0.0, z.imag()));
        }
    }
    // best keeps its NaN real part if no root passed the tests.
    if (!std::isfinite(best.real()))
        throw mc::Stop("Bruggeman mixing: no root with Im(eps) >= 0 found");
    return best;
}

} // namespace mcprep
