// Grain efficiency tables computed by Mie theory from the optical constants, and their three
// file layouts:
//
//   d.q.aCSiGr   carbon-silicate-graphite table. Line 1: number of wavelengths and of radii;
//                line 2: the radii [cm], ascending; then one block per radius (in that order)
//                of one line per wavelength (descending), 11 values:
//                  wavelength [cm], wavelength [um],
//                  Qabs, Qsca, g of amorphous carbon (AC1),
//                  Qabs, Qsca, g of astronomical silicate,
//                  Qabs, Qsca, g of graphite, (Q_par + 2 Q_perp)/3.
//   d.qXreal     porous composite grains (carbon, silicate and vacuum mixed by the Bruggeman
//                rule). Line 1: counts; line 2: porous-grain density, carbon and silicate
//                material densities (2.5, 2.5), carbon and silicate mass fractions of the solid,
//                the extra mass ratio (0), the silicate-to-carbon mass ratio; line 3: volume
//                fractions of carbon, silicate, ice (0) and vacuum; line 4: the radii [cm];
//                then per radius one line per wavelength: wavelength [cm], wavelength [um],
//                Qabs, Qsca, g.
//   DustProp.out single grain size, opacities per gram of dust. A heading of eight column
//                names (plain words: no '*', '/', ',' or quotes, which a list-directed read of
//                the heading would take as repeat counts, ends of record or separators), then
//                one line per wavelength (descending) of 8 values:
//                  index, wavelength [um], Qsca,
//                  kappa_abs [cm^2/g], 1e4 x kappa_sca / Qsca (= 1e4 x geometric cross-section
//                  per gram), 1000 x g, Qabs, Qext.
//                A reader recovers kappa_sca as column 5 x 1e-4 x column 3 and g as
//                column 6 x 0.001.
//
// Numbers are written in the fixed layout 1PE14.6 (seven significant digits). Wavelengths and
// radii are rounded to those seven digits before the spheres are computed, so the file holds
// exactly the grid the efficiencies belong to. Magnitudes below 1e-99 are written as 0 so that
// every exponent has two digits. g is written with a magnitude of at most 0.9999999, never
// rounded up to 1.
#pragma once

#include "mcprep/optical_constants.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace mcprep {

struct Efficiency {
    double qabs = 0, qsca = 0, g = 0;
};

struct EfficiencyTable {
    std::vector<double> lambda_cm;    // descending
    std::vector<double> radius_cm;    // ascending
    std::vector<std::string> species; // column groups
    std::vector<Efficiency> q;        // [species][radius][wavelength]
    const Efficiency& at(std::size_t s, std::size_t i, std::size_t k) const {
        return q[(s * radius_cm.size() + i) * lambda_cm.size() + k];
    }
};

// Default grids of the tables.
inline constexpr int kMainWavelengths = 881; // d.q.aCSiGr
inline constexpr int kMainRadii = 12;
inline constexpr int kFluffyWavelengths = 308; // d.qXreal
inline constexpr int kFluffyRadii = 17;
inline constexpr int kTestWavelengths = 3066; // DustProp.out
inline constexpr double kLongestCm = 1.0;     // covers the 1300 um end of the dust grid
// 0.4 A: the power-law source reaches 6.8e18 Hz, its last bin centre lies at 4.44e-9 cm.
inline constexpr double kShortestCm = 4e-9;
inline constexpr double kMinRadiusUm = 0.005; // the classic MRN range
inline constexpr double kMaxRadiusUm = 0.25;
// Material density the run-time opacities assume for both carbon and silicate [g/cm^3].
inline constexpr double kGrainDensity = 2.5;
// Mass fractions of the dust: carbon and silicate abundances 0.0024 and 0.005208 per 0.007608.
inline constexpr double kCarbonMassFraction = 0.0024 / 0.007608;
inline constexpr double kSilicateMassFraction = 0.005208 / 0.007608;

// n points from `first` to `last`, equally spaced in the logarithm, both ends included, each
// rounded to seven significant digits.
std::vector<double> log_grid(int n, double first, double last);
// v rounded to the seven significant digits the tables are written with.
double round_to_table(double v);

// Amorphous carbon, silicate and graphite on the given grids (species 0, 1, 2).
EfficiencyTable compute_carbon_silicate_graphite(const OpticalData& d,
                                                 const std::vector<double>& lambda_cm,
                                                 const std::vector<double>& radius_cm);

// Porous composite grain: volume fractions of carbon and silicate in the solid follow the
// mass fractions (equal densities); `vacuum` is the pore volume fraction.
struct FluffyMix {
    double vacuum = 0.5;
    double carbon() const { return (1 - vacuum) * kCarbonMassFraction; }
    double silicate() const { return (1 - vacuum) * kSilicateMassFraction; }
};
EfficiencyTable compute_fluffy(const OpticalData& d, const std::vector<double>& lambda_cm,
                               const std::vector<double>& radius_cm, const FluffyMix& mix);

enum class Material { Carbon, Silicate, Graphite };
Material material_from_name(const std::string& name); // "carbon", "silicate", "graphite"
EfficiencyTable compute_single(const OpticalData& d, const std::vector<double>& lambda_cm,
                               double radius_cm, Material material);

// Size-averaged opacities of the carbon (species 0) and silicate (species 1) columns at table
// wavelength k, cm^2 per gram of dust: grains of the tabulated radii in numbers proportional to
// a^-3.5, each component normalised to its mass fraction at density 2.5 g/cm^3.
struct MixtureOpacity {
    double carbon_abs = 0, carbon_sca = 0, silicate_abs = 0, silicate_sca = 0;
    double extinction() const { return carbon_abs + carbon_sca + silicate_abs + silicate_sca; }
};
MixtureOpacity mrn_opacity(const EfficiencyTable& t, std::size_t k);

void write_carbon_silicate_graphite(const EfficiencyTable& t, const std::string& path);
void write_fluffy(const EfficiencyTable& t, const FluffyMix& mix, const std::string& path);
void write_test_table(const EfficiencyTable& t, const std::string& path);

} // namespace mcprep
