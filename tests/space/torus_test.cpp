// Clumpy two-phase torus with disk: generator, refinement, cloud placement, densities, masses.
#include "space_fixture.hpp"

#include "io/fortran_format.hpp"

#include <cmath>
#include <cstdlib>

namespace {

using spacetest::Console;
using spacetest::console;
using spacetest::find_line;
using spacetest::lines_of;
using spacetest::make_grid;
using spacetest::model_context;
using spacetest::set_torus;

const mc::Refinement kTiny{4, 2};

// A torus model of refinement ref that has read the parameters of s (report discarded).
mc::TorusDiskModel begun_torus(mc::State& s, const mc::Refinement& ref) {
    mc::TorusDiskModel model(ref);
    std::ostringstream sink;
    model.begin(s.par, model_context(s, sink));
    return model;
}

// Divides every main cube as the torus model does with refinement ref.
void refine_torus(mc::State& s, const mc::Refinement& ref = kTiny) {
    set_torus(s, std::vector<double>(9, 1.0));
    mc::divide_cubes(s.par, begun_torus(s, ref));
}

int count_netz(const mc::Parameter& p, int value) {
    int c = 0;
    for (int n : p.netz.v)
        c += n == value;
    return c;
}

// Generator state after `draws` draws from `s`.
std::int32_t advance(std::int32_t s, int draws) {
    double r;
    for (int d = 0; d < draws; ++d)
        mc::random_num(r, s);
    return s;
}

TEST(RandomNum, FirstDrawsFromTheZeroState) {
    std::int32_t s = 0;
    double r;
    const struct {
        double r;
        std::int32_t s;
    } expect[] = {{0.2360679656267166, 1013904223},
                  {0.2785668969154358, 1196435762},
                  {0.8195337653160095, -775096599}};
    for (const auto& e : expect) {
        mc::random_num(r, s);
        EXPECT_EQ(r, e.r);
        EXPECT_EQ(s, e.s);
    }
}

TEST(RandomNum, SuccessorMinusOneGivesExactlyOne) {
    // Predecessor of -1 under s -> a s + c (mod 2^32): (-1 - c) times the inverse of a.
    const std::uint32_t a = 1664525u;
    std::uint32_t inv = a;
    for (int it = 0; it < 5; ++it)
        inv *= 2u - a * inv;
    ASSERT_EQ(a * inv, 1u);
    std::int32_t s = static_cast<std::int32_t>((0xFFFFFFFFu - 1013904223u) * inv);
    double r = 0;
    mc::random_num(r, s);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(r, 1.0);
}

TEST(TorusRefinement, FinestCubesAroundTheSourceByMode) {
    struct Case {
        bool three_d;
        int n;
        int finest; // cubes with ngw1uw
    };
    // Octant: only the cube at the corner (centre 0.866 dgw away). 3-D, even count: the eight
    // cubes around the centre; odd count: the central cube and its six face neighbours, whose
    // centres lie exactly 1 dgw away.
    for (const Case c : {Case{false, 14, 1}, Case{true, 4, 8}, Case{true, 5, 7}}) {
        auto s = make_grid(c.n, c.n, c.n, 1.0, c.three_d);
        mc::Parameter& p = s->par;
        refine_torus(*s);
        EXPECT_EQ(count_netz(p, 4), c.finest) << c.n;
        EXPECT_EQ(count_netz(p, 4) + count_netz(p, 2) + count_netz(p, 1), c.n * c.n * c.n);
    }
    auto s = make_grid(14, 14, 14, 1.0, false);
    mc::Parameter& p = s->par;
    refine_torus(*s);
    EXPECT_EQ(p.netz(1, 1, 1), 4);
    EXPECT_EQ(p.netz(2, 1, 1), 2);  // centre 1.66 dgw away
    EXPECT_EQ(p.netz(11, 1, 1), 2); // 10.5 dgw
    EXPECT_EQ(p.netz(12, 1, 1), 1); // 11.5 dgw
    EXPECT_EQ(p.netz(8, 8, 1), 2);  // 10.62 dgw
    EXPECT_EQ(p.netz(9, 8, 1), 1);  // 11.32 dgw
}

// Placement on grids prepared by hand (all cubes undivided unless refined).
TEST(TorusClouds, PlacementGuards) {
    struct Case {
        const char* what;
        bool three_d;
        int n;
        double rinner, router;
        int isize, asked;
        bool refine;
        int placed;
        int draws;       // generator draws used, -1: not checked
        int cloud_cubes; // cubes marked 5, -1: not checked
    };
    const Case cases[] = {
        {"iSize 0: one cloud cube", false, 4, 1.2, 3.9, 0, 1, false, 1, 3, 1},
        {"3-D: centre too close to the source", true, 6, 0.1, 1.0, 0, 2, false, 0, 600, 0},
        {"centre in a cube already marked", false, 1, 1.2, 1.3, 0, 3, false, 1, 900, 1},
        {"octant: out of the grid", false, 2, 3.5, 3.6, 0, 1, false, 0, 300, 0},
        // A negative half-width makes a cloud of the centre cube alone, and that cube is still
        // refused when it is one of the finest cubes around the source.
        {"negative iSize: centre cube still guarded", false, 2, 0.3, 0.9, -1, 1, true, 0, 300, 0},
    };
    for (const Case& c : cases) {
        auto s = make_grid(c.n, c.n, c.n, 1.0, c.three_d);
        mc::Parameter& p = s->par;
        p.rinner = c.rinner;
        p.router = c.router;
        if (c.refine) refine_torus(*s);
        mc::TorusParams tp;
        tp.tor_nclouds = c.asked;
        tp.isize = c.isize;
        tp.beta = 1.0;
        std::int32_t seed = 0;
        EXPECT_EQ(mc::place_torus_clouds(p, tp, kTiny, seed), c.placed) << c.what;
        if (c.draws >= 0) {
            EXPECT_EQ(seed, advance(0, c.draws)) << c.what;
        }
        if (c.cloud_cubes >= 0) {
            EXPECT_EQ(count_netz(p, 5), c.cloud_cubes) << c.what;
        }
    }
}

TEST(TorusClouds, SingleCubeCloudHolds125Cells) {
    auto s = make_grid(4, 4, 4, 1.0, false);
    mc::Parameter& p = s->par;
    p.rinner = 1.2;
    p.router = 3.9;
    mc::TorusParams tp;
    tp.tor_nclouds = 1;
    tp.beta = 1.0;
    std::int32_t seed = 0;
    ASSERT_EQ(mc::place_torus_clouds(p, tp, kTiny, seed), 1);
    EXPECT_EQ(p.number_cells(), 63 + 125);
}

TEST(TorusClouds, BlockOfISizeMarksAWholeBoxOfCubes) {
    auto s = make_grid(8, 8, 8, 1.0, false);
    mc::Parameter& p = s->par;
    p.rinner = 2.0;
    p.router = 7.0;
    mc::TorusParams tp;
    tp.tor_nclouds = 1;
    tp.isize = 1;
    tp.beta = 1.0;
    std::int32_t seed = 0;
    ASSERT_EQ(mc::place_torus_clouds(p, tp, kTiny, seed), 1);
    int lo[3] = {9, 9, 9}, hi[3] = {0, 0, 0};
    for (int i = 1; i <= 8; ++i)
        for (int j = 1; j <= 8; ++j)
            for (int k = 1; k <= 8; ++k)
                if (p.netz(i, j, k) == 5) {
                    const int idx[3] = {i, j, k};
                    for (int a = 0; a < 3; ++a) {
                        lo[a] = std::min(lo[a], idx[a]);
                        hi[a] = std::max(hi[a], idx[a]);
                    }
                }
    int box = 1;
    for (int a = 0; a < 3; ++a) {
        EXPECT_LE(hi[a] - lo[a], 2);
        box *= hi[a] - lo[a] + 1;
    }
    EXPECT_EQ(count_netz(p, 5), box);
    EXPECT_GE(box, 8); // a block clipped at a grid face still spans two cubes per axis
}

// A cloud block that would cover a finely divided cube around the source is refused, so the
// source never ends up inside a uniform cloud.
TEST(TorusClouds, FinestCubesAroundTheSourceAreNeverOverwritten) {
    struct Case {
        bool three_d;
        double router;
    };
    for (const Case c : {Case{false, 5.5}, Case{true, 2.9}}) {
        auto s = make_grid(6, 6, 6, 1.0, c.three_d);
        mc::Parameter& p = s->par;
        p.rinner = 0.3;
        p.router = c.router;
        refine_torus(*s);
        const int finest = count_netz(p, 4);
        mc::TorusParams tp;
        tp.tor_nclouds = 30;
        tp.isize = 1;
        tp.beta = 1.0;
        std::int32_t seed = 0;
        EXPECT_GT(mc::place_torus_clouds(p, tp, kTiny, seed), 0) << c.three_d;
        EXPECT_EQ(count_netz(p, 4), finest) << c.three_d;
    }
}

// The example model: octant, 50^3 main cubes, 100 clouds of iSize 1 with a uniform radial
// distribution. Its grid is fixed by the generator and the guards.
TEST(TorusClouds, ExampleModelGrid) {
    auto s = make_grid(50, 50, 50, 3.3333001136779785 * 1.2e18, false);
    mc::Parameter& p = s->par;
    p.rinner = 1.2e18;
    p.router = 166.6667022705078 * 1.2e18;
    refine_torus(*s, mc::Refinement{});
    mc::TorusParams tp;
    tp.tor_nclouds = 100;
    tp.isize = 1;
    tp.beta = 1.0;
    std::int32_t seed = 0;
    EXPECT_EQ(mc::place_torus_clouds(p, tp, mc::Refinement{}, seed), 100);
    EXPECT_EQ(p.netz(1, 1, 1), 300);
    EXPECT_EQ(p.number_cells(), 27928128);
}

// Every accepted X-ray cloud adds its density to the one cell that holds its position. The
// positions are replayed from the generator; in 3-D mode a position is accepted in any of the
// finest cubes around the source (and refused elsewhere), in the octant mode in cube (1,1,1).
TEST(XrayClouds, EachCloudFillsTheCellThatHoldsItsPosition) {
    for (const bool three_d : {false, true}) {
        auto s = make_grid(6, 6, 6, 1.0, three_d);
        mc::Parameter& p = s->par;
        p.rinner = 0.3;
        refine_torus(*s);
        mc::allocspace(p, p.number_cells());
        mc::TorusParams tp;
        tp.n_xray = 40;
        tp.rho_xray = 1.0;
        tp.beta = 2.0; // radii up to 1.25 dgw: some positions leave the finest cubes
        const double cc3 = s->con.cc3;
        double xray_mass = 0;
        std::int32_t seed = 0;
        const int placed =
            mc::place_xray_clouds(p, p.dicht, cc3, tp, kTiny, seed, xray_mass, p.cl_mass);

        std::vector<double> expect(p.dicht.size(), 0.0);
        std::int32_t replay = 0;
        int accepted = 0, refused = 0;
        for (int attempt = 0; attempt < 100 * tp.n_xray && accepted < tp.n_xray; ++attempt) {
            double u1, u2, u3;
            mc::random_num(u1, replay);
            mc::random_num(u2, replay);
            mc::random_num(u3, replay);
            const double r = 0.3 + std::sqrt((1.0 - 0.09) * u1);
            const double phi = three_d ? 2 * M_PI * u2 : 0.49f * M_PI * u2 + 0.0045f * M_PI;
            const double t = 2 * u3 - 1, mu = three_d ? t * std::fabs(t) : u3 * u3;
            const double st = std::sqrt(1 - mu * mu);
            const double px = p.xorg + r * st * std::cos(phi), py = p.yorg + r * st * std::sin(phi);
            const double pz = p.zorg + r * mu;
            const mc::CellLocation c = p.locate_cell(px, py, pz);
            const bool ok = three_d ? p.netz(c.i, c.j, c.k) == 4 : px < 1 && py < 1 && pz < 1;
            if (!ok) {
                ++refused;
                continue;
            }
            ++accepted;
            expect[static_cast<std::size_t>(c.lp - 1)] += 1.0;
        }
        EXPECT_GT(refused, 0) << three_d;
        EXPECT_EQ(placed, accepted) << three_d;
        EXPECT_EQ(seed, replay) << three_d;
        for (std::size_t lp = 0; lp < expect.size(); ++lp)
            ASSERT_EQ(p.dicht.v[lp], expect[lp]) << "cell " << lp + 1 << " 3-D " << three_d;
        EXPECT_DOUBLE_EQ(xray_mass, placed * cc3 / 64.0);
        EXPECT_DOUBLE_EQ(p.cl_mass, xray_mass);
    }
}

TEST(TorusClouds, NoDrawsWhenNoneAreAsked) {
    auto s = make_grid(2, 2, 2, 1.0, false);
    mc::Parameter& p = s->par;
    p.rinner = 0.3;
    p.router = 1.9;
    mc::allocspace(p, p.number_cells());
    mc::TorusParams tp;
    tp.beta = 1.0;
    double xray_mass = 0;
    std::int32_t seed = 12345;
    EXPECT_EQ(mc::place_torus_clouds(p, tp, kTiny, seed), 0);
    EXPECT_EQ(mc::place_xray_clouds(p, p.dicht, 8.0, tp, kTiny, seed, xray_mass, p.cl_mass), 0);
    EXPECT_EQ(seed, 12345);
    EXPECT_EQ(xray_mass, 0.0);
}

// One cell of edge 2 whose centre sits at the offset (X, Y, Z) from the source. Envelope and
// disk need strictly rinner < r < router and rinner < R < router.
TEST(TorusDensity, StrictComparisonsAtTheRadii) {
    struct Case {
        double X, Y, Z, rinner, router;
        bool envelope, disk;
    };
    const Case cases[] = {
        {3, 4, 0, 5, 10, false, false},                                 // R = r = rinner
        {3, 4, 0, 4, 5, false, false},                                  // R = r = router
        {3, 4, 0, 4, 10, true, true},   {3, 4, 12, 5, 20, true, false}, // R = 5 = rinner, r = 13
        {3, 4, 12, 4, 13, false, true},                                 // r = 13 = router, R = 5
    };
    for (const Case& c : cases) {
        auto s = make_grid(1, 1, 1, 2.0, false);
        mc::Parameter& p = s->par;
        p.xorg = 1.0 - c.X;
        p.yorg = 1.0 - c.Y;
        p.zorg = 1.0 - c.Z;
        p.rinner = c.rinner;
        p.router = c.router;
        mc::allocspace(p, p.number_cells());
        // alpha 0: a uniform envelope of density 1
        set_torus(*s, {0, 0, 1.0, 0, 0.25, 0, 0, 0, 1.0});
        mc::TorusDiskModel model = begun_torus(*s, kTiny);
        const mc::MassTally m = mc::fill_densities(p, p.dicht, 1.0, model);
        const double R = 5.0, q = R / (0.5 * c.router);
        const double H = 0.125 * c.router * std::pow(q, 1.125);
        const double disk = 0.25 / q * std::exp(-M_PI / 4 * (c.Z / H) * (c.Z / H));
        const double expect = (c.envelope ? 1.0 : 0.0) + (c.disk ? disk : 0.0);
        EXPECT_NEAR(p.dicht(1), expect, 1e-15)
            << c.X << " " << c.Y << " " << c.Z << " " << c.rinner << " " << c.router;
        EXPECT_DOUBLE_EQ(m.part[mc::TorusDiskModel::kEnvelope], c.envelope ? 8.0 : 0.0);
        EXPECT_DOUBLE_EQ(m.part[mc::TorusDiskModel::kDisk],
                         c.disk ? (expect - c.envelope) * 8.0 : 0.0);
        EXPECT_EQ(m.part[mc::TorusDiskModel::kClouds], 0.0);
        EXPECT_DOUBLE_EQ(m.total, expect * 8.0);
    }
}

// The disk's radial terms are formed once per column of cells; a cell's density must not depend
// on which cell the model saw before it.
TEST(TorusDensity, SameValuesInAnyCellOrder) {
    auto s = make_grid(6, 6, 6, 1.0, false);
    mc::Parameter& p = s->par;
    p.rinner = 0.3;
    p.router = 5.5;
    set_torus(*s, {2.0, 4, 0.1, -0.5, 0.05, 0, 0, 7.0, 1.0});
    mc::TorusDiskModel built(kTiny);
    ASSERT_FALSE(console([&] { mc::build_model_grid(*s, built); }).stopped);
    mc::TorusDiskModel model = begun_torus(*s, kTiny);
    for (std::int32_t lp = p.isumuw; lp >= 1; lp -= 7) {
        const mc::CellLocation c = p.location_of(lp);
        const mc::CellBox b = p.cell_box(lp);
        mc::PartValues rho{};
        model.density({c, b, p.netz(c.i, c.j, c.k)}, rho);
        double d = 0;
        for (double part : rho)
            d += part;
        ASSERT_EQ(d, p.dicht(lp)) << lp;
    }
}

// --- the whole model on tiny grids -----------------------------------------------------------

struct ModelCase {
    const char* what;
    bool three_d;
    double router;
    std::vector<double> pars; // p(1) .. p(9)
    int clouds_placed;        // -1: not checked
    int xray_placed;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.what;
}

class TorusModel : public ::testing::TestWithParam<ModelCase> {};

// Sum over all cells of density times cell volume, times cc3.
double mass_of_cells(const mc::State& s) {
    const mc::Parameter& p = s.par;
    double total = 0;
    for (int i = 1; i <= p.nx; ++i)
        for (int j = 1; j <= p.ny; ++j)
            for (int k = 1; k <= p.nz; ++k) {
                const int n = p.netz(i, j, k);
                const double h = p.dgw / n;
                for (int lp = p.netsum(i, j, k) - n * n * n + 1; lp <= p.netsum(i, j, k); ++lp)
                    total += p.dicht(lp) * h * h * h * s.con.cc3;
            }
    return total;
}

// The printed count line: placed and asked numbers.
void expect_count_line(const std::string& text, const std::string& label, int placed, int asked) {
    const auto lines = lines_of(text);
    bool found = false;
    for (const auto& l : lines)
        if (l.find(label) != std::string::npos) {
            found = true;
            std::istringstream in(l.substr(l.find(':') + 1));
            int a = -1;
            in >> a;
            EXPECT_EQ(a, placed) << l;
            const std::string tail = l.substr(l.size() - 10);
            EXPECT_EQ(std::atoi(tail.c_str()), asked) << l;
        }
    EXPECT_TRUE(found) << label;
}

TEST_P(TorusModel, BuildsNumbersAndFillsTheGrid) {
    const ModelCase& c = GetParam();
    auto s = make_grid(6, 6, 6, 1.0, c.three_d);
    mc::Parameter& p = s->par;
    p.rinner = 0.3;
    p.router = c.router;
    set_torus(*s, c.pars);
    mc::TorusDiskModel model(kTiny);
    const Console out = console([&] { mc::build_model_grid(*s, model); });
    ASSERT_FALSE(out.stopped) << out.text;
    const auto lines = lines_of(out.text);

    // Console report, in order.
    const std::string expected[] = {" RinnerEnvelope = Rinner",
                                    "  **clumpy torus density distribution",
                                    "  9 parameter:",
                                    "   Rinner [cm]",
                                    "   p(9) -- TOR cloud profile 2(uniform)",
                                    "    *** Innermost    1 GW set into nGW1UW ^3 =  4",
                                    "    *** Innermost 11.1 GW set into nGW10UW^3 =  2",
                                    "  7. Summe aller Unterwuerfel = " + std::to_string(p.isumuw),
                                    "                   Mass in Disk   [Mo]: "};
    int last = -1;
    for (const std::string& e : expected) {
        const int at = find_line(lines, e);
        EXPECT_GT(at, last) << e << "\n" << out.text;
        last = at;
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(last + 4)) << out.text;
    const auto p2 = lines[static_cast<std::size_t>(find_line(lines, "   p(2) -- Number clouds"))];
    EXPECT_NE(
        p2.find(
            mc::io::fmt("(1pe11.2)", {static_cast<float>(std::trunc(c.pars[1]))}).substr(0, 11)),
        std::string::npos)
        << p2;

    // Numbering and refinement.
    std::int64_t cells = 0;
    for (int n : p.netz.v) {
        EXPECT_TRUE(n == 1 || n == 2 || n == 4 || n == 5) << n;
        cells += static_cast<std::int64_t>(n) * n * n;
    }
    EXPECT_EQ(p.isumuw, cells);
    EXPECT_EQ(p.dicht.size(), static_cast<std::size_t>(cells));
    EXPECT_EQ(count_netz(p, 4), c.three_d ? 8 : 1);
    if (c.clouds_placed >= 0)
        expect_count_line(out.text, "Number of TORClouds :", c.clouds_placed,
                          static_cast<int>(c.pars[1]));
    expect_count_line(out.text, "Number of Xray Clouds :", c.xray_placed,
                      static_cast<int>(c.pars[6]));

    // Masses: the cells hold exactly the mass that was counted, and the four printed parts
    // add up to it (to their three printed digits).
    EXPECT_NEAR(mass_of_cells(*s), p.cl_mass, 1e-12 * p.cl_mass);
    double printed = 0;
    for (const char* label : {"Mass in Disk", "Mass in 2Phase", "Mass in Clouds", "Mass in Xray"})
        for (const auto& line : lines)
            if (line.find(label) != std::string::npos) printed += std::stod(line.substr(40));
    EXPECT_NEAR(printed, p.cl_mass / 1.989e33, 0.01 * p.cl_mass / 1.989e33);

    // Densities: cloud cubes carry rho_cloud in every cell; elsewhere (away from the X-ray
    // clouds of the finest cubes) envelope plus disk at the cell centre.
    const double rho_cloud = c.pars[0];
    for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 6; ++j)
            for (int k = 1; k <= 6; ++k) {
                const int n = p.netz(i, j, k);
                const double h = 1.0 / n;
                for (int u = 1; u <= n; ++u)
                    for (int v = 1; v <= n; ++v)
                        for (int w = 1; w <= n; ++w) {
                            const double rho = p.dicht(p.get_lp(i, j, k, u, v, w));
                            if (n == 4) continue;
                            const double X = i - 1 + (u - 0.5) * h - p.xorg;
                            const double Y = j - 1 + (v - 0.5) * h - p.yorg;
                            const double Z = k - 1 + (w - 0.5) * h - p.zorg;
                            const double R = std::hypot(X, Y), r = std::hypot(X, Y, Z);
                            double expect = n == 5 ? rho_cloud : 0.0;
                            if (r > 0.3 && r < c.router)
                                expect += c.pars[2] * std::pow(r / 0.3, c.pars[3]);
                            if (R > 0.3 && R < c.router) {
                                const double q = R / (0.5 * c.router);
                                const double H = 0.125 * c.router * std::pow(q, 1.125);
                                expect += c.pars[4] / q * std::exp(-M_PI / 4 * (Z / H) * (Z / H));
                            }
                            ASSERT_NEAR(rho, expect, 1e-12)
                                << "cube " << i << j << k << " cell " << u << v << w;
                        }
            }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TorusModel,
    ::testing::Values(
        ModelCase{"octant", false, 5.5, {2.0, 6.7, 0.1, -0.5, 0.05, 0, 5, 7.0, 1.0}, -1, 5},
        ModelCase{"octant_none", false, 5.5, {2.0, 0, 0.1, -1.5, 0.05, 0, 0, 7.0, 2.0}, 0, 0},
        // Reduced 3-D model: the X-ray clouds land in the eight finest cubes around the source.
        ModelCase{"three_d", true, 2.9, {2.0, 4, 0.1, -0.5, 0.05, 1, 5, 7.0, 1.0}, -1, 5}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST(TorusModelStops, ParameterCountAndReservedDivision) {
    struct Case {
        int npar;
        mc::Refinement ref;
        const char* message;
    };
    const Case cases[] = {
        {8, kTiny, " Incorrect number of parameter"},
        {9, {4, 5}, " 10 innermost DGW have same nUW as TOR - This special case is not allowed !"},
        {9, {5, 2}, " 1  innermost DGW have same nUW as TOR - This special case is not allowed !"},
    };
    for (const Case& c : cases) {
        auto s = make_grid(3, 3, 3, 1.0, false);
        s->par.rinner = 0.3;
        s->par.router = 2.9;
        set_torus(*s, {2.0, 1, 0.1, -0.5, 0.05, 0, 0, 0, 1.0});
        s->par.input.npar = c.npar;
        mc::TorusDiskModel model(c.ref);
        const Console out = console([&] { mc::build_model_grid(*s, model); });
        EXPECT_TRUE(out.stopped && out.bare) << c.message;
        const auto lines = lines_of(out.text);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.message);
        // The parameters are reported before any check.
        EXPECT_GE(find_line(lines, "   p(9) -- TOR cloud profile"), 0);
        EXPECT_FALSE(s->par.cells_allocated);
    }
}

} // namespace
