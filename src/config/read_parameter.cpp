#include "config/read_parameter.hpp"

#include "config/parameter_rules.hpp"
#include "config/plausibility.hpp"
#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "io/text_input.hpp"
#include "space/density_model.hpp"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <variant>

namespace mc {

namespace {

using io::fmt;
using io::list_line;

constexpr double kParsec = 3.085e18; // cm

// Label lines are free text and are skipped; each value line carries one group of values.
// A group must be complete on its own line: a missing value is reported on that line rather
// than taken from the label line that follows (which could even start with a number).
void read_value_line(io::TextReader& in, const LayoutLine& line, ParameterFileValues& v) {
    in.start_group(line.names(), static_cast<int>(line.values.size()));
    for (const LayoutValue& value : line.values)
        std::visit([&](auto field) { in.group_value(v.*field); }, value.field);
    in.end_group();
}

void read_model_parameters(io::TextReader& in, ParameterFileValues& v) {
    if (v.npar < 0 || v.npar > kNpar)
        in.fail("the number of model parameters must lie between 0 and " + std::to_string(kNpar) +
                ", found " + std::to_string(v.npar));
    for (int i = 1; i <= v.npar; ++i)
        in.read_group("model parameter " + model_parameter_name(i),
                      v.p[static_cast<std::size_t>(i - 1)]);
}

// The values as the reader keeps them in the shared state.
void store(const ParameterFileValues& v, Parameter& p) {
    p.idim3 = v.idim3;
    p.ibug = v.ibug;
    p.iblack = v.iblack;
    p.input.model = v.model;
    p.input.npar = v.npar;
    for (int i = 1; i <= kNpar; ++i)
        p.input.p(i) = v.par(i);
    p.iquelle = v.iquelle;
    p.lquelle = v.lquelle;
    p.tstar = v.tstar;
    p.dist = v.dist;
    p.nzyk = v.nzyk;
    p.dgw = v.dgw;
    p.rinner = v.rinner;
    p.router = v.router;
    p.kugelsym = v.kugelsym;
    p.nx = v.nx;
    p.ny = v.ny;
    p.nz = v.nz;
    p.lac = v.lac;
    p.lec = v.lec;
    p.lasi = v.lasi;
    p.lesi = v.lesi;
    p.jmrn = v.jmrn;
    p.i_iso = v.i_iso;
    p.jpah = v.jpah;
    p.jvsg = v.jvsg;
    p.jgas = v.jgas;
    p.zcpah = v.zcpah;
    p.hydpah = v.hydpah;
    p.abupah = v.abupah;
    p.abuvsg = v.abuvsg;
    p.klump = v.klump;
    p.nklump = v.nklump;
    p.old_random = v.old_random;
    p.iter_luci = v.iter_luci;
}

void note_settings(Parameter& p) {
    if (p.iblack == 1) std::cout << list_line({" **** I use iblack =1  also Qabs=1, Qsca=0 !!! "});
    if (p.jvsg == 0) p.abuvsg = 0;
    if (p.jpah == 0) p.abupah = 0;
}

void place_source(Parameter& p, Constants& c) {
    if (p.idim3 == 1) {
        std::cout << list_line({"  *** 3dim case"});
        c.cc3 = 1;
        p.xorg = p.nx * 0.5 * p.dgw;
        p.yorg = p.ny * 0.5 * p.dgw;
        p.zorg = p.nz * 0.5 * p.dgw;
    } else {
        std::cout << list_line({"  *** axi-symmetric  case"});
        p.xorg = p.yorg = p.zorg = 0;
        c.cc3 = 8;
    }
    std::cout << list_line({"     Origin of star position (xorg,yorg,zorg) at: "})
              << fmt("(7x, 1p3e10.2)", {p.xorg, p.yorg, p.zorg});
}

// Mass per gram of dust of carbon, silicate, very small grains and PAHs. The sum of the
// first three is 1 up to rounding; a relative rounding difference up to 1e-12 is accepted
// (some very-small-grain abundances give 0.9999999999999999).
void mass_fractions(Parameter& p) {
    const double v = 0.0024 * p.abuvsg;
    const double d = 0.007608 + v;
    p.acmass = 0.0024 / d;
    p.simass = 0.005208 / d;
    p.vsgmass = v / d;
    p.pahmass = 0.0024 * p.abupah / d;
    const double t = p.simass + p.acmass + p.vsgmass;
    if (!(std::fabs(t - 1.0) <= 1e-12)) {
        std::cout << list_line(
                         {" *** Mass of totmass:= 1g of MRN/Composite dust (in read_parameter)"})
                  << list_line({"totmass, acmass, simass, vsgmass, pahmass"})
                  << fmt("(1p5e10.2)", {t, p.acmass, p.simass, p.vsgmass, p.pahmass});
        stop(" relative totmass must be =1 !");
    }
}

void allocate_grid_index(Parameter& p) {
    p.nx1 = p.nx + 1;
    p.ny1 = p.ny + 1;
    p.nz1 = p.nz + 1;
    p.netz.allocate(p.nx, p.ny, p.nz);
    p.netsum.allocate(p.nx, p.ny, p.nz);
    p.x.allocate(p.nx1);
    p.y.allocate(p.ny1);
    p.z.allocate(p.nz1);
}

} // namespace

ParameterFileValues read_parameter_file(const std::string& path) {
    ParameterFileValues v;
    io::TextReader in(path);
    const std::vector<LayoutLine>& layout = parameter_layout();
    for (std::size_t g = 0; g < layout.size(); ++g) {
        in.read_line(g == 0 ? "the title line"
                            : ("the label line before " + layout[g].names()).c_str());
        read_value_line(in, layout[g], v);
        if (g == kModelParameterCountLine) read_model_parameters(in, v);
    }
    return v;
}

void read_parameter(State& s, const std::string& path) {
    Parameter& p = s.par;
    std::cout << list_line({" reading parameter"});
    const ParameterFileValues v = read_parameter_file(path);
    // Whatever this build refuses is refused here, before anything is computed or written.
    const std::vector<Refusal> refusals = parameter_refusals(v);
    if (!refusals.empty()) refuse_run(refusals.front());
    // Values that are possible but implausible, most often a unit slip: the run goes on.
    for (const Implausible& w : implausible_values(v, smallest_silicate_radius(v)))
        std::cerr << io::fmt("(a)", {"WARNING " + w.message});
    store(v, p);
    p.n_luci = 0;
    apply_model_parameter_rules(p, p.input, std::cout);
    note_settings(p);
    p.dist = p.dist * kParsec;
    p.qmrn = p.qmrn - 1.0;
    place_source(p, s.con);
    mass_fractions(p);
    const double ninth = 1.0 / 9.0;
    for (int i = 1; i <= kNdir + 1; ++i)
        p.dirthet(i) = (i - 1) * ninth;
    p.jth = 11;
    allocate_grid_index(p);
}

} // namespace mc
