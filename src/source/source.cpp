#include "source/source.hpp"

#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "io/text_input.hpp"
#include "numerics/numerics.hpp"
#include "state/physical_constants.hpp"

#include <array>
#include <cmath>
#include <iostream>
#include <string>

namespace mc {

namespace {

using io::fmt;
using io::list_line;

// 1/3 as a single-precision constant, the exponent of the Rayleigh-Jeans edge.
constexpr double kThird = static_cast<double>(1.0f / 3.0f); // 0.3333333432674408
// The first blackbody bin ends here in units of the Rayleigh-Jeans frequency F.
constexpr double kFirstEdge = 0.5;
// Power-law source L_nu ~ nu^-0.7 between these frequencies: bins equally spaced in nu^0.3.
constexpr double kPowerLow = 1.035e14;
constexpr double kPowerStep = 1687.9056324397122;    // (6.8e18^0.3 - 1.035e14^0.3) / 255
constexpr double kPowerStart = 16013.346641449847;   // 1.035e14^0.3
constexpr double kPowerExponent = 3.333333333333333; // 1 / 0.3
constexpr double kPowerTstar = 35000.0;
// The refused 8000 K blackbody of source kind 3.
constexpr double kTstar8k = 8000.0;

// Bin edges ar(0..255): bin k runs from ar(k-1) to ar(k).
using Edges = std::array<double, kNf + 1>;

// Frequency below which the Rayleigh-Jeans part of the Planck spectrum holds one 255th of
// the total energy.
double rayleigh_jeans_edge(double t) {
    return std::pow(t * t * t * 7.64332580274933e16 / kPi / kNf / kBoltzmann, kThird);
}

// Equal-energy blackbody bins for the temperature `tstar`: each upper edge is the root of
// f1_ext, so every bin from 2 on holds `quant` by the trapezoidal rule. The first bin starts
// at 0 and ends at first_edge * F; its centre sits at first_centre * F.
void blackbody_bins(State& s, Edges& ar, double first_edge, double first_centre) {
    Parameter& p = s.par;
    const double t = p.tstar;
    const double f = rayleigh_jeans_edge(t);
    ar[0] = 0.0;
    ar[1] = first_edge * f;
    p.fr(1) = first_centre * f;
    p.dfr(1) = ar[1];
    const double t2 = t * t;
    s.spar.quant = t2 * t2 * kSigmaSB / kNf / kPi;
    const auto edge_function = [&s](double nu) { return f1_ext(s, nu); };
    for (int k = 2; k <= kNf; ++k) {
        s.spar.xalt = ar[k - 1];
        ar[k] = rtbis(edge_function, ar[k - 1], 5.0 * ar[k - 1], 1e6);
        p.fr(k) = (ar[k] + ar[k - 1]) / 2.0;
        p.dfr(k) = ar[k] - ar[k - 1];
    }
}

// Centres and widths of bins 1..255 from their edges.
void centres_from_edges(Parameter& p, const Edges& ar) {
    for (int k = 1; k <= kNf; ++k) {
        p.fr(k) = (ar[k] + ar[k - 1]) / 2.0;
        p.dfr(k) = ar[k] - ar[k - 1];
    }
}

// Power law L_nu ~ nu^-0.7: bins equally spaced in nu^0.3 hold equal energy.
void power_law_bins(Parameter& p, Edges& ar) {
    p.tstar = kPowerTstar;
    ar[0] = kPowerLow;
    for (int k = 1; k <= kNf; ++k)
        ar[k] = std::pow(kPowerStep * k + kPowerStart, kPowerExponent);
    centres_from_edges(p, ar);
}

// A tabulated spectrum: input/frgrid.tab gives the upper edges of 255 equal-energy bins.
void tabulated_bins(Parameter& p, Edges& ar) {
    std::cout << list_line({" "})
              << list_line({" *** Read freq. grid from input file: frgrid.tab"});
    io::TextReader in("input/frgrid.tab");
    std::string tag;
    std::int32_t nbins = 0;
    double extra = 0;
    in.read(tag, nbins, extra);
    std::cout << fmt("(a1,i6,1p1e8.2)", {tag, nbins, extra}) << list_line({" "});
    if (nbins != kNf) stop(" *** nf is not correct!");
    ar[0] = 0.0;
    for (int k = 1; k <= kNf; ++k) {
        double unused = 0;
        in.read(ar[k], unused);
    }
    centres_from_edges(p, ar);
}

void wavelengths(Parameter& p) {
    for (int k = 1; k <= kNf; ++k) {
        p.wel(k) = kClight / p.fr(k);
        p.welmu(k) = p.wel(k) * 1e4;
    }
}

// Kind 3 (an 8000 K blackbody) is kept only as far as its diagnostic output; the run stops.
[[noreturn]] void refuse_kind3(State& s, Edges& ar) {
    Parameter& p = s.par;
    std::cout << fmt("()", {});
    const double tstar = p.tstar;
    p.tstar = kTstar8k;
    blackbody_bins(s, ar, 1.0, 0.5);
    p.tstar = tstar;
    std::cout << list_line({" Tstar, Tstar1, Tstar8k  ", p.tstar, p.tstar, kTstar8k});
    wavelengths(p);
    stop(" iQuelle=3 still ok? -- check!");
}

// Kinds 4 and 5 (supernova templates) would need a different number of bins.
[[noreturn]] void refuse_supernova() {
    std::cout << list_line({"  *** iQuelle=4,5: SN1a templates: frSN1a.grid"})
              << list_line({"                   time step [day] itSN = ", 10})
              << list_line({" *** set nf=248 in modules"});
    stop(" source for iQuelle=4 or 5");
}

void list_bins(const Parameter& p, const char* format, int first) {
    std::vector<io::FArg> v;
    for (int k = first; k < first + 3; ++k) {
        v.emplace_back(k);
        v.emplace_back(p.welmu(k));
        v.emplace_back(p.fr(k));
        v.emplace_back(p.dfr(k));
    }
    std::cout << fmt(format, v);
}

// Upper edge of bin k [Hz]: the bins are contiguous, each centred on fr between its edges,
// except the first, whose lower edge may be 0 (its centre is then not the midpoint).
double upper_edge(const SourceSpectrum& s, std::int32_t k) {
    if (k == 1) return s.fr(2) - 0.5 * s.dfr(2);
    return s.fr(k) + 0.5 * s.dfr(k);
}

double lower_edge(const SourceSpectrum& s, std::int32_t k) {
    return upper_edge(s, k) - s.dfr(k);
}

// Integral of the Planck function over all frequencies for the constants of bpl:
// 2h/c^2 (kT/h)^4 pi^4/15 [erg s^-1 cm^-2 sr^-1].
double planck_integral(double t) {
    const double x = t / kHoverK;
    return kTwoHoverC2 * x * x * x * x * kPi * kPi * kPi * kPi / 15.0;
}

} // namespace

std::int32_t source_bin_of(const SourceSpectrum& s, double nu) {
    std::int32_t lo = 1, hi = kNf; // first bin whose upper edge is at or above nu
    while (lo < hi) {
        const std::int32_t mid = (lo + hi) / 2;
        if (nu <= upper_edge(s, mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

double source_lnu(const SourceSpectrum& s, double nu) {
    if (nu <= 0.0) return 0.0;
    switch (s.iquelle) {
    case 0:
        return s.lquelle * bpl(nu, nu * nu * nu, s.tstar) / planck_integral(s.tstar);
    case 1: {
        const double lo = lower_edge(s, 1), hi = upper_edge(s, kNf);
        if (nu < lo || nu > hi) return 0.0;
        constexpr double kSlope = 0.3; // L_nu ~ nu^(kSlope - 1)
        return s.lquelle * kSlope * std::pow(nu, kSlope - 1.0) /
               (std::pow(hi, kSlope) - std::pow(lo, kSlope));
    }
    default: {
        if (nu < lower_edge(s, 1) || nu > upper_edge(s, kNf)) return 0.0;
        const std::int32_t k = source_bin_of(s, nu);
        return s.lquelle / kNf / s.dfr(k);
    }
    }
}

double f1_ext(const State& s, double nu) {
    const double t = s.par.tstar;
    const auto planck = [t](double f) {
        const double u = kHoverK * f / t;
        if (u > 300.0) return 0.0;
        if (u < 1e-8) return kTwoHoverC2 * f * f * f / (u * (1.0 + u / 2.0));
        return kTwoHoverC2 * f * f * f / (std::exp(u) - 1.0);
    };
    const double xalt = s.spar.xalt;
    return (planck(nu) + planck(xalt)) * (nu - xalt) - 2.0 * s.spar.quant;
}

void source(State& s) {
    Parameter& p = s.par;
    // Other kinds would leave the grid unset and every wavelength infinite.
    if (p.iquelle < 0 || p.iquelle > 5)
        throw Stop(" iquelle = " + std::to_string(p.iquelle) +
                       " is not a source kind (0: blackbody, 1: power law, 2: frgrid.tab)",
                   false, 1);
    for (int k = 1; k <= kNf; ++k)
        p.ivnzyk(k) = p.nzyk;

    Edges ar{};
    switch (p.iquelle) {
    case 0:
        blackbody_bins(s, ar, kFirstEdge, 0.58 * kFirstEdge);
        break;
    case 1:
        power_law_bins(p, ar);
        break;
    case 2:
        tabulated_bins(p, ar);
        break;
    case 3:
        refuse_kind3(s, ar);
    default:
        refuse_supernova();
    }
    wavelengths(p);

    if (p.ibug > 1) {
        list_bins(p,
                  "(' Die 3 groesseten wellenl. [mu] bez. der Quelle:' / 16x, 'welmu      fr(k)  "
                  "     dfr(k)' / (5x, i8, 1p3e11.3))",
                  1);
        list_bins(p,
                  "(' Die 3 kleinsten wellenl. [mu] bez. der Quelle:' / 16x, 'welmu      fr(k)   "
                  "    dfr(k)' / (5x, i8, 1p3e11.3))",
                  kNf - 2);
    }

    p.epak = p.lquelle / kNf / p.nzyk / s.con.cc3;
    std::cout << fmt("(a,1p1e10.2)", {"  ***    epak          = ", p.epak});
}

} // namespace mc
