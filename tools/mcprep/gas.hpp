// Photoelectric absorption of interstellar gas (input/d.qGas).
//
// Per hydrogen atom of neutral gas of solar abundances:
//   - below 13.6 eV nothing is ionised: 0;
//   - from the hydrogen edge to 30 eV only H I and He I are ionised: the analytic fits of
//     Verner et al. (1996, ApJ 465, 487) with He/H = 0.1 by number;
//   - from 0.03 to 10 keV the fit of Morrison & McCammon (1983, ApJ 270, 119), which contains
//     hydrogen, helium and the metals with their K and L edges;
//   - above 10 keV the last Morrison & McCammon segment continued as E^-3 (the photoelectric
//     fall-off above the iron and nickel K edges).
// Per gram of gas the cross-section is divided by 1.4 m_H, the mass per hydrogen atom that
// goes with He/H = 0.1.
#pragma once

#include "mcprep/commands.hpp"
#include "state/physical_constants.hpp"

#include <string>
#include <vector>

namespace mcprep {

int cmd_gas_data(const Args& args); // rebuilds data/gas/ from the published files

inline constexpr int kGasRows = 881;
inline constexpr double kHeliumPerHydrogen = 0.1;           // by number
inline constexpr double kHydrogenMass = 1.6726e-24;         // g
inline constexpr double kGasMassPerH = 1.4 * kHydrogenMass; // g of gas per H atom
inline constexpr double kHcEvMicron = 1.239841984;          // h c in eV um
inline constexpr double kLightSpeed = mc::kClight;          // cm/s, as mc uses it

// One segment of the Morrison & McCammon fit:
// sigma(E) = (c0 + c1 E + c2 E^2) E^-3 1e-24 cm^2 per H atom, E in keV, e_lo <= E < e_hi.
struct McCammonSegment {
    double e_lo = 0, e_hi = 0, c0 = 0, c1 = 0, c2 = 0;
    double sigma(double e_kev) const;
};

// An outer-shell fit of Verner et al. (1996): sigma(E) = sigma0 F(y) Mb with x = E/E0 - y0,
// y = sqrt(x^2 + y1^2), F = [(x-1)^2 + yw^2] y^(P/2 - 5.5) (1 + sqrt(y/ya))^(-P), for
// e_th <= E <= e_max (eV); 0 outside.
struct VernerFit {
    int z = 0, electrons = 0;
    double e_th = 0, e_max = 0, e0 = 0, sigma0 = 0, ya = 0, p = 0, yw = 0, y0 = 0, y1 = 0;
    double sigma(double e_ev) const; // cm^2
};

struct GasCoefficients {
    std::vector<McCammonSegment> segments; // increasing energy, contiguous
    VernerFit hydrogen, helium;            // H I and He I
};

// Reads the project's converted files <dir>/gas/morrison_mccammon_1983.dat and
// <dir>/gas/verner_1996_h_he.dat.
GasCoefficients read_gas_coefficients(const std::string& data_dir);

// Contributions to the cross-section per H atom at photon energy e_ev (cm^2).
struct GasCrossSection {
    double hydrogen = 0, helium = 0, mccammon = 0, tail = 0;
    double total() const { return hydrogen + helium + mccammon + tail; }
};
GasCrossSection gas_cross_section(const GasCoefficients& c, double e_ev);

// The 881 table wavelengths in um, decreasing from 1e4 um to 1e-5 um: a logarithmic grid with
// every edge of the cross-section resolved by a pair of points (just below and at the edge
// energy), so that interpolation in wavelength keeps the edges sharp.
std::vector<double> gas_wavelengths(const GasCoefficients& c);

// Writes the table in the layout crosssec reads: 4 header lines, then 881 lines of 10 values.
void write_gas_table(const GasCoefficients& c, const std::string& path);

// Converts the published coefficient files of `from_dir` into the project's files in `to_dir`.
void convert_gas_data(const std::string& from_dir, const std::string& to_dir);

} // namespace mcprep
