// The PAH re-emission pass on small whole runs: energy conservation with the transport, the
// evaporating cells, the files and the console, and the pieces it is built from.
#include "pah_fixture.hpp"
#include "pah_run_fixture.hpp"

#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "numerics/numerics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using opticsfix::read_lines;
using pahfix::PahRun;
using pahfix::RunSetup;

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct ConservationCase {
    const char* name;
    RunSetup setup;
    bool pah = true;
};
void PrintTo(const ConservationCase& c, std::ostream* os) {
    *os << c.name;
}

class PahPassConservation : public testing::TestWithParam<ConservationCase> {};

// Every packet a PAH absorbed is sent out again exactly once: with the gas off every packet
// launched from the source leaves the model exactly once, PAHs on or off, on any number of
// threads; the pass traces exactly the recorded events.
TEST_P(PahPassConservation, EveryLaunchedPacketEscapesOnce) {
    const ConservationCase& c = GetParam();
    PahRun run(c.setup);
    run.s->par.jpah = c.pah ? 1 : 0;
    run.transport();
    const mc::Parameter& p = run.s->par;
    if (!c.pah) {
        EXPECT_EQ(p.nphot, run.launched());
        return;
    }
    ASSERT_GT(p.ispah, 0);
    EXPECT_EQ(p.nphot + p.ispah, run.launched());
    const std::int32_t events = p.ispah;
    const std::string out = run.pass();
    EXPECT_EQ(p.nphot, run.launched());
    EXPECT_EQ(p.nlost, 0);
    EXPECT_EQ(p.jpah, 1);
    EXPECT_EQ(p.ispah, events); // the pass records no new events
    EXPECT_NE(
        out.find(mc::io::list_line({" In sub Bahnpah verlassen", static_cast<std::int64_t>(events),
                                    " Photonen die Wolke"})),
        std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PahPassConservation,
    testing::Values(ConservationCase{"OneThread3D", RunSetup{.threads = 1}},
                    ConservationCase{"TwoThreadsOctant", RunSetup{.threads = 2, .three_d = false}},
                    ConservationCase{"TwoThreadsSubCubes", RunSetup{.threads = 2, .netz = 2}},
                    ConservationCase{"PahsOff", RunSetup{.threads = 2}, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// One thread: the whole run, transport and PAH pass, is the same twice.
TEST(PahPass, OneThreadRunIsReproducible) {
    std::vector<std::string> files[2];
    std::vector<std::int32_t> counts[2];
    for (int r = 0; r < 2; ++r) {
        PahRun run(RunSetup{.threads = 1});
        run.transport();
        run.pass();
        counts[r].assign(run.s->par.iphd.v.begin(), run.s->par.iphd.v.end());
        for (const char* f : {"pah_lpTpw.out", "Lpah.wo", "Lpah.emis", "Lpah.info"})
            for (const auto& l : read_lines(std::string("output/") + f))
                files[r].push_back(l);
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(files[0], files[1]);
    EXPECT_GT(files[0].size(), 80u);
}

// A run with surviving PAHs: every absorbing cell emits; the files hold one cell line per cell
// and one distribution (header and 75 bins) per emitting cell; the summary block of the
// console is Lpah.info.
TEST(PahPass, FilesAndSummaryOfEmittingCells) {
    PahRun run(RunSetup{.threads = 2});
    run.transport();
    const std::int32_t iwp = run.s->pah.iwp;
    ASSERT_GT(iwp, 1);
    const std::string out = run.pass();
    const std::string head =
        mc::io::fmt("('  E         x         y         z         Dis    iabspah  iabs')", {});
    const auto wo = read_lines("output/Lpah.wo");
    const auto emis = read_lines("output/Lpah.emis");
    const auto eva = read_lines("output/Lpah.eva");
    ASSERT_EQ(wo.size(), static_cast<std::size_t>(iwp) + 1);
    EXPECT_EQ(wo[0] + "\n", head);
    EXPECT_EQ(emis, wo);
    EXPECT_EQ(eva, std::vector<std::string>{wo[0]});
    const auto tpw = read_lines("output/pah_lpTpw.out");
    ASSERT_EQ(tpw.size(), static_cast<std::size_t>(iwp) * 76);
    const std::int32_t lp = run.s->pah.lp_zu_iwp(1);
    EXPECT_EQ(tpw[0] + "\n", mc::io::fmt("(2i12)", {-lp, -lp}));
    for (int i = 1; i <= 75; ++i)
        EXPECT_EQ(tpw[i].size(), 24u) << tpw[i];

    const auto info = read_lines("output/Lpah.info");
    ASSERT_EQ(info.size(), 11u);
    EXPECT_EQ(info[0], "  Anzahl PAH ...        : ");
    EXPECT_EQ(info[1] + "\n",
              mc::io::fmt("(a26,i12)", {"    aller  Anregungen  = ", run.s->par.ispah}));
    EXPECT_EQ(info[5] + "\n", mc::io::fmt("(a26,i12)", {"    UW mit Emission    = ", iwp}));
    std::string block;
    for (const auto& l : info)
        block += l + "\n";
    EXPECT_NE(out.find(block + mc::io::list_line({" "})), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 3), mc::io::list_line({" "}));
}

// The progress line: every cell below ten cells; from ten cells on, every multiple of
// iwp / 10 and once more for the first cell.
TEST(PahPass, ProgressLines) {
    struct Case {
        int cells, lines, first;
    };
    for (const Case c : {Case{3, 3, 1}, Case{12, 13, 2}, Case{25, 13, 1}}) {
        PahRun run(RunSetup{.netz = 3});
        for (int lp = 1; lp <= c.cells; ++lp)
            run.record(lp, run.s->par.jd(200));
        const std::string out = run.pass();
        EXPECT_EQ(count_of(out, "    * Bahnpah:UW mit PAH abs ="), c.lines) << c.cells;
        EXPECT_EQ(count_of(out, mc::io::list_line({"    * Bahnpah:UW mit PAH abs =", 1,
                                                   " von: ", c.cells, 1, 0})),
                  c.first)
            << out;
    }
}

// A cell whose absorbed power reaches ecr x pahnum loses its PAHs: it is marked, listed in
// Lpah.eva, and its packets leave the source again towards the cell at the wavelengths they
// were absorbed at, as source packets of the bin of that wavelength. One event at a dust
// wavelength that no source bin has takes the bin nearest in wavelength. A hair below the
// limit the cell emits instead.
TEST(PahPass, EvaporatingCellSendsItsPacketsBackFromTheSource) {
    for (const double below : {0.0, 1e-12}) {
        PahRun run(RunSetup{.tau_grid = 1e-6, .netz = 2});
        mc::Parameter& p = run.s->par;
        const std::int32_t lp = 5; // cube (1,1,1), sub-cube (2,1,1): towards -y -z
        const mc::CellGeometry geo = mc::cell_geometry(p, lp);
        int not_a_bin = 1;
        while (mc::pah_source_bin(p, not_a_bin).exact)
            ++not_a_bin;
        for (std::int32_t b : {100, 100, 180})
            run.record(lp, p.jd(b));
        run.record(lp, not_a_bin);
        // E_abs = 4 epak equals ecr x pahnum exactly (or falls a hair short of it).
        p.epak = p.ecr * run.pahnum(lp) / 4.0 * (1.0 - below);
        const std::string out = run.pass();
        EXPECT_EQ(p.nphot, 4);
        const auto eva = read_lines("output/Lpah.eva");
        if (below > 0) {
            EXPECT_EQ(p.inopah(lp), 0);
            EXPECT_EQ(eva.size(), 1u);
            EXPECT_EQ(read_lines("output/pah_lpTpw.out").size(), 76u);
            continue;
        }
        EXPECT_EQ(p.inopah(lp), 1);
        ASSERT_EQ(eva.size(), 2u);
        EXPECT_EQ(eva[1], read_lines("output/Lpah.wo")[1]);
        EXPECT_EQ(read_lines("output/Lpah.emis").size(), 1u);
        EXPECT_TRUE(read_lines("output/pah_lpTpw.out").empty());
        EXPECT_NE(out.find(mc::io::fmt("(a26,i12)", {"    UW mit Verdampfung = ", 1})),
                  std::string::npos);
        EXPECT_EQ(count_of(out, ": jjf.ne.jf"), 1) << out;
        // Star packets flying in the cell's direction: |cos theta| of the cell's offset.
        const int dir_bin =
            mc::locat(p.dirthet.data(), mc::kNdir + 1, std::fabs(geo.offset[2]) / geo.dist);
        const std::int32_t nearest = mc::nlocat(p.welmu.data(), mc::kNf, p.welmud(not_a_bin));
        EXPECT_EQ(p.iphs(100, dir_bin), 2);
        EXPECT_EQ(p.iphs(180, dir_bin), 1);
        EXPECT_EQ(p.iphs(nearest, dir_bin), 1);
    }
}

// A cell heated by rare ultraviolet photons emits in its bands: PAH packets start at the cell
// centre, are dust packets (never of the longest dust wavelength), none is a star packet, and
// most leave between 3 and 14 um.
TEST(PahPass, TypicalCellEmitsInItsBands) {
    PahRun run(RunSetup{.tau_grid = 1e-6, .netz = 2});
    mc::Parameter& p = run.s->par;
    const std::int32_t uv = mc::nlocat(p.welmu.data(), mc::kNf, 0.1); // 0.1 um photons
    for (int m = 0; m < 200; ++m)
        run.record(5, p.jd(uv));
    p.epak = 1e-4 * p.ecr * run.pahnum(5) / 200.0; // one photon per molecule every few hours
    run.pass();
    EXPECT_EQ(p.inopah(5), 0);
    EXPECT_EQ(p.nphot, 200);
    std::int64_t star = 0, dust = 0, bands = 0;
    for (int j = 1; j <= mc::kNfd; ++j)
        for (int b = 1; b <= mc::kNdir; ++b) {
            star += j <= mc::kNf ? p.iphs(j, b) : 0;
            dust += p.iphd(j, b);
            if (p.welmud(j) > 3.0 && p.welmud(j) < 14.0) bands += p.iphd(j, b);
        }
    EXPECT_EQ(star, 0);
    EXPECT_EQ(dust, 200);
    EXPECT_GT(bands, 150);
    for (int b = 1; b <= mc::kNdir; ++b)
        EXPECT_EQ(p.iphd(1, b), 0);
}

} // namespace
