#include "config/plausibility.hpp"

#include "config/parameter_rules.hpp"
#include "io/stop.hpp"
#include "io/text_input.hpp"
#include "space/torus_disk.hpp"

#include <charconv>
#include <cmath>
#include <vector>

namespace mc {

namespace {

constexpr double kParsecCm = 3.085e18;        // cm, as the parameter reader converts dist
constexpr double kSolarLuminosity = 3.828e33; // erg/s
constexpr double kWatt = 1e7;                 // erg/s
constexpr double kSublimationT = 1500.0;      // K, silicate grains
// Observable universe: a comoving radius of about 14 Gpc.
constexpr double kUniverseParsec = 1.4e10;
// AGN bolometric luminosities: from the faintest Seyfert nuclei to the brightest quasars.
constexpr double kFaintestAgn = 1e38, kBrightestAgn = 1e49; // erg/s
// Dust densities of tori: clouds of 1e-21 g/cm^3 of dust are already opaque across a cloud.
constexpr double kDensestDust = 1e-16; // g/cm^3
// A visual opacity of dust, for the order of magnitude of the optical depth [cm^2/g of dust].
constexpr double kVisualOpacity = 1e4;
// A hydrogen number density n_H [cm^-3] carries n_H * 1.4 m_H of gas and a hundredth of that
// of dust.
constexpr double kDustPerHydrogen = 0.01 * 1.4 * 1.6726e-24; // g

// A derived value to three significant digits ("2.86e+18").
std::string g3(double v) {
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::general, 3);
    return std::string(b, r.ptr);
}
// A value of the file as it could have been typed: the shortest text that reads back the same.
std::string typed(double v) {
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

// The unit among `units` that turns `value` closest (on a log scale) to `target`, within a
// factor 10; nullptr when none does.
struct Unit {
    const char* name;
    double in_cm; // one of it in the expected unit
};
const Unit* likely_unit(double value, double target, const std::vector<Unit>& units) {
    const Unit* best = nullptr;
    double best_gap = 1.0; // decades
    for (const Unit& u : units) {
        const double gap = std::fabs(std::log10(value * u.in_cm / target));
        if (gap <= best_gap) {
            best_gap = gap;
            best = &u;
        }
    }
    return best;
}

void inner_radius(const ParameterFileValues& v, double a_si, std::vector<Implausible>& out) {
    // With an implausible luminosity the sublimation radius is no yardstick: that slip is
    // named on its own.
    if (!(a_si > 0) || !(v.rinner > 0) || !(v.lquelle >= kFaintestAgn) ||
        !(v.lquelle <= kBrightestAgn))
        return;
    const double rsub = sublimation_radius(v.lquelle, a_si);
    const double ratio = v.rinner / rsub;
    const std::string where = "the dust sublimation radius rdampf = " + g3(rsub) +
                              " cm (from lquelle = " + g3(v.lquelle) +
                              " erg/s and the smallest silicate grain, " + g3(a_si) + " cm)";
    if (ratio < 0.1) {
        // Grains in the optically thin inner region warm as about r^(-2/5).
        const double t = kSublimationT * std::pow(1.0 / ratio, 0.4);
        const std::string heat = t < 1e4 ? "about " + g3(t) + " K" : "more than 1e4 K";
        std::string m = "rinner = " + typed(v.rinner) + " cm lies " + g3(1.0 / ratio) +
                        " times inside " + where + ": the innermost dust would be heated to " +
                        heat + ", far above the ~1500 K at which grains sublimate";
        static const std::vector<Unit> units = {
            {"parsec", kParsecCm}, {"light days", 2.59e15}, {"AU", 1.496e13}, {"m", 100.0}};
        // A unit is named only for a value that is off by orders of magnitude.
        const Unit* u = ratio < 1e-3 ? likely_unit(v.rinner, rsub, units) : nullptr;
        if (u)
            m += "; likely rinner typed in " + std::string(u->name) + " where cm are expected (" +
                 typed(v.rinner) + " " + u->name + " = " + g3(v.rinner * u->in_cm) + " cm)";
        else
            m += "; likely a wrong exponent or a unit slip (rinner is in cm)";
        out.push_back({"rinner", m});
    } else if (ratio > 1e3) {
        const double t = kSublimationT * std::pow(1.0 / ratio, 0.4);
        out.push_back({"rinner", "rinner = " + typed(v.rinner) + " cm lies " + g3(ratio) +
                                     " times beyond " + where +
                                     ": the innermost dust would be at only about " + g3(t) +
                                     " K, the hot-dust emission of a torus missing; likely a "
                                     "unit slip or a wrong exponent (rinner is in cm)"});
    }
}

void distance(const ParameterFileValues& v, std::vector<Implausible>& out) {
    if (!(v.dist > 0)) return;
    const double router = kRouterPerRinner * v.rinner;
    if (v.dist > kUniverseParsec) {
        out.push_back({"dist", "dist = " + typed(v.dist) +
                                   " pc lies beyond the observable universe (" +
                                   g3(kUniverseParsec) +
                                   " pc): likely the distance typed in cm where parsec are "
                                   "expected (" +
                                   typed(v.dist) + " cm = " + g3(v.dist / kParsecCm) + " pc)"});
    } else if (router > 0 && v.dist * kParsecCm < router) {
        out.push_back(
            {"dist", "dist = " + typed(v.dist) + " pc = " + g3(v.dist * kParsecCm) +
                         " cm puts the observer inside the model (router = " + g3(router) +
                         " cm), where the fluxes of a distant observer do not hold: "
                         "likely the distance typed in Mpc where parsec are expected (" +
                         typed(v.dist) + " Mpc = " + g3(v.dist * 1e6) + " pc)"});
    }
}

void luminosity(const ParameterFileValues& v, std::vector<Implausible>& out) {
    if (!(v.lquelle > 0)) return;
    if (v.lquelle < kFaintestAgn) {
        std::string m = "lquelle = " + typed(v.lquelle) + " erg/s is " +
                        g3(v.lquelle / kSolarLuminosity) +
                        " solar luminosities, fainter than any active nucleus (" +
                        g3(kFaintestAgn) + " .. " + g3(kBrightestAgn) + " erg/s)";
        if (v.lquelle * kSolarLuminosity >= kFaintestAgn)
            m += ": likely lquelle typed in solar luminosities where erg/s are expected (" +
                 typed(v.lquelle) + " L_sun = " + g3(v.lquelle * kSolarLuminosity) + " erg/s)";
        else if (v.lquelle * kWatt >= kFaintestAgn)
            m += ": likely lquelle typed in W where erg/s are expected (" + typed(v.lquelle) +
                 " W = " + g3(v.lquelle * kWatt) + " erg/s)";
        out.push_back({"lquelle", m});
    } else if (v.lquelle > kBrightestAgn) {
        out.push_back(
            {"lquelle", "lquelle = " + typed(v.lquelle) +
                            " erg/s is brighter than the brightest quasars (about "
                            "1e48 erg/s): likely a wrong exponent (lquelle is in erg/s)"});
    }
}

void densities(const ParameterFileValues& v, std::vector<Implausible>& out) {
    const double dgw = kDgwPerRinner * v.rinner;
    for (int i : {1, 3, 5, 8}) {
        if (i > v.npar || !(v.par(i) > kDensestDust)) continue;
        const double rho = v.par(i);
        // The cloud and disk densities are scaled by 1e18/dgw: their depth across a cube is
        // then that of 1e18 cm at the density given.
        const bool scaled = i == 1 || i == 5;
        const double tau = rho * kVisualOpacity * (scaled ? 1e18 : dgw);
        const std::string name = model_parameter_name(i);
        const ModelParameterInfo& info = torus_parameters()[static_cast<std::size_t>(i - 1)];
        out.push_back({name, name + " = " + typed(rho) + " g/cm^3 (" + std::string(info.meaning) +
                                 ") gives a visual optical depth of order " + g3(tau) +
                                 " across one grid cube, dust in tori having densities below " +
                                 g3(kDensestDust) +
                                 " g/cm^3: likely a hydrogen number density (cm^-3) typed "
                                 "where a dust density in g/cm^3 is expected (n_H = " +
                                 typed(rho) + " cm^-3 is about " + g3(rho * kDustPerHydrogen) +
                                 " g/cm^3 of dust)"});
    }
}

} // namespace

double sublimation_radius(double lquelle, double grain_radius) {
    return 6.4e-8 * std::sqrt(lquelle / grain_radius);
}

double smallest_silicate_radius(const ParameterFileValues& v) {
    const GrainModel* g = grain_model(v.jmrn);
    if (!g || v.jmrn == 4 || v.lasi < 1 || v.lasi > g->radii) return 0.0;
    try {
        io::TextReader in(g->table);
        std::int32_t wavelengths = 0, radii = 0;
        in.read(wavelengths, radii);
        if (radii != g->radii) return 0.0;
        // The fluffy grains' table gives its material densities and volume shares first.
        if (v.jmrn == 1) {
            std::vector<double> skip(11);
            in.read_n(skip.data(), 7);
            in.read_n(skip.data() + 7, 4);
        }
        std::vector<double> a(static_cast<std::size_t>(radii));
        in.read_n(a.data(), radii);
        return a[static_cast<std::size_t>(v.lasi - 1)];
    } catch (const Stop&) {
        return 0.0; // a missing or damaged table is reported on its own
    }
}

std::vector<Implausible> implausible_values(const ParameterFileValues& v,
                                            double smallest_silicate) {
    std::vector<Implausible> out;
    inner_radius(v, smallest_silicate, out);
    distance(v, out);
    luminosity(v, out);
    densities(v, out);
    return out;
}

} // namespace mc
