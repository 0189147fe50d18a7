#include "mcprep/example.hpp"

#include "io/output_file.hpp"
#include "io/stop.hpp"
#include "mcprep/cli.hpp"
#include "mcprep/diffusion.hpp"
#include "mcprep/gas.hpp"
#include "mcprep/streams.hpp"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <thread>

namespace mcprep {

namespace fs = std::filesystem;

namespace {

// mc replaces dgw and router by these single-precision multiples of rinner; the example file
// shows the replaced values so that it reads as the model that is run.
constexpr double kRinner = 1.2e18;
constexpr double kDgwFactor = static_cast<double>(3.3333f);
constexpr double kRouterFactor = static_cast<double>(166.6667f);

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

} // namespace

std::string example_parameter_file(int nzyk) {
    // Label lines (read and discarded by mc) say what the next value line holds; a value line
    // may carry words after its values, which mc ignores.
    std::string s;
    s += " idim3 (1: whole 3-D grid; else one octant with mirror planes)   ibug (debug level)   "
         "iblack (1: black grains)\n";
    s += "0 0 0\n";
    s += " density model (this build computes model 14 only: clumpy two-phase torus with "
         "disk)\n";
    s += "14\n";
    s += " number n of model parameters; p(1) .. p(n) follow one per line with their meaning\n";
    s += "9\n";
    s += "3e-22      p(1) cloud density [g cm^-3] (mc multiplies it by 1e18/dgw)\n";
    s += "100        p(2) number of torus clouds\n";
    s += "1.2e-24    p(3) envelope density at the inner radius [g cm^-3]\n";
    s += "-0.5       p(4) exponent of the radial envelope profile\n";
    s += "2.6e-23    p(5) disk density scale [g cm^-3] (mc multiplies it by 1e18/dgw)\n";
    s += "1          p(6) half-width of a torus cloud [main cubes]\n";
    s += "0          p(7) number of X-ray clouds\n";
    s += "0          p(8) density added per X-ray cloud [g cm^-3]\n";
    s += "1          p(9) exponent of the radial distribution of the clouds\n";
    s += " iquelle (0 blackbody   1 power law L_nu ~ nu^-0.7   2 table input/frgrid.tab)   "
         "lquelle [erg/s]   tstar [K]   dist [pc]   nzyk (packets per source bin)\n";
    s += "1 1e45 35000 1e7 " + std::to_string(nzyk) + "\n";
    s += " dgw [cm] (mc sets 3.3333 rinner)   rinner [cm] (inner radius)   router [cm] (mc sets "
         "166.6667 rinner)   kugelsym (1: spherically symmetric)\n";
    s += num(kDgwFactor * kRinner) + " " + num(kRinner) + " " + num(kRouterFactor * kRinner) +
         " 0\n";
    s += " nx ny nz: main cubes along x y z (nx dgw must reach 0.999 router: at least 50)\n";
    s += "50 50 50\n";
    s += " lac lec lasi lesi: first and last grain radius index of carbon and of silicate "
         "(1..12)\n";
    s += "1 12 1 12\n";
    s += " jmrn (0: carbon and silicate grains from input/d.q.aCSiGr)\n";
    s += "0\n";
    s += " i_iso (>0: Henyey-Greenstein scattering   0: isotropic with Qsca (1-g))\n";
    s += "1\n";
    s += " jpah jvsg jgas (1 switches on PAHs   very small grains   gas absorption "
         "input/d.qGas)\n";
    s += "1 0 0\n";
    s += " zcpah (C atoms per PAH)   hydpah (H/C ratio)   abupah (PAH abundance)   abuvsg "
         "(very small grain abundance)\n";
    s += "50 0.4 0.1 0\n";
    s += " klump nklump (clump settings; model 14 places its own clouds)\n";
    s += "0 0\n";
    s += " old_random (1: one shared built-in generator instead of the streams of "
         "input/mt.ini)   iter_luci (1: path-length mode)\n";
    s += "0 0\n";
    return s;
}

int example_stream_count() {
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    return std::max({kExampleMinStreams, omp_get_max_threads(), omp_get_num_procs(), hardware});
}

namespace {

const char* const kExampleHelp = R"(usage: mcprep example DIR [--force] [--data DIR] [--seed S]

Creates a complete working directory for mc and spectra:
  DIR/input/mc.inp         the example model: clumpy two-phase torus with disk (model 14) in
                           one octant, power-law source of 1e45 erg/s, 50 x 50 x 50 cubes,
                           carbon and silicate grains with all 12 radii, PAHs on
  DIR/input/mt.ini         random-stream records of exponent 521: one per hardware thread
                           (and per OpenMP thread), at least 64
  DIR/input/yDiffEq25.tab  escape-time table of the random walk
  DIR/input/d.qGas         gas opacity table (not used by the example: jgas = 0)
  DIR/input/d.q.aCSiGr     grain efficiency table
  DIR/output/              empty
Then run, inside DIR: mc, then spectra.

  --force      overwrite the files of an existing DIR/input (other files are left alone)
  --data DIR   the project's data folder (default: the data folder of this source tree)
  --seed S     seed of the random-stream search (default 1)
)";

bool holds_files(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return false;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file()) return true;
    return false;
}

template <class F> void step(const std::string& what, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %-24s %7.2f s\n", what.c_str(), s);
    std::fflush(stdout);
}

} // namespace

int cmd_example(const Args& args) {
    if (wants_help(args)) {
        std::cout << kExampleHelp;
        return 0;
    }
    const Options o(args, "example", {{"force", false}, {"data"}, {"seed"}}, 1);
    if (o.positional().empty()) o.fail("the directory to create is missing");
    const fs::path dir = o.positional().front();
    const auto seed = static_cast<std::uint64_t>(
        o.integer("seed", 1, 0, std::numeric_limits<std::int64_t>::max()));
    const fs::path input = dir / "input", output = dir / "output";
    if (holds_files(input) && !o.has("force"))
        o.fail("'" + input.string() + "' already holds input files; use --force to overwrite");

    // Read the data first: a missing data folder must not leave a half-made directory.
    const GasCoefficients gas = read_gas_coefficients(data_directory(o));
    std::error_code ec;
    fs::create_directories(input, ec);
    if (!ec) fs::create_directories(output, ec);
    if (ec) o.fail("cannot create '" + dir.string() + "': " + ec.message());

    const int streams = example_stream_count();
    std::printf("example working directory %s\n", dir.string().c_str());
    step("d.q.aCSiGr", [&] { write_dust_aCSiGr((input / "d.q.aCSiGr").string()); });
    step("mc.inp", [&] {
        mc::io::OutputFile f((input / "mc.inp").string());
        f << example_parameter_file();
        f.commit();
    });
    step("yDiffEq25.tab", [&] { write_diffusion_table((input / "yDiffEq25.tab").string()); });
    step("d.qGas", [&] { write_gas_table(gas, (input / "d.qGas").string()); });
    step("mt.ini (" + std::to_string(streams) + " streams)", [&] {
        std::vector<mc::MtRecord> records;
        for (const GeneratedStream& g : generate_streams(kExampleExponent, streams, seed))
            records.push_back(g.record);
        write_stream_file((input / "mt.ini").string(), records);
    });
    std::printf("ready: cd %s && mc && spectra\n", dir.string().c_str());
    return 0;
}

} // namespace mcprep
