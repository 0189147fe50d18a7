// Equal-energy source bins from a tabulated spectrum: the power law against the closed-form
// edges of source kind 1, equal energies for other shapes, the file as `source` reads it, and
// the refusals.
#include "io/stop.hpp"
#include "io/text_input.hpp"
#include "mcprep/frgrid.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>

namespace {

// The speed of light in cm/s, so kC / nu * 1e4 is a wavelength in micrometres; the spectrum writer
// and the lambda check in run both use it, which keeps their 1e-8 comparison exact up to rounding.
constexpr double kC = 2.997925e10;

// Edges of source kind 1: equally spaced in nu^0.3 from 1.035e14 Hz to 6.8e18 Hz.
double power_law_edge(int k) {
    // Edge 0 is returned as the literal lower bound rather than through pow, so it equals the
    // spectrum's first point exactly; for k >= 1, raising to 10/3 undoes the nu^0.3 spacing.
    return k == 0 ? 1.035e14 : std::pow(1687.9056324397122 * k + 16013.346641449847, 10.0 / 3.0);
}

class Frgrid : public mcprep_test::TempDirTest {
  protected:
    // Writes a spectrum file with points nu_i (log-spaced) in the requested columns and order.
    std::string spectrum(const std::function<double(double)>& lnu, double nu1, double nu2, int n,
                         bool wavelength, bool nu_lnu, bool descending) {
        // Every call writes the same spectrum.txt, so each form in a loop overwrites the last; run
        // has read the file before the next call.
        const std::string file = path("spectrum.txt");
        std::ofstream out(file);
        out << "# test spectrum\n";
        for (int i = 0; i < n; ++i) {
            // In descending order the same log grid is written in reverse, so both orders contain
            // identical points.
            const int j = descending ? n - 1 - i : i;
            // nu_j = nu1 (nu2/nu1)^(j/(n-1)), so j = 0 gives nu1; n must be at least 2 or the
            // exponent divides by zero.
            double nu = nu1 * std::pow(nu2 / nu1, static_cast<double>(j) / (n - 1));
            // Pins the top point to nu2 exactly, since pow can miss it in the last digit; the
            // other-shapes test compares edges.back() to 1e17 with ==.
            if (j == n - 1) nu = nu2;
            const double x = wavelength ? kC / nu * 1e4 : nu;
            char line[100];
            // %.17g prints enough digits for every double to read back unchanged; with nu_lnu the
            // column holds nu * L_nu instead of L_nu.
            std::snprintf(line, sizeof line, "%.17g %.17g\n", x, nu_lnu ? nu * lnu(nu) : lnu(nu));
            out << line;
        }
        return file;
    }
    // Runs the command and reads input/frgrid.tab as `source` does.
    std::vector<double> run(const std::string& spectrum_file, const char* x, const char* y) {
        const std::string out = path("frgrid.tab");
        // A failed command is recorded but the reads still run, so a broken output also shows up
        // in the checks below.
        EXPECT_EQ(
            mcprep::cmd_frgrid({"--spectrum", spectrum_file, "--x", x, "--y", y, "--out", out}), 0);
        mc::io::TextReader in(out);
        std::string c;
        std::int32_t count = 0;
        double total = 0;
        // The header holds a one-character string, the bin count 255 and a positive total.
        in.read(c, count, total);
        EXPECT_EQ(c.size(), 1u);
        EXPECT_EQ(count, 255);
        EXPECT_GT(total, 0);
        // Only entries 1..255 come from the file; edges[0] stays 0 and callers start their loops
        // at 1.
        std::vector<double> edges(256);
        for (int k = 1; k <= 255; ++k) {
            double lambda = 0;
            // Each row pairs an edge frequency with its wavelength, and the two must agree through
            // kC to a relative 1e-8.
            in.read(edges[k], lambda);
            EXPECT_NEAR(lambda, kC / edges[k] * 1e4, 1e-8 * lambda);
        }
        return edges;
    }
};

TEST_F(Frgrid, PowerLawGivesTheClosedFormEdgesInEveryInputForm) {
    // With L_nu ~ nu^-0.7 the energy below nu grows as nu^0.3, so equal-energy edges are equally
    // spaced in nu^0.3, which is what power_law_edge gives; the 3e30 scale cancels.
    const auto lnu = [](double nu) { return 3e30 * std::pow(nu / 1e15, -0.7); };
    struct Form {
        bool wavelength, nu_lnu, descending;
        const char *x, *y;
    };
    // The four forms cover every x/y pairing and both orders, so the reader must convert lambda,
    // divide out nu L_nu and sort before binning.
    for (const Form& f :
         {Form{false, false, false, "nu", "Lnu"}, Form{true, true, true, "lambda", "nuLnu"},
          Form{false, true, true, "nu", "nuLnu"}, Form{true, false, false, "lambda", "Lnu"}}) {
        const auto edges = run(
            spectrum(lnu, 1.035e14, 6.8e18, 200, f.wavelength, f.nu_lnu, f.descending), f.x, f.y);
        // The ratio must be 1 to 1e-9 for all 255 upper edges; edge 0 is not read by run.
        for (int k = 1; k <= 255; ++k)
            ASSERT_NEAR(edges[k] / power_law_edge(k), 1.0, 1e-9) << f.x << " " << f.y << " k=" << k;
    }
}

TEST_F(Frgrid, BinsHoldEqualEnergyForOtherShapes) {
    struct Shape {
        const char* what;
        std::function<double(double)> lnu;
    };
    const Shape shapes[] = {
        {"blackbody 30000 K",
         [](double nu) { return nu * nu * nu / std::expm1(4.799e-11 * nu / 3e4); }},
        {"spectrum with a zero stretch",
         [](double nu) { return nu < 2e15 && nu > 1e15 ? 0.0 : std::pow(nu, -1.2); }},
        {"L_nu ~ 1/nu (flat in log nu)", [](double nu) { return 1 / nu; }},
    };
    for (const Shape& s : shapes) {
        // This goes through the library functions directly rather than the output file, so the
        // edges keep full double precision.
        const mcprep::Spectrum sp =
            mcprep::read_spectrum(spectrum(s.lnu, 1e13, 1e17, 400, false, false, false),
                                  mcprep::Abscissa::Frequency, mcprep::Ordinate::Lnu);
        const auto edges = mcprep::equal_energy_edges(sp);
        const double total = mcprep::total_energy(sp);
        ASSERT_EQ(edges.size(), 256u);
        // The outer edges must equal the first and last spectrum points exactly, not interpolated
        // values.
        EXPECT_EQ(edges.front(), 1e13);
        EXPECT_EQ(edges.back(), 1e17);
        // Each of the 255 bins must hold total/255 to 1e-9, including bins that span the zero
        // stretch.
        for (int k = 1; k <= 255; ++k)
            ASSERT_NEAR(mcprep::energy_between(sp, edges[k - 1], edges[k]) / (total / 255), 1.0,
                        1e-9)
                << s.what << " bin " << k;
    }
}

TEST_F(Frgrid, RefusesSpectraItCannotUse) {
    const auto flat = [](double) { return 1.0; };
    struct Bad {
        const char* what;
        std::vector<std::string> lines;
        const char* message; // part of the expected message
    };
    // Forty points from 1e14 to 4e15 Hz, spaced 1e14, all with L_nu = 1; this file is accepted, so
    // each case below differs from it in one place.
    std::vector<std::string> good;
    for (int i = 0; i < 40; ++i)
        good.push_back(std::to_string(1e14 * (1 + i)) + " 1");
    // Copies the good lines and replaces line i, leaving every other line valid.
    auto with = [&](int i, const std::string& l) {
        auto v = good;
        v[i] = l;
        return v;
    };
    const Bad cases[] = {
        {"unsorted", with(20, "1e14 1"), "not sorted"},
        {"repeated frequency", with(20, std::to_string(1e14 * 20) + " 1"), "not sorted"},
        {"negative luminosity", with(7, std::to_string(1e14 * 8) + " -1"), "negative"},
        {"zero frequency", with(0, "0 1"), "not positive"},
        {"not a number", with(3, "4e14 abc"), "two numbers"},
        {"too few points", {good.begin(), good.begin() + 10}, "too coarse"},
        {"one interval with most of the energy", with(39, "1e17 1"), "too coarse"},
        {"no energy", std::vector<std::string>(40, ""), "no energy"},
    };
    for (const Bad& b : cases) {
        std::vector<std::string> lines = b.lines;
        // The no-energy case is filled here: the 40 valid frequencies, all with luminosity 0.
        if (std::string(b.what) == "no energy")
            for (int i = 0; i < 40; ++i)
                lines[i] = std::to_string(1e14 * (1 + i)) + " 0";
        const std::string file = path("bad.txt");
        {
            std::ofstream out(file);
            for (const auto& l : lines)
                out << l << "\n";
        }
        try {
            mcprep::cmd_frgrid(
                {"--spectrum", file, "--x", "nu", "--y", "Lnu", "--out", path("f.tab")});
            ADD_FAILURE() << b.what << ": accepted";
        } catch (const mc::Stop& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos)
                << b.what << ": " << e.what();
        }
        // After a refusal no output file may exist, checked case by case because f.tab is reused.
        EXPECT_FALSE(std::filesystem::exists(path("f.tab"))) << b.what;
    }
    // A valid flat spectrum, so each refusal below comes from the arguments: missing --x/--y, the
    // unit names Hz and Llambda, and an absent spectrum file.
    const std::string spectrum_file = spectrum(flat, 1e14, 1e16, 100, false, false, false);
    for (const mcprep::Args& args : std::vector<mcprep::Args>{
             {"--spectrum", spectrum_file, "--out", path("f.tab")},
             {"--spectrum", spectrum_file, "--x", "Hz", "--y", "Lnu", "--out", path("f.tab")},
             {"--spectrum", spectrum_file, "--x", "nu", "--y", "Llambda", "--out", path("f.tab")},
             {"--spectrum", path("absent"), "--x", "nu", "--y", "Lnu", "--out", path("f.tab")}})
        EXPECT_THROW(mcprep::cmd_frgrid(args), mc::Stop);
}

} // namespace
