#include "crosssec/crosssec.hpp"
#include "dust/wstaub.hpp"
#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "numerics/numerics.hpp"
#include "optics_fixture.hpp"
#include "source/source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using opticsfix::capture;
using opticsfix::read_lines;
namespace optics = mc::optics;

class CrosssecTest : public ::testing::Test {
  protected:
    void SetUp() override { opticsfix::write_inputs(); }
    // Source, dust grid and optics for the example model changed by inp; returns the console.
    std::string run(std::unique_ptr<mc::State>& s, const testsupport::McInp& inp = {}) {
        s = opticsfix::make_state(inp);
        return capture([&] {
            mc::source(*s);
            mc::wstaub(*s);
            mc::crosssec(*s);
        });
    }
    opticsfix::WorkDir dir_;
    std::unique_ptr<mc::State> s_;
};

TEST_F(CrosssecTest, ExampleModelWritesTablesAndSummary) {
    const std::string out = run(s_);
    const mc::Parameter& p = s_->par;
    EXPECT_EQ(read_lines("output/Kappa.tab").size(), 882u);
    EXPECT_EQ(read_lines("output/L.Extin_mrn").size(), 882u);
    const auto wd = read_lines("output/L.Extin_wd");
    ASSERT_EQ(wd.size(), 512u);
    EXPECT_EQ(wd[1] + "\n", mc::io::fmt("(1p9e11.3)", {p.weld(1), p.c_ext_ac(1), p.c_sca_ac(1),
                                                       p.g_ac(1), p.c_ext_si(1), p.c_sca_si(1),
                                                       p.g_si(1), p.c_abs_pah(1), p.c_gas(1)}));
    EXPECT_FALSE(std::filesystem::exists("output/L.Rosseland"));

    // Summary of the power-law source.
    EXPECT_NE(out.find("  2. AGN mit L=  1.00E+45 alpha=-0.70 Freq Bereich="), std::string::npos);
    EXPECT_NE(out.find(" 6.80E+18\n  3. Staubradius a(C)= 5.00E-08  a(Si)= 5.00E-08\n"),
              std::string::npos);
    EXPECT_NE(out.find("     ntg = 512 T-Werte zwischen   0.5 und"), std::string::npos);
    EXPECT_NE(out.find("               0.056\n"), std::string::npos);
    EXPECT_NE(out.find("               0.944\n"), std::string::npos);

    // Visual reference and extinction.
    EXPECT_LT(std::fabs(p.welmud(p.ivisd) - 0.55), 0.1);
    for (int i : {p.ivisd - 1, p.ivisd + 1})
        EXPECT_GE(std::fabs(p.welmud(i) - 0.55), std::fabs(p.welmud(p.ivisd) - 0.55) - 1e-12);
    EXPECT_DOUBLE_EQ(p.cext_v, p.c_ext_si(p.ivisd) + p.c_ext_ac(p.ivisd) + p.c_abs_pah(p.ivisd));
    int imax = 1;
    for (int k = 1; k <= mc::kNfd; ++k) {
        ASSERT_DOUBLE_EQ(p.c_ext_ac(k), p.c_abs_ac(k) + p.c_sca_ac(k));
        ASSERT_DOUBLE_EQ(p.c_ext_si(k), p.c_abs_si(k) + p.c_sca_si(k));
        if (p.c_abs_ac(k) + p.c_abs_si(k) >= p.c_abs_ac(imax) + p.c_abs_si(imax)) imax = k;
    }
    EXPECT_EQ(p.iabs_max, imax);
    // Temperature grid and the random-walk table read last.
    EXPECT_DOUBLE_EQ(p.td(1), 0.5);
    EXPECT_NEAR(p.td(512), 0.5 * std::pow(1.02, 511), 1e-9 * p.td(512));
    EXPECT_FLOAT_EQ(s_->con.y_mrw(1), 0.001f);
    EXPECT_FLOAT_EQ(s_->con.y_mrw(1000), 1.0f);
}

// Dust opacities between two table points are linear in frequency.
TEST_F(CrosssecTest, DustGridInterpolatesTheTableLinearlyInFrequency) {
    run(s_);
    const mc::Parameter& p = s_->par;
    for (int k : {1, 100, 300, 400, 511}) {
        const int j = mc::locat(p.frmrn.data(), p.mm, p.fd(k));
        const double t = (p.fd(k) - p.frmrn(j)) / (p.frmrn(j + 1) - p.frmrn(j));
        EXPECT_NEAR(p.c_abs_si(k), (1 - t) * p.k_abs_si(j) + t * p.k_abs_si(j + 1),
                    1e-12 * p.c_abs_si(k));
        EXPECT_NEAR(p.c_sca_ac(k), (1 - t) * p.k_sca_ac(j) + t * p.k_sca_ac(j + 1),
                    1e-12 * p.c_sca_ac(k) + 1e-300);
        EXPECT_NEAR(p.g_ac(k), (1 - t) * p.g_ac_mrn(j) + t * p.g_ac_mrn(j + 1), 1e-12);
    }
}

TEST_F(CrosssecTest, RosselandTableWithDebugLevelTwo) {
    testsupport::McInp inp;
    inp.ibug = 2;
    run(s_, inp);
    const auto lines = read_lines("output/L.Rosseland");
    ASSERT_EQ(lines.size(), 513u);
    EXPECT_EQ(lines[0], " T    C_ross   C_planck");
    const mc::Parameter& p = s_->par;
    EXPECT_EQ(lines[512] + "\n",
              mc::io::fmt("(1p3e10.2)", {p.td(512), p.c_ross(512), p.c_planck(512)}));
}

// jmrn = 2 is the carbon-silicate model under another number.
TEST_F(CrosssecTest, GrainModelTwoIsModelZero) {
    std::unique_ptr<mc::State> zero;
    const std::string out0 = run(zero);
    testsupport::McInp inp;
    inp.jmrn = 2;
    const std::string out2 = run(s_, inp);
    EXPECT_EQ(s_->par.jmrn, 0);
    EXPECT_EQ(
        out2.size() - out0.size(),
        mc::io::list_line({" reset jmrn=0 reading efficiencies form file d.q.aCSiGr"}).size());
    EXPECT_EQ(s_->par.c_abs_ac.v, zero->par.c_abs_ac.v);
    EXPECT_EQ(s_->par.c_ext_si.v, zero->par.c_ext_si.v);
    EXPECT_EQ(s_->par.c_abs_pah.v, zero->par.c_abs_pah.v);
    EXPECT_EQ(s_->par.sumqsbc.v, zero->par.sumqsbc.v);
}

// Black grains: efficiency 1 up to 0.55 micrometres, falling as 1/wavelength beyond, no
// scattering; the table's own values no longer matter.
TEST_F(CrosssecTest, BlackGrainsIgnoreTheTable) {
    testsupport::McInp inp;
    inp.iblack = 1;
    const std::string out = run(s_, inp);
    EXPECT_NE(out.find("  ***   iblack=1  Q_sca = 0,  Qabs = 1   ***"), std::string::npos);
    const mc::Parameter& p = s_->par;
    double sum_a = 0, sum_a2 = 0; // sum of a^(3-q) and of a^(2-q) over the 12 radii
    for (int i = 1; i <= 12; ++i) {
        sum_a += std::pow(p.amrn(i), 0.5);
        sum_a2 += std::pow(p.amrn(i), -0.5);
    }
    const double grains = 3.0 / (4.0 * M_PI * 2.5) / sum_a * M_PI * sum_a2;
    const double wvis = p.welmrn(p.kvis);
    for (int k = 1; k <= p.mm; ++k) {
        ASSERT_EQ(p.k_sca_ac(k), 0.0);
        ASSERT_EQ(p.k_sca_si(k), 0.0);
        if (p.welmrn(k) < 1.5e-6) continue; // X-ray reduction below
        const double q = p.welmrn(k) <= wvis ? 1.0 : wvis / p.welmrn(k);
        ASSERT_NEAR(p.k_abs_ac(k), grains * p.acmass * q, 1e-12 * grains * q) << k;
        ASSERT_NEAR(p.k_abs_si(k), grains * p.simass * q, 1e-12 * grains * q) << k;
    }
    for (int k = 1; k <= mc::kNfd; ++k)
        ASSERT_EQ(p.c_sca_ac(k) + p.c_sca_si(k), 0.0);
}

// i_iso selects the (1 - g) transport correction (0) or the plain efficiencies; 2 also
// makes the dust-grid asymmetry parameters 0 while the table grid keeps its means.
TEST_F(CrosssecTest, ScatteringTreatmentFollowsIIso) {
    std::unique_ptr<mc::State> iso[3];
    std::vector<std::string> kappa[3];
    for (int i_iso = 0; i_iso < 3; ++i_iso) {
        testsupport::McInp inp;
        inp.i_iso = i_iso;
        run(iso[i_iso], inp);
        kappa[i_iso] = read_lines("output/Kappa.tab");
    }
    const mc::Parameter &p0 = iso[0]->par, &p1 = iso[1]->par, &p2 = iso[2]->par;
    EXPECT_EQ(kappa[1], kappa[2]);
    EXPECT_NE(kappa[0], kappa[1]);
    EXPECT_EQ(p1.g_ac_mrn.v, p2.g_ac_mrn.v);
    for (int k = 1; k <= mc::kNfd; ++k) {
        ASSERT_EQ(p2.g_ac(k), 0.0);
        ASSERT_EQ(p2.g_si(k), 0.0);
        ASSERT_EQ(p2.c_sca_ac(k), p1.c_sca_ac(k));
        ASSERT_LE(p0.c_sca_ac(k), p1.c_sca_ac(k));
    }
    EXPECT_GT(p1.g_ac(300), 0.0);
    // With i_iso = 0 the averaged scattering is the sum of w_i Q_sca (1 - g) at one radius
    // range: check one table point against the fixture's efficiencies.
    const int k = p0.kvis;
    double with = 0, without = 0;
    for (int i = p0.lac; i <= p0.lec; ++i) {
        const opticsfix::Grain g = opticsfix::grain(p0.amrn(i), p0.welmrn(k));
        const double w = std::pow(p0.amrn(i), -0.5);
        with += w * g.qs_ac * (1 - g.g_ac);
        without += w * g.qs_ac;
    }
    EXPECT_NEAR(p0.k_sca_ac(k) / p1.k_sca_ac(k), with / without, 1e-9);
}

// Gas opacity: linear in wavelength inside the gas table, zero outside it on both sides.
TEST_F(CrosssecTest, GasOpacityInsideAndOutsideTheTable) {
    testsupport::McInp inp;
    inp.switches = "1 0 1";
    const std::string out = run(s_, inp);
    EXPECT_NE(out.find(" Reading gas crosssection"), std::string::npos);
    const mc::Parameter& p = s_->par;
    const double to_cm = static_cast<double>(1e-4f);
    int inside = 0, outside = 0;
    for (int k = 1; k <= mc::kNfd; ++k) {
        const double w = 2.997925e10 / p.fd(k);
        if (w > p.wel_gas(1) && w < p.wel_gas(881)) {
            ++inside;
            ASSERT_NEAR(p.c_gas(k), opticsfix::gas_kappa(w / to_cm) / 0.007608, 1e-9 * p.c_gas(k));
        } else if (w > p.wel_gas(881) || w < p.wel_gas(1)) {
            ++outside;
            ASSERT_EQ(p.c_gas(k), 0.0) << "k " << k;
        }
    }
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);
}

TEST_F(CrosssecTest, PahCrossSectionsOnBothGrids) {
    testsupport::McInp inp;
    inp.pah = "50. 0.4 1.0 0.";
    run(s_, inp);
    const mc::Parameter& p = s_->par;
    EXPECT_NEAR(p.arad, 6.455e-8, 1e-11);
    EXPECT_DOUBLE_EQ(p.xatom, 70.0);
    const double per_gram = M_PI * p.arad * p.arad * p.pahmass / (12 * 50 * 1.672e-24);
    for (int k = 1; k <= mc::kNfd; ++k) {
        ASSERT_GT(p.c_abs_pah(k), 0.0) << "k " << k;
        ASSERT_NEAR(p.c_abs_pah(k), p.qpahd(k) * per_gram, 1e-12 * p.c_abs_pah(k));
    }
    for (int k = 1; k <= p.mm; ++k)
        ASSERT_NEAR(p.k_abs_pah(k), p.qpah(k) * per_gram, 1e-12 * p.k_abs_pah(k));

    // Shortward of the graphite point just longward of 1670 AA (2500 AA in the fixture) the
    // PAH efficiency follows the graphite shape, scaled by the band model at the first dust
    // point below 1670 AA; points between 1670 and 2500 AA come before that point in the
    // pass and must see the same reference.
    const int u = mc::locat(p.weld.data(), mc::kNfd, 1.67e-5) + 1;
    const double a1 = p.amrn(1);
    auto graphite = [a1](double lambda) { // the fixture table, linear in 1/lambda
        const double w0 = 2.5e-5, w1 = 1.5e-5;
        const double q0 = opticsfix::grain(a1, w0).qa_gr, q1 = opticsfix::grain(a1, w1).qa_gr;
        return q0 + (q1 - q0) * (1 / lambda - 1 / w0) / (1 / w1 - 1 / w0);
    };
    mc::State molecule;
    molecule.par.zcpah = 50;
    molecule.par.hydpah = 0.4;
    const optics::PahBands b = optics::pah_molecule(molecule);
    const double ref = optics::pah_band_cross_section(b, p.fd(u), p.weld(u));
    const double area = M_PI * p.arad * p.arad;
    int between = 0;
    for (int k = 1; k < u; ++k) {
        if (p.weld(k) >= 2.5e-5) continue;
        ++between;
        const double expected = graphite(p.weld(k)) * ref / graphite(1.67e-5) / area;
        EXPECT_NEAR(p.qpahd(k), expected, 1e-8 * expected) << "k " << k;
    }
    EXPECT_GT(between, 0);
}

// Without PAHs the cross-sections per gram vanish while the efficiencies remain.
TEST_F(CrosssecTest, PahsOffLeaveEfficienciesOnly) {
    testsupport::McInp inp;
    inp.switches = "0 0 0";
    run(s_, inp);
    const mc::Parameter& p = s_->par;
    for (int k = 1; k <= mc::kNfd; ++k) {
        ASSERT_EQ(p.c_abs_pah(k), 0.0);
        ASSERT_GT(p.qpahd(k), 0.0);
    }
    for (int k = 1; k <= p.mm; ++k)
        ASSERT_EQ(p.k_abs_pah(k), 0.0);
    EXPECT_DOUBLE_EQ(p.cext_v, p.c_ext_si(p.ivisd) + p.c_ext_ac(p.ivisd));
}

// Grain models this build lacks are refused by the parameter reader, before the optics start.
TEST_F(CrosssecTest, UnsupportedSettingsStop) {
    struct Case {
        int jmrn;
        std::string switches;
        const char* message;
    };
    const Case cases[] = {
        {3, "0 0 0", "jmrn = 3: the graphite table d.q.gra has no defined layout"},
        {5, "0 0 0", "jmrn = 5: not a grain model of this build"},
        {-1, "0 0 0", "jmrn = -1: not a grain model of this build"},
        {4, "1 0 0", "jpah = 1: the single-size table of jmrn = 4 has no PAH data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jmrn);
        testsupport::McInp inp;
        inp.jmrn = c.jmrn;
        inp.switches = c.switches;
        try {
            run(s_, inp);
            ADD_FAILURE() << "no stop";
        } catch (const mc::Stop& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            EXPECT_NE(e.status(), 0);
        }
    }
}

// Replaces line n (1-based) of a text file.
void replace_line(const std::string& path, std::size_t n, const std::string& text) {
    std::vector<std::string> lines = read_lines(path);
    ASSERT_GT(lines.size(), n);
    lines[n - 1] = text;
    FILE* f = std::fopen(path.c_str(), "w");
    for (const std::string& l : lines)
        std::fprintf(f, "%s\n", l.c_str());
    std::fclose(f);
}

// Table headers that do not fit the grain model, and fluffy tables whose material data
// disagree with the run, end it after their diagnostic lines.
TEST_F(CrosssecTest, InconsistentTablesStop) {
    struct Case {
        int jmrn;
        const char* file;
        std::size_t line;
        const char* text;
        const char* message; // empty: a bare stop
        std::string console; // printed before the stop
    };
    using mc::io::list_line;
    const Case cases[] = {
        {0, "input/d.q.aCSiGr", 1, "880 12", "mm .ne. mmm", list_line({" mmm  = ", 880})},
        {0, "input/d.q.aCSiGr", 1, "881 11", " change parameter lr=ntt",
         list_line({"  ntt  = ", 11})},
        {1, "input/d.qXreal", 1, "307 17", "mm .ne. mmm",
         list_line({"  mm   = ", 308}) + list_line({" mmm  = ", 307})},
        {1, "input/d.qXreal", 2, "0 2.4 2.5 0 0 0 2.17", "",
         list_line({"rhc,rhsi in parameter file not the same as in d.q file"}) +
             list_line({" change rhc, rhsi accodringly"})},
        {1, "input/d.qXreal", 2, "0 2.5 2.5 0 0 0 3.0", "", list_line({" Check fSiaC "})},
        {1, "input/d.qXreal", 3, "0.3 0.2 0.1 0.4", " not checked yet",
         "      relative Volumenanteile von"},
        {1, "input/d.q.aCSiGr", 1, "880 12", "mmm .ne. mml",
         list_line({" mml   = ", 881}) + list_line({" mmm  = ", 880})},
        {1, "input/d.q.aCSiGr", 1, "881 13", " change parameter lr=ntt",
         list_line({"  lrl   = ", 12}) + list_line({"  ntt  = ", 13})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " line " << c.line << ": " << c.text);
        opticsfix::write_inputs();
        opticsfix::write_fluffy("input/d.qXreal", 0.0, 0.5);
        replace_line(c.file, c.line, c.text);
        testsupport::McInp inp;
        inp.jmrn = c.jmrn;
        inp.sizes = c.jmrn == 1 ? "1 17 1 17" : "1 12 1 12";
        s_ = opticsfix::make_state(inp);
        testing::internal::CaptureStdout();
        try {
            mc::source(*s_);
            mc::wstaub(*s_);
            mc::crosssec(*s_);
            testing::internal::GetCapturedStdout();
            ADD_FAILURE() << "no stop";
        } catch (const mc::Stop& e) {
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(e.bare(), std::string(c.message).empty());
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_NE(out.find(c.console), std::string::npos) << out;
        }
    }
}

// The efficiency table must reach the shortest dust wavelength.
TEST_F(CrosssecTest, TableShorterThanTheDustGridStops) {
    std::vector<double> wl;
    opticsfix::log_segment(wl, 0.2, 1e-6, 881);
    opticsfix::write_carbon_silicate("input/d.q.aCSiGr", wl, opticsfix::radii(12));
    try {
        run(s_);
        FAIL() << "no stop";
    } catch (const mc::Stop& e) {
        EXPECT_STREQ(e.what(), "Frequenzgitter fd: j=mm");
    }
}

// The random walk turns a drawn entry y into a diffusion time -ln(y): an entry outside (0, 1]
// stops the run at reading, named with its line and its place in the table.
TEST_F(CrosssecTest, RandomWalkTableEntriesOutsideZeroToOneStop) {
    const struct {
        int entry;
        const char* value;
        int line; // 0: accepted
    } cases[] = {
        {1, "0", 2}, {537, "-0.2", 55}, {1000, "1.0001", 101}, {1, "1e-30", 0}, {999, "1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "entry " << c.entry << " = " << c.value);
        {
            // The layout mcprep writes: a header line, then ten entries per line.
            FILE* f = std::fopen("input/yDiffEq25.tab", "w");
            std::fprintf(f, "y\n");
            for (int i = 1; i <= 1000; ++i) {
                if (i == c.entry)
                    std::fprintf(f, "%s", c.value);
                else
                    std::fprintf(f, "%.6f", i * 0.001);
                std::fprintf(f, "%s", i % 10 == 0 ? "\n" : " ");
            }
            std::fclose(f);
        }
        auto s = std::make_unique<mc::State>();
        if (c.line == 0) {
            mc::optics::read_random_walk_table(*s);
            EXPECT_GT(s->con.y_mrw(c.entry), 0.0f);
            EXPECT_LE(s->con.y_mrw(c.entry), 1.0f);
            EXPECT_FLOAT_EQ(s->con.y_mrw(1000), 1.0f);
            continue;
        }
        try {
            mc::optics::read_random_walk_table(*s);
            ADD_FAILURE() << "no stop";
        } catch (const mc::InputError& e) {
            const std::string msg = e.what();
            const std::string where = "./input/yDiffEq25.tab, line " + std::to_string(c.line) +
                                      ": entry " + std::to_string(c.entry) +
                                      " of the random-walk table is ";
            EXPECT_EQ(msg.substr(0, where.size()), where) << msg;
            EXPECT_NE(msg.find("every entry must hold 0 < y <= 1"), std::string::npos) << msg;
        }
    }
}

// A cool source needs no table below 2000 AA: with a table that ends at 3000 AA neither grid
// has a point in the graphite range, and the PAH efficiencies are the band model everywhere
// (the debug listings of the ultraviolet neighbours included).
TEST_F(CrosssecTest, CoolSourceWithTableEndingLongwardOfTheGraphiteRange) {
    std::vector<double> wl;
    opticsfix::log_segment(wl, 0.2, 3e-5, 881);
    opticsfix::write_carbon_silicate("input/d.q.aCSiGr", wl, opticsfix::radii(12));
    testsupport::McInp inp;
    inp.source = "0  1e45  300  1e7  2000";
    inp.ibug = 1;
    run(s_, inp);
    const mc::Parameter& p = s_->par;
    const double area = M_PI * p.arad * p.arad;
    mc::State molecule;
    molecule.par.zcpah = p.zcpah;
    molecule.par.hydpah = p.hydpah;
    const optics::PahBands b = optics::pah_molecule(molecule);
    for (int k = 1; k <= p.mm; ++k) {
        const double band = optics::pah_band_cross_section(b, p.frmrn(k), p.welmrn(k)) / area;
        ASSERT_NEAR(p.qpah(k), band, 1e-12 * band) << "k " << k;
    }
    for (int k = 1; k <= mc::kNfd; ++k) {
        const double band = optics::pah_band_cross_section(b, p.fd(k), p.weld(k)) / area;
        ASSERT_NEAR(p.qpahd(k), band, 1e-12 * band) << "k " << k;
    }
}

// Fluffy composite grains: the silicate arrays stay empty; a total mass that is 1 only up to
// rounding (extra mass ratio 0.1 gives 0.9999999999999999) is accepted.
TEST_F(CrosssecTest, FluffyGrainsCarryAllDustInTheCarbonArrays) {
    opticsfix::write_fluffy("input/d.qXreal", 0.1, 0.5);
    testsupport::McInp inp;
    inp.jmrn = 1;
    inp.sizes = "1 17 1 17";
    const std::string out = run(s_, inp);
    const mc::Parameter& p = s_->par;
    EXPECT_EQ(p.mm, 308);
    EXPECT_EQ(p.lr, 17);
    EXPECT_NEAR(p.acmass, 0.0024 / (1.1 * 0.007608), 1e-15);
    // Porous grain: half vacuum, so the density is half the material density.
    EXPECT_NE(out.find(mc::io::fmt("(a30, f7.2)", {"       Density of porous grain = ", 1.25})),
              std::string::npos);
    for (int k = 1; k <= mc::kNfd; ++k) {
        ASSERT_EQ(p.c_abs_si(k), 0.0);
        ASSERT_EQ(p.c_ext_si(k), 0.0);
        ASSERT_GT(p.c_abs_ac(k), 0.0);
    }
    for (int k = 1; k <= p.mm; ++k)
        ASSERT_EQ(p.g_si_mrn(k), 0.0);
}

// The X-ray reduction lets the absorption efficiency of each radius fall as 1/frequency
// shortward of the wavelength of the X-ray energy the grain still absorbs.
TEST_F(CrosssecTest, XrayReductionPerRadius) {
    auto s = opticsfix::make_state();
    optics::Work w;
    const std::string out = capture([&] {
        optics::select_grain_model(*s);
        optics::allocate_tables(*s, w);
        optics::read_carbon_silicate(*s, w);
        optics::prepare_efficiencies(*s, w);
    });
    EXPECT_NE(out.find(" *** Reduction of abs efficiencies ~1/nu for wel < 136AA"),
              std::string::npos);
    const mc::Parameter& p = s->par;
    for (int i : {1, 6, 12}) {
        const double a = p.amrn(i);
        double kev = a <= 1e-7 ? 0.1f : a <= 5e-7 ? 0.4f : a <= 3e-6 ? 1 : a <= 1e-5 ? 2 : 4;
        if (a > 2e-5) kev = 7;
        const double wx = 2.997925e10 / (1e3 * kev * 1.602e-12 / 6.6262e-27);
        const int ix = mc::locat(p.welmrn.data(), p.mm, wx);
        for (int k = 1; k <= p.mm; ++k) {
            const opticsfix::Grain g = opticsfix::grain(a, p.welmrn(k));
            const double f = p.welmrn(k) <= p.welmrn(ix) ? p.welmrn(k) / p.welmrn(ix) : 1.0;
            ASSERT_NEAR(w.qamrn_ac(i, k), g.qa_ac * f, 1e-10) << i << " " << k;
            ASSERT_NEAR(w.qamrn_si(i, k), g.qa_si * f, 1e-10) << i << " " << k;
        }
    }
}

// Tiny table, 2 radii and 4 wavelengths, averaged by hand: a single radius a of material
// density 2.5 g/cm^3 holding the mass m gives kappa = 3 Q m / (4 * 2.5 * a); a range of
// radii weighs each with a^(-1/2) and normalises with the sum of a^(1/2).
TEST(KappaTable, LinesMatchHandAverages) {
    opticsfix::WorkDir dir;
    const double a[2] = {1e-5, 4e-5};
    const double wl[4] = {1e-2, 1e-3, 5e-5, 1e-5};
    // Efficiencies per radius and wavelength: Qabs, Qsca, g for carbon and silicate.
    const double qa[2][4] = {{0.01, 0.1, 0.5, 1.0}, {0.02, 0.3, 0.9, 1.2}};
    const double qs[2][4] = {{0.0, 0.01, 0.4, 1.0}, {0.0, 0.1, 1.2, 1.3}};
    const double g[2][4] = {{0.0, 0.1, 0.5, 0.7}, {0.0, 0.2, 0.6, 0.8}};
    FILE* f = std::fopen("input/tiny.q", "w");
    std::fprintf(f, "4 2\n1e-5 4e-5\n");
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k)
            std::fprintf(f, "%g 0 %g %g %g %g %g %g 0.5 0 0\n", wl[k], qa[i][k], qs[i][k], g[i][k],
                         2 * qa[i][k], 2 * qs[i][k], g[i][k]);
    std::fclose(f);

    for (int i_iso : {0, 1}) {
        SCOPED_TRACE(i_iso);
        auto s = std::make_unique<mc::State>();
        mc::Parameter& p = s->par;
        p.mm = 4;
        p.lr = 2;
        p.qmrn = 2.5;
        p.lac = 1, p.lec = 2, p.lasi = 2, p.lesi = 2;
        p.acmass = 0.3, p.simass = 0.7;
        p.i_iso = i_iso;
        optics::Work w;
        capture([&] {
            optics::allocate_tables(*s, w);
            optics::read_carbon_silicate(*s, w, "input/tiny.q");
            optics::prepare_efficiencies(*s, w);
            optics::size_averages(*s, w);
            optics::write_kappa(*s);
        });
        const auto lines = read_lines("output/Kappa.tab");
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0], " wel      K_abs_ac   K_sca_ac  K_abs_si  K_sca_si  K_tot");
        const double norm_ac = 3 / (4 * M_PI * 2.5) * 0.3 / (std::sqrt(a[0]) + std::sqrt(a[1]));
        for (int k = 0; k < 4; ++k) {
            double kabs_ac = 0, ksca_ac = 0;
            for (int i = 0; i < 2; ++i) {
                const double wi = M_PI * norm_ac / std::sqrt(a[i]);
                kabs_ac += wi * qa[i][k];
                ksca_ac += wi * qs[i][k] * (i_iso == 0 ? 1 - g[i][k] : 1);
            }
            const double kabs_si = 3 * 2 * qa[1][k] * 0.7 / (4 * 2.5 * a[1]);
            const double ksca_si =
                3 * 2 * qs[1][k] * (i_iso == 0 ? 1 - g[1][k] : 1) * 0.7 / (4 * 2.5 * a[1]);
            EXPECT_EQ(lines[k + 1] + "\n",
                      mc::io::fmt("(1p6e10.2)", {wl[k], kabs_ac, ksca_ac, kabs_si, ksca_si,
                                                 kabs_ac + ksca_ac + kabs_si + ksca_si}));
        }
        // Third row by hand for the plain efficiencies: kappa_abs(Si) = 3*1.8*0.7/(10*4e-5).
        if (i_iso == 1) {
            EXPECT_EQ(lines[3].substr(30, 10), "  9.45E+03");
        }
        // Mean g of silicate at one radius is that radius's g.
        EXPECT_NEAR(p.g_si_mrn(3), 0.6, 1e-15);
        EXPECT_EQ(p.g_ac_mrn(1), 0.0); // nothing scatters there: the mean g is taken as 0
    }
}

// Temperature tables on a given dust grid with constant opacities: the cumulative rows end
// at qsbc, and below 8 K the Rosseland mean may not exceed the Planck mean.
TEST(TemperatureTables, CumulativeRowsAndRosselandCap) {
    opticsfix::WorkDir dir;
    auto s = opticsfix::make_state();
    mc::Parameter& p = s->par;
    capture([&] {
        mc::source(*s);
        mc::wstaub(*s);
    });
    for (int k = 1; k <= mc::kNfd; ++k) {
        p.c_abs_ac(k) = 1.0 + 0.001 * k; // strongly scattering dust: extinction 10 x absorption
        p.c_abs_si(k) = 2.0;
        p.c_ext_ac(k) = 10 * p.c_abs_ac(k);
        p.c_ext_si(k) = 20.0;
    }
    optics::temperature_tables(*s);
    int capped = 0, above = 0;
    for (int j = 1; j <= mc::kNtd; ++j) {
        ASSERT_NEAR(p.sumqsbc(j, mc::kNfd), p.qsbc(j), 1e-6 * p.qsbc(j) + 1e-300) << j;
        ASSERT_NEAR(p.sumqsbsi(j, mc::kNfd), p.qsbsi(j), 1e-6 * p.qsbsi(j) + 1e-300) << j;
        for (int k = 2; k <= mc::kNfd; ++k)
            ASSERT_GE(p.sumqsbc(j, k), p.sumqsbc(j, k - 1));
        if (p.td(j) < 8.0) {
            ASSERT_EQ(p.c_ross(j), p.c_planck(j)) << j;
            ++capped;
        } else if (p.c_ross(j) > p.c_planck(j)) {
            ++above;
        }
    }
    EXPECT_EQ(capped, 141); // 0.5 * 1.02^(j-1) < 8 for j = 1..141
    EXPECT_GT(above, 300);
    // The Planck mean is the Planck-weighted absorption integral over sigma T^4 / pi; with
    // extinction ten times the absorption the Rosseland mean is about ten times as large
    // where the Planck function lies inside the grid (j = 300 is about 190 K).
    const int j = 300;
    const double t4 = std::pow(p.td(j), 4);
    EXPECT_NEAR(p.c_planck(j), (p.qbc(j) + p.qbsi(j)) / (t4 * 5.669563e-5 / M_PI),
                1e-9 * p.c_planck(j));
    EXPECT_NEAR(p.c_ross(j) / p.c_planck(j), 10.0, 0.5);
}

TEST(PahBands, CutoffAndBandShapes) {
    struct Case {
        double zcpah, lcut;
    };
    // 1e-4 / (3.804 / sqrt(0.4 N_C) + 1) cm, floored just above 0.55 micrometres.
    const double raw100 = 1e-4 / (double(3.804f) / std::sqrt(double(0.4f) * 100) + 1);
    const Case cases[] = {{50, 5.501e-5}, {100, raw100}, {20, 5.501e-5}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(optics::pah_cutoff_wavelength(c.zcpah), c.lcut) << c.zcpah;
    EXPECT_NEAR(raw100, 6.244e-5, 1e-8);

    auto s = std::make_unique<mc::State>();
    s->par.zcpah = 50;
    const auto bands = [&](double hydpah) {
        s->par.hydpah = hydpah;
        return optics::pah_molecule(*s);
    };
    const optics::PahBands b0 = bands(0.0), b1 = bands(0.4), b2 = bands(0.8);
    // Between the cut-off and 1670 AA only the 2175 AA bump acts.
    const double lam = 3e-5, nu = 2.997925e10 / lam, nu0 = 2.997925e10 / 0.2175e-4;
    const double s18 = 1.8e15 * 2.997925e10 * 50 * 8e-23 / (0.2175e-4 * 0.2175e-4);
    const double bump =
        nu * nu * s18 /
        (9.869604401089358 * std::pow(nu * nu - nu0 * nu0, 2) + nu * nu * 3.24e30 / 4);
    EXPECT_NEAR(optics::pah_band_cross_section(b1, nu, lam), bump, 1e-12 * bump);
    EXPECT_EQ(optics::pah_band_cross_section(b1, nu, lam),
              optics::pah_band_cross_section(b0, nu, lam));
    // The C-H bands scale with the hydrogen atoms, the carbon bands do not.
    const double l33 = 3.3e-4, n33 = 2.997925e10 / l33;
    const double q0 = optics::pah_band_cross_section(b0, n33, l33);
    const double q1 = optics::pah_band_cross_section(b1, n33, l33);
    const double q2 = optics::pah_band_cross_section(b2, n33, l33);
    EXPECT_GT(q1 - q0, 10 * q0);
    EXPECT_NEAR(q2 - q0, 2 * (q1 - q0), 1e-9 * q2);
    const double l77 = 7.7e-4, n77 = 2.997925e10 / l77;
    EXPECT_NEAR(optics::pah_band_cross_section(b2, n77, l77),
                optics::pah_band_cross_section(b0, n77, l77),
                0.05 * optics::pah_band_cross_section(b0, n77, l77));
}

} // namespace

namespace {

// The single-size test table brings its own size-averaged opacities: no averaging, no
// Kappa.tab, no PAH cross-sections, no silicate.
TEST_F(CrosssecTest, SingleSizeTableIsUsedAsGiven) {
    std::vector<double> micron;
    opticsfix::log_segment(micron, 2000.0, 1e-5, 3066);
    FILE* f = std::fopen("input/DustProp.out", "w");
    std::fprintf(f, "a b c d e f g\n");
    for (double m : micron) // ignored, wavelength, Q_sca, k_abs, k_sca, g * 1000, ignored x2
        std::fprintf(f, "0 %.15e 0.5 %.15e %.15e %.15e 0 0\n", m, 100.0 + m, 2.0e4 * m, 300.0);
    std::fclose(f);
    testsupport::McInp inp;
    inp.jmrn = 4;
    inp.switches = "0 0 0";
    const std::string out = run(s_, inp);
    EXPECT_EQ(out.find(" Abundance of carbon"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("output/Kappa.tab"));
    EXPECT_TRUE(std::filesystem::exists("output/L.Extin_mrn"));
    const mc::Parameter& p = s_->par;
    ASSERT_EQ(p.mm, 3066);
    for (int k : {1, 1000, 3066}) {
        const double m = micron[static_cast<std::size_t>(k - 1)];
        EXPECT_NEAR(p.welmrn(k), m * 1e-4, 1e-14 * m);
        EXPECT_NEAR(p.k_abs_ac(k), 100.0 + m, 1e-12 * (100 + m));
        EXPECT_NEAR(p.k_sca_ac(k), 2.0e4 * m * 1e-4 * 0.5, 1e-12 * m);
        EXPECT_NEAR(p.g_ac_mrn(k), 0.3, 1e-15);
        EXPECT_EQ(p.g_si_mrn(k), 1.0);
    }
    for (int k = 1; k <= mc::kNfd; ++k) {
        ASSERT_EQ(p.c_abs_pah(k), 0.0);
        ASSERT_EQ(p.c_abs_si(k) + p.c_sca_si(k), 0.0);
        ASSERT_GT(p.c_abs_ac(k), 100.0);
    }
}

// The fluffy table's graphite efficiency comes from d.q.aCSiGr, linear in 1/wavelength;
// longward of the graphite table it is 0, shortward the last graphite value is kept.
TEST_F(CrosssecTest, FluffyGraphiteFromTheCarbonSiliconTable) {
    opticsfix::write_fluffy("input/d.qXreal", 0.0, 0.0);
    testsupport::McInp inp;
    inp.jmrn = 1;
    inp.sizes = "1 17 1 17";
    auto s = opticsfix::make_state(inp);
    optics::Work w;
    capture([&] {
        optics::select_grain_model(*s);
        optics::allocate_tables(*s, w);
        optics::read_fluffy(*s, w);
    });
    const mc::Parameter& p = s->par;
    ASSERT_EQ(w.wabsgr.size(), 881u);
    const double a1 = opticsfix::radii(12)[0];
    EXPECT_NEAR(w.qabsgr[0], opticsfix::grain(a1, 0.2).qa_gr, 1e-12);
    EXPECT_EQ(w.qamrn_gr(1, p.mm), w.qabsgr[880]);
    for (int k : {2, 100, 250}) {
        const double lam = p.welmrn(k);
        const int j = mc::locat(w.wabsgr.data(), 881, lam);
        const double x0 = 1 / w.wabsgr[j - 1], x1 = 1 / w.wabsgr[j];
        const double t = (1 / lam - x0) / (x1 - x0);
        EXPECT_NEAR(w.qamrn_gr(1, k), (1 - t) * w.qabsgr[j - 1] + t * w.qabsgr[j],
                    1e-12 * w.qamrn_gr(1, k));
    }
}

} // namespace
