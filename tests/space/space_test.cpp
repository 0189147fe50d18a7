// Grid construction: the symmetry line, the random-number file switch, the flux factors, and
// the optical-depth profiles on the console and in output/L.Ritauz0.
#include "io/output_file.hpp"
#include "space_fixture.hpp"

#include "support/run_program.hpp"

#include <cmath>

namespace {

using spacetest::Console;
using spacetest::console;
using spacetest::find_line;
using spacetest::lines_of;
using spacetest::make_grid;
using spacetest::ScratchDir;
using spacetest::set_torus;
namespace fs = std::filesystem;

// Numbers of a formatted line, in order (fields are separated by blanks in these layouts).
std::vector<double> numbers(const std::string& line) {
    std::vector<double> v;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        v.push_back(std::stod(w));
    return v;
}

// --- whole grid builder on a tiny torus --------------------------------------------------------

class Space : public ScratchDir {
  protected:
    std::unique_ptr<mc::State> tiny(bool three_d) {
        auto s = make_grid(6, 6, 6, 1.0, three_d);
        s->par.rinner = 0.3;
        s->par.router = three_d ? 2.9 : 5.5;
        set_torus(*s, {2.0, 4, 0.1, -0.5, 0.05, 0, 3, 7.0, 1.0});
        // The face coordinates are the grid builder's job.
        for (auto* f : {&s->par.x, &s->par.y, &s->par.z})
            for (auto& v : f->v)
                v = 0;
        return s;
    }
    Console build(mc::State& s) {
        mc::TorusDiskModel model(mc::Refinement{4, 2});
        return console([&] { mc::space(s, 1, model); });
    }
};

TEST_F(Space, SymmetryLineAndRandomNumberFile) {
    struct Case {
        double kugelsym;
        int old_random;
        const char* line;
    };
    const Case cases[] = {{1.0, 0, "  *** Kugelsymmetrie ***"},
                          {0.999, 1, "  *** keine Kugelsymmetrie ***"},
                          {0.0, 0, "  *** keine Kugelsymmetrie ***"}};
    for (const Case& c : cases) {
        fs::remove("input/random.old");
        auto s = tiny(false);
        s->par.kugelsym = c.kugelsym;
        s->par.old_random = c.old_random;
        const Console out = build(*s);
        ASSERT_FALSE(out.stopped) << out.text;
        const auto lines = lines_of(out.text);
        const int random_line =
            find_line(lines, " using old random numbers from file input/random.old");
        EXPECT_EQ(fs::exists("input/random.old"), c.old_random == 1);
        if (c.old_random == 1) {
            EXPECT_EQ(random_line, 0);
            EXPECT_EQ(lines.at(1), c.line);
        } else {
            EXPECT_EQ(random_line, -1);
            EXPECT_EQ(lines.at(0), c.line);
        }
        EXPECT_EQ(s->par.x(7), 6.0);
        EXPECT_EQ(s->par.z(4), 3.0);
    }
}

TEST_F(Space, RandomNumberFileIsOpenedNeverWritten) {
    std::ofstream("input/random.old") << "kept\n";
    auto s = tiny(false);
    s->par.old_random = 1;
    ASSERT_FALSE(build(*s).stopped);
    EXPECT_EQ(testsupport::slurp("input/random.old"), "kept\n");
}

// The reduced 3-D model: both modes build, report and write the vertical profiles.
TEST_F(Space, BuildsBothModesEndToEnd) {
    for (const bool three_d : {false, true}) {
        auto s = tiny(three_d);
        const Console out = build(*s);
        ASSERT_FALSE(out.stopped) << out.text;
        const auto lines = lines_of(out.text);
        const int summe = find_line(lines, "  7. Summe aller Unterwuerfel =");
        const int mass = find_line(lines, "  8. Wolkenmasse [M_o] =");
        const int xx2 =
            find_line(lines, "  ** tauVx measured from Star at  xorg = xx/2 to router: ");
        const int tauz = find_line(lines, "  ** tauVz measured through disk at ....: ");
        EXPECT_GT(mass, summe);
        EXPECT_EQ(xx2 > mass, three_d);
        EXPECT_GT(tauz, mass);
        const auto file = lines_of(testsupport::slurp("output/L.Ritauz0"));
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file[0], "  ** tauVz measured through disk at Rinner: ");
        EXPECT_FALSE(fs::exists(mc::io::temporary_name("output/L.Ritauz0")));
        const double mass_line = std::stod(lines[static_cast<std::size_t>(mass)].substr(24, 10));
        EXPECT_NEAR(mass_line, s->par.cl_mass / 2e33, 0.01 * s->par.cl_mass / 2e33);
    }
}

// --- profiles on hand-made grids --------------------------------------------------------------

// Cells that a profile must cross get density 1, all others 1000, so a profile that strays
// into a wrong cell shows at once.
void mark(mc::Parameter& p, int i, int j, int k, int u, int v, int w) {
    p.dicht(p.get_lp(i, j, k, u, v, w)) = 1.0;
}

class Profiles : public ScratchDir {
  protected:
    // Octant grid of 3 x 2 x 3 cubes of edge 2 with a few divided cubes. Marked: the row of
    // cells along the x axis, the column above x in [dgw, dgw + h] (inner radius) and the
    // column above x in [0, h] (outer radius 3 lies in main cube 2, so column 1).
    std::unique_ptr<mc::State> octant() {
        auto s = make_grid(3, 2, 3, 2.0, false);
        mc::Parameter& p = s->par;
        p.netz(1, 1, 1) = 3;
        p.netz(2, 1, 1) = 2;
        p.netz(2, 1, 2) = 2;
        mc::allocspace(p, p.number_cells());
        std::fill(p.dicht.v.begin(), p.dicht.v.end(), 1000.0);
        for (const double x : {0.1, 0.5, 1.0, 1.5, 1.9, 2.1, 2.9, 3.1, 3.9, 4.5})
            p.dicht(p.locate_cell(x, 1e-3, 1e-3).lp) = 1.0;
        for (const double z : {0.1, 0.9, 1.1, 1.9, 2.1, 2.9, 3.1, 3.9, 4.5}) {
            p.dicht(p.locate_cell(2.0 + 1e-3, 1e-3, z).lp) = 1.0;
            p.dicht(p.locate_cell(1e-3, 1e-3, z).lp) = 1.0;
        }
        p.router = 3.0;
        p.rinner = 0.5;
        p.cext_v = 0.5;
        p.dist = 3.0e20;
        p.cl_mass = 4e33;
        for (int i = 1; i <= 10; ++i)
            p.dirthet(i) = (i - 1) * (1.0 / 9.0);
        return s;
    }
};

TEST_F(Profiles, OctantRowAndColumns) {
    auto s = octant();
    const Console out = console([&] { mc::grid_diagnostics(*s); });
    ASSERT_FALSE(out.stopped) << out.text;
    const auto lines = lines_of(out.text);

    EXPECT_EQ(lines.at(0), "  8. Wolkenmasse [M_o] =  2.00E+00 r_in=  5.00E-01 r_out =  3.00E+00");
    // Horizontal: whole row at density 1: tau = nx dgw cext_v = 3, not halved in the octant.
    EXPECT_EQ(find_line(lines, "  ** tauVx measured from Star"), -1);
    const int taux = find_line(lines, "   i      xx                        taux ");
    ASSERT_GE(taux, 0);
    EXPECT_EQ(numbers(lines[static_cast<std::size_t>(taux + 1)]), (std::vector<double>{4, 6, 3}));

    // Vertical columns: inner one at main cube 2 (one edge beyond the source), outer one at 1.
    const int rin = find_line(lines, "   x(i1)     i1   k    zz                     tauV ");
    ASSERT_GE(rin, 0);
    EXPECT_EQ(numbers(lines[static_cast<std::size_t>(rin + 1)]),
              (std::vector<double>{2, 2, 4, 6, 3}));
    EXPECT_EQ(numbers(lines.back()), (std::vector<double>{3, 1, 4, 6, 3}));

    const auto file = lines_of(testsupport::slurp("output/L.Ritauz0"));
    const std::string header =
        "   k   kk    zz       dicht(lp)     tauV      dtauV    netz(i1,j1,k)";
    // Column 2 holds 2 + 2 + 1 cells, column 1 holds 3 + 1 + 1.
    ASSERT_EQ(file.size(), 3u + 5u + 3u + 5u);
    EXPECT_EQ(file[0], "  ** tauVz measured through disk at Rinner: ");
    EXPECT_EQ(file[1], "     Rinner-xorg, i1    :       2.00E+00");
    EXPECT_EQ(file[2], header);
    EXPECT_EQ(file[8], "  ** tauVz measured through disk at Router: ");
    EXPECT_EQ(file[9], "     Router-xorg, i1    :       3.00E+00    1");
    EXPECT_EQ(file[10], header);
    // Cell lines: k, sub-index, centre height, density, tau before the cell, its dtau, netz.
    const std::vector<std::vector<double>> inner = {{1, 1, 0.5, 1, 0, 0.5, 2},
                                                    {1, 2, 1.5, 1, 0.5, 0.5, 2},
                                                    {2, 1, 2.5, 1, 1, 0.5, 2},
                                                    {2, 2, 3.5, 1, 1.5, 0.5, 2},
                                                    {3, 1, 5, 1, 2, 1, 1}};
    for (std::size_t c = 0; c < inner.size(); ++c)
        EXPECT_EQ(numbers(file[3 + c]), inner[c]) << file[3 + c];
    EXPECT_EQ(numbers(file[15]), (std::vector<double>{3, 1, 5, 1, 2, 1, 1})) << file[15];

    // Flux factors: the share of the sphere of every |cos theta| bin at the distance.
    for (int m = 1; m <= 9; ++m)
        EXPECT_NEAR(s->par.cc4(m) * (1.0 / 9.0) * 4 * M_PI * 9e40 / 8.0, 1e23, 1e11) << m;
}

TEST_F(Profiles, DebugLevelAddsCellLinesToTheConsole) {
    struct Case {
        int ibug;
        std::size_t extra; // cell lines on the console
    };
    // ibug 2: the ten column cells; ibug 3: also the six cells of the row.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 10}, Case{3, 16}}) {
        auto s = octant();
        s->par.ibug = c.ibug;
        const Console out = console([&] { mc::grid_diagnostics(*s); });
        ASSERT_FALSE(out.stopped);
        EXPECT_EQ(lines_of(out.text).size(), 10u + c.extra) << "ibug " << c.ibug;
    }
}

// The debug lines carry the cell values: the row (ibug 3) its lower cell faces and the optical
// depth before each cell, the columns (ibug 2) the very lines of the file, but only for cells
// that add optical depth.
TEST_F(Profiles, DebugLinesShowTheCellValues) {
    auto s = octant();
    mc::Parameter& p = s->par;
    p.ibug = 3;
    p.dicht(p.locate_cell(2.0 + 1e-3, 1e-3, 4.5).lp) = 0.0; // top cell of the inner column
    const Console out = console([&] { mc::grid_diagnostics(*s); });
    ASSERT_FALSE(out.stopped) << out.text;
    const auto lines = lines_of(out.text);

    // Row: cubes of edge 2 divided into 3, 2 and 1 sub-cubes, density 1, cext_v 0.5.
    std::size_t at = 1; // after the mass line
    double tau = 0;
    for (const int n : {3, 2, 1}) {
        const int i = 4 - n;
        for (int u = 1; u <= n; ++u, ++at) {
            const double dtau = 1.0 / n;
            const std::vector<double> expect = {
                double(i), double(u), (i - 1) * 2.0 + (u - 1) * 2.0 / n, 1.0, tau, dtau, double(n)};
            const std::vector<double> got = numbers(lines.at(at));
            ASSERT_EQ(got.size(), expect.size()) << lines[at];
            for (std::size_t f = 0; f < got.size(); ++f)
                EXPECT_NEAR(got[f], expect[f], 5e-3 * std::fabs(expect[f])) << lines[at];
            tau += dtau;
        }
    }

    // Columns: the console holds the file's cell lines in order, without the cell of no depth.
    const auto file = lines_of(testsupport::slurp("output/L.Ritauz0"));
    std::vector<std::string> shown;
    for (std::size_t f = 0; f < file.size(); ++f) {
        if (f < 3 || (f >= 8 && f < 11)) continue; // titles, positions, headers
        if (numbers(file[f]).at(5) > 0.0) shown.push_back(file[f]);
    }
    ASSERT_EQ(shown.size(), 9u);
    std::vector<std::string> console_cells;
    for (const auto& l : lines)
        if (std::find(file.begin(), file.end(), l) != file.end()) console_cells.push_back(l);
    EXPECT_EQ(console_cells, shown);
    EXPECT_EQ(lines.size(), 10u + 6u + 9u);
}

// 3-D mode: the sub-row index comes from the first cube of the row (and of the column) and is
// limited to each cube's own division, so every profile cell lies in its own main cube.
TEST_F(Profiles, ThreeDSubRowStaysInsideEachCube) {
    auto s = make_grid(4, 4, 4, 1.0, true);
    mc::Parameter& p = s->par;
    p.netz(1, 3, 3) = 4; // row: sub-row 3
    p.netz(3, 3, 3) = 2;
    p.netz(3, 3, 1) = 4; // columns: sub-row 3
    p.netz(4, 3, 2) = 2;
    mc::allocspace(p, p.number_cells());
    std::fill(p.dicht.v.begin(), p.dicht.v.end(), 1000.0);
    struct Cube {
        int i, j, k, sub; // main cube and the sub-row / sub-column that the profile crosses
    };
    // Row (j, k) = (3, 3) along x.
    for (const Cube c : {Cube{1, 3, 3, 3}, Cube{2, 3, 3, 1}, Cube{3, 3, 3, 2}, Cube{4, 3, 3, 1}})
        for (int u = 1; u <= p.netz(c.i, c.j, c.k); ++u)
            mark(p, c.i, c.j, c.k, u, c.sub, c.sub);
    // Inner column: i1 = 4 (the face nearest to the source is x(3) = 2); outer radius 1.5
    // puts the outer column at i1 = 3.
    for (const Cube c : {Cube{4, 3, 1, 1}, Cube{4, 3, 2, 2}, Cube{4, 3, 3, 1}, Cube{4, 3, 4, 1},
                         Cube{3, 3, 1, 3}, Cube{3, 3, 2, 1}, Cube{3, 3, 3, 2}, Cube{3, 3, 4, 1}})
        for (int w = 1; w <= p.netz(c.i, c.j, c.k); ++w)
            mark(p, c.i, c.j, c.k, c.sub, c.sub, w);
    p.router = 1.5;
    p.cext_v = 1.0;
    p.dist = 1e20;
    const Console out = console([&] { mc::grid_diagnostics(*s); });
    ASSERT_FALSE(out.stopped) << out.text;
    const auto lines = lines_of(out.text);
    // Every profile crosses four cubes of density 1 and edge 1; the source sits in the middle,
    // so half of it is reported.
    const int taux = find_line(lines, "   i      xx                        taux ");
    ASSERT_GE(taux, 0);
    EXPECT_EQ(find_line(lines, "  ** tauVx measured from Star at  xorg = xx/2 to router: "),
              taux - 1);
    EXPECT_EQ(numbers(lines[static_cast<std::size_t>(taux + 1)]), (std::vector<double>{5, 2, 2}));
    const int rin = find_line(lines, "   x(i1)     i1   k    zz                     tauV ");
    EXPECT_EQ(numbers(lines[static_cast<std::size_t>(rin + 1)]),
              (std::vector<double>{3, 4, 5, 4, 2}));
    EXPECT_EQ(numbers(lines.back()), (std::vector<double>{1.5, 3, 5, 4, 2}));
}

} // namespace
