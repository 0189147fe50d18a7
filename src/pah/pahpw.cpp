// Temperature distribution of stochastically heated PAH molecules by the transition-matrix
// method: bins of enthalpy, upward transitions by the absorbed photons of the cell, downward
// transitions by continuous radiative cooling, and the steady state of this Markov chain
// solved by the forward recursion of Guhathakurta & Draine (1989). The grid is adapted until
// it covers the distribution.
//
// The chain conserves energy, as the molecules do: an absorption adds the photon's energy on
// average (its rate shared between the two grid enthalpies around the new enthalpy) and a
// cooling step removes the bin's cooling power (its rate is that power over the enthalpy
// step). So the molecules of the steady state radiate the power they absorb at every photon
// rate, however coarse the enthalpy bins are against the photon energy.
#include "pah/pah.hpp"

#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "numerics/numerics.hpp"
#include "state/physical_constants.hpp"

#include <cmath>

namespace mc {

namespace {

// Heat capacity fit of PAHs: enthalpy per atom-2 degrees of freedom [erg] and the exponents
// of the fit, single-precision values as the model has always used them.
constexpr double kEnthalpyScale = 4.15e-22;
constexpr double kEnthalpyExp = static_cast<double>(3.3f);
constexpr double kEnthalpyExpDen = static_cast<double>(2.3f);

// The recursion grows by the ratio of heating to cooling from bin to bin; rescaling the
// partial solution keeps it finite on grids spanning many decades (pw is normalised anyway).
constexpr double kRescaleAbove = 1e250;
constexpr double kRescaleBy = 1e-250;

constexpr double kPlanckCutoff = 300.0; // h nu / kT beyond which bpl returns 0

// Cooling power of one molecule at temperature t [erg/s]: 4 pi times the absorption
// cross-section times the Planck function, integrated over frequency on the table grid.
// On a grid of rising frequency the Planck function is exactly 0 beyond h nu / kT = 300,
// so the sum stops there.
double cooling_power(const Parameter& p, double t) {
    const bool rising = p.mm > 1 && p.frmrn(p.mm) > p.frmrn(1);
    double sum = 0.0;
    for (std::int32_t k = 1; k <= p.mm; ++k) {
        if (rising && kHoverK * p.frmrn(k) / t > kPlanckCutoff) break;
        sum += bpl(p.frmrn(k), p.fr3mrn(k), t) * p.dfrmrn(k) * p.qpah(k);
    }
    return p.arad * p.arad * kFourPi * kPi * sum;
}

// Absorptions of the cell per dust frequency index. The rates of all absorptions at one
// frequency are equal, so the matrix is built once per frequency; the order of the events
// within a cell carries no meaning.
void count_cell_absorptions(const Parameter& p, const PahEvents& e, PahHeating& h) {
    h.nfreq.fill(0);
    const std::int32_t n = p.iabspah(static_cast<std::size_t>(h.lp));
    for (std::int32_t m = 1; m <= n; ++m) {
        const std::int32_t jf = e.ipahfr(h.ilpi + m);
        if (jf < 1 || jf > kNfd) stop(" PAH event with dust index outside the grid");
        ++h.nfreq(static_cast<std::size_t>(jf));
    }
}

// All absorptions of the cell into att and bt (transmat once per frequency present). A cell
// without absorptions gets the cooling rates alone.
void add_cell_absorptions(const Parameter& p, PahHeating& h) {
    std::int32_t first = 0, last = 0;
    for (std::int32_t jf = 1; jf <= kNfd; ++jf) {
        if (h.nfreq(jf) == 0) continue;
        if (first == 0) first = jf;
        last = jf;
    }
    if (first == 0) {
        transmat(p, h, 1, 0, true, true);
        return;
    }
    for (std::int32_t jf = first; jf <= last; ++jf)
        if (h.nfreq(jf) > 0) transmat(p, h, jf, h.nfreq(jf), jf == first, jf == last);
}

// Steady state: the probability flowing up out of bins 1..f-1 into bins >= f equals the
// cooling flow from bin f down to f-1, so x(f) follows from the bins below it.
void steady_state(PahHeating& h) {
    h.x(1) = 1.0;
    for (int f = 2; f <= kNtPah; ++f) {
        double sum = 0.0;
        for (int i = 1; i < f; ++i) {
            const double term = h.bt(f, i) * h.x(i);
            if (term < 0.0) stop("** sub vsg ** :  bt * x < 0  ");
            sum += term;
        }
        h.x(f) = sum / h.att(f - 1, f);
        if (h.x(f) > kRescaleAbove)
            for (int i = 1; i <= f; ++i)
                h.x(i) *= kRescaleBy;
    }
    double total = 0.0;
    for (int i = 1; i <= kNtPah; ++i)
        total += h.x(i);
    h.sumevap = 0.0;
    for (int i = 1; i <= kNtPah; ++i) {
        h.pw(i) = h.x(i) / total;
        if (h.g.tem(i) > kPahTevap) h.sumevap += h.pw(i);
    }
}

// New grid ends so that the grid covers the distribution down to 1e-12 of its peak. Returns
// false when the distribution is final: converged (both ends below 1e-6), or no bin above the
// second holds any probability (a photon too small to lift a molecule by one bin).
bool adapt_grid(PahHeating& h) {
    int peak = 0;
    double best = 0.0;
    for (int i = 3; i <= kNtPah; ++i)
        if (h.pw(i) > best) {
            best = h.pw(i);
            peak = i;
        }
    if (peak == 0) return false;
    const double g = 1e-12 * h.pw(peak);
    int ilo = 1;
    for (int i = peak - 1; i >= 2; --i)
        if (h.pw(i) < g) {
            ilo = i;
            break;
        }
    int ihi = kNtPah;
    for (int i = peak + 1; i <= kNtPah; ++i)
        if (h.pw(i) < g) {
            ihi = i;
            break;
        }
    if (h.pw(kNtPah) < 1e-6 && h.pw(1) < 1e-6) return false;

    FixedArray<double, kNtPah>& tem = h.g.tem;
    const double t_hi =
        ihi <= kNtPah - 1 ? tem(ihi) : tem(kNtPah) * (h.pw(kNtPah) == 0.0 ? 2.0 : 1.25);
    tem(1) = ilo == 1 ? std::max(tem(1) / 1.25, kPahTfloor) : tem(ilo);
    tem(kNtPah) = t_hi;
    return true;
}

// Rate of the cooling step from bin i down to bin i-1 [1/s]: the step carries the enthalpy
// difference of the two bins, so at this rate it removes exactly the cooling power of bin i
// and the molecules radiate, over the distribution, what the chain takes out of them.
double cooling_rate(const PahGrid& g, int i) {
    return g.dtun(i) / (g.un(i) - g.un(i - 1));
}

// Adds the absorptions of photons of energy e [erg] at `rate` [1/s] by molecules of bin i
// (i < 75) to the rates l(f, i). The new enthalpy un(i) + e lies between two grid enthalpies
// un(f) < un(i) + e <= un(f+1); the rate is split between the two bins in the proportion that
// makes the mean enthalpy gained exactly e (a photon smaller than the gap above bin i moves a
// fraction of the molecules one bin up; the rest stays, on the diagonal, where it has no
// effect). A photon that carries the molecule past the top of the grid lands in bin 75 at the
// rate raised by e / (un(75) - un(i)), so that the energy absorbed still reaches the grid.
void add_heating(const PahGrid& g, int i, double e, double rate,
                 FixedArray2<double, kNtPah, kNtPah>& l) {
    const double target = g.un(i) + e;
    if (target >= g.un(kNtPah)) {
        l(kNtPah, i) += rate * e / (g.un(kNtPah) - g.un(i));
        return;
    }
    const std::int32_t f = locat(g.un.data(), kNtPah, target);
    const double w = (target - g.un(f)) / (g.un(f + 1) - g.un(f));
    l(f, i) += rate * (1.0 - w);
    l(f + 1, i) += rate * w;
}

} // namespace

void enth(const Parameter& p, PahGrid& g) {
    const double c = p.xatom * (1.0 - 2.0 / p.xatom) * kEnthalpyScale;
    const double t1 = g.tem(1), t75 = g.tem(kNtPah);
    for (int i = 1; i <= kNtPah; ++i) {
        const double t = t1 + (i - 1) * (t75 - t1) / (kNtPah - 1);
        g.tem(i) = t;
        g.un(i) = c * std::pow(t, kEnthalpyExp) /
                  (1.0 + 0.00651 * t + 1.5e-6 * t * t + 8.3e-7 * std::pow(t, kEnthalpyExpDen));
    }
    g.dun(1) = g.un(2) / 2.0;
    for (int i = 2; i <= kNtPah - 1; ++i)
        g.dun(i) = (g.un(i + 1) - g.un(i - 1)) / 2.0;
    g.dun(kNtPah) = g.dun(kNtPah - 1);
    // Bin 1 never cools into a lower bin; its cooling power is kept for the energy balance.
    for (int i = 1; i <= kNtPah; ++i)
        g.dtun(i) = cooling_power(p, g.tem(i));
}

PahGrid pah_start_grid(const Parameter& p) {
    PahGrid g;
    g.tem(1) = kPahTstart1;
    g.tem(kNtPah) = kPahTstart75;
    enth(p, g);
    return g;
}

void transmat(const Parameter& p, PahHeating& h, std::int32_t ktabs, std::int32_t count, bool first,
              bool last) {
    const PahGrid& g = h.g;
    if (first) {
        h.lrate.fill(0.0);
        h.bt.fill(0.0);
        for (int i = 1; i <= kNtPah - 1; ++i) {
            h.lrate(i, i + 1) = cooling_rate(g, i + 1);
            if (h.lrate(i, i + 1) < 0.0) {
                h.console += io::list_line({" ** Mist in transmat **"});
                bare_stop();
            }
        }
    }
    const double e = kHplanck * p.fd(static_cast<std::size_t>(ktabs)); // photon energy [erg]
    const double r = p.epak / e / h.pahnum; // photons per second per molecule [1/s]
    if (h.pahnum == 0.0)
        for (std::int32_t m = 0; m < count; ++m)
            h.console += io::list_line({"hmm gar keine pah da"}) +
                         io::list_line({"Energy [eV] = ", e / kElectronVolt, " zphabs= ", r,
                                        "pahnum = ", h.pahnum});
    // Bin 75 has no bin above it; the grid is widened until it holds almost no molecules.
    if (count > 0) {
        const double rate = static_cast<double>(count) * r;
        for (int i = 1; i <= kNtPah - 1; ++i)
            add_heating(g, i, e, rate, h.lrate);
    }
    if (!last) return;

    // Every column of A sums to zero: the diagonal holds the total rate out of the bin, up by
    // absorptions and down by cooling, so that A pw = 0 is the steady state.
    for (int i = 1; i <= kNtPah; ++i)
        for (int f = 1; f <= kNtPah; ++f)
            h.att(f, i) = f == i ? 0.0 : h.lrate(f, i);
    for (int i = 1; i <= kNtPah; ++i) {
        double out = 0.0;
        for (int f = 1; f <= kNtPah; ++f)
            if (f != i) out += h.att(f, i);
        h.att(i, i) = -out;
    }
    for (int i = 1; i <= kNtPah - 1; ++i) {
        double sum = 0.0;
        for (int f = kNtPah; f > i; --f) {
            sum += h.att(f, i);
            h.bt(f, i) = sum;
        }
    }
}

void pahpw(const Parameter& p, const PahEvents& e, PahHeating& h, const PahGrid& start) {
    h.console.clear();
    if (p.ibug > 2)
        h.console += io::fmt("(/' ***   PAHs  ***' /        ' No of atoms =', 1pe10.2, ' PAH "
                             "radius [cm]=', e10.2,        i6,' enthalpy bins')",
                             {p.xatom, p.arad, kNtPah});
    count_cell_absorptions(p, e, h);
    for (h.rounds = 1; h.rounds <= kPahRounds; ++h.rounds) {
        if (h.rounds == 1)
            h.g = start;
        else
            enth(p, h.g);
        add_cell_absorptions(p, h);
        steady_state(h);
        if (h.rounds == kPahRounds || !adapt_grid(h)) return;
    }
}

} // namespace mc
