/*
 * Generates the example working directory for mc and spectra. cmd_example parses the options and
 * reads the gas coefficients before it creates any directory. It then writes each input file in
 * turn through step, which times and reports it. The parameter file is built from example_values
 * and kExampleTorus, arranged by the shared parameter layout, and the stream file holds one
 * generated record per count from example_stream_count. Finally it prints a command line that
 * enters the directory and runs mc and spectra, quoting the path and using either the bare program
 * name or its full path.
 */
#include "mcprep/example.hpp"

#include "config/parameter_layout.hpp"
#include "config/parameter_rules.hpp"
#include "io/output_file.hpp"
#include "io/stop.hpp"
#include "mcprep/cli.hpp"
#include "mcprep/diffusion.hpp"
#include "mcprep/gas.hpp"
#include "mcprep/streams.hpp"

#include <omp.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <thread>

namespace mcprep {

namespace fs = std::filesystem;

namespace {

// The inner radius of the example. mc replaces dgw and router by multiples of it; the example
// file shows the replaced values so that it reads as the model that is run.
constexpr double kRinner = 1.2e18;

// "%.6g" drops trailing zeros, so 1.2e18 is written as "1.2e+18".
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The example model's values by name, as they appear in the file.
std::map<std::string, std::string> example_values(int nzyk) {
    // The keys must match the names in the layout's value lines, because value_line looks them up
    // with at, which throws on a missing name.
    return {
        {"idim3", "0"},
        {"ibug", "0"},
        {"iblack", "0"},
        {"model", "14"},
        {"npar", "9"},
        {"iquelle", "1"},
        {"lquelle", "1e45"},
        {"tstar", "35000"},
        {"dist", "1e7"},
        {"nzyk", std::to_string(nzyk)},
        {"dgw", num(mc::kDgwPerRinner * kRinner)},
        {"rinner", num(kRinner)},
        {"router", num(mc::kRouterPerRinner * kRinner)},
        {"kugelsym", "0"},
        {"nx", "50"},
        {"ny", "50"},
        {"nz", "50"},
        {"lac", "1"},
        {"lec", "12"},
        {"lasi", "1"},
        {"lesi", "12"},
        {"jmrn", "0"},
        {"i_iso", "1"},
        {"jpah", "1"},
        {"jvsg", "0"},
        {"jgas", "0"},
        {"zcpah", "50"},
        {"hydpah", "0.4"},
        {"abupah", "0.1"},
        {"abuvsg", "0"},
        {"klump", "0"},
        {"nklump", "0"},
        {"old_random", "0"},
        {"iter_luci", "0"},
    };
}

// p(1) .. p(9) of the example: dense clouds in a thin envelope, with a disk.
const char* const kExampleTorus[mc::kTorusParameters] = {
    "3e-22", "100", "1.2e-24", "-0.5", "2.6e-23", "1", "0", "0", "1"};

} // namespace

std::string example_parameter_file(int nzyk) {
    // Label lines (read and discarded by mc) say what the next value line holds; each model
    // parameter line carries its name and meaning after the value, which mc ignores.
    const std::map<std::string, std::string> values = example_values(nzyk);
    // Joins the values of one layout line in layout order, separated by single spaces.
    const auto value_line = [&values](const mc::LayoutLine& line) {
        std::string text;
        for (const mc::LayoutValue& v : line.values)
            text += (text.empty() ? "" : " ") + values.at(std::string(v.name));
        return text;
    };
    // i is 1-based, hence the i - 1 in both array lookups.
    const auto parameter_line = [](int i) {
        const mc::ModelParameterInfo& info =
            mc::torus_parameters()[static_cast<std::size_t>(i - 1)];
        std::string text = kExampleTorus[i - 1];
        // Pads the value to at least 11 characters and always adds at least one space: "3e-22"
        // becomes 11 characters, while a 12-character value gets one space.
        text.resize(std::max<std::size_t>(text.size() + 1, 11), ' ');
        text += mc::model_parameter_name(i) + " " + std::string(info.meaning);
        if (!info.unit.empty()) text += " [" + std::string(info.unit) + "]";
        return text;
    };
    // nzyk reaches the file through the values map read by value_line.
    return mc::compose_parameter_file(value_line, mc::kTorusParameters, parameter_line);
}

std::string example_observers_file() {
    return "# Observers at exact directions: theta from the torus axis (z), phi from the x axis\n"
           "# [degrees], one per line. mc writes their SEDs to output/observer_N.sed.\n"
           "30 0\n"
           "# 60 degrees with an image of the inner region (8e18 cm across, 128 x 128 pixels)\n"
           "# at 2.2, 12 and 100 micrometres: output/observer_2.fits\n"
           "60 0 128 8e18 2.2 12 100\n"
           "90 0\n";
}

int example_stream_count() {
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    // For example, 8 hardware threads with two OpenMP threads give max(64, 2, 8, 8) = 64, while a
    // 96-thread machine gives 96. A zero from hardware_concurrency simply loses in the max.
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
  DIR/input/observers.inp  observers at inclinations 30, 60 and 90 degrees (azimuth 0): their
                           peel-off SEDs go to output/observer_N.sed, the image of the inner
                           region at 60 degrees (2.2, 12, 100 um) to output/observer_2.fits;
                           delete the file for a run about twice as fast
  DIR/output/              empty
Then run, inside DIR: mc, then spectra.

  --force      overwrite the files of an existing DIR/input (other files are left alone)
  --data DIR   the project's data folder (default: PREFIX/share/torusmc/data of an installed
               mcprep, else the data folder of the source tree it was built from)
  --seed S     seed of the random-stream search (default 1)
)";

// A word the shell takes as it is: quoted when it holds anything but plain path characters.
std::string shell_word(const std::string& w) {
    // The empty word is never plain, so it comes out as ''.
    const bool plain = !w.empty() && std::all_of(w.begin(), w.end(), [](unsigned char c) {
        return std::isalnum(c) || std::strchr("/._-+,:@%", c) != nullptr;
    });
    if (plain) return w;
    std::string q = "'";
    for (char c : w)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The first executable named `name` on PATH, or empty.
fs::path on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH leaves nothing to search, so the result is empty.
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        // An empty PATH entry stands for the current directory.
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
    }
    return {};
}

// How to start the program `name` that was built or installed beside this mcprep: by its name
// when that name on PATH finds exactly that program, by its full path otherwise, so that the
// printed command works as typed.
std::string program_command(const std::string& name) {
    std::error_code ec;
    // This reads the Linux /proc link to this executable. If that fails, or the program is not
    // next to it, the bare name is used.
    const fs::path own = fs::read_symlink("/proc/self/exe", ec).parent_path() / name;
    if (ec || !fs::exists(own, ec)) return name;
    const fs::path found = on_path(name);
    // A PATH hit counts only if it is the same file as the program beside this executable, not
    // just one with the same name.
    if (!found.empty() && fs::equivalent(found, own, ec)) return name;
    return shell_word(own.string());
}

// Only regular files count, so an input folder holding only subdirectories does not need --force.
bool holds_files(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return false;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file()) return true;
    return false;
}

// Prints the label left-aligned in 24 columns with the elapsed seconds, and flushes so that
// progress shows even when stdout is piped.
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
    // The seed is accepted from 0 to the largest int64 (default 1) and then converted to unsigned.
    const auto seed = static_cast<std::uint64_t>(
        o.integer("seed", 1, 0, std::numeric_limits<std::int64_t>::max()));
    const fs::path input = dir / "input", output = dir / "output";
    // This check runs before anything is created, so a refusal leaves DIR untouched.
    if (holds_files(input) && !o.has("force"))
        o.fail("'" + input.string() + "' already holds input files; use --force to overwrite");

    // Read the data first: a missing data folder must not leave a half-made directory.
    const GasCoefficients gas = read_gas_coefficients(data_directory(o));
    std::error_code ec;
    // Existing directories are not an error; the second call runs only if the first succeeded.
    fs::create_directories(input, ec);
    if (!ec) fs::create_directories(output, ec);
    if (ec) o.fail("cannot create '" + dir.string() + "': " + ec.message());

    // The count is computed once so that the step label and the number of records agree.
    const int streams = example_stream_count();
    std::printf("example working directory %s\n", dir.string().c_str());
    step("d.q.aCSiGr", [&] { write_dust_aCSiGr((input / "d.q.aCSiGr").string()); });
    step("mc.inp", [&] {
        mc::io::OutputFile f((input / "mc.inp").string());
        f << example_parameter_file();
        f.commit();
    });
    step("observers.inp", [&] {
        mc::io::OutputFile f((input / "observers.inp").string());
        f << example_observers_file();
        f.commit();
    });
    step("yDiffEq25.tab", [&] { write_diffusion_table((input / "yDiffEq25.tab").string()); });
    step("d.qGas", [&] { write_gas_table(gas, (input / "d.qGas").string()); });
    step("mt.ini (" + std::to_string(streams) + " streams)", [&] {
        std::vector<mc::MtRecord> records;
        // Only the record of each generated stream is written to the file.
        for (const GeneratedStream& g : generate_streams(kExampleExponent, streams, seed))
            records.push_back(g.record);
        write_stream_file((input / "mt.ini").string(), records);
    });
    // The directory is shell-quoted so that the printed line can be pasted as it is.
    std::printf("ready: cd %s && %s && %s\n", shell_word(dir.string()).c_str(),
                program_command("mc").c_str(), program_command("spectra").c_str());
    return 0;
}

} // namespace mcprep
