// The model space: the per-cell arrays, the clumpy two-phase torus with its disk that fills the
// cells with dust, and the grid builder `space` with its optical-depth diagnostics. The grid's
// geometry and addressing are the `Grid` type of space/grid.hpp.
#pragma once

#include "state/state.hpp"

#include <cstdint>
#include <utility>

namespace mc {

// --- per-cell arrays --------------------------------------------------------------------

// Allocates the nine per-cell arrays with n zeroed entries each (empty for n < 1). Called once
// per run, when the exact cell count is known; a second call stops the run.
void allocspace(CellFields& f, std::int32_t n);

// Zeroes the per-cell counters iabs, isca, nabsc and nabssi of cells 1..ncells in parallel,
// statically split.
void clear_counters(CellFields& f, std::int32_t ncells);

// --- clumpy two-phase torus with disk ----------------------------------------------------

// Sub-cubes per edge of the refined main cubes. Production runs use the defaults; the tests
// build the same model on tiny grids with small values.
struct Refinement {
    std::int32_t ngw1uw = 300; // main cubes whose centre lies within 1.1 dgw of the source
    std::int32_t ngw10uw = 10; // other main cubes within 11.1 dgw
};
// netz of a torus-cloud cube; also the marker that identifies cloud cubes.
inline constexpr std::int32_t kCloudNetz = 5;

// The nine model parameters of the torus (p(1) .. p(9) of the parameter record).
struct TorusParams {
    double rho_cloud = 0;         // p(1): density added to every cell of a cloud cube
    std::int32_t tor_nclouds = 0; // p(2): torus clouds asked for
    double rho_env = 0;           // p(3): envelope density at the inner radius
    double alpha = 0;             // p(4): exponent of the envelope profile
    double rho_disk = 0;          // p(5): disk density scale
    std::int32_t isize = 0;       // p(6): half-width of a torus cloud in main cubes
    std::int32_t n_xray = 0;      // p(7): X-ray clouds asked for
    double rho_xray = 0;          // p(8): density added per X-ray cloud
    double beta = 0;              // p(9): exponent of the radial distribution of the clouds
    static TorusParams from(const ModelInput& in);
};

// Dust masses of the model parts [g], each already multiplied by cc3.
struct TorusMasses {
    double disk = 0, env = 0, clouds = 0, xray = 0;
    double total = 0; // disk + envelope + clouds of the density pass (the X-ray clouds apart)
};

// The model's own linear congruential generator: s <- 1664525 s + 1013904223 (mod 2^32),
// r = s / 2^32 in single precision, r in [0, 1].
void random_num(double& r, std::int32_t& s);

// netz of every main cube from the distance of its centre to the source.
void refine_torus_grid(Parameter& p, const Refinement& ref);

// Places the torus clouds (netz = 5 blocks) with generator state s; returns the number placed.
std::int32_t place_torus_clouds(Parameter& p, const TorusParams& tp, const Refinement& ref,
                                std::int32_t& s);

// Envelope, disk and cloud density of every cell (dicht must be allocated); adds the masses to
// m (cc3 copies of the computed volume).
void torus_density(Parameter& p, double cc3, const TorusParams& tp, TorusMasses& m);

// Places the X-ray clouds into the innermost main cubes with generator state s, adding their
// density to single cells and their mass to m.xray and cl_mass; returns the number placed.
std::int32_t place_xray_clouds(Parameter& p, double cc3, const TorusParams& tp,
                               const Refinement& ref, std::int32_t& s, TorusMasses& m);

// Density model 14: refinement, clouds, numbering, allocation, densities, X-ray clouds and
// their console report; cl_mass grows by the dust mass of the model.
void space_2phase_torus_disk(State& s, const Refinement& ref = {});

// --- grid construction -------------------------------------------------------------------

// Builds the model grid and its density, then prints the optical-depth diagnostics and writes
// output/L.Ritauz0 (relative to the working directory).
void space(State& s, int iter, const Refinement& ref = {});

// The part of `space` after the density model: direction-bin flux factors cc4, the mass line,
// the horizontal and the two vertical optical-depth profiles (console and output/L.Ritauz0).
void grid_diagnostics(State& s);

} // namespace mc
