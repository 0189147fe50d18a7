// Source frequency bins of equal energy from a tabulated spectrum (input/frgrid.tab, source
// kind 2). Between the tabulated points L_nu is interpolated as a power law (linearly where
// one end is zero), so a pure power law is reproduced exactly; the bin edges are the
// frequencies at which the cumulative energy reaches k/255 of the total.
#pragma once

#include "mcprep/commands.hpp"

#include <string>
#include <vector>

namespace mcprep {

inline constexpr int kSourceBins = 255;
// A table interval holding more than this fraction of the energy would put more than 25 bins
// into one interpolated stretch: the table is too coarse to define them.
inline constexpr double kMaxIntervalEnergyFraction = 0.1;
inline constexpr int kMinSpectrumPoints = 16;

enum class Abscissa { Frequency, Wavelength }; // Hz or um
enum class Ordinate { Lnu, NuLnu };            // per Hz, or times the frequency

// A spectrum by increasing frequency with L_nu at each point.
struct Spectrum {
    std::vector<double> nu, lnu;
};

// Reads two columns (more are ignored; # starts a comment line) and converts to L_nu by
// frequency. Refuses non-numbers, non-positive abscissae, negative or zero-total luminosities,
// unsorted tables and tables too coarse to define 255 bins.
Spectrum read_spectrum(const std::string& path, Abscissa x, Ordinate y);
// Same checks for values already in memory (abscissa in the given unit, either order).
Spectrum make_spectrum(std::vector<double> x, std::vector<double> y, Abscissa ax, Ordinate ay,
                       const std::string& what);

// Integral of L_nu over the whole table.
double total_energy(const Spectrum& s);
// bins + 1 edges: the lowest tabulated frequency, the bins - 1 inner edges, the highest.
std::vector<double> equal_energy_edges(const Spectrum& s, int bins = kSourceBins);
// Energy between two frequencies inside the table (for checks).
double energy_between(const Spectrum& s, double nu1, double nu2);

// Writes input/frgrid.tab: a line with a one-character item, the count 255 and the total
// energy, then per bin its upper edge frequency [Hz] and the edge wavelength [um].
void write_frgrid(const std::string& path, const std::vector<double>& edges, double total);

} // namespace mcprep
