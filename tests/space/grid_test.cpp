// Cell grid: face coordinates, numbering, per-cell arrays, point lookup, counter clearing.
#include "space_fixture.hpp"

#include <omp.h>

namespace {

using spacetest::make_grid;

// 2 x 2 x 2 main cubes, all undivided except (1,1,2), divided into 2^3 sub-cubes.
TEST(CellNumbering, OneRefinedCubeShiftsTheFollowingCells) {
    auto s = make_grid(2, 2, 2, 1.0, false);
    mc::Parameter& p = s->par;
    p.netz(1, 1, 2) = 2;
    EXPECT_EQ(p.number_cells(), 15);
    EXPECT_EQ(p.isumuw, 15);
    // netsum holds the running cell count up to and including each main cube: cube (1,1,1) has
    // cell 1 and cube (1,1,2) adds 8, so 9.
    EXPECT_EQ(p.netsum(1, 1, 2), 9);
    EXPECT_EQ(p.get_lp(1, 1, 1, 1, 1, 1), 1);
    EXPECT_EQ(p.get_lp(1, 1, 2, 1, 1, 1), 2);
    // Sub-cubes run with u slowest and w fastest, so (2,1,1) is offset (2-1)*4 = 4 past the cube's
    // first cell 2, giving 6.
    EXPECT_EQ(p.get_lp(1, 1, 2, 2, 1, 1), 6);
    EXPECT_EQ(p.get_lp(1, 1, 2, 2, 2, 2), 9);
    // Cube (1,2,1) follows the eight cells of the refined cube, so it starts at 10.
    EXPECT_EQ(p.get_lp(1, 2, 1, 1, 1, 1), 10);
    EXPECT_EQ(p.get_lp(2, 2, 2, 1, 1, 1), 15);
}

TEST(CellNumbering, UndividedCubesAreNumberedLikeTheMainCubes) {
    auto s = make_grid(3, 2, 4, 1.0, false);
    mc::Parameter& p = s->par;
    EXPECT_EQ(p.number_cells(), 24);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 2; ++j)
            for (int k = 1; k <= 4; ++k)
                EXPECT_EQ(p.get_lp(i, j, k, 1, 1, 1), (i - 1) * 2 * 4 + (j - 1) * 4 + k);
}

// Visiting main cubes (i slowest, k fastest) and their sub-cubes (u slowest, w fastest) must
// meet every cell index once, in increasing order, whatever the division of each cube.
TEST(CellNumbering, CellOrderVisitsEveryIndexOnceInIncreasingOrder) {
    struct Case {
        int nx, ny, nz;
    };
    for (const Case c : {Case{1, 1, 1}, Case{2, 3, 2}, Case{4, 1, 3}}) {
        auto s = make_grid(c.nx, c.ny, c.nz, 1.0, false);
        mc::Parameter& p = s->par;
        int seq = 0;
        for (auto& n : p.netz.v)
            n = 1 + (seq++ * 7) % 4; // divisions 1..4, unevenly spread
        const std::int32_t total = p.number_cells();
        std::int32_t expect = 0;
        for (int i = 1; i <= c.nx; ++i)
            for (int j = 1; j <= c.ny; ++j)
                for (int k = 1; k <= c.nz; ++k) {
                    const int n = p.netz(i, j, k);
                    for (int u = 1; u <= n; ++u)
                        for (int v = 1; v <= n; ++v)
                            for (int w = 1; w <= n; ++w)
                                ASSERT_EQ(p.get_lp(i, j, k, u, v, w), ++expect)
                                    << c.nx << "x" << c.ny << "x" << c.nz;
                }
        // The count from number_cells must equal the sum of n^3 over all cubes that the walk
        // reached.
        EXPECT_EQ(total, expect);
    }
}

TEST(FaceCoordinates, AccumulatedByRepeatedAddition) {
    auto s = make_grid(10, 1, 2, 0.1, false);
    const mc::Parameter& p = s->par;
    EXPECT_EQ(p.x(1), 0.0);
    // 0.1 added ten times is not 10 * 0.1: the faces must be the summed values.
    EXPECT_EQ(p.x(11), 0.9999999999999999);
    EXPECT_NE(p.x(11), 10 * 0.1);
    EXPECT_EQ(p.y(2), 0.1);
    EXPECT_EQ(p.z(3), 0.2);

    // A count below 1 sets only the first face.
    auto e = make_grid(1, 1, 1, 2.0, false);
    e->par.nx = 0;
    // Planted values show which faces face_coordinates rewrites: x(1) becomes 0 and x(2) keeps its
    // 7.0.
    e->par.x(1) = 5.0;
    e->par.x(2) = 7.0;
    e->par.face_coordinates();
    EXPECT_EQ(e->par.x(1), 0.0);
    EXPECT_EQ(e->par.x(2), 7.0);
}

TEST(Allocspace, NineZeroedArraysOnceOnly) {
    auto s = make_grid(1, 1, 1, 1.0, false);
    mc::Parameter& p = s->par;
    mc::allocspace(p, 7);
    const std::size_t sizes[] = {p.tsi.size(),     p.tc.size(),    p.nabsc.size(),
                                 p.nabssi.size(),  p.iabs.size(),  p.isca.size(),
                                 p.iabspah.size(), p.dicht.size(), p.inopah.size()};
    for (std::size_t n : sizes)
        EXPECT_EQ(n, 7u);
    for (std::size_t c = 1; c <= 7; ++c) {
        // Every field starts at zero, so each sum must be zero.
        EXPECT_EQ(p.tsi(c) + p.tc(c) + p.dicht(c), 0.0);
        EXPECT_EQ(p.nabsc(c) + p.nabssi(c) + p.iabs(c) + p.isca(c) + p.iabspah(c) + p.inopah(c), 0);
    }
    // A second allocation on the same parameters stops.
    EXPECT_THROW(mc::allocspace(p, 7), mc::Stop);

    auto e = make_grid(1, 1, 1, 1.0, false);
    mc::allocspace(e->par, 0);
    EXPECT_EQ(e->par.dicht.size(), 0u);
    EXPECT_EQ(e->par.inopah.size(), 0u);
    // Even a zero-size allocation counts as done, so repeating it also stops.
    EXPECT_THROW(mc::allocspace(e->par, 0), mc::Stop);
}

TEST(LocateCell, PointsFindTheirCells) {
    auto s = make_grid(2, 2, 2, 1.0, false);
    mc::Parameter& p = s->par;
    p.netz(1, 1, 2) = 2;
    p.number_cells();
    struct Case {
        double x, y, z;
        int i, j, k, u, v, w, lp;
    };
    // Cube (1,1,2) has edge 1 and is split into sub-cubes of edge 0.5. Point (0.6, 0.2, 1.3) lands
    // in u=2, v=1 and w=1, since z is 0.3 into the cube, giving cell 2 + 4 = 6.
    const Case cases[] = {
        {0.0, 0.0, 0.0, 1, 1, 1, 1, 1, 1, 1},    // the source of the octant mode
        {0.6, 0.2, 1.3, 1, 1, 2, 2, 1, 1, 6},    // inside the refined cube
        {0.49, 0.51, 1.99, 1, 1, 2, 1, 2, 2, 5}, // sub-cube (1,2,2) of the same cube
        {0.2, 1.5, 0.5, 1, 2, 1, 1, 1, 1, 10},
        {2.0, 2.0, 2.0, 2, 2, 2, 1, 1, 1, 15}, // far corner of the grid
    };
    for (const Case& c : cases) {
        const mc::CellLocation l = p.locate_cell(c.x, c.y, c.z);
        EXPECT_EQ(l.i, c.i) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(l.j, c.j);
        EXPECT_EQ(l.k, c.k);
        EXPECT_EQ(l.u, c.u);
        EXPECT_EQ(l.v, c.v);
        EXPECT_EQ(l.w, c.w);
        EXPECT_EQ(l.lp, c.lp);
    }
}

TEST(StaticSplit, ContiguousBlocksFirstThreadsTakeTheRemainder) {
    struct Case {
        std::int64_t n;
        int threads;
        std::vector<std::int64_t> sizes;
    };
    const Case cases[] = {
        {10, 4, {3, 3, 2, 2}}, {3, 4, {1, 1, 1, 0}}, {8, 2, {4, 4}}, {0, 3, {0, 0, 0}}};
    for (const Case& c : cases) {
        std::int64_t next = 0;
        for (int t = 0; t < c.threads; ++t) {
            // The blocks are half-open [first, last), so each must start where the previous one
            // ended.
            const auto [first, last] = mc::static_block(c.n, c.threads, t);
            EXPECT_EQ(first, next) << "n=" << c.n << " thread " << t;
            EXPECT_EQ(last - first, c.sizes[t]) << "n=" << c.n << " thread " << t;
            next = last;
        }
        EXPECT_EQ(next, c.n);
    }
}

TEST(ClearCounters, ZeroesTheFourCountersOnly) {
    auto s = make_grid(1, 1, 1, 1.0, false);
    mc::Parameter& p = s->par;
    // A single cube split 3 ways gives 27 cells.
    p.netz(1, 1, 1) = 3;
    mc::allocspace(p, p.number_cells());
    for (std::size_t c = 1; c <= 27; ++c) {
        p.iabs(c) = p.isca(c) = p.iabspah(c) = 3;
        // 2^40 does not fit in 32 bits, so clearing must reset the full 64-bit counters.
        p.nabsc(c) = p.nabssi(c) = 1LL << 40;
        p.tsi(c) = p.tc(c) = p.dicht(c) = 2.5;
        p.inopah(c) = 1;
    }
    const int threads = omp_get_max_threads();
    // Four threads make the clearing split the cells into blocks. The previous thread count is
    // restored afterwards, so other tests are not affected.
    omp_set_num_threads(4);
    mc::clear_counters(p, p.isumuw);
    omp_set_num_threads(threads);
    for (std::size_t c = 1; c <= 27; ++c) {
        EXPECT_EQ(p.iabs(c) + p.isca(c), 0) << c;
        EXPECT_EQ(p.nabsc(c) + p.nabssi(c), 0) << c;
        // iabspah is not one of the cleared counters and keeps its 3.
        EXPECT_EQ(p.iabspah(c), 3);
        // tsi, tc and dicht keep 2.5 each, so their sum stays 7.5.
        EXPECT_EQ(p.tsi(c) + p.tc(c) + p.dicht(c), 7.5);
        EXPECT_EQ(p.inopah(c), 1);
    }
}

} // namespace
