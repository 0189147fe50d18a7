// Free-format text input: number syntax, label and value lines, and how failures are reported.

#include "io/stop.hpp"
#include "io/text_input.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

using mc::io::parse_int;
using mc::io::parse_real;
using mc::io::TextReader;

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ParseReal, AcceptedForms) {
    struct Case {
        const char* text;
        double value;
    };
    const std::vector<Case> cases = {
        {"1d18", 1e18},
        {"1D18", 1e18},
        {"1.0D-05", 1.0e-5},
        {"-2.5E+3", -2500.0},
        {"2.5e3", 2500.0},
        {"+4", 4.0},
        {".5", 0.5},
        {"3.", 3.0},
        {"-0", -0.0},
        {"0.1", 0.1},
        {"1.0-100", 1e-100},
        {"-2.5+3", -2500.0},
        {"0.10+101", 1e100},
        {"1e-400", 0.0},
        {"42", 42.0},
        {"6.02214076d23", 6.02214076e23},
        {"4.9e-324", 4.9e-324},
        {"1.7976931348623157e308", 1.7976931348623157e308},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double v = 12345;
        ASSERT_TRUE(parse_real(c.text, v));
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(std::signbit(v), std::signbit(c.value));
    }
}

TEST(ParseReal, RejectedForms) {
    for (const char* t : {"", "abc", "1e400", "-1d999", "1.2.3", "inf", "nan", "+", "-", "1e",
                          "1,5", "x1", "1x", "--1", "0x10", "1.5-"}) {
        SCOPED_TRACE(t);
        double v = 7;
        float f = 7;
        EXPECT_FALSE(parse_real(t, v));
        EXPECT_FALSE(parse_real(t, f));
        EXPECT_EQ(v, 7);
        EXPECT_EQ(f, 7);
    }
    float f = 0;
    EXPECT_FALSE(parse_real("1e39", f)); // beyond single precision
}

// Single precision values are rounded once from the decimal text: a text just above the
// midpoint between 1 and the next float must give the upper float, even though its nearest
// double is the midpoint itself (which would round to even, down to 1).
TEST(ParseReal, SinglePrecisionRoundsOnce) {
    const float up = std::nextafter(1.0f, 2.0f);
    struct Case {
        const char* text;
        float value;
    };
    const std::vector<Case> cases = {
        {"1.00000005960464477539062500001", up},
        {"1.00000005960464477539062499999", 1.0f},
        {"1.000000059604644775390625", 1.0f}, // exact tie: to even
        {"0.1", 0.1f},
        {"3.3333", 3.3333f},
        {"1d-50", 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        float v = -1;
        ASSERT_TRUE(parse_real(c.text, v));
        EXPECT_EQ(v, c.value);
    }
}

TEST(ParseInt, AcceptedAndRejected) {
    std::int64_t v = 0;
    ASSERT_TRUE(parse_int("+17", v));
    EXPECT_EQ(v, 17);
    ASSERT_TRUE(parse_int("-9223372036854775808", v));
    EXPECT_EQ(v, std::numeric_limits<std::int64_t>::min());
    for (const char* t : {"", "+", "1.0", "1e3", "12a", "a12", "99999999999999999999", " 1"}) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(parse_int(t, v));
    }
}

class TextReaderTest : public ::testing::Test {
  protected:
    testsupport::TempDir dir{"mc_text_input"};
    std::string file(const std::string& text) {
        const std::string path = dir.file("input.txt");
        write_file(path, text);
        return path;
    }
};

TEST_F(TextReaderTest, LabelAndValueLines) {
    TextReader in(file("idim3 ibug iblack\n"
                       "1, 2.5d0 , 3\n"
                       "  4   5 6 7 these are ignored\n"
                       "density model\r\n"
                       "1d18,-2.0D-05\t'quoted text' 3.3333\r\n"
                       "1 2\n"
                       "\n"
                       "3\n"
                       "9 8 7 6\n"));
    EXPECT_EQ(in.read_line(), "idim3 ibug iblack");
    EXPECT_EQ(in.line_number(), 1);
    std::int32_t a = 0, c = 0;
    double b = 0;
    in.read(a, b, c);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2.5);
    EXPECT_EQ(c, 3);
    std::int16_t s = 0;
    std::int64_t l = 0;
    in.read(s, l); // the rest of the line is not read
    EXPECT_EQ(s, 4);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(in.read_line(), "density model"); // carriage return removed
    double big = 0, small = 0;
    std::string text;
    float f = 0;
    in.read(big, small, text, f);
    EXPECT_EQ(big, 1e18);
    EXPECT_EQ(small, -2e-5);
    EXPECT_EQ(text, "quoted text");
    EXPECT_EQ(f, 3.3333f);
    // A read needing more values than its line holds continues on the next lines.
    std::int32_t three[3] = {};
    in.read_n(three, 3);
    EXPECT_EQ(three[0], 1);
    EXPECT_EQ(three[1], 2);
    EXPECT_EQ(three[2], 3);
    EXPECT_EQ(in.line_number(), 8);
    EXPECT_FALSE(in.at_end());
    std::int32_t nine = 0;
    in.read(nine);
    EXPECT_EQ(nine, 9);
    EXPECT_TRUE(in.at_end());
    EXPECT_THROW(in.read_line(), mc::InputError);
}

// Every failure names the file and the line it happened on.
TEST_F(TextReaderTest, FailuresNameFileAndLine) {
    struct Case {
        const char* what;
        const char* text;
        int line;
    };
    const std::vector<Case> cases = {
        {"letter where an integer belongs", "label\n1 x 3\n", 2},
        {"letter where a real belongs", "label\n1.5 2.5o 3\n", 2},
        {"real where an integer belongs", "label\n1 2.0 3\n", 2},
        {"integer too large for its type", "label\n1 2 99999\n", 2},
        {"values run out at the end of the file", "label\n1 2\n", 3},
        {"no value line at all", "label\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file(c.text);
        TextReader in(path);
        in.read_line();
        std::int32_t a = 0;
        double b = 0;
        std::int16_t s = 0;
        try {
            if (std::string(c.what).find("real belongs") != std::string::npos)
                in.read(b, b, b);
            else
                in.read(a, a, s);
            ADD_FAILURE() << "no error";
        } catch (const mc::InputError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(path), std::string::npos) << msg;
            EXPECT_NE(msg.find("line " + std::to_string(c.line)), std::string::npos) << msg;
        }
    }
}

TEST_F(TextReaderTest, MissingFileIsAnInputErrorAndIsNotCreated) {
    const std::string path = dir.file("mc.inp");
    try {
        TextReader in(path);
        ADD_FAILURE() << "no error";
    } catch (const mc::InputError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TextReaderTest, EmptyFileFailsAtFirstRead) {
    TextReader in(file(""));
    EXPECT_TRUE(in.at_end());
    double v = 0;
    EXPECT_THROW(in.read(v), mc::InputError);
}

} // namespace

// read_group takes a whole group from one line: a short line is reported on its own line
// with the names of the values, and never runs on into the following (label) line.
TEST_F(TextReaderTest, GroupsStayOnTheirLine) {
    struct Case {
        const char* what;
        const char* text;
        int line;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"one value missing before a label that starts with numbers",
         "label\n50 50\n3 integers follow\n", 2, "only 2 of the 3 values nx ny nz"},
        {"empty value line", "label\n\nnext label\n", 2, "no value; expected nx ny nz"},
        {"value line missing at the end of the file", "label\n", 2, "end of file"},
        {"letter in the group", "label\n50 x5 50\n", 2, "'x5' (expected: nx ny nz)"},
        {"two commas in a row", "label\n50,,50 50\n", 2, "empty value"},
        {"comma before the first value", "label\n,50 50 50\n", 2, "empty value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file(c.text);
        TextReader in(path);
        in.read_line();
        std::int32_t nx = -1, ny = -1, nz = -1;
        try {
            in.read_group("nx ny nz", nx, ny, nz);
            ADD_FAILURE() << "no error";
        } catch (const mc::InputError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(path + ", line " + std::to_string(c.line) + ":"), std::string::npos)
                << msg;
            EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
        }
    }
    // A complete group with extra values, commas and blanks in any mix.
    TextReader in(file("50 , 51,52 53 trailing words\n7\n"));
    std::int32_t nx = 0, ny = 0, nz = 0, next = 0;
    in.read_group("nx ny nz", nx, ny, nz);
    in.read_group("next", next);
    EXPECT_EQ(nx, 50);
    EXPECT_EQ(ny, 51);
    EXPECT_EQ(nz, 52);
    EXPECT_EQ(next, 7);
}

// In a read that continues over lines, the line end separates like a blank: a comma opening
// the next line follows a value, unless the previous line already ended with a comma.
TEST_F(TextReaderTest, CommasAcrossLineEnds) {
    std::int32_t v[3] = {};
    TextReader ok(file("1 2\n,3\n"));
    ok.read_n(v, 3);
    EXPECT_EQ(v[2], 3);
    TextReader null_value(file("1, 2,\n,3\n"));
    EXPECT_THROW(null_value.read_n(v, 3), mc::InputError);
}
