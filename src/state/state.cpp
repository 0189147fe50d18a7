/*
 * Builds a RunRecord from a state by copying selected run parameters (grid dimensions, packet
 * energy and count, mass fractions, luci settings) and the fixed table capacities.
 */
#include "state/state.hpp"

namespace mc {

RunRecord make_run_record(const State& s) {
    const Parameter& p = s.par;
    RunRecord r;
    r.nx = p.nx;
    r.ny = p.ny;
    r.nz = p.nz;
    r.dgw = p.dgw;
    r.epak = p.epak;
    // These four capacities are compile-time constants from state.hpp, not values read into
    // Parameter, so every run records the same numbers.
    r.ntd = kNtd;
    r.nfd = kNfd;
    r.ndir = kNdir;
    r.nf = kNf;
    r.nzyk = p.nzyk;
    r.simass = p.simass;
    r.acmass = p.acmass;
    r.n_luci = p.n_luci;
    r.iter_luci = p.iter_luci;
    r.idim3 = p.idim3;
    return r;
}

} // namespace mc
