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

// The cells and path lengths of the straight line from p along u, stepped face to face as the
// packets step (get_ep), up to the boundary of a grid of n^3 main cubes; too_long is set when a
// step extends further along an axis than one sub-cube edge of the cube holding its midpoint.
struct FaceSteps {
    std::vector<std::pair<std::int32_t, double>> cells;
    bool too_long = false;
};
FaceSteps face_to_face(const mc::Grid& g, mc::Vec3 p, const mc::Vec3& u, int n) {
    FaceSteps out;
    mc::CubePos c;
    mc::Vec3 e;
    for (int step = 0; step < 10000; ++step) {
        g.check_near_border_gw(p, c);
        g.get_ep(p, e, u, c);
        const mc::Vec3 mid{(p[0] + e[0]) / 2, (p[1] + e[1]) / 2, (p[2] + e[2]) / 2};
        const int i = static_cast<int>(mid[0] / g.dgw) + 1,
                  j = static_cast<int>(mid[1] / g.dgw) + 1,
                  k = static_cast<int>(mid[2] / g.dgw) + 1;
        if (!(i >= 1 && i <= n && j >= 1 && j <= n && k >= 1 && k <= n)) break;
        const double edge = g.dgw / g.netz(i, j, k);
        for (int a = 0; a < 3; ++a)
            out.too_long = out.too_long || std::fabs(e[a] - p[a]) > edge * (1 + 1e-9);
        const double len = std::sqrt((e[0] - p[0]) * (e[0] - p[0]) + (e[1] - p[1]) * (e[1] - p[1]) +
                                     (e[2] - p[2]) * (e[2] - p[2]));
        out.cells.emplace_back(g.locate_cell(mid[0], mid[1], mid[2]).lp, len);
        p = e;
        bool left = false;
        for (int a = 0; a < 3; ++a)
            left = left || p[a] / g.dgw >= mc::kStepFrac * n ||
                   (!g.octant() && p[a] / g.dgw <= mc::kLowFrac);
        if (left) break;
    }
    return out;
}

// The straight-line grid walk (the direct heating's rays and the side rays) must cross the same
// cells with the same lengths as the face-to-face steps, name the next cell of its cube, and end
// where the line leaves the grid (the steps stop a hair before the boundary).
void expect_walk_line_like(const mc::Grid& g, const mc::Vec3& p, const mc::Vec3& u,
                           const std::vector<std::pair<std::int32_t, double>>& cells, double size,
                           int ray) {
    std::size_t n = 0;
    std::int32_t expected_next = -1;
    g.walk_line(p, u, [&](std::int32_t l, double len, double edge, std::int32_t next) {
        if (len == 0) return true; // a corner or edge of cells crossed exactly
        if (expected_next > 0) {
            EXPECT_EQ(l, expected_next) << "ray " << ray << " cell " << n;
        }
        expected_next = next;
        if (n < cells.size()) {
            EXPECT_EQ(l, cells[n].first) << "ray " << ray << " cell " << n;
            // The last step runs to the boundary itself.
            const double tol = n + 1 == cells.size() ? 1e-4 * size : 1e-9 * size;
            EXPECT_NEAR(len, cells[n].second, tol) << "ray " << ray << " cell " << n;
            EXPECT_EQ(edge, g.cell_box(l).edge);
        }
        ++n;
        return true;
    });
    EXPECT_EQ(n, cells.size()) << "ray " << ray;
}

// The walk with look-ahead gives f the steps of the plain walk in the same order, each cell
// prefetched before f gets it and at most kWalkAhead cells ahead, and stops where f stops
// (at the end, half way, at once).
void expect_walk_ahead_like_walk(const mc::Grid& g, const mc::Vec3& p, const mc::Vec3& u, int ray) {
    std::vector<std::pair<std::int32_t, double>> plain;
    g.walk_line(p, u, [&](std::int32_t l, double len, double, std::int32_t) {
        plain.emplace_back(l, len);
        return true;
    });
    for (const std::size_t stop : {plain.size(), plain.size() / 2 + 1, std::size_t{1}}) {
        std::vector<std::int32_t> fetched;
        std::size_t n = 0;
        const std::int64_t given = g.walk_line_ahead(
            p, u, [&](std::int32_t l) { fetched.push_back(l); },
            [&](std::int32_t l, double len, double) {
                EXPECT_LT(n, fetched.size()) << "ray " << ray << " cell " << n;
                EXPECT_LE(fetched.size(), n + mc::Grid::kWalkAhead) << "ray " << ray;
                if (n < plain.size()) {
                    EXPECT_EQ(l, plain[n].first) << "ray " << ray << " cell " << n;
                    EXPECT_EQ(len, plain[n].second) << "ray " << ray << " cell " << n;
                }
                ++n;
                return n < stop;
            });
        EXPECT_EQ(given, static_cast<std::int64_t>(stop)) << "ray " << ray;
        for (std::size_t i = 0; i < fetched.size() && i < plain.size(); ++i)
            EXPECT_EQ(fetched[i], plain[i].first) << "ray " << ray << " fetch " << i;
    }
}

// Traces straight rays face to face from random inner points through cubes of 1, 2, 3 and 7
// sub-cubes per edge; the steps must add up to the chord to the boundary, and no step may
// extend further along an axis than one sub-cube edge of the cube holding its midpoint. The
// grid walk of the rays must visit the same cells with the same lengths.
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
        const mc::Vec3 p{size * uni(gen), size * uni(gen), size * uni(gen)};
        const mc::Vec3 u = mc::isotropic_direction(uni(gen), uni(gen));
        double chord = 1e300; // distance to the boundary along u
        for (int a = 0; a < 3; ++a)
            chord = std::min(chord, u[a] > 0 ? (size - p[a]) / u[a] : -p[a] / u[a]);
        const FaceSteps steps = face_to_face(g, p, u, 4);
        EXPECT_FALSE(steps.too_long) << "ray " << ray;
        double sum = 0;
        for (const auto& c : steps.cells)
            sum += c.second;
        // Exit points lie on sub-cube faces, so the last one is the boundary itself.
        EXPECT_NEAR(sum, chord, 1e-9 * size) << "ray " << ray;
        expect_walk_line_like(g, p, u, steps.cells, size, ray);
        expect_walk_ahead_like_walk(g, p, u, ray);
    }
}

TEST(GetEp, RandomRaysAddUpToTheChordAtOneCentimetre) {
    trace_random_rays(1.0);
}

TEST(GetEp, RandomRaysAddUpToTheChordAtProductionScale) {
    trace_random_rays(3.3333e18);
}

// Rays from the source as the direct heating sends them: from the octant's corner and from the
// centre of a 3-D box, which lies on main-cube planes, in directions close to the axes. Each
// must add up to its chord to the boundary and cross the cells the face-to-face steps cross.
TEST(WalkLine, RaysFromTheSourceOnCubePlanes) {
    for (bool three_d : {false, true}) {
        SCOPED_TRACE(three_d ? "3-D" : "octant");
        ModelSetup sp;
        sp.n = 4;
        sp.dgw = 3.3333e18;
        sp.three_d = three_d;
        sp.netz = [](int i, int j, int k) { return i + j + k <= 4 ? 5 : 2; };
        mc::State s;
        build_grid(s, sp);
        const mc::Grid& g = s.par;
        const mc::Vec3 src{g.xorg, g.yorg, g.zorg};
        const double size = 4 * sp.dgw;
        std::mt19937_64 gen(5);
        std::uniform_real_distribution<double> uni(0.0, 1.0);
        for (int ray = 0; ray < 200; ++ray) {
            mc::Vec3 u = mc::isotropic_direction(uni(gen), uni(gen));
            if (ray % 4 == 0) u = {1e-3, 2e-3, 1.0}; // nearly along z
            if (!three_d)
                for (double& c : u)
                    c = std::max(std::fabs(c), 1e-6);
            const double norm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
            for (double& c : u)
                c /= norm;
            double chord = 1e300;
            for (int a = 0; a < 3; ++a)
                chord = std::min(chord, u[a] > 0 ? (size - src[a]) / u[a] : -src[a] / u[a]);
            const FaceSteps steps = face_to_face(g, src, u, 4);
            double sum = 0;
            g.walk_line(src, u, [&](std::int32_t, double len, double, std::int32_t) {
                sum += len;
                return true;
            });
            EXPECT_NEAR(sum, chord, 1e-9 * size) << "ray " << ray;
            expect_walk_line_like(g, src, u, steps.cells, size, ray);
        }
    }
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
