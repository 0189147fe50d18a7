/*
 * Tests of the parameter-file reader: each test writes an mc.inp from the McInp fixture, altered
 * in one or two fields, into a folder of its own and reads it into a fresh State. It checks the
 * derived values, the console text, the refusals (a stop, with the message on standard output for
 * bare stops) and the input errors that name the file and line. A refused file must leave the
 * State as it was: no grid cells and nzyk still 0.
 */
#include "config/read_parameter.hpp"
#include "io/stop.hpp"
#include "support/mcinp_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

class ReadParameterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder carries the test's name, so tests never share or remove each other's mc.inp.
        dir_ = fs::temp_directory_path() /
               ("mc_param_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir_);
        path_ = (dir_ / "mc.inp").string();
        s_ = std::make_unique<mc::State>();
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Reads inp; returns the console text. Rethrows a stop after capturing.
    std::string read(const testsupport::McInp& inp) {
        inp.write(path_);
        return read_file();
    }
    std::string read_file() {
        // Output is captured on both paths: after a throw the text is kept in last_out_, so a test
        // can still read a bare stop's message, and GetCapturedStdout ends the capture before the
        // exception leaves.
        testing::internal::CaptureStdout();
        try {
            mc::read_parameter(*s_, path_);
        } catch (...) {
            last_out_ = testing::internal::GetCapturedStdout();
            throw;
        }
        return testing::internal::GetCapturedStdout();
    }
    fs::path dir_;
    std::string path_, last_out_;
    std::unique_ptr<mc::State> s_;
};

TEST_F(ReadParameterTest, ExampleModelValuesAndDerivedQuantities) {
    const std::string out = read(testsupport::McInp{});
    const mc::Parameter& p = s_->par;
    EXPECT_EQ(p.input.model, 14);
    EXPECT_EQ(p.input.npar, 9);
    // The overridden dgw and router are fixed multiples of rinner (1.2e18 here): 3.3333 * 1.2e18
    // prints as 4.00E+18 and 166.667 * 1.2e18 as 2.00E+20 in the expected head below.
    EXPECT_EQ(p.dgw, 3.3333001136779785 * 1.2e18);
    EXPECT_EQ(p.router, 166.6667022705078 * 1.2e18);
    EXPECT_EQ(p.input.p(1), 3e-22 * 1e18 / p.dgw);
    EXPECT_EQ(p.input.p(5), 2.6e-23 * 1e18 / p.dgw);
    EXPECT_EQ(p.input.p(2), 100.0);
    EXPECT_EQ(p.dist, 1e7 * 3.085e18);
    EXPECT_EQ(p.qmrn, 2.5);
    EXPECT_EQ(s_->con.cc3, 8.0);
    EXPECT_EQ(p.xorg, 0.0);
    // Without very small grains the mass fractions add up to exactly 1.
    EXPECT_EQ(p.acmass, 0.0024 / 0.007608);
    EXPECT_EQ(p.simass, 0.005208 / 0.007608);
    EXPECT_EQ(p.simass + p.acmass + p.vsgmass, 1.0);
    EXPECT_EQ(p.pahmass, 0.0024 * 0.1 / 0.007608);
    EXPECT_EQ(p.dirthet(1), 0.0);
    EXPECT_EQ(p.dirthet(10), 1.0);
    EXPECT_EQ(p.jth, 11);
    EXPECT_EQ(p.nx1, 51);
    EXPECT_EQ(p.x.size(), 51u);
    EXPECT_EQ(p.netz(50, 50, 50), 0);
    const std::string expected_head = "  reading parameter\n"
                                      "   \n"
                                      "  ----------------------------------------------------\n"
                                      "  *** WARNING: overwrite input to hardcoded values:\n"
                                      " *** dgw    = 3.3333 *rinner     =    4.00E+18\n"
                                      " *** router = 166.667*rinner     =    2.00E+20\n";
    EXPECT_EQ(out.substr(0, expected_head.size()), expected_head);
    EXPECT_NE(out.find("  *** axi-symmetric  case\n"), std::string::npos);
    EXPECT_NE(out.find("      Origin of star position (xorg,yorg,zorg) at: \n"
                       "         0.00E+00  0.00E+00  0.00E+00\n"),
              std::string::npos);
}

TEST_F(ReadParameterTest, OverriddenLinesDoNotMatterOnlyRinner) {
    testsupport::McInp a, b;
    b.radii = "12345. 1.2e18 -7 0";
    // Only the second value of b's radii line (1.2e18) matches a's; equal dgw and router show that
    // the other values on that line are ignored.
    read(a);
    const double dgw = s_->par.dgw, router = s_->par.router;
    // A new State before each further read, so no value can be left over from the earlier file.
    s_ = std::make_unique<mc::State>();
    read(b);
    EXPECT_EQ(s_->par.dgw, dgw);
    EXPECT_EQ(s_->par.router, router);
}

TEST_F(ReadParameterTest, ThreeDimensionalSourceAtBoxCentre) {
    testsupport::McInp inp;
    inp.idim3 = 1;
    inp.cubes = "100 100 100";
    inp.radii = "0 1 0 0";
    const std::string out = read(inp);
    // Half the box: 100 cubes of dgw = 3.3333001136779785 * rinner (rinner = 1) give 333.33001...,
    // and half of that is 166.66500568389893.
    EXPECT_EQ(s_->par.xorg, 166.66500568389893);
    EXPECT_EQ(s_->par.zorg, 166.66500568389893);
    EXPECT_EQ(s_->con.cc3, 1.0);
    EXPECT_NE(out.find("  *** 3dim case\n"), std::string::npos);
}

// Density model 14 reads nine parameters. A file with another count used to pass the reader
// and stop only when the grid was built, after the optics tables had been written; it is now
// refused with the reader's other refusals.
TEST_F(ReadParameterTest, TorusModelNeedsItsNineParameters) {
    // Too few, zero and too many parameters all get the same message, with the count that was
    // read.
    for (std::size_t n : {0u, 8u, 10u}) {
        testsupport::McInp inp;
        inp.p.resize(n, "0");
        try {
            read(inp);
            ADD_FAILURE() << "expected a stop for " << n << " parameters";
        } catch (const mc::Stop& e) {
            EXPECT_EQ(std::string(e.what()),
                      "npar = " + std::to_string(n) +
                          ": density model 14 takes its 9 parameters p(1) .. p(9), one per line "
                          "(allowed: 9)");
        }
    }
}

TEST_F(ReadParameterTest, VerySmallGrainsAndToleranceOfMassSum) {
    testsupport::McInp inp;
    inp.switches = "1 1 0";
    inp.pah = "50 0.4 0.1 1.0"; // sum rounds to 0.9999999999999999: accepted
    read(inp);
    const mc::Parameter& p = s_->par;
    // The shares here sum to 0.9999999999999999, so the check allows a rounding of 1e-15 where the
    // example test asks for exact equality.
    EXPECT_NEAR(p.simass + p.acmass + p.vsgmass, 1.0, 1e-15);
    EXPECT_GT(p.vsgmass, 0.0);
    // jvsg = 0 and jpah = 0 switch the abundances off.
    s_ = std::make_unique<mc::State>();
    inp.switches = "0 0 0";
    read(inp);
    EXPECT_EQ(s_->par.abuvsg, 0.0);
    EXPECT_EQ(s_->par.abupah, 0.0);
    EXPECT_EQ(s_->par.pahmass, 0.0);
}

struct Refusal {
    const char* name;
    void (*change)(testsupport::McInp&);
    // Decides where the test looks for text: last_out_ for a bare stop, e.what() otherwise.
    bool bare;
    const char* text; // in the stop message (bare: false) or on standard output (bare: true)
};

// The historic refusals keep their words; the others name the parameter, its value and the
// allowed values. Every refusal comes before anything is derived or allocated.
TEST_F(ReadParameterTest, RefusalsStopBeforeAnyGridIsBuilt) {
    const Refusal cases[] = {
        {"model 13", [](testsupport::McInp& i) { i.model = 13; }, true,
         " This MC version is ment to compuute AGN library only"},
        {"nx 49", [](testsupport::McInp& i) { i.cubes = "49 50 50"; }, true,
         " nx*dgw .lt. 0.999*router, increase nx"},
        {"nzyk 115000 with PAHs", [](testsupport::McInp& i) { i.source = "1 1e45 0 1e7 115000"; },
         false, " nzyk > 116400 will likely crash PAH memory"},
        {"255*nzyk beyond 4-byte escape counts",
         [](testsupport::McInp& i) {
             // 255 * 8421505 = 2147483775 is past 2147483647, while 255 * 8421504 = 2147483520
             // still fits; that is why 8421504 is the highest allowed value. PAHs are switched off
             // so that the PAH limit does not stop the file first.
             i.source = "1 1e45 0 1e7 8421505";
             i.switches = "0 0 0";
         },
         false,
         "nzyk = 8421505: the 255*nzyk packets of a run would overflow the 4-byte escape counts "
         "(at most 2147483647) (allowed: 1 .. 8421504)"},
        {"23 parameters", [](testsupport::McInp& i) { i.p.assign(23, "1"); }, false,
         "number of model parameters"},
        {"non-positive rinner", [](testsupport::McInp& i) { i.radii = "1 0 1 0"; }, false,
         "rinner = 0: the inner radius sets the grid and must be positive (allowed: rinner > 0 "
         "cm)"},
        {"no cubes along y", [](testsupport::McInp& i) { i.cubes = "50 0 50"; }, false,
         "ny = 0: the grid needs at least one main cube along each axis (allowed: ny >= 1)"},
        {"more cubes than cells can be counted",
         [](testsupport::McInp& i) { i.cubes = "2000 2000 2000"; }, false,
         "nx*ny*nz = 8000000000 main cubes: more than the 4-byte cell numbering can count"},
        {"cube count product beyond 64 bits",
         [](testsupport::McInp& i) { i.cubes = "2147483647 2147483647 2147483647"; }, false,
         "nx*ny*nz = more than 2147483647 main cubes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::McInp inp;
        c.change(inp);
        s_ = std::make_unique<mc::State>();
        try {
            read(inp);
            ADD_FAILURE() << "expected a stop";
        } catch (const mc::Stop& e) {
            EXPECT_EQ(e.bare(), c.bare);
            EXPECT_EQ(e.status(), 1);
            const std::string where = c.bare ? last_out_ : std::string(e.what());
            EXPECT_NE(where.find(c.text), std::string::npos) << where;
            // Refused before the console shows the overridden values.
            EXPECT_EQ(last_out_.find("WARNING"), std::string::npos) << last_out_;
        }
        // Checked after every case, refused or not, so a failed ADD_FAILURE also shows any state a
        // wrongly accepted file left behind.
        EXPECT_EQ(s_->par.netz.v.size(), 0u);
        EXPECT_EQ(s_->par.nzyk, 0); // nothing of the file reached the state
    }
}

TEST_F(ReadParameterTest, PacketLimitBoundaries) {
    // The highest values that must still be accepted: a count under the PAH limit with PAHs on,
    // and with PAHs off 200000 and 8421504, the last count whose 255-fold total fits in 4 bytes.
    const std::pair<const char*, const char*> ok[] = {{"1 1e45 0 1e7 114999", "1 0 0"},
                                                      {"1 1e45 0 1e7 200000", "0 0 0"},
                                                      {"1 1e45 0 1e7 8421504", "0 0 0"}};
    for (auto [src, sw] : ok) {
        testsupport::McInp inp;
        inp.source = src;
        inp.switches = sw;
        s_ = std::make_unique<mc::State>();
        EXPECT_NO_THROW(read(inp)) << src;
    }
}

TEST_F(ReadParameterTest, UnreadableValuesNameFileAndLine) {
    struct Bad {
        std::string text;
        std::string where;
    };
    testsupport::McInp inp;
    std::string good = inp.text();
    std::string letters = good;
    letters.replace(letters.find("50 50 50"), 8, "50 x5 50");
    // A value missing from the nx ny nz line, followed by a label that starts with a number:
    // the short line itself is named, the label is not read as nz.
    std::string short_line = good;
    short_line.replace(short_line.find("50 50 50"), 8, "50 50");
    // The label after the short line is made to start with a digit, so a reader that looked for
    // the third value on the next line would take 4 as nz and miss the error.
    short_line.replace(short_line.find("lac lec"), 7, "4 sizes");
    testsupport::McInp few;
    few.p.assign(3, "1"); // three parameter lines, then the source label as a fourth
    std::string params = few.text();
    const std::string label(mc::parameter_layout()[mc::kModelParameterCountLine].label);
    // label + "\n3\n" is label.size() + 3 characters; changing the count to 4 makes the reader
    // take the next line, the source label, as p(4).
    params.replace(params.find(label + "\n3\n"), label.size() + 3, label + "\n4\n");
    const Bad cases[] = {
        {letters, "line 21: cannot read an integer from 'x5' (expected: nx ny nz)"},
        {short_line, "line 21: the line holds only 2 of the 3 values nx ny nz"},
        {params,
         "line 10: cannot read a real number from 'iquelle' (expected: model parameter p(4))"},
        {good.substr(0, good.find("old_random")), "end of file"}, // truncated file
        {"", "end of file"},
    };
    for (const auto& c : cases) {
        std::ofstream(path_) << c.text;
        s_ = std::make_unique<mc::State>();
        try {
            read_file();
            ADD_FAILURE() << "expected an input error";
        } catch (const mc::InputError& e) {
            const std::string msg = e.what();
            // Each message must name both the file path and the place in it, not just the value.
            EXPECT_NE(msg.find(path_), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.where), std::string::npos) << msg;
        }
    }
}

TEST_F(ReadParameterTest, MissingFileIsReportedAndNotCreated) {
    // No file is written first; reading must fail with an InputError and leave no empty mc.inp
    // behind.
    EXPECT_THROW(read_file(), mc::InputError);
    EXPECT_FALSE(fs::exists(path_));
}

} // namespace
