// Golden outputs: a handful of small models, each the example working directory of `mcprep
// example` with a few values of input/mc.inp changed, run through mc and spectra on one thread
// (where a run is reproducible bit for bit). The SHA-256 of every result file the two programs
// write must equal the value committed in tests/golden/expected/<model>.sha256 (the format of
// `sha256sum`, so `cd output && sha256sum -c` checks a kept directory by hand).
//
// This guards changes that must not alter any result, such as a restructuring of the packet
// path or of the grid. A change that alters results on purpose regenerates the values with
// tests/golden/update.sh (or MC_GOLDEN_UPDATE=1 on this program) and commits them with it.
// MC_GOLDEN_KEEP=1 keeps the working directory of a failing model for inspection.
//
// No result file carries a date or a run time (mc prints its execution time and mcprep its
// step times on the console only), so every file is compared whole. Each model compares a fixed
// list of files: a file that a later change adds to output/ does not disturb the comparison.
// The values belong to the toolchain that made them (compiler and the C library's mathematical
// functions): a new platform needs them regenerated on today's code first.
#include "golden/mcinp_edit.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A console count that shows the model really exercises what it is meant to: the integer at
// position `which` (0-based) after `label` in mc's standard output must be at least `least`.
struct Evidence {
    std::string label;
    int which;
    long least;
};

struct Model {
    std::string name;
    golden::Edits edits;
    bool pah;     // jpah = 1: the PAH pass writes its five files
    bool three_d; // idim3 = 1: spectra also writes the low faces' SEDs
    std::vector<Evidence> evidence;
    std::string mc_options = ""; // run options of mc
};

const Evidence kScatterings{"Zabs, Zsca=", 1, 1};
const Evidence kPahEvents{"aller  Anregungen  =", 0, 1};
const Evidence kPahEmittingCells{"UW mit Emission    =", 0, 1};
const Evidence kGasAbsorbed{"Number of photons in gas:", 0, 1};

// The files mc and spectra write into output/ for a model.
std::vector<std::string> result_files(const Model& m) {
    std::vector<std::string> f = {
        "Kappa.tab", "L.Extin_mrn",    "L.Extin_wd", "L.Ritauz0",      "L.Ttau",
        "L.taueff",  "L.taueff_theta", "grid.bin",   "absorbtion.bin", "pah.out_spektrum.inp"};
    if (m.pah)
        for (const char* p : {"Lpah.emis", "Lpah.eva", "Lpah.info", "Lpah.wo", "pah_lpTpw.out"})
            f.push_back(p);
    f.push_back("photoncheck.out");
    for (int t = 1; t <= 9; ++t)
        f.push_back("theta_" + std::to_string(t) + ".out");
    for (const char* axis : {"x", "y", "z"}) {
        f.push_back(std::string("sed_") + axis + "max.out");
        if (m.three_d) f.push_back(std::string("sed_") + axis + "0.out");
    }
    return f;
}

fs::path expected_path(const Model& m) {
    return fs::path(MC_SOURCE_DIR) / "tests" / "golden" / "expected" / (m.name + ".sha256");
}

// file name -> hash, from lines "<hash>  <file>" as sha256sum writes them.
std::map<std::string, std::string> read_hashes(const fs::path& p) {
    std::map<std::string, std::string> h;
    std::ifstream in(p);
    for (std::string hash, file; in >> hash >> file;)
        h[file] = hash;
    return h;
}

std::map<std::string, std::string> hash_outputs(const fs::path& dir,
                                                const std::vector<std::string>& files) {
    std::string cmd = "cd '" + (dir / "output").string() + "' && sha256sum --";
    for (const auto& f : files)
        if (fs::exists(dir / "output" / f)) cmd += " '" + f + "'";
    cmd += " > ../hashes.txt";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "failed: " << cmd;
    return read_hashes(dir / "hashes.txt");
}

// Writes the model's expected file in the fixed order (temporary name, then renamed).
void write_expected(const Model& m, const std::vector<std::string>& files,
                    const std::map<std::string, std::string>& got) {
    const fs::path target = expected_path(m);
    fs::create_directories(target.parent_path());
    const fs::path tmp = target.string() + ".tmp";
    {
        std::ofstream out(tmp);
        for (const auto& f : files)
            out << got.at(f) << "  " << f << "\n";
    }
    fs::rename(tmp, target);
    std::cout << "golden: wrote " << target.string() << "\n";
}

void compare_with_expected(const Model& m, const std::vector<std::string>& files,
                           const std::map<std::string, std::string>& got) {
    const auto want = read_hashes(expected_path(m));
    for (const auto& f : files) {
        const auto w = want.find(f);
        const auto g = got.find(f);
        if (w == want.end()) {
            ADD_FAILURE() << "model " << m.name << ": no expected value for output/" << f << " in "
                          << expected_path(m).string() << " (tests/golden/update.sh makes it)";
        } else if (g != got.end() && w->second != g->second) {
            ADD_FAILURE() << "model " << m.name << ": output/" << f << " differs: expected "
                          << w->second << ", got " << g->second;
        }
    }
}

long console_count(const std::string& out, const Evidence& e) {
    const std::size_t at = out.find(e.label);
    if (at == std::string::npos) return -1;
    std::istringstream in(out.substr(at + e.label.size()));
    long v = -1;
    for (int k = 0; k <= e.which; ++k)
        in >> v;
    return v;
}

void check_evidence(const Model& m, const std::string& out) {
    for (const auto& e : m.evidence) {
        const long v = console_count(out, e);
        EXPECT_GE(v, e.least) << "model " << m.name << " no longer exercises what it is meant "
                              << "to: '" << e.label << "' value " << e.which << " is " << v;
    }
}

fs::path prepare(const Model& m) {
    const fs::path dir =
        fs::temp_directory_path() / ("mc_golden_" + m.name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const auto prep = testsupport::run_program("mcprep", fs::temp_directory_path(), 1,
                                               "example '" + dir.string() + "'");
    if (prep.status != 0)
        throw std::runtime_error("mcprep example failed:\n" + prep.out + prep.err);
    golden::edit_mcinp((dir / "input" / "mc.inp").string(), m.edits);
    return dir;
}

void run_golden(const Model& m) {
    const fs::path dir = prepare(m);
    const auto mc = testsupport::run_program("mc", dir, 1, m.mc_options);
    ASSERT_EQ(mc.status, 0) << m.name << ": mc failed\n" << mc.out << mc.err;
    const auto sp = testsupport::run_program("spectra", dir, 1);
    ASSERT_EQ(sp.status, 0) << m.name << ": spectra failed\n" << sp.out << sp.err;
    check_evidence(m, mc.out);

    const auto files = result_files(m);
    for (const auto& f : files)
        EXPECT_TRUE(fs::exists(dir / "output" / f))
            << "model " << m.name << ": output/" << f << " was not written";
    const auto got = hash_outputs(dir, files);
    const char* update = std::getenv("MC_GOLDEN_UPDATE");
    if (!(update && std::string(update) == "1"))
        compare_with_expected(m, files, got);
    else if (!::testing::Test::HasFailure())
        write_expected(m, files, got); // only from a complete run that still shows its features
    const char* keep = std::getenv("MC_GOLDEN_KEEP");
    if (::testing::Test::HasFailure() && keep && std::string(keep) == "1")
        std::cout << "golden: kept " << dir.string() << "\n";
    else
        fs::remove_all(dir);
}

// The models. The evidence quoted was measured on today's code with a scratch build that
// counted the events in the packet path; the console counts named in `evidence` are checked
// on every run.

// The example itself at 3 packets per source bin: octant mode, Henyey-Greenstein scattering,
// PAHs on. Measured: 1151 scatterings, 1924 absorptions, 314,532 path-length deposits in thin
// cells, 1230 reflections at the mirror planes, no random walk; 5 PAH events in 5 cells, all
// evaporating (their packets restart from the source).
TEST(Golden, ExampleModel) {
    run_golden({"example", {{"nzyk", "3"}}, true, false, {kScatterings, kPahEvents}});
}

// PAH emission: ten times the PAH abundance and a 35,000 K black body (rich in the ultraviolet
// that PAHs absorb) at 10 packets per bin, so that many cells with PAH events keep their PAHs
// and emit (the stochastic heating and the emission spectrum). Also varies what the example
// leaves alone: very small grains on, fewer grain radii, another distance, kugelsym = 1.
// Measured: 1134 PAH events in 1065 cells (so some cells with several), 912 evaporating, 153
// emitting; 6662 Henyey-Greenstein scatterings; 1,648,614 thin-cell deposits.
TEST(Golden, PahEmission) {
    run_golden({"pah_emission",
                {{"nzyk", "10"},
                 {"iquelle", "0"},
                 {"abupah", "1.0"},
                 {"jvsg", "1"},
                 {"abuvsg", "0.5"},
                 {"lec", "11"},
                 {"lasi", "2"},
                 {"dist", "5e6"},
                 {"kugelsym", "1"}},
                true,
                false,
                {kScatterings, kPahEvents, kPahEmittingCells}});
}

// Thick clouds and disk (densities 1000 times the example's), isotropic scattering, gas
// absorption, PAHs off, and 20 X-ray clouds at the source. Measured: 28,581 modified random
// walks, 130,818 isotropic scatterings, 932,223 absorptions, 240,542 thin-cell deposits, 549
// packets absorbed by gas (of 765: the luminosity ratio is 3.5).
const golden::Edits kThickIsotropicGas = {{"nzyk", "3"}, {"p1", "3e-19"}, {"p5", "2.6e-20"},
                                          {"p7", "20"},  {"p8", "1e-19"}, {"i_iso", "0"},
                                          {"jpah", "0"}, {"jgas", "1"}};

TEST(Golden, ThickIsotropicGas) {
    run_golden(
        {"thick_isotropic_gas", kThickIsotropicGas, false, false, {kScatterings, kGasAbsorbed}});
}

// The direct heating counted from the first flights (mc --counted-direct-heating) runs the
// transport of the code before the rays whole: its values are those the example had then.
TEST(Golden, ExampleModelCountedDirectHeating) {
    run_golden({"example_counted_direct_heating",
                {{"nzyk", "3"}},
                true,
                false,
                {kScatterings, kPahEvents},
                "--counted-direct-heating"});
}

// The earlier absorption estimator (mc --discrete-thick-cells: path lengths in thin cells only,
// discrete absorptions in thick ones), kept for comparison, must stay what it was: these two
// models' values are those the example and the thick model had before the path-length estimate
// was collected in every cell.
TEST(Golden, ExampleModelDiscreteThickCells) {
    run_golden({"example_discrete_thick_cells",
                {{"nzyk", "3"}},
                true,
                false,
                {kScatterings, kPahEvents},
                "--discrete-thick-cells"});
}

TEST(Golden, ThickIsotropicGasDiscreteThickCells) {
    run_golden({"thick_isotropic_gas_discrete_thick_cells",
                kThickIsotropicGas,
                false,
                false,
                {kScatterings, kGasAbsorbed},
                "--discrete-thick-cells"});
}

// 3-D mode: the source at the centre of 50 x 49 x 49 main cubes, clouds 1000 times denser than
// the example's, gas on, Henyey-Greenstein scattering, PAHs on. With the fixed refinement (300
// sub-cubes per edge for main cubes whose centre lies within 1.1 dgw of the source) an even nx
// and odd ny, nz give the fewest finely divided cubes, two: 59 million cells, about 3.1 GB,
// twice an octant model. Measured: 3038 random walks, 3220 scatterings, 127,123 thin-cell
// deposits, 394 packets absorbed by gas, 3 PAH events (evaporating), 160 escapes through the
// low faces and 211 through the high ones, no mirror reflection.
TEST(Golden, ThreeD) {
    run_golden({"three_d",
                {{"nzyk", "3"},
                 {"idim3", "1"},
                 {"ny", "49"},
                 {"nz", "49"},
                 {"p1", "3e-19"},
                 {"jgas", "1"}},
                true,
                true,
                {kScatterings, kPahEvents, kGasAbsorbed}});
}

} // namespace
