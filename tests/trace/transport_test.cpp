// Whole-transport physics on small in-memory models: escape statistics of an empty model,
// attenuation by a pure absorber, energy conservation, the thin-cell energy estimate and
// temperatures, reproducibility, PAH events on two threads, and failures inside the region.
#include "io/stop.hpp"
#include "trace_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

namespace {

using namespace tracefix;

long long launched(const Model& m) {
    return static_cast<long long>(mc::kNf) * m.s->par.nzyk;
}

TEST(Transport, EmptyModelEveryPacketEscapesOnceAsStarIsotropically) {
    for (bool three_d : {false, true}) {
        ModelSetup sp;
        sp.three_d = three_d;
        sp.nzyk = 160;
        sp.streams = 2;
        // Mixed refinements: the exit-point arithmetic crosses cubes of 1, 2 and 3 sub-cubes.
        sp.netz = [](int i, int j, int k) { return 1 + (i + 2 * j + k) % 3; };
        auto m = make_model(sp);
        run_transport(*m);
        const mc::Parameter& p = m->p();
        SCOPED_TRACE(three_d ? "3-D" : "octant");
        EXPECT_EQ(p.nphot, launched(*m));
        EXPECT_EQ(table_sum(p.iphs, mc::kNfd, mc::kNdir), launched(*m));
        EXPECT_EQ(table_sum(p.iphd, mc::kNfd, mc::kNdir), 0);
        // |cos theta| of an isotropic source is uniform: equal counts in the nine bins.
        std::vector<double> obs(9), exp9(9, launched(*m) / 9.0);
        for (int t = 1; t <= 9; ++t)
            for (int k = 1; k <= mc::kNf; ++k)
                obs[t - 1] += p.iphs(k, t);
        EXPECT_LT(chi2(obs, exp9), 26.1); // 8 degrees of freedom, p = 0.001
        // By symmetry each face of the cube takes the same share (edges count on both faces).
        std::vector<double> faces;
        for (int a = 1; a <= 3; ++a) {
            double hi = 0, lo = 0;
            for (int k = 1; k <= mc::kNf; ++k) {
                hi += p.iphsmax(k, a);
                lo += p.iphs0(k, a);
            }
            faces.push_back(hi);
            if (three_d)
                faces.push_back(lo);
            else
                EXPECT_EQ(lo, 0) << "the mirror planes are no faces";
        }
        double total = 0;
        for (double f : faces)
            total += f;
        std::vector<double> expf(faces.size(), total / faces.size());
        EXPECT_LT(chi2(faces, expf), three_d ? 20.5 : 13.8); // 5 / 2 dof, p = 0.001
    }
}

// Mean over isotropic octant directions of exp(-tau / max(u)): the escape probability from the
// corner of a uniform cube of optical depth tau along its edges, by an independent Monte Carlo.
double cube_escape_probability(double tau) {
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    const int n = 400000;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double mu = uni(gen), phi = 0.5 * M_PI * uni(gen);
        const double s = std::sqrt(1 - mu * mu);
        const double umax = std::max({s * std::cos(phi), s * std::sin(phi), mu});
        sum += std::exp(-tau / umax);
    }
    return sum / n;
}

TEST(Transport, PureAbsorberLetsThroughEToTheMinusTau) {
    // A uniform cube at production scale (rinner 1e18 cm): tau = 1.2 along an edge.
    ModelSetup sp;
    sp.n = 4;
    sp.dgw = 3.3333e18;
    sp.optics = {1000.0, 0.0, 0.0, 0.5};
    const double rho = 1.2 / (1000.0 * sp.n * sp.dgw);
    sp.density = [rho](double, double, double) { return rho; };
    sp.nzyk = 100;
    sp.streams = 2;
    auto m = make_model(sp);
    run_transport(*m);
    const double n = static_cast<double>(launched(*m));
    const double f = table_sum(m->p().iphs, mc::kNf, mc::kNdir) / n;
    const double expected = cube_escape_probability(1.2);
    EXPECT_NEAR(f, expected, 4 * std::sqrt(expected * (1 - expected) / n) + 1e-3);
    EXPECT_EQ(m->p().nphot, launched(*m)); // the absorbed ones escape later as dust packets
}

// A model whose cell weights W follow an absorption peak at one far-ultraviolet wavelength
// the source does not emit. The deposits of all passages must add up to the discrete
// absorptions (a passage's expected deposit is its expected number of absorptions): counting
// the discrete events on top of the deposits would double the sum. Thin cells with either
// estimator; with the path-length estimate everywhere also cells of absorption depth 0.1 and
// 2 per cell at the source's wavelengths, where the deposits of a path end at the interaction
// point (a deposit up to the cell exit would exceed the events by the untravelled rest).
TEST(Transport, PathLengthDepositsEqualTheAbsorbedPackets) {
    struct Case {
        double tau_c;
        bool everywhere;
    };
    for (const Case k : {Case{0.008, true}, Case{0.008, false}, Case{0.4, true}, Case{8, true}}) {
        ModelSetup sp;
        sp.n = 3;
        sp.netz = [](int, int, int) { return 2; };
        const double rho = 1e-22, s = sp.dgw / 2;
        sp.density = [rho](double, double, double) { return rho; };
        sp.optics = {0.0, 0.0, 0.0, 0.5};
        sp.nzyk = 200;
        auto m = make_model(sp);
        mc::Parameter& p = m->p();
        p.path_length_everywhere = k.everywhere;
        p.stratified_launch = k.everywhere; // as mc --discrete-thick-cells runs it
        const double kpeak = k.tau_c / (rho * s);
        const double klow = 0.25 * kpeak; // tau_a a quarter of tau_c per cell edge
        for (int j = 1; j <= mc::kNfd; ++j) {
            const double ka = j == 505 ? kpeak : klow;
            p.c_abs_si(j) = 0.5 * ka;
            p.c_abs_ac(j) = 0.5 * ka;
        }
        derive_optics(*m->s);
        ASSERT_EQ(p.iabs_max, 505);
        run_transport(*m);
        double deposits = 0, events = 0;
        for (int l = 1; l <= p.isumuw; ++l) {
            const double tau_c = mc::thin_cell_measure(p, p.dicht(l), s);
            deposits += static_cast<double>(p.nabssi(l) + p.nabsc(l)) /
                        static_cast<double>(mc::absorption_weight(tau_c, k.everywhere));
            events += p.iabs(l);
        }
        ASSERT_GT(events, 300) << k.tau_c;
        EXPECT_NEAR(deposits, events, 4 * std::sqrt(events)) << k.tau_c << " " << k.everywhere;
    }
}

// Thin grey grains around the source reach the radiative-equilibrium temperature of the source
// light: kappa L <1/(4 pi r^2)> absorbed = 4 kappa sigma T^4 emitted per gram.
TEST(Transport, ThinGreyCellsReachRadiativeEquilibrium) {
    ModelSetup sp;
    sp.n = 3;
    const double rho = 1e-21;
    sp.density = [rho](double, double, double) { return rho; };
    const double kabs = 0.008 / (rho * sp.dgw);
    sp.optics = {kabs, 0.0, 0.0, 0.5};
    sp.nzyk = 200;
    auto m = make_model(sp);
    run_transport(*m);
    const mc::Parameter& p = m->p();
    double ratio_sum = 0;
    int cells = 0;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
            for (int k = 1; k <= 3; ++k) {
                const int l = p.get_lp(i, j, k, 1, 1, 1);
                if ((i == 1 && j == 1 && k == 1) || p.iabs(l) < 20) continue;
                // <1/r^2> over the cell by the midpoint rule.
                double inv_r2 = 0;
                const int q = 16;
                for (int a = 0; a < q; ++a)
                    for (int b = 0; b < q; ++b)
                        for (int c = 0; c < q; ++c) {
                            const double x = (i - 1 + (a + 0.5) / q) * sp.dgw;
                            const double y = (j - 1 + (b + 0.5) / q) * sp.dgw;
                            const double z = (k - 1 + (c + 0.5) / q) * sp.dgw;
                            inv_r2 += 1.0 / (x * x + y * y + z * z);
                        }
                inv_r2 /= q * q * q;
                const double t_eq = std::pow(sp.lum * inv_r2 / (16 * M_PI * mc::kSigmaSB), 0.25);
                ratio_sum += 0.5 * (p.tsi(l) + p.tc(l)) / t_eq;
                ++cells;
            }
    ASSERT_GE(cells, 5);
    EXPECT_NEAR(ratio_sum / cells, 1.0, 0.04);
}

// A model with every kind of event: thin and thick cells, scattering, absorption, random walks.
ModelSetup mixed_model(int streams) {
    ModelSetup sp;
    sp.n = 4;
    sp.dgw = 3.3333e18;
    sp.netz = [](int i, int j, int k) { return i + j + k == 3 ? 3 : 1; };
    sp.optics = {200.0, 150.0, 0.5, 0.6};
    sp.density = [](double x, double y, double z) {
        const double r = std::sqrt(x * x + y * y + z * z) / 3.3333e18;
        return r < 1.0 ? 3e-20 : 3e-21 / (r * r * r * r);
    };
    sp.nzyk = 20;
    sp.streams = streams;
    return sp;
}

TEST(Transport, EveryLaunchedPacketEscapesExactlyOnceOnOneAndTwoThreads) {
    for (int streams : {1, 2}) {
        auto m = make_model(mixed_model(streams));
        run_transport(*m);
        const mc::Parameter& p = m->p();
        SCOPED_TRACE(streams);
        EXPECT_EQ(p.nphot, launched(*m));
        EXPECT_EQ(table_sum(p.iphs, mc::kNfd, mc::kNdir) + table_sum(p.iphd, mc::kNfd, mc::kNdir),
                  launched(*m));
        long long walks = 0, scatters = 0;
        for (int l = 1; l <= p.isumuw; ++l) {
            scatters += p.isca(l);
            walks += p.nabssi(l) + p.nabsc(l) - p.iabs(l);
        }
        EXPECT_GT(scatters, 0);
        EXPECT_GT(walks, 0) << "the dense core must be crossed by random walks";
        EXPECT_GT(table_sum(p.iphd, mc::kNfd, mc::kNdir), 0);
        EXPECT_EQ(p.nlost, 0);
    }
}

TEST(Transport, OneThreadRunsAreIdentical) {
    auto a = make_model(mixed_model(1));
    auto b = make_model(mixed_model(1));
    run_transport(*a);
    run_transport(*b);
    const mc::Parameter &p = a->p(), &q = b->p();
    EXPECT_EQ(p.iphs.v, q.iphs.v);
    EXPECT_EQ(p.iphd.v, q.iphd.v);
    EXPECT_EQ(p.nabssi.v, q.nabssi.v);
    EXPECT_EQ(p.nabsc.v, q.nabsc.v);
    EXPECT_EQ(p.tsi.v, q.tsi.v);
    EXPECT_EQ(p.tc.v, q.tc.v);
}

// Counts the path's events, and the light of the escaping packets.
struct EventCounter final : mc::Estimator {
    long long emitted = 0, scattered = 0, reemitted = 0, walked = 0, escaped = 0;
    long long escaped_source_light = 0, escaped_dust_light = 0;
    void source_emission(int, const mc::Packet& pk, bool directed) override {
        EXPECT_EQ(pk.light, mc::Light::Direct);
        EXPECT_FALSE(directed);
        ++emitted;
    }
    void scattering(int, const mc::Packet& pk, const mc::Scattering& how) override {
        EXPECT_NE(pk.light, mc::Light::Direct);
        EXPECT_FALSE(how.isotropic);
        ++scattered;
    }
    void reemission(int, const mc::Packet& pk) override {
        EXPECT_EQ(pk.light, mc::Light::Dust);
        ++reemitted;
    }
    void walk_exit(int, const mc::Packet& pk) override {
        EXPECT_EQ(pk.light, mc::Light::Dust);
        ++walked;
    }
    void escape(int, const mc::Packet& pk, const std::array<bool, 3>&,
                const std::array<bool, 3>&) override {
        ++escaped;
        const bool source_light = pk.light == mc::Light::Direct || pk.light == mc::Light::Scattered;
        EXPECT_EQ(source_light, pk.star());
        (source_light ? escaped_source_light : escaped_dust_light) += 1;
    }
};

// Every event of every path reaches an attached estimator exactly once, and attaching one
// changes no result (an estimator draws no random number).
TEST(Transport, EstimatorsSeeEveryEventAndChangeNothing) {
    ModelSetup sp = mixed_model(1);
    sp.nzyk = 5;
    auto plain = make_model(sp);
    auto watched = make_model(sp);
    run_transport(*plain);
    EventCounter count;
    testing::internal::CaptureStdout();
    mc::traceopenmp(*watched->s, {&count});
    testing::internal::GetCapturedStdout();
    const mc::Parameter &p = watched->p(), &q = plain->p();
    EXPECT_EQ(p.iphs.v, q.iphs.v);
    EXPECT_EQ(p.iphd.v, q.iphd.v);
    EXPECT_EQ(p.nabssi.v, q.nabssi.v);
    EXPECT_EQ(p.tsi.v, q.tsi.v);
    long long isca = 0, iabs = 0;
    for (int l = 1; l <= p.isumuw; ++l) {
        isca += p.isca(l);
        iabs += p.iabs(l);
    }
    EXPECT_EQ(count.emitted, launched(*watched));
    EXPECT_EQ(count.escaped, p.nphot);
    EXPECT_EQ(count.scattered, isca);
    EXPECT_EQ(count.reemitted, iabs);
    EXPECT_GT(count.walked, 0);
    EXPECT_EQ(count.escaped_source_light, table_sum(p.iphs, mc::kNfd, mc::kNdir));
    EXPECT_EQ(count.escaped_dust_light, table_sum(p.iphd, mc::kNfd, mc::kNdir));
}

// PAHs that take a large share of the absorption, on two threads.
ModelSetup pah_model() {
    ModelSetup sp = mixed_model(2);
    sp.nzyk = 10;
    return sp;
}
void switch_on_pahs(Model& m) {
    mc::Parameter& p = m.p();
    p.jpah = 1;
    for (int k = 1; k <= mc::kNfd; ++k)
        p.c_abs_pah(k) = 100.0;
}

TEST(Transport, PahEventTablesAgreeWithTheCountersOnTwoThreads) {
    auto m = make_model(pah_model());
    switch_on_pahs(*m);
    run_transport(*m);
    const mc::Parameter& p = m->p();
    const mc::PahEvents& ev = m->s->pah;
    ASSERT_GT(p.ispah, 0);
    long long per_cell = 0;
    std::set<int> cells;
    for (int l = 1; l <= p.isumuw; ++l) {
        per_cell += p.iabspah(l);
        if (p.iabspah(l) > 0) cells.insert(l);
    }
    EXPECT_EQ(per_cell, p.ispah);
    std::set<int> listed;
    for (int i = 1; i <= ev.iwp; ++i)
        EXPECT_TRUE(listed.insert(ev.lp_zu_iwp(i)).second) << "cell listed twice";
    EXPECT_EQ(listed, cells);
    std::vector<int> counted(static_cast<std::size_t>(p.isumuw) + 1);
    for (int n = 1; n <= p.ispah; ++n) {
        ++counted[static_cast<std::size_t>(ev.ipahlp(n))];
        EXPECT_GE(ev.ipahfr(n), 1);
        EXPECT_LE(ev.ipahfr(n), mc::kNfd);
    }
    for (int l = 1; l <= p.isumuw; ++l)
        EXPECT_EQ(counted[static_cast<std::size_t>(l)], p.iabspah(l));
    // A PAH-absorbed packet ends: it is neither escaped nor lost.
    EXPECT_EQ(p.nphot + p.ispah, launched(*m));
}

TEST(Transport, CellsWithoutPahsRecordNoPahEvents) {
    ModelSetup sp = pah_model();
    sp.nzyk = 4;
    auto m = make_model(sp);
    switch_on_pahs(*m);
    mc::Parameter& p = m->p();
    // PAHs destroyed everywhere but in the inner cube's cells.
    const int inner = p.netsum(1, 1, 1);
    for (int l = inner + 1; l <= p.isumuw; ++l)
        p.inopah(l) = 1;
    run_transport(*m);
    ASSERT_GT(p.ispah, 0);
    for (int n = 1; n <= p.ispah; ++n)
        EXPECT_LE(m->s->pah.ipahlp(n), inner) << "event in a cell without PAHs";
    EXPECT_EQ(p.nphot + p.ispah, launched(*m));
}

TEST(Transport, AStopInsideTheRegionEndsTheRunWithItsMessage) {
    auto m = make_model(pah_model());
    switch_on_pahs(*m);
    m->s->pah.mpabs = 5;
    try {
        run_transport(*m);
        FAIL() << "the full event table must stop the run";
    } catch (const mc::Stop& e) {
        EXPECT_EQ(std::string(e.what()), " ispah= mpabs");
    }
    EXPECT_EQ(m->p().ispah, 5); // the last event is stored before the stop
}

// Another thread may reach the PAH test after the tables were filled and before it sees the
// stop: its event must not be written past the tables.
TEST(Transport, AFullEventTableTakesNoFurtherEvent) {
    auto m = make_model(pah_model());
    switch_on_pahs(*m);
    mc::PahEvents& ev = m->s->pah;
    ev.mpabs = 3;
    ev.allocate();
    mc::Parameter& p = m->p();
    p.ispah = ev.mpabs;
    mc::TransportShared sh(*m->s);
    std::int32_t flag = 0;
    EXPECT_THROW(mc::pahabs(sh, p, 200, 1, 0.0, flag), mc::Stop);
    EXPECT_EQ(p.ispah, 3);
    EXPECT_EQ(p.iabspah(1), 0);
    EXPECT_EQ(ev.iwp, 0);
    EXPECT_EQ(flag, 0);
}

TEST(Transport, AsymmetryParameterOfOneIsRefusedBeforeTracing) {
    auto m = make_model(ModelSetup{});
    m->p().g_si(200) = 1.0;
    testing::internal::CaptureStdout();
    std::string message;
    try {
        mc::traceopenmp(*m->s);
    } catch (const mc::Stop& e) {
        message = e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(message, "g outside allowed range");
    EXPECT_NE(out.find("wavelength"), std::string::npos) << out;
    EXPECT_EQ(m->p().nphot, 0) << "nothing traced";
}

TEST(Transport, ProgressTableHasFiveStartRowsAndTenNumberedRows) {
    ModelSetup sp;
    sp.nzyk = 2;
    auto m = make_model(sp);
    m->p().ivnzyk(100) = 0; // a bin without packets still runs
    std::istringstream in(run_transport(*m));
    std::vector<std::string> rows;
    for (std::string l; std::getline(in, l);)
        if (l.size() > 10 && l.substr(4, 6) == "  / 10") rows.push_back(l);
    ASSERT_EQ(rows.size(), 15u);
    for (int r = 0; r < 15; ++r) {
        const int numerator = r < 5 ? 0 : r - 4;
        EXPECT_EQ(std::stoi(rows[static_cast<std::size_t>(r)].substr(0, 4)), numerator);
    }
    EXPECT_EQ(std::stoll(rows[0].substr(21, 14)), 0) << rows[0];
    EXPECT_EQ(m->p().nphot, launched(*m) - 2);
}

TEST(Transport, GasAbsorbedPacketOnTheBoundaryIsNotCountedAsEscaped) {
    // One main cube, one cell: the first step reaches the outer faces, where gas takes every
    // packet (tau_V >= 1 there, tau_gas huge).
    ModelSetup sp;
    sp.n = 1;
    sp.density = [](double, double, double) { return 1e-20; };
    sp.optics = {1e-30, 0.0, 0.0, 0.5};
    sp.nzyk = 4;
    auto m = make_model(sp);
    mc::Parameter& p = m->p();
    p.jgas = 1;
    for (int k = 1; k <= mc::kNfd; ++k) {
        p.c_gas(k) = 1e30;
        p.c_sca_si(k) = 1e-30;
    }
    p.c_ext_si(p.ivisd) = 1e3 / (1e-20 * sp.dgw);
    run_transport(*m);
    EXPECT_EQ(p.iabsgas, launched(*m));
    EXPECT_EQ(p.nphot, 0);
}

// The first scattering of each packet of the observing pass.
struct FirstScatterings final : mc::Estimator {
    std::vector<mc::Vec3> at, u_in;
    void scattering(int, const mc::Packet& pk, const mc::Scattering& how) override {
        if (pk.nscat != 1) return;
        at.push_back(pk.p());
        u_in.push_back(how.u_in);
    }
};

// A flight of the observing pass walks the straight line, reflected at the octant mode's mirror
// planes, to an exponentially distributed extinction depth: through a uniform pure scatterer
// (one unit of depth per main cube, cubes of 1, 2 and 3 sub-cubes per edge) a packet aimed at
// the plane x = 0 scatters first on its reflected line, arriving in the reflected direction,
// at distances whose law is 1 - exp(-s) up to the boundary, and escapes unscattered with
// probability exp(-chord).
TEST(ObservingFlight, FirstScatteringsLieAtExponentialDepthsOnTheReflectedLine) {
    ModelSetup sp;
    sp.n = 4;
    sp.dgw = 1.0;
    sp.netz = [](int i, int j, int k) { return 1 + (i + j + k) % 3; };
    sp.density = [](double, double, double) { return 1.0; };
    sp.optics = {0.0, 1.0, 0.0, 0.5};
    sp.i_iso = 0;
    auto m = make_model(sp);
    FirstScatterings first;
    m->events.add(first);
    mc::TransportShared sh(*m->s);
    mc::TransportModel model = mc::transport_model(*m->s);
    model.observing = true;
    mc::TraceContext t(model, sh, m->events, m->s->rng, 0);
    const mc::Vec3 p0{0.5, 1.3, 1.7};
    mc::Vec3 u{-1.0, 0.2, 0.3};
    const double norm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& c : u)
        c /= norm;
    // The unfolded line leaves the grid where x reaches -4, y or z 4.
    const double chord =
        std::min({(4.0 + p0[0]) / -u[0], (4.0 - p0[1]) / u[1], (4.0 - p0[2]) / u[2]});
    const int n = 20000;
    for (int k = 0; k < n; ++k) {
        mc::Packet pk = mc::make_packet(p0, u, 300, 0, mc::Light::Dust);
        mc::fly_observing_packet(t, pk);
    }
    const double escaped = n - static_cast<double>(first.at.size());
    const double p_escape = std::exp(-chord);
    EXPECT_NEAR(escaped, n * p_escape, 4 * std::sqrt(n * p_escape * (1 - p_escape)));
    // Distances in 8 bins of equal probability below the chord.
    const int bins = 8;
    std::vector<double> obs(bins, 0.0), expct(bins, 0.0);
    for (std::size_t k = 0; k < first.at.size(); ++k) {
        const mc::Vec3& q = first.at[k];
        const double s = (q[1] - p0[1]) / u[1];
        ASSERT_GE(s, 0.0);
        ASSERT_LE(s, chord * (1 + 1e-12));
        EXPECT_NEAR(q[0], std::fabs(p0[0] + s * u[0]), 1e-9) << k;
        EXPECT_NEAR(q[2], p0[2] + s * u[2], 1e-9) << k;
        const double ux = p0[0] + s * u[0] < 0 ? -u[0] : u[0];
        EXPECT_NEAR(first.u_in[k][0], ux, 1e-12) << k;
        const double f = (1 - std::exp(-s)) / (1 - p_escape); // in [0, 1]
        obs[static_cast<std::size_t>(std::min(bins - 1, static_cast<int>(f * bins)))] += 1;
    }
    for (double& e : expct)
        e = static_cast<double>(first.at.size()) / bins;
    // 7 degrees of freedom: 24.3 is the 0.1 % point.
    EXPECT_LT(chi2(obs, expct), 24.3);
}

TEST(Transport, PacketWithUndefinedPositionIsEndedAndCounted) {
    auto m = make_model(ModelSetup{});
    mc::TransportShared sh(*m->s);
    mc::TraceContext t(mc::transport_model(*m->s), sh, m->events, m->s->rng, 0);
    mc::Packet pk =
        mc::make_packet({std::nan(""), 0, 0}, {0.6, 0.0, 0.8}, 300, 1, mc::Light::Direct);
    testing::internal::CaptureStdout();
    mc::go_trace(t, pk);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("isnan"), std::string::npos);
    EXPECT_EQ(m->p().nlost, 1);
    EXPECT_EQ(m->p().nphot, 0);
}

} // namespace
