#include "config/read_parameter.hpp"

#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "io/text_input.hpp"
#include "space/density_model.hpp"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>

namespace mc {

namespace {

using io::fmt;
using io::list_line;

// Single-precision constant of the outer-radius check, as the value actually used.
constexpr double kOuterFill = static_cast<double>(0.999f); // 0.9990000128746033
constexpr double kParsec = 3.085e18;                       // cm
// A parameter file beyond this many packets per bin would overflow the PAH event tables.
constexpr std::int32_t kMaxPahPackets = 115000;
// Every packet of a run can end in one and the same escape count (one direction bin, one
// wavelength, one face), and the counts are 4-byte integers in memory and in the record file:
// all kNf*nzyk packets of a run must fit one.
constexpr std::int32_t kMaxPacketsPerBin = std::numeric_limits<std::int32_t>::max() / kNf;

// Label lines are free text and are skipped; each value line carries one group of values.
// A group must be complete on its own line: a missing value is reported on that line rather
// than taken from the label line that follows (which could even start with a number).
void read_lines(Parameter& p, io::TextReader& in) {
    in.read_line("the title line");
    in.read_group("idim3 ibug iblack", p.idim3, p.ibug, p.iblack);
    in.read_line("the label line before the density model number");
    in.read_group("density model number", p.input.model);
    in.read_line("the label line before the number of model parameters");
    in.read_group("number of model parameters", p.input.npar);
    if (p.input.npar < 0 || p.input.npar > kNpar)
        in.fail("the number of model parameters must lie between 0 and " + std::to_string(kNpar) +
                ", found " + std::to_string(p.input.npar));
    for (int i = 1; i <= p.input.npar; ++i)
        in.read_group("model parameter p(" + std::to_string(i) + ")", p.input.p(i));
    in.read_line("the label line before iquelle lquelle tstar dist nzyk");
    in.read_group("iquelle lquelle tstar dist nzyk", p.iquelle, p.lquelle, p.tstar, p.dist, p.nzyk);
    in.read_line("the label line before dgw rinner router kugelsym");
    in.read_group("dgw rinner router kugelsym", p.dgw, p.rinner, p.router, p.kugelsym);
    in.read_line("the label line before nx ny nz");
    in.read_group("nx ny nz", p.nx, p.ny, p.nz);
    in.read_line("the label line before lac lec lasi lesi");
    in.read_group("lac lec lasi lesi", p.lac, p.lec, p.lasi, p.lesi);
    in.read_line("the label line before jmrn");
    in.read_group("jmrn", p.jmrn);
    in.read_line("the label line before i_iso");
    in.read_group("i_iso", p.i_iso);
    in.read_line("the label line before jpah jvsg jgas");
    in.read_group("jpah jvsg jgas", p.jpah, p.jvsg, p.jgas);
    in.read_line("the label line before zcpah hydpah abupah abuvsg");
    in.read_group("zcpah hydpah abupah abuvsg", p.zcpah, p.hydpah, p.abupah, p.abuvsg);
    in.read_line("the label line before klump nklump");
    in.read_group("klump nklump", p.klump, p.nklump);
    in.read_line("the label line before old_random iter_luci");
    in.read_group("old_random iter_luci", p.old_random, p.iter_luci);
}

void check_settings(Parameter& p) {
    if (p.input.model != 14) {
        std::cout << list_line({" This MC version is ment to compuute AGN library only"});
        bare_stop();
    }
    if (kOuterFill * p.router > p.nx * p.dgw) {
        std::cout << list_line({" nx*dgw .lt. 0.999*router, increase nx"});
        bare_stop();
    }
    if (p.iblack == 1) std::cout << list_line({" **** I use iblack =1  also Qabs=1, Qsca=0 !!! "});
    if (p.nzyk >= kMaxPahPackets && p.jpah != 0)
        stop(" nzyk > 116400 will likely crash PAH memory");
    if (p.nzyk > kMaxPacketsPerBin)
        stop(" nzyk = " + std::to_string(p.nzyk) + " is more than " +
             std::to_string(kMaxPacketsPerBin) + " packets per source bin: the " +
             std::to_string(kNf) + "*nzyk packets of a run would overflow the 4-byte escape " +
             "counts (at most " + std::to_string(std::numeric_limits<std::int32_t>::max()) + ")");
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

void read_parameter(State& s, const std::string& path) {
    Parameter& p = s.par;
    std::cout << list_line({" reading parameter"});
    {
        io::TextReader in(path);
        read_lines(p, in);
    }
    p.n_luci = 0;
    apply_model_parameter_rules(p, p.input, std::cout);
    check_settings(p);
    p.dist = p.dist * kParsec;
    p.qmrn = p.qmrn - 1.0;
    place_source(p, s.con);
    mass_fractions(p);
    const double ninth = 1.0 / 9.0;
    for (int i = 1; i <= kNdir + 1; ++i)
        p.dirthet(i) = (i - 1) * ninth;
    p.jth = 11;
    if (p.nx < 1 || p.ny < 1 || p.nz < 1) stop(" nx, ny and nz must be at least 1");
    // Every main cube holds at least one cell and cells are counted in 4-byte integers.
    constexpr std::int64_t kMaxCells = std::numeric_limits<std::int32_t>::max();
    const std::int64_t nxy = static_cast<std::int64_t>(p.nx) * p.ny; // below 2^62
    if (nxy > kMaxCells || nxy * p.nz > kMaxCells)
        stop(" nx*ny*nz main cubes are more than the cell numbering can count");
    allocate_grid_index(p);
}

} // namespace mc
