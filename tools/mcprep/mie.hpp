// Scattering and absorption by a homogeneous sphere (Lorenz-Mie theory).
//
// The sphere has the complex refractive index m = n + ik (k >= 0, relative to the surrounding
// vacuum) and the size parameter x = 2 pi a / lambda. The series follows Bohren & Huffman,
// "Absorption and Scattering of Light by Small Particles" (1983), chapter 4, with these changes
// for robustness over the whole range the grain tables need (x from 1e-6 to a few 1e4, |m| from
// 1 - 1e-6 in the X-ray to about 1e3 for metallic far-infrared graphite):
//   - the logarithmic derivatives D_n(mx) and D_n(x) both come from downward recurrence;
//   - psi_n(x) is built from psi_0 = sin x by the stable ratio psi_{n-1}/psi_n = D_n(x) + n/x
//     instead of the upward recurrence, which loses all digits for x << 1;
//   - the numerators of a_n and b_n are formed as psi_n [D_n(mx)/m - D_n(x)] and
//     psi_n [m D_n(mx) - D_n(x)], free of the cancellation of the textbook form;
//   - the absorbed part of every partial wave, Re(a_n) - |a_n|^2, is computed directly from the
//     numerator and the denominator, so Qabs = Qext - Qsca never turns negative by cancellation.
#pragma once

#include <complex>

namespace mcprep {

struct MieResult {
    double qext = 0;  // extinction efficiency, from the optical theorem
    double qsca = 0;  // scattering efficiency
    double qabs = 0;  // absorption efficiency, Qext - Qsca (summed wave by wave, >= 0)
    double qback = 0; // backscattering efficiency (Bohren & Huffman eq. 4.82)
    double g = 0;     // asymmetry parameter <cos theta>; 0 when nothing scatters
    int terms = 0;    // number of partial waves summed
};

// Largest size parameter and |m| x accepted (the series then needs that many terms).
inline constexpr double kMieMaxSize = 1e6;

// Efficiencies of one sphere. Throws mc::Stop for x <= 0, Im m < 0, Re m <= 0, a size beyond
// kMieMaxSize or a non-finite result.
MieResult mie_sphere(std::complex<double> m, double x);

} // namespace mcprep
