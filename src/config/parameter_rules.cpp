#include "config/parameter_rules.hpp"

#include "io/fortran_format.hpp"
#include "io/stop.hpp"

#include <charconv>
#include <iostream>

namespace mc {

namespace {

// A number as the file could have written it: the shortest text that reads back the same.
std::string text_of(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
std::string text_of(std::int32_t v) {
    return std::to_string(v);
}

// "name = value: why (allowed: range)"
template <class T>
Refusal refusal(const std::string& name, T value, const std::string& why,
                const std::string& allowed) {
    return {name, name + " = " + text_of(value) + ": " + why + " (allowed: " + allowed + ")", "",
            ""};
}

constexpr double kMaxBlackbodyTstar = 1e6; // K

const GrainModel kGrainModels[] = {
    {0, "input/d.q.aCSiGr", 881, 12},
    {1, "input/d.qXreal", 308, 17},
    {2, "input/d.q.aCSiGr", 881, 12},
    {4, "input/DustProp.out", 3066, 1},
};

using Refusals = std::vector<Refusal>;

// Density model 14 and its nine parameters.
void model_rules(const ParameterFileValues& v, Refusals& out) {
    if (v.model != 14) {
        Refusal r = refusal("model", v.model,
                            "this build of mc computes density model 14 only (the clumpy "
                            "two-phase torus with disk)",
                            "14");
        r.run_console = io::list_line({" This MC version is ment to compuute AGN library only"});
        out.push_back(r);
        return;
    }
    if (v.npar != kTorusParameters)
        out.push_back(refusal("npar", v.npar,
                              "density model 14 takes its " + std::to_string(kTorusParameters) +
                                  " parameters p(1) .. p(" + std::to_string(kTorusParameters) +
                                  "), one per line",
                              std::to_string(kTorusParameters)));
    // Densities and counts of the torus: a negative one has no meaning, and a negative density
    // would give cells a negative optical depth.
    struct NonNegative {
        int i;
        const char* what;
    };
    const NonNegative non_negative[] = {
        {1, "the cloud density cannot be negative"},
        {2, "the number of torus clouds cannot be negative"},
        {3, "the envelope density cannot be negative"},
        {5, "the disk density cannot be negative"},
        {6, "the half-width of a cloud cannot be negative"},
        {7, "the number of X-ray clouds cannot be negative"},
        {8, "the density of an X-ray cloud cannot be negative"},
    };
    for (const NonNegative& n : non_negative) {
        if (n.i > v.npar || v.par(n.i) >= 0) continue;
        const ModelParameterInfo& info = torus_parameters()[static_cast<std::size_t>(n.i - 1)];
        const std::string name = model_parameter_name(n.i);
        std::string allowed = name + " >= 0";
        if (!info.unit.empty()) allowed.append(" ").append(info.unit);
        out.push_back(refusal(name, v.par(n.i), n.what, allowed));
    }
}

void source_rules(const ParameterFileValues& v, Refusals& out) {
    if (v.iquelle < 0 || v.iquelle > 2)
        out.push_back(refusal("iquelle", v.iquelle,
                              "this build computes the source kinds 0 (blackbody), 1 (power law) "
                              "and 2 (table input/frgrid.tab)",
                              "0, 1, 2"));
    // The packet energy is the luminosity shared among the packets.
    if (!(v.lquelle > 0))
        out.push_back(refusal("lquelle", v.lquelle, "the packets would carry no or negative energy",
                              "lquelle > 0 erg/s"));
    // The blackbody takes its spectrum from tstar, the tabulated source its stellar radius
    // (L = 4 pi R^2 sigma T^4); the power law sets its own temperature. The equal-energy bins
    // of a blackbody are searched to 1e6 Hz in at most 40 bisections, which fails above about
    // 1.28e6 K ("too many bisections").
    if (v.iquelle == 0 && !(v.tstar > 0 && v.tstar <= kMaxBlackbodyTstar))
        out.push_back(refusal("tstar", v.tstar,
                              "the blackbody source (iquelle = 0) needs a temperature whose "
                              "equal-energy frequency bins can be found",
                              "0 < tstar <= 1e6 K"));
    if (v.iquelle == 2 && !(v.tstar > 0))
        out.push_back(refusal("tstar", v.tstar,
                              "the tabulated source (iquelle = 2) takes its radius from the "
                              "luminosity and tstar",
                              "tstar > 0 K"));
    // The fluxes at the observer fall off as 1/dist^2.
    if (!(v.dist > 0))
        out.push_back(
            refusal("dist", v.dist, "the fluxes at the observer would be infinite", "dist > 0 pc"));
    const std::string packets = "1 .. " + std::to_string(kMaxPacketsPerBin);
    if (v.nzyk < 1) {
        out.push_back(refusal("nzyk", v.nzyk, "no packet would leave the source", packets));
    } else if (v.nzyk >= kMaxPahPackets && v.jpah != 0) {
        Refusal r = refusal("nzyk", v.nzyk,
                            "with PAHs on (jpah = " + text_of(v.jpah) +
                                ") the PAH event tables hold the events of fewer packets",
                            "1 .. " + std::to_string(kMaxPahPackets - 1) + " with PAHs on");
        r.run_stop = " nzyk > 116400 will likely crash PAH memory";
        out.push_back(r);
    } else if (v.nzyk > kMaxPacketsPerBin) {
        out.push_back(refusal("nzyk", v.nzyk,
                              "the " + std::to_string(kNf) +
                                  "*nzyk packets of a run would overflow the 4-byte escape "
                                  "counts (at most 2147483647)",
                              packets));
    }
}

// The smallest nx whose grid reaches 0.999 router along x.
std::int64_t smallest_nx(double dgw, double router) {
    std::int64_t n = 1;
    while (kOuterFill * router > static_cast<double>(n) * dgw)
        ++n;
    return n;
}

void grid_rules(const ParameterFileValues& v, Refusals& out) {
    if (!(v.rinner > 0)) {
        out.push_back(refusal("rinner", v.rinner,
                              "the inner radius sets the grid and must be positive",
                              "rinner > 0 cm"));
        return;
    }
    bool cubes = true;
    for (auto [name, n] : {std::pair{"nx", v.nx}, {"ny", v.ny}, {"nz", v.nz}})
        if (n < 1) {
            out.push_back(refusal(name, n, "the grid needs at least one main cube along each axis",
                                  std::string(name) + " >= 1"));
            cubes = false;
        }
    if (!cubes) return;
    const double dgw = kDgwPerRinner * v.rinner, router = kRouterPerRinner * v.rinner;
    if (kOuterFill * router > v.nx * dgw) {
        const std::string least = std::to_string(smallest_nx(dgw, router));
        Refusal r = refusal("nx", v.nx,
                            "the grid must reach 0.999 router along x (nx dgw, with dgw = "
                            "3.3333 rinner and router = 166.6667 rinner)",
                            "nx >= " + least);
        r.run_console = io::list_line({" nx*dgw .lt. 0.999*router, increase nx"});
        out.push_back(r);
    }
    // Every main cube holds at least one cell, and cells are counted in 4-byte integers.
    const std::int64_t max_cells = std::numeric_limits<std::int32_t>::max();
    const std::int64_t nxy = static_cast<std::int64_t>(v.nx) * v.ny; // below 2^62
    if (nxy > max_cells || nxy * v.nz > max_cells) {
        const std::string product =
            nxy > max_cells ? "more than " + std::to_string(max_cells) : std::to_string(nxy * v.nz);
        out.push_back({"nx",
                       "nx*ny*nz = " + product +
                           " main cubes: more than the 4-byte cell numbering can count "
                           "(allowed: nx*ny*nz <= " +
                           std::to_string(max_cells) + ")",
                       "", ""});
    }
}

void grain_rules(const ParameterFileValues& v, Refusals& out) {
    const GrainModel* g = grain_model(v.jmrn);
    if (!g) {
        out.push_back(refusal("jmrn", v.jmrn,
                              v.jmrn == 3 ? "the graphite table d.q.gra has no defined layout"
                                          : "not a grain model of this build",
                              "0 or 2 (carbon and silicate), 1 (fluffy), 4 (one grain size)"));
        return;
    }
    // The single-size table brings its size-averaged opacities and takes no radius range.
    if (v.jmrn == 4) {
        if (v.jpah != 0)
            out.push_back(refusal("jpah", v.jpah,
                                  "the single-size table of jmrn = 4 has no PAH data",
                                  "0 with jmrn = 4"));
        return;
    }
    // A component's radius range lies inside the table; an empty range (first > last)
    // leaves the component out.
    const std::string radii = "1 .. " + std::to_string(g->radii) + " (the radii of " +
                              std::string(g->table) + "), or first > last for none";
    for (auto [lo, hi, names, what] :
         {std::tuple{v.lac, v.lec, "lac lec", "carbon"}, {v.lasi, v.lesi, "lasi lesi", "silicate"}})
        if (lo <= hi && (lo < 1 || hi > g->radii))
            out.push_back(
                {std::string(names).substr(0, std::string(names).find(' ')),
                 std::string(names) + " = " + text_of(lo) + " " + text_of(hi) + ": the " + what +
                     " grain radius range must lie within the table (allowed: " + radii + ")",
                 "", ""});
}

void switch_and_abundance_rules(const ParameterFileValues& v, Refusals& out) {
    for (auto [name, value] : {std::pair{"jpah", v.jpah}, {"jvsg", v.jvsg}, {"jgas", v.jgas}})
        if (value != 0 && value != 1)
            out.push_back(refusal(name, value, "a switch is off or on", "0 (off), 1 (on)"));
    // The PAH cross-sections per gram count the molecules of pahmass grams of 12 zcpah +
    // hydpah zcpah nucleons.
    if (v.jpah == 1) {
        if (!(v.zcpah > 0))
            out.push_back(refusal("zcpah", v.zcpah,
                                  "PAHs (jpah = 1) need a positive number of carbon atoms",
                                  "zcpah > 0 with jpah = 1"));
        if (v.hydpah < 0)
            out.push_back(refusal("hydpah", v.hydpah,
                                  "a negative H/C ratio gives negative PAH cross-sections",
                                  "hydpah >= 0"));
        if (v.abupah < 0)
            out.push_back(refusal("abupah", v.abupah,
                                  "a negative PAH abundance gives negative cross-sections",
                                  "abupah >= 0"));
    }
    // The dust mass fractions are shares of 0.007608 + 0.0024 abuvsg.
    if (v.jvsg == 1 && v.abuvsg < 0)
        out.push_back(refusal("abuvsg", v.abuvsg,
                              "a negative abundance of very small grains makes the dust mass "
                              "fractions meaningless",
                              "abuvsg >= 0"));
}

} // namespace

std::vector<Refusal> parameter_refusals(const ParameterFileValues& v) {
    Refusals out;
    // In the order the reader has always checked: the model, the grid, the packets.
    model_rules(v, out);
    grid_rules(v, out);
    source_rules(v, out);
    grain_rules(v, out);
    switch_and_abundance_rules(v, out);
    return out;
}

void refuse_run(const Refusal& r) {
    // Where the run keeps its own words, the named message follows on the error stream, as
    // `mc --check-input` gives it.
    if (!r.run_console.empty()) {
        std::cout << r.run_console << std::flush;
        std::cerr << io::fmt("(a)", {r.message});
        bare_stop();
    }
    if (!r.run_stop.empty()) {
        std::cerr << io::fmt("(a)", {r.message});
        stop(r.run_stop);
    }
    stop(r.message);
}

const GrainModel* grain_model(std::int32_t jmrn) {
    for (const GrainModel& g : kGrainModels)
        if (g.jmrn == jmrn) return &g;
    return nullptr;
}

std::vector<InputTable> input_tables(const ParameterFileValues& v) {
    std::vector<InputTable> t;
    if (v.jgas == 1) t.push_back({"input/d.qGas", "jgas = 1"});
    if (const GrainModel* g = grain_model(v.jmrn)) {
        t.push_back({g->table, "jmrn = " + text_of(v.jmrn)});
        // The fluffy model takes the far-ultraviolet shape of the PAH absorption from the
        // smallest graphite grain of the carbon-silicate table.
        if (v.jmrn == 1) t.push_back({"input/d.q.aCSiGr", "jmrn = 1"});
    }
    if (v.iquelle == 2) t.push_back({"input/frgrid.tab", "iquelle = 2"});
    t.push_back({"./input/yDiffEq25.tab", "the random walk"});
    return t;
}

} // namespace mc
