// New directions: isotropic emission and Henyey-Greenstein scattering. Pure functions of their
// arguments; any thread.
#include "io/stop.hpp"
#include "state/physical_constants.hpp"
#include "trace/trace.hpp"

#include <algorithm>
#include <cmath>

namespace mc {

namespace {

// Components below the floor become +floor: a direction component of exactly 0 would make the
// exit-point search divide by zero, and the tiny bias is far below the Monte Carlo noise.
inline void floor_components(Vec3& u) {
    for (double& c : u)
        if (std::fabs(c) < kDirFloor) c = kDirFloor;
}

// Cosine of the Henyey-Greenstein deflection for the uniform number ra (xi = 2 ra - 1).
// The textbook inversion mu = (1 + g^2 - c^2) / (2g), c = (1 - g^2) / (1 + g xi), cancels
// almost completely for small |g| (at g = 1e-17 it returns 0 for every xi). Expanding the
// numerator in g gives the equivalent form
//     mu = [xi + g (xi^2 + 3)/2 + g^2 xi + g^3 (xi^2 - 1)/2] / (1 + g xi)^2,
// exact at xi = +-1 and free of cancellation while |g| is small.
inline double hg_cosine(double ra, double g) {
    const double xi = 2.0 * ra - 1.0;
    if (std::fabs(g) < 1e-3) {
        const double den = 1.0 + g * xi;
        const double num =
            xi + g * (xi * xi + 3.0) * 0.5 + g * g * xi + g * g * g * (xi * xi - 1.0) * 0.5;
        return num / (den * den);
    }
    const double c = (1.0 - g * g) / (1.0 + g * xi);
    return (1.0 + g * g - c * c) / (2.0 * g);
}

} // namespace

Vec3 isotropic_direction(double r1, double r2) {
    const double mu = 2.0 * r1 - 1.0;
    const double s = std::sqrt(std::max(0.0, 1.0 - mu * mu));
    const double phi = kTwoPi * r2;
    Vec3 u{s * std::cos(phi), s * std::sin(phi), mu};
    floor_components(u);
    return u;
}

Vec3 get_sca_dir(double ra, double rb, const Vec3& u, double g) {
    double mu;
    if (-kGIso < g && g < kGIso)
        mu = 2.0 * ra - 1.0;
    else if (-1.0 < g && g < 1.0)
        mu = hg_cosine(ra, g);
    else
        stop("g outside allowed range");
    mu = std::clamp(mu, -1.0, 1.0);
    const double phi = kTwoPi * rb;
    const double sint = mu >= 1.0 ? 0.0 : std::sqrt(1.0 - mu * mu);
    const double w = std::sqrt(std::max(0.0, 1.0 - u[2] * u[2]));
    double h = 1.0, l = 0.0;
    if (w != 0) {
        h = u[0] / w;
        l = u[1] / w;
    }
    const double cphi = std::cos(phi), sphi = std::sin(phi);
    const double m = w * mu - u[2] * sint * cphi;
    Vec3 v{m * h - l * sint * sphi, m * l + h * sint * sphi, mu * u[2] + w * sint * cphi};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len != 1.0)
        for (double& c : v)
            c /= len;
    floor_components(v);
    return v;
}

} // namespace mc
