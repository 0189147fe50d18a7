// Dust optics of the run: grain efficiency tables, opacities per gram of dust on the dust
// wavelength grid, PAH absorption cross-sections, the temperature grid with its Planck and
// Rosseland means and the cumulative emission tables of the re-emission.
//
// crosssec() runs the whole set-up once, after source() and wstaub(). The steps it is made
// of are declared below so that each can be exercised on its own with a small table.
#pragma once

#include "state/state.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace mc {

void crosssec(State& s);

namespace optics {

// A work table of one value per grain radius i = 1..lr (fastest) and table wavelength k.
struct RadiusTable {
    std::vector<double> v;
    int lr = 0;
    void allocate(int nr, int nk) {
        lr = nr;
        v.assign(static_cast<std::size_t>(nr) * static_cast<std::size_t>(nk), 0.0);
    }
    double& operator()(int i, int k) {
        return v[static_cast<std::size_t>(i - 1) +
                 static_cast<std::size_t>(lr) * static_cast<std::size_t>(k - 1)];
    }
    double operator()(int i, int k) const {
        return v[static_cast<std::size_t>(i - 1) +
                 static_cast<std::size_t>(lr) * static_cast<std::size_t>(k - 1)];
    }
};

// Work arrays of the optics set-up; they live only while crosssec runs.
struct Work {
    // Single-grain efficiencies on the table grid: absorption, scattering, asymmetry g.
    RadiusTable qamrn_ac, qsmrn_ac, gmrn_ac;
    RadiusTable qamrn_si, qsmrn_si, gmrn_si;
    RadiusTable qamrn_gr; // graphite absorption; only the smallest radius is used
    // Graphite absorption of the smallest radius on the graphite table's own wavelengths
    // [cm], for the far-ultraviolet shape of the PAH cross-section.
    std::vector<double> wabsgr, qabsgr;
    // Fluffy grains: density of the porous grain and the total mass of the normalisation.
    double rho_porous = 0;
    double totmass = 0;
};

// Efficiency tables (in crosssec's order).
void read_gas_table(State& s);
// Picks the grain model from `jmrn`, sets `mm` and `lr`; refuses unsupported models.
void select_grain_model(State& s);
// Creates the table-grid arrays of the state and the work tables for `mm` x `lr`.
void allocate_tables(State& s, Work& w);
void read_carbon_silicate(State& s, Work& w, const std::string& path = "input/d.q.aCSiGr");
void read_fluffy(State& s, Work& w);
void read_single_size(State& s, Work& w);
// Table frequencies, the (1 - g) correction, black grains, frequency widths and, for all
// models but the single-size table, the X-ray reduction.
void prepare_efficiencies(State& s, Work& w);

// Opacities.
void size_averages(State& s, Work& w);
void write_kappa(const State& s);
void interpolate_to_dust_grid(State& s);
void write_extinction_dust(const State& s);
void write_extinction_table(const State& s);
void visual_reference(State& s);

// PAH molecule: its bands, the size-dependent cut-off and the graphite reference.
struct PahBands {
    double zcpah = 0;
    double lcut = 0;                   // below this wavelength only the 2175 AA band acts [cm]
    std::array<double, 18> nu{};       // band centres [Hz]
    std::array<double, 18> gamma2{};   // squared band widths [s^-2]
    std::array<double, 18> strength{}; // band strengths S_j
    double qagr_uv = 0;                // graphite efficiency at 1670 AA
};
// Cut-off wavelength [cm] of the near-infrared continuum for a molecule of zcpah carbons.
double pah_cutoff_wavelength(double zcpah);
// Sets `zhpah`, `xatom`, `ecr`, `arad` and returns the band model.
PahBands pah_molecule(State& s);
// Absorption cross-section of one PAH [cm^2] at frequency nu and wavelength lambda [cm].
double pah_band_cross_section(const PahBands& b, double nu, double lambda);
void pah_dust_grid(State& s, const Work& w, PahBands& b);
void pah_table_grid(State& s, const Work& w, const PahBands& b);

// Temperature grid, means and emission tables.
void source_diagnostics(const State& s);
void temperature_tables(State& s);
void read_random_walk_table(State& s);
void run_summary(const State& s);

// Grain radius amrn(i), or 0 for an index outside the table (the single-size table has none).
double radius_or_zero(const Parameter& p, int i);

} // namespace optics
} // namespace mc
