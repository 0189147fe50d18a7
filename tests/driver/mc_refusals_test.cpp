// mc end to end on small working directories: what the program refuses, with which message
// and exit status.
#include "support/mcinp_fixture.hpp"
#include "support/mt_fixture.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class McRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("mc_e2e_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "input");
        fs::create_directories(dir_ / "output");
    }
    void TearDown() override { fs::remove_all(dir_); }
    // What output/ holds, the lock file of a run aside.
    std::vector<std::string> output_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / "output"))
            if (e.path().filename() != ".run.lock") names.push_back(e.path().filename().string());
        return names;
    }
    fs::path dir_;
};

// The refusals that keep the run's own words (a console line and a stop without message, or a
// stop message of their own) give, beside them on the error stream, the message that
// `mc --check-input` reports for the file: what is wrong and the allowed values.
TEST_F(McRunTest, RefusedSettingsEndWithTheirMessageAndStatusOne) {
    struct Case {
        const char* name;
        void (*change)(testsupport::McInp&);
        const char* stream; // "out" or "err"
        const char* text;
        const char* allowed; // the allowed values the named message states
    };
    const Case cases[] = {
        {"model 13", [](testsupport::McInp& i) { i.model = 13; }, "out",
         " This MC version is ment to compuute AGN library only\n", "(allowed: 14)"},
        {"nx 30", [](testsupport::McInp& i) { i.cubes = "30 50 50"; }, "out",
         " nx*dgw .lt. 0.999*router, increase nx\n", "(allowed: nx >= 50)"},
        {"nx 49", [](testsupport::McInp& i) { i.cubes = "49 50 50"; }, "out",
         " nx*dgw .lt. 0.999*router, increase nx\n", "(allowed: nx >= 50)"},
        {"nzyk with PAHs", [](testsupport::McInp& i) { i.source = "1 1e45 0 1e7 115000"; }, "err",
         "STOP  nzyk > 116400 will likely crash PAH memory\n",
         "(allowed: 1 .. 114999 with PAHs on)"},
    };
    testsupport::write_mt_records((dir_ / "input/mt.ini").string(), 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::McInp inp;
        c.change(inp);
        inp.write((dir_ / "input/mc.inp").string());
        const auto r = testsupport::run_program("mc", dir_);
        EXPECT_EQ(r.status, 1);
        const std::string& where = std::string(c.stream) == "out" ? r.out : r.err;
        EXPECT_NE(where.find(c.text), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.out.find("Start iteration"), std::string::npos);
        // The named message: the first line on the error stream, the same as --check-input's.
        const std::string message = r.err.substr(0, r.err.find('\n'));
        EXPECT_NE(message.find(c.allowed), std::string::npos) << r.err;
        EXPECT_EQ(message.rfind("STOP", 0), std::string::npos) << r.err;
        const auto check = testsupport::run_program("mc", dir_, 2, "--check-input");
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(check.out.find("input/mc.inp: " + message + "\n"), std::string::npos)
            << check.out << "\n"
            << r.err;
    }
}

// Values mc accepts but that are implausible by orders of magnitude, most often a unit slip:
// the run warns on its error stream, naming the value, what it implies and the likely slip, and
// goes on; `mc --check-input` gives the same warning and still accepts the values. (The runs
// here stop soon after the warnings, at tables that hold nothing a run can use: the grain table
// holds only the header and the grain radii the comparison with the sublimation radius needs.)
TEST_F(McRunTest, ImplausibleValuesAreNamedWithTheirLikelySlip) {
    struct Case {
        const char* name;
        void (*change)(testsupport::McInp&);
        std::vector<std::string> said; // parts of the one warning
    };
    using I = testsupport::McInp;
    const Case cases[] = {
        {"rinner in parsec",
         [](I& i) { i.radii = "4e18, 0.39, 2e20, 0."; },
         {"rinner = 0.39 cm lies ",
          " times inside the dust sublimation radius rdampf = 2.86e+18 cm", "more than 1e4 K",
          "likely rinner typed in parsec where cm are expected (0.39 parsec = "
          "1.2e+18 cm)"}},
        {"rinner a little inside",
         [](I& i) { i.radii = "4e18, 2e17, 2e20, 0."; },
         {"rinner = 2e+17 cm lies 14.3 times inside", "heated to about 4.35e+03 K",
          "likely a wrong exponent or a unit slip (rinner is in cm)"}},
        {"rinner far outside",
         [](I& i) { i.radii = "4e18, 1e22, 2e20, 0."; },
         {"rinner = 1e+22 cm lies 3.49e+03 times beyond", "only about 57.4 K"}},
        {"dist in cm",
         [](I& i) { i.source = "1 1e45 0 3.1e25 2000"; },
         {"dist = 3.1e+25 pc lies beyond the observable universe",
          "likely the distance typed in cm where parsec are expected (3.1e+25 cm = 1e+07 pc)"}},
        {"dist in Mpc",
         [](I& i) { i.source = "1 1e45 0 10 2000"; },
         {"dist = 10 pc = 3.08e+19 cm puts the observer inside the model",
          "typed in Mpc where parsec are expected (10 Mpc = 1e+07 pc)"}},
        {"lquelle in solar luminosities",
         [](I& i) { i.source = "1 1e12 0 1e7 2000"; },
         {"lquelle = 1e+12 erg/s is 2.61e-22 solar luminosities",
          "(1e+12 L_sun = 3.83e+45 erg/s)"}},
        {"cloud density as a number density",
         [](I& i) { i.p[0] = "300"; },
         {"p(1) = 300 g/cm^3", "visual optical depth of order 3e+24 across one grid cube",
          "likely a hydrogen number density (cm^-3)"}},
    };
    testsupport::write_mt_records((dir_ / "input/mt.ini").string(), 2);
    {
        // 881 wavelengths and 12 radii [cm], the first the smallest silicate grain (lasi = 1).
        std::ofstream table(dir_ / "input/d.q.aCSiGr");
        table << "881 12\n5e-7 1e-6 2e-6 4e-6 8e-6 1e-5 1.2e-5 1.5e-5 1.8e-5 2e-5 2.2e-5 2.5e-5\n";
    }
    std::ofstream(dir_ / "input/yDiffEq25.tab") << "only there\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        I inp;
        c.change(inp);
        inp.write((dir_ / "input/mc.inp").string());
        const auto check = testsupport::run_program("mc", dir_, 2, "--check-input");
        const std::string head = "input/mc.inp: WARNING ";
        const std::size_t at = check.out.find(head);
        ASSERT_NE(at, std::string::npos) << check.out;
        const std::string warning =
            check.out.substr(at + head.size(), check.out.find('\n', at) - at - head.size());
        for (const std::string& part : c.said)
            EXPECT_NE(warning.find(part), std::string::npos) << part << "\n" << check.out;
        EXPECT_EQ(check.out.find(head, at + 1), std::string::npos) << "one warning only";
        EXPECT_NE(check.out.find("input/mc.inp: accepted\n"), std::string::npos) << check.out;

        const auto r = testsupport::run_program("mc", dir_);
        EXPECT_NE(r.err.find("WARNING " + warning + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("WARNING " + warning), std::string::npos);
    }
    // The example's values raise none.
    I{}.write((dir_ / "input/mc.inp").string());
    const auto check = testsupport::run_program("mc", dir_, 2, "--check-input");
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("input/mc.inp: accepted\n"), std::string::npos) << check.out;
}

// Values that would give NaN or infinite results, negative densities or counts, or settings
// this build does not compute: mc stops at once with status 1, naming the parameter, its value
// and the allowed values, and writes nothing into output/ (the run lock aside). The same
// message is what `mc --check-input` reports for the file.
TEST_F(McRunTest, ImpossibleValuesAreRefusedBeforeAnyWork) {
    struct Case {
        const char* said; // the start of the message: "name = value"
        void (*change)(testsupport::McInp&);
    };
    using I = testsupport::McInp;
    const Case cases[] = {
        {"nzyk = 0", [](I& i) { i.source = "1 1e45 0 1e7 0"; }},
        {"nzyk = -5", [](I& i) { i.source = "1 1e45 0 1e7 -5"; }},
        {"dist = 0", [](I& i) { i.source = "1 1e45 0 0 2000"; }},
        {"dist = -1e+07", [](I& i) { i.source = "1 1e45 0 -1e7 2000"; }},
        {"lquelle = 0", [](I& i) { i.source = "1 0 0 1e7 2000"; }},
        {"lquelle = -1e+45", [](I& i) { i.source = "1 -1e45 0 1e7 2000"; }},
        {"tstar = 0", [](I& i) { i.source = "0 1e45 0 1e7 2000"; }},
        {"tstar = 2e+06", [](I& i) { i.source = "0 1e45 2e6 1e7 2000"; }},
        {"tstar = -100", [](I& i) { i.source = "2 1e45 -100 1e7 2000"; }},
        {"iquelle = 3", [](I& i) { i.source = "3 1e45 8000 1e7 2000"; }},
        {"p(1) = -3e-22", [](I& i) { i.p[0] = "-3e-22"; }},
        {"p(2) = -100", [](I& i) { i.p[1] = "-100"; }},
        {"p(3) = -1.2e-24", [](I& i) { i.p[2] = "-1.2e-24"; }},
        {"p(5) = -2.6e-23", [](I& i) { i.p[4] = "-2.6e-23"; }},
        {"p(6) = -1", [](I& i) { i.p[5] = "-1"; }},
        {"p(7) = -3", [](I& i) { i.p[6] = "-3"; }},
        {"p(8) = -1e-20", [](I& i) { i.p[7] = "-1e-20"; }},
        {"npar = 8", [](I& i) { i.p.pop_back(); }},
        {"jmrn = 3", [](I& i) { i.jmrn = 3; }},
        {"lac lec = 0 12", [](I& i) { i.sizes = "0 12 1 12"; }},
        {"lasi lesi = 1 13", [](I& i) { i.sizes = "1 12 1 13"; }},
        {"jpah = 1",
         [](I& i) { // the single-size table has no PAH data
             i.jmrn = 4;
             i.sizes = "1 1 1 1";
         }},
        {"jpah = 2", [](I& i) { i.switches = "2 0 0"; }},
        {"jgas = 2", [](I& i) { i.switches = "0 0 2"; }},
        {"zcpah = 0", [](I& i) { i.pah = "0 0.4 0.1 0"; }},
        {"hydpah = -0.4", [](I& i) { i.pah = "50 -0.4 0.1 0"; }},
        {"abupah = -0.1", [](I& i) { i.pah = "50 0.4 -0.1 0"; }},
        {"abuvsg = -1",
         [](I& i) {
             i.switches = "1 1 0";
             i.pah = "50 0.4 0.1 -1";
         }},
    };
    testsupport::write_mt_records((dir_ / "input/mt.ini").string(), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        testsupport::McInp inp;
        c.change(inp);
        inp.write((dir_ / "input/mc.inp").string());
        const auto r = testsupport::run_program("mc", dir_);
        EXPECT_EQ(r.status, 1);
        const std::string stop = "STOP " + std::string(c.said) + ": ";
        ASSERT_EQ(r.err.rfind(stop, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(" (allowed: "), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out; // refused at once
        EXPECT_EQ(output_files(), std::vector<std::string>{});

        const auto check = testsupport::run_program("mc", dir_, 2, "--check-input");
        EXPECT_EQ(check.status, 1);
        const std::string message = r.err.substr(5, r.err.find('\n') - 5);
        EXPECT_NE(check.out.find("input/mc.inp: " + message + "\n"), std::string::npos)
            << check.out;
    }
}

// input/mt.ini cannot serve the threads of the run: the two lines mc has always printed, then
// a stop that names the file and its full path, says what is wrong and how to mend it.
TEST_F(McRunTest, StreamFileProblemsAreExplained) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& file);
        const char* what;
    };
    const Case cases[] = {
        {"one record for two threads",
         [](const fs::path& f) { testsupport::write_mt_records(f.string(), 1); },
         "holds 1 record of 72 bytes, but 2 are needed; make one with enough records with: "},
        {"a size that is no whole number of records",
         [](const fs::path& f) {
             testsupport::write_mt_records(f.string(), 1);
             std::ofstream(f, std::ios::app | std::ios::binary) << std::string(28, '\0');
         },
         "holds 1 record of 72 bytes, but 2 are needed; its size, 100 bytes, is not a whole "
         "number of records: the file is cut short or is not a record file"},
        {"an unusable record",
         [](const fs::path& f) {
             testsupport::write_mt_records(f.string(), 3);
             std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
             io.seekp(72 + 8); // the degree of record 1
             io.write("\0\0\0\0", 4);
         },
         "holds an unusable record 1 (bytes 72 .. 143): degree out of range"},
        {"a directory", [](const fs::path& f) { fs::create_directories(f); },
         "is a directory, not a record file"},
    };
    testsupport::McInp{}.write((dir_ / "input/mc.inp").string());
    const fs::path file = dir_ / "input/mt.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        c.make(file);
        const auto r = testsupport::run_program("mc", dir_, 2);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "initialize 2 Random Number Generators\n"
                         "ERROR while reading MT init file\n"
                         "(most common not enough MT generated)\n");
        const std::string where = (fs::canonical(dir_) / "input/mt.ini").string();
        for (const std::string& part :
             {"STOP random-stream file input/mt.ini (" + where + ") " + c.what,
              std::string("mcprep streams --count 2 --out input/mt.ini (one record per thread; "
                          "this run has 2 threads)"),
              std::string("inspect a file with: mcprep streams --check input/mt.ini\n")})
            EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
        EXPECT_EQ(output_files(), std::vector<std::string>{});
    }
}

TEST_F(McRunTest, MissingParameterFileIsNamedAndNotCreated) {
    testsupport::write_mt_records((dir_ / "input/mt.ini").string(), 2);
    const auto r = testsupport::run_program("mc", dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("input/mc.inp"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "input/mc.inp"));
}

// A newcomer who starts mc where an input is missing hears which file, where it was looked for
// and which command makes it; the status is 1 and mc creates nothing, not even output/.
TEST(McMissingInput, NamesTheFileWhereItWasLookedForAndTheCommandThatMakesIt) {
    struct Case {
        const char* name;
        bool streams, parameters; // which inputs the directory holds
        const char* missing;      // the file the message names
        const char* command;      // the command it proposes
    };
    const Case cases[] = {
        {"empty directory", false, false, "input/mt.ini", "mcprep streams --count N"},
        {"streams only", true, false, "input/mc.inp", "mcprep example DIR"},
        {"no grain table", true, true, "input/d.q.aCSiGr", "mcprep dust"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir =
            fs::temp_directory_path() / ("mc_missing_input_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (c.streams) {
            fs::create_directories(dir / "input");
            testsupport::write_mt_records((dir / "input/mt.ini").string(), 2);
        }
        if (c.parameters) testsupport::McInp{}.write((dir / "input/mc.inp").string());
        const auto before = std::distance(fs::recursive_directory_iterator(dir), {});

        const auto r = testsupport::run_program("mc", dir, 2);
        EXPECT_EQ(r.status, 1);
        const std::string looked = (fs::canonical(dir) / c.missing).string();
        for (const std::string& part :
             {"cannot open input file " + std::string(c.missing) + ": no such file",
              "(looked for " + looked + ")", std::string(c.command)})
            EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
        // Nothing new besides the two files that hold what mc printed.
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir), {}), before + 2);
        EXPECT_FALSE(fs::exists(dir / c.missing));
        fs::remove_all(dir);
    }
}

} // namespace

namespace {

// A bad observers file stops mc before output/ is touched, naming the file, the line and what
// was expected; the earlier results stay where they are.
TEST_F(McRunTest, BadObserversFileIsRefusedBeforeTheRunFolderIsTouched) {
    testsupport::write_mt_records((dir_ / "input/mt.ini").string(), 2);
    testsupport::McInp().write((dir_ / "input/mc.inp").string());
    std::ofstream(dir_ / "input/observers.inp") << "30 0\n# next\n95 400\n";
    std::ofstream(dir_ / "output/theta_1.out") << "earlier\n";
    const auto r = testsupport::run_program("mc", dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("STOP input/observers.inp, line 3: phi = 400 is outside 0..360 degrees"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(output_files(), std::vector<std::string>{"theta_1.out"});
}

} // namespace
