// The modified random walk on dense synthetic cells: the thickness threshold, the jump, the
// mean energy deposited against the diffusion solution, and termination in extremely thick
// cells at production scale.
#include "trace_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace tracefix;

// One main cube of one cell in octant mode with grey, purely absorbing grains.
struct WalkCell {
    std::unique_ptr<Model> m;
    std::unique_ptr<mc::TransportShared> sh;
    std::unique_ptr<mc::TraceContext> t;
    double dgw = 3.3333e18;
    explicit WalkCell(double rho) {
        ModelSetup sp;
        sp.n = 1;
        sp.dgw = dgw;
        sp.optics = {100.0, 0.0, 0.0, 0.5};
        sp.density = [rho](double, double, double) { return rho; };
        m = make_model(sp);
        sh = std::make_unique<mc::TransportShared>(*m->s);
        t = std::make_unique<mc::TraceContext>(mc::transport_model(*m->s), *sh, m->events,
                                               m->s->rng, 0);
    }
    mc::Parameter& p() { return m->p(); }
    double mass() { return std::pow(dgw, 3) * p().dicht(1); }
    // Rosseland depth of the radius dgw/2 for the cell's mean temperature 0 (table point 1).
    double depth_per_rho() { return 0.5 * dgw * p().c_ross(1); }
};

TEST(RandomWalk, RunsOnlyFromARosselandDepthOfFive) {
    for (double depth : {4.99, 5.01}) {
        WalkCell probe(1.0);
        WalkCell c(depth / probe.depth_per_rho());
        mc::Vec3 p{0.5 * c.dgw, 0.5 * c.dgw, 0.5 * c.dgw}, u{0.6, 0.0, 0.8};
        const mc::Vec3 p0 = p, u0 = u;
        mc::CubePos cp;
        int jf = 300;
        const bool walked = mrw(*c.t, 1, jf, cp, c.mass(), c.dgw, p, u);
        EXPECT_EQ(walked, depth > 5) << depth;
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
        ASSERT_TRUE(mrw(*c.t, 1, jf, cp, c.mass(), c.dgw, x, u));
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
