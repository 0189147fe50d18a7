// The source's direct heating by rays: the tabulated absorption against its sums, the rays'
// absorbed light against a quadrature over directions, and the heating that replaces the
// first flights' deposits against those deposits in the same transport.
#include "trace/direct_heating.hpp"
#include "trace_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using tracefix::make_model;
using tracefix::ModelSetup;

TEST(DirectAbsorptionTable, MatchesItsSumsAndTheirDifferences) {
    // Five rows of very different extinction, one of them with no light.
    const std::vector<double> w = {0, 0.1, 0.3, 0.0, 0.4, 0.2};
    const std::vector<double> k = {0, 2e5, 3e4, 1e3, 50.0, 0.5};
    const std::vector<double> si = {0, 5e4, 1e4, 2e2, 10.0, 0.1};
    const std::vector<double> c = {0, 1e5, 1e4, 3e2, 20.0, 0.2};
    const mc::DirectAbsorptionTable tab(w, k, si, c);
    const auto exact = [&](double sigma) {
        mc::DirectAbsorption a;
        double h0 = 0, h = 0, total = 0;
        for (std::size_t j = 1; j < w.size(); ++j)
            total += w[j];
        for (std::size_t j = 1; j < w.size(); ++j) {
            const double share = w[j] / total, e = std::exp(-k[j] * sigma);
            a.beyond_si += share * si[j] / k[j] * e;
            a.beyond_c += share * c[j] / k[j] * e;
            a.transmitted += share * e;
            h0 += share * (si[j] + c[j]);
            h += share * (si[j] + c[j]) * e;
        }
        a.heating = h / h0;
        return a;
    };
    for (double sigma : {0.0, 1e-13, 1e-10, 3e-7, 1e-5, 4e-4, 0.01, 0.2, 3.0, 40.0}) {
        SCOPED_TRACE(sigma);
        const mc::DirectAbsorption a = tab.at(sigma), b = exact(sigma);
        // Relative to the value, or to the whole light where that is deep in the exponential
        // tail (1e-10 of the light at the deepest column here).
        EXPECT_NEAR(a.beyond_si, b.beyond_si, 1e-7 * b.beyond_si + 1e-13);
        EXPECT_NEAR(a.beyond_c, b.beyond_c, 1e-7 * b.beyond_c + 1e-13);
        EXPECT_NEAR(a.transmitted, b.transmitted, 1e-7 * b.transmitted + 1e-13);
        EXPECT_NEAR(a.heating, b.heating, 1e-7 * b.heating + 1e-13);
        // What a thin segment absorbs is a difference of two nearby values.
        for (double rel : {1e-6, 1e-3}) {
            const double ds = rel * std::max(sigma, 1e-6);
            const double got = tab.at(sigma).beyond_si - tab.at(sigma + ds).beyond_si;
            const double want = exact(sigma).beyond_si - exact(sigma + ds).beyond_si;
            EXPECT_NEAR(got, want, 1e-4 * want + 1e-14);
        }
    }
    EXPECT_EQ(tab.at(1e4).transmitted, 0.0); // beyond the last node every row is spent
}

TEST(DirectAbsorptionTable, SourceLightTableIntegratesTheSourcesOwnSpectrum) {
    // Absorption rising as nu^1.5 (steeper than the linear interpolation between the table's
    // points), grey scattering: the table's functions against a fine quadrature of the Planck
    // spectrum over ln nu, independent of where the code breaks its sums.
    auto m = make_model(ModelSetup{});
    mc::Parameter& p = m->p();
    const double nu0 = mc::kClight / 5.5e-5;
    const auto kabs = [nu0](double nu) { return 300.0 * std::pow(nu / nu0, 1.5); };
    for (int k = 1; k <= p.mm; ++k) {
        p.k_abs_si(k) = 0.3 * kabs(p.frmrn(k));
        p.k_abs_ac(k) = 0.7 * kabs(p.frmrn(k));
        p.k_sca_si(k) = 50.0;
        p.k_sca_ac(k) = 0.0;
    }
    const mc::DirectAbsorptionTable tab = mc::source_light_table(mc::transport_model(*m->s), p);
    for (double sigma : {0.0, 1e-5, 1e-3, 3e-3, 1e-2}) {
        SCOPED_TRACE(sigma);
        double total = 0, si = 0, c = 0, tr = 0;
        const int n = 200000;
        const double a = std::log(p.frmrn(1)), b = std::log(p.frmrn(p.mm));
        for (int i = 0; i < n; ++i) {
            const double nu = std::exp(a + (i + 0.5) * (b - a) / n);
            const double w = mc::bpl(nu, nu * nu * nu, p.tstar) * nu;
            const double ka = kabs(nu), ke = ka + 50.0, e = std::exp(-ke * sigma);
            total += w;
            si += w * 0.3 * ka / ke * e;
            c += w * 0.7 * ka / ke * e;
            tr += w * e;
        }
        const mc::DirectAbsorption got = tab.at(sigma);
        EXPECT_NEAR(got.beyond_si, si / total, 2e-3 * si / total);
        EXPECT_NEAR(got.beyond_c, c / total, 2e-3 * c / total);
        EXPECT_NEAR(got.transmitted, tr / total, 2e-3 * tr / total);
    }
}

// A uniform dusty cube around the source (octant mode: the source in a corner): the share of
// the source's light the dust absorbs without scattering, (kabs/kext) times the mean over
// directions of 1 - exp(-kext rho L(u)), L the distance to the cube's faces, by the midpoint
// rule on a fine grid of directions.
double uniform_cube_absorption(const ModelSetup& sp, double tau_per_cm) {
    const int n = 1500;
    const double edge = sp.n * sp.dgw * (sp.three_d ? 0.5 : 1.0);
    double sum = 0;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            const mc::Vec3 u = mc::square_direction((a + 0.5) / n, (b + 0.5) / n, !sp.three_d);
            double len = 1e300;
            for (double c : u)
                len = std::min(len, edge / std::fabs(c));
            sum += -std::expm1(-tau_per_cm * len);
        }
    const double kext = sp.optics.kabs + sp.optics.ksca;
    return sp.optics.kabs / kext * sum / (double(n) * n);
}

TEST(DirectHeating, RaysAbsorbWhatTheDirectionsQuadratureSays) {
    for (bool three_d : {false, true}) {
        SCOPED_TRACE(three_d ? "3-D" : "octant");
        ModelSetup sp;
        sp.n = 4;
        sp.three_d = three_d;
        sp.netz = [](int i, int j, int k) { return i + j + k < 5 ? 6 : 2; };
        const double rho = 1e-21;
        sp.density = [rho](double, double, double) { return rho; };
        sp.optics = {300.0, 200.0, 0.0, 0.3};
        auto m = make_model(sp);
        mc::Parameter& p = m->p();
        mc::TransportShared sh(*m->s);
        const mc::TransportModel model = mc::transport_model(*m->s);
        const mc::FirstFlightCounters none(p.isumuw);
        const std::int64_t packets = 1'000'000;
        mc::DirectRaySettings set;
        set.level = 1;
        const mc::DirectHeatingFigures f = mc::trace_direct_heating(
            model, sh, none, packets, mc::launched_light_table(model), set);
        const double want = uniform_cube_absorption(sp, 500.0 * rho);
        EXPECT_NEAR(f.absorbed, want, 2e-4 * want);
        // The counters hold it too, each cell on its own weight scale.
        double held = 0;
        for (std::int32_t l = 1; l <= p.isumuw; ++l) {
            const double w = static_cast<double>(mc::absorption_weight(
                mc::thin_cell_measure(p, p.dicht(l), p.cell_box(l).edge), true));
            held += static_cast<double>(p.nabssi(l) + p.nabsc(l)) / w;
        }
        EXPECT_NEAR(held / packets, f.absorbed, 1e-4 * f.absorbed);
        // The silicate share of the grains' absorption.
        double si = 0;
        for (std::int32_t l = 1; l <= p.isumuw; ++l)
            si += static_cast<double>(p.nabssi(l));
        double all = 0;
        for (std::int32_t l = 1; l <= p.isumuw; ++l)
            all += static_cast<double>(p.nabssi(l) + p.nabsc(l));
        EXPECT_NEAR(si / all, 0.3, 1e-3);
        EXPECT_EQ(f.rays, 16384); // (64 * 2)^2 rays at level 1
    }
}

// Per radial shell [packets]: what the counters of the two runs differ by.
std::vector<double> shell_packets(const mc::Parameter& p, const std::vector<std::int64_t>& si,
                                  const std::vector<std::int64_t>& c, double r0, double dr,
                                  int shells) {
    std::vector<double> out(static_cast<std::size_t>(shells), 0.0);
    for (std::int32_t l = 1; l <= p.isumuw; ++l) {
        const mc::CellBox b = p.cell_box(l);
        const double r = std::sqrt(b.centre[0] * b.centre[0] + b.centre[1] * b.centre[1] +
                                   b.centre[2] * b.centre[2]);
        const int k = static_cast<int>((r - r0) / dr);
        if (k < 0 || k >= shells) continue;
        const double w = static_cast<double>(
            mc::absorption_weight(mc::thin_cell_measure(p, p.dicht(l), b.edge), true));
        const auto i = static_cast<std::size_t>(l);
        out[static_cast<std::size_t>(k)] += static_cast<double>(si[i] + c[i]) / w;
    }
    return out;
}

TEST(DirectHeating, ReplacesTheFirstFlightsDepositsByTheirExpectation) {
    // A scattering shell around a cavity; without the walk, the runs with and without the rays
    // trace the very same packets, so their counters differ by exactly (rays - first flights).
    ModelSetup sp;
    sp.n = 4;
    sp.netz = [](int, int, int) { return 3; };
    sp.density = [](double x, double y, double z) {
        const double r = std::sqrt(x * x + y * y + z * z);
        return r > 1e18 && r < 3.5e18 ? 4e-21 : 0.0;
    };
    sp.optics = {100.0, 50.0, 0.2, 0.5};
    sp.nzyk = 200;
    std::vector<std::int64_t> si[2], c[2];
    std::string console;
    for (int traced = 0; traced < 2; ++traced) {
        auto m = make_model(sp);
        mc::Parameter& p = m->p();
        p.random_walk = false;
        p.traced_direct_heating = traced == 1;
        const std::string out = tracefix::run_transport(*m);
        if (traced == 1) console = out;
        si[traced].assign(p.nabssi.v.begin(), p.nabssi.v.end());
        c[traced].assign(p.nabsc.v.begin(), p.nabsc.v.end());
        si[traced].insert(si[traced].begin(), 0); // index by cell number
        c[traced].insert(c[traced].begin(), 0);
    }
    EXPECT_NE(console.find("Direct heating by rays:"), std::string::npos);
    // The rays alone, on the same model with empty counters: with the transport's settings
    // (the heating the traced run put in place of the first flights' deposits), and far fewer
    // rays than cells (each shell must still get its heating in expectation). The dust is grey,
    // so the source's own light and the light of the bins are absorbed alike.
    const auto rays_alone = [&sp](const mc::DirectRaySettings& set, std::vector<std::int64_t>& rs,
                                  std::vector<std::int64_t>& rc) {
        auto m = make_model(sp);
        mc::Parameter& p = m->p();
        mc::TransportShared sh(*m->s);
        const mc::FirstFlightCounters none(p.isumuw);
        const mc::TransportModel model = mc::transport_model(*m->s);
        mc::trace_direct_heating(model, sh, none, std::int64_t{mc::kNf} * sp.nzyk,
                                 mc::source_light_table(model, p), set);
        rs.assign(p.nabssi.v.begin(), p.nabssi.v.end());
        rc.assign(p.nabsc.v.begin(), p.nabsc.v.end());
        rs.insert(rs.begin(), 0);
        rc.insert(rc.begin(), 0);
    };
    std::vector<std::int64_t> ray_si, ray_c, coarse_si, coarse_c;
    mc::DirectRaySettings transports;
    transports.level = mc::affordable_ray_level(std::int64_t{mc::kNf} * sp.nzyk, transports);
    EXPECT_EQ(transports.level, 1); // 51,000 packets afford 16,384 rays, not 65,536
    rays_alone(transports, ray_si, ray_c);
    mc::DirectRaySettings coarse;
    coarse.first_rays = 32;
    coarse.level = 0;
    rays_alone(coarse, coarse_si, coarse_c);
    // The first flights of the counted run: its counters less the traced run's other deposits.
    std::vector<std::int64_t> ff_si(ray_si.size()), ff_c(ray_c.size());
    for (std::size_t l = 1; l < ff_si.size(); ++l) {
        ff_si[l] = si[0][l] - (si[1][l] - ray_si[l]);
        ff_c[l] = c[0][l] - (c[1][l] - ray_c[l]);
    }
    auto m = make_model(sp);
    const double r0 = 1e18, dr = 0.3e18;
    const int shells = 6;
    const std::vector<double> counted = shell_packets(m->p(), ff_si, ff_c, r0, dr, shells);
    for (const auto* rs : {&ray_si, &coarse_si}) {
        const auto* rc = rs == &ray_si ? &ray_c : &coarse_c;
        SCOPED_TRACE(rs == &ray_si ? "transport's rays" : "1,024 rays");
        const std::vector<double> rays = shell_packets(m->p(), *rs, *rc, r0, dr, shells);
        double total_rays = 0, total_counted = 0;
        for (int k = 0; k < shells; ++k) {
            SCOPED_TRACE(k);
            const auto i = static_cast<std::size_t>(k);
            // 51,000 packets: the counted shells carry about 1 per cent of counting noise.
            EXPECT_NEAR(counted[i], rays[i], 0.03 * rays[i]);
            total_rays += rays[i];
            total_counted += counted[i];
        }
        EXPECT_GT(rays[0], 0.2 * total_rays);
        EXPECT_NEAR(total_counted, total_rays, 0.015 * total_rays);
    }
}

} // namespace
