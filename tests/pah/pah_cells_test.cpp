// The pieces of the PAH pass: the event list sorted by cell, where a cell lies, the emission
// spectrum of a heated cell and the draws of an emitted packet.
#include "pah_fixture.hpp"
#include "space/space_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Recorded events, interleaved over three cells, are grouped by cell in ascending order, each
// cell's events in the order of recording; the capacity beyond the recorded events is left
// alone; the first-event search counts the events of lower cells.
TEST(SortPahEvents, GroupsRecordedEventsByCellInRecordingOrder) {
    mc::State s;
    s.pah.mpabs = 10;
    s.pah.allocate();
    const std::vector<int> cells{7, 3, 7, 5, 3, 7};
    for (int m = 1; m <= 10; ++m) {
        s.pah.ipahlp(m) = m <= 6 ? cells[m - 1] : 1; // beyond the events: a lower cell
        s.pah.ipahfr(m) = m;
    }
    s.par.ispah = 6;
    s.pah.iwp = 3;
    s.pah.lp_zu_iwp(1) = 7;
    s.pah.lp_zu_iwp(2) = 3;
    s.pah.lp_zu_iwp(3) = 5;
    mc::sort_pah_events(s.par, s.pah);
    const std::vector<int> lp{3, 3, 5, 7, 7, 7, 1, 1, 1, 1}, fr{2, 5, 4, 1, 3, 6, 7, 8, 9, 10};
    for (int m = 1; m <= 10; ++m) {
        EXPECT_EQ(s.pah.ipahlp(m), lp[m - 1]) << m;
        EXPECT_EQ(s.pah.ipahfr(m), fr[m - 1]) << m;
    }
    for (const auto& [cell, before] :
         std::vector<std::pair<int, int>>{{3, 0}, {4, 2}, {5, 2}, {7, 3}, {8, 6}, {1, 0}})
        EXPECT_EQ(mc::pah_first_event(s.pah, s.par.ispah, cell), before) << cell;
}

TEST(SortPahEvents, EventOfAnUnlistedCellStops) {
    mc::State s;
    s.pah.mpabs = 4;
    s.pah.allocate();
    s.par.ispah = 2;
    s.pah.iwp = 1;
    s.pah.lp_zu_iwp(1) = 2;
    s.pah.ipahlp(1) = 2;
    s.pah.ipahlp(2) = 9;
    s.pah.ipahfr(1) = s.pah.ipahfr(2) = 1;
    EXPECT_THROW(mc::sort_pah_events(s.par, s.pah), mc::Stop);
}

// Every cell's centre lies in that very cell, and its edge is its main cube's, on grids with
// main cubes of different refinement, in both modes.
TEST(CellGeometry, CentreLiesInItsOwnCell) {
    for (const bool three_d : {true, false}) {
        auto s = spacetest::make_grid(3, 2, 2, 2e17, three_d);
        mc::Parameter& p = s->par;
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 2; ++j)
                for (int k = 1; k <= 2; ++k)
                    p.netz(i, j, k) = 1 + (i + 2 * j + k) % 3;
        p.number_cells();
        for (std::int32_t lp = 1; lp <= p.isumuw; ++lp) {
            const mc::CellGeometry g = mc::cell_geometry(p, lp);
            const mc::CellLocation c = p.locate_cell(g.centre[0], g.centre[1], g.centre[2]);
            ASSERT_EQ(c.lp, lp) << three_d;
            EXPECT_DOUBLE_EQ(g.edge, p.dgw / p.netz(c.i, c.j, c.k));
            EXPECT_EQ(g.offset[0], g.centre[0] - p.xorg);
            EXPECT_NEAR(g.dist, std::hypot(g.offset[0], g.offset[1], g.offset[2]), 1e-6 * p.dgw);
        }
    }
}

TEST(GetDirection, UnitVectorWithSmallComponentsRaisedToTheFloor) {
    const double eps = mc::kDirFloor;
    struct Case {
        double r1, r2;
        mc::Vec3 expected;
    };
    for (const Case& c : {Case{1.0, 0.3, {eps, eps, 1.0}}, Case{0.5, 0.25, {eps, 1.0, eps}},
                          Case{0.0, 0.0, {eps, eps, -1.0}}, Case{0.5, 0.5, {-1.0, eps, eps}}}) {
        const mc::Vec3 u = mc::get_direction(c.r1, c.r2);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(u[a], c.expected[a], 1e-15) << c.r1 << " " << c.r2 << " " << a;
    }
    const mc::Vec3 u = mc::get_direction(0.2, 0.7);
    EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1.0, 1e-14);
    EXPECT_NEAR(u[2], -0.6, 1e-15);
}

// A cell heated by rare ultraviolet photons shines in the PAH bands: the emitted power per
// logarithmic frequency interval peaks at one of the strong band centres, with a clear
// contrast to the gap between the 8.6 and 11.3 um bands. A drawn packet never gets index 1,
// and a draw of 1 never reaches beyond the last wavelength summed.
TEST(PahEmissionSpectrum, HeatedCellPeaksInTheBands) {
    pahfix::Cell c({1}, 1.0, 1.0);
    const mc::Parameter& p = c.s->par;
    const int uv = pahfix::dust_index(p, 1e-5);
    c.s->pah.ipahfr(1) = uv;
    c.h->pahnum = 1.0 / (mc::kHplanck * p.fd(uv)) / 1e-3; // 1e-3 photons per second
    c.solve();
    mc::FixedArray<double, mc::kNfd> sigma;
    const double total = mc::pah_emission_spectrum(p, c.h->g, c.h->pw, sigma);
    ASSERT_GT(total, 0.0);
    EXPECT_EQ(sigma(1), 0.0);
    EXPECT_EQ(sigma(mc::kNfd), total);
    const auto per_log_nu = [&](int k) { return (sigma(k) - sigma(k - 1)) / p.dfd(k) * p.fd(k); };
    int peak = 2;
    for (int k = 2; k <= mc::kNfd; ++k)
        if (per_log_nu(k) > per_log_nu(peak)) peak = k;
    const std::vector<double> bands{3.3, 6.2, 7.7, 8.59, 11.28};
    const double at = p.welmud(peak);
    EXPECT_TRUE(std::any_of(bands.begin(), bands.end(),
                            [&](double b) { return std::fabs(at / b - 1.0) < 0.02; }))
        << at << " um";
    const int gap = pahfix::dust_index(p, 10.0e-4);
    EXPECT_GT(per_log_nu(pahfix::dust_index(p, 7.7e-4)), 10.0 * per_log_nu(gap));

    EXPECT_GE(mc::pah_emission_index(sigma, total, std::ldexp(1.0, -32)), 2);
    const int last = mc::pah_emission_index(sigma, total, 1.0);
    EXPECT_EQ(sigma(last), total);
    EXPECT_LT(sigma(last - 1), total);
    EXPECT_EQ(mc::pah_emission_index(sigma, 0.0, 0.5), mc::kNfd);
}

} // namespace
