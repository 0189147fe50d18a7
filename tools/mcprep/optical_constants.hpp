// Optical constants of the grain materials: the project's own tables under <data>/optical/,
// their interpolation and extrapolation rules, and the converter that rebuilds those tables
// from the published files.
//
// Table format (one file per material): comment lines starting with '#' (title, citation,
// units, origin), then one row per wavelength with three numbers, ascending wavelength.
// For refractive-index tables the columns are wavelength [um], n - 1, k; n - 1 rather than n
// keeps the X-ray values, where n differs from 1 by 1e-6, at full precision. The carbon X-ray
// table holds wavelength [um] and the atomic scattering factors f1, f2 instead.
#pragma once

#include <complex>
#include <string>
#include <vector>

namespace mcprep {

struct NkTable {
    std::string path;              // file the table was read from
    std::vector<double> lambda_um; // strictly ascending
    std::vector<double> c1;        // n - 1 (f1 for the scattering-factor table)
    std::vector<double> c2;        // k     (f2 for the scattering-factor table)
};

// Reads one table of the project format; mc::InputError on a malformed file, mc::Stop when
// the wavelengths do not ascend strictly.
NkTable read_nk_table(const std::string& path);

// Interpolation in log(wavelength) of a value that is interpolated in log|value| when both
// neighbours have the same sign and linearly where it changes sign or is zero. The argument
// must lie inside the table (mc::Stop otherwise: no silent extrapolation).
double interp_log(const NkTable& t, const std::vector<double>& column, double lambda_um);

// Complex refractive index n + ik from a refractive-index table.
std::complex<double> table_index(const NkTable& t, double lambda_um);

// The same, continued shortward of the table into the hard X-ray, where every electron
// scatters as a free one and absorption falls steeply with energy: n - 1 proportional to
// lambda^2 and k a power law with the exponent of the table's last interval. Allowed down to
// kXrayExtension times the shortest tabulated wavelength (mc::Stop beyond).
std::complex<double> xray_extended_index(const NkTable& t, double lambda_um);
inline constexpr double kXrayExtension = 0.5;

enum class GraphiteAxis { Parallel = 0, Perpendicular = 1 };

// Graphite's far-infrared constants depend on grain size through the free-electron mean free
// path: the tables for 0.01 um grains are used below this radius, those for 0.10 um above.
inline constexpr double kGraphiteSwitchRadiusUm = 0.05;

// Density of Rouleau & Martin's AC1 sample [g/cm^3], used to turn the Henke atomic scattering
// factors into a refractive index.
inline constexpr double kCarbonAc1Density = 1.85;

struct OpticalData {
    NkTable silicate;       // Draine 2003 astronomical silicate
    NkTable carbon_ac1;     // Rouleau & Martin 1991 amorphous carbon AC1
    NkTable carbon_henke;   // Henke et al. 1993 atomic scattering factors of carbon
    NkTable graphite[2][2]; // [axis][0: 0.01 um constants, 1: 0.10 um constants], Draine 2003
};

// The data folder of an installed mcprep (PREFIX/share/torusmc/data), else the one the build was
// configured with (MCPREP_DATA_DIR), else "data".
std::string default_data_dir();
// Reads the tables from <data_dir>/optical/.
OpticalData load_optical_data(const std::string& data_dir);

// Refractive indices at a wavelength in micrometres. Silicate and graphite continue below
// their tables by xray_extended_index.
std::complex<double> silicate_index(const OpticalData& d, double lambda_um);
// AC1 inside its table (12.38 A to 9118 um). Shortward, from the Henke factors:
// n - 1 = -(N r_e lambda^2 / 2 pi) f1, k = (N r_e lambda^2 / 2 pi) f2 with N the carbon atoms per
// cm^3 at the AC1 density; below the Henke table (0.41 A) f1 stays at its last value and f2
// continues as a power law. Longward of AC1, n stays at its last value and k falls as 1/lambda,
// the trend of the table's own far-infrared end.
std::complex<double> carbon_index(const OpticalData& d, double lambda_um);
std::complex<double> graphite_index(const OpticalData& d, GraphiteAxis axis, double radius_um,
                                    double lambda_um);

// Rebuilds the project tables in <to_data_dir>/optical/ from the published collection in
// from_dir (silicate/, graphite/, amorphous_carbon/, xray/). Returns the files written.
std::vector<std::string> convert_optdata(const std::string& from_dir,
                                         const std::string& to_data_dir);

// File names of the project tables inside <data>/optical/.
inline constexpr const char* kSilicateFile = "silicate_draine2003.dat";
inline constexpr const char* kCarbonAc1File = "amorphous_carbon_ac1_rouleau1991.dat";
inline constexpr const char* kCarbonHenkeFile = "carbon_xray_factors_henke1993.dat";
// [axis][size set]
inline constexpr const char* kGraphiteFiles[2][2] = {
    {"graphite_parallel_a0.01_draine2003.dat", "graphite_parallel_a0.10_draine2003.dat"},
    {"graphite_perpendicular_a0.01_draine2003.dat", "graphite_perpendicular_a0.10_draine2003.dat"}};

} // namespace mcprep
