// Absorption cross-section of the PAH molecules: Drude-shaped resonances (17 infrared bands
// and the 2175 AA bump), an exponential near-infrared continuum longward of a size-dependent
// cut-off and, shortward of 1670 AA, the spectral shape of small graphite grains.
#include "crosssec/crosssec.hpp"

#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "numerics/numerics.hpp"
#include "state/physical_constants.hpp"

#include <cmath>
#include <iostream>

namespace mc::optics {

namespace {

using io::fmt;
using io::list_line;

constexpr double kPi2 = 9.869604401089358;
constexpr double kUvReference = 1.67e-5; // cm: graphite shape shortward of 1670 AA
constexpr double kUvReferenceInverse = 59880.239520958086;     // 1 / 1.67e-5 cm
constexpr double kBump = 2.175e-5;                             // cm
constexpr double kMinCutoff = 5.5e-5, kCutoffFloor = 5.501e-5; // cm

struct Band {
    double lambda; // centre wavelength [cm]
    double gamma;  // width [s^-1]
    double sigma;  // strength per atom
    bool hydrogen; // the band scales with the hydrogen atoms (C-H modes), else with carbon
};

constexpr std::array<Band, 18> kBands = {{
    {23.09e-4, 3e12, 2e-26, false},
    {21.09e-4, 3e12, 2e-26, false},
    {18.19e-4, 3e12, 1e-26, false},
    {16.5e-4, 3e12, 5e-27, false},
    {15.7e-4, 2e12, 3e-27, false},
    {15.09e-4, 3e12, 3e-27, false},
    {14.29e-4, 5e12, 9e-27, false},
    {13.59e-4, 4e12, 3.7e-26, true},
    {12.7e-4, 3.5e12, 2.8e-25, true},
    {11.95e-4, 7e12, 1.2e-25, true},
    {11.28e-4, 4e12, 3.6e-25, true},
    {8.59e-4, 6e12, 3.5e-25, true},
    {7.7e-4, 2.2e13, 5.5e-25, false},
    {7.0e-4, 5.9e12, 1.25e-25, true},
    {6.2e-4, 1.4e13, 2.1e-25, false},
    {5.1e-4, 1.2e13, 1.1e-26, false},
    {3.3e-4, 2e13, 1.2e-25, true},
    {0.2175e-4, 1.8e15, 8e-23, false},
}};

double drude(const PahBands& b, int j, double nu) {
    const double nu2 = nu * nu;
    const double d = nu2 - b.nu[j] * b.nu[j];
    return nu2 * b.strength[j] / (kPi2 * d * d + b.gamma2[j] * nu2 / 4.0);
}

double interpolate_inverse(const std::vector<double>& w, const std::vector<double>& q, int j,
                           double inverse_lambda) {
    const double x0 = 1.0 / w[j - 1], x1 = 1.0 / w[j];
    return q[j - 1] + (q[j] - q[j - 1]) * (inverse_lambda - x0) / (x1 - x0);
}

double at_or_zero(const double* a, int n, int i) {
    return (i >= 1 && i <= n) ? a[i - 1] : 0.0;
}

// Efficiency of one molecule to cross-section per gram of dust: the geometric cross-section
// times the molecules in pahmass grams (12 x 1.672e-24 g per carbon atom).
double per_gram(const Parameter& p, double q) {
    return q * kPi * (p.arad * p.arad) * p.pahmass / (12.0 * p.zcpah * kProtonMass);
}

void list_uv_neighbours(const Parameter& p, const Work& w, int ci, int u, double qagr_uv) {
    const int ng = static_cast<int>(w.wabsgr.size());
    const io::Format three("(a,1p3e10.2)");
    const int kb = locat(p.weld.data(), kNfd, kBump) + 1;
    const int kt = locat(p.welmrn.data(), p.mm, kUvReference);
    const double* weld = p.weld.data();
    const double* welmrn = p.welmrn.data();
    const double* wabs = w.wabsgr.data();
    std::cout << three({"kbump 2.175d-5 ", at_or_zero(weld, kNfd, kb - 1),
                        at_or_zero(weld, kNfd, kb), at_or_zero(weld, kNfd, kb + 1)})
              << three({"weld  1.67d-5  : ", at_or_zero(weld, kNfd, u - 1),
                        at_or_zero(weld, kNfd, u), at_or_zero(weld, kNfd, u + 1)})
              << three({"welmrn 1.67d-5 ", at_or_zero(welmrn, p.mm, kt - 1),
                        at_or_zero(welmrn, p.mm, kt), at_or_zero(welmrn, p.mm, kt + 1)})
              << three({"wabsgr 1.67d-5 ", at_or_zero(wabs, ng, ci - 1), at_or_zero(wabs, ng, ci),
                        at_or_zero(wabs, ng, ci + 1)})
              << list_line({" wabsgr(kuvmml) qamrn_gr(kuvmml), qaabsgr(kuvmm+1), qagrUV "})
              << fmt("(1p4e10.2)", {at_or_zero(wabs, ng, ci), at_or_zero(w.qabsgr.data(), ng, ci),
                                    at_or_zero(w.qabsgr.data(), ng, ci + 1), qagr_uv});
}

} // namespace

double pah_cutoff_wavelength(double zcpah) {
    const double lcut =
        1e-4 / (static_cast<double>(3.804f) / std::sqrt(static_cast<double>(0.4f) * zcpah) + 1.0);
    return lcut < kMinCutoff ? kCutoffFloor : lcut;
}

PahBands pah_molecule(State& s) {
    Parameter& p = s.par;
    p.zhpah = p.hydpah * p.zcpah;
    p.xatom = p.zcpah + p.zhpah;
    p.ecr = static_cast<double>(0.1f) * p.zcpah * 5.0 * 1.602e-12;
    p.arad = std::sqrt(p.zcpah / static_cast<double>(1.2f)) * 1e-8;
    PahBands b;
    b.zcpah = p.zcpah;
    b.lcut = pah_cutoff_wavelength(p.zcpah);
    for (std::size_t j = 0; j < kBands.size(); ++j) {
        const double lambda = kBands[j].lambda;
        const double atoms = kBands[j].hydrogen ? p.zhpah : p.zcpah;
        b.nu[j] = kClight / lambda;
        b.gamma2[j] = kBands[j].gamma * kBands[j].gamma;
        b.strength[j] = kBands[j].gamma * kClight * atoms * kBands[j].sigma / (lambda * lambda);
    }
    return b;
}

double pah_band_cross_section(const PahBands& b, double nu, double lambda) {
    if (lambda < b.lcut) return drude(b, 17, nu); // only the 2175 AA bump
    double q = 0.0;
    for (int j = 0; j < 17; ++j)
        q += drude(b, j, nu);
    // Near-infrared continuum, falling exponentially with wavelength in micrometres.
    return q +
           3.5 * b.zcpah * 0.5 * std::pow(10.0, -19.0 - static_cast<double>(1.45f) * lambda * 1e4);
}

void pah_dust_grid(State& s, const Work& w, PahBands& b) {
    Parameter& p = s.par;
    const int ng = static_cast<int>(w.wabsgr.size());
    const int ci = locat(w.wabsgr.data(), ng, kUvReference);
    if (ci < 1) stop(" the graphite table does not cover 1670 AA");
    // A graphite table that ends longward of 1670 AA has no reference there; then no dust
    // point can lie shortward of its last wavelength (the run stops below if one does), and
    // the reference is never used.
    if (ci < ng) b.qagr_uv = interpolate_inverse(w.wabsgr, w.qabsgr, ci, kUvReferenceInverse);
    const int u = locat(p.weld.data(), kNfd, kUvReference) + 1; // first point below 1670 AA
    if (p.ibug > 0) list_uv_neighbours(p, w, ci, u, b.qagr_uv);

    // The reference at u is needed by every point shortward of the graphite table's first
    // wavelength past 1670 AA, some of which may come before u in the pass; so it is computed
    // first. Without a dust point below 1670 AA, the band model at 1670 AA itself serves.
    if (u <= kNfd) p.qpahd(u) = pah_band_cross_section(b, p.fd(u), p.weld(u));
    const double fallback_ref = pah_band_cross_section(b, kClight / kUvReference, kUvReference);
    const double wstart = w.wabsgr[ci - 1];
    for (int k = 1; k <= kNfd; ++k) {
        p.qpahd(k) = pah_band_cross_section(b, p.fd(k), p.weld(k));
        if (p.weld(k) < wstart) {
            const int j = locat(w.wabsgr.data(), ng, p.weld(k));
            if (j == ng) {
                std::cout << list_line({w.wabsgr[0], w.wabsgr[ng - 1], p.weld(k), k});
                stop("Frequenzgitter fd: j=mm");
            }
            if (j == 0) stop("Frequenzgitter fd: j=0");
            const double q = interpolate_inverse(w.wabsgr, w.qabsgr, j, 1.0 / p.weld(k));
            const double ref = u <= kNfd ? p.qpahd(u) : fallback_ref;
            p.qpahd(k) = q * ref / b.qagr_uv;
        }
    }
    const double area = kPi * (p.arad * p.arad);
    for (int k = 1; k <= kNfd; ++k) {
        p.qpahd(k) /= area;
        p.c_abs_pah(k) = per_gram(p, p.qpahd(k));
    }
}

void pah_table_grid(State& s, const Work& w, const PahBands& b) {
    Parameter& p = s.par;
    int v = locat(p.welmrn.data(), p.mm, kUvReference);
    if (v < 1) stop(" the efficiency table does not cover 1670 AA");
    // A table that ends longward of 2000 AA has no point in the graphite range: the band
    // model then holds at every table wavelength.
    if (p.welmrn(v) >= 2e-5 && v < p.mm) ++v;
    if (p.ibug >= 1) {
        const int kb = locat(p.welmrn.data(), p.mm, kBump);
        const double* wm = p.welmrn.data();
        const io::Format three("(19x, 1p3e11.3)");
        std::cout << list_line({"  welmrn ranges:  welmrn(kbump) "})
                  << three({at_or_zero(wm, p.mm, kb - 1), at_or_zero(wm, p.mm, kb),
                            at_or_zero(wm, p.mm, kb + 1)})
                  << list_line({"  welmrn ranges:  welmrn(kbump) "})
                  << three({at_or_zero(wm, p.mm, v - 1), at_or_zero(wm, p.mm, v),
                            at_or_zero(wm, p.mm, v + 1)})
                  << list_line({"qagrUV qamrn_gr"})
                  << fmt("(1p3e11.3)", {b.qagr_uv, w.qamrn_gr(1, v)});
    }
    const double r = w.qamrn_gr(1, v);
    for (int k = 1; k <= p.mm; ++k) {
        p.qpah(k) = pah_band_cross_section(b, p.frmrn(k), p.welmrn(k));
        if (p.welmrn(k) < p.welmrn(v)) p.qpah(k) = p.qpah(v) * w.qamrn_gr(1, k) / r;
    }
    const double area = kPi * (p.arad * p.arad);
    for (int k = 1; k <= p.mm; ++k) {
        p.qpah(k) /= area;
        p.k_abs_pah(k) = per_gram(p, p.qpah(k));
    }
}

} // namespace mc::optics
