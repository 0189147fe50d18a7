// The path-length estimate of the absorbed energy in optically thick cells. A shell with
// rho ~ 1/r whose inner cells are thick (absorption depth about 1 per cell) and many, so that
// each catches only a few absorbed packets: with discrete absorptions counted there, a cell
// that caught one packet re-emits at a one-packet temperature, far too hot, and the emerging
// SED shifts to short wavelengths by more than its noise, the more so the fewer the packets.
// With every crossing counted, the SED at N packets and at 4 N agree band by band within the
// Monte Carlo errors, every cell of the shell is heated, and the scatter of the cells around
// their radial shell's mean shrinks as counting noise does.
#include "trace_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace tracefix;

constexpr double kDgw = 1e17;             // main-cube edge [cm]
constexpr double kRin = 0.1 * kDgw;       // inner radius of the shell [cm]
constexpr double kRout = 3.0 * kDgw;      // outer radius: the model's extent [cm]
constexpr double kKabs = 100.0;           // grey absorption [cm^2/g]
constexpr int kFine = 60;                 // sub-cubes per edge of the main cube at the source
constexpr int kRadialShells = 6;          // radial shells of the cell statistics
constexpr double kShellEdge = 0.9 * kDgw; // cells of the statistics lie within this radius

// Density at the inner radius for a radial absorption depth of 10: kappa rho0 rin ln(rout/rin).
const double kRho0 = 10.0 / (kKabs * kRin * std::log(kRout / kRin));

double shell_density(double x, double y, double z) {
    const double r = std::sqrt(x * x + y * y + z * z);
    return r >= kRin && r <= kRout ? kRho0 * kRin / r : 0.0;
}

std::unique_ptr<Model> shell_model(int nzyk, bool everywhere) {
    ModelSetup sp;
    sp.n = 3;
    sp.dgw = kDgw;
    sp.netz = [](int i, int j, int k) { return i == 1 && j == 1 && k == 1 ? kFine : 6; };
    sp.density = shell_density;
    sp.optics = {kKabs, 0.0, 0.0, 0.5};
    sp.nzyk = nzyk;
    sp.lum = 1e41; // inner edge near 800 K
    auto m = make_model(sp);
    m->p().path_length_everywhere = everywhere;
    m->p().stratified_launch = everywhere; // as mc --discrete-thick-cells runs it
    return m;
}

// Escaped dust packets in wavelength bands [um]: 1-2, 2-4, 4-8, 8-16, 16-32, 32-100.
constexpr std::array<double, 7> kBandEdges = {1, 2, 4, 8, 16, 32, 100};
using Bands = std::array<double, kBandEdges.size() - 1>;

struct Sed {
    Bands count{}; // escaped dust packets per band
    double total = 0;
};

Sed dust_sed(const mc::Parameter& p) {
    Sed s;
    for (int j = 1; j <= mc::kNfd; ++j) {
        double n = 0;
        for (int d = 1; d <= mc::kNdir; ++d)
            n += p.iphd(j, d);
        s.total += n;
        for (std::size_t b = 0; b + 1 < kBandEdges.size(); ++b)
            if (p.welmud(j) >= kBandEdges[b] && p.welmud(j) < kBandEdges[b + 1]) s.count[b] += n;
    }
    return s;
}

// Per radial shell of the fine cube: mean absorbed power per gram of the cells [erg/s/g]
// (counters over W times the packet energy, over the cell mass), the relative scatter of the
// cells around the smooth radial profile (the mean of thin radial bins, so that the profile
// itself adds little), and whether every cell was heated.
struct CellStats {
    std::array<double, kRadialShells> mean{}, rel_scatter{};
    int unheated = 0; // cells without absorbed energy
    int cells = 0;
};

constexpr int kThinBins = 16; // thin radial bins per radial shell

CellStats cell_stats(const mc::Parameter& p) {
    constexpr int nbins = kRadialShells * kThinBins;
    std::vector<std::pair<int, double>> cells; // thin bin, absorbed power per gram
    std::array<double, nbins> bin_sum{}, bin_n{};
    const double h = kDgw / kFine;
    for (int u = 1; u <= kFine; ++u)
        for (int v = 1; v <= kFine; ++v)
            for (int w = 1; w <= kFine; ++w) {
                const double x = (u - 0.5) * h, y = (v - 0.5) * h, z = (w - 0.5) * h;
                const double r = std::sqrt(x * x + y * y + z * z);
                if (r < kRin + h || r >= kShellEdge) continue; // cells cut by the inner edge out
                const std::int32_t l = p.get_lp(1, 1, 1, u, v, w);
                const double tau_c = mc::thin_cell_measure(p, p.dicht(l), h);
                const double w8 =
                    static_cast<double>(mc::absorption_weight(tau_c, p.path_length_everywhere));
                const double packets = static_cast<double>(p.nabssi(l) + p.nabsc(l)) / w8;
                const int bin = static_cast<int>((r - kRin - h) / (kShellEdge - kRin - h) * nbins);
                const double e = packets * p.epak / (p.dicht(l) * h * h * h);
                cells.emplace_back(bin, e);
                bin_sum[bin] += e;
                bin_n[bin] += 1;
            }
    CellStats st;
    std::array<double, kRadialShells> sum{}, sq{}, n{};
    for (const auto& [bin, e] : cells) {
        const int s = bin / kThinBins;
        const double residual = e / (bin_sum[bin] / bin_n[bin]) - 1.0;
        sum[s] += e;
        sq[s] += residual * residual;
        n[s] += 1;
        if (e <= 0) ++st.unheated;
        ++st.cells;
    }
    for (int s = 0; s < kRadialShells; ++s) {
        st.mean[s] = sum[s] / n[s];
        st.rel_scatter[s] = std::sqrt(sq[s] / n[s]);
    }
    return st;
}

struct ShellRun {
    Sed sed;
    CellStats cells;
};

ShellRun run_shell(int nzyk, bool everywhere) {
    auto m = shell_model(nzyk, everywhere);
    run_transport(*m);
    std::printf("%d packets per bin, path lengths %s: %lld cell steps\n", nzyk,
                everywhere ? "everywhere" : "in thin cells only",
                static_cast<long long>(m->p().ncross));
    return {dust_sed(m->p()), cell_stats(m->p())};
}

// Chi-square of the band fractions of the dust SEDs of two runs (fractions of all escaped dust
// packets, binomial errors), over the bands with emission; `bands` receives their number.
double band_chi2(const Sed& a, const Sed& b, const char* what, int& bands) {
    double c = 0;
    bands = 0;
    for (std::size_t k = 0; k < a.count.size(); ++k) {
        const double fa = a.count[k] / a.total, fb = b.count[k] / b.total;
        const double var = fa * (1 - fa) / a.total + fb * (1 - fb) / b.total;
        if (fa + fb < 0.01) continue; // bands with almost no emission
        const double z = (fa - fb) / std::sqrt(var);
        std::printf("%s band %5.0f-%5.0f um: %.4f vs %.4f (%+.1f sigma)\n", what, kBandEdges[k],
                    kBandEdges[k + 1], fa, fb, z);
        c += z * z;
        ++bands;
    }
    return c;
}

TEST(PathLengthEstimator, ThickShellSedDoesNotDependOnThePacketCount) {
    const bool everywhere = std::getenv("MC_TEST_DISCRETE") == nullptr;
    const ShellRun few = run_shell(16, everywhere);
    const ShellRun many = run_shell(64, everywhere);
    ASSERT_GE(few.sed.total, 4000);
    int bands = 0;
    const double c = band_chi2(few.sed, many.sed, "N vs 4N", bands);
    std::printf("chi-square %.1f for %d bands\n", c, bands);
    EXPECT_LT(c, bands + 4 * std::sqrt(2.0 * bands));

    // Every cell that a packet crossed is heated: at 4N all of them, at N all but a few that no
    // packet crossed (counting discrete absorptions leaves 45 % of the cells at N without any,
    // 15 % at 4N). The scatter of the cells around the radial profile halves with four times the
    // packets, as counting noise does.
    std::printf("unheated cells %d at N, %d at 4N of %d\n", few.cells.unheated, many.cells.unheated,
                few.cells.cells);
    EXPECT_LT(few.cells.unheated, few.cells.cells / 1000);
    EXPECT_EQ(many.cells.unheated, 0);
    for (int s = 0; s < kRadialShells; ++s) {
        const double ratio = few.cells.rel_scatter[s] / many.cells.rel_scatter[s];
        std::printf("radial shell %d: scatter %.3f at N, %.3f at 4N (ratio %.2f)\n", s,
                    few.cells.rel_scatter[s], many.cells.rel_scatter[s], ratio);
        EXPECT_NEAR(ratio, 2.0, 0.4) << "radial shell " << s;
    }
}

// The earlier estimator (discrete absorptions in thick cells) absorbs the same energy per
// radial shell: the path lengths change how the energy is counted, not how much there is.
// (The shell means carry the noise of the packets that cross many cells at once; at 16,320
// packets it is about 1 %.)
TEST(PathLengthEstimator, SameEnergyPerRadialShellAsDiscreteAbsorptions) {
    const ShellRun path = run_shell(64, true);
    const ShellRun discrete = run_shell(64, false);
    for (int s = 0; s < kRadialShells; ++s) {
        std::printf("radial shell %d: absorbed per gram %.4g (path lengths) vs %.4g (discrete)\n",
                    s, path.cells.mean[s], discrete.cells.mean[s]);
        EXPECT_NEAR(path.cells.mean[s] / discrete.cells.mean[s], 1.0, 0.05) << "radial shell " << s;
    }
}

} // namespace
