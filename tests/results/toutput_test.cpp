// The results output on tiny grids with hand-filled counters: console lines, escape rows,
// face flux factors, effective optical depths, temperatures from counts, the cuts and the
// per-cell files.
#include "io/fortran_format.hpp"
#include "io/record_file.hpp"
#include "results/results.hpp"
#include "results/results_fixture.hpp"

#include "trace/trace.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

namespace {

using namespace resultstest;
namespace fs = std::filesystem;

class Toutput : public ScratchDir {};

TEST_F(Toutput, LuminosityHistogramAndLastRows) {
    // 10 million packets per bin: the launched total passes 2^31.
    auto s = make_model(2, 2, 2, true, 10000000);
    mc::Parameter& p = s->par;
    p.iphd(5, 1) = 3;
    p.iphd(511, 9) = 2;
    p.iphs(255, 2) = 4;
    p.iphs(1, 3) = 1;
    p.iphsmax(7, 1) = 50; // face counts do not enter the luminosity
    p.iabs(1) = 19;       // last histogram row
    p.iabs(2) = 20;       // beyond it, still in the total
    p.iabs(3) = p.iabs(4) = 2147483647;
    p.isca(1) = p.isca(2) = 2000000000;
    const auto out = console([&] { mc::toutput(*s, 1); });
    ASSERT_FALSE(out.stopped) << out.text;
    const auto lines = lines_of(out.text);

    const double lout = 10 * p.epak; // cc3 = 1: ten escaped packets
    int at = spacetest::find_line(lines, "  *** Luminosity: input,    output,  ratio");
    ASSERT_GE(at, 0) << out.text;
    std::istringstream lum(lines[at + 1]);
    double lin = 0, lo = 0, ratio = 0;
    lum >> lin >> lo >> ratio;
    EXPECT_DOUBLE_EQ(lin, std::stod(mc::io::fmt("(1pe10.2)", {p.lquelle})));
    EXPECT_NEAR(lo, lout, 0.006 * lout);
    EXPECT_NEAR(ratio, p.lquelle / lout, 0.006 * p.lquelle / lout);

    // 64-bit totals printed in full: 2 (2^31 - 1) + 39 absorptions, 255 x 10^7 packets.
    EXPECT_NE(out.text.find("  Zabs, Zsca= 4294967333 4000000000  ZPakete= 2550000000\n"),
              std::string::npos)
        << out.text;
    at = spacetest::find_line(lines, "       j     nix(j)");
    ASSERT_GE(at, 0);
    EXPECT_EQ(lines[at + 1], "         0         4");
    EXPECT_EQ(lines[at + 19], "        18         0");
    EXPECT_EQ(lines[at + 20], "        19         1");
    EXPECT_EQ(lines.back(), "     ***  end subroutine Toutput");

    const int letztd[9] = {5, 0, 0, 0, 0, 0, 0, 0, 511};
    const int letzts[9] = {0, 255, 1, 0, 0, 0, 0, 0, 0};
    for (int m = 1; m <= 9; ++m) {
        EXPECT_EQ(p.letztd(m), letztd[m - 1]) << m;
        EXPECT_EQ(p.letzts(m), letzts[m - 1]) << m;
    }
    for (const char* f : {"pah.out_spektrum.inp", "L.taueff", "L.taueff_theta", "L.Ttau",
                          "grid.bin", "absorbtion.bin"})
        EXPECT_TRUE(fs::exists(fs::path("output") / f)) << f;
}

// A cube seen from its centre: every face covers a sixth of the sky. In octant mode the high
// face of the octant stands for two opposite faces of the mirrored cube, and the low faces are
// mirror planes.
TEST_F(Toutput, FaceFluxFactorsOfACube) {
    for (const bool three_d : {true, false}) {
        SCOPED_TRACE(three_d);
        auto s = make_model(2, 2, 2, three_d, 100);
        mc::face_fractions(*s);
        for (int m = 1; m <= 3; ++m) {
            EXPECT_NEAR(s->par.ang_sectionmax(m), 1.0 / 6.0, 1e-14);
            EXPECT_NEAR(s->par.ang_section0(m), three_d ? 1.0 / 6.0 : 0.0, 1e-14);
        }
        mc::face_flux_factors(*s);
        const double d2 = s->par.dist * s->par.dist;
        const double expect =
            three_d ? 1e23 / (kFourPi / 6 * d2) : 8 * 1e23 / (2 * kFourPi / 6 * d2);
        for (int m = 1; m <= 3; ++m) {
            EXPECT_NEAR(s->par.ang_sectionmax(m), expect, 1e-12 * expect);
            EXPECT_EQ(s->par.ang_section0(m), three_d ? s->par.ang_sectionmax(m) : 0.0);
        }
        const auto rec = mc::spektrum_record(*s);
        EXPECT_EQ(rec.idim3, three_d ? 1 : 0);
    }
}

// An empty box: every effective optical depth is 0 within the Poisson noise of the counts, in
// both modes and on a box that is not a cube.
TEST_F(Toutput, DustFreeModelHasNoOpticalDepth) {
    for (const bool three_d : {true, false}) {
        SCOPED_TRACE(three_d);
        auto s = make_model(2, 3, 4, three_d, 2000);
        dust_free_escapes(*s, three_d ? 11 : 12);
        mc::last_escape_rows(*s);
        mc::face_fractions(*s);
        mc::effective_depths(*s);
        mc::face_flux_factors(*s);
        console([&] { mc::write_taueff(*s); });
        const mc::Parameter& p = s->par;
        const auto planes = table("output/L.taueff", 2);
        const auto angles = table("output/L.taueff_theta", 2);
        ASSERT_EQ(planes.size(), 255u);
        ASSERT_EQ(angles.size(), 255u);
        double worst = 0;
        for (int k = 1; k <= 255; ++k) {
            const auto& pl = planes[k - 1];
            ASSERT_EQ(pl.size(), three_d ? 7u : 4u);
            ASSERT_EQ(angles[k - 1].size(), 10u);
            EXPECT_NEAR(pl[0], p.welmu(k), 1e-3 * p.welmu(k));
            for (int m = 1; m <= 3; ++m) {
                const double hi = pl[three_d ? 3 + m : m];
                worst = std::max(worst, std::fabs(hi) * std::sqrt(p.z_ndmax(m)));
                if (three_d) worst = std::max(worst, std::fabs(pl[m]) * std::sqrt(p.z_nd0(m)));
            }
            for (int m = 1; m <= 9; ++m)
                worst = std::max(worst, std::fabs(angles[k - 1][m]) * std::sqrt(p.z_ndthet(m)));
        }
        // Largest deviation in units of its Poisson error, over some 3,800 depths.
        EXPECT_LT(worst, 5.0);
        EXPECT_GT(worst, 1.0); // the counts are noisy, not copied from the expectation
    }
}

// tau = -ln(N / N_dust-free) at the V band; the octant mode fills the direction bins like
// the 3-D mode. A V band that no source bin covers is said so.
TEST_F(Toutput, VBandLines) {
    for (const bool three_d : {true, false}) {
        SCOPED_TRACE(three_d);
        auto s = make_model(2, 2, 2, three_d, 900);
        mc::Parameter& p = s->par;
        int v = 0;
        for (int k = 1; k <= 255; ++k)
            if (p.jd(k) == p.ivisd) v = k;
        ASSERT_GT(v, 0);
        p.iphs(v, 1) = 37; // of 100 expected
        mc::face_fractions(*s);
        mc::effective_depths(*s);
        auto lines = lines_of(console([&] { mc::write_taueff(*s); }).text);
        int at = spacetest::find_line(lines, " theta1: tau_eff = ");
        ASSERT_GE(at, 0);
        EXPECT_NEAR(std::stod(lines[at].substr(19)), -std::log(0.37), 1e-12);
        EXPECT_NE(spacetest::find_line(lines, " theta max: tau_eff =  Infinity"), -1);
        if (!three_d) {
            EXPECT_NE(spacetest::find_line(lines, " x = 0: tau_eff =  0"), -1);
        }

        p.ivisd = 1; // 1300 um: no source bin there
        lines = lines_of(console([&] { mc::write_taueff(*s); }).text);
        at = spacetest::find_line(lines, " theta1: tau_eff = ");
        ASSERT_GE(at, 0);
        EXPECT_NE(lines[at].find("no source bin at the V-band wavelength"), std::string::npos);
    }
}

// Radiative equilibrium: 4 pi M q(T) = N epak, with q interpolated linearly in the table.
void expect_equilibrium(const mc::Parameter& p, const mc::FixedArray<double, mc::kNtd>& q, double t,
                        double e) {
    int j = 1;
    while (j < mc::kNtd - 1 && p.td(j + 1) < t)
        ++j;
    ASSERT_LE(p.td(j), t);
    ASSERT_GE(p.td(j + 1), t);
    const double qt = q(j) + (t - p.td(j)) * (q(j + 1) - q(j)) / (p.td(j + 1) - p.td(j));
    EXPECT_NEAR(qt, e, 1e-9 * e);
}

// With the path-length estimate in every cell, every count is W = int(1e6/tau) times the
// absorbed packets; with the earlier estimator only thin cells' counts are (there 1000/tau),
// thick cells count packets.
TEST_F(Toutput, TemperaturesFromAbsorptionCounts) {
    for (const bool everywhere : {false, true}) {
        SCOPED_TRACE(everywhere);
        auto s = make_model(1, 1, 3, true, 100);
        mc::Parameter& p = s->par;
        p.path_length_everywhere = everywhere;
        const double edge = p.dgw, mass_per_rho = edge * edge * edge;
        const double kappa = 4e4; // c_abs_si + c_abs_ac at iabs_max
        // Cell 1 optically thick (tau = 0.4), cell 2 thin (tau = 0.002), cell 3 without
        // absorptions.
        p.dicht(1) = 0.4 / (edge * kappa);
        p.dicht(2) = 0.002 / (edge * kappa);
        p.dicht(3) = 1e-18;
        const double w1 = everywhere ? static_cast<double>(mc::absorption_weight(
                                           mc::thin_cell_measure(p, p.dicht(1), edge), true))
                                     : 1.0;
        ASSERT_NEAR(w1, everywhere ? 2.5e6 : 1, 1);
        const double w2 = static_cast<double>(
            mc::absorption_weight(mc::thin_cell_measure(p, p.dicht(2), edge), everywhere));
        ASSERT_NEAR(w2, everywhere ? 5e8 : 500000, 1);
        p.nabssi(1) = 1000 * static_cast<std::int64_t>(w1);
        p.nabsc(1) = 3000 * static_cast<std::int64_t>(w1);
        p.nabssi(2) = 10 * static_cast<std::int64_t>(w2);
        p.tsi(3) = 55;
        p.tc(3) = 66;
        p.tc(2) = 77;
        const auto out = console([&] { mc::temperatures_from_counts(*s); });
        EXPECT_EQ(out.text, "");
        auto power = [&](double n, int c) {
            return n * p.epak / (kFourPi * mass_per_rho * p.dicht(c));
        };
        EXPECT_EQ(p.nabssi(1), 1000); // stored as packets
        expect_equilibrium(p, p.qbsi, p.tsi(1), power(1000, 1));
        expect_equilibrium(p, p.qbc, p.tc(1), power(3000, 1));
        // Thin cell: ten packets' worth of weighted counts (W = 1000/tau = 500,000 with the
        // earlier estimator, 1e6/tau = 5e8 with path lengths everywhere).
        EXPECT_EQ(p.nabssi(2), 10);
        expect_equilibrium(p, p.qbsi, p.tsi(2), power(10, 2));
        EXPECT_EQ(p.tc(2), 77);
        EXPECT_EQ(p.tsi(3), 55);
        EXPECT_EQ(p.tc(3), 66);
        // Below the table the first two entries are extrapolated.
        p.nabssi(1) = 1;
        p.dicht(1) = 1e-3;
        mc::temperatures_from_counts(*s);
        const double w = everywhere ? static_cast<double>(mc::absorption_weight(
                                          mc::thin_cell_measure(p, p.dicht(1), edge), true))
                                    : 1.0;
        const double e = power(1.0 / w, 1);
        ASSERT_LT(e, p.qbsi(1));
        EXPECT_NEAR(p.tsi(1),
                    p.td(1) + (e - p.qbsi(1)) * (p.td(2) - p.td(1)) / (p.qbsi(2) - p.qbsi(1)),
                    1e-12);
    }
}

// The cut along x through a row whose first cube is divided into 3^3 and the others not: the
// fixed sub-row of the first cube (2) is limited to each cube's own division, so every line
// reports a cell of its own cube.
TEST_F(Toutput, CutsReportCellsOfTheirOwnCube) {
    std::vector<int> netz(27, 1);
    netz[0 + 3 * (1 + 3 * 1)] = 3; // cube (1,2,2)
    auto s = make_model(3, 3, 3, true, 100, netz);
    mc::Parameter& p = s->par;
    for (std::int32_t c = 1; c <= p.isumuw; ++c) {
        p.dicht(c) = 1e-17;
        p.isca(c) = c % 7;
    }
    p.iabs(1) = 7;
    const auto out = console([&] { mc::write_ttau(*s); });
    EXPECT_NE(out.text.find("    Zahl der Absorptionen im innersten UW = 7\n"), std::string::npos);
    const auto lines = lines_of(slurp("output/L.Ttau"));
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], "  Cut along origin ");
    EXPECT_EQ(lines[1], "");
    const auto rows = table("output/L.Ttau", 3);
    // Cube (1,2,2): sub-cubes (a,2,2); cubes (2,2,2), (3,2,2): their single cell.
    const std::int32_t want[] = {p.get_lp(1, 2, 2, 1, 2, 2), p.get_lp(1, 2, 2, 2, 2, 2),
                                 p.get_lp(1, 2, 2, 3, 2, 2), p.get_lp(2, 2, 2, 1, 1, 1),
                                 p.get_lp(3, 2, 2, 1, 1, 1)};
    double tau = 0;
    for (int r = 0; r < 5; ++r) {
        ASSERT_EQ(rows[r].size(), 11u) << r;
        EXPECT_EQ(rows[r][10], want[r]) << r;
        EXPECT_EQ(rows[r][9], want[r] % 7) << r;
        EXPECT_NEAR(rows[r][8], tau, 5e-3 * tau) << r; // three digits shown
        tau += 1e-17 * p.cext_v * p.dgw / (r < 3 ? 3 : 1);
    }
    // Closing line: cubes + 1, far face, total visual depth.
    ASSERT_EQ(rows[5].size(), 3u);
    EXPECT_EQ(rows[5][0], 4);
    EXPECT_NEAR(rows[5][1], 3e16, 1e13);
    EXPECT_NEAR(rows[5][2], tau, 5e-4 * tau);
}

struct CellRecord {
    std::int32_t id[7];
    double tsi, tc, rho;
};

std::vector<CellRecord> read_cells() {
    std::vector<CellRecord> cells;
    for (const auto& r : mc::io::read_records("output/absorbtion.bin")) {
        EXPECT_EQ(r.size(), 52u);
        CellRecord c;
        std::memcpy(c.id, r.data(), 28);
        std::memcpy(&c.tsi, r.data() + 28, 8);
        std::memcpy(&c.tc, r.data() + 36, 8);
        std::memcpy(&c.rho, r.data() + 44, 8);
        cells.push_back(c);
    }
    return cells;
}

// 2 x 2 x 2 cubes, the last divided into 2^3: 15 cells. In 3-D mode the source lies on the
// faces between cubes; truncation puts it into cube (2,2,2), sub-cube (1,1,1), cell 8.
TEST_F(Toutput, GridAndCellFilesReadBack) {
    auto s = make_model(2, 2, 2, true, 100, {1, 1, 1, 1, 1, 1, 1, 2});
    mc::Parameter& p = s->par;
    ASSERT_EQ(p.isumuw, 15);
    for (std::int32_t c = 1; c <= 15; ++c) {
        p.tsi(c) = 100 + c;
        p.tc(c) = 200 + c;
        p.dicht(c) = 1e-20 * c;
    }
    p.tstar = 5778; // the Sun: the marker radius is the solar radius
    p.lquelle = 3.846e33;
    console([&] {
        mc::write_grid_bin(s->par);
        EXPECT_EQ(mc::mark_source_cell(s->par, s->par, s->par), 8);
        mc::write_absorbtion_bin(s->par, s->par);
    });
    const auto grid = mc::io::read_records("output/grid.bin");
    ASSERT_EQ(grid.size(), 10u);
    std::int32_t total = 0;
    std::memcpy(&total, grid[0].data(), 4);
    EXPECT_EQ(total, 15);
    double dgw = 0;
    std::memcpy(&dgw, grid[1].data(), 8);
    EXPECT_EQ(dgw, p.dgw);
    std::int32_t last[4];
    std::memcpy(last, grid[9].data(), 16);
    EXPECT_EQ(last[0] * 1000 + last[1] * 100 + last[2] * 10 + last[3], 2222);

    const auto cells = read_cells();
    ASSERT_EQ(cells.size(), 15u);
    int marked = 0;
    for (std::size_t n = 0; n < cells.size(); ++n) {
        const CellRecord& c = cells[n];
        EXPECT_EQ(c.id[0], static_cast<std::int32_t>(n + 1));
        EXPECT_EQ(c.id[0], p.get_lp(c.id[1], c.id[2], c.id[3], c.id[4], c.id[5], c.id[6]));
        EXPECT_EQ(c.rho, 1e-20 * (n + 1));
        if (c.tsi < 0) {
            ++marked;
            EXPECT_EQ(c.id[0], 8);
            EXPECT_EQ(c.tsi, -5778);
            EXPECT_NEAR(c.tc, -6.96e10, 0.01e10);
        } else {
            EXPECT_EQ(c.tc, 200.0 + n + 1);
        }
    }
    EXPECT_EQ(marked, 1);
}

// A source position that truncates beyond the grid (on its far faces) is held to the last cube
// and sub-cube; in octant mode the marker goes into cell 1.
TEST_F(Toutput, SourceCellStaysInTheGrid) {
    auto s = make_model(2, 2, 2, true, 100, {1, 1, 1, 1, 1, 1, 1, 2});
    s->par.xorg = s->par.yorg = s->par.zorg = 2 * s->par.dgw;
    const auto out = console([&] { EXPECT_EQ(mc::mark_source_cell(s->par, s->par, s->par), 15); });
    EXPECT_EQ(out.text, " 15 2 2 2 2 2 2\n");
    auto o = make_model(2, 2, 2, false, 100, {2, 1, 1, 1, 1, 1, 1, 1});
    console([&] { EXPECT_EQ(mc::mark_source_cell(o->par, o->par, o->par), 1); });
    EXPECT_LT(o->par.tc(1), 0);
}

} // namespace
