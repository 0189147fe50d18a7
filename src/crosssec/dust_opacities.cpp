// Size-distribution averages on the table grid, opacities per gram of dust on the dust
// wavelength grid, the visual reference and the opacity tables written for inspection.
#include "crosssec/crosssec.hpp"

#include "io/fortran_format.hpp"
#include "io/output_file.hpp"
#include "io/stop.hpp"
#include "numerics/numerics.hpp"
#include "state/physical_constants.hpp"

#include <cmath>
#include <iostream>
#include <string>

namespace mc::optics {

namespace {

using io::fmt;
using io::list_line;

// Grains per gram for a power law in radius at the material density 2.5 g/cm^3:
// 3 / (4 pi 2.5), and 3 / (4 pi) for the porous grain of given density.
constexpr double kMassNorm = 0.0954929658551372;
constexpr double kMassNormPorous = 0.238732414637843;
// Gas opacities are given per gram of gas; 0.007608 g of dust go with one gram of gas.
constexpr double kDustToGas = 0.007608;
constexpr double kVisualMicron = static_cast<double>(0.55f);    // 0.550000011920929
constexpr double kVisualTolerance = static_cast<double>(0.01f); // 0.009999999776482582

// A non-empty radius range must lie inside the table.
void check_range(const Parameter& p, int lo, int hi, const char* names) {
    if (lo <= hi && (lo < 1 || hi > p.lr))
        stop(std::string(" grain size indices ") + names + " must lie within 1.." +
             std::to_string(p.lr));
}

double sum_of_moments(const Parameter& p, int lo, int hi) {
    double sum = 0.0;
    for (int i = lo; i <= hi; ++i)
        sum += std::pow(p.amrn(i), 3.0 - p.qmrn);
    return sum;
}

// Averages of one component over its radius range: absorption and scattering opacity and
// the scattering-weighted mean asymmetry parameter.
void average_component(const Parameter& p, const std::vector<double>& weight, int lo, int hi,
                       const RadiusTable& qa, const RadiusTable& qs, const RadiusTable& g,
                       Array1<double>& k_abs, Array1<double>& k_sca, Array1<double>& g_mean) {
    for (int k = 1; k <= p.mm; ++k) {
        double a = 0.0, sc = 0.0, gs = 0.0;
        for (int i = lo; i <= hi; ++i) {
            const double wi = weight[static_cast<std::size_t>(i - 1)];
            a += wi * qa(i, k);
            sc += wi * qs(i, k);
            gs += wi * qs(i, k) * g(i, k);
        }
        k_abs(k) = a;
        k_sca(k) = sc;
        // A component that does not scatter (silicate in the fluffy model, black grains) has
        // no defined mean g; 0 is taken, the transport never asks for it.
        g_mean(k) = sc != 0.0 ? gs / sc : 0.0;
    }
}

double lerp(double a, double b, double t) {
    return a + t * (b - a);
}

double gas_opacity(const Parameter& p, double lambda) {
    const int j = locat(p.wel_gas.data(), kNgas, lambda);
    // Outside the gas table on either side there is no gas opacity; beyond its last entry
    // there is no second point to interpolate with.
    if (j <= 0 || j >= kNgas) return 0.0;
    const double t = (lambda - p.wel_gas(j)) / (p.wel_gas(j + 1) - p.wel_gas(j));
    return lerp(p.k_gas(j), p.k_gas(j + 1), t) / kDustToGas;
}

double welmud_or_zero(const Parameter& p, int i) {
    return (i >= 1 && i <= kNfd) ? p.welmud(i) : 0.0;
}

double visual_distance(const Parameter& p, int i) {
    return (i >= 1 && i <= kNfd) ? std::fabs(p.welmud(i) - kVisualMicron) : HUGE_VAL;
}

} // namespace

void size_averages(State& s, Work& w) {
    Parameter& p = s.par;
    std::cout << list_line({" Abundance of carbon [2.4d-4] and silicon [3.1d-5]"})
              << fmt("(1p2e10.2)", {2.0e-4, 3.1e-5});
    check_range(p, p.lac, p.lec, "lac, lec");
    check_range(p, p.lasi, p.lesi, "lasi, lesi");

    // Each tabulated radius a stands for a number of grains ~ a^-qmrn; the weights are the
    // geometric cross-section pi a^2 times the grains of that radius in one gram of dust.
    const double s_ac = sum_of_moments(p, p.lac, p.lec);
    const double s_si = sum_of_moments(p, p.lasi, p.lesi);
    double n_ac = kMassNorm / s_ac * p.acmass;
    double n_si = kMassNorm / s_si * p.simass;
    if (p.jmrn == 1) {
        n_ac = kMassNormPorous / w.rho_porous / s_ac * w.totmass;
        n_si = 0.0;
    }
    std::vector<double> wmrn_ac(static_cast<std::size_t>(p.lr), 0.0);
    std::vector<double> wmrn_si(static_cast<std::size_t>(p.lr), 0.0);
    for (int i = p.lac; i <= p.lec; ++i) {
        wmrn_ac[static_cast<std::size_t>(i - 1)] = kPi * n_ac * std::pow(p.amrn(i), 2.0 - p.qmrn);
        if (p.ibug == 1)
            std::cout << list_line(
                {"ahc =", wmrn_ac[static_cast<std::size_t>(i - 1)], p.amrn(i), n_ac});
    }
    for (int i = p.lasi; i <= p.lesi; ++i)
        wmrn_si[static_cast<std::size_t>(i - 1)] = kPi * n_si * std::pow(p.amrn(i), 2.0 - p.qmrn);

    average_component(p, wmrn_ac, p.lac, p.lec, w.qamrn_ac, w.qsmrn_ac, w.gmrn_ac, p.k_abs_ac,
                      p.k_sca_ac, p.g_ac_mrn);
    average_component(p, wmrn_si, p.lasi, p.lesi, w.qamrn_si, w.qsmrn_si, w.gmrn_si, p.k_abs_si,
                      p.k_sca_si, p.g_si_mrn);
}

void write_kappa(const State& s) {
    const Parameter& p = s.par;
    const int kv = p.kvis;
    std::cout << list_line({" welmrn_V   K_abs_ac  K_sca_ac  K_abs_si  K_sca_si  K_total"})
              << fmt("(1p6e10.2)",
                     {p.welmrn(kv), p.k_abs_ac(kv), p.k_sca_ac(kv), p.k_abs_si(kv), p.k_sca_si(kv),
                      p.k_abs_ac(kv) + p.k_sca_ac(kv) + p.k_abs_si(kv) + p.k_sca_si(kv)});
    io::OutputFile out("output/Kappa.tab");
    out << list_line({"wel      K_abs_ac   K_sca_ac  K_abs_si  K_sca_si  K_tot"});
    const io::Format line("(1p6e10.2)");
    for (int k = 1; k <= p.mm; ++k)
        out << line({p.welmrn(k), p.k_abs_ac(k), p.k_sca_ac(k), p.k_abs_si(k), p.k_sca_si(k),
                     p.k_abs_ac(k) + p.k_sca_ac(k) + p.k_abs_si(k) + p.k_sca_si(k)});
    out.commit();
}

void interpolate_to_dust_grid(State& s) {
    Parameter& p = s.par;
    for (int k = 1; k <= kNfd; ++k) {
        int j = locat(p.frmrn.data(), p.mm, p.fd(k));
        if (j == p.mm) {
            std::cout << list_line({p.frmrn(1), p.frmrn(p.mm), p.fd(k), k})
                      << list_line({p.welmrn(1), p.welmrn(p.mm), p.welmud(k), k});
            stop("Frequenzgitter fd: j=mm");
        }
        if (j == 0) stop("Frequenzgitter fd: j=0");
        // Linear in frequency between the two neighbouring table points.
        const double t = (p.fd(k) - p.frmrn(j)) / (p.frmrn(j + 1) - p.frmrn(j));
        p.c_abs_si(k) = lerp(p.k_abs_si(j), p.k_abs_si(j + 1), t);
        p.c_sca_si(k) = lerp(p.k_sca_si(j), p.k_sca_si(j + 1), t);
        p.c_abs_ac(k) = lerp(p.k_abs_ac(j), p.k_abs_ac(j + 1), t);
        p.c_sca_ac(k) = lerp(p.k_sca_ac(j), p.k_sca_ac(j + 1), t);
        p.g_ac(k) = lerp(p.g_ac_mrn(j), p.g_ac_mrn(j + 1), t);
        p.g_si(k) = lerp(p.g_si_mrn(j), p.g_si_mrn(j + 1), t);
        if (p.i_iso == 2) {
            p.g_ac(k) = 0.0;
            p.g_si(k) = 0.0;
        }
        p.c_ext_ac(k) = p.c_sca_ac(k) + p.c_abs_ac(k);
        p.c_ext_si(k) = p.c_sca_si(k) + p.c_abs_si(k);
        p.c_gas(k) = gas_opacity(p, kClight / p.fd(k));
    }
    p.iabs_max = cmax(p.c_abs_si.data(), p.c_abs_ac.data());
}

void write_extinction_dust(const State& s) {
    const Parameter& p = s.par;
    io::OutputFile out("output/L.Extin_wd");
    out << list_line({"weld        C_ext_ac   C_sca_ac   g_ac     C_ext_si   C_sca_si   g_si     "
                      "C_abs_pah   C_gas"});
    const io::Format line("(1p9e11.3)");
    for (int k = 1; k <= kNfd; ++k)
        out << line({p.weld(k), p.c_ext_ac(k), p.c_sca_ac(k), p.g_ac(k), p.c_ext_si(k),
                     p.c_sca_si(k), p.g_si(k), p.c_abs_pah(k), p.c_gas(k)});
    out.commit();
}

void write_extinction_table(const State& s) {
    const Parameter& p = s.par;
    io::OutputFile out("output/L.Extin_mrn");
    out << list_line({"welmrn    K_ext_ac   K_ext_si   K_abs_pah"});
    const io::Format line("(1p4e11.3)");
    for (int k = 1; k <= p.mm; ++k)
        out << line({p.welmrn(k), p.k_abs_ac(k) + p.k_sca_ac(k), p.k_abs_si(k) + p.k_sca_si(k),
                     p.k_abs_pah(k)});
    out.commit();
}

void visual_reference(State& s) {
    Parameter& p = s.par;
    p.ivisd = locat(p.weld.data(), kNfd, 5.5e-5);
    if (visual_distance(p, p.ivisd) >= kVisualTolerance) {
        const io::Format three("(1p3e10.2)");
        std::cout << list_line({"  *** Check :  welmud(ivisd) ne 0.55mic ok? ***"})
                  << list_line({"  welmud(ivisd), ivisd, +/-1"})
                  << three({welmud_or_zero(p, p.ivisd), welmud_or_zero(p, p.ivisd + 1),
                            welmud_or_zero(p, p.ivisd - 1)});
        // The neighbours outside the grid count as infinitely far.
        if (visual_distance(p, p.ivisd + 1) <= visual_distance(p, p.ivisd)) ++p.ivisd;
        if (visual_distance(p, p.ivisd - 1) <= visual_distance(p, p.ivisd)) --p.ivisd;
        std::cout << list_line({" Better?: welmud(ivisd), ivisd, +/-1"})
                  << three({welmud_or_zero(p, p.ivisd), welmud_or_zero(p, p.ivisd + 1),
                            welmud_or_zero(p, p.ivisd - 1)});
    }
    const int v = p.ivisd;
    p.cext_v = p.c_ext_si(v) + p.c_ext_ac(v) + p.c_abs_pah(v);
    std::cout << fmt("( 2x, 'Bei', f8.4, 'mu: siga, sigs, sige von aC =',  3f9.1 /       35x, "
                     "'von Si =', 3f9.1 / 35x, 'von aC+Si =', 3f9.1 /       35x, 'Cext   =', "
                     "f9.1, 5x, 'vsg=', f9.1)",
                     {p.welmud(v), p.c_abs_ac(v), p.c_sca_ac(v), p.c_ext_ac(v), p.c_abs_si(v),
                      p.c_sca_si(v), p.c_ext_si(v), p.c_abs_ac(v) + p.c_abs_si(v),
                      p.c_sca_ac(v) + p.c_sca_si(v), p.c_ext_ac(v) + p.c_ext_si(v), p.cext_v,
                      p.c_abs_pah(v)});
}

} // namespace mc::optics
