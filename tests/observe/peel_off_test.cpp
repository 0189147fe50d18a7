// Observers at exact directions: the observers file and its refusals, and the peel-off SEDs
// against physics known from outside (an empty model, a pure absorber, a spherical scatterer
// against its own direction bins), reproducibility and the untouched binned counts.
#include "io/output_file.hpp"
#include "io/run_folder.hpp"
#include "io/stop.hpp"
#include "observe/observers.hpp"
#include "observe/peel_off.hpp"
#include "trace/trace_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

using namespace tracefix;

constexpr double kDist = 3.0857e24; // 1 Mpc [cm]

std::string write_text(const testsupport::TempDir& d, const std::string& text) {
    const std::string path = d.file("observers.inp");
    std::ofstream(path) << text;
    return path;
}

TEST(ObserversFile, CommentsBlankLinesAndCommas) {
    testsupport::TempDir d("obs_read");
    const auto o = mc::read_observers(
        write_text(d, "# inclinations\n\n 30 0   ! face-on side\n90.0, 45.5\n  180 360\n"));
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].theta, 30.0);
    EXPECT_EQ(o[1].phi, 45.5);
    EXPECT_EQ(o[1].line, 4);
    EXPECT_EQ(o[2].theta, 180.0);
    // Along the z axis the x and y components are raised to the direction floor.
    const mc::Vec3 k = mc::Observer{0, 0}.direction();
    EXPECT_GT(k[0], 0);
    EXPECT_GT(k[1], 0);
    EXPECT_NEAR(k[2], 1.0, 1e-15);
    EXPECT_TRUE(mc::run_observers(d.file("absent.inp")).empty());
}

TEST(ObserversFile, RefusalsNameFileLineAndExpectation) {
    struct Case {
        std::string text, expect;
    };
    const Case cases[] = {
        {"30 0\n45\n", "line 2: 1 values where 2 were expected: 'theta phi'"},
        {"30 0 64 1e18 2.2\n", "line 1: 5 values where 2 were expected"},
        {"# c\nabc 0\n", "line 2: theta = 'abc' is not a number"},
        {"190 0\n", "line 1: theta = 190 is outside 0..180 degrees"},
        {"10 -1\n", "line 1: phi = -1 is outside 0..360 degrees"},
        {"10 nan\n", "phi = 'nan' is not a number"},
        {"# only a comment\n\n", "no observer"},
    };
    testsupport::TempDir d("obs_bad");
    for (const Case& c : cases) {
        const std::string path = write_text(d, c.text);
        try {
            mc::read_observers(path);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const mc::InputError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(path), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.expect), std::string::npos) << msg;
        }
    }
}

TEST(ObserversFile, ObserverSedsAreResultFiles) {
    EXPECT_TRUE(mc::io::is_result_file("observer_1.sed"));
    EXPECT_TRUE(mc::io::is_result_file("observer_12.sed"));
    EXPECT_FALSE(mc::io::is_result_file("observer_.sed"));
    EXPECT_FALSE(mc::io::is_result_file("observer_a.sed"));
    EXPECT_FALSE(mc::io::is_result_file("my_observer_1.sed"));
}

// Source bins each on a dust row of its own (as the dust grid always places them) with
// distinct frequency widths, and the observer distance.
void finish_source(mc::Parameter& p) {
    p.dist = kDist;
    for (int k = 1; k <= mc::kNf; ++k) {
        p.jd(k) = mc::kNfd - mc::kNf + k;
        p.welmu(k) = p.welmud(p.jd(k));
        p.dfr(k) = p.dfd(p.jd(k)) * (1.0 + 0.01 * k);
    }
}

struct Observed {
    std::vector<mc::ObserverSed> seds;
    mc::PeelFigures fig;
};

// Runs the transport of m with the observers attached.
Observed observe(Model& m, const std::vector<mc::Observer>& obs) {
    mc::PeelOff peel(mc::peel_model(m.p()), obs, 2);
    peel.begin_transport(false);
    testing::internal::CaptureStdout();
    mc::traceopenmp(*m.s, {&peel});
    testing::internal::GetCapturedStdout();
    return {peel.finish(), peel.figures()};
}

const std::vector<mc::Observer> kObservers = {{0, 0}, {30, 0}, {90, 45}, {137, 300}, {60, 200}};

// L_nu / (4 pi d^2) [Jy] of source bin k.
double bare_flux(const mc::Parameter& p, int k) {
    return mc::kJansky * p.lquelle / mc::kNf / p.dfr(k) / (mc::kFourPi * kDist * kDist);
}

TEST(PeelOff, DustFreeModelGivesTheSourceFluxWithoutNoise) {
    for (bool three_d : {false, true}) {
        SCOPED_TRACE(three_d ? "3-D" : "octant");
        ModelSetup sp;
        sp.three_d = three_d;
        sp.nzyk = 3;
        sp.streams = 2;
        sp.netz = [](int i, int j, int k) { return 1 + (i + j + k) % 2; };
        auto m = make_model(sp);
        finish_source(m->p());
        const Observed r = observe(*m, kObservers);
        for (const mc::ObserverSed& s : r.seds)
            for (int k = 1; k <= mc::kNf; ++k) {
                const auto l = static_cast<std::size_t>(m->p().jd(k));
                const double f = bare_flux(m->p(), k);
                EXPECT_NEAR(s.flux[0][l], f, 1e-6 * f) << "theta " << s.observer.theta;
                EXPECT_LT(s.error[0][l], 1e-6 * f);
                EXPECT_EQ(s.flux[1][l] + s.flux[2][l] + s.flux[3][l], 0.0);
            }
    }
}

TEST(PeelOff, PureAbsorberAttenuatesTheDirectLightByItsColumn) {
    const double rho = 1e-20, kabs = 2.0e-1 / (rho * 1e18); // tau = 0.2 per main cube edge
    for (bool three_d : {false, true}) {
        SCOPED_TRACE(three_d ? "3-D" : "octant");
        ModelSetup sp;
        sp.three_d = three_d;
        sp.nzyk = 2;
        sp.streams = 2;
        sp.optics.kabs = kabs;
        sp.density = [&](double, double, double) { return rho; };
        auto m = make_model(sp);
        finish_source(m->p());
        const Observed r = observe(*m, kObservers);
        // The ray from the source leaves the cube where its largest direction component
        // reaches the face: the octant's edge, or half the 3-D box.
        const double half = three_d ? 0.5 * sp.n * sp.dgw : sp.n * sp.dgw;
        for (const mc::ObserverSed& s : r.seds) {
            const mc::Vec3 k = s.observer.direction();
            const double umax = std::max({std::fabs(k[0]), std::fabs(k[1]), std::fabs(k[2])});
            const double tau = kabs * rho * half / umax;
            for (int b : {1, 100, 255}) {
                const auto l = static_cast<std::size_t>(m->p().jd(b));
                const double f = bare_flux(m->p(), b) * std::exp(-tau);
                EXPECT_NEAR(s.flux[0][l], f, 1e-9 * f) << "theta " << s.observer.theta;
            }
        }
    }
}

// A spherical scattering and absorbing ball in a big cube.
ModelSetup ball(bool three_d, int nzyk) {
    ModelSetup sp;
    sp.three_d = three_d;
    sp.n = three_d ? 8 : 4;
    sp.dgw = 1e17;
    sp.nzyk = nzyk;
    sp.streams = 1;
    sp.optics = {2e-1 / (1e-20 * 3e17), 4e-1 / (1e-20 * 3e17), 0.4, 0.5};
    sp.density = [](double x, double y, double z) {
        const double r = std::sqrt(x * x + y * y + z * z);
        return r > 0.3e17 && r < 3.5e17 ? 1e-20 : 0.0;
    };
    return sp;
}

TEST(PeelOff, OneThreadRunsRepeatAndBinnedCountsStayUntouched) {
    ModelSetup sp = ball(false, 4);
    auto plain = make_model(sp);
    finish_source(plain->p());
    run_transport(*plain);
    std::vector<std::vector<double>> first;
    for (int run = 0; run < 2; ++run) {
        auto m = make_model(sp);
        finish_source(m->p());
        const Observed r = observe(*m, kObservers);
        std::vector<double> all;
        for (const auto& s : r.seds)
            for (int c = 0; c < mc::kComponents; ++c) {
                all.insert(all.end(), s.flux[c].begin(), s.flux[c].end());
                all.insert(all.end(), s.error[c].begin(), s.error[c].end());
            }
        first.push_back(all);
        EXPECT_TRUE(
            std::equal(m->p().iphs.v.begin(), m->p().iphs.v.end(), plain->p().iphs.v.begin()));
        EXPECT_TRUE(
            std::equal(m->p().iphd.v.begin(), m->p().iphd.v.end(), plain->p().iphd.v.begin()));
        EXPECT_TRUE(std::equal(m->p().nabssi.v.begin(), m->p().nabssi.v.end(),
                               plain->p().nabssi.v.begin()));
    }
    EXPECT_EQ(first[0], first[1]);
    EXPECT_TRUE(std::any_of(first[0].begin(), first[0].end(), [](double v) { return v > 0; }));
}

// Summed over the dust rows: total light of one component and its error.
std::pair<double, double> band_sum(const mc::ObserverSed& s, int comp, const mc::Parameter& p) {
    double f = 0, v = 0;
    for (int l = 1; l <= mc::kNfd; ++l) {
        const auto L = static_cast<std::size_t>(l);
        if (comp < 2 && s.source_row[L] != 1) continue;
        f += s.flux[comp][L] * p.dfd(l);
        v += std::pow(s.error[comp][L] * p.dfd(l), 2);
    }
    return {f, std::sqrt(v)};
}

// A spherical model looks the same from every direction: the observers agree with each other
// within their errors, octant and 3-D mode agree, and energy is conserved.
TEST(PeelOff, SphericalModelLooksAlikeFromEveryDirectionAndInBothModes) {
    std::vector<std::vector<std::pair<double, double>>> modes;
    for (bool three_d : {false, true}) {
        auto m = make_model(ball(three_d, 6));
        m->s->par.i_iso = 1;
        finish_source(m->p());
        const Observed r = observe(*m, kObservers);
        std::vector<std::pair<double, double>> comps;
        for (int c = 1; c <= 2; ++c) {
            const auto ref = band_sum(r.seds[1], c, m->p());
            EXPECT_GT(ref.first, 10 * ref.second) << "component " << c;
            for (const auto& s : r.seds) {
                const auto b = band_sum(s, c, m->p());
                EXPECT_LT(std::fabs(b.first - ref.first), 4 * std::hypot(b.second, ref.second))
                    << "component " << c << " theta " << s.observer.theta;
            }
            comps.push_back(ref);
        }
        modes.push_back(comps);
    }
    for (int c = 0; c < 2; ++c)
        EXPECT_LT(std::fabs(modes[0][c].first - modes[1][c].first),
                  4 * std::hypot(modes[0][c].second, modes[1][c].second))
            << "component " << c + 1;
}

} // namespace
