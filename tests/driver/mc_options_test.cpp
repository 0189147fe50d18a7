// mc's options: --check-input looks at a working directory (or at parameter files) without
// running or writing anything; --help, --version and --layout print; anything else is refused
// with the usage.
#include "support/mcinp_fixture.hpp"
#include "support/mt_fixture.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// Every file and folder below dir, the two files of run_program aside.
std::set<std::string> tree(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        if (name != "run.stdout" && name != "run.stderr") names.insert(name);
    }
    return names;
}

// A working directory that a run of the fixture's model would start in: the record file for
// two threads and the tables the model reads (their contents are not checked).
void make_working_directory(const fs::path& dir) {
    fs::create_directories(dir / "input");
    testsupport::write_mt_records((dir / "input/mt.ini").string(), 2);
    testsupport::McInp{}.write((dir / "input/mc.inp").string());
    for (const char* table : {"d.q.aCSiGr", "yDiffEq25.tab"})
        std::ofstream(dir / "input" / table) << "table\n";
}

TEST(McCheckInput, AcceptsARunnableDirectoryAndWritesNothing) {
    testsupport::TempDir dir("mc_check_ok");
    make_working_directory(dir.path());
    const auto before = tree(dir.path());
    const auto r = testsupport::run_program("mc", dir.path(), 2, "--check-input");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "input/mt.ini: accepted\ninput/mc.inp: accepted\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tree(dir.path()), before); // not even output/
}

// Everything a run would refuse before its transport is listed at once, one line each.
TEST(McCheckInput, ListsEveryProblemOfTheDirectory) {
    testsupport::TempDir dir("mc_check_all");
    make_working_directory(dir.path());
    testsupport::McInp inp;
    inp.source = "1 1e45 0 0 0"; // no distance, no packets
    inp.switches = "1 0 1";      // gas on, but input/d.qGas is missing
    inp.write(dir.file("input/mc.inp"));
    std::ofstream(dir.file("input/observers.inp")) << "30 0\n200 0\n";
    const auto r = testsupport::run_program("mc", dir.path(), 3, "--check-input");
    EXPECT_EQ(r.status, 1);
    const std::string lines[] = {
        "input/mt.ini: random-stream file input/mt.ini (",
        ") holds 2 records of 72 bytes, but 3 are needed; ",
        "input/mc.inp: dist = 0: the fluxes at the observer would be infinite (allowed: dist > 0 "
        "pc)\n",
        "input/mc.inp: nzyk = 0: no packet would leave the source (allowed: 1 .. 8421504)\n",
        "input/mc.inp: jgas = 1: cannot open input file input/d.qGas: no such file",
        "input/observers.inp: input/observers.inp, line 2: theta = 200 is outside 0..180 degrees",
    };
    for (const std::string& l : lines)
        EXPECT_NE(r.out.find(l), std::string::npos) << l << "\n" << r.out;
    EXPECT_EQ(r.out.find("accepted"), std::string::npos) << r.out;
}

// Named parameter files are checked against the tables of input/; the record file, which
// belongs to a run's thread count, is not looked at.
TEST(McCheckInput, ChecksNamedParameterFiles) {
    testsupport::TempDir dir("mc_check_files");
    fs::create_directories(dir.path() / "input");
    std::ofstream(dir.file("input/yDiffEq25.tab")) << "table\n";
    std::ofstream(dir.file("input/d.q.aCSiGr")) << "table\n";
    testsupport::McInp good, tabulated, unreadable;
    good.write(dir.file("a.inp"));
    tabulated.source = "2 1e45 1e4 1e7 2000"; // needs input/frgrid.tab
    tabulated.write(dir.file("b.inp"));
    unreadable.cubes = "50 x 50";
    unreadable.write(dir.file("c.inp"));
    const auto r =
        testsupport::run_program("mc", dir.path(), 2, "--check-input a.inp b.inp c.inp d.inp");
    EXPECT_EQ(r.status, 1);
    for (const std::string& l :
         {std::string("a.inp: accepted\n"),
          std::string("b.inp: iquelle = 2: cannot open input file input/frgrid.tab: no such file"),
          std::string("c.inp: c.inp, line 21: cannot read an integer from 'x'"),
          std::string("d.inp: cannot open input file d.inp: no such file")})
        EXPECT_NE(r.out.find(l), std::string::npos) << l << "\n" << r.out;
    EXPECT_EQ(r.out.find("mt.ini"), std::string::npos) << r.out;
}

TEST(McOptions, HelpVersionLayoutAndRefusedArguments) {
    testsupport::TempDir dir("mc_options");
    struct Case {
        const char* args;
        int status;
        const char* out; // in standard output
        const char* err; // in standard error
    };
    const Case cases[] = {
        {"--help", 0, "usage: mc                            run the model of input/mc.inp", ""},
        {"--version", 0, "mc (torusmc) ", ""},
        {"--layout", 0, "\n4\tnzyk\tinteger\t-\tread\tpackets per source bin", ""},
        {"--frobnicate", 2, "", "mc: unknown option '--frobnicate'\nusage: mc "},
        {"input", 2, "", "mc: unknown option 'input'\nusage: mc "},
        {"--help me", 2, "", "mc: --help takes no arguments\n"},
        {"--help", 0, "\n       mc --no-random-walk           run the model without the random",
         ""},
        {"--help", 0, "\n       mc --discrete-thick-cells     run the model with the earlier", ""},
        {"--help", 0, "\n       mc --observe                  observe the finished run", ""},
        {"--help", 0, "\n       mc --observe-at-absorption    observers", ""},
        {"--help", 0, "\n       mc --counted-direct-heating   count the source's direct", ""},
        {"--no-random-walk now", 2, "", "mc: the run options --no-random-walk, "},
        {"--discrete-thick-cells --discrete-thick-cells", 2, "",
         "mc: the run options --no-random-walk, --discrete-thick-cells, --counted-direct-heating, "
         "--observe-at-absorption and --observe-packets N take no other arguments, each at most "
         "once (N a whole number from 1 to 1e12)\n"},
        {"--counted-direct-heating --counted-direct-heating", 2, "",
         "mc: the run options --no-random-walk, "},
        {"--observe-packets 0", 2, "", "mc: the run options --no-random-walk, "},
        {"--observe-packets 12x", 2, "", "mc: the run options --no-random-walk, "},
        {"--observe-at-absorption --observe", 2, "", "mc: the run options --no-random-walk, "},
        {"--observe now", 2, "", "mc: --observe takes only --observe-packets N\n"},
        // Nothing to observe again: no finished run in this folder.
        {"--observe --observe-packets 1000", 1, "", "output/ does not exist: mc --observe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = testsupport::run_program("mc", dir.path(), 2, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(tree(dir.path()), std::set<std::string>{});
    }
}

} // namespace
