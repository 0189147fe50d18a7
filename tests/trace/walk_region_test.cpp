// The walk's sphere over a region of similar cells: the box it may fill (grown over neighbours
// of the same density and edge, across main cubes, stopped by a different cell, the grid's
// boundary or the layer cap), the jump that never leaves the similar cells, and the deposit
// spread over the cells the sphere overlaps by the diffusion's occupancy of the sphere.
#include "trace_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

namespace {

using namespace tracefix;

constexpr int kCubes = 2;  // main cubes per axis (octant mode)
constexpr int kDepth = 50; // Rosseland depth of one sub-cube edge (cold cells)

// A grid of 2^3 main cubes of 6^3 sub-cubes (12 cells of edge h per axis, global cell index
// 0..11 from the mirror planes) of grey absorbers. The density of every cell is rho times
// the factor `contrast` gives for its global indices; `netz` refines the main cubes.
struct RegionGrid {
    std::unique_ptr<Model> m;
    std::unique_ptr<mc::TransportShared> sh;
    std::unique_ptr<mc::TraceContext> t;
    double h = 0, rho = 0;
    RegionGrid(
        std::function<double(int, int, int)> contrast,
        std::function<int(int, int, int)> netz = [](int, int, int) { return 6; }) {
        ModelSetup sp;
        sp.n = kCubes;
        sp.dgw = 6e16;
        sp.netz = netz;
        sp.optics = {100.0, 0.0, 0.0, 0.5};
        m = make_model(sp);
        mc::Parameter& p = m->p();
        h = sp.dgw / 6;
        rho = kDepth / (h * p.c_ross(1));
        p.for_each_cell([&](const mc::CellLocation& c, const mc::CellBox& b) {
            const auto g = [&](int a) { return static_cast<int>(b.centre[a] / b.edge); };
            p.dicht(c.lp) = rho * contrast(g(0), g(1), g(2));
        });
        sh = std::make_unique<mc::TransportShared>(*m->s);
        t = std::make_unique<mc::TraceContext>(mc::transport_model(*m->s), *sh, m->events,
                                               m->s->rng, 0);
    }
    mc::Parameter& p() { return m->p(); }
};

struct Start {
    mc::Ray ray;
    mc::RayStep rs;
    mc::CellBox cell;
};

// The packet at point q [h] moving along u, its cell the one its next step runs through (as
// on the packet path).
Start start_at(RegionGrid& g, const mc::Vec3& q, const mc::Vec3& u) {
    Start s;
    s.ray = {{q[0] * g.h, q[1] * g.h, q[2] * g.h}, u, {}};
    g.p().check_near_border_gw(s.ray.p, s.ray.c);
    mc::Ray probe = s.ray;
    g.p().ray_step(probe, s.rs);
    s.cell = g.p().step_cell(s.rs);
    return s;
}

double distance(const mc::Vec3& a, const mc::Vec3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

const auto uniform = [](int, int, int) { return 1.0; };

TEST(WalkRegion, SphereFillsTheBoxOfSimilarCellsFromAnyStartPoint) {
    // The packet's cell is global (5,5,5), [5h, 6h]^3, the last sub-cube of main cube (1,1,1):
    // main cube faces at 6h, the grid from 0 (mirror planes) to 12h, the cap 4 layers.
    static_assert(mc::kWalkLayers == 4, "the expected radii below assume a cap of 4 layers");
    const mc::Vec3 up{0.8, 0.36, 0.48}, down{-0.8, -0.36, -0.48};
    const auto odd = [](int i, int j, int k, double f) {
        return [=](int a, int b, int c) { return a == i && b == j && c == k ? f : 1.0; };
    };
    struct Case {
        const char* what;
        std::function<double(int, int, int)> contrast;
        std::function<int(int, int, int)> netz;
        mc::Vec3 start; // [h]
        mc::Vec3 u;
        double r; // expected radius [h]; 0: no walk
    };
    const auto six = [](int, int, int) { return 6; };
    const Case cases[] = {
        // Uniform: the cap limits the box to [1h, 10h], across the main-cube faces at 6h.
        {"centre", uniform, six, {5.5, 5.5, 5.5}, up, 4.5},
        {"off centre", uniform, six, {5.2, 5.7, 5.55}, up, 4.2},
        {"entry face, low x", uniform, six, {5.0, 5.5, 5.5}, up, 4.0},
        {"entry face, high x (main-cube face)", uniform, six, {6.0, 5.5, 5.5}, down, 4.0},
        {"edge", uniform, six, {5.0, 5.0, 5.5}, up, 4.0},
        {"corner", uniform, six, {5.0, 5.0, 5.0}, up, 4.0},
        {"far corner", uniform, six, {6.0, 6.0, 6.0}, down, 4.0},
        // Near the mirror planes the grid's boundary limits the box.
        {"beside the mirror planes", uniform, six, {1.5, 1.5, 2.5}, up, 1.5},
        // A cell beyond the tolerance stops the box at its face, one within it does not.
        {"different cell two layers on", odd(7, 5, 5, 1.002), six, {5.5, 5.5, 5.5}, up, 1.5},
        {"different neighbour", odd(6, 5, 5, 1.002), six, {5.5, 5.5, 5.5}, up, 0.5},
        {"on the face of a different neighbour",
         odd(6, 5, 5, 1.002),
         six,
         {6.0, 5.5, 5.5},
         down,
         0},
        {"less dense neighbour", odd(5, 4, 5, 0.998), six, {5.5, 5.5, 5.5}, up, 0.5},
        {"neighbour within the tolerance", odd(6, 5, 5, 1.0005), six, {5.5, 5.5, 5.5}, up, 4.5},
        // Main cubes of another refinement are another medium for the walk.
        {"coarser main cube beyond x = 6h",
         uniform,
         [](int i, int, int) { return i == 2 ? 3 : 6; },
         {5.5, 5.5, 5.5},
         up,
         0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegionGrid g(c.contrast, c.netz);
        mc::Parameter& p = g.p();
        const Start s0 = start_at(g, c.start, c.u);
        const mc::WalkRegion w = mc::walk_region(g.t->m, s0.ray.p, s0.cell);
        EXPECT_NEAR(w.radius / g.h, c.r, 1e-9);
        if (c.r > 0.5 && c.contrast(6, 5, 5) == 1.0) {
            EXPECT_GT(w.radius, mc::distance_to_faces(s0.ray.p, s0.cell)) << "crosses own faces";
        }
        for (int i = 0; i < 50; ++i) {
            Start s = start_at(g, c.start, c.u);
            const mc::Vec3 p0 = s.ray.p;
            const std::int32_t l = s.rs.l;
            int jf = 300;
            p.tsi(l) = p.tc(l) = 0; // keep the cell cold: its opacities stay fixed
            const bool walked = mc::mrw(*g.t, l, jf, s.ray.c, std::pow(g.h, 3) * p.dicht(l), s.cell,
                                        s.ray.p, s.ray.u);
            ASSERT_EQ(walked, c.r > 0);
            if (!walked) {
                EXPECT_EQ(s.ray.p, p0);
                break;
            }
            EXPECT_NEAR(distance(s.ray.p, p0) / g.h, c.r, 1e-9);
            // The jump ends in a cell of the packet cell's density and edge.
            const mc::CellLocation e = p.locate_cell(s.ray.p[0], s.ray.p[1], s.ray.p[2]);
            EXPECT_LE(std::fabs(p.dicht(e.lp) / p.dicht(l) - 1.0), mc::kWalkDensityTolerance);
            EXPECT_EQ(p.netz(e.i, e.j, e.k), 6);
        }
    }
}

// Share of the diffusion's occupancy, G(s) ~ 1/s - 1/R, of a sphere of radius R around p in
// the cell of global indices g of edge h, by a fine midpoint sum over the cell.
double occupancy_share(const mc::Vec3& p, double r, const std::array<int, 3>& g, double h) {
    const int n = 40;
    double sum = 0;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            for (int c = 0; c < n; ++c) {
                const mc::Vec3 q{(g[0] + (a + 0.5) / n) * h, (g[1] + (b + 0.5) / n) * h,
                                 (g[2] + (c + 0.5) / n) * h};
                const double s = distance(p, q);
                if (s < r) sum += 1.0 / s - 1.0 / r;
            }
    // The integral of 1/s - 1/R over the sphere is 2 pi R^2 / 3.
    return sum * std::pow(h / n, 3) / (2.0 * mc::kPi * r * r / 3.0);
}

TEST(WalkRegion, DepositSharesFollowTheDiffusionsOccupancyOfTheSphere) {
    RegionGrid g(uniform);
    struct Case {
        const char* what;
        mc::Vec3 start; // [h]
    };
    const Case cases[] = {
        {"centre of a cell", {5.5, 5.5, 5.5}},
        {"on a face", {5.0, 5.5, 5.5}},
        {"on an edge", {5.0, 5.0, 5.5}},
        {"off centre", {5.3, 5.8, 5.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Start s = start_at(g, c.start, {0.8, 0.36, 0.48});
        mc::WalkRegion w = mc::walk_region(g.t->m, s.ray.p, s.cell);
        // A sphere of one and a half cells: its cells' shares are large enough to compare.
        w.radius = 1.5 * g.h;
        std::array<mc::WalkShare, mc::kWalkPoints> shares;
        const int n = mc::walk_deposit_shares(g.p(), w, s.ray.p, shares);
        double total = 0;
        std::map<std::int32_t, double> got;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(got.count(shares[i].l), 0u) << "every cell once";
            got[shares[i].l] = shares[i].share;
            total += shares[i].share;
        }
        EXPECT_NEAR(total, 1.0, 1e-12);
        // Every cell within the sphere's reach, against the fine sum.
        double expected_total = 0;
        for (int a = 3; a <= 7; ++a)
            for (int b = 3; b <= 7; ++b)
                for (int d = 3; d <= 7; ++d) {
                    const double want = occupancy_share(s.ray.p, w.radius, {a, b, d}, g.h);
                    expected_total += want;
                    const std::int32_t l = mc::walk_region_cell(g.p(), w, {a, b, d});
                    const double have = got.count(l) ? got[l] : 0.0;
                    EXPECT_NEAR(have, want, 0.03) << "cell " << a << " " << b << " " << d;
                }
        EXPECT_NEAR(expected_total, 1.0, 0.01) << "the fine sum itself";
    }
}

TEST(WalkRegion, WalksOverManyCellsDepositTheMeanDiffusionEnergyInTheirShares) {
    // From the centre of the box of 9^3 cells (radius 4.5 h) the mean deposit of all cells
    // together is the mean escape time R^2 / (6 D) times the absorption rate, as for a sphere
    // in one cell; each cell's mean deposit is its share of that.
    RegionGrid g(uniform);
    mc::Parameter& p = g.p();
    const Start s = start_at(g, {5.5, 5.5, 5.5}, {0.8, 0.36, 0.48});
    const mc::WalkRegion w = mc::walk_region(g.t->m, s.ray.p, s.cell);
    ASSERT_NEAR(w.radius / g.h, 4.5, 1e-9);
    std::array<mc::WalkShare, mc::kWalkPoints> shares;
    const int n = mc::walk_deposit_shares(p, w, s.ray.p, shares);
    ASSERT_GT(n, 27);
    const double r = w.radius;
    const double expected = r * r * g.rho * p.c_ross(1) / 2.0 * g.rho * p.c_planck(1);
    const std::int64_t weight = mc::absorption_weight(mc::thin_cell_measure(p, g.rho, g.h), true);
    const int walks = 20000;
    for (int i = 0; i < walks; ++i) {
        Start x = start_at(g, {5.5, 5.5, 5.5}, {0.8, 0.36, 0.48});
        int jf = 300;
        p.tsi(x.rs.l) = p.tc(x.rs.l) = 0;
        ASSERT_TRUE(
            mc::mrw(*g.t, x.rs.l, jf, x.ray.c, std::pow(g.h, 3) * g.rho, x.cell, x.ray.p, x.ray.u));
    }
    p.tsi(s.rs.l) = p.tc(s.rs.l) = 0;
    double all = 0;
    for (std::int32_t l = 1; l <= p.isumuw; ++l)
        all += static_cast<double>(p.nabssi(l) + p.nabsc(l)) / weight;
    EXPECT_NEAR(all / walks / expected, 1.0, 0.03);
    // The cells with the largest shares, each against its share of the whole.
    for (int i = 0; i < n; ++i) {
        if (shares[i].share < 0.05) continue;
        const double got = static_cast<double>(p.nabssi(shares[i].l) + p.nabsc(shares[i].l));
        EXPECT_NEAR(got / weight / all, shares[i].share, 0.01) << "cell " << shares[i].l;
    }
    EXPECT_EQ(p.nabssi(p.get_lp(2, 2, 2, 6, 6, 6)), 0) << "a cell beyond the sphere";
}

} // namespace
