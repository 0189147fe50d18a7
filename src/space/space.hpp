// The model space: the per-cell arrays and the grid builder `space`, which lets the density
// model chosen by the parameter file fill the grid and then prints the optical-depth
// diagnostics. The grid's geometry and addressing are the `Grid` type of space/grid.hpp; the
// density models implement the interface of space/density_model.hpp.
#pragma once

#include "space/density_model.hpp"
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

// --- grid construction -------------------------------------------------------------------

// Builds the model grid and its density with the model the parameter file names (a number
// without a model stops the run), then prints the optical-depth diagnostics and writes
// output/L.Ritauz0 (relative to the working directory).
void space(State& s, int iter);
// The same with a given model.
void space(State& s, int iter, DensityModel& model);

// The density model's part of `space`: the model's report and checks, the division of every
// main cube, the numbering and allocation of the cells, every cell's density with the mass
// summed once (cl_mass grows by it), then the model's closing additions and report.
void build_model_grid(State& s, DensityModel& model);

// netz of every main cube from the model, by the offset of the cube's centre from the source.
void divide_cubes(Grid& g, const DensityModel& model);

// dicht of every cell (allocated, in cell order) from the model: the sum of its parts. Returns
// the masses of the parts and of all, each times cc3.
MassTally fill_densities(const Grid& g, Array1<double>& dicht, double cc3, DensityModel& model);

// The part of `space` after the density model: direction-bin flux factors cc4, the mass line,
// the horizontal and the two vertical optical-depth profiles (console and output/L.Ritauz0).
void grid_diagnostics(State& s);

} // namespace mc
