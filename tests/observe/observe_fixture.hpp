// What the observer tests share: the distance, an observer at a direction, and a source whose
// bins sit on dust rows of their own.
#pragma once

#include "observe/observers.hpp"
#include "state/state.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace observefix {

constexpr double kDist = 3.0857e24; // 1 Mpc [cm]

inline mc::Observer looking_from(double theta, double phi) {
    mc::Observer o;
    o.theta = theta;
    o.phi = phi;
    return o;
}

// A tabulated source spectrum (kind 2: constant L_nu within each bin) whose bins each hold a
// dust row of their own (as the dust grid always places them), with distinct frequency widths
// (the edges between neighbouring rows at varying places), and the observer distance.
inline void finish_source(mc::Parameter& p) {
    p.dist = kDist;
    p.iquelle = 2;
    const double ratio = p.fd(2) / p.fd(1); // frequency ratio of neighbouring dust rows
    std::vector<double> edge(mc::kNf + 1);
    for (int k = 0; k <= mc::kNf; ++k) {
        const int row = mc::kNfd - mc::kNf + std::max(k, 1);
        edge[static_cast<std::size_t>(k)] =
            p.fd(row) * std::pow(ratio, k == 0 ? -0.5 : 0.2 + 0.3 * (k % 3));
    }
    for (int k = 1; k <= mc::kNf; ++k) {
        p.jd(k) = mc::kNfd - mc::kNf + k;
        p.welmu(k) = p.welmud(p.jd(k));
        p.fr(k) = 0.5 * (edge[static_cast<std::size_t>(k - 1)] + edge[static_cast<std::size_t>(k)]);
        p.dfr(k) = edge[static_cast<std::size_t>(k)] - edge[static_cast<std::size_t>(k - 1)];
    }
}

} // namespace observefix
