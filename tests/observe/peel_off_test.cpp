// Observers at exact directions: the observers file and its refusals, and the peel-off SEDs
// against physics known from outside (an empty model, a pure absorber, a spherical scatterer
// against its own direction bins), reproducibility and the untouched binned counts.
#include "io/output_file.hpp"
#include "io/run_folder.hpp"
#include "io/stop.hpp"
#include "observe/fits_image.hpp"
#include "observe/observe_fixture.hpp"
#include "observe/observers.hpp"
#include "observe/peel_off.hpp"
#include "source/source.hpp"
#include "trace/trace_fixture.hpp"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tracefix;
using namespace observefix;

std::string write_text(const testsupport::TempDir& d, const std::string& text) {
    const std::string path = d.file("observers.inp");
    std::ofstream(path) << text;
    return path;
}

TEST(ObserversFile, CommentsBlankLinesAndCommas) {
    testsupport::TempDir d("obs_read");
    const auto o = mc::read_observers(
        write_text(d, "# inclinations\n\n 30 0   ! face-on side\n90.0, 45.5\n  180 360 64 0 "
                      "2.2 12 100\n"));
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].image.pixels, 0);
    EXPECT_EQ(o[2].image.pixels, 64);
    EXPECT_EQ(o[2].image.wavelengths, (std::vector<double>{2.2, 12, 100}));
    EXPECT_EQ(o[0].theta, 30.0);
    EXPECT_EQ(o[1].phi, 45.5);
    EXPECT_EQ(o[1].line, 4);
    EXPECT_EQ(o[2].theta, 180.0);
    // Along the z axis the x and y components are raised to the direction floor.
    const mc::Vec3 k = looking_from(0, 0).direction();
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
        {"30 0\n45\n", "line 2: 1 values where 2 or at least 5 were expected: 'theta phi'"},
        {"30 0 64 1e18\n", "line 1: 4 values where 2 or at least 5 were expected"},
        {"30 0 64.5 1e18 2.2\n", "pixels = '64.5' is no whole number"},
        {"30 0 0 1e18 2.2\n", "pixels = '0' is outside 1..4096"},
        {"30 0 64 -1 2.2\n", "fov = '-1' is outside 0 (the model's full extent)"},
        {"30 0 64 0 2.2 0\n", "lambda = '0' is outside 1e-3..1e5 micrometres"},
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
    EXPECT_TRUE(mc::io::is_result_file("observer_3.fits"));
    EXPECT_FALSE(mc::io::is_result_file("observer_3.fits.bak"));
    EXPECT_FALSE(mc::io::is_result_file("observer_.sed"));
    EXPECT_FALSE(mc::io::is_result_file("observer_a.sed"));
    EXPECT_FALSE(mc::io::is_result_file("my_observer_1.sed"));
}

struct Observed {
    std::vector<mc::ObserverSed> seds;
    mc::PeelFigures fig;
};

// Runs the transport of m with the observers attached, once for each treatment of the mirror
// images (the same packets feed both).
std::array<Observed, 2> observe_both(Model& m, const std::vector<mc::Observer>& obs) {
    mc::PeelOff one(mc::peel_model(m.p()), obs, 2, mc::MirrorImages::OnePerEvent);
    mc::PeelOff all(mc::peel_model(m.p()), obs, 2, mc::MirrorImages::All);
    one.begin_transport(false);
    all.begin_transport(false);
    testing::internal::CaptureStdout();
    mc::traceopenmp(*m.s, {&one, &all});
    testing::internal::GetCapturedStdout();
    return {Observed{one.finish(), one.figures()}, Observed{all.finish(), all.figures()}};
}

// Runs the transport of m with the observers attached (the default mirror-image treatment).
Observed observe(Model& m, const std::vector<mc::Observer>& obs) {
    mc::PeelOff peel(mc::peel_model(m.p()), obs, 2);
    peel.begin_transport(false);
    testing::internal::CaptureStdout();
    mc::traceopenmp(*m.s, {&peel});
    testing::internal::GetCapturedStdout();
    return {peel.finish(), peel.figures()};
}

const std::vector<mc::Observer> kObservers = {looking_from(0, 0), looking_from(30, 0),
                                              looking_from(90, 45), looking_from(137, 300),
                                              looking_from(60, 200)};

// The spectra of source kinds 0 and 1 in closed form, L_nu [erg/s/Hz]: the Planck spectrum
// over its integral 2h/c^2 (kT/h)^4 pi^4/15, and nu^-0.7 between 1.035e14 and 6.8e18 Hz.
double blackbody_lnu(double lum, double t, double nu) {
    const double x = mc::kHoverK * nu / t, y = t / mc::kHoverK;
    const double integral = mc::kTwoHoverC2 * std::pow(y, 4) * std::pow(mc::kPi, 4) / 15.0;
    return x > 300 ? 0.0 : lum * mc::kTwoHoverC2 * nu * nu * nu / std::expm1(x) / integral;
}
double power_law_lnu(double lum, double nu) {
    const double lo = 1.035e14, hi = 6.8e18;
    return nu < lo || nu > hi
               ? 0.0
               : lum * 0.3 * std::pow(nu, -0.7) / (std::pow(hi, 0.3) - std::pow(lo, 0.3));
}

// A source of kind 0 (6000 K) or 1 built by the source module itself.
void real_source(mc::State& s, int kind) {
    s.par.iquelle = kind;
    s.par.tstar = 6000;
    s.par.dist = kDist;
    testing::internal::CaptureStdout();
    mc::source(s);
    testing::internal::GetCapturedStdout();
}

// An empty model: every observer sees the source's own spectrum at every wavelength,
// L_nu / (4 pi d^2), without noise, in octant and 3-D mode and for every kind of source
// spectrum (blackbody, power law, and a table that is constant within each bin).
TEST(PeelOff, DustFreeModelGivesTheSourceSpectrumAtEveryWavelength) {
    for (int kind : {0, 1, 2})
        for (bool three_d : {false, true}) {
            SCOPED_TRACE(std::string(three_d ? "3-D" : "octant") + ", source kind " +
                         std::to_string(kind));
            ModelSetup sp;
            sp.three_d = three_d;
            sp.nzyk = 3;
            sp.streams = 2;
            sp.netz = [](int i, int j, int k) { return 1 + (i + j + k) % 2; };
            auto m = make_model(sp);
            mc::Parameter& p = m->p();
            if (kind == 2)
                finish_source(p);
            else
                real_source(*m->s, kind);
            const Observed r = observe(*m, kObservers);
            int lit = 0;
            for (const mc::ObserverSed& s : r.seds)
                for (int l = 1; l <= mc::kNfd; ++l) {
                    const auto L = static_cast<std::size_t>(l);
                    double lnu = 0;
                    if (kind == 0) lnu = blackbody_lnu(p.lquelle, p.tstar, p.fd(l));
                    if (kind == 1) lnu = power_law_lnu(p.lquelle, p.fd(l));
                    if (kind == 2 && l > mc::kNfd - mc::kNf)
                        lnu = p.lquelle / mc::kNf / p.dfr(l - (mc::kNfd - mc::kNf));
                    const double f = mc::kJansky * lnu / (mc::kFourPi * kDist * kDist);
                    EXPECT_NEAR(s.flux[0][L], f, 1e-9 * f + 1e-300)
                        << "theta " << s.observer.theta << " row " << l;
                    EXPECT_EQ(s.error[0][L], 0.0);
                    EXPECT_EQ(s.flux[1][L] + s.flux[2][L] + s.flux[3][L], 0.0);
                    lit += f > 0;
                }
            EXPECT_GT(lit, 100 * static_cast<int>(kObservers.size()));
        }
}

// The direct light is the light the source has emitted: none without a transport, and with
// only the lower half of the bins launched, the spectrum of those bins alone (a bin per row).
TEST(PeelOff, DirectLightOnlyOfTheBinsTheSourceEmitted) {
    ModelSetup sp;
    sp.nzyk = 2;
    auto m = make_model(sp);
    mc::Parameter& p = m->p();
    finish_source(p);
    mc::PeelOff none(mc::peel_model(p), kObservers, 1);
    none.begin_transport(false);
    for (const mc::ObserverSed& s : none.finish())
        for (double f : s.flux[0])
            EXPECT_EQ(f, 0.0);

    for (int k = 129; k <= mc::kNf; ++k)
        p.ivnzyk(k) = 0;
    const Observed r = observe(*m, kObservers);
    for (const mc::ObserverSed& s : r.seds)
        for (int k = 1; k <= mc::kNf; ++k) {
            const double f = k > 128 ? 0.0
                                     : mc::kJansky * p.lquelle / mc::kNf / p.dfr(k) /
                                           (mc::kFourPi * kDist * kDist);
            EXPECT_NEAR(s.flux[0][static_cast<std::size_t>(p.jd(k))], f, 1e-9 * f) << "bin " << k;
        }
}

// A pure absorber whose opacity rises with frequency: the direct light at every wavelength is
// the source's, dimmed by exp(-tau_nu) of the column along the line of sight.
TEST(PeelOff, PureAbsorberAttenuatesTheDirectLightByItsColumn) {
    const double rho = 1e-20, kabs = 2.0e-1 / (rho * 1e18); // tau = 0.2 per main cube edge
    for (bool three_d : {false, true}) {
        SCOPED_TRACE(three_d ? "3-D" : "octant");
        ModelSetup sp;
        sp.three_d = three_d;
        sp.nzyk = 2;
        sp.streams = 1;
        sp.optics.kabs = kabs;
        sp.density = [&](double, double, double) { return rho; };
        auto m = make_model(sp);
        mc::Parameter& p = m->p();
        const auto opacity = [&](int l) { return kabs * std::sqrt(p.fd(l) / p.fd(400)); };
        for (int l = 1; l <= mc::kNfd; ++l)
            p.c_abs_si(l) = p.c_abs_ac(l) = 0.5 * opacity(l);
        derive_optics(*m->s);
        real_source(*m->s, 0);
        const Observed r = observe(*m, kObservers);
        // The ray from the source leaves the cube where its largest direction component
        // reaches the face: the octant's edge, or half the 3-D box.
        const double half = three_d ? 0.5 * sp.n * sp.dgw : sp.n * sp.dgw;
        for (const mc::ObserverSed& s : r.seds) {
            const mc::Vec3 k = s.observer.direction();
            const double umax = std::max({std::fabs(k[0]), std::fabs(k[1]), std::fabs(k[2])});
            for (int l : {150, 300, 380, 400, 420, 470}) {
                const double tau = opacity(l) * rho * half / umax;
                const double f = mc::kJansky * blackbody_lnu(p.lquelle, p.tstar, p.fd(l)) *
                                 std::exp(-tau) / (mc::kFourPi * kDist * kDist);
                EXPECT_NEAR(s.flux[0][static_cast<std::size_t>(l)], f, 1e-9 * f)
                    << "theta " << s.observer.theta << " row " << l << " tau " << tau;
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

// Light of one kind reaching an observer, summed over frequency [Jy Hz], and its error: from
// the observer SED, and from the escape counts of direction bin m as the binned SEDs make them
// (N packets in a bin of width 1/9 in |cos theta| carry N epak cc3 over 4 pi / 9 sr).
std::pair<double, double> observed_energy(const mc::ObserverSed& s, bool source,
                                          const mc::Parameter& p) {
    double f = 0, v = 0;
    if (source)
        for (int k = 1; k <= mc::kNf; ++k)
            for (int c = 0; c < 2; ++c) {
                const auto l = static_cast<std::size_t>(p.jd(k));
                f += s.flux[c][l] * p.dfr(k);
                v += std::pow(s.error[c][l] * p.dfr(k), 2);
            }
    else
        return band_sum(s, 2, p);
    return {f, std::sqrt(v)};
}
std::pair<double, double> binned_energy(const mc::Parameter& p, double cc3, int m, bool source) {
    const double per_packet =
        mc::kJansky * cc3 * p.epak / (mc::kFourPi * kDist * kDist) / (1.0 / mc::kNdir);
    double n = 0;
    for (int r = 1; r <= mc::kNfd; ++r)
        n += source ? p.iphs(r, m) : p.iphd(r, m);
    return {n * per_packet, std::sqrt(n) * per_packet};
}

// A spherical model looks the same from every direction: the observers agree with each other
// and with the binned escape counts of their direction bins within the errors, and octant and
// 3-D mode agree.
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
        for (const auto& s : r.seds)
            for (bool source : {true, false}) {
                const int bin = std::min(
                    mc::kNdir, 1 + static_cast<int>(std::fabs(s.observer.direction()[2]) * 9));
                const auto o = observed_energy(s, source, m->p());
                const auto b = binned_energy(m->p(), m->s->con.cc3, bin, source);
                EXPECT_GT(b.first, 5 * b.second);
                EXPECT_LT(std::fabs(o.first - b.first), 4 * std::hypot(o.second, b.second))
                    << (source ? "source light" : "dust emission") << ", theta " << s.observer.theta
                    << ", bin " << bin;
            }
        modes.push_back(comps);
    }
    for (int c = 0; c < 2; ++c)
        EXPECT_LT(std::fabs(modes[0][c].first - modes[1][c].first),
                  4 * std::hypot(modes[0][c].second, modes[1][c].second))
            << "component " << c + 1;
}

// Octant mode: one mirror image per event, weighted eightfold, agrees with the sum of all
// eight on the same packets, with an eighth of the side rays.
TEST(PeelOff, OneMirrorImagePerEventAgreesWithAllEight) {
    auto m = make_model(ball(false, 8));
    finish_source(m->p());
    const auto r = observe_both(*m, kObservers);
    // Both march the source's eight rays per observer once (their columns give every
    // wavelength).
    const std::int64_t source_rays = 8 * static_cast<std::int64_t>(kObservers.size());
    EXPECT_EQ(8 * (r[0].fig.rays - source_rays), r[1].fig.rays - source_rays);
    for (std::size_t o = 0; o < kObservers.size(); ++o)
        for (int c = 1; c <= 2; ++c) {
            const auto one = band_sum(r[0].seds[o], c, m->p());
            const auto all = band_sum(r[1].seds[o], c, m->p());
            EXPECT_GT(all.first, 10 * all.second);
            EXPECT_LT(std::fabs(one.first - all.first), 3 * one.second)
                << "component " << c << " theta " << kObservers[o].theta;
        }
}

// Re-emission seen with the whole spectrum it was drawn from agrees with the one drawn row on
// the same packets (both are unbiased) and is less noisy, row by row.
TEST(PeelOff, WholeReemissionSpectrumAgreesWithTheDrawnRowWithLessNoise) {
    for (bool three_d : {false, true}) {
        SCOPED_TRACE(three_d ? "3-D" : "octant");
        auto m = make_model(ball(three_d, 8));
        finish_source(m->p());
        const std::vector<mc::Observer> obs = {looking_from(30, 0), looking_from(90, 45)};
        mc::PeelOff spectrum(mc::peel_model(m->p()), obs, 2, mc::MirrorImages::OnePerEvent,
                             mc::Reemission::Spectrum);
        mc::PeelOff drawn(mc::peel_model(m->p()), obs, 2, mc::MirrorImages::OnePerEvent,
                          mc::Reemission::DrawnRow);
        spectrum.begin_transport(false);
        drawn.begin_transport(false);
        testing::internal::CaptureStdout();
        mc::traceopenmp(*m->s, {&spectrum, &drawn});
        testing::internal::GetCapturedStdout();
        const auto a = spectrum.finish(), b = drawn.finish();
        for (std::size_t o = 0; o < obs.size(); ++o) {
            const auto fa = band_sum(a[o], 2, m->p()), fb = band_sum(b[o], 2, m->p());
            EXPECT_GT(fb.first, 10 * fb.second);
            EXPECT_LT(std::fabs(fa.first - fb.first), 4 * std::hypot(fa.second, fb.second))
                << "theta " << obs[o].theta;
            // Relative errors of the dust emission on the rows both see.
            std::vector<double> ra, rb;
            for (int l = 1; l <= mc::kNfd; ++l) {
                const auto L = static_cast<std::size_t>(l);
                if (a[o].flux[2][L] > 0 && b[o].flux[2][L] > 0) {
                    ra.push_back(a[o].error[2][L] / a[o].flux[2][L]);
                    rb.push_back(b[o].error[2][L] / b[o].flux[2][L]);
                }
            }
            ASSERT_GT(ra.size(), 20u);
            std::nth_element(ra.begin(), ra.begin() + ra.size() / 2, ra.end());
            std::nth_element(rb.begin(), rb.begin() + rb.size() / 2, rb.end());
            EXPECT_LT(2 * ra[ra.size() / 2], rb[rb.size() / 2]) << "theta " << obs[o].theta;
        }
    }
}

} // namespace

namespace {

// Optically thin scattering dust around the source of a 3-D model: to first order in its
// optical depth the scattered flux is the single-scattering integral over the cells,
//   F d(nu) = L / d^2 * sum_cells kappa rho V P(r^ . k) / (4 pi r^2),
// with the phase function P per steradian (Henyey-Greenstein, or 1/4pi with i_iso = 0),
// summed over all source bins. A shell checks the normalisation; a clump on one side seen
// from in front and from behind checks the sign of the scattering angle (forward scattering
// with g = 0.5 is 27 times brighter than backward); the isotropic shell of i_iso = 0 checks
// its 1/4pi.
TEST(PeelOff, ThinScatteringDustMatchesTheSingleScatteringIntegral) {
    const double dgw = 1e17, ksca = 100.0, g = 0.5, tau = 0.01;
    const double rho = tau / (ksca * 3e17);
    struct Case {
        const char* name;
        int i_iso;
        std::function<double(double, double, double)> density;
        std::vector<mc::Observer> observers;
        double depth; // largest optical depth: extinction and multiple scattering change the
                      // flux by about that much
    };
    const auto shell = [&](double x, double y, double z) {
        const double r = std::sqrt(x * x + y * y + z * z);
        return r > 3e17 && r < 6e17 ? rho : 0.0;
    };
    const auto clump = [&](double x, double y, double z) {
        const double r = std::sqrt((x - 4.5e17) * (x - 4.5e17) + y * y + z * z);
        return r < 2.5e17 ? 3 * rho : 0.0;
    };
    const Case cases[] = {
        {"shell", 1, shell, {looking_from(0, 0), looking_from(60, 30), looking_from(90, 45)}, tau},
        {"clump in front and behind",
         1,
         clump,
         {looking_from(90, 0), looking_from(90, 180)},
         2.5 * tau},
        {"isotropic shell", 0, shell, {looking_from(0, 0), looking_from(90, 45)}, tau},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSetup sp;
        sp.three_d = true;
        sp.n = 16;
        sp.dgw = dgw;
        sp.nzyk = 2000;
        sp.streams = 2;
        sp.i_iso = c.i_iso;
        sp.optics = {1e-6 * ksca, ksca, g, 0.5};
        sp.density = c.density;
        auto m = make_model(sp);
        mc::Parameter& p = m->p();
        finish_source(p);
        const Observed r = observe(*m, c.observers);
        std::vector<double> seen;
        for (const mc::ObserverSed& s : r.seds) {
            const mc::Vec3 k = s.observer.direction();
            double sum = 0;
            p.for_each_cell([&](const mc::CellLocation& cl, const mc::CellBox& b) {
                const double rc = p.dicht(cl.lp);
                if (rc == 0) return;
                const mc::Vec3 v{b.centre[0] - p.xorg, b.centre[1] - p.yorg, b.centre[2] - p.zorg};
                const double r2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
                const double mu = (v[0] * k[0] + v[1] * k[1] + v[2] * k[2]) / std::sqrt(r2);
                const double d = 1 + g * g - 2 * g * mu;
                const double phase =
                    c.i_iso == 0 ? 1 / mc::kFourPi : (1 - g * g) / (mc::kFourPi * d * std::sqrt(d));
                sum += ksca * rc * b.edge * b.edge * b.edge * phase / (mc::kFourPi * r2);
            });
            const double expect = mc::kJansky * p.lquelle * sum / (kDist * kDist);
            double f = 0, var = 0;
            for (int b = 1; b <= mc::kNf; ++b) {
                const auto l = static_cast<std::size_t>(p.jd(b));
                f += s.flux[1][l] * p.dfr(b);
                var += std::pow(s.error[1][l] * p.dfr(b), 2);
            }
            SCOPED_TRACE("theta " + std::to_string(s.observer.theta) + " phi " +
                         std::to_string(s.observer.phi));
            EXPECT_LT(std::sqrt(var), 0.04 * expect); // the test can tell a few per cent
            EXPECT_NEAR(f, expect, 3 * std::sqrt(var) + 1.5 * c.depth * expect);
            seen.push_back(f);
        }
        if (c.observers.size() == 2 && c.i_iso == 1) {
            EXPECT_GT(seen[0], 10 * seen[1]);
        }
    }
}

} // namespace

namespace {

// The file holds its observer and units in the header and 511 rows of twelve columns.
// Random walks seen by the observers (the mode that sees dust emission at the time of
// absorption): a clump of grey absorbers beside the source, thick enough for walks, traced with
// the walk on and off in batches. Without scattering the observers see only the clump's
// emission, which the walk must not change. The face the source lights is measured to 1 %; the
// other faces, lit only through the clump, to 10-50 %. Peeling a walk's end off from the point
// of its sphere facing each observer (the packet leaves the sphere straight outward) made that
// face 13 % brighter than exact steps, the sides 55-63 %: the outward exit is a model of the
// diffusion, not the photon's direction, and the walk's end is seen as an isotropic emission
// from its exit point.
TEST(PeelOff, RandomWalksChangeNoFaceOfAThickClump) {
    constexpr int kBatches = 8;
    auto m = clump_beside_source(100.0, 4); // depth 100 per sub-cube, 400 through the clump
    mc::Parameter& p = m->p();
    finish_source(p);
    // The lit face (from -x), the back (+x), a side (+y) and the top (+z).
    const std::vector<mc::Observer> obs = {looking_from(90, 180), looking_from(90, 0),
                                           looking_from(90, 90), looking_from(0, 0)};
    // Per walk setting, observer and batch: the dust light summed over the rows [Jy Hz].
    std::array<std::vector<std::vector<double>>, 2> seen;
    for (int walk = 0; walk < 2; ++walk) {
        p.random_walk = walk == 1;
        seen[static_cast<std::size_t>(walk)].assign(obs.size(), {});
        for (int b = 0; b < kBatches; ++b) {
            mc::clear_counters(p, p.isumuw);
            for (std::int32_t l = 1; l <= p.isumuw; ++l)
                p.tsi(l) = p.tc(l) = 0;
            const auto seds = observe(*m, obs).seds;
            for (std::size_t o = 0; o < obs.size(); ++o) {
                double sum = 0;
                for (std::int32_t j = 1; j <= mc::kNfd; ++j)
                    sum +=
                        seds[o]
                            .flux[static_cast<int>(mc::Light::Dust)][static_cast<std::size_t>(j)] *
                        p.dfd(j);
                seen[static_cast<std::size_t>(walk)][o].push_back(sum);
            }
        }
    }
    for (std::size_t o = 0; o < obs.size(); ++o) {
        double mean[2] = {}, se[2] = {};
        for (int walk = 0; walk < 2; ++walk) {
            const auto& x = seen[static_cast<std::size_t>(walk)][o];
            for (double v : x)
                mean[walk] += v / kBatches;
            for (double v : x)
                se[walk] += (v - mean[walk]) * (v - mean[walk]) / (kBatches - 1.0) / kBatches;
            se[walk] = std::sqrt(se[walk]);
        }
        std::printf("observer %zu: walk on %.5g +- %.2g, off %.5g +- %.2g, ratio %.4f\n", o + 1,
                    mean[1], se[1], mean[0], se[0], mean[1] / mean[0]);
        ASSERT_GT(mean[0], 0);
        if (o == 0) {
            EXPECT_LT(se[0] / mean[0], 0.01) << "the lit face must be measured to 1 %";
        }
        EXPECT_LE(std::fabs(mean[1] - mean[0]), 4 * std::hypot(se[0], se[1]))
            << "observer " << o + 1;
    }
}

TEST(PeelOff, SedFileHeaderAndTable) {
    mc::ObserverSed s;
    s.observer = looking_from(62.5, 10);
    s.lambda.assign(mc::kNfd + 1, 0.0);
    s.source_row.assign(mc::kNfd + 1, 0);
    for (int c = 0; c < mc::kComponents; ++c) {
        s.flux[c].assign(mc::kNfd + 1, 0.0);
        s.error[c].assign(mc::kNfd + 1, 0.0);
    }
    for (int l = 1; l <= mc::kNfd; ++l) {
        s.lambda[l] = 1300.0 / l;
        s.flux[0][l] = 3.0 * l; // direct
        s.flux[2][l] = 1.0;     // dust
        s.error[0][l] = 3.0;
        s.error[2][l] = 4.0;
    }
    s.flux[3][10] = 2.50119e-311; // a subnormal PAH flux is written as 0
    s.error[3][10] = -4e-320;
    testsupport::TempDir d("obs_file");
    mc::write_observer_seds(d.path().string(), {s, s}, kDist);
    std::ifstream in(d.file("observer_2.sed"));
    std::string line, head;
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        if (line[0] == '#') {
            head += line + "\n";
            continue;
        }
        std::istringstream is(line);
        std::vector<double> v;
        for (double x; is >> x;)
            v.push_back(x);
        rows.push_back(v);
    }
    EXPECT_NE(head.find("theta =   62.5000 deg"), std::string::npos) << head;
    EXPECT_NE(head.find("phi =   10.0000 deg"), std::string::npos) << head;
    EXPECT_NE(head.find("distance =  3.08570E+24 cm"), std::string::npos) << head;
    EXPECT_NE(head.find("F_nu [Jy]"), std::string::npos) << head;
    // The first line names the twelve columns, the second gives their units.
    std::istringstream names(head.substr(1, head.find('\n') - 1));
    std::vector<std::string> name;
    for (std::string w; names >> w;)
        name.push_back(w);
    EXPECT_EQ(name, (std::vector<std::string>{"lambda", "total", "sig_total", "direct",
                                              "sig_direct", "scattered", "sig_scat", "dust",
                                              "sig_dust", "pah", "sig_pah", "src"}));
    const std::size_t second = head.find('\n') + 1;
    std::istringstream units(head.substr(second + 1, head.find('\n', second) - second - 1));
    std::vector<std::string> unit;
    for (std::string w; units >> w;)
        unit.push_back(w);
    ASSERT_EQ(unit.size(), 12u);
    EXPECT_EQ(unit[0], "[um]");
    EXPECT_EQ(unit[5], "[Jy]");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(mc::kNfd));
    EXPECT_EQ(rows[9].size(), 12u);
    EXPECT_DOUBLE_EQ(rows[9][0], 130.0);
    EXPECT_DOUBLE_EQ(rows[9][1], 31.0); // total = direct + dust
    EXPECT_DOUBLE_EQ(rows[9][2], 5.0);  // errors added in quadrature
    EXPECT_EQ(rows[9][9], 0.0);
    EXPECT_EQ(rows[9][10], 0.0);
}

} // namespace

namespace {

// Every event's contribution lands in one pixel of the full field: an image summed over its
// pixels equals the SED at its wavelength, in octant and 3-D mode, for source light (a row of
// a source bin) and for dust emission alone (a row without source light).
TEST(PeelOffImages, ImageSummedOverPixelsIsTheSed) {
    for (bool three_d : {false, true}) {
        SCOPED_TRACE(three_d ? "3-D" : "octant");
        ModelSetup sp = ball(three_d, 10);
        auto m = make_model(sp);
        mc::Parameter& p = m->p();
        finish_source(p);
        std::vector<mc::Observer> obs = {looking_from(30, 10), looking_from(90, 0)};
        // 245: dust emission alone; 300 twice (two wavelengths on one dust row).
        const std::vector<int> rows = {300, 450, 245, 300};
        for (auto& o : obs) {
            o.image.pixels = 16;
            for (std::size_t w = 0; w < rows.size(); ++w)
                o.image.wavelengths.push_back(p.welmud(rows[w]) * (w < 3 ? 1.0001 : 0.9999));
        }
        mc::PeelOff peel(mc::peel_model(p), obs, 2);
        peel.begin_transport(false);
        testing::internal::CaptureStdout();
        mc::traceopenmp(*m->s, {&peel});
        testing::internal::GetCapturedStdout();
        const auto seds = peel.finish();
        auto cubes = peel.images();
        ASSERT_EQ(cubes.size(), 2u);
        for (std::size_t o = 0; o < cubes.size(); ++o) {
            const auto tot = seds[o].total();
            for (std::size_t w = 0; w < rows.size(); ++w) {
                EXPECT_EQ(cubes[o].wavelengths[w], p.welmud(rows[w]));
                double sum = 0;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x)
                        sum += cubes[o].at(w, y, x);
                const double f = tot[static_cast<std::size_t>(rows[w])];
                EXPECT_GT(f, 0);
                EXPECT_NEAR(sum, f, 1e-9 * f) << "row " << rows[w];
            }
        }
        // Dust-free light would sit in the source's pixel only; here the ball spreads it.
        int lit = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                lit += cubes[0].at(0, y, x) > 0;
        EXPECT_GT(lit, 10);
    }
}

// The source is a point: its direct light sits in its own pixel (the field's centre) at every
// image wavelength, also at one far from every source bin (13 um here), and nowhere else.
TEST(PeelOffImages, SourceShinesInItsPixelAtEveryImageWavelength) {
    for (bool three_d : {false, true}) {
        SCOPED_TRACE(three_d ? "3-D" : "octant");
        ModelSetup sp;
        sp.three_d = three_d;
        sp.nzyk = 2;
        auto m = make_model(sp);
        mc::Parameter& p = m->p();
        real_source(*m->s, 0);
        const std::vector<int> rows = {200, 350, 430};
        std::vector<mc::Observer> obs = {looking_from(30, 10), looking_from(120, 250)};
        for (auto& o : obs) {
            o.image.pixels = 16;
            for (int l : rows)
                o.image.wavelengths.push_back(p.welmud(l));
        }
        mc::PeelOff peel(mc::peel_model(p), obs, 1);
        peel.begin_transport(false);
        testing::internal::CaptureStdout();
        mc::traceopenmp(*m->s, {&peel});
        testing::internal::GetCapturedStdout();
        const auto seds = peel.finish();
        auto cubes = peel.images();
        ASSERT_EQ(cubes.size(), obs.size());
        for (std::size_t o = 0; o < obs.size(); ++o)
            for (std::size_t w = 0; w < rows.size(); ++w) {
                ASSERT_EQ(cubes[o].wavelengths[w], p.welmud(rows[w]));
                const double f = mc::kJansky * blackbody_lnu(p.lquelle, p.tstar, p.fd(rows[w])) /
                                 (mc::kFourPi * kDist * kDist);
                EXPECT_NEAR(seds[o].flux[0][static_cast<std::size_t>(rows[w])], f, 1e-9 * f);
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x)
                        EXPECT_NEAR(cubes[o].at(w, y, x), x == 8 && y == 8 ? f : 0.0, 1e-9 * f)
                            << "row " << rows[w] << " pixel " << x << "," << y;
            }
    }
}

// A clump on one side of the source, seen in its dust emission: in a 3-D model the clump at
// +x, +z seen from +y lies left of the source (the sky axis e1 = (-sin phi, cos phi, 0) points
// to -x) and above it (the z axis points up); in octant mode the clump stands for its eight
// mirror images, which a view along x shows as four equal blobs, one per quadrant.
TEST(PeelOffImages, OneSidedLightLandsWhereTheGeometryPutsIt) {
    for (bool three_d : {true, false}) {
        SCOPED_TRACE(three_d ? "3-D, clump at +x +z seen from +y" : "octant, seen along x");
        ModelSetup sp;
        sp.three_d = three_d;
        sp.n = three_d ? 16 : 8;
        sp.dgw = 1e17;
        sp.nzyk = 200;
        sp.streams = 2;
        sp.optics = {0.5 / (1e-20 * 3e17), 0.0, 0.0, 0.5};
        const mc::Vec3 at = three_d ? mc::Vec3{4.5e17, 0, 3e17} : mc::Vec3{4.5e17, 2e17, 3e17};
        const double radius = three_d ? 2.5e17 : 1.5e17;
        sp.density = [&](double x, double y, double z) {
            const double dx = x - at[0], dy = y - at[1], dz = z - at[2];
            return dx * dx + dy * dy + dz * dz < radius * radius ? 1e-20 : 0.0;
        };
        auto m = make_model(sp);
        mc::Parameter& p = m->p();
        finish_source(p);
        mc::Observer o = three_d ? looking_from(90, 90) : looking_from(90, 0);
        o.image.pixels = 16;
        o.image.wavelengths = {p.welmud(150)}; // dust emission alone
        // All eight mirror images of every event: the quadrants are then equal but for the
        // placement (one image per event would add the noise of its choice).
        mc::PeelOff peel(mc::peel_model(p), {o}, 2, mc::MirrorImages::All);
        peel.begin_transport(false);
        testing::internal::CaptureStdout();
        mc::traceopenmp(*m->s, {&peel});
        testing::internal::GetCapturedStdout();
        auto cubes = peel.images();
        ASSERT_EQ(cubes.size(), 1u);
        // Light per quadrant: [left/right][below/above].
        double q[2][2] = {}, total = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const double v = cubes[0].at(0, y, x);
                q[x >= 8][y >= 8] += v;
                total += v;
            }
        ASSERT_GT(total, 0);
        if (three_d) {
            EXPECT_GT(q[0][1], 0.99 * total);
        } else {
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b)
                    EXPECT_NEAR(q[a][b] / total, 0.25, 0.01) << "quadrant " << a << b;
        }
    }
}

// A pixel's error is the spread of the packets' contributions, each packet's events seen in
// that pixel summed first. In a dust-free 3-D model every isotropic event adds the same v to
// its pixel: packet 1 is emitted and scattered at A, packet 2 emitted at B. Pixel A holds 2v
// from one packet of two, so its variance is (2v)^2 - (2v)^2 / 2 = 2 v^2 (counted per event
// it would be 0); pixel B holds v, variance v^2 / 2. The source's pixel holds only direct
// light, which is exact.
TEST(PeelOffImages, PixelErrorsCountEachPacketOnce) {
    ModelSetup sp;
    sp.three_d = true;
    auto m = make_model(sp);
    mc::Parameter& p = m->p();
    finish_source(p);
    mc::Observer o = looking_from(90, 90); // e1 = (-1, 0, 0), e2 = (0, 0, 1)
    o.image.pixels = 4;
    o.image.fov = 4e18;
    const std::int32_t row = 150;
    o.image.wavelengths = {p.welmud(row)};
    mc::PeelOff peel(mc::peel_model(p), {o}, 1);
    peel.begin_transport(false);
    std::vector<double> prob(mc::kNfd + 1, 0.0);
    prob[row] = 1.0;
    const mc::Vec3 src{p.xorg, p.yorg, p.zorg}, up{0, 0, 1};
    const mc::Vec3 a{src[0] - 1.5e18, src[1], src[2] + 1.5e18}; // pixel x 3, y 3
    const mc::Vec3 b{src[0] + 1.5e18, src[1], src[2] - 1.5e18}; // pixel x 0, y 0
    mc::Packet p1 = mc::make_packet(a, up, row, 0, mc::Light::Dust);
    peel.emission(0, p1, prob.data());
    mc::Scattering iso;
    iso.isotropic = true;
    peel.scattering(0, p1, iso);
    peel.emission(0, mc::make_packet(b, up, row, 0, mc::Light::Dust), prob.data());
    peel.finish();
    auto cubes = peel.images();
    ASSERT_EQ(cubes.size(), 1u);
    mc::ObserverImageCube& c = cubes[0];
    ASSERT_EQ(c.error.size(), c.data.size());
    const double v = c.at(0, 0, 0); // pixel B: one event
    ASSERT_GT(v, 0);
    EXPECT_NEAR(c.data[(0 * 4 + 3) * 4 + 3], 2 * v, 1e-12 * v);
    EXPECT_NEAR(c.error[(0 * 4 + 3) * 4 + 3], std::sqrt(2.0) * v, 1e-12 * v);
    EXPECT_NEAR(c.error[0], v / std::sqrt(2.0), 1e-12 * v);
    for (std::size_t i = 0; i < c.data.size(); ++i)
        if (i != 0 && i != 15) {
            EXPECT_EQ(c.error[i], 0.0) << "pixel " << i;
        }
}

// The FITS cube reads back with its keywords and its data in [wavelength][y][x] order.
TEST(PeelOffImages, FitsCubeReadsBack) {
    mc::ObserverImageCube c;
    c.observer = looking_from(60, 45);
    c.number = 2;
    c.pixels = 4;
    c.fov = 4e17;
    c.wavelengths = {2.2, 12.0};
    c.data.resize(2 * 16);
    for (std::size_t i = 0; i < c.data.size(); ++i)
        c.data[i] = 0.5 * static_cast<double>(i);
    c.error.resize(c.data.size());
    for (std::size_t i = 0; i < c.error.size(); ++i)
        c.error[i] = 0.01 * static_cast<double>(i);
    testsupport::TempDir d("obs_fits");
    mc::write_observer_images(d.path().string(), {c}, kDist);
    const std::string path = d.file("observer_2.fits");
    fitsfile* f = nullptr;
    int status = 0;
    fits_open_file(&f, path.c_str(), READONLY, &status);
    ASSERT_EQ(status, 0);
    int naxis = 0;
    long axes[3] = {};
    fits_get_img_dim(f, &naxis, &status);
    fits_get_img_size(f, 3, axes, &status);
    EXPECT_EQ(naxis, 3);
    EXPECT_EQ(axes[0], 4);
    EXPECT_EQ(axes[2], 2);
    double v = 0;
    char unit[FLEN_VALUE] = {};
    fits_read_key(f, TSTRING, "BUNIT", unit, nullptr, &status);
    EXPECT_STREQ(unit, "Jy/pixel");
    fits_read_key(f, TDOUBLE, "PIXSCALE", &v, nullptr, &status);
    EXPECT_DOUBLE_EQ(v, 1e17);
    fits_read_key(f, TDOUBLE, "PIXARCS", &v, nullptr, &status);
    EXPECT_NEAR(v, 1e17 / kDist * 180 / M_PI * 3600, 1e-9 * v);
    fits_read_key(f, TDOUBLE, "CDELT1", &v, nullptr, &status);
    EXPECT_NEAR(-v * 3600, 1e17 / kDist * 180 / M_PI * 3600, 1e-9); // east to the left
    fits_read_key(f, TDOUBLE, "WAVE2", &v, nullptr, &status);
    EXPECT_EQ(v, 12.0);
    fits_read_key(f, TDOUBLE, "THETA", &v, nullptr, &status);
    EXPECT_EQ(v, 60.0);
    fits_read_key(f, TDOUBLE, "DISTANCE", &v, nullptr, &status);
    EXPECT_EQ(v, kDist);
    std::vector<double> data(32);
    int nul = 0;
    fits_read_img(f, TDOUBLE, 1, 32, nullptr, data.data(), &nul, &status);
    // The error cube: the extension ERROR, of the same axes and unit.
    std::vector<double> error(32);
    fits_movnam_hdu(f, IMAGE_HDU, const_cast<char*>("ERROR"), 0, &status);
    fits_get_img_size(f, 3, axes, &status);
    fits_read_key(f, TSTRING, "BUNIT", unit, nullptr, &status);
    fits_read_key(f, TDOUBLE, "CDELT1", &v, nullptr, &status);
    fits_read_img(f, TDOUBLE, 1, 32, nullptr, error.data(), &nul, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(data[16 + 1 * 4 + 3], c.at(1, 1, 3));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(axes[2], 2);
    EXPECT_STREQ(unit, "Jy/pixel");
    EXPECT_NEAR(-v * 3600, 1e17 / kDist * 180 / M_PI * 3600, 1e-9);
}

} // namespace
