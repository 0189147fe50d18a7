// Tests of the Fortran edit-descriptor formatter and the free-format line writer.
//
// The expected texts of the case tables were produced by the Fortran runtime (gfortran writing
// the same formats and values), so they do not depend on this implementation. Further checks
// compare whole value ranges against the C library's printf, an independent correctly rounded
// conversion.

#include "io/fortran_format.hpp"
#include "io/text_input.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using mc::io::FArg;
using mc::io::fmt;
using mc::io::Format;
using mc::io::list_item;
using mc::io::list_line;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
    const char* format;
    std::vector<FArg> values;
    const char* expected;
};

// Iw and Iw.m: alignment, sign, minimum digits, overflow to asterisks.
const std::vector<Case> kIntegerCases = {
    {"(i5)", {42}, "   42\n"},
    {"(i5)", {-42}, "  -42\n"},
    {"(i1)", {0}, "0\n"},
    {"(i3)", {-12}, "-12\n"},
    {"(i3)", {1234}, "***\n"},
    {"(i2)", {-10}, "**\n"},
    {"(i4.3)", {7}, " 007\n"},
    {"(i5.3)", {-7}, " -007\n"},
    {"(i3.0)", {0}, "   \n"},
    {"(i0)", {-17}, "-17\n"},
    {"(i12)", {2147483647}, "  2147483647\n"},
    {"(2i12)", {-2147483647, 0}, " -2147483647           0\n"},
};

// Fw.d: rounding of the exact binary value (half-even only on exact ties), negative
// zero, the optional leading zero, overflow, F0.d, real4 values, Infinity and NaN.
const std::vector<Case> kFixedCases = {
    {"(3f6.1)", {0.25, 0.35, 0.45}, "   0.2   0.3   0.5\n"},
    {"(3f6.2)", {1.125, 1.135, 2.675}, "  1.12  1.14  2.67\n"},
    {"(f10.3)", {3.14159265358979}, "     3.142\n"},
    {"(f10.3)", {-3.14159265358979}, "    -3.142\n"},
    {"(f20.3)", {123456789.0125}, "       123456789.013\n"},
    {"(f5.1)", {0.0}, "  0.0\n"},
    {"(f5.1)", {-0.0}, " -0.0\n"},
    {"(f6.2)", {-0.001}, " -0.00\n"},
    {"(f6.2)", {0.004999}, "  0.00\n"},
    {"(f8.2)", {1e10}, "********\n"},
    {"(f5.2)", {-12.345}, "*****\n"},
    {"(f4.1)", {99.96}, "****\n"},
    {"(f5.1)", {99.96}, "100.0\n"},
    {"(f3.1,1x,f2.1,1x,f4.1,1x,f3.1)", {0.5, 0.5, -0.5, -0.5}, "0.5 .5 -0.5 -.5\n"},
    {"(f3.1,1x,f2.1,1x,f4.1,1x,f3.1)", {0.0, 0.0, -0.0, -0.0}, "0.0 .0 -0.0 -.0\n"},
    {"(f4.0,1x,f2.0,1x,f4.0,1x,f1.0)", {2.5, 0.4, 3.5, 0.4}, "  2. 0.   4. *\n"},
    {"(f0.3,1x,f0.1,1x,f0.2,1x,f0.0)", {0.5, -0.25, 123.456, 2.5}, ".500 -.2 123.46 2.\n"},
    {"(f1.0)", {0.0}, "*\n"},
    {"(f7.3)", {9.9995}, "  9.999\n"},
    {"(f7.3)", {-9.9995}, " -9.999\n"},
    {"(f20.15,1x,f20.15)", {0.1f, 0.1}, "   0.100000001490116    0.100000000000000\n"},
    {"(f12.1)", {16777217.0f}, "  16777216.0\n"},
    {"(f9.2,1x,f9.2,1x,f4.1,1x,f2.1)", {kNaN, -kInf, -kInf, kInf}, "      NaN -Infinity -Inf **\n"},
};

// Ew.d, Ew.dEe, ESw.d, ESw.dEe: rounding with carry into the exponent, three-digit
// exponents without the letter, exponent fields too narrow, subnormal values.
const std::vector<Case> kExponentCases = {
    {"(e10.3)", {0.0}, " 0.000E+00\n"},
    {"(e10.3)", {-0.0}, "-0.000E+00\n"},
    {"(e11.4)", {12345.678}, " 0.1235E+05\n"},
    {"(e11.4)", {-0.00012345678}, "-0.1235E-03\n"},
    {"(e11.4)", {0.99995}, " 0.1000E+01\n"},
    {"(e11.4)", {0.999949}, " 0.9999E+00\n"},
    {"(3e11.3)", {0.12345, 0.12355, 0.25}, "  0.123E+00  0.124E+00  0.250E+00\n"},
    {"(e9.3,1x,e8.3,1x,e9.3,1x,e10.3)",
     {1.5, 1.5, -1.5, -1.5},
     "0.150E+01 .150E+01 -.150E+01 -0.150E+01\n"},
    {"(e7.3)", {1.5}, "*******\n"},
    {"(e10.2,1x,e10.2,1x,e10.2)",
     {1e100, -1e-100, 9.96e-100},
     "  0.10+101  -0.10E-99   0.10E-98\n"},
    {"(e10.2,e10.2)", {1e99, 9.96e99}, "  0.10+100  0.10+101\n"},
    {"(e9.2)", {1.5e-310}, " 0.15-309\n"},
    {"(e10.2e3,1x,e12.3e4,1x,e8.1e1)", {1e100, 1e-5, 3e-9}, " 0.10E+101  0.100E-0004   0.3E-8\n"},
    {"(e8.1e1)", {3e-10}, "  0.3E-9\n"},
    {"(es10.2e1)", {1e10}, "**********\n"},
    {"(es10.3)", {0.0}, " 0.000E+00\n"},
    {"(es12.3)", {-3e-300}, "  -3.000-300\n"},
    {"(es11.4)", {12345.678}, " 1.2346E+04\n"},
    {"(es9.2)", {9.999}, " 1.00E+01\n"},
    {"(es10.3e3)", {-0.000123}, "**********\n"},
    {"(3es10.2e1, i11)",
     {1.25e3, -7.75e-5, 1e-10, 123456},
     "   1.25E+3  -7.75E-5**********     123456\n"},
    {"(e20.12)", {0.1f}, "  0.100000001490E+00\n"},
    {"(e12.4)", {3.4e38f}, "  0.3400E+39\n"},
};

// kP: E fields shift digits before the point, F fields show the value times 10**k,
// 0P restores; the factor persists through format reversion.
const std::vector<Case> kScaleCases = {
    {"(1pe10.3)", {0.0}, " 0.000E+00\n"},
    {"(1pe10.3)", {12345.0}, " 1.234E+04\n"},
    {"(1pe10.3)", {-0.00098765}, "-9.877E-04\n"},
    {"(1p3e10.2)", {1.125, 1.135, 9.995}, "  1.12E+00  1.14E+00  9.99E+00\n"},
    {"(1pe10.2,1x,1pe8.1,1x,1pe10.1)", {1e200, 1e100, -1e-100}, "  1.00+200  1.0+100   -1.0-100\n"},
    {"(1pe9.2)", {1.5e-310}, " 1.50-310\n"},
    {"(1pf8.3,1x,-1pf8.3,1x,2pe12.4,1x,-1pe12.4,1x,0pf8.3)",
     {1.2345, 1.2345, 1234.5, 1234.5, 1.2345},
     "  12.345    0.123   12.345E+02   0.0123E+05    1.234\n"},
    {"(3p,f10.2,1x,e12.3,1x,0p,f10.2)",
     {1.234567, 1.234567, 1.234567},
     "   1234.57    123.5E-02       1.23\n"},
    {"(-2p,f10.2,1x,-2pf10.1,1x,-3pf10.1)",
     {1234.567, 5.1, 54.0},
     "     12.35        0.1        0.1\n"},
    {"(1pes10.2,1x,e10.2)", {123.4, 123.4}, "  1.23E+02   1.23E+02\n"},
    {"(1pf6.2)", {99.999}, "999.99\n"},
    {"(2i4, 1pe11.3, e11.2, 1x, 0p2f10.3, 1x, i8)",
     {12, -3, 6.02214076e23, -1.6e-19, 2.5, -0.0625, 99999},
     "  12  -3  6.022E+23  -1.60E-19      2.500    -0.062    99999\n"},
    {"(-2pf6.1,-2pf6.1,-2pf6.1,-2pf6.1)",
     {25.0, 35.0, 14.0, -25.000001},
     "   0.2   0.4   0.1  -0.3\n"},
    {"(e10.2,2(f7.2),1p)",
     {1.5, 2.25, 3.375, 4.0625, 5.5},
     "  0.15E+01   2.25   3.38\n  40.62  55.00\n"},
};

// A, Aw, quoted text, nX, /, colon, and where output stops when the values run out.
const std::vector<Case> kTextCases = {
    {"(a)", {"Hello, world"}, "Hello, world\n"},
    {"(a3,\"|\",a8,\"|\",a,\"|\")", {"abcdef", "abc", "xy"}, "abc|     abc|xy|\n"},
    {"(a1,a2)", {"", ""}, "   \n"},
    {"(2a4)", {"abcd", "efghij"}, "abcdefgh\n"},
    {"('it''s',1x,\"say \"\"hi\"\"\")", {}, "it's say \"hi\"\n"},
    {"('   leading and trailing   ')", {}, "   leading and trailing   \n"},
    {"(a,i3,5x)", {"[", 1}, "[  1\n"},
    {"(i3,4x)", {1, 2}, "  1\n  2\n"},
    {"(i2,3x,/,2x,i2)", {1, 2}, " 1\n   2\n"},
    {"(3x,a,2x,a)", {"x", "y"}, "   x  y\n"},
    {"(i3,2x,i3,a)", {1}, "  1\n"},
    {"(i3,2x,\"q\",i3)", {1}, "  1  q\n"},
    {"(i3,/,i3)", {1, 2}, "  1\n  2\n"},
    {"(i3/)", {1}, "  1\n\n"},
    {"(/i3)", {1}, "\n  1\n"},
    {"(2/a)", {"x"}, "\n\nx\n"},
    {"('a'//'b')", {}, "a\n\nb\n"},
    {"(a)", {}, "\n"},
    {"('no values')", {}, "no values\n"},
    {"(i3,:,' more')", {1}, "  1\n"},
    {"(i3,:,' more',i3)", {1, 2}, "  1 more  2\n"},
    {"(i3,'x',i3,'y')", {1}, "  1x\n"},
    {"(A,1pe9.2,A)", {" [", 2.5e-3, "]"}, " [ 2.50E-03]\n"},
    {"(a40,i10,a20,i10)",
     {"  Anzahl der Zellen:", 4096, " davon leer:", 17},
     "                      Anzahl der Zellen:      4096         davon leer:        17\n"},
    {"(a, i5, a)", {"  *** Start iteration: ", 1, " ***"}, "  *** Start iteration:     1 ***\n"},
};

// Repeat counts, nested groups and format reversion.
const std::vector<Case> kStructureCases = {
    {"(1p3e10.2)",
     {1.0, 2.0, 3.0, 4.0, 5.0},
     "  1.00E+00  2.00E+00  3.00E+00\n  4.00E+00  5.00E+00\n"},
    {"(1p3e10.2)", {1.0, 2.0, 3.0}, "  1.00E+00  2.00E+00  3.00E+00\n"},
    {"(a,2(i3))", {"x", 1, 2, 3, 4, 5}, "x  1  2\n  3  4\n  5\n"},
    {"(i2,2(i3,2(i2)))", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, " 1  2 3 4  5 6 7\n  8 910\n"},
    {"(i2,2(i3,2(i2)),i4)",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
     " 1  2 3 4  5 6 7   8\n  91011 12\n"},
    {"(i3,(i4),(i5,i6))", {1, 2, 3, 4, 5, 6, 7}, "  1   2    3     4\n    5     6\n    7\n"},
    {"(2(i2,\".\"),\"!\")", {1, 2, 3, 4, 5}, " 1. 2.!\n 3. 4.!\n 5.\n"},
    {"(3i3)", {1, 2, 3, 4, 5, 6, 7}, "  1  2  3\n  4  5  6\n  7\n"},
    {"(4(1p5e11.3))",
     {1.5,  2.5,  3.5,  4.5,  5.5,  6.5,  7.5,  8.5,  9.5,  10.5, 11.5,
      12.5, 13.5, 14.5, 15.5, 16.5, 17.5, 18.5, 19.5, 20.5, 21.5, 22.5},
     "  1.500E+00  2.500E+00  3.500E+00  4.500E+00  5.500E+00  6.500E+00  7.500E+00  8.500E+00  "
     "9.500E+00  1.050E+01  1.150E+01  1.250E+01  1.350E+01  1.450E+01  1.550E+01  1.650E+01  "
     "1.750E+01  1.850E+01  1.950E+01  2.050E+01\n  2.150E+01  2.250E+01\n"},
    {"(' Die 3 kleinsten wellenl. [mu] bez. der Quelle:' / 16x, 'welmu      fr(k)       dfr(k)' / "
     "(5x, i8, 1p3e11.3))",
     {1, 0.0912, 3.287e16, 1.1e15, 2, 0.0958, 3.13e16, 1.06e15, 3, 0.1, 2.998e16, 1.0e15},
     " Die 3 kleinsten wellenl. [mu] bez. der Quelle:\n                welmu      fr(k)       "
     "dfr(k)\n            1  9.120E-02  3.287E+16  1.100E+15\n            2  9.580E-02  3.130E+16  "
     "1.060E+15\n            3  1.000E-01  2.998E+16  1.000E+15\n"},
    {"(I3 , 2 ( 1X , F5 . 2 ) )", {7, 1.25, -2.5}, "  7  1.25 -2.50\n"},
};

// Formats as the programs use them.
const std::vector<Case> kProgramFormatCases = {
    {"(1p5e10.2)",
     {1.0e-5, -2.5e3, 3.33e33, 0.0, -7.77e-7, 42.0},
     "  1.00E-05 -2.50E+03  3.33E+33  0.00E+00 -7.77E-07\n  4.20E+01\n"},
    {"(7x, 1p3e10.2)", {0.5, -1e-20, 123456.0}, "         5.00E-01 -1.00E-20  1.23E+05\n"},
    {"(2x,i2,a3,1x,i2, 4x, f7.3,2x,i12,1x,i8,4x,f8.1)",
     {3, "abc", -5, 12.3456, 123456789, -1234567, -9876.54},
     "   3abc -5     12.346     123456789 -1234567     -9876.5\n"},
    {"( 2x, 'Bei', f8.4, 'mu: siga, sigs, sige von aC =',  3f9.1 /       35x, 'von Si =', 3f9.1 / "
     "35x, 'von aC+Si =', 3f9.1 /       35x, 'Cext   =', f9.1, 5x, 'vsg=', f9.1)",
     {0.55, 1234.56, 789.01, 2023.57, 11.11, 22.22, 33.33, 1245.67, 811.23, 2056.9, 2056.9, 0.05},
     "  Bei  0.5500mu: siga, sigs, sige von aC =   1234.6    789.0   2023.6\n                      "
     "             von Si =     11.1     22.2     33.3\n                                   von "
     "aC+Si =   1245.7    811.2   2056.9\n                                   Cext   =   2056.9     "
     "vsg=      0.1\n"},
    {"('  8. Wolkenmasse [M_o] =', 1pe10.2, ' r_in=', e10.2,' r_out =',e10.2)",
     {1.2345e5, 3.086e18, 6.172e19},
     "  8. Wolkenmasse [M_o] =  1.23E+05 r_in=  3.09E+18 r_out =  6.17E+19\n"},
    {"(a26, 4x, 1p1e10.2,1x,i4)",
     {" Rinner-xorg, i1    : ", 1.5e17},
     "     Rinner-xorg, i1    :       1.50E+17\n"},
    {"(1p1e10.2, 2i4, 1e10.2, 11x,  1pe15.3)",
     {1.5e17, 3, 21, 4.5e18, 12.345},
     "  1.50E+17   3  21  4.50E+18                 1.235E+01\n"},
    {"(6x,' L_stern=', 1pe12.3,  '  Zabs, Zsca=', 2i9, '  ZPakete=', 2i10)",
     {3.826e33, 123456, 7890, 1000000, 0},
     "       L_stern=   3.826E+33  Zabs, Zsca=   123456     7890  ZPakete=   1000000         0\n"},
    {"(/' ***   PAHs  ***' /        ' No of atoms =', 1pe10.2, ' PAH radius [cm]=', e10.2,        "
     "i6,' enthalpy bins')",
     {50.0, 6.0e-8, 500},
     "\n ***   PAHs  ***\n No of atoms =  5.00E+01 PAH radius [cm]=  6.00E-08   500 enthalpy "
     "bins\n"},
    {"(1pe12.4,A,e12.4,A,e12.4)",
     {1.5, " , ", -2.5e-7, " ; ", 6.5e7},
     "  1.5000E+00 ,  -2.5000E-07 ;   6.5000E+07\n"},
    {"('  5. Integrale Q*B(T), Q*dB/dT und Summe Q*dB/dT*dfr fuer' / '     ntg =',i4, ' T-Werte "
     "zwischen', f6.1, ' und', f10.1, 'K')",
     {512, 2.7, 3000.0},
     "  5. Integrale Q*B(T), Q*dB/dT und Summe Q*dB/dT*dfr fuer\n     ntg = 512 T-Werte zwischen   "
     "2.7 und    3000.0K\n"},
    {"(1x,5f10.2)",
     {1.0, -2.0, 3.14159, 1e7, -1e8},
     "       1.00     -2.00      3.14********************\n"},
};

// Each case through a parsed Format used twice (no state may leak from one line to the next)
// and through the one-call helper.
void check_table(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Format f(c.format);
        EXPECT_EQ(f(c.values), c.expected);
        EXPECT_EQ(f(c.values), c.expected);
        EXPECT_EQ(fmt(c.format, c.values), c.expected);
    }
}

TEST(FortranFormat, IntegerFields) {
    check_table(kIntegerCases);
}
TEST(FortranFormat, FixedPointFields) {
    check_table(kFixedCases);
}
TEST(FortranFormat, ExponentFields) {
    check_table(kExponentCases);
}
TEST(FortranFormat, ScaleFactor) {
    check_table(kScaleCases);
}
TEST(FortranFormat, TextSpacingAndRecordEnds) {
    check_table(kTextCases);
}
TEST(FortranFormat, RepeatsGroupsAndReversion) {
    check_table(kStructureCases);
}
TEST(FortranFormat, FormatsOfThePrograms) {
    check_table(kProgramFormatCases);
}

TEST(FortranFormat, InitializerListAndVectorAgree) {
    const Format f("(a,i5,1pe10.2,0pf8.3)");
    std::vector<FArg> v{"x", 12, 3.5e-7, -2.25};
    EXPECT_EQ(f({"x", 12, 3.5e-7, -2.25}), f(v));
    EXPECT_EQ(f(v), "x   12  3.50E-07  -2.250\n");
    EXPECT_EQ(fmt("(a,i5,1pe10.2,0pf8.3)", {"x", 12, 3.5e-7, -2.25}), f(v));
}

TEST(FortranFormat, AppendAddsLinesToABuffer) {
    const Format f("(i3,1pe10.2)");
    std::string buf = "head\n";
    f.append(buf, {1, 0.5});
    f.append(buf, std::vector<FArg>{2, -0.25, 3});
    EXPECT_EQ(buf, "head\n  1  5.00E-01\n  2 -2.50E-01\n  3\n");
}

// Every write starts at 0P, even when the previous write through the same Format ended at 1P.
TEST(FortranFormat, EachWriteStartsWithoutScaleFactor) {
    const Format f("(e10.2,2(f7.2),1p)");
    EXPECT_EQ(f({1.5, 2.25, 3.375, 4.0625}), "  0.15E+01   2.25   3.38\n  40.62\n");
    EXPECT_EQ(f({1.5, 2.25}), "  0.15E+01   2.25\n");
    EXPECT_EQ(f({1.5, 2.25, 3.375, 4.0625}), "  0.15E+01   2.25   3.38\n  40.62\n");
}

TEST(FortranFormat, CopiesAreIndependentAndEqual) {
    Format a("(1p2e10.2)");
    Format b(a);
    Format c("(i3)");
    c = a;
    const std::string want = "  1.00E+00  2.00E+00\n  3.00E+00\n";
    EXPECT_EQ(a({1.0, 2.0, 3.0}), want);
    EXPECT_EQ(b({1.0, 2.0, 3.0}), want);
    EXPECT_EQ(c({1.0, 2.0, 3.0}), want);
    a = Format("(i3)");
    EXPECT_EQ(a({7}), "  7\n");
    EXPECT_EQ(b({1.0, 2.0, 3.0}), want);
}

// Values of another kind than the descriptor expects are converted rather than rejected: an
// integer is shown by F and E as its real value, a real by I truncated toward zero, a number
// by A in its free-format text; a text under a numeric descriptor fills the field with
// asterisks, and so does a non-finite real under I.
TEST(FortranFormat, MismatchedValueKindsAreConverted) {
    const std::vector<Case> cases = {
        {"(f6.2)", {3}, "  3.00\n"},
        {"(1pe10.2)", {-250}, " -2.50E+02\n"},
        {"(e10.3)", {7L}, " 0.700E+01\n"},
        {"(i4)", {3.9}, "   3\n"},
        {"(i4)", {-3.9}, "  -3\n"},
        {"(i4)", {2.75f}, "   2\n"},
        {"(i4)", {kNaN}, "****\n"},
        {"(i5)", {std::size_t{42}}, "   42\n"},
        {"(i3,f5.1)", {"abc", "d"}, "********\n"},
        {"(a,1x,a,1x,a5)", {7, 0.1f, 2.5}, "7 0.1   2.5\n"},
    };
    check_table(cases);
}

TEST(FortranFormat, RejectsMalformedFormats) {
    const char* bad[] = {
        "i5",           // no parentheses
        "(i5",          // unclosed
        "(i5))",        // text after the end
        "(2(i5)",       // unclosed group
        "(q5)",         // unknown descriptor
        "(f5)",         // F without decimals
        "(e10)",        // E without decimals
        "(e10.2e0)",    // exponent of no digits
        "(i)",          // I without width
        "('abc)",       // unterminated text
        "(p,e10.2)",    // scale factor without number
        "(-i5)",        // sign on a repeat count
        "(0i5)",        // zero repeat count
        "(i5,,3)",      // count without descriptor
        "(1000p,f5.1)", // absurd scale factor
        "(e0.3)",       // E needs a width
        "(a0)",         // so does Aw
    };
    for (const char* f : bad) {
        SCOPED_TRACE(f);
        EXPECT_THROW(Format{f}, std::invalid_argument);
    }
}

// Values spread over the whole double range, with plenty of exact decimal ties.
std::vector<double> sample_values(std::uint64_t seed, int n) {
    std::mt19937_64 gen(seed);
    std::vector<double> v;
    while (static_cast<int>(v.size()) < n) {
        const std::uint64_t bits = gen();
        double x = 0;
        switch (bits % 4) {
        case 0: // any finite bit pattern
            x = std::bit_cast<double>(gen());
            if (!std::isfinite(x)) continue;
            break;
        case 1: // short decimals: ties in the shown digits are frequent but not exact
            x = static_cast<double>(gen() % 100000) *
                std::pow(10.0, static_cast<int>(gen() % 20) - 12);
            break;
        case 2: // exact binary ties such as 2.5, 0.125, 1.375
            x = std::ldexp(static_cast<double>(gen() % 4096), -static_cast<int>(gen() % 12));
            break;
        default: // moderate magnitudes
            x = std::ldexp(static_cast<double>(gen() >> 11), static_cast<int>(gen() % 120) - 110);
        }
        if (bits & 0x100) x = -x;
        v.push_back(x);
    }
    return v;
}

std::string c_format(const char* conversion, int w, int d, double x) {
    char buf[512];
    std::snprintf(buf, sizeof buf, conversion, w, d, x);
    return buf;
}

// 1PEw.d and ESw.d agree with printf's %#w.dE while the exponent has two digits, Fw.d with
// %#w.df whenever the number fits (the '#' keeps the point of "2."), and 0PEw.(d+1) shows
// printf's digits behind "0." with the exponent one higher.
TEST(FortranFormat, AgreesWithPrintfOverManyValues) {
    const auto values = sample_values(20240611, 4000);
    int compared = 0;
    for (const double x : values) {
        for (const int d : {0, 1, 2, 4, 7, 12}) {
            const int w = d + 30;
            const std::string wd = std::to_string(w) + "." + std::to_string(d);
            SCOPED_TRACE(testing::Message() << std::hexfloat << x << " w.d=" << wd);
            const std::string c_e = c_format("%#*.*E", w, d, x);
            const std::size_t e = c_e.find('E');
            const int exp10 = std::atoi(c_e.c_str() + e + 1);
            if (std::abs(exp10) <= 99) {
                EXPECT_EQ(fmt("(1pe" + wd + ")", {x}), c_e + "\n");
                EXPECT_EQ(fmt("(es" + wd + ")", {x}), c_e + "\n");
                ++compared;
            }
            const int shown = exp10 + 1;
            if (x != 0 && std::abs(shown) <= 99) {
                const std::size_t point = c_e.find('.');
                char expo[16];
                std::snprintf(expo, sizeof expo, "E%c%02d", shown < 0 ? '-' : '+', std::abs(shown));
                std::string want = std::string(std::signbit(x) ? "-" : "") + "0." +
                                   c_e.substr(point - 1, 1) + c_e.substr(point + 1, e - point - 1) +
                                   expo;
                want.insert(0, static_cast<std::size_t>(w + 2) - want.size(), ' ');
                const std::string f0 =
                    "(e" + std::to_string(w + 2) + "." + std::to_string(d + 1) + ")";
                EXPECT_EQ(fmt(f0, {x}), want + "\n");
                ++compared;
            }
            const std::string c_f = c_format("%#*.*f", w, d, x);
            if (static_cast<int>(c_f.size()) == w) {
                EXPECT_EQ(fmt("(f" + wd + ")", {x}), c_f + "\n");
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 30000);
}

// --- readable layout of result tables ---------------------------------------------------------

// Where the Fortran layout writes asterisks, drops the exponent letter or shortens Infinity, the
// readable layout keeps a number that table readers take; everything that fits is unchanged.
const std::vector<Case> kReadableCases = {
    {"(1pe11.3,1x,e12.4)", {1e-100, -2.5e200}, " 1.000E-100 -2.5000E+200\n"},
    {"(e10.2,1x,es10.2)", {1e100, -3e-300}, " 0.10E+101 -3.00E-300\n"},
    {"(1pe9.2)", {1.5e-310}, "1.50E-310\n"},
    {"(e9.2e1,1x,e10.3e3)", {3e-12, 4e5}, " 0.30E-11 0.400E+006\n"},
    {"(1p3e10.2)", {kInf, -kInf, kNaN}, "  Infinity -Infinity       NaN\n"},
    {"(f4.1,e5.1,i2)", {-kInf, kInf, kNaN}, "-Infinity Infinity NaN\n"},
    {"(2i4,i8,i8)", {12, 12345, 12345678, 216000000}, "  12 12345 12345678 216000000\n"},
    {"(i9,1x,i10)",
     {std::int64_t{6000000000}, std::int64_t{-9223372036854775807}},
     "6000000000 -9223372036854775807\n"},
    {"(f6.2,1x,f5.1)", {12345.678, 99.96}, "12345.68 100.0\n"},
    {"(1pe10.2,1x,f8.2,1x,i5)", {0.5, -1.25, 7}, "  5.00E-01   -12.50     7\n"},
    {"(a3,1x,a)", {"abcdef", "xyz"}, "abc xyz\n"},
    {"('tau=',f3.1,i3,i2)", {0.5, 123, 4}, "tau= 0.5 123 4\n"},
};

TEST(FortranFormat, ReadableLayoutKeepsNumbers) {
    for (const Case& c : kReadableCases) {
        SCOPED_TRACE(c.format);
        Format f(c.format, mc::io::Layout::Readable);
        EXPECT_EQ(f(c.values), c.expected);
        EXPECT_EQ(mc::io::fmt_table(c.format, c.values), c.expected);
    }
}

// Every field of a readable line reads back through strtod to its value (to the digits shown),
// over magnitudes from subnormal to the largest double.
TEST(FortranFormat, ReadableLinesSplitIntoTheirNumbers) {
    const auto values = sample_values(4242, 2000);
    const Format f("(1p5e11.3)", mc::io::Layout::Readable);
    for (std::size_t i = 0; i + 5 <= values.size(); i += 5) {
        const std::string line =
            f({values[i], values[i + 1], values[i + 2], values[i + 3], values[i + 4]});
        SCOPED_TRACE(line);
        char* p = const_cast<char*>(line.c_str());
        for (std::size_t n = 0; n < 5; ++n) {
            char* end = nullptr;
            const double back = std::strtod(p, &end);
            ASSERT_NE(end, p);
            const double want = values[i + n];
            EXPECT_LE(std::fabs(back - want), 5e-4 * std::fabs(want) + 1e-320);
            p = end;
        }
        EXPECT_EQ(std::string(p), "\n");
    }
}

// --- free-format lines ---------------------------------------------------------------------

TEST(ListLine, LayoutOfItems) {
    EXPECT_EQ(list_line({"a", 1, 0.5}), " a 1 0.5\n");
    EXPECT_EQ(list_line({" text with blanks ", -7}), "  text with blanks  -7\n");
    EXPECT_EQ(list_line({" "}), "  \n");
    EXPECT_EQ(list_line(std::vector<FArg>{}), "\n");
    EXPECT_EQ(list_line({0.1f, 0.1}), " 0.1 0.1\n");
    EXPECT_EQ(list_line(std::vector<FArg>{1e18, -2.5e-300, 3.0}), " 1e+18 -2.5e-300 3\n");
    EXPECT_EQ(list_item(std::numeric_limits<long long>::min()), "-9223372036854775808");
    EXPECT_EQ(list_item("as is"), "as is");
    EXPECT_EQ(list_line({kInf, -kInf, kNaN, static_cast<float>(kInf)}),
              " Infinity -Infinity NaN Infinity\n");
}

// Every number written in free format reads back to exactly the same value, both through the
// C library and through this system's own free-format reader.
TEST(ListLine, NumbersReadBackExactly) {
    const auto values = sample_values(77, 3000);
    for (const double x : values) {
        const std::string s = list_item(x);
        ASSERT_EQ(s.find(' '), std::string::npos);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(std::strtod(s.c_str(), nullptr)),
                  std::bit_cast<std::uint64_t>(x))
            << s;
        double back = 0;
        ASSERT_TRUE(mc::io::parse_real(s, back)) << s;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(x)) << s;

        const float f = static_cast<float>(x);
        if (!std::isfinite(f)) continue;
        const std::string sf = list_item(f);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(std::strtof(sf.c_str(), nullptr)),
                  std::bit_cast<std::uint32_t>(f))
            << sf;
        // Shortest form of the single-precision value, not the digits of its double widening.
        EXPECT_LE(sf.size(), 15u) << sf;
    }
}

TEST(ListLine, LinesReadBackThroughTextReader) {
    const testsupport::TempDir dir("mc_list_line");
    const std::string path = dir.file("values.txt");
    const auto values = sample_values(5, 600);
    auto as_float = [](double x) {
        const float f = static_cast<float>(x);
        return std::isfinite(f) ? f : 1.5f;
    };
    {
        std::ofstream out(path);
        for (std::size_t i = 0; i + 2 < values.size(); i += 3)
            out << list_line(
                {static_cast<int>(i), values[i], values[i + 1], as_float(values[i + 2])});
    }
    mc::io::TextReader in(path);
    for (std::size_t i = 0; i + 2 < values.size(); i += 3) {
        std::int32_t n = -1;
        double a = 0, b = 0;
        float c = 0;
        in.read(n, a, b, c);
        EXPECT_EQ(n, static_cast<int>(i));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(values[i]));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(b), std::bit_cast<std::uint64_t>(values[i + 1]));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(c),
                  std::bit_cast<std::uint32_t>(as_float(values[i + 2])));
    }
    EXPECT_TRUE(in.at_end());
}

} // namespace
