// The modified random walk on dense synthetic cells: the thickness threshold, the jump (inside
// its cell from any start point), the mean energy deposited against the diffusion solution,
// its split between the species, the temperature of a species that has absorbed nothing, and
// termination in extremely thick cells at production scale.
#include "trace_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace tracefix;

// One main cube of one cell in octant mode with grey grains (purely absorbing by default).
struct WalkCell {
    std::unique_ptr<Model> m;
    std::unique_ptr<mc::TransportShared> sh;
    std::unique_ptr<mc::TraceContext> t;
    double dgw = 3.3333e18;
    explicit WalkCell(double rho, Grey optics = {100.0, 0.0, 0.0, 0.5}) {
        ModelSetup sp;
        sp.n = 1;
        sp.dgw = dgw;
        sp.optics = optics;
        sp.density = [rho](double, double, double) { return rho; };
        m = make_model(sp);
        context();
    }
    // A new context, for a model whose optics a test changed.
    void context() {
        sh = std::make_unique<mc::TransportShared>(*m->s);
        t = std::make_unique<mc::TraceContext>(mc::transport_model(*m->s), *sh, m->events,
                                               m->s->rng, 0);
    }
    mc::Parameter& p() { return m->p(); }
    double mass() { return std::pow(dgw, 3) * p().dicht(1); }
    mc::CellBox box() const { return {{0.5 * dgw, 0.5 * dgw, 0.5 * dgw}, dgw}; }
    // Rosseland depth of the radius dgw/2 for the cell's mean temperature 0 (table point 1).
    double depth_per_rho() { return 0.5 * dgw * p().c_ross(1); }
};

TEST(RandomWalk, RunsOnlyFromARosselandDepthOfTen) {
    for (double depth : {9.99, 10.01}) {
        WalkCell probe(1.0);
        WalkCell c(depth / probe.depth_per_rho());
        mc::Vec3 p{0.5 * c.dgw, 0.5 * c.dgw, 0.5 * c.dgw}, u{0.6, 0.0, 0.8};
        const mc::Vec3 p0 = p, u0 = u;
        mc::CubePos cp;
        int jf = 300;
        const bool walked = mrw(*c.t, 1, jf, cp, c.mass(), c.box(), p, u);
        EXPECT_EQ(walked, depth > 10) << depth;
        if (!walked) {
            EXPECT_EQ(p, p0);
            EXPECT_EQ(u, u0);
            EXPECT_EQ(jf, 300);
            EXPECT_EQ(c.p().nabssi(1) + c.p().nabsc(1), 0);
            EXPECT_EQ(c.p().tsi(1) + c.p().tc(1), 0.0);
        } else {
            // The jump ends on the sphere of radius R = dgw/2, inside the cell.
            const double r = std::sqrt(std::pow(p[0] - p0[0], 2) + std::pow(p[1] - p0[1], 2) +
                                       std::pow(p[2] - p0[2], 2));
            EXPECT_NEAR(r / (0.5 * c.dgw), 1.0, 1e-6);
            for (double q : p) {
                EXPECT_GE(q, 0.0);
                EXPECT_LE(q, c.dgw);
            }
            EXPECT_GT(c.p().tsi(1) + c.p().tc(1), 0.0);
        }
    }
}

TEST(RandomWalk, MeanDepositIsTheMeanDiffusionTimeTimesTheAbsorptionRate) {
    // Escape from the centre of a sphere of radius R takes <t> = R^2 / (6 D) on average, with
    // D = 1 / (3 rho kappa_R); meanwhile rho kappa_P <t> packets are absorbed.
    WalkCell probe(1.0);
    WalkCell c(50.0 / probe.depth_per_rho());
    mc::Parameter& p = c.p();
    const double r = 0.5 * c.dgw, rho = p.dicht(1);
    const double expected = r * r * rho * p.c_ross(1) / 2.0 * rho * p.c_planck(1);
    const int walks = 20000;
    double deposited = 0;
    for (int i = 0; i < walks; ++i) {
        mc::Vec3 x{r, r, r}, u{0.6, 0.0, 0.8};
        mc::CubePos cp;
        int jf = 300;
        const std::int64_t before = p.nabssi(1) + p.nabsc(1);
        ASSERT_TRUE(mrw(*c.t, 1, jf, cp, c.mass(), c.box(), x, u));
        deposited += static_cast<double>(p.nabssi(1) + p.nabsc(1) - before);
        p.tsi(1) = p.tc(1) = 0; // keep the mean temperature, and so the opacities, fixed
    }
    EXPECT_NEAR(deposited / walks / expected, 1.0, 0.03);
}

TEST(RandomWalk, SpeciesNeverAbsorbingStaysAtTheBottomOfTheTable) {
    WalkCell probe(1.0);
    WalkCell c(20.0 / probe.depth_per_rho());
    mc::Parameter& p = c.p();
    // Carbon never absorbs: every update goes to silicate; a forced carbon update with an
    // empty counter must not produce a negative temperature.
    const mc::TemperatureUpdate up = mc::update_temperature(*c.t, 1, false, 0.0);
    EXPECT_GT(up.t, 0.0);
    EXPECT_GT(p.tc(1), 0.0);
}

TEST(RandomWalk, JumpStaysInsideItsCellFromAnyStartPoint) {
    // One main cube refined into 4^3 sub-cubes of edge h, at a Rosseland depth of 50 over h/2
    // (at the temperature of a cold cell, kept cold). The packet starts in sub-cube (2,2,2),
    // [h, 2h]^3, moving along u: its cell is the one its step runs through, as on the packet
    // path. The sphere is the distance to the nearest face: on a face, edge or corner it is 0
    // and the packet takes an ordinary step (no walk); below a depth of 10 likewise. Its
    // neighbours are empty: the sphere may not reach over them.
    ModelSetup sp;
    sp.n = 1;
    sp.dgw = 4e16;
    sp.netz = [](int, int, int) { return 4; };
    sp.optics = {100.0, 0.0, 0.0, 0.5};
    const double h = sp.dgw / 4;
    auto m = make_model(sp);
    mc::Parameter& p = m->p();
    const std::int32_t cell = p.get_lp(1, 1, 1, 2, 2, 2);
    const double rho = 50.0 / (0.5 * h * p.c_ross(1));
    p.dicht(cell) = rho;
    mc::TransportShared sh(*m->s);
    mc::TraceContext t(mc::transport_model(*m->s), sh, m->events, m->s->rng, 0);
    const mc::Vec3 up{0.8, 0.36, 0.48}, down{-0.8, -0.36, -0.48};
    const double thin = 0.5 * 9.0 / 50.0, thick = 0.5 * 11.0 / 50.0; // depth 9 and 11 [h]
    struct Case {
        const char* what;
        mc::Vec3 start; // [h]
        mc::Vec3 u;
        double r; // expected sphere radius [h]; 0: no walk
    };
    const Case cases[] = {
        {"centre", {1.5, 1.5, 1.5}, up, 0.5},
        {"off centre", {1.2, 1.7, 1.55}, up, 0.2},
        {"entry face, low x", {1.0, 1.5, 1.5}, up, 0},
        {"entry face, high x", {2.0, 1.5, 1.5}, down, 0},
        {"entry face, low z", {1.5, 1.5, 1.0}, up, 0},
        {"edge", {1.0, 1.0, 1.5}, up, 0},
        {"corner", {1.0, 1.0, 1.0}, up, 0},
        {"far corner", {2.0, 2.0, 2.0}, down, 0},
        {"thin sphere beside a face", {1.0 + thin, 1.5, 1.5}, up, 0},
        {"thick sphere beside a face", {1.5, 2.0 - thick, 1.5}, down, thick},
        {"thick sphere in a corner", {1.0 + thick, 1.0 + thick, 1.0 + thick}, up, thick},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 50; ++i) {
            mc::Ray ray{{c.start[0] * h, c.start[1] * h, c.start[2] * h}, c.u, {}};
            p.check_near_border_gw(ray.p, ray.c);
            mc::RayStep rs;
            p.ray_step(ray, rs);
            ASSERT_EQ(rs.l, cell);
            const mc::Vec3 p0 = ray.p;
            int jf = 300;
            p.tsi(cell) = p.tc(cell) = 0;
            const bool walked =
                mrw(t, rs.l, jf, ray.c, std::pow(h, 3) * rho, p.step_cell(rs), ray.p, ray.u);
            ASSERT_EQ(walked, c.r > 0);
            if (!walked) {
                EXPECT_EQ(ray.p, p0);
                break;
            }
            const double jump =
                std::sqrt(std::pow(ray.p[0] - p0[0], 2) + std::pow(ray.p[1] - p0[1], 2) +
                          std::pow(ray.p[2] - p0[2], 2));
            EXPECT_NEAR(jump / h, c.r, 1e-9);
            for (double q : ray.p) {
                EXPECT_GE(q, h * (1 - 1e-12));
                EXPECT_LE(q, 2 * h * (1 + 1e-12));
            }
        }
    }
}

TEST(RandomWalk, DepositSplitsByThePlanckMeanAbsorptionAtTheCellTemperature) {
    // Silicate absorbs 100 times more than carbon shortward of 1 um and as much as carbon
    // longward. An ultraviolet packet sees almost pure silicate (99 %), but the radiation that
    // diffuses through a 100 K cell is thermal, far in the infrared, where the two species
    // absorb equally: the deposit and the species that takes the update are split half and half.
    WalkCell c(1.0);
    mc::Parameter& p = c.p();
    for (int k = 1; k <= mc::kNfd; ++k) {
        p.c_abs_ac(k) = 1.0;
        p.c_abs_si(k) = p.weld(k) < 1e-4 ? 100.0 : 1.0;
    }
    derive_optics(*c.m->s);
    p.dicht(1) = 50.0 / (0.5 * c.dgw * 2.0); // depth 50 (kappa_R = 2 in the infrared)
    c.context();
    const int walks = 2000;
    int silicate_updates = 0;
    for (int i = 0; i < walks; ++i) {
        p.tsi(1) = p.tc(1) = 100.0;
        mc::Vec3 x{0.5 * c.dgw, 0.5 * c.dgw, 0.5 * c.dgw}, u{0.6, 0.0, 0.8};
        mc::CubePos cp;
        int jf = 450; // 0.1 um
        ASSERT_GT(p.c_abs_si(jf) / (p.c_abs_si(jf) + p.c_abs_ac(jf)), 0.99);
        ASSERT_TRUE(mrw(*c.t, 1, jf, cp, c.mass(), c.box(), x, u));
        if (p.tsi(1) != 100.0) ++silicate_updates;
    }
    const double si = static_cast<double>(p.nabssi(1)), total = si + p.nabsc(1);
    ASSERT_GT(total, 1e5);
    EXPECT_NEAR(si / total, 0.5, 0.01);
    EXPECT_NEAR(silicate_updates / static_cast<double>(walks), 0.5, 0.05);
}

TEST(RandomWalk, SpeciesWithAnEmptyCounterTakesTheTemperatureOfZeroEnergy) {
    // Strongly scattering grains: the Rosseland mean (of the extinction) is 1e8 times the
    // Planck mean (of the absorption), so a walk deposits far less than half a packet (the
    // counters hold packets times the cell's weight W). The species that takes the update must
    // get the temperature of zero absorbed energy, not the far lower one of the negative
    // energy N - 0.5 (the earlier estimator's rule for thick cells, which the walk follows
    // there; with the path lengths everywhere it reads N itself, which is never negative).
    const Grey scattering{1e-6, 100.0, 0.0, 0.5};
    WalkCell probe(1.0, scattering);
    WalkCell c(20.0 / (0.5 * probe.dgw * 100.0), scattering);
    mc::Parameter& p = c.p();
    p.path_length_everywhere = false;
    c.context();
    const double t_set = 100.0;
    const double t_si = mc::update_temperature(*probe.t, 1, true, 0.0).t;
    const double t_c = mc::update_temperature(*probe.t, 1, false, 0.0).t;
    for (int i = 0; i < 200; ++i) {
        p.tsi(1) = p.tc(1) = t_set;
        mc::Vec3 x{0.5 * c.dgw, 0.5 * c.dgw, 0.5 * c.dgw}, u{0.6, 0.0, 0.8};
        mc::CubePos cp;
        int jf = 300;
        ASSERT_TRUE(mrw(*c.t, 1, jf, cp, c.mass(), c.box(), x, u));
        const double w = static_cast<double>(mc::absorption_weight(
            mc::thin_cell_measure(p, p.dicht(1), c.dgw), p.path_length_everywhere));
        ASSERT_LT(static_cast<double>(std::max(p.nabssi(1), p.nabsc(1))) / w, 0.5);
        if (p.tsi(1) != t_set) {
            EXPECT_DOUBLE_EQ(p.tsi(1), t_si);
            EXPECT_EQ(p.tc(1), t_set);
        } else {
            EXPECT_DOUBLE_EQ(p.tc(1), t_c);
        }
    }
}

// The walk's temperature update reads the species' counter as every other path does: with the
// path lengths collected everywhere the energy is the counter in packets, n; with the earlier
// estimator (discrete absorptions in thick cells) the packet just counted weighs half, n - 0.5.
TEST(RandomWalk, TemperatureRestsOnTheCounterAsTheOtherPathsDo) {
    for (bool everywhere : {true, false}) {
        SCOPED_TRACE(everywhere ? "path lengths everywhere" : "discrete thick cells");
        WalkCell probe(1.0);
        WalkCell c(50.0 / probe.depth_per_rho());
        mc::Parameter& p = c.p();
        p.path_length_everywhere = everywhere;
        c.context();
        const double w = static_cast<double>(
            mc::absorption_weight(mc::thin_cell_measure(p, p.dicht(1), c.dgw), everywhere));
        for (int i = 0; i < 20; ++i) {
            // A few packets already absorbed by each species; the mean temperature stays fixed.
            p.nabssi(1) = p.nabsc(1) = static_cast<std::int64_t>(3 * w);
            p.tsi(1) = p.tc(1) = 0;
            mc::Vec3 x{0.5 * c.dgw, 0.5 * c.dgw, 0.5 * c.dgw}, u{0.6, 0.0, 0.8};
            mc::CubePos cp;
            int jf = 300;
            mc::TemperatureUpdate up;
            ASSERT_TRUE(mrw(*c.t, 1, jf, cp, c.mass(), c.box(), x, u, &up));
            const double n = static_cast<double>(up.silicate ? p.nabssi(1) : p.nabsc(1)) / w;
            const double packets = everywhere ? n : n - 0.5;
            const double e = packets * p.epak / (mc::kFourPi * c.mass());
            const double expect = mc::update_temperature(*probe.t, 1, up.silicate, e).t;
            EXPECT_DOUBLE_EQ(up.silicate ? p.tsi(1) : p.tc(1), expect);
        }
    }
}

TEST(RandomWalk, PacketsFromAnExtremelyThickCellAllEscape) {
    // The source sits in the middle of one cell with tau = 1e6 across, at rinner ~ 1e18 cm:
    // without the walk a packet would need ~1e12 interactions to diffuse out.
    ModelSetup sp;
    sp.n = 3;
    sp.dgw = 3.3333e18;
    sp.three_d = true;
    sp.optics = {100.0, 50.0, 0.3, 0.5};
    const double rho = 1e6 / (150.0 * sp.dgw);
    const double half = 0.5 * sp.dgw;
    sp.density = [rho, half](double x, double y, double z) {
        return std::max({std::fabs(x), std::fabs(y), std::fabs(z)}) < half ? rho : 0.0;
    };
    sp.nzyk = 1;
    auto m = make_model(sp);
    run_transport(*m);
    const mc::Parameter& p = m->p();
    EXPECT_EQ(p.nphot, mc::kNf);
    EXPECT_EQ(p.nlost, 0);
    EXPECT_EQ(table_sum(p.iphs, mc::kNfd, mc::kNdir), 0) << "no packet gets out unabsorbed";
}

} // namespace
