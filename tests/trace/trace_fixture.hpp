// Small transport models built in memory: a grid with chosen refinements and densities, a
// 511-point dust grid with chosen opacities and the temperature tables computed from them,
// per-thread random streams, and the source bins. Every test can trace packets through it
// without input files.
#pragma once

#include "crosssec/crosssec.hpp"
#include "mcprep/diffusion.hpp"
#include "numerics/numerics.hpp"
#include "space/space.hpp"
#include "state/physical_constants.hpp"
#include "state/state.hpp"
#include "support/mt_fixture.hpp"
#include "support/temp_dir.hpp"
#include "trace/trace.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace tracefix {

// Opacities per gram of dust, the same for every wavelength unless a test changes them.
struct Grey {
    double kabs = 0;   // absorption [cm^2/g]
    double ksca = 0;   // scattering [cm^2/g]
    double g = 0;      // asymmetry parameter
    double f_si = 0.5; // silicate share of each cross-section
};

struct ModelSetup {
    int n = 4;            // main cubes per axis
    double dgw = 1e18;    // edge of a main cube [cm]
    bool three_d = false; // 3-D mode (source in the centre) or octant mode
    std::function<int(int, int, int)> netz = [](int, int, int) { return 1; };
    // Dust density [g/cm^3] at a cell centre, given its distance from the source [cm].
    std::function<double(double x, double y, double z)> density = [](double, double, double) {
        return 0.0;
    };
    Grey optics;
    int nzyk = 20;     // packets per source bin
    int streams = 1;   // random streams (the transport's thread count at most)
    double lum = 1e45; // source luminosity [erg/s]
    int i_iso = 1;
};

// The dust wavelength grid: 511 points from 1300 um down to 0.01 um, index 1 the longest,
// frequency widths between the geometric mid-points.
inline void dust_grid(mc::Parameter& p) {
    const double l0 = 0.13, l1 = 1e-6;
    for (int k = 1; k <= mc::kNfd; ++k) {
        p.weld(k) = l0 * std::pow(l1 / l0, (k - 1) / 510.0);
        p.welmud(k) = p.weld(k) * 1e4;
        p.fd(k) = mc::kClight / p.weld(k);
        p.fd3(k) = p.fd(k) * p.fd(k) * p.fd(k);
    }
    const double ratio = p.fd(2) / p.fd(1);
    for (int k = 1; k <= mc::kNfd; ++k)
        p.dfd(k) = p.fd(k) * (std::sqrt(ratio) - 1.0 / std::sqrt(ratio));
}

// Extinction, the reference indices and the temperature tables from the current opacities.
inline void derive_optics(mc::State& s) {
    mc::Parameter& p = s.par;
    for (int k = 1; k <= mc::kNfd; ++k) {
        p.c_ext_si(k) = p.c_abs_si(k) + p.c_sca_si(k);
        p.c_ext_ac(k) = p.c_abs_ac(k) + p.c_sca_ac(k);
    }
    p.iabs_max = mc::cmax(p.c_abs_si.data(), p.c_abs_ac.data());
    p.ivisd = mc::nlocat(p.weld.data(), mc::kNfd, 5.5e-5);
    mc::optics::temperature_tables(s);
    // The efficiency table on the dust grid itself, so that the source's own spectrum (the
    // direct heating by rays) meets the same dust as the packets.
    p.mm = mc::kNfd;
    for (auto* a : {&p.frmrn, &p.k_abs_si, &p.k_sca_si, &p.k_abs_ac, &p.k_sca_ac, &p.k_abs_pah})
        a->allocate(mc::kNfd);
    for (int k = 1; k <= mc::kNfd; ++k) {
        p.frmrn(k) = p.fd(k);
        p.k_abs_si(k) = p.c_abs_si(k);
        p.k_sca_si(k) = p.c_sca_si(k);
        p.k_abs_ac(k) = p.c_abs_ac(k);
        p.k_sca_ac(k) = p.c_sca_ac(k);
        p.k_abs_pah(k) = p.c_abs_pah(k);
    }
}

// Opacities on the dust grid from the grey set, and everything derived from them.
inline void set_optics(mc::State& s, const Grey& o) {
    mc::Parameter& p = s.par;
    for (int k = 1; k <= mc::kNfd; ++k) {
        p.c_abs_si(k) = o.f_si * o.kabs;
        p.c_abs_ac(k) = (1 - o.f_si) * o.kabs;
        p.c_sca_si(k) = o.f_si * o.ksca;
        p.c_sca_ac(k) = (1 - o.f_si) * o.ksca;
        p.g_si(k) = o.g;
        p.g_ac(k) = o.g;
    }
    derive_optics(s);
}

// The random-walk table of the diffusion solution.
inline void diffusion_table(mc::State& s) {
    const std::vector<double> y = mcprep::diffusion_table();
    for (int i = 1; i <= mc::kNmrw; ++i)
        s.con.y_mrw(i) = static_cast<float>(y[static_cast<std::size_t>(i - 1)]);
}

// Grid, refinement, numbering and densities at the cell centres.
inline void build_grid(mc::State& s, const ModelSetup& sp) {
    mc::Parameter& p = s.par;
    p.nx = p.ny = p.nz = sp.n;
    p.nx1 = p.ny1 = p.nz1 = sp.n + 1;
    p.dgw = sp.dgw;
    p.idim3 = sp.three_d ? 1 : 0;
    s.con.cc3 = sp.three_d ? 1.0 : 8.0;
    const double org = sp.three_d ? sp.n * 0.5 * sp.dgw : 0.0;
    p.xorg = p.yorg = p.zorg = org;
    p.netz.allocate(sp.n, sp.n, sp.n);
    p.netsum.allocate(sp.n, sp.n, sp.n);
    p.x.allocate(sp.n + 1);
    p.y.allocate(sp.n + 1);
    p.z.allocate(sp.n + 1);
    p.face_coordinates();
    for (int i = 1; i <= sp.n; ++i)
        for (int j = 1; j <= sp.n; ++j)
            for (int k = 1; k <= sp.n; ++k)
                p.netz(i, j, k) = sp.netz(i, j, k);
    mc::allocspace(p, p.number_cells());
    for (int i = 1; i <= sp.n; ++i)
        for (int j = 1; j <= sp.n; ++j)
            for (int k = 1; k <= sp.n; ++k) {
                const int nn = p.netz(i, j, k);
                const double h = sp.dgw / nn;
                for (int u = 1; u <= nn; ++u)
                    for (int v = 1; v <= nn; ++v)
                        for (int w = 1; w <= nn; ++w)
                            p.dicht(p.get_lp(i, j, k, u, v, w)) = sp.density(
                                p.x(i) + (u - 0.5) * h - org, p.y(j) + (v - 0.5) * h - org,
                                p.z(k) + (w - 0.5) * h - org);
            }
}

// A whole model ready for the launcher.
struct Model {
    testsupport::TempDir dir{"mc_trace"};
    std::unique_ptr<mc::State> s = std::make_unique<mc::State>();
    // The estimators of tests that trace single packets (the launcher adds the escape counts).
    mc::PathEvents events;
    mc::Parameter& p() { return s->par; }
};

inline std::unique_ptr<Model> make_model(const ModelSetup& sp) {
    auto m = std::make_unique<Model>();
    mc::State& s = *m->s;
    mc::Parameter& p = s.par;
    build_grid(s, sp);
    dust_grid(p);
    set_optics(s, sp.optics);
    diffusion_table(s);
    p.i_iso = sp.i_iso;
    for (int i = 1; i <= mc::kNdir + 1; ++i)
        p.dirthet(i) = (i - 1) * (1.0 / 9.0);
    // Source bins: 255 bins spread over the ultraviolet-to-near-infrared part of the grid.
    p.nzyk = sp.nzyk;
    p.lquelle = sp.lum;
    p.iquelle = 0; // the source's own spectrum: a blackbody, most of its light on the bins' rows
    p.tstar = 5800.0;
    for (int k = 1; k <= mc::kNf; ++k) {
        p.ivnzyk(k) = sp.nzyk;
        p.jd(k) = 300 + k / 2;
        p.welmu(k) = p.welmud(p.jd(k));
    }
    p.epak = sp.lum / mc::kNf / sp.nzyk / s.con.cc3;
    p.simass = p.acmass = 0.5;
    const std::string mt = m->dir.file("mt.ini");
    testsupport::write_mt_records(mt, sp.streams);
    testing::internal::CaptureStdout();
    mc::initialize(s.rng.streams, sp.streams, mt);
    testing::internal::GetCapturedStdout();
    return m;
}

// A clump beside the source: 3 x 3 x 3 main cubes of 1e17 cm in 3-D mode, the source in the
// empty central cube, its +x neighbour divided into sub^3 sub-cubes of grey absorbers (kappa_abs
// 100 cm^2/g, no scattering) at optical depth tau per sub-cube, 40 packets per bin.
inline std::unique_ptr<Model> clump_beside_source(double tau, int sub) {
    ModelSetup sp;
    sp.n = 3;
    sp.dgw = 1e17;
    sp.three_d = true;
    sp.optics = {100.0, 0.0, 0.0, 0.5};
    sp.nzyk = 40;
    sp.netz = [sub](int i, int j, int k) { return i == 3 && j == 2 && k == 2 ? sub : 1; };
    const double half = 0.5 * sp.dgw;
    const double rho = tau / (100.0 * sp.dgw / sub);
    sp.density = [rho, half](double x, double y, double z) {
        return x > half && std::fabs(y) < half && std::fabs(z) < half ? rho : 0.0;
    };
    return make_model(sp);
}

// Runs the launcher with its console captured; returns the console text.
inline std::string run_transport(Model& m) {
    testing::internal::CaptureStdout();
    try {
        mc::traceopenmp(*m.s);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

// Sums over an escape table (rows 1..nrows, columns 1..ncols).
template <class T> long long table_sum(const T& a, int nrows, int ncols) {
    long long sum = 0;
    for (int i = 1; i <= nrows; ++i)
        for (int j = 1; j <= ncols; ++j)
            sum += a(i, j);
    return sum;
}

// Chi-square of observed counts against expected counts.
inline double chi2(const std::vector<double>& obs, const std::vector<double>& expct) {
    double c = 0;
    for (std::size_t i = 0; i < obs.size(); ++i)
        c += (obs[i] - expct[i]) * (obs[i] - expct[i]) / expct[i];
    return c;
}

} // namespace tracefix
