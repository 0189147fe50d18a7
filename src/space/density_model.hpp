// Density models: what fills the grid with dust. A model decides how finely each main cube is
// divided and gives the dust density of a cell from its centre and edge; the grid builder
// (`build_model_grid` in space/space.hpp) owns the loops: it asks for the division of every
// main cube, numbers the cells, allocates the per-cell arrays, fills every cell's density and
// sums the model's mass. A model may also tie grid settings to its own parameters when the
// parameter file is read, reshape the division once every cube has one (clouds placed at
// random), add density to single cells after the fill, and report itself on the console.
//
// Adding a model: derive from DensityModel, implement begin, cube_division, parts and density
// (and the optional steps it needs), and give it a number in make_density_model.
//
// The builder calls the steps in this order, on one thread, once per run:
//   begin -> cube_division (every main cube, cell order) -> shape -> [numbering, allocation]
//   -> density (every cell, increasing cell number) -> finish.
// apply_parameter_rules runs earlier, from the parameter reader, on a separate instance.
#pragma once

#include "space/grid.hpp"
#include "state/state.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>

namespace mc {

// A model sums the masses of up to this many parts of its density separately (the torus: its
// envelope, its disk and its clouds), for its report.
inline constexpr int kMaxDensityParts = 4;
using PartValues = std::array<double, kMaxDensityParts>;

// Dust masses [g] of the model's parts and of all of them, each already multiplied by cc3 so
// that it stands for the whole model. Summed in cell order; inside a cell the parts in order.
struct MassTally {
    PartValues part{};
    double total = 0;
};

// What a model reads of the run besides the grid while it builds: its parameters as the file
// gave them (after its own parameter rules), the dust optics (its reports quote optical
// depths), the mass multiplier cc3 of the geometry mode and the console.
struct ModelContext {
    const ModelInput& input;
    const DustOptics& optics;
    double cc3;
    std::ostream& out;
};

// A cell as a model sees it while the densities are filled.
struct CellSite {
    const CellLocation& at; // main cube, sub-cube and cell number
    const CellBox& box;     // centre [cm, grid frame] and edge [cm]
    std::int32_t netz;      // sub-cubes per edge of its main cube
};

class DensityModel {
  public:
    virtual ~DensityModel() = default;

    // Rules of the model for the parameter file, applied by the parameter reader right after
    // the file is read and before its own checks: grid settings the model fixes (in cm) and
    // unit conversions of its parameters, with a console note of what was changed. Runs on an
    // instance of its own, before begin. Default: the file's values stand.
    virtual void apply_parameter_rules(Grid& g, ModelInput& in, std::ostream& out) const {}

    // Reads the model's parameters, reports them and checks them (a refusal stops the run
    // here). The grid's face coordinates and the source position are set; netz is not.
    virtual void begin(const Grid& g, const ModelContext& ctx) = 0;

    // Sub-cubes per edge (>= 1) of the main cube whose centre lies at `offset` [cm] from the
    // source. Called for every main cube, in cell order.
    virtual std::int32_t cube_division(const Vec3& offset) const = 0;

    // Changes the division once every main cube has one (structures placed at random), and
    // reports them. Default: no change.
    virtual void shape(Grid& g, const ModelContext& ctx) {}

    // Number of parts of the density (1 .. kMaxDensityParts).
    virtual int parts() const = 0;

    // Density [g/cm^3] of each part in cell c; rho holds zeros on entry and a part absent from
    // the cell stays zero. The cell's density is the sum of its parts, in part order. Called for
    // every cell, in increasing cell number.
    virtual void density(const CellSite& c, PartValues& rho) = 0;

    // After the fill: density added to single cells (their mass added to cl_mass, which already
    // holds tally.total) and the closing report. Default: nothing.
    virtual void finish(const Grid& g, Array1<double>& dicht, const MassTally& tally,
                        double& cl_mass, const ModelContext& ctx) {}
};

// The density model of model number `number` (as the parameter file gives it), or nullptr
// when this build has no model of that number.
std::unique_ptr<DensityModel> make_density_model(std::int32_t number);

// Applies the parameter rules of the model that `in` names; a number without a model changes
// nothing (the parameter reader refuses it).
void apply_model_parameter_rules(Grid& g, ModelInput& in, std::ostream& out);

} // namespace mc
