// The example working directory: every file is there and reads back through mc's own readers.
#include "config/read_parameter.hpp"
#include "crosssec/crosssec.hpp"
#include "io/stop.hpp"
#include "mcprep/example.hpp"
#include "mcprep/frgrid.hpp"
#include "mcprep/streams.hpp"
#include "observe/observers.hpp"
#include "random/random_streams.hpp"
#include "source/source.hpp"
#include "state/state.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

class Example : public mcprep_test::TempDirTest {};

TEST_F(Example, DirectoryIsCompleteAndReadsBack) {
    const std::string dir = path("ex");
    ASSERT_EQ(mcprep::cmd_example({dir}), 0);
    for (const char* f :
         {"mc.inp", "mt.ini", "yDiffEq25.tab", "d.qGas", "d.q.aCSiGr", "observers.inp"})
        EXPECT_TRUE(fs::is_regular_file(dir + "/input/" + f)) << f;
    const auto observers = mc::read_observers(dir + "/input/observers.inp");
    ASSERT_EQ(observers.size(), 3u);
    EXPECT_EQ(observers[2].theta, 90.0);
    EXPECT_EQ(observers[1].image.wavelengths, (std::vector<double>{2.2, 12, 100}));
    ASSERT_TRUE(fs::is_directory(dir + "/output"));
    EXPECT_TRUE(fs::is_empty(dir + "/output"));

    // The parameter file through mc's parameter reader: every value the example model asks
    // for, after the reader's overrides.
    auto state = std::make_unique<mc::State>();
    mc::read_parameter(*state, dir + "/input/mc.inp");
    const mc::Parameter& p = state->par;
    struct IntValue {
        const char* name;
        std::int32_t got, want;
    };
    for (const IntValue& v : {IntValue{"idim3", p.idim3, 0},
                              {"ibug", p.ibug, 0},
                              {"iblack", p.iblack, 0},
                              {"model", p.input.model, 14},
                              {"npar", p.input.npar, 9},
                              {"iquelle", p.iquelle, 1},
                              {"nzyk", p.nzyk, mcprep::kExampleNzyk},
                              {"nx", p.nx, 50},
                              {"ny", p.ny, 50},
                              {"nz", p.nz, 50},
                              {"lac", p.lac, 1},
                              {"lec", p.lec, 12},
                              {"lasi", p.lasi, 1},
                              {"lesi", p.lesi, 12},
                              {"jmrn", p.jmrn, 0},
                              {"i_iso", p.i_iso, 1},
                              {"jpah", p.jpah, 1},
                              {"jvsg", p.jvsg, 0},
                              {"jgas", p.jgas, 0},
                              {"old_random", p.old_random, 0},
                              {"iter_luci", p.iter_luci, 0}})
        EXPECT_EQ(v.got, v.want) << v.name;
    // The reader replaces dgw and router by multiples of rinner and scales p(1) and p(5) by
    // 1e18/dgw; the file's dgw and router lines must not matter.
    const double dgw = static_cast<double>(3.3333f) * 1.2e18;
    struct RealValue {
        const char* name;
        double got, want;
    };
    for (const RealValue& v : {RealValue{"p(1)", p.input.p(1), 3e-22 * 1e18 / dgw},
                               {"p(2)", p.input.p(2), 100},
                               {"p(3)", p.input.p(3), 1.2e-24},
                               {"p(4)", p.input.p(4), -0.5},
                               {"p(5)", p.input.p(5), 2.6e-23 * 1e18 / dgw},
                               {"p(6)", p.input.p(6), 1},
                               {"p(7)", p.input.p(7), 0},
                               {"p(8)", p.input.p(8), 0},
                               {"p(9)", p.input.p(9), 1},
                               {"lquelle", p.lquelle, 1e45},
                               {"dist [cm]", p.dist, 1e7 * 3.085e18},
                               {"rinner", p.rinner, 1.2e18},
                               {"dgw", p.dgw, dgw},
                               {"router", p.router, static_cast<double>(166.6667f) * 1.2e18},
                               {"zcpah", p.zcpah, 50},
                               {"hydpah", p.hydpah, 0.4},
                               {"abupah", p.abupah, 0.1},
                               {"abuvsg", p.abuvsg, 0}})
        EXPECT_DOUBLE_EQ(v.got, v.want) << v.name;

    // One stream per possible thread, at least 64, all loadable and primitive.
    const auto records =
        static_cast<std::int32_t>(fs::file_size(dir + "/input/mt.ini") / mc::kMtRecordBytes);
    EXPECT_EQ(records, mcprep::example_stream_count());
    EXPECT_GE(records, 64);
    EXPECT_GE(records, omp_get_max_threads());
    EXPECT_GE(records, omp_get_num_procs());
    EXPECT_GE(records, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
    mc::RngSet rng;
    mc::load_MT(rng, records, dir + "/input/mt.ini");
    for (std::int32_t s = 0; s < records; s += 21)
        EXPECT_TRUE(mcprep::gf2::is_irreducible_prime_degree(
            mcprep::characteristic_polynomial(rng.record(s))));

    // An existing input directory is kept unless --force is given.
    EXPECT_THROW(mcprep::cmd_example({dir}), mc::Stop);
    EXPECT_EQ(mcprep::cmd_example({dir, "--force"}), 0);
}

// mc reads its tables from ./input of the working directory; the readers run there.
class InWorkingDirectory {
  public:
    explicit InWorkingDirectory(const fs::path& dir) : old_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~InWorkingDirectory() { fs::current_path(old_); }
    InWorkingDirectory(const InWorkingDirectory&) = delete;
    InWorkingDirectory& operator=(const InWorkingDirectory&) = delete;

  private:
    fs::path old_;
};

// The tables of the example (and a frgrid.tab for source kind 2) through the very routines of
// mc that read them: the gas table with jgas = 1, the random-walk table, and the tabulated
// source bins, which for a power law must be the closed-form bins of source kind 1.
TEST_F(Example, TablesReadThroughMcsOwnReaders) {
    const std::string dir = path("ex");
    ASSERT_EQ(mcprep::cmd_example({dir}), 0);
    {
        std::ofstream spectrum(path("power_law.txt"));
        spectrum.precision(17);
        for (int i = 0; i < 300; ++i) {
            const double nu = 1.035e14 * std::pow(6.8e18 / 1.035e14, i / 299.0);
            spectrum << nu << " " << std::pow(nu, -0.7) << "\n";
        }
    }
    ASSERT_EQ(mcprep::cmd_frgrid({"--spectrum", path("power_law.txt"), "--x", "nu", "--y", "Lnu",
                                  "--out", dir + "/input/frgrid.tab"}),
              0);

    InWorkingDirectory here(dir);
    auto tab = std::make_unique<mc::State>();
    tab->par.jgas = 1;
    mc::optics::read_gas_table(*tab);
    const mc::Parameter& g = tab->par;
    for (int k = 2; k <= 881; ++k)
        ASSERT_LT(g.wel_gas(k), g.wel_gas(k - 1)) << "gas row " << k;
    EXPECT_NEAR(g.wel_gas(1), 1.0, 1e-6);     // 1e4 um in cm
    EXPECT_NEAR(g.wel_gas(881), 1e-9, 1e-15); // 1e-5 um in cm
    EXPECT_EQ(g.k_gas(1), 0);                 // far infrared: no photo-ionisation
    // 1 keV: the Morrison & McCammon cross-section per gram of gas.
    const double lambda_1kev = 1.239841984e-7; // cm
    int j = 1;
    while (g.wel_gas(j + 1) > lambda_1kev)
        ++j;
    const double f = (lambda_1kev - g.wel_gas(j + 1)) / (g.wel_gas(j) - g.wel_gas(j + 1));
    const double kappa = g.k_gas(j + 1) + f * (g.k_gas(j) - g.k_gas(j + 1));
    EXPECT_NEAR(kappa, (120.6 + 169.3 - 47.7) * 1e-24 / (1.4 * 1.6726e-24), 0.01 * kappa);

    mc::optics::read_random_walk_table(*tab);
    for (int i = 2; i <= 1000; ++i)
        ASSERT_GT(tab->con.y_mrw(i), tab->con.y_mrw(i - 1)) << "entry " << i;
    EXPECT_GT(tab->con.y_mrw(1), 0.0f);
    EXPECT_EQ(tab->con.y_mrw(1000), 1.0f);

    auto tabulated = std::make_unique<mc::State>(), closed = std::make_unique<mc::State>();
    for (mc::State* s : {tabulated.get(), closed.get()}) {
        s->par.lquelle = 1e45;
        s->par.nzyk = 10;
        s->con.cc3 = 8;
    }
    tabulated->par.iquelle = 2;
    closed->par.iquelle = 1;
    mc::source(*tabulated);
    mc::source(*closed);
    // Bin 1 starts at 0 Hz for a table and at 1.035e14 Hz for the power law; above it the
    // edges agree, hence the centres and widths too.
    for (int k = 2; k <= 255; ++k) {
        ASSERT_NEAR(tabulated->par.fr(k) / closed->par.fr(k), 1.0, 1e-9) << "bin " << k;
        ASSERT_NEAR(tabulated->par.dfr(k) / closed->par.dfr(k), 1.0, 1e-8) << "bin " << k;
    }
    EXPECT_NEAR(tabulated->par.dfr(1), closed->par.dfr(1) + 1.035e14, 1e-9 * tabulated->par.dfr(1));
    EXPECT_DOUBLE_EQ(tabulated->par.epak, closed->par.epak);
}

// A user edits mc.inp by hand: every label line names, in words, what the value line after it
// holds (mc reads label lines and throws them away, so nothing else checks them).
TEST(ExampleFile, LabelLinesNameTheValuesThatFollow) {
    std::vector<std::string> lines;
    {
        std::istringstream in(mcprep::example_parameter_file());
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
    }
    // Line numbers (1-based) of the label lines with 9 model parameters, and the names each
    // must mention.
    struct Label {
        int line;
        std::vector<const char*> names;
    };
    const Label labels[] = {
        {1, {"idim3", "ibug", "iblack"}},
        {3, {"density model"}},
        {5, {"number", "model parameters"}},
        {16, {"iquelle", "lquelle", "tstar", "dist", "nzyk"}},
        {18, {"dgw", "rinner", "router", "kugelsym"}},
        {20, {"nx", "ny", "nz"}},
        {22, {"lac", "lec", "lasi", "lesi"}},
        {24, {"jmrn"}},
        {26, {"i_iso"}},
        {28, {"jpah", "jvsg", "jgas"}},
        {30, {"zcpah", "hydpah", "abupah", "abuvsg"}},
        {32, {"klump", "nklump"}},
        {34, {"old_random", "iter_luci"}},
    };
    ASSERT_EQ(lines.size(), 35u);
    for (const Label& l : labels) {
        const std::string& text = lines[l.line - 1];
        EXPECT_LE(text.size(), 400u);
        for (const char* name : l.names)
            EXPECT_NE(text.find(name), std::string::npos)
                << "label line " << l.line << " does not mention " << name << ": " << text;
        // A label is words, not a value line: it must not start with a number.
        const auto first = text.find_first_not_of(' ');
        ASSERT_NE(first, std::string::npos) << "label line " << l.line << " is empty";
        EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(text[first])) || text[first] == '-')
            << "label line " << l.line << ": " << text;
    }
    // Each model parameter line says which parameter it holds and what it means.
    for (int k = 1; k <= 9; ++k) {
        const std::string& text = lines[6 + k - 1];
        EXPECT_NE(text.find("p(" + std::to_string(k) + ")"), std::string::npos) << text;
        EXPECT_GT(text.size(), 30u) << "p(" << k << ") has no explanation: " << text;
    }
}

} // namespace
