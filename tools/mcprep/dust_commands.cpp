// The subcommands `mcprep mie` and `mcprep dust`.
#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "io/text_input.hpp"
#include "mcprep/cli.hpp"
#include "mcprep/commands.hpp"
#include "mcprep/dust_tables.hpp"
#include "mcprep/mie.hpp"
#include "mcprep/optical_constants.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <iostream>

namespace mcprep {

namespace {

// Printed by cmd_mie when --help or -h appears anywhere among its arguments.
const char* const kMieUsage =
    R"(usage: mcprep mie --m RE[+IMi] --x X

Efficiencies of one homogeneous sphere by Mie theory: complex refractive index m = n + ik
(k >= 0, e.g. 1.55, 1.7+0.03i, 0.999998+1e-8i) and size parameter x = 2 pi a / lambda.
Prints Qext, Qsca, Qabs = Qext - Qsca, Qback and the asymmetry parameter g.
)";

// Printed by cmd_dust on --help; the modes it lists are checked against each other in cmd_dust.
const char* const kDustUsage =
    R"(usage: mcprep dust [--out FILE] [--amin A] [--amax A] [--data DIR]
       mcprep dust --fluffy [--vacuum F] [--out FILE] [--amin A] [--amax A] [--data DIR]
       mcprep dust --test-table [--radius A] [--material NAME] [--out FILE] [--data DIR]
       mcprep dust --convert-optdata SRC [--data DIR]

Grain efficiency tables by Mie theory from the optical constants in DIR/optical/ (default: the
data folder of the source tree). Wavelengths run logarithmically from 1 cm down to 0.4 A.
Radii A are in micrometres.

  (default)        input/d.q.aCSiGr: 881 wavelengths x 12 radii (default 0.005 to 0.25 um),
                   Qabs, Qsca, g of amorphous carbon (Rouleau & Martin AC1), astronomical
                   silicate and graphite (Draine 2003), each line: wavelength [cm],
                   wavelength [um], then the nine values.
  --fluffy         input/d.qXreal: 308 wavelengths x 17 radii of porous grains, carbon and
                   silicate in the dust's mass ratio plus a vacuum fraction F (default 0.5),
                   mixed by the Bruggeman rule.
  --test-table     input/DustProp.out: 3066 wavelengths, one grain of radius A (default 0.1 um)
                   of NAME = silicate (default), carbon or graphite, opacities per gram.
  --convert-optdata  rebuild DIR/optical/ from the published files in SRC (e.g.
                   ../shared/optdata).
)";

// Parses "1.55", "1.7+0.03i", "9.99998e-1+1e-8i" into a complex number.
std::complex<double> parse_index(const Options& o, const std::string& text) {
    // A copy is made so the trailing 'i' or 'j' can be removed while the original text is kept for
    // the error message.
    std::string t = text;
    double re = 0, im = 0;
    if (!t.empty() && (t.back() == 'i' || t.back() == 'j')) {
        t.pop_back();
        // The imaginary part starts at the last sign that is not part of an exponent.
        std::size_t split = std::string::npos;
        // The scan runs from the end down to index 1, so a sign at index 0 stays with the real
        // part. For "-1.7-0.03" it stops at index 4, giving -1.7 and -0.03. A sign that follows e,
        // E, d or D belongs to an exponent and is skipped, so "9.99998e-1+1e-8" splits at the '+'.
        for (std::size_t p = t.size(); p-- > 1;)
            if ((t[p] == '+' || t[p] == '-') && t[p - 1] != 'e' && t[p - 1] != 'E' &&
                t[p - 1] != 'd' && t[p - 1] != 'D') {
                split = p;
                break;
            }
        // A purely imaginary text such as "0.03i" has no split point and is refused here.
        if (split == std::string::npos || !mc::io::parse_real(t.substr(0, split), re) ||
            !mc::io::parse_real(t.substr(split), im))
            o.fail("cannot read a complex refractive index from '" + text + "'");
    } else if (!mc::io::parse_real(t, re)) {
        o.fail("cannot read a refractive index from '" + text + "'");
    }
    return {re, im};
}

// A bare file name has an empty parent, so nothing needs to be created for it.
void ensure_parent(const std::string& path) {
    const auto parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) throw mc::Stop("cannot create directory " + parent.string() + ": " + ec.message());
}

// Radii are given in micrometres and converted to centimetres (1 um = 1e-4 cm) before the
// logarithmic grid is built; without --amin or --amax the defaults kMinRadiusUm and kMaxRadiusUm
// are used.
std::vector<double> radii(const Options& o, int n) {
    const double amin = o.real("amin", kMinRadiusUm);
    const double amax = o.real("amax", kMaxRadiusUm);
    if (!(amin > 0) || !(amax > amin)) o.fail("radii must satisfy 0 < amin < amax (micrometres)");
    return log_grid(n, amin * 1e-4, amax * 1e-4);
}

// Closeness is measured by the log of the ratio, so a wavelength a factor 1.1 too long counts as
// close as one a factor 1.1 too short; on a tie the lower index is kept.
std::size_t nearest(const std::vector<double>& lambda_cm, double target) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < lambda_cm.size(); ++k)
        if (std::abs(std::log(lambda_cm[k] / target)) <
            std::abs(std::log(lambda_cm[best] / target)))
            best = k;
    return best;
}

// Wavelength index of the largest value of f over table indices whose wavelength lies in
// [lo, hi] cm.
template <class F>
std::size_t peak(const std::vector<double>& lambda_cm, double lo, double hi, F f) {
    // size() marks "none found"; the first index inside the window takes it over, later ones only
    // with a strictly larger f, so ties keep the earlier index.
    std::size_t best = lambda_cm.size();
    for (std::size_t k = 0; k < lambda_cm.size(); ++k)
        if (lambda_cm[k] >= lo && lambda_cm[k] <= hi &&
            (best == lambda_cm.size() || f(k) > f(best)))
            best = k;
    return best;
}

// A few numbers for the user to judge the table by: the visual extinction of the dust
// mixture, the silicate band and the graphite ultraviolet resonance.
void summarize(const EfficiencyTable& t) {
    const auto& l = t.lambda_cm;
    // 0.55e-4 cm is 0.55 um, the visual band.
    const std::size_t kv = nearest(l, 0.55e-4);
    const MixtureOpacity o = mrn_opacity(t, kv);
    std::cout << mc::io::fmt("(a,f7.4,a,1pe10.3,a,e10.3,a,e10.3,a)",
                             {" extinction at", l[kv] * 1e4, " um: ", o.extinction(),
                              " cm^2/g of dust (carbon ", o.carbon_abs + o.carbon_sca,
                              ", silicate ", o.silicate_abs + o.silicate_sca, ")"});
    // A grid without points in a band's window has nothing to report for it.
    const std::size_t ks = peak(l, 8e-4, 12e-4, [&](std::size_t k) { return t.at(1, 0, k).qabs; });
    if (ks < l.size())
        std::cout << mc::io::fmt("(a,f6.2,a)", {" silicate band: largest Qabs at", l[ks] * 1e4,
                                                " um (smallest grains)"});
    // The window 1.5e-5 to 3.5e-5 cm is 1500 to 3500 A, which matches the printout in A (l * 1e8).
    const std::size_t kg =
        peak(l, 1.5e-5, 3.5e-5, [&](std::size_t k) { return t.at(2, 0, k).qabs; });
    if (kg < l.size())
        std::cout << mc::io::fmt("(a,f7.0,a)", {" graphite ultraviolet resonance: largest Qabs at",
                                                l[kg] * 1e8, " A (smallest grains)"});
}

// Each file that convert_optdata returns is listed as it was written into the data directory
// (--data, or the default).
void convert(const Options& o) {
    const std::string to = data_directory(o);
    for (const auto& f : convert_optdata(o.required("convert-optdata"), to))
        std::cout << " wrote " << f << "\n";
}

} // namespace

int cmd_mie(const Args& args) {
    if (wants_help(args)) {
        std::cout << kMieUsage;
        return 0;
    }
    Options o(args, "mie", {{"m"}, {"x"}});
    const std::complex<double> m = parse_index(o, o.required("m"));
    // The check is explicit because real() would otherwise silently return the fallback 0.
    if (!o.has("x")) o.fail("option '--x' is required");
    const double x = o.real("x", 0);
    const MieResult r = mie_sphere(m, x);
    // The '+' is printed only for a non-negative imaginary part, since a negative one already
    // carries its own minus sign.
    std::cout << " m = " << mc::io::list_item(m.real()) << (m.imag() < 0 ? "" : "+")
              << mc::io::list_item(m.imag()) << "i,  x = " << mc::io::list_item(x) << "\n";
    const mc::io::Format line("(a,1pe16.8)");
    std::cout << line({" Qext  =", r.qext}) << line({" Qsca  =", r.qsca})
              << line({" Qabs  =", r.qabs}) << line({" Qback =", r.qback})
              << line({" g     =", r.g});
    return 0;
}

int cmd_dust(const Args& args) {
    if (wants_help(args)) {
        std::cout << kDustUsage;
        return 0;
    }
    Options o(args, "dust",
              {{"out"},
               {"amin"},
               {"amax"},
               {"data"},
               {"fluffy", false},
               {"vacuum"},
               {"test-table", false},
               {"radius"},
               {"material"},
               {"convert-optdata"}});
    // The bools add up as 0 or 1, so the sum counts how many of the exclusive modes were asked
    // for.
    const int kinds = o.has("fluffy") + o.has("test-table") + o.has("convert-optdata");
    if (kinds > 1) o.fail("--fluffy, --test-table and --convert-optdata exclude each other");
    // Each of these checks refuses an option that the chosen mode would otherwise ignore silently.
    if (o.has("vacuum") && !o.has("fluffy")) o.fail("--vacuum belongs to --fluffy");
    if ((o.has("radius") || o.has("material")) && !o.has("test-table"))
        o.fail("--radius and --material belong to --test-table");
    if (o.has("test-table") && (o.has("amin") || o.has("amax")))
        o.fail("--test-table takes one --radius, not --amin/--amax");
    // Conversion returns before load_optical_data, so it does not need the optical files it is
    // about to rebuild.
    if (o.has("convert-optdata")) {
        if (o.has("out") || o.has("amin") || o.has("amax"))
            o.fail("--convert-optdata writes into the data folder only");
        convert(o);
        return 0;
    }

    const OpticalData data = load_optical_data(data_directory(o));
    // Wall-clock time covers both the computation and the writing of the table.
    const double start = omp_get_wtime();
    std::string out;
    EfficiencyTable table;
    if (o.has("fluffy")) {
        FluffyMix mix;
        // The default comes from FluffyMix itself, and the range check applies to it too.
        mix.vacuum = o.real("vacuum", mix.vacuum);
        if (!(mix.vacuum >= 0 && mix.vacuum < 1)) o.fail("--vacuum must lie in [0, 1)");
        out = o.text("out", "input/d.qXreal");
        table = compute_fluffy(data, log_grid(kFluffyWavelengths, kLongestCm, kShortestCm),
                               radii(o, kFluffyRadii), mix);
        // Parent directories are created only after the table is computed, just before it is
        // written.
        ensure_parent(out);
        write_fluffy(table, mix, out);
    } else if (o.has("test-table")) {
        const double a = o.real("radius", 0.1);
        if (!(a > 0)) o.fail("--radius must be positive (micrometres)");
        out = o.text("out", "input/DustProp.out");
        // The radius is converted to centimetres and passed through round_to_table before the
        // single-grain computation.
        table = compute_single(data, log_grid(kTestWavelengths, kLongestCm, kShortestCm),
                               round_to_table(a * 1e-4),
                               material_from_name(o.text("material", "silicate")));
        ensure_parent(out);
        write_test_table(table, out);
    } else {
        out = o.text("out", "input/d.q.aCSiGr");
        table = compute_carbon_silicate_graphite(
            data, log_grid(kMainWavelengths, kLongestCm, kShortestCm), radii(o, kMainRadii));
        ensure_parent(out);
        write_carbon_silicate_graphite(table, out);
    }
    const double seconds = omp_get_wtime() - start;
    // The radius range is taken from the front and back of radius_cm, so this line needs a table
    // with at least one radius.
    std::cout << mc::io::fmt("(a,a,a,i5,a,i3,a,1pe9.2,a,e9.2,a,0pf6.1,a,i2,a)",
                             {" wrote ", out, ":", static_cast<int>(table.lambda_cm.size()),
                              " wavelengths x", static_cast<int>(table.radius_cm.size()),
                              " radii (", table.radius_cm.front(), " to ", table.radius_cm.back(),
                              " cm) in", seconds, " s on", omp_get_max_threads(), " threads"});
    // Only a table with three species gets the summary, since summarize reads species indices 1
    // and 2.
    if (table.species.size() == 3) summarize(table);
    return 0;
}

} // namespace mcprep
