// The example model's grid as the parameter reader leaves it: octant mode, 50^3 main cubes of
// 3.3333 rinner, the torus parameters of the example (100 clouds of half-width 1), the
// observer distance and the direction bins. Benchmarks add the optics they need.
#pragma once

#include "state/state.hpp"

#include <memory>

namespace benchfix {

inline std::unique_ptr<mc::State> example_grid_state() {
    auto s = std::make_unique<mc::State>();
    mc::Parameter& p = s->par;
    p.nx = p.ny = p.nz = 50;
    p.nx1 = p.ny1 = p.nz1 = 51;
    p.rinner = 1.2e18;
    p.dgw = 3.3333001136779785 * p.rinner;
    p.router = 166.6667022705078 * p.rinner;
    p.kugelsym = 0;
    s->con.cc3 = 8;
    p.netz.allocate(50, 50, 50);
    p.netsum.allocate(50, 50, 50);
    p.x.allocate(51);
    p.y.allocate(51);
    p.z.allocate(51);
    const double pars[] = {
        3e-22 * 1e18 / p.dgw, 100, 1.2e-24, -0.5, 2.6e-23 * 1e18 / p.dgw, 1, 0, 0, 1};
    p.input.model = 14;
    p.input.npar = 9;
    for (int i = 0; i < 9; ++i)
        p.input.p(i + 1) = pars[i];
    p.dist = 1e7 * 3.085e18;
    for (int i = 1; i <= 10; ++i)
        p.dirthet(i) = (i - 1) * (1.0 / 9.0);
    return s;
}

} // namespace benchfix
