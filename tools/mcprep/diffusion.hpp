// Escape-time table of the modified random walk (input/yDiffEq25.tab).
//
// A photon packet diffusing (coefficient D) from the centre of a sphere of radius R is still
// inside at time t with probability
//     P(y) = 2 sum_{n>=1} (-1)^(n+1) y^(n^2),   y = exp(-pi^2 D t / R^2),
// the solution of the diffusion equation with an absorbing surface. Entry i (1..1000) of the
// table is the y with P(y) = i/1000, so a uniformly drawn entry gives a diffusion time with the
// right distribution; entry 1000 is y = 1 (t = 0).
#pragma once

#include "mcprep/commands.hpp"

#include <string>
#include <vector>

namespace mcprep {

inline constexpr int kDiffusionEntries = 1000;

// P(y) by the alternating series; converges fast for small y.
double survival_series(double y);
// P(y) by the image (theta-function) form 1 - P = (pi tau)^(-1/2) sum_k exp(-(k+1/2)^2 / tau),
// tau = -ln(y) / pi^2; converges fast for y near 1.
double survival_images(double y);
// P(y) on [0, 1], each form where it converges quickly.
double survival_probability(double y);

// The 1000 entries (index 0 holds entry 1) in double precision.
std::vector<double> diffusion_table();
// Writes the table: a first line with one character item, then the entries in free format.
void write_diffusion_table(const std::string& path);

} // namespace mcprep
