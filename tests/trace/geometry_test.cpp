// Cell face geometry: snapping onto main-cube planes, exit points on mixed refinements, the
// mirror planes, and whole rays traced face to face at 1 cm and at production scale.
#include "trace_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace {

using namespace tracefix;

// A grid of n^3 main cubes of edge dgw (only the planes: no refinement table).
mc::Grid planes(int n, double dgw, bool three_d = false) {
    mc::Grid g;
    g.nx = g.ny = g.nz = n;
    g.dgw = dgw;
    g.idim3 = three_d ? 1 : 0;
    return g;
}

TEST(CheckNearBorder, SnapsWithinTheToleranceAndTruncatesOtherwise) {
    const double dgw = 10.0;
    struct Case {
        double x;
        int i, flag;
        double after;
    } cases[] = {
        {20.0 - 5e-6, 3, 1, 20.0}, // within 1e-5 cm: onto the plane x = 2 dgw
        {20.0 + 5e-6, 3, 1, 20.0},
        {20.0 + 2e-5, 3, 0, 20.0 + 2e-5}, // beyond the tolerance: truncation
        {20.0 - 2e-5, 2, 0, 20.0 - 2e-5},
        {15.0, 2, 0, 15.0},
    };
    for (const Case& c : cases) {
        mc::Vec3 p{c.x, 15.0, 15.0};
        mc::CubePos cp;
        planes(4, dgw).check_near_border_gw(p, cp);
        EXPECT_EQ(cp.idx[0], c.i) << c.x;
        EXPECT_EQ(cp.flag[0], c.flag) << c.x;
        EXPECT_EQ(p[0], c.after) << c.x;
    }
}

TEST(CheckNearBorder, OnTwoPlanesOnlyTheFirstAxisKeepsItsFlag) {
    mc::Vec3 p{10.0, 10.0, 15.0};
    mc::CubePos c;
    planes(4, 10.0).check_near_border_gw(p, c);
    EXPECT_EQ(c.flag, (std::array<std::int32_t, 3>{1, 0, 0}));
    EXPECT_EQ(c.idx, (std::array<std::int32_t, 3>{2, 2, 2}));
}

TEST(CheckNearBorder, RecognisesAPlaneOneUlpAwayAtProductionScale) {
    // At 1e20 cm neighbouring doubles are 16,384 cm apart: an absolute 1e-5 cm tolerance would
    // leave a position one ulp below the plane in the cube before it.
    const double dgw = 3.3333e18;
    const double plane = 30 * dgw;
    mc::Vec3 p{std::nextafter(plane, 0.0), 0.5 * dgw, 0.5 * dgw};
    mc::CubePos c;
    planes(50, dgw).check_near_border_gw(p, c);
    EXPECT_EQ(c.flag[0], 1);
    EXPECT_EQ(c.idx[0], 31);
    EXPECT_EQ(p[0], plane);
}

TEST(GetEp, FlaggedPlaneBackwardsUsesTheRefinementOfTheCubeBehind) {
    ModelSetup sp;
    sp.n = 2;
    sp.dgw = 12.0;
    sp.netz = [](int i, int, int) { return i == 1 ? 2 : 3; };
    mc::State s;
    build_grid(s, sp);
    const mc::Grid& g = s.par;
    mc::Vec3 p{12.0, 5.0, 5.0}, e;
    mc::CubePos c;
    g.check_near_border_gw(p, c);
    ASSERT_EQ(c.flag[0], 1);
    const mc::Vec3 back{-1.0, 1e-10, 1e-10};
    g.get_ep(p, e, back, c);
    EXPECT_NEAR(p[0] - e[0], 6.0, 1e-9); // one edge of cube 1 (12 / 2)
    const mc::Vec3 fwd{1.0, 1e-10, 1e-10};
    g.get_ep(p, e, fwd, c);
    EXPECT_NEAR(e[0] - p[0], 4.0, 1e-9); // one edge of cube 2 (12 / 3)
}

TEST(GetEp, AnAxisWithoutDirectionComponentNeverLimitsTheStep) {
    ModelSetup sp;
    sp.n = 1;
    sp.dgw = 10.0;
    mc::State s;
    build_grid(s, sp);
    const mc::Grid& g = s.par;
    mc::Vec3 p{1.0, 9.9, 1.0}, e;
    mc::CubePos c;
    g.check_near_border_gw(p, c);
    g.get_ep(p, e, {0.6, 0.0, 0.8}, c);
    EXPECT_NEAR(e[2], 10.0, 1e-12);
    EXPECT_EQ(e[1], 9.9);
}

TEST(Mirror, ReflectsOnlyPacketsMovingIntoTheMirrorPlane) {
    const mc::Grid g = planes(4, 10.0);
    mc::Vec3 p{0.0, 3.0, 4.0}, u{-0.6, 0.0, 0.8};
    mc::CubePos c;
    c.idx = {0, 1, 1};
    g.mirror(p, u, c);
    EXPECT_EQ(u[0], 0.6);
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(c.idx[0], 1);
    g.mirror(p, u, c);
    EXPECT_EQ(u[0], 0.6) << "a packet moving away is not touched";
}

// Traces straight rays face to face from random inner points through cubes of 1, 2, 3 and 7
// sub-cubes per edge; the steps must add up to the chord to the boundary, and no step may
// extend further along an axis than one sub-cube edge of the cube holding its midpoint. The
// grid's side-ray marcher must visit the same cells with the same lengths.
void trace_random_rays(double dgw) {
    ModelSetup sp;
    sp.n = 4;
    sp.dgw = dgw;
    sp.three_d = true;
    sp.netz = [](int i, int j, int k) {
        const int n[4] = {1, 2, 3, 7};
        return n[(i + j + 2 * k) % 4];
    };
    mc::State s;
    build_grid(s, sp);
    const mc::Grid& g = s.par;
    const double size = 4 * dgw;
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    for (int ray = 0; ray < 300; ++ray) {
        mc::Vec3 p{size * uni(gen), size * uni(gen), size * uni(gen)};
        const mc::Vec3 u = mc::isotropic_direction(uni(gen), uni(gen));
        double chord = 1e300; // distance to the boundary along u
        for (int a = 0; a < 3; ++a)
            chord = std::min(chord, u[a] > 0 ? (size - p[a]) / u[a] : -p[a] / u[a]);
        double sum = 0;
        std::vector<std::pair<std::int32_t, double>> cells;
        const mc::Vec3 start = p;
        mc::CubePos c;
        mc::Vec3 e;
        for (int step = 0; step < 10000; ++step) {
            g.check_near_border_gw(p, c);
            g.get_ep(p, e, u, c);
            const mc::Vec3 mid{(p[0] + e[0]) / 2, (p[1] + e[1]) / 2, (p[2] + e[2]) / 2};
            const int i = static_cast<int>(mid[0] / dgw) + 1,
                      j = static_cast<int>(mid[1] / dgw) + 1,
                      k = static_cast<int>(mid[2] / dgw) + 1;
            ASSERT_TRUE(i >= 1 && i <= 4 && j >= 1 && j <= 4 && k >= 1 && k <= 4);
            const double edge = dgw / s.par.netz(i, j, k);
            for (int a = 0; a < 3; ++a)
                ASSERT_LE(std::fabs(e[a] - p[a]), edge * (1 + 1e-9)) << "ray " << ray;
            const double len =
                std::sqrt((e[0] - p[0]) * (e[0] - p[0]) + (e[1] - p[1]) * (e[1] - p[1]) +
                          (e[2] - p[2]) * (e[2] - p[2]));
            sum += len;
            cells.emplace_back(g.locate_cell(mid[0], mid[1], mid[2]).lp, len);
            p = e;
            bool out = false;
            for (int a = 0; a < 3; ++a)
                out = out || p[a] / dgw >= mc::kStepFrac * 4 || p[a] / dgw <= mc::kLowFrac;
            if (out) break;
        }
        // Exit points lie on sub-cube faces, so the last one is the boundary itself.
        EXPECT_NEAR(sum, chord, 1e-9 * size) << "ray " << ray;
        std::size_t n = 0;
        g.march(start, u, [&](std::int32_t l, double len) {
            if (n < cells.size()) {
                EXPECT_EQ(l, cells[n].first) << "ray " << ray << " cell " << n;
                EXPECT_NEAR(len, cells[n].second, 1e-9 * size) << "ray " << ray;
            }
            ++n;
            return true;
        });
        EXPECT_EQ(n, cells.size()) << "ray " << ray;
    }
}

TEST(GetEp, RandomRaysAddUpToTheChordAtOneCentimetre) {
    trace_random_rays(1.0);
}

TEST(GetEp, RandomRaysAddUpToTheChordAtProductionScale) {
    trace_random_rays(3.3333e18);
}

} // namespace

namespace {

// Octant mode: a side ray toward a mirror plane is reflected there and goes on through the
// octant, as the packets do; it crosses the reflected chord, and the marcher leaves the
// caller's position and direction untouched.
TEST(GridMarch, OctantRayIsReflectedAtTheMirrorPlanes) {
    ModelSetup sp;
    sp.n = 2;
    sp.dgw = 10.0;
    sp.netz = [](int, int, int) { return 2; };
    mc::State s;
    build_grid(s, sp);
    const mc::Grid& g = s.par;
    const mc::Vec3 p{3.0, 7.0, 2.0};
    const mc::Vec3 u{-0.6, 0.0, 0.8};
    // Along -x to x = 0 (5 cm of path), then mirrored to +x: z reaches 20 after 22.5 cm in all.
    double sum = 0;
    const std::int64_t cells = g.march(p, u, [&](std::int32_t, double len) {
        sum += len;
        return true;
    });
    EXPECT_NEAR(sum, 22.5, 1e-9);
    EXPECT_GT(cells, 3);
    // Stopping early is the caller's choice.
    const std::int64_t one = g.march(p, u, [](std::int32_t, double) { return false; });
    EXPECT_EQ(one, 1);
}

} // namespace
