// The observing pass from the converged state: its cells emit what the results say they
// absorbed, it returns that power to the observers, sees a dust-free model as the transport's
// observers do, and touches nothing the binned results are made of.
#include "observe/observe_fixture.hpp"
#include "observe/observing_pass.hpp"
#include "results/results.hpp"
#include "trace/trace_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace tracefix;
using namespace observefix;

// Runs the observing pass over the current state of m (console captured).
std::vector<mc::ObserverSed> observe_pass(Model& m, const std::vector<mc::Observer>& obs,
                                          std::int64_t packets) {
    mc::RandomSource rng;
    mc::observing_streams(m.s->rng, rng);
    mc::PeelOff peel(mc::peel_model(m.p()), obs, mc::transport_threads(rng));
    mc::ObservingSettings set;
    set.packets = packets;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mc::observe_converged_state(*m.s, {}, peel, set, rng);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return peel.finish();
}

const std::vector<mc::Observer> kObservers = {looking_from(0, 0),    looking_from(30, 0),
                                              looking_from(90, 45),  looking_from(137, 300),
                                              looking_from(60, 200), looking_from(180, 0)};

// Summed over frequency [Jy Hz]: one component and its error (rows of one packet are
// correlated: the errors are added linearly, an upper bound).
std::pair<double, double> band_sum(const mc::ObserverSed& s, int comp, const mc::Parameter& p) {
    double f = 0, e = 0;
    for (int l = 1; l <= mc::kNfd; ++l) {
        f += s.flux[comp][static_cast<std::size_t>(l)] * p.dfd(l);
        e += s.error[comp][static_cast<std::size_t>(l)] * p.dfd(l);
    }
    return {f, e};
}

// The power a cell emits in the pass is what the results turned into its temperature: the
// inverse of the table interpolation, inside the table and beyond both of its ends.
TEST(ObservingPass, CellsEmitThePowerTheirCountersAbsorbed) {
    ModelSetup sp;
    sp.optics.kabs = 100;
    sp.density = [](double, double, double) { return 1e-22; };
    auto m = make_model(sp);
    mc::Parameter& p = m->p();
    // Counters in weighted units: from almost nothing to far beyond the table's top.
    const std::int64_t counts[] = {1, 1000, 123456789, 5'000'000'000'000, 400'000'000'000'000'000};
    std::vector<double> packets;
    for (std::int32_t l = 1; l <= 5; ++l) {
        p.nabssi(l) = counts[l - 1];
        p.nabsc(l) = counts[5 - l];
        const double tau = mc::thin_cell_measure(p, p.dicht(l), p.dgw);
        packets.push_back(static_cast<double>(counts[l - 1]) /
                          static_cast<double>(mc::absorption_weight(tau, true)));
    }
    mc::temperatures_from_counts(*m->s);
    const double mass = p.dgw * p.dgw * p.dgw * 1e-22;
    for (std::int32_t l = 1; l <= 5; ++l) {
        const double got = mc::species_power(p, true, p.tsi(l), mass);
        EXPECT_NEAR(got, packets[l - 1], 1e-9 * packets[l - 1]) << "T = " << p.tsi(l);
    }
    EXPECT_EQ(mc::species_power(p, true, -5800, mass), 0.0); // the source cell's marker
    EXPECT_EQ(mc::species_power(p, false, 300, 0.0), 0.0);
}

// A spectrum of two species at their own temperatures: each species' share of the
// probabilities is its share of the power, and each follows kappa B_nu(T).
TEST(ObservingPass, CellSpectrumSplitsThePowerBySpecies) {
    ModelSetup sp;
    sp.optics.kabs = 100;
    auto m = make_model(sp);
    mc::Parameter& p = m->p();
    for (int j = 1; j <= mc::kNfd; ++j)
        p.c_abs_ac(j) = 3 * p.c_abs_si(j) * std::pow(p.welmud(j), -1.0);
    std::vector<double> prob(mc::kNfd + 1), si(mc::kNfd + 1), c(mc::kNfd + 1);
    mc::cell_emission_probabilities(p, 3.0, 800.0, 1.0, 150.0, prob.data());
    mc::cell_emission_probabilities(p, 1.0, 800.0, 0.0, 150.0, si.data());
    mc::cell_emission_probabilities(p, 0.0, 800.0, 1.0, 150.0, c.data());
    double sum = 0;
    for (int j = 1; j <= mc::kNfd; ++j) {
        EXPECT_NEAR(prob[j], 0.75 * si[j] + 0.25 * c[j], 1e-12);
        sum += prob[j];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // Ratio of two rows of one species: kappa B_nu(T) dnu.
    const int a = 350, b = 250;
    const double expect = mc::bpl(p.fd(a), p.fd3(a), 800.0) * p.dfd(a) /
                          (mc::bpl(p.fd(b), p.fd3(b), 800.0) * p.dfd(b));
    EXPECT_NEAR(si[a] / si[b], expect, 1e-9 * expect);
}

// Without dust the pass's observers see the source exactly as the transport's did: the direct
// light of every bin, nothing else.
TEST(ObservingPass, DustFreeModelSeesTheSourceAsTheTransportsObserversDo) {
    for (bool three_d : {false, true}) {
        SCOPED_TRACE(three_d ? "3-D" : "octant");
        ModelSetup sp;
        sp.three_d = three_d;
        sp.nzyk = 3;
        sp.streams = 2;
        auto m = make_model(sp);
        finish_source(m->p());
        mc::PeelOff during(mc::peel_model(m->p()), kObservers, 2);
        during.begin_transport(false);
        testing::internal::CaptureStdout();
        mc::traceopenmp(*m->s, {&during});
        testing::internal::GetCapturedStdout();
        const auto before = during.finish();
        const auto after = observe_pass(*m, kObservers, 0);
        for (std::size_t o = 0; o < kObservers.size(); ++o)
            for (int k = 1; k <= mc::kNf; ++k) {
                const auto l = static_cast<std::size_t>(m->p().jd(k));
                const double f = before[o].flux[0][l];
                EXPECT_GT(f, 0);
                EXPECT_NEAR(after[o].flux[0][l], f, 1e-6 * f);
                EXPECT_EQ(after[o].flux[1][l] + after[o].flux[2][l] + after[o].flux[3][l], 0.0);
            }
    }
}

// A ball of grey dust between 0.5e17 and 3.5e17 cm around the source in a 3-D grid of 8^3
// main cubes (column density 1e-20 g/cm^3 times 3e17 cm through the shell, kBallColumn).
constexpr double kBallColumn = 1e-20 * 3e17; // [g/cm^2]
ModelSetup dusty_ball(int nzyk, int streams, const Grey& optics) {
    ModelSetup sp;
    sp.three_d = true;
    sp.n = 8;
    sp.dgw = 1e17;
    sp.nzyk = nzyk;
    sp.streams = streams;
    sp.optics = optics;
    sp.density = [](double x, double y, double z) {
        const double r = std::sqrt(x * x + y * y + z * z);
        return r > 0.5e17 && r < 3.5e17 ? 1e-20 : 0.0;
    };
    return sp;
}

// Snapshot of everything the binned results and the transport's reproducibility rest on.
struct Snapshot {
    std::vector<std::int64_t> si, c;
    std::vector<double> tsi, tc;
    std::vector<std::int32_t> iphd, iphs, isca, iabs;
    std::vector<std::uint32_t> streams;
    explicit Snapshot(const mc::State& s)
        : si(s.par.nabssi.v.begin(), s.par.nabssi.v.end()),
          c(s.par.nabsc.v.begin(), s.par.nabsc.v.end()),
          tsi(s.par.tsi.v.begin(), s.par.tsi.v.end()), tc(s.par.tc.v.begin(), s.par.tc.v.end()),
          iphd(s.par.iphd.v.begin(), s.par.iphd.v.end()),
          iphs(s.par.iphs.v.begin(), s.par.iphs.v.end()),
          isca(s.par.isca.v.begin(), s.par.isca.v.end()),
          iabs(s.par.iabs.v.begin(), s.par.iabs.v.end()), streams(s.rng.streams.state) {}
    bool operator==(const Snapshot&) const = default;
};

// An optically thin absorbing and scattering ball: the pass's observers receive, averaged
// over directions, the source light the dust absorbed (the cells emit more than that, what
// they absorbed of each other's emission included, and the pass loses that part again on the
// way out); the pass leaves counters, temperatures, escape counts and the transport's random
// streams as they were, and repeats itself, on one thread and on two.
TEST(ObservingPass, ThinModelReturnsTheAbsorbedPowerAndTouchesNothing) {
    // Two threads split the cells' packets between them: each cell must still send its own.
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // tau about 0.1
        const ModelSetup sp =
            dusty_ball(200, threads, {0.1 / kBallColumn, 0.05 / kBallColumn, 0.3});
        auto m = make_model(sp);
        mc::Parameter& p = m->p();
        finish_source(p);
        run_transport(*m);
        testing::internal::CaptureStdout();
        mc::temperatures_from_counts(*m->s);
        testing::internal::GetCapturedStdout();
        // Source light absorbed: the source packets that did not escape as source light.
        const double launched = static_cast<double>(sp.nzyk) * mc::kNf;
        const double lost = launched - table_sum(p.iphs, mc::kNf, mc::kNdir);
        const double absorbed = lost * p.epak * m->s->con.cc3,
                     absorbed_err = absorbed / std::sqrt(lost);
        ASSERT_GT(absorbed, 0.05 * p.lquelle);
        const Snapshot before(*m->s);
        const auto first = observe_pass(*m, kObservers, 40000);
        EXPECT_TRUE(Snapshot(*m->s) == before);
        double mean = 0, err = 0;
        for (const auto& s : first) {
            const auto d = band_sum(s, 2, p); // dust emission [Jy Hz]
            mean += d.first / kObservers.size();
            err += d.second / kObservers.size();
        }
        const double seen = mean * mc::kFourPi * kDist * kDist / mc::kJansky;
        EXPECT_LT(err, 0.02 * mean);
        const double seen_err = err * mc::kFourPi * kDist * kDist / mc::kJansky;
        // A nearly spherical model seen from six directions: their spread is part of the noise.
        EXPECT_NEAR(seen, absorbed, 3 * std::hypot(seen_err, absorbed_err) + 0.02 * absorbed);
        const auto second = observe_pass(*m, kObservers, 40000);
        for (std::size_t o = 0; o < first.size(); ++o)
            EXPECT_EQ(first[o].total(), second[o].total());
    }
}

// Grains that hardly scatter (albedo 0.04): the pass follows a packet after its emission only
// with probability q = 0.4 and then with 2.5 times its weight. The source light scattered
// toward the observers must still be what the transport's own observers see of its events,
// which follow every packet.
TEST(ObservingPass, PacketsFollowedByRouletteKeepTheScatteredLight) {
    // tau about 1
    auto m = make_model(dusty_ball(400, 1, {0.96 / kBallColumn, 0.04 / kBallColumn, 0.0}));
    mc::Parameter& p = m->p();
    finish_source(p);
    const std::vector<mc::Observer> two = {looking_from(30, 0), looking_from(120, 200)};
    mc::PeelOff during(mc::peel_model(p), two, 1);
    during.begin_transport(false);
    testing::internal::CaptureStdout();
    mc::traceopenmp(*m->s, {&during});
    mc::temperatures_from_counts(*m->s);
    testing::internal::GetCapturedStdout();
    const auto seen_during = during.finish();
    const auto seen_after = observe_pass(*m, two, 400000);
    // Source light scattered toward the observers, their mean [Jy Hz] and its error. A
    // scattering adds to its packet's row only: the rows' errors add in quadrature.
    const auto scattered = [&](const std::vector<mc::ObserverSed>& seds) {
        double f = 0, v = 0;
        for (const auto& sed : seds)
            for (int l = 1; l <= mc::kNfd; ++l) {
                const auto r = static_cast<std::size_t>(l);
                f += sed.flux[1][r] * p.dfd(l) / static_cast<double>(seds.size());
                v += std::pow(sed.error[1][r] * p.dfd(l) / static_cast<double>(seds.size()), 2);
            }
        return std::pair{f, std::sqrt(v)};
    };
    const auto [f_during, e_during] = scattered(seen_during);
    const auto [f_after, e_after] = scattered(seen_after);
    ASSERT_GT(f_during, 0);
    EXPECT_LT(e_after, 0.1 * f_after);
    EXPECT_NEAR(f_after, f_during, 3 * std::hypot(e_during, e_after))
        << "errors " << e_after << " (pass), " << e_during << " (transport)";
}

} // namespace
