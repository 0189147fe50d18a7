/*
 * Builds the gas photoelectric cross-section table and the two coefficient files it is computed
 * from. convert_gas_data copies the published rows into the project's gas folder, keeping the
 * number texts unchanged. read_gas_coefficients reads those files back through read_rows and
 * checks them. gas_wavelengths then picks the table wavelengths, gas_cross_section evaluates each
 * one by choosing a fit by energy, and write_gas_table formats the rows. cmd_gas and cmd_gas_data
 * are the command entry points; the table command needs the converted files to exist already.
 */
#include "mcprep/gas.hpp"

#include "io/output_file.hpp"
#include "io/stop.hpp"
#include "io/text_input.hpp"
#include "mcprep/cli.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace mcprep {

namespace {

constexpr const char* kMcCammonFile = "morrison_mccammon_1983.dat";
constexpr const char* kVernerFile = "verner_1996_h_he.dat";
constexpr const char* kMcCammonSource = "MorrisonMcCammon1983_XsecFitParam.txt";
constexpr const char* kVernerSource = "verner96_photo.dat";
// Wavelength limits of the table: edges get a pair only when strictly inside them, and the
// logarithmic grid starts and ends exactly on them.
constexpr double kMinMicron = 1e-5, kMaxMicron = 1e4; // table range (0.1 A to 1 cm)
// An edge at wavelength l yields the points l(1 + 1e-6) and l(1 - 1e-6), so a pair spans 2e-6 in
// relative terms.
constexpr double kEdgeHalfWidth = 1e-6;               // relative offset of an edge pair

// Splits on commas, spaces, tabs and carriage returns. Runs of separators give no empty fields, so
// "1,, 2" yields two fields. Treating the carriage return as a separator keeps files with CRLF
// line ends readable.
std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : line) {
        if (ch == ',' || ch == ' ' || ch == '\t' || ch == '\r') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// The data rows of a text table: comment lines (#) and blank lines skipped; every row must
// hold `fields` numbers. Each row keeps its original texts and their values.
struct Row {
    std::vector<std::string> text;
    std::vector<double> value;
};

// Throws Stop naming the file and line when a row has the wrong field count or a field is not a
// finite number. Lines are counted over all lines, including comments and blanks. An empty table
// returns no rows, and each caller decides whether that is an error.
std::vector<Row> read_rows(const std::string& path, std::size_t fields) {
    std::ifstream in(path);
    if (!in) throw mc::Stop("cannot open '" + path + "'");
    std::vector<Row> rows;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const auto first = line.find_first_not_of(" \t\r");
        // A line of only whitespace counts as blank; '#' starts a comment only as its first
        // non-blank character.
        if (first == std::string::npos || line[first] == '#') continue;
        Row row;
        row.text = split_fields(line);
        if (row.text.size() != fields)
            throw mc::Stop(path + ", line " + std::to_string(number) + ": expected " +
                           std::to_string(fields) + " numbers, found " +
                           std::to_string(row.text.size()));
        for (const std::string& t : row.text) {
            double v = 0;
            if (!mc::io::parse_real(t, v) || !std::isfinite(v))
                throw mc::Stop(path + ", line " + std::to_string(number) + ": '" + t +
                               "' is not a number");
            row.value.push_back(v);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Columns in file order: Z, electron count, E_th, E_max, E0, sigma0, ya, P, yw, y0, y1; Z and the
// electron count are truncated to int.
VernerFit to_fit(const Row& r) {
    VernerFit f;
    f.z = static_cast<int>(r.value[0]);
    f.electrons = static_cast<int>(r.value[1]);
    f.e_th = r.value[2];
    f.e_max = r.value[3];
    f.e0 = r.value[4];
    f.sigma0 = r.value[5];
    f.ya = r.value[6];
    f.p = r.value[7];
    f.yw = r.value[8];
    f.y0 = r.value[9];
    f.y1 = r.value[10];
    return f;
}

} // namespace

// No range check here, because gas_cross_section picks the segment; e_kev must be non-zero, and
// the factor 1e-24 gives cm^2.
double McCammonSegment::sigma(double e_kev) const {
    return (c0 + c1 * e_kev + c2 * e_kev * e_kev) / (e_kev * e_kev * e_kev) * 1e-24;
}

double VernerFit::sigma(double e_ev) const {
    // Outside its validity range the fit contributes nothing.
    if (e_ev < e_th || e_ev > e_max) return 0;
    const double x = e_ev / e0 - y0;
    const double y = std::sqrt(x * x + y1 * y1);
    const double f = ((x - 1) * (x - 1) + yw * yw) * std::pow(y, 0.5 * p - 5.5) *
                     std::pow(1 + std::sqrt(y / ya), -p);
    // sigma0 is in Mb, and 1e-18 converts the result to cm^2.
    return sigma0 * f * 1e-18;
}

// Segments must be positive and increasing, and each must start exactly at the previous one's
// e_hi, because gas_cross_section finds a segment by its upper end alone. Shell rows other than
// Z=1,N=1 and Z=2,N=2 are skipped, and if either of these appears twice the later row wins.
GasCoefficients read_gas_coefficients(const std::string& data_dir) {
    const std::string dir = data_dir + "/gas/";
    GasCoefficients c;
    for (const Row& r : read_rows(dir + kMcCammonFile, 5))
        c.segments.push_back({r.value[0], r.value[1], r.value[2], r.value[3], r.value[4]});
    if (c.segments.empty()) throw mc::Stop(dir + kMcCammonFile + " holds no fit segment");
    for (std::size_t i = 0; i < c.segments.size(); ++i) {
        const McCammonSegment& s = c.segments[i];
        if (!(s.e_lo > 0 && s.e_hi > s.e_lo) || (i > 0 && s.e_lo != c.segments[i - 1].e_hi))
            throw mc::Stop(dir + kMcCammonFile +
                           ": fit segments must be contiguous with increasing energies");
    }
    bool have_h = false, have_he = false;
    for (const Row& r : read_rows(dir + kVernerFile, 11)) {
        const VernerFit f = to_fit(r);
        if (f.z == 1 && f.electrons == 1) {
            c.hydrogen = f;
            have_h = true;
        } else if (f.z == 2 && f.electrons == 2) {
            c.helium = f;
            have_he = true;
        }
    }
    if (!have_h || !have_he)
        throw mc::Stop(dir + kVernerFile + " must hold the H I (1 1) and He I (2 2) fits");
    return c;
}

GasCrossSection gas_cross_section(const GasCoefficients& c, double e_ev) {
    GasCrossSection s;
    // The negated comparison also returns all zeros for a NaN energy.
    if (!(e_ev >= c.hydrogen.e_th)) return s;
    // Segment limits are stored in keV; lo and hi are in eV like e_ev.
    const double lo = c.segments.front().e_lo * 1e3, hi = c.segments.back().e_hi * 1e3;
    if (e_ev < lo) {
        s.hydrogen = c.hydrogen.sigma(e_ev);
        s.helium = kHeliumPerHydrogen * c.helium.sigma(e_ev);
    } else if (e_ev <= hi) {
        const double e = e_ev * 1e-3;
        // Because segments are contiguous and e >= lo, the first segment whose upper end lies
        // above e is the one with e_lo <= e < e_hi.
        auto seg = std::find_if(c.segments.begin(), c.segments.end(),
                                [&](const McCammonSegment& g) { return e < g.e_hi; });
        if (seg == c.segments.end()) --seg; // e == hi: the last segment includes its end
        s.mccammon = seg->sigma(e);
    } else {
        const McCammonSegment& last = c.segments.back();
        // Continues the last segment from its value at e_hi, falling as E^-3, so the tail joins it
        // continuously. For example, at twice hi the tail is one eighth of sigma(e_hi).
        s.tail = last.sigma(last.e_hi) * std::pow(hi / e_ev, 3);
    }
    return s;
}

// Edge energies are the two thresholds and every segment boundary, sorted with exact duplicates
// removed, so a boundary shared by neighbouring segments appears once.
std::vector<double> gas_wavelengths(const GasCoefficients& c) {
    std::vector<double> edges = {c.hydrogen.e_th, c.helium.e_th};
    for (const McCammonSegment& s : c.segments)
        edges.push_back(s.e_lo * 1e3);
    edges.push_back(c.segments.back().e_hi * 1e3);
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    std::vector<double> lambda;
    for (double e : edges) {
        // Wavelength from energy via h c; the hydrogen threshold near 13.6 eV gives about 0.0912
        // um.
        const double l = kHcEvMicron / e;
        if (l <= kMinMicron || l >= kMaxMicron) continue;
        lambda.push_back(l * (1 + kEdgeHalfWidth)); // just below the edge energy
        lambda.push_back(l * (1 - kEdgeHalfWidth)); // just above it
    }
    // The remaining rows form a logarithmic grid whose first point is exactly 1e4 um (j = 0) and
    // whose last is exactly 1e-5 um (j = base - 1), so the table holds kGasRows points in all.
    const int base = kGasRows - static_cast<int>(lambda.size());
    for (int j = 0; j < base; ++j)
        lambda.push_back(kMaxMicron *
                         std::pow(kMinMicron / kMaxMicron, static_cast<double>(j) / (base - 1)));
    // Sorting interleaves the edge pairs with the grid in decreasing wavelength, the order the
    // table is written in.
    std::sort(lambda.begin(), lambda.end(), std::greater<>());
    // Neighbours must differ by more than half a pair's width. A grid point landing that close to
    // an edge point stops the run instead of blurring the edge.
    for (std::size_t i = 1; i < lambda.size(); ++i)
        if (!(lambda[i] < lambda[i - 1] * (1 - 0.5 * kEdgeHalfWidth)))
            throw mc::Stop("gas table: a grid point falls onto an absorption edge at " +
                           std::to_string(lambda[i]) + " um");
    return lambda;
}

void write_gas_table(const GasCoefficients& c, const std::string& path) {
    const std::vector<double> lambda = gas_wavelengths(c);
    mc::io::OutputFile out(path);
    out << "# d.qGas (mcprep gas): photoelectric absorption of neutral interstellar gas of solar "
           "abundances; 881 wavelengths in decreasing order\n"
           "# 0 below 13.6 eV; 13.6-30 eV H I + 0.1 He I photo-ionisation (Verner et al. 1996 "
           "ApJ 465 487); 0.03-10 keV Morrison & McCammon 1983 ApJ 270 119; above 10 keV its "
           "last segment continued as E^-3\n"
           "# sigma in cm^2 per H atom (He/H = 0.1 by number); kappa = sigma_total / (1.4 m_H) "
           "in cm^2 per gram of gas with m_H = 1.6726e-24 g\n"
           "# lambda[um] nu[Hz] E[eV] sigma_total sigma_HI sigma_HeI sigma_MM83 sigma_tail "
           "reserved(0) kappa[cm^2/g]\n";
    for (double l : lambda) {
        // Energy from wavelength via h c; the frequency below uses c / lambda, with lambda
        // converted from um to cm by 1e-4.
        const double e = kHcEvMicron / l;
        const GasCrossSection s = gas_cross_section(c, e);
        char line[256];
        // Column 9 is always 0.0, and column 10 divides the total cross-section by the gas mass
        // per H atom.
        std::snprintf(line, sizeof line, " %.9e %.9e %.9e %.6e %.6e %.6e %.6e %.6e %.1f %.6e\n", l,
                      kLightSpeed / (l * 1e-4), e, s.total(), s.hydrogen, s.helium, s.mccammon,
                      s.tail, 0.0, s.total() / kGasMassPerH);
        out << line;
    }
    // commit() is reached only after every row is formatted, so an exception on the way leaves it
    // uncalled.
    out.commit();
}

// Creates the target folder first. Each output block is scoped, so the segment file is committed
// before the shell source is even read; a failure reading the second source leaves the first file
// already written.
void convert_gas_data(const std::string& from_dir, const std::string& to_dir) {
    const std::string gas_dir = to_dir + "/gas";
    std::error_code ec;
    std::filesystem::create_directories(gas_dir, ec);
    if (ec) throw mc::Stop("cannot create '" + gas_dir + "': " + ec.message());

    const std::vector<Row> mm = read_rows(from_dir + "/" + kMcCammonSource, 5);
    {
        mc::io::OutputFile out(gas_dir + "/" + kMcCammonFile);
        out << "# Photoelectric absorption cross-section of interstellar gas of solar abundances "
               "per hydrogen atom:\n"
               "# coefficients of the analytic fit of Morrison, R. & McCammon, D. 1983, ApJ 270, "
               "119 (Table 2).\n"
               "# sigma(E) = (c0 + c1 E + c2 E^2) E^-3 x 1e-24 cm^2 per H atom, E in keV, for "
               "E_lo <= E < E_hi.\n"
               "# Converted by 'mcprep gas-data' from "
            << kMcCammonSource
            << " (numbers copied unchanged).\n"
               "# E_lo[keV] E_hi[keV] c0 c1[keV^-1] c2[keV^-2]\n";
        // The original field texts are joined with single spaces, so the digits stay exactly as in
        // the source and only the separators change.
        for (const Row& r : mm) {
            std::string line;
            for (const std::string& t : r.text)
                line += " " + t;
            out << line << "\n";
        }
        out.commit();
    }
    const std::vector<Row> vf = read_rows(from_dir + "/" + kVernerSource, 11);
    {
        mc::io::OutputFile out(gas_dir + "/" + kVernerFile);
        out << "# Outer-shell photo-ionisation cross-sections of H I and He I: analytic fits of\n"
               "# Verner, D. A., Ferland, G. J., Korista, K. T. & Yakovlev, D. G. 1996, ApJ 465, "
               "487.\n"
               "# sigma(E) = sigma0 F(y) with 1 Mb = 1e-18 cm^2; x = E/E0 - y0, y = sqrt(x^2 + "
               "y1^2),\n"
               "# F(y) = [(x - 1)^2 + yw^2] y^(0.5 P - 5.5) (1 + sqrt(y / ya))^(-P), valid for "
               "E_th <= E <= E_max.\n"
               "# Converted by 'mcprep gas-data' from "
            << kVernerSource
            << ": the rows of H I and He I (numbers copied unchanged).\n"
               "# Z N_electrons E_th[eV] E_max[eV] E0[eV] sigma0[Mb] ya P yw y0 y1\n";
        int kept = 0;
        for (const Row& r : vf) {
            const int z = static_cast<int>(r.value[0]), ne = static_cast<int>(r.value[1]);
            if (!((z == 1 && ne == 1) || (z == 2 && ne == 2))) continue;
            std::string line;
            for (const std::string& t : r.text)
                line += " " + t;
            out << line << "\n";
            ++kept;
        }
        // The number of kept rows must be exactly two, and the file is committed only after this
        // check.
        if (kept != 2)
            throw mc::Stop(from_dir + "/" + kVernerSource + ": expected one H I and one He I row");
        out.commit();
    }
}

namespace {
const char* const kGasHelp = R"(usage: mcprep gas --out FILE [--data DIR]

Writes the gas opacity table that mc reads as input/d.qGas (with jgas = 1): 4 header lines,
then 881 lines of 10 values, wavelengths decreasing from 1e4 um to 1e-5 um:
  1 wavelength [um]   2 frequency [Hz]   3 photon energy [eV]
  4 total cross-section per H atom [cm^2]   5 its H I part   6 its He I part
  7 its Morrison & McCammon part   8 its part from the E^-3 continuation   9 reserved, 0
  10 opacity [cm^2 per gram of gas] = column 4 / (1.4 m_H)
Physics: photoelectric absorption by neutral interstellar gas of solar abundances:
  below 13.6 eV        0 (nothing can be ionised)
  13.6 eV - 30 eV      H I and He I photo-ionisation, analytic fits of Verner, Ferland,
                       Korista & Yakovlev 1996, ApJ 465, 487 (He/H = 0.1 by number)
  0.03 keV - 10 keV    Morrison & McCammon 1983, ApJ 270, 119, Table 2 (H, He and metals)
  above 10 keV         the last Morrison & McCammon segment continued as E^-3
Every edge is resolved by a pair of wavelengths 1e-6 apart (relative).

  --out FILE   table to write (written to a temporary name, then renamed)
  --data DIR   the project's data folder holding gas/morrison_mccammon_1983.dat and
               gas/verner_1996_h_he.dat (default: the data folder of this source tree)
)";

const char* const kGasDataHelp = R"(usage: mcprep gas-data [--from DIR] [--data DIR]

Rebuilds the project's copies of the gas coefficients, DIR/gas/morrison_mccammon_1983.dat and
DIR/gas/verner_1996_h_he.dat, from the published files MorrisonMcCammon1983_XsecFitParam.txt
and verner96_photo.dat in the --from folder. The numbers are copied unchanged (only the H I
and He I rows of the Verner table are kept); each file gets a header with the citation, the
formula and the units.

  --from DIR   folder with the published files (default: <data>/../../shared/optdata/gas)
  --data DIR   the project's data folder (default: the data folder of this source tree)
)";
} // namespace

// Help is checked before Options parses the arguments, so --help works without --out. Options
// accepts only the listed keys, --out is mandatory, and data_directory supplies the data folder.
int cmd_gas(const Args& args) {
    if (wants_help(args)) {
        std::cout << kGasHelp;
        return 0;
    }
    const Options o(args, "gas", {{"out"}, {"data"}});
    const std::string out = o.required("out");
    write_gas_table(read_gas_coefficients(data_directory(o)), out);
    return 0;
}

int cmd_gas_data(const Args& args) {
    if (wants_help(args)) {
        std::cout << kGasDataHelp;
        return 0;
    }
    const Options o(args, "gas-data", {{"from"}, {"data"}});
    const std::string data = data_directory(o);
    // Without --from, the published files are looked for relative to the data folder.
    const std::string from = o.text("from", data + "/../../shared/optdata/gas");
    convert_gas_data(from, data);
    std::cout << "gas coefficients written to " << data << "/gas/\n";
    return 0;
}

} // namespace mcprep
