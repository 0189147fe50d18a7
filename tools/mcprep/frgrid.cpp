/*
 * Turns a tabulated source spectrum into frequency bins that each hold the same energy.
 * read_spectrum parses two numeric columns and hands them to make_spectrum, which validates them,
 * converts them to L_nu on increasing frequency, and refuses tables in which one interval holds
 * too much energy. Every energy integral goes through Interval, which integrates one table
 * interval exactly, as a power law or, next to a zero, a straight line. equal_energy_edges inverts
 * the running integral to place the bin edges, write_frgrid writes the upper edges with the total,
 * and cmd_frgrid connects these steps to the command line.
 */
#include "mcprep/frgrid.hpp"

#include "io/output_file.hpp"
#include "io/stop.hpp"
#include "io/text_input.hpp"
#include "mcprep/cli.hpp"
#include "mcprep/gas.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace mcprep {

namespace {

// One table interval [nu1, nu2] with end values l1, l2. Power law L = l1 (nu/nu1)^s where both
// ends are positive, else a straight line. Energies are measured from nu1.
struct Interval {
    double nu1, nu2, l1, l2;
    bool power() const { return l1 > 0 && l2 > 0; }
    // For example, l1 = 1 and l2 = 4 over nu 1 to 2 give s = ln 4 / ln 2 = 2.
    double slope() const { return std::log(l2 / l1) / std::log(nu2 / nu1); }

    // (e^(a u) - 1) / a, without loss of digits for small a u.
    static double grow(double a, double u) {
        const double au = a * u;
        // Below 1e-12 the first two series terms replace expm1 / a, which also avoids dividing by
        // a zero a.
        return std::abs(au) < 1e-12 ? u * (1 + 0.5 * au) : std::expm1(au) / a;
    }
    double energy_to(double nu) const {
        // Substituting u = ln(nu/nu1) turns the power-law integral into l1 nu1 (e^((s+1)u) -
        // 1)/(s+1). s = -1 gives a = 0 and the logarithm l1 nu1 u. For example, l1 = nu1 = 1, s =
        // 2, nu = 2 gives (8 - 1)/3 = 7/3.
        if (power()) return l1 * nu1 * grow(slope() + 1, std::log(nu / nu1));
        const double x = nu - nu1;
        // This is the exact integral of the straight line l1 + k x from nu1.
        return l1 * x + 0.5 * (l2 - l1) / (nu2 - nu1) * x * x;
    }
    // The frequency at which the energy from nu1 reaches e (0 <= e <= energy_to(nu2)).
    double frequency_at(double e) const {
        if (power()) {
            // Inverts e = l1 nu1 grow(a, u) as u = ln(1 + a q) / a, with a two-term series when a
            // q is tiny.
            const double a = slope() + 1, q = e / (l1 * nu1);
            const double u =
                std::abs(a * q) < 1e-12 ? q * (1 - 0.5 * a * q) : std::log1p(a * q) / a;
            // The min keeps rounding from placing the frequency past the interval end.
            return std::min(nu2, nu1 * std::exp(u));
        }
        const double k = (l2 - l1) / (nu2 - nu1); // L = l1 + k x
        const double disc = l1 * l1 + 2 * k * e;
        // This root of (k/2) x^2 + l1 x - e = 0 is written as 2e / (l1 + sqrt(disc)). It stays
        // finite for k = 0, where x = e / l1, and avoids cancellation. The max guards against a
        // slightly negative disc from rounding.
        const double x = 2 * e / (l1 + std::sqrt(std::max(disc, 0.0)));
        return std::min(nu2, nu1 + x);
    }
};

// Interval j spans points j and j + 1, so j + 1 must be a valid index.
Interval interval(const Spectrum& s, std::size_t j) {
    return {s.nu[j], s.nu[j + 1], s.lnu[j], s.lnu[j + 1]};
}

} // namespace

Spectrum make_spectrum(std::vector<double> x, std::vector<double> y, Abscissa ax, Ordinate ay,
                       const std::string& what) {
    const std::size_t n = x.size();
    if (n < static_cast<std::size_t>(kMinSpectrumPoints))
        throw mc::Stop(what + ": " + std::to_string(n) + " points are too coarse for " +
                       std::to_string(kSourceBins) + " bins (at least " +
                       std::to_string(kMinSpectrumPoints) + " needed)");
    for (std::size_t i = 0; i < n; ++i) {
        // The comparisons are negated so that NaN is refused along with non-positive values.
        if (!(x[i] > 0) || !std::isfinite(x[i]))
            throw mc::Stop(what + ": point " + std::to_string(i + 1) +
                           " has a frequency or wavelength that is not positive");
        if (!(y[i] >= 0) || !std::isfinite(y[i]))
            throw mc::Stop(what + ": point " + std::to_string(i + 1) +
                           " has a negative (or invalid) luminosity");
    }
    // The first two points fix the direction, and every later point must continue it strictly.
    const bool up = x[1] > x[0];
    for (std::size_t i = 1; i < n; ++i)
        if ((up && !(x[i] > x[i - 1])) || (!up && !(x[i] < x[i - 1])))
            throw mc::Stop(what + ": the table is not sorted (point " + std::to_string(i + 1) +
                           " breaks the order of the first two points; equal abscissae are "
                           "not allowed either)");
    Spectrum s;
    for (std::size_t i = 0; i < n; ++i) {
        // The wavelength in um is converted to cm (x 1e-4) before nu = c / lambda. A nu L_nu
        // ordinate is divided by nu.
        const double nu = ax == Abscissa::Frequency ? x[i] : kLightSpeed / (x[i] * 1e-4);
        s.nu.push_back(nu);
        s.lnu.push_back(ay == Ordinate::Lnu ? y[i] : y[i] / nu);
    }
    // A table in increasing wavelength arrives in decreasing frequency and is reversed so that nu
    // always increases.
    if (s.nu.front() > s.nu.back()) {
        std::reverse(s.nu.begin(), s.nu.end());
        std::reverse(s.lnu.begin(), s.lnu.end());
    }
    const double total = total_energy(s);
    if (!(total > 0) || !std::isfinite(total))
        throw mc::Stop(what + ": the spectrum holds no energy");
    for (std::size_t j = 0; j + 1 < n; ++j) {
        const double part = interval(s, j).energy_to(s.nu[j + 1]) / total;
        // With the 10 % limit from the help text, a spectrum spread evenly over nine intervals
        // would already fail, at 11.1 % per interval.
        if (part > kMaxIntervalEnergyFraction) {
            char buf[200];
            std::snprintf(buf, sizeof buf,
                          ": too coarse: the interval %.4g - %.4g Hz holds %.1f %% of the energy "
                          "(at most %.0f %% allowed); tabulate it more finely",
                          s.nu[j], s.nu[j + 1], 100 * part, 100 * kMaxIntervalEnergyFraction);
            throw mc::Stop(what + buf);
        }
    }
    return s;
}

Spectrum read_spectrum(const std::string& path, Abscissa ax, Ordinate ay) {
    std::ifstream in(path);
    if (!in) throw mc::Stop("cannot open spectrum '" + path + "'");
    std::vector<double> x, y;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Commas, tabs and carriage returns become spaces, so comma-separated files and CRLF line
        // ends parse like plain columns.
        for (char& ch : line)
            if (ch == ',' || ch == '\t' || ch == '\r') ch = ' ';
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos || line[first] == '#') continue;
        std::string a, b;
        std::istringstream fields(line);
        // Only the first two fields are read; further columns are ignored.
        fields >> a >> b;
        double va = 0, vb = 0;
        // An empty b means the line holds fewer than two fields.
        if (b.empty() || !mc::io::parse_real(a, va) || !mc::io::parse_real(b, vb))
            throw mc::Stop(path + ", line " + std::to_string(number) +
                           ": expected two numbers (abscissa and luminosity)");
        x.push_back(va);
        y.push_back(vb);
    }
    return make_spectrum(std::move(x), std::move(y), ax, ay, path);
}

double total_energy(const Spectrum& s) {
    double sum = 0;
    for (std::size_t j = 0; j + 1 < s.nu.size(); ++j)
        sum += interval(s, j).energy_to(s.nu[j + 1]);
    return sum;
}

double energy_between(const Spectrum& s, double nu1, double nu2) {
    double sum = 0;
    for (std::size_t j = 0; j + 1 < s.nu.size(); ++j) {
        // Each table interval is clipped to [nu1, nu2], and empty overlaps are skipped.
        const double a = std::max(nu1, s.nu[j]), b = std::min(nu2, s.nu[j + 1]);
        if (b <= a) continue;
        const Interval iv = interval(s, j);
        sum += iv.energy_to(b) - iv.energy_to(a);
    }
    return sum;
}

std::vector<double> equal_energy_edges(const Spectrum& s, int bins) {
    const std::size_t n = s.nu.size();
    // cumulative[j] is the energy from the first point up to point j.
    std::vector<double> cumulative(n, 0.0);
    for (std::size_t j = 0; j + 1 < n; ++j)
        cumulative[j + 1] = cumulative[j] + interval(s, j).energy_to(s.nu[j + 1]);
    const double total = cumulative.back();
    std::vector<double> edges(static_cast<std::size_t>(bins) + 1);
    edges.front() = s.nu.front();
    edges.back() = s.nu.back();
    // Targets only increase, so j only moves forward and the whole search is a single pass.
    std::size_t j = 0;
    for (int k = 1; k < bins; ++k) {
        const double target = total * k / bins;
        // j + 2 < n stops j at the last interval. j advances past intervals whose end energy does
        // not exceed the target, so the target falls inside interval j.
        while (j + 2 < n && cumulative[j + 1] <= target)
            ++j;
        // For example, bins = 255 and k = 1 aim at total / 255. The energy still missing inside
        // interval j is inverted to a frequency.
        edges[k] = interval(s, j).frequency_at(target - cumulative[j]);
    }
    // Equal edges arise where a stretch of the spectrum holds no energy, which would make an empty
    // bin.
    for (int k = 1; k <= bins; ++k)
        if (!(edges[k] > edges[k - 1]))
            throw mc::Stop("the spectrum gives an empty bin near " + std::to_string(edges[k]) +
                           " Hz (a stretch without energy?)");
    return edges;
}

void write_frgrid(const std::string& path, const std::vector<double>& edges, double total) {
    mc::io::OutputFile out(path);
    char line[160];
    std::snprintf(line, sizeof line,
                  "# %d %.6e  total energy of the spectrum; below: upper edge [Hz] and its "
                  "wavelength [um] of each equal-energy bin\n",
                  static_cast<int>(edges.size()) - 1, total);
    out << line;
    for (std::size_t k = 1; k < edges.size(); ++k) {
        // The wavelength in um is c / nu in cm, times 1e4.
        std::snprintf(line, sizeof line, " %.12e %.9e\n", edges[k], kLightSpeed / edges[k] * 1e4);
        out << line;
    }
    out.commit();
}

int cmd_frgrid(const Args& args) {
    if (wants_help(args)) {
        std::cout << R"(usage: mcprep frgrid --spectrum FILE --x nu|lambda --y Lnu|nuLnu --out FILE

Divides a tabulated source spectrum into 255 bins of equal energy and writes the grid that mc
reads as input/frgrid.tab for source kind 2 (iquelle = 2): a first line with a one-character
item, the count 255 and the total energy, then 255 lines with the upper edge frequency of
each bin in Hz (increasing) and the wavelength of that edge in um. mc puts the lower edge of
the first bin at 0 Hz.

The spectrum file has two columns (further columns are ignored, lines starting with # are
comments): the abscissa and the luminosity, in either order of the abscissa.
  --x nu       first column is the frequency in Hz
  --x lambda   first column is the wavelength in um
  --y Lnu      second column is L_nu (per Hz, any unit)
  --y nuLnu    second column is nu L_nu
Between the points L_nu is interpolated as a power law (linearly next to a zero). Refused:
non-numbers, non-positive abscissae, negative luminosities, unsorted tables, spectra without
energy, fewer than 16 points, and tables so coarse that one interval holds more than 10 % of
the energy.
)";
        return 0;
    }
    const Options o(args, "frgrid", {{"spectrum"}, {"x"}, {"y"}, {"out"}});
    const std::string x = o.required("x"), y = o.required("y");
    // Both choices are checked before the spectrum file is opened.
    if (x != "nu" && x != "lambda") o.fail("--x must be 'nu' or 'lambda', not '" + x + "'");
    if (y != "Lnu" && y != "nuLnu") o.fail("--y must be 'Lnu' or 'nuLnu', not '" + y + "'");
    const std::string in = o.required("spectrum"), out = o.required("out");
    const Spectrum s = read_spectrum(in, x == "nu" ? Abscissa::Frequency : Abscissa::Wavelength,
                                     y == "Lnu" ? Ordinate::Lnu : Ordinate::NuLnu);
    const std::vector<double> edges = equal_energy_edges(s);
    write_frgrid(out, edges, total_energy(s));
    std::printf("%d equal-energy bins from %.4e Hz to %.4e Hz written to %s\n", kSourceBins,
                edges.front(), edges.back(), out.c_str());
    return 0;
}

} // namespace mcprep
