/*
 * Describes the parameter file input/mc.inp as data: an ordered list of value lines, each with its
 * label text and the named fields it reads, plus the units and meanings of the model-14
 * parameters. parameter_layout builds this list once and returns the same static copy.
 * compose_parameter_file uses it to write a file from caller-supplied value text, and layout_table
 * turns it into tab-separated documentation rows. Both insert the model-parameter lines right
 * after the entry at index kModelParameterCountLine, so the entry order in make_layout is the
 * order of the file.
 */
#include "config/parameter_layout.hpp"

namespace mc {

namespace {

using V = ParameterFileValues;

// The entries are listed in file order. Each outer brace pair is one label line followed by one
// value line: first the label text, then that line's values from left to right. Each value gives
// its name, a member pointer into ParameterFileValues, a unit (empty for none) and a meaning. A
// use is spelled out only for the replaced values and for the count.
std::vector<LayoutLine> make_layout() {
    // Short alias for the two values that mc overwrites, dgw and router.
    const ValueUse replaced = ValueUse::Replaced;
    return {
        {" idim3 (1: whole 3-D grid; else one octant with mirror planes)   ibug (debug level)   "
         "iblack (1: black grains)",
         {{"idim3", &V::idim3, "",
           "1: whole 3-D grid with the source at its centre; other values: one octant with "
           "mirror planes and the source at the corner"},
          {"ibug", &V::ibug, "", "debug level; 2 and more add debug lines"},
          {"iblack", &V::iblack, "",
           "1: black grains (absorption efficiency 1 at all wavelengths, no scattering)"}}},
        {" density model (this build computes model 14 only: clumpy two-phase torus with disk)",
         {{"model", &V::model, "", "density model number (14: clumpy two-phase torus with disk)"}}},
        {" number n of model parameters; p(1) .. p(n) follow one per line with their meaning",
         {{"npar", &V::npar, "",
           "number n of model parameters; the n lines p(1) .. p(n) follow without label lines",
           ValueUse::Count}}},
        {" iquelle (0 blackbody   1 power law L_nu ~ nu^-0.7   2 table input/frgrid.tab)   "
         "lquelle [erg/s]   tstar [K]   dist [pc]   nzyk (packets per source bin)",
         {{"iquelle", &V::iquelle, "",
           "source kind: 0 blackbody, 1 power law L_nu ~ nu^-0.7, 2 table input/frgrid.tab"},
          {"lquelle", &V::lquelle, "erg s^-1", "source luminosity"},
          {"tstar", &V::tstar, "K", "source temperature (blackbody and table sources)"},
          {"dist", &V::dist, "pc", "distance of the observer"},
          {"nzyk", &V::nzyk, "", "packets per source bin (255 bins)"}}},
        {" dgw [cm] (mc sets 3.3333 rinner)   rinner [cm] (inner radius)   router [cm] (mc sets "
         "166.6667 rinner)   kugelsym (1: spherically symmetric)",
         {{"dgw", &V::dgw, "cm", "main cube edge; mc replaces it by 3.3333 rinner", replaced},
          {"rinner", &V::rinner, "cm", "inner radius; sets the cube edge and the outer radius"},
          {"router", &V::router, "cm", "outer radius; mc replaces it by 166.6667 rinner", replaced},
          {"kugelsym", &V::kugelsym, "", "1: spherically symmetric model"}}},
        {" nx ny nz: main cubes along x y z (nx dgw must reach 0.999 router: at least 50)",
         {{"nx", &V::nx, "", "main cubes along x"},
          {"ny", &V::ny, "", "main cubes along y"},
          {"nz", &V::nz, "", "main cubes along z"}}},
        {" lac lec lasi lesi: first and last grain radius index of carbon and of silicate "
         "(1..12)",
         {{"lac", &V::lac, "", "first carbon grain radius index"},
          {"lec", &V::lec, "", "last carbon grain radius index"},
          {"lasi", &V::lasi, "", "first silicate grain radius index"},
          {"lesi", &V::lesi, "", "last silicate grain radius index"}}},
        {" jmrn (0: carbon and silicate grains from input/d.q.aCSiGr)",
         {{"jmrn", &V::jmrn, "",
           "grain model: 0 or 2 carbon and silicate (d.q.aCSiGr), 1 fluffy (d.qXreal), 4 one "
           "grain size (DustProp.out)"}}},
        {" i_iso (>0: Henyey-Greenstein scattering   0: isotropic with Qsca (1-g))",
         {{"i_iso", &V::i_iso, "",
           "above 0: Henyey-Greenstein scattering; otherwise isotropic with Qsca (1-g)"}}},
        {" jpah jvsg jgas (1 switches on PAHs   very small grains   gas absorption "
         "input/d.qGas)",
         {{"jpah", &V::jpah, "", "1: PAHs on"},
          {"jvsg", &V::jvsg, "", "1: very small grains on"},
          {"jgas", &V::jgas, "", "1: gas absorption on (input/d.qGas)"}}},
        {" zcpah (C atoms per PAH)   hydpah (H/C ratio)   abupah (PAH abundance)   abuvsg "
         "(very small grain abundance)",
         {{"zcpah", &V::zcpah, "", "carbon atoms per PAH"},
          {"hydpah", &V::hydpah, "", "H/C ratio of the PAHs"},
          {"abupah", &V::abupah, "", "PAH abundance"},
          {"abuvsg", &V::abuvsg, "", "very small grain abundance"}}},
        {" klump nklump (clump settings; model 14 places its own clouds)",
         {{"klump", &V::klump, "", "clump setting (not used by model 14)"},
          {"nklump", &V::nklump, "", "clump setting (not used by model 14)"}}},
        {" old_random (1: one shared built-in generator instead of the streams of "
         "input/mt.ini)   iter_luci (1: path-length mode)",
         {{"old_random", &V::old_random, "",
           "1: one shared built-in generator instead of the streams of input/mt.ini"},
          {"iter_luci", &V::iter_luci, "",
           "not 0: path-length mode (no packets from the source)"}}},
    };
}

// Maps a use to its word in the table's use column. Any value other than Replaced or Count, Read
// included, gives "read".
const char* use_word(ValueUse u) {
    switch (u) {
    case ValueUse::Replaced:
        return "replaced";
    case ValueUse::Count:
        return "count";
    default:
        return "read";
    }
}

// Builds one tab-separated row from the line label, name, "integer" or "real", the unit (or "-"
// when empty), the use word and the meaning. For example, p(1) gives "p\tp(1)\treal\tg
// cm^-3\tread\tcloud density (mc multiplies it by 1e18/dgw)".
std::string table_row(const std::string& line, std::string_view name, bool integer,
                      std::string_view unit, ValueUse use, std::string_view meaning) {
    std::string r = line;
    // The ternaries turn every column into a string_view so that all five fit one initializer
    // list; the literals they point to live for the whole program.
    for (std::string_view column :
         {name, std::string_view(integer ? "integer" : "real"), unit.empty() ? "-" : unit,
          std::string_view(use_word(use)), meaning})
        r.append("\t").append(column);
    return r;
}

} // namespace

// Gives the names of the line's values, separated by spaces and in order, for example "nx ny nz"
// for the main-cube line. The empty check keeps a blank off the front of the first name.
std::string LayoutLine::names() const {
    std::string s;
    for (const LayoutValue& v : values)
        s.append(s.empty() ? "" : " ").append(v.name);
    return s;
}

const std::vector<LayoutLine>& parameter_layout() {
    // A function-local static: it is built on the first call and shared after that, so the
    // returned reference stays valid for the rest of the program.
    static const std::vector<LayoutLine> layout = make_layout();
    return layout;
}

const std::array<ModelParameterInfo, kTorusParameters>& torus_parameters() {
    // Entry i-1 describes p(i). table_row prints an empty unit here as "-".
    static const std::array<ModelParameterInfo, kTorusParameters> info = {{
        {"g cm^-3", "cloud density (mc multiplies it by 1e18/dgw)"},
        {"", "number of torus clouds"},
        {"g cm^-3", "envelope density at the inner radius"},
        {"", "exponent of the radial envelope profile"},
        {"g cm^-3", "disk density scale (mc multiplies it by 1e18/dgw)"},
        {"main cubes", "half-width of a torus cloud"},
        {"", "number of X-ray clouds"},
        {"g cm^-3", "density added per X-ray cloud"},
        {"", "exponent of the radial distribution of the clouds"},
    }};
    return info;
}

// The name used for model-parameter rows; for example, 3 gives "p(3)".
std::string model_parameter_name(int i) {
    return "p(" + std::to_string(i) + ")";
}

// Writes a whole parameter file. For each layout entry it writes the label line, then the text
// that values returns for that entry, and after the count line it adds model_parameter(1) to
// model_parameter(n). n is not checked against the npar that values writes on the count line,
// although the layout says that many p-lines follow it; with n = 0 no p-lines are written.
std::string compose_parameter_file(const std::function<std::string(const LayoutLine&)>& values,
                                   int n, const std::function<std::string(int)>& model_parameter) {
    std::string text;
    const std::vector<LayoutLine>& layout = parameter_layout();
    for (std::size_t g = 0; g < layout.size(); ++g) {
        text += std::string(layout[g].label) + "\n" + values(layout[g]) + "\n";
        // The p-lines go right after the npar value line and before the next label, because they
        // have no label lines of their own.
        if (g == kModelParameterCountLine)
            for (int i = 1; i <= n; ++i)
                text += model_parameter(i) + "\n";
    }
    return text;
}

std::vector<std::string> layout_table() {
    // The header rows start with "#" to set them apart from the data rows. They quote kNpar and
    // kTorusParameters, so the text follows those constants.
    std::vector<std::string> rows = {
        "# The parameter file input/mc.inp. Every value line follows a label line of free text",
        "# (read and discarded); values are separated by blanks or commas, text after the last",
        "# value of a line is ignored. The line 'count' (npar) is followed by npar lines of one",
        "# model parameter each, p(1) .. p(npar), without label lines (at most " +
            std::to_string(kNpar) + "; model 14 takes " + std::to_string(kTorusParameters) + ").",
        "# Columns: value line (or p for a model-parameter line), name, type, unit (- for none),",
        "# use (read; replaced: mc replaces the value; count: number of model-parameter lines),",
        "# meaning.",
    };
    const std::vector<LayoutLine>& layout = parameter_layout();
    // Rows are numbered by value line starting from 1 (g + 1). A p-row carries "p" instead of a
    // number, so it does not shift the numbering of the lines after it.
    for (std::size_t g = 0; g < layout.size(); ++g) {
        for (const LayoutValue& v : layout[g].values)
            rows.push_back(
                table_row(std::to_string(g + 1), v.name, v.integer(), v.unit, v.use, v.meaning));
        if (g == kModelParameterCountLine)
            for (int i = 1; i <= kTorusParameters; ++i) {
                const ModelParameterInfo& m = torus_parameters()[static_cast<std::size_t>(i - 1)];
                rows.push_back(table_row("p", model_parameter_name(i), false, m.unit,
                                         ValueUse::Read, m.meaning));
            }
    }
    return rows;
}

} // namespace mc
