/*
 * Turns tables of wavelength and two optical columns into complex refractive indices n + ik for
 * silicate, amorphous carbon and graphite, interpolating log-log inside a table and extending by
 * fixed power laws beyond it. load_optical_data reads every table from the data directory's
 * optical/ folder once, and the *_index functions then work only on that loaded OpticalData.
 * Carbon below its table switches to free-atom scattering factors, which use a second table of
 * their own. The second half converts the published source files (Draine's callindex tables, a
 * Cloudy rfi file, a Henke nff file) into the ascending three-column tables that read_nk_table
 * accepts.
 */
#include "mcprep/optical_constants.hpp"

#include "io/output_file.hpp"
#include "io/stop.hpp"
#include "io/text_input.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mcprep {

namespace {

// Physical constants (CODATA 2018).
constexpr double kHcEvUm = 1.239841984;              // h c [eV um]
// Used in carbon_index together with the wavelength converted to cm.
constexpr double kElectronRadius = 2.8179403262e-13; // classical electron radius [cm]
constexpr double kAvogadro = 6.02214076e23;
constexpr double kCarbonMolarMass = 12.011; // [g/mol]

// Seventeen significant digits, so a message shows a value exactly as it was compared.
std::string num(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

// Splits on runs of blanks; a blank line gives an empty vector.
std::vector<std::string> split_ws(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream s(line);
    std::string tok;
    while (s >> tok)
        out.push_back(tok);
    return out;
}

// Blank or whitespace-only lines count as comments as well as lines whose first non-blank
// character is '#'.
bool is_comment(const std::string& line) {
    const auto p = line.find_first_not_of(" \t");
    return p == std::string::npos || line[p] == '#';
}

} // namespace

// Each data row must hold exactly three numbers, and wavelengths must be positive and strictly
// ascending, so duplicates are refused. At least two rows are needed, because interpolation needs
// one interval.
NkTable read_nk_table(const std::string& path) {
    mc::io::TextReader in(path);
    NkTable t;
    t.path = path;
    while (!in.at_end()) {
        const std::string line = in.read_line("a table row");
        if (is_comment(line)) continue;
        const auto tok = split_ws(line);
        double v[3];
        if (tok.size() != 3) in.fail("expected three numbers per row");
        for (int i = 0; i < 3; ++i)
            if (!mc::io::parse_real(tok[i], v[i]))
                in.fail("cannot read a number from '" + tok[i] + "'");
        // Written as a negated test so that NaN is refused too.
        if (!(v[0] > 0)) in.fail("wavelength must be positive");
        if (!t.lambda_um.empty() && !(v[0] > t.lambda_um.back()))
            in.fail("wavelengths must ascend strictly");
        t.lambda_um.push_back(v[0]);
        t.c1.push_back(v[1]);
        t.c2.push_back(v[2]);
    }
    if (t.lambda_um.size() < 2) throw mc::InputError(path + ": fewer than two table rows");
    return t;
}

// Interpolates linearly in log wavelength. When both neighbours have the same sign, it works in
// log |y|, which reproduces a power law exactly: with x = 1, 2 and y = 1, 4 at lam = 1.5, f = log
// 1.5 / log 2 ≈ 0.585 and the result is 4^0.585 ≈ 2.25 = 1.5^2.
double interp_log(const NkTable& t, const std::vector<double>& y, double lam) {
    const auto& x = t.lambda_um;
    // The negated range test also refuses NaN.
    if (!(lam >= x.front() && lam <= x.back()))
        throw mc::Stop("wavelength " + num(lam) + " um outside the table " + t.path + " (" +
                       num(x.front()) + " to " + num(x.back()) + " um); no extrapolation rule");
    // upper_bound finds the first entry above lam, so x[j-1] <= lam < x[j]; j is at least 1
    // because lam >= front.
    std::size_t j = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), lam) - x.begin());
    // For lam equal to the last wavelength, upper_bound returns end; clamping uses the last
    // interval with f = 1, which gives y.back().
    if (j >= x.size()) j = x.size() - 1; // lam == last entry
    const std::size_t i = j - 1;
    const double f = std::log(lam / x[i]) / std::log(x[j] / x[i]);
    const double y0 = y[i], y1 = y[j];
    // A zero or a sign change between the neighbours has no logarithm, so such intervals fall back
    // to linear interpolation in y.
    if ((y0 > 0 && y1 > 0) || (y0 < 0 && y1 < 0)) {
        const double s = y0 > 0 ? 1.0 : -1.0;
        return s * std::exp((1 - f) * std::log(std::abs(y0)) + f * std::log(std::abs(y1)));
    }
    return (1 - f) * y0 + f * y1;
}

// The first column holds n - 1, so adding 1 gives n; the second column is k.
std::complex<double> table_index(const NkTable& t, double lam) {
    return {1.0 + interp_log(t, t.c1, lam), interp_log(t, t.c2, lam)};
}

namespace {

// Power-law exponent of a column over the table's first (shortest-wavelength) interval.
double short_end_exponent(const NkTable& t, const std::vector<double>& y) {
    // Needs both of the first two entries to be positive. For example, y doubling while the
    // wavelength doubles gives exponent 1.
    if (!(y[0] > 0 && y[1] > 0)) throw mc::Stop(t.path + ": no power law at the short end");
    return std::log(y[1] / y[0]) / std::log(t.lambda_um[1] / t.lambda_um[0]);
}

// Wavelengths below kXrayExtension times the shortest table wavelength are refused instead of
// extrapolated.
void check_extension(const NkTable& t, double lam) {
    if (lam < kXrayExtension * t.lambda_um.front())
        throw mc::Stop("wavelength " + num(lam) + " um too far below the table " + t.path +
                       " (shortest " + num(t.lambda_um.front()) + " um)");
}

} // namespace

// Below the table, n - 1 scales as lambda^2 from the first row, so halving the wavelength quarters
// it. k follows the power law of the first interval.
std::complex<double> xray_extended_index(const NkTable& t, double lam) {
    if (lam >= t.lambda_um.front()) return table_index(t, lam);
    check_extension(t, lam);
    const double r = lam / t.lambda_um.front();
    return {1.0 + t.c1.front() * r * r, t.c2.front() * std::pow(r, short_end_exponent(t, t.c2))};
}

std::string default_data_dir() {
    namespace fs = std::filesystem;
    // An installed mcprep finds its data beside itself (PREFIX/bin/../share/torusmc/data); a
    // mcprep in the build tree uses the checkout's data folder it was configured with.
    std::error_code ec;
    // Resolves the running binary through /proc; if that fails, ec is set and the installed layout
    // is skipped. The binary's folder is bin, and its parent is taken as PREFIX.
    const fs::path installed = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() /
                               "share" / "torusmc" / "data";
    // The installed layout counts only if it has an optical subfolder.
    if (!ec && fs::is_directory(installed / "optical", ec)) return installed.string();
#ifdef MCPREP_DATA_DIR
    return MCPREP_DATA_DIR;
#else
    return "data";
#endif
}

// Every table is read at once, so one missing or malformed file stops the whole load; graphite is
// indexed by axis and then by radius set.
OpticalData load_optical_data(const std::string& data_dir) {
    const std::string dir = data_dir + "/optical/";
    OpticalData d;
    d.silicate = read_nk_table(dir + kSilicateFile);
    d.carbon_ac1 = read_nk_table(dir + kCarbonAc1File);
    d.carbon_henke = read_nk_table(dir + kCarbonHenkeFile);
    for (int a = 0; a < 2; ++a)
        for (int s = 0; s < 2; ++s)
            d.graphite[a][s] = read_nk_table(dir + kGraphiteFiles[a][s]);
    return d;
}

std::complex<double> silicate_index(const OpticalData& d, double lam) {
    return xray_extended_index(d.silicate, lam);
}

// Uses three regimes: the AC1 table inside its range, free-atom scattering factors below it, and a
// fixed rule above it.
std::complex<double> carbon_index(const OpticalData& d, double lam) {
    const NkTable& t = d.carbon_ac1;
    if (lam < t.lambda_um.front()) {
        // Scattering by (nearly) free atoms: n = 1 - (N r_e lambda^2 / 2 pi)(f1 - i f2).
        const double n_atoms = kCarbonAc1Density * kAvogadro / kCarbonMolarMass;
        const double lam_cm = lam * 1e-4;
        // A dimensionless factor: number density times r_e times lambda^2 in cm, divided by 2 pi.
        const double c = n_atoms * kElectronRadius * lam_cm * lam_cm / (2 * M_PI);
        const NkTable& h = d.carbon_henke;
        if (lam >= h.lambda_um.front())
            return {1.0 - c * interp_log(h, h.c1, lam), c * interp_log(h, h.c2, lam)};
        check_extension(h, lam);
        const double r = lam / h.lambda_um.front();
        // Below the Henke table f1 is held at its first value, and f2 follows the power law of the
        // table's first interval.
        return {1.0 - c * h.c1.front(),
                c * h.c2.front() * std::pow(r, short_end_exponent(h, h.c2))};
    }
    // Beyond the long end, n - 1 stays at its last value and k falls as 1/lambda from the last
    // row.
    if (lam > t.lambda_um.back()) {
        const double l0 = t.lambda_um.back();
        return {1.0 + t.c1.back(), t.c2.back() * l0 / lam};
    }
    return table_index(t, lam);
}

std::complex<double> graphite_index(const OpticalData& d, GraphiteAxis axis, double radius_um,
                                    double lam) {
    // Radii below the switch use set 0, which the converter fills from the 0.01 um files; larger
    // radii use set 1, filled from the 0.10 um files.
    const int set = radius_um < kGraphiteSwitchRadiusUm ? 0 : 1;
    return xray_extended_index(d.graphite[static_cast<int>(axis)][set], lam);
}

// ---------------------------------------------------------------------------------------------
// Converter from the published files.

namespace {

struct Row {
    double lam, c1, c2;
};

// Line numbers count from 1, and 0 marks a file-level problem.
[[noreturn]] void bad_source(const std::string& path, int line, const std::string& what) {
    throw mc::InputError(path + ", line " + std::to_string(line) + ": " + what);
}

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw mc::InputError("cannot open input file " + path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // Strips the carriage return of CRLF files, so it does not end up in the last token.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

double number(const std::string& path, int line, const std::string& tok) {
    double v = 0;
    if (!mc::io::parse_real(tok, v))
        bad_source(path, line, "cannot read a number from '" + tok + "'");
    return v;
}

// Draine's "callindex.out" tables: 4 header lines (the 4th gives the row count), a column
// heading, then wavelength [um], eps1 - 1, eps2, n - 1, k in descending wavelength.
std::vector<Row> read_draine(const std::string& path) {
    const auto lines = read_lines(path);
    if (lines.size() < 6) bad_source(path, static_cast<int>(lines.size()), "file too short");
    // Index 3 is the fourth line, whose first token is the row count.
    const auto head = split_ws(lines[3]);
    if (head.empty() || lines[3].find("number of wavelengths") == std::string::npos)
        bad_source(path, 4, "expected the number of wavelengths");
    const int count = static_cast<int>(number(path, 4, head[0]));
    std::vector<Row> rows;
    // Data start after the four header lines and the heading. Only columns 0, 3 and 4 (wavelength,
    // n - 1, k) are kept, and the dielectric columns are dropped.
    for (std::size_t i = 5; i < lines.size(); ++i) {
        const auto tok = split_ws(lines[i]);
        if (tok.empty()) continue;
        const int ln = static_cast<int>(i) + 1;
        if (tok.size() != 5) bad_source(path, ln, "expected five columns");
        rows.push_back(
            {number(path, ln, tok[0]), number(path, ln, tok[3]), number(path, ln, tok[4])});
    }
    if (static_cast<int>(rows.size()) != count)
        bad_source(path, static_cast<int>(lines.size()),
                   "header announces " + std::to_string(count) + " rows, found " +
                       std::to_string(rows.size()));
    return rows;
}

// Cloudy's "rfi" files: '#' comments, "value # comment" settings, among them the complex data
// code (2: the columns are n - 1 and k) and the number of data points, then the rows.
std::vector<Row> read_rfi(const std::string& path) {
    const auto lines = read_lines(path);
    int code = -1;
    std::size_t i = 0;
    int count = -1;
    for (; i < lines.size(); ++i) {
        if (is_comment(lines[i])) continue;
        const auto tok = split_ws(lines[i]);
        const int ln = static_cast<int>(i) + 1;
        // The setting's value is the first token on its line.
        if (lines[i].find("complex data code") != std::string::npos)
            code = static_cast<int>(number(path, ln, tok[0]));
        if (lines[i].find("number of data points") != std::string::npos) {
            count = static_cast<int>(number(path, ln, tok[0]));
            // break skips the loop's own increment, so i is advanced here and row reading starts
            // on the line after the count.
            ++i;
            break;
        }
    }
    if (code != 2) bad_source(path, 0, "expected complex data code 2 (columns n-1 and k)");
    if (count <= 0) bad_source(path, 0, "number of data points not found");
    std::vector<Row> rows;
    // Stops once count rows are read, so any lines after them are ignored.
    for (; i < lines.size() && static_cast<int>(rows.size()) < count; ++i) {
        if (is_comment(lines[i])) continue;
        const auto tok = split_ws(lines[i]);
        const int ln = static_cast<int>(i) + 1;
        // Extra columns beyond the third are allowed and ignored.
        if (tok.size() < 3) bad_source(path, ln, "expected three columns");
        rows.push_back(
            {number(path, ln, tok[0]), number(path, ln, tok[1]), number(path, ln, tok[2])});
    }
    if (static_cast<int>(rows.size()) != count)
        bad_source(path, static_cast<int>(lines.size()), "fewer rows than announced");
    return rows;
}

// Henke's ".nff" tables: heading "E(eV) f1 f2", then photon energy [eV], f1, f2; f1 = -9999
// where it is undefined. Rows are turned into wavelength [um] = hc / E.
std::vector<Row> read_nff(const std::string& path) {
    const auto lines = read_lines(path);
    if (lines.empty() || lines[0].find("f1") == std::string::npos)
        bad_source(path, 1, "expected the heading E(eV) f1 f2");
    std::vector<Row> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto tok = split_ws(lines[i]);
        if (tok.empty()) continue;
        const int ln = static_cast<int>(i) + 1;
        if (tok.size() != 3) bad_source(path, ln, "expected three columns");
        const double e = number(path, ln, tok[0]);
        const double f1 = number(path, ln, tok[1]);
        // -9999 marks an undefined f1, and such rows are left out.
        if (f1 == -9999.0) continue;
        // Converts energy to wavelength: E = 1239.841984 eV gives 0.001 um. Row order is left to
        // write_table, which sorts.
        rows.push_back({kHcEvUm / e, f1, number(path, ln, tok[2])});
    }
    return rows;
}

// Takes rows by value and sorts them ascending, then writes the header lines with '# ', the row
// count, and one row per line. lambda_digits sets the mantissa digits of the wavelength only.
void write_table(const std::string& path, const std::vector<std::string>& header,
                 std::vector<Row> rows, int lambda_digits) {
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.lam < b.lam; });
    // After sorting, any two equal wavelengths sit next to each other, so this one pass finds
    // every repeat.
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (!(rows[i].lam > rows[i - 1].lam))
            throw mc::Stop(path + ": repeated wavelength " + num(rows[i].lam));
    mc::io::OutputFile out(path);
    for (const auto& h : header)
        out << "# " << h << "\n";
    out << "# rows: " << std::to_string(rows.size()) << "\n";
    char buf[128];
    for (const auto& r : rows) {
        std::snprintf(buf, sizeof buf, "%.*E  %.6E  %.6E\n", lambda_digits, r.lam, r.c1, r.c2);
        out << buf;
    }
    // commit is reached only when every row has been formatted.
    out.commit();
}

} // namespace

std::vector<std::string> convert_optdata(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    const std::string dir = to + "/optical";
    std::error_code ec;
    // Uses the error-code overload so a failure becomes a Stop carrying the system message.
    fs::create_directories(dir, ec);
    if (ec) throw mc::Stop("cannot create directory " + dir + ": " + ec.message());
    const std::string tool = "Converted by `mcprep dust --convert-optdata` from ";
    const std::string nk_cols = "columns: wavelength [um], n-1, k; ascending wavelength";
    std::vector<std::string> written;

    {
        const std::string src = "silicate/callindex.out_sil.D03";
        write_table(dir + "/" + kSilicateFile,
                    {"Astronomical silicate, B.T. Draine 2003, ApJ 598, 1017 and 1026",
                     "(with the O, Mg, Si and Fe X-ray edges)",
                     tool + src + " (columns wave, Re(n)-1, Im(n))", nk_cols},
                    read_draine(from + "/" + src), 6);
        written.push_back(dir + "/" + kSilicateFile);
    }
    // Index a follows the axis order of kGraphiteFiles, and index s follows its radius sets.
    const char* axis_src[2] = {"CpaD03", "CpeD03"};
    const char* axis_name[2] = {"E parallel to the c-axis", "E perpendicular to the c-axis"};
    const char* set_src[2] = {"0.01", "0.10"};
    for (int a = 0; a < 2; ++a)
        for (int s = 0; s < 2; ++s) {
            const std::string src =
                std::string("graphite/callindex.out_") + axis_src[a] + "_" + set_src[s];
            auto rows = read_draine(from + "/" + src);
            // The shortest-wavelength row of the graphite tables (6.1992e-5 um) is an artefact:
            // n-1 and k drop by orders of magnitude. It lies below the shortest wavelength any
            // grain table needs, so it is simply dropped.
            std::sort(rows.begin(), rows.end(),
                      [](const Row& x, const Row& y) { return x.lam < y.lam; });
            // After the ascending sort, the first row is the shortest wavelength, which is the one
            // being dropped.
            rows.erase(rows.begin());
            const std::string out = dir + "/" + kGraphiteFiles[a][s];
            write_table(out,
                        {std::string("Graphite, ") + axis_name[a] + ", for grains of radius " +
                             set_src[s] + " um; B.T. Draine 2003, ApJ 598, 1017 and 1026",
                         tool + src + " (columns wave, Re(n)-1, Im(n))",
                         "the artefact row at 6.1992e-5 um (n-1 and k collapse) is dropped",
                         nk_cols},
                        rows, 6);
            written.push_back(out);
        }
    {
        const std::string src = "amorphous_carbon/ac1-amcarb.rfi";
        write_table(dir + "/" + kCarbonAc1File,
                    {"Amorphous carbon AC1, F. Rouleau & P.G. Martin 1991, ApJ 377, 526; density "
                     "1.85 g/cm^3",
                     tool + src + " (Cloudy data library; columns wavelength, n-1, k)", nk_cols},
                    read_rfi(from + "/" + src), 4);
        written.push_back(dir + "/" + kCarbonAc1File);
    }
    {
        const std::string src = "xray/c.nff";
        write_table(dir + "/" + kCarbonHenkeFile,
                    {"Atomic scattering factors of carbon, B.L. Henke, E.M. Gullikson & J.C. Davis "
                     "1993, ADNDT 54, 181",
                     tool + src +
                         ": wavelength [um] = 1.239841984 / E[eV]; rows without f1 "
                         "(f1 = -9999, below about 29 eV) are left out",
                     "columns: wavelength [um], f1, f2; ascending wavelength"},
                    read_nff(from + "/" + src), 7);
        written.push_back(dir + "/" + kCarbonHenkeFile);
    }
    return written;
}

} // namespace mcprep
