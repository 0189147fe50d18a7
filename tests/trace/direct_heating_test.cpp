#include "trace_fixture.hpp"

#include <cmath>
#include <vector>

namespace {

using tracefix::make_model;
using tracefix::ModelSetup;

// Where the launch ray's expectation has to stop.
enum class Stop { Boundary, Walk, Gas, Floor };

// A row of cells along the launch ray of one packet: the cells of an octant model whose
// density may change beyond a distance from the source.
struct RayCase {
    const char* what;
    double tau_per_cell; // grey extinction depth across one cell edge before the change
    double change_at;    // distance [main cubes] beyond which the density is `factor` times
    double factor;       // the density change
    bool gas;            // gas absorption on
    Stop stop;
};

// What one launch deposits: the packets per cell, and the cells of the ray in order.
struct Launch {
    std::vector<double> packets; // per cell (index l)
    std::vector<std::int32_t> cells;
    std::vector<double> tau;   // extinction depth of each step
    std::vector<bool> changed; // whether the step's cell lies beyond the density change
    std::int32_t covered = 0;
    double unit = 0; // one unit of the counters of the unchanged cells [packets]
};

Launch launch_one(const RayCase& c) {
    ModelSetup sp;
    sp.n = 4;
    sp.netz = [](int, int, int) { return 3; };
    const double edge = sp.dgw / 3, albedo = 0.4, kext = 100.0;
    const double rho0 = c.tau_per_cell / (kext * edge);
    const double at = c.change_at * sp.dgw, factor = c.factor;
    sp.density = [=](double x, double y, double z) {
        return std::sqrt(x * x + y * y + z * z) > at ? rho0 * factor : rho0;
    };
    sp.optics = {kext * (1 - albedo), kext * albedo, 0.0, 0.5};
    auto m = make_model(sp);
    mc::Parameter& p = m->p();
    p.jgas = c.gas ? 1 : 0;
    for (int j = 1; j <= mc::kNfd; ++j)
        p.c_gas(j) = 0;
    mc::TransportShared sh(*m->s);
    mc::TraceContext t(mc::transport_model(*m->s), sh, m->events, m->s->rng, 0);
    const mc::Vec3 u = [] {
        const double a = 1.0, b = 0.37, d = 0.21, n = std::sqrt(a * a + b * b + d * d);
        return mc::Vec3{a / n, b / n, d / n};
    }();
    const mc::Packet pk = mc::make_packet({0, 0, 0}, u, 400, 1, mc::Light::Direct);
    Launch out;
    out.covered = mc::deposit_direct_heating(t, pk);
    p.march_steps(pk.p(), pk.u(), [&](const mc::RayStep& s) {
        out.cells.push_back(s.l);
        out.tau.push_back(kext * p.dicht(s.l) * s.length);
        out.changed.push_back(p.dicht(s.l) != rho0);
        return true;
    });
    out.unit = 1.0 / static_cast<double>(
                         mc::absorption_weight(mc::thin_cell_measure(p, rho0, edge), true));
    out.packets.assign(static_cast<std::size_t>(p.isumuw) + 1, 0.0);
    for (std::int32_t l = 1; l <= p.isumuw; ++l) {
        const double tau_c = mc::thin_cell_measure(p, p.dicht(l), edge);
        out.packets[static_cast<std::size_t>(l)] =
            static_cast<double>(p.nabssi(l) + p.nabsc(l)) /
            static_cast<double>(mc::absorption_weight(tau_c, true));
    }
    return out;
}

// The launch deposits, cell by cell along the ray, the absorbed share of the packet that
// reaches the cell: (1 - albedo) exp(-tau before) (1 - exp(-tau of the cell)), and nothing
// elsewhere. It covers the cells up to the first where a walk could start or gas could take
// the packet, or up to the one after which the transmission falls below the floor.
TEST(DirectHeating, DepositsTheExpectedFirstFlightUpToWhereItStops) {
    const std::vector<RayCase> cases = {
        {"thin, to the boundary", 0.05, 99, 1, false, Stop::Boundary},
        {"thick from 1.5 main cubes: a walk could start there", 0.05, 1.5, 1e5, false, Stop::Walk},
        {"gas on: stops where the visual depth reaches 1", 0.4, 99, 1, true, Stop::Gas},
        {"transmission below the floor", 1.5, 99, 1, false, Stop::Floor},
    };
    for (const RayCase& c : cases) {
        const Launch r = launch_one(c);
        const auto steps = static_cast<std::int32_t>(r.cells.size());
        // The cell steps the launch should cover, from the ray's own cells.
        std::int32_t expected = 0;
        double tau_sum = 0;
        while (expected < steps) {
            const auto i = static_cast<std::size_t>(expected);
            if (c.stop == Stop::Walk && r.changed[i]) break;
            if (c.stop == Stop::Gas && tau_sum + r.tau[i] >= 1.0) break;
            tau_sum += r.tau[i];
            ++expected;
            if (c.stop == Stop::Floor && std::exp(-tau_sum) < mc::kDirectTransmissionFloor) break;
        }
        ASSERT_GT(expected, 1) << c.what;
        if (c.stop != Stop::Boundary) {
            ASSERT_LT(expected, steps) << c.what;
        }
        EXPECT_EQ(r.covered, expected) << c.what;
        double before = 0, outside = 0;
        std::vector<bool> on_ray(r.packets.size(), false);
        for (std::int32_t i = 0; i < steps; ++i) {
            const std::size_t l = static_cast<std::size_t>(r.cells[static_cast<std::size_t>(i)]);
            on_ray[l] = true;
            const double tau = r.tau[static_cast<std::size_t>(i)];
            const double want = i < r.covered ? 0.6 * std::exp(-before) * -std::expm1(-tau) : 0.0;
            // Each species' share is rounded to a whole unit without bias.
            EXPECT_NEAR(r.packets[l], want, 2 * r.unit) << c.what << ", step " << i;
            before += tau;
        }
        for (std::size_t l = 1; l < r.packets.size(); ++l)
            if (!on_ray[l]) outside += r.packets[l];
        EXPECT_EQ(outside, 0.0) << c.what;
    }
}

} // namespace
