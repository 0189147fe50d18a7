// The density-model interface: the grid builder's steps with a second model written against
// it, the factory by model number, and the parameter rules of the models.
#include "space_fixture.hpp"

#include <cmath>
#include <sstream>
#include <typeinfo>

namespace {

using spacetest::Console;
using spacetest::console;
using spacetest::find_line;
using spacetest::lines_of;
using spacetest::make_grid;

// A model as a developer would add one: a sphere around the source, finer near it, with a core
// of density 1 inside radius 1.2 and a halo that grows along x. It records what the builder
// hands it, and adds 5 to cell 1 after the fill.
class SphereModel final : public mc::DensityModel {
  public:
    int nparts = 2;
    bool bad_division = false;
    std::vector<std::string> steps;          // the steps called, repeats merged
    mutable std::vector<mc::Vec3> offsets;   // cube_division arguments, in call order
    mutable std::vector<std::string> calls;  // with cube_division's entries
    std::vector<std::int32_t> cells;         // cell numbers density was called with
    std::vector<mc::CellLocation> locations; // and their addresses
    std::vector<mc::CellBox> boxes;          // and their centres and edges
    std::vector<std::int32_t> divisions;     // and the division of their main cube
    mc::MassTally tally_seen;                // what finish received
    double cl_mass_seen = -1;                // cl_mass when finish was called
    mc::Vec3 source{};

    void begin(const mc::Grid& g, const mc::ModelContext& ctx) override {
        step("begin");
        source = {g.xorg, g.yorg, g.zorg};
        ctx.out << " sphere model\n";
    }
    std::int32_t cube_division(const mc::Vec3& o) const override {
        if (calls.empty() || calls.back() != "divide") calls.push_back("divide");
        offsets.push_back(o);
        if (bad_division) return 0;
        const double d = std::hypot(o[0], o[1], o[2]);
        return d < 1 ? 3 : d < 2 ? 2 : 1;
    }
    void shape(mc::Grid&, const mc::ModelContext&) override { step("shape"); }
    int parts() const override { return nparts; }
    void density(const mc::CellSite& c, mc::PartValues& rho) override {
        step("density");
        for (double v : rho)
            if (v != 0) ADD_FAILURE() << "parts not zeroed before cell " << c.at.lp;
        cells.push_back(c.at.lp);
        locations.push_back(c.at);
        boxes.push_back(c.box);
        divisions.push_back(c.netz);
        rho = core_and_halo(c.box.centre);
    }
    void finish(const mc::Grid&, mc::Array1<double>& dicht, const mc::MassTally& tally,
                double& cl_mass, const mc::ModelContext& ctx) override {
        step("finish");
        tally_seen = tally;
        cl_mass_seen = cl_mass;
        dicht(1) += 5.0;
        cl_mass += 5.0;
        ctx.out << " sphere model done\n";
    }
    mc::PartValues core_and_halo(const mc::Vec3& centre) const {
        mc::PartValues rho{};
        const double r =
            std::hypot(centre[0] - source[0], centre[1] - source[1], centre[2] - source[2]);
        if (r < 1.2) rho[0] = 1.0;
        rho[1] = 0.01 * (1.0 + centre[0]);
        return rho;
    }

  private:
    void step(const std::string& s) {
        if (steps.empty() || steps.back() != s) steps.push_back(s);
    }
};

// 4^3 main cubes of edge 1 in 3-D mode (source at (2,2,2)): the eight central cubes (centre
// 0.87 from the source) get 3^3 sub-cubes, the 24 with one offset of 1.5 (1.66 away) 2^3, the
// other 32 none.
TEST(DensityModelBuilder, DividesNumbersFillsAndSumsOnce) {
    auto s = make_grid(4, 4, 4, 1.0, true);
    mc::Parameter& p = s->par;
    p.cl_mass = 0.25;
    SphereModel model;
    const Console out = console([&] { mc::build_model_grid(*s, model); });
    ASSERT_FALSE(out.stopped) << out.text;

    EXPECT_EQ(model.steps, (std::vector<std::string>{"begin", "shape", "density", "finish"}));
    EXPECT_EQ(model.calls, std::vector<std::string>{"divide"});

    // Division: every main cube once, in cell order, from its centre's offset to the source.
    ASSERT_EQ(model.offsets.size(), 64u);
    std::size_t n = 0;
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j)
            for (int k = 1; k <= 4; ++k, ++n) {
                EXPECT_EQ(model.offsets[n], (mc::Vec3{i - 2.5, j - 2.5, k - 2.5}));
                const int outer = (i == 1 || i == 4) + (j == 1 || j == 4) + (k == 1 || k == 4);
                EXPECT_EQ(p.netz(i, j, k), outer == 0 ? 3 : outer == 1 ? 2 : 1);
            }

    // Numbering and allocation.
    const int ncells = 8 * 27 + 24 * 8 + 32;
    EXPECT_EQ(p.isumuw, ncells);
    ASSERT_EQ(p.dicht.size(), static_cast<std::size_t>(ncells));
    const auto lines = lines_of(out.text);
    const int summe = find_line(lines, "  7. Summe aller Unterwuerfel =");
    ASSERT_GE(summe, 0) << out.text;
    EXPECT_EQ(std::stoi(lines[static_cast<std::size_t>(summe)].substr(31)), ncells);
    EXPECT_GT(summe, find_line(lines, " sphere model"));
    EXPECT_LT(summe, find_line(lines, " sphere model done"));

    // Densities: every cell once, in increasing cell number, with the grid's own address,
    // centre and edge of that cell; its density the sum of its parts.
    ASSERT_EQ(model.cells.size(), static_cast<std::size_t>(ncells));
    mc::MassTally want;
    for (std::int32_t lp = 1; lp <= ncells; ++lp) {
        const auto at = static_cast<std::size_t>(lp - 1);
        ASSERT_EQ(model.cells[at], lp);
        const mc::CellLocation c = p.location_of(lp);
        const mc::CellLocation& got = model.locations[at];
        EXPECT_EQ((std::array{got.i, got.j, got.k, got.u, got.v, got.w}),
                  (std::array{c.i, c.j, c.k, c.u, c.v, c.w}))
            << lp;
        const mc::CellBox b = p.cell_box(lp);
        EXPECT_EQ(model.boxes[at].centre, b.centre) << lp;
        EXPECT_EQ(model.boxes[at].edge, b.edge) << lp;
        EXPECT_EQ(model.divisions[at], p.netz(c.i, c.j, c.k)) << lp;
        const mc::PartValues rho = model.core_and_halo(b.centre);
        EXPECT_EQ(p.dicht(lp), (rho[0] + rho[1]) + (lp == 1 ? 5.0 : 0.0)) << lp;
        // Masses: each part on its own and all together, cell by cell in cell order.
        const double v = b.edge * b.edge * b.edge;
        for (int q = 0; q < 2; ++q) {
            if (rho[q] == 0) continue;
            want.part[q] += rho[q] * 1.0 * v;
            want.total += rho[q] * 1.0 * v;
        }
    }
    EXPECT_GT(want.part[0], 0.0);
    EXPECT_EQ(model.tally_seen.part, want.part);
    EXPECT_EQ(model.tally_seen.total, want.total);
    // cl_mass: what it held, plus the tally, before finish; finish's addition after it.
    EXPECT_EQ(model.cl_mass_seen, 0.25 + want.total);
    EXPECT_EQ(p.cl_mass, 0.25 + want.total + 5.0);
}

TEST(DensityModelBuilder, RefusesDivisionsBelowOneAndPartCountsOutOfRange) {
    struct Case {
        const char* what;
        bool bad_division;
        int nparts;
        const char* message;
    };
    const Case cases[] = {
        {"division 0", true, 2, "fewer than one sub-cube"},
        {"no parts", false, 0, "a density model has 0 parts, allowed 1 to 4"},
        {"five parts", false, 5, "a density model has 5 parts, allowed 1 to 4"},
    };
    for (const Case& c : cases) {
        auto s = make_grid(2, 2, 2, 1.0, false);
        SphereModel model;
        model.bad_division = c.bad_division;
        model.nparts = c.nparts;
        std::string message;
        testing::internal::CaptureStdout();
        try {
            mc::build_model_grid(*s, model);
        } catch (const mc::Stop& e) {
            message = e.what();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        EXPECT_TRUE(model.cells.empty()) << c.what;
    }
}

TEST(DensityModelFactory, ModelNumbersAndTheirParameterRules) {
    EXPECT_EQ(typeid(*mc::make_density_model(14)), typeid(mc::TorusDiskModel));
    for (const int number : {0, 4, 13, 15})
        EXPECT_EQ(mc::make_density_model(number), nullptr) << number;

    // The torus ties the cube edge and the outer radius to rinner and scales p(1) and p(5) by
    // 1e18/dgw; a number without a model leaves the file's values as they are, silently.
    struct Case {
        int model;
        double dgw, router, p1, p5;
        bool note;
    };
    const double dgw14 = 3.3333001136779785 * 2.0;
    const Case cases[] = {
        {14, dgw14, 166.6667022705078 * 2.0, 1.0 * 1e18 / dgw14, 5.0 * 1e18 / dgw14, true},
        {13, 9.0, 99.0, 1.0, 5.0, false},
    };
    for (const Case& c : cases) {
        mc::Grid g;
        g.rinner = 2.0;
        g.dgw = 9.0;
        g.router = 99.0;
        mc::ModelInput in;
        in.model = c.model;
        in.npar = 9;
        for (int i = 1; i <= 9; ++i)
            in.p(i) = i;
        std::ostringstream out;
        mc::apply_model_parameter_rules(g, in, out);
        EXPECT_EQ(g.dgw, c.dgw) << c.model;
        EXPECT_EQ(g.router, c.router) << c.model;
        EXPECT_EQ(in.p(1), c.p1) << c.model;
        EXPECT_EQ(in.p(5), c.p5) << c.model;
        EXPECT_EQ(in.p(2), 2.0) << c.model;
        EXPECT_EQ(out.str().find(" *** WARNING: overwrite input to hardcoded values:") !=
                      std::string::npos,
                  c.note)
            << out.str();
        EXPECT_EQ(out.str().empty(), !c.note) << out.str();
    }
}

TEST(DensityModelFactory, TorusRulesNeedAPositiveInnerRadius) {
    for (const double rinner : {0.0, -1.0, std::nan("")}) {
        mc::Grid g;
        g.rinner = rinner;
        mc::ModelInput in;
        in.model = 14;
        std::ostringstream out;
        try {
            mc::apply_model_parameter_rules(g, in, out);
            ADD_FAILURE() << "expected a stop for rinner " << rinner;
        } catch (const mc::Stop& e) {
            EXPECT_NE(std::string(e.what()).find("rinner must be positive"), std::string::npos);
        }
        EXPECT_EQ(g.dgw, 0.0);
    }
}

TEST(DensityModelFactory, GridBuilderStopsOnANumberWithoutAModel) {
    auto s = make_grid(2, 2, 2, 1.0, false);
    s->par.input.model = 13;
    std::string message;
    testing::internal::CaptureStdout();
    try {
        mc::space(*s, 1);
    } catch (const mc::Stop& e) {
        message = e.what();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_NE(message.find("density model 13 is not part of this build"), std::string::npos)
        << message;
}

} // namespace
