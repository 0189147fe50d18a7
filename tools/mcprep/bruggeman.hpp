// Effective dielectric function of a grain made of several randomly intermixed materials.
#pragma once

#include <complex>
#include <vector>

namespace mcprep {

// Bruggeman's effective-medium rule: the effective medium is the one in which spherical
// inclusions of every component, weighted by its volume fraction f_i, polarise to zero on
// average,
//     sum_i f_i (eps_i - eps) / (eps_i + 2 eps) = 0.
// Multiplied out this is a polynomial of the number of components' degree; of its roots the
// physical one has Im eps >= 0 (a passive medium), and among several such the one nearest the
// volume-weighted mean dielectric function is taken. Fractions must be >= 0 and sum to 1;
// components with fraction 0 are left out. Throws mc::Stop on invalid input or when no
// physical root exists.
std::complex<double> bruggeman(const std::vector<std::complex<double>>& eps,
                               const std::vector<double>& fractions);

} // namespace mcprep
