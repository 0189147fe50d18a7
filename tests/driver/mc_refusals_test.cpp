// mc end to end on small working directories: what the program refuses, with which message
// and exit status.
#include "support/mcinp_fixture.hpp"
#include "support/mt_fixture.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <unistd.h>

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
    fs::path dir_;
};

TEST_F(McRunTest, RefusedSettingsEndWithTheirMessageAndStatusOne) {
    struct Case {
        const char* name;
        void (*change)(testsupport::McInp&);
        const char* stream; // "out" or "err"
        const char* text;
    };
    const Case cases[] = {
        {"model 13", [](testsupport::McInp& i) { i.model = 13; }, "out",
         " This MC version is ment to compuute AGN library only\n"},
        {"nx 49", [](testsupport::McInp& i) { i.cubes = "49 50 50"; }, "out",
         " nx*dgw .lt. 0.999*router, increase nx\n"},
        {"nzyk with PAHs", [](testsupport::McInp& i) { i.source = "1 1e45 0 1e7 115000"; }, "err",
         "STOP  nzyk > 116400 will likely crash PAH memory\n"},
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
    }
}

TEST_F(McRunTest, ShortStreamFileEndsWithTwoLinesAndStatusOne) {
    testsupport::McInp{}.write((dir_ / "input/mc.inp").string());
    testsupport::write_mt_records((dir_ / "input/mt.ini").string(), 1);
    const auto r = testsupport::run_program("mc", dir_, 2);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "initialize 2 Random Number Generators\n"
                     "ERROR while reading MT init file\n"
                     "(most common not enough MT generated)\n");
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
