// PAH optics for the stochastic-heating tests and the benchmark: a molecule of 50 carbon
// atoms with the run's own band model, evaluated on small analytic wavelength grids (the
// table grid that the cooling integrates over and the 511-point dust grid), and a cell whose
// recorded events a test chooses. Free of the test framework.
#pragma once

#include "crosssec/crosssec.hpp"
#include "pah/pah.hpp"
#include "state/physical_constants.hpp"
#include "state/state.hpp"

#include <cmath>
#include <memory>
#include <vector>

namespace pahfix {

// n wavelengths from l0 down to l1 [cm], logarithmically spaced.
inline std::vector<double> log_wavelengths(double l0, double l1, int n) {
    std::vector<double> w;
    for (int i = 0; i < n; ++i)
        w.push_back(l0 * std::pow(l1 / l0, static_cast<double>(i) / (n - 1)));
    return w;
}

// Frequency width of each point of an ascending frequency grid (half the distance between
// its neighbours, half a cell at the ends).
inline double width(const double* f, int n, int k) {
    const double lo = k > 1 ? f[k - 2] : f[k - 1];
    const double hi = k < n ? f[k] : f[k - 1];
    return (hi - lo) / 2.0;
}

// Molecule of 50 C and 20 H atoms; pahmass grams of PAH per gram of dust.
inline void set_molecule(mc::State& s, double pahmass = 0.05) {
    mc::Parameter& p = s.par;
    p.zcpah = 50.0;
    p.hydpah = 0.4;
    p.pahmass = pahmass;
    const mc::optics::PahBands b = mc::optics::pah_molecule(s);
    const double geometric = mc::kPi * p.arad * p.arad;

    // Table grid: 1 mm .. 0.1 um, 200 points; the efficiency qpah = sigma / (pi a^2).
    const std::vector<double> wt = log_wavelengths(0.1, 1e-5, 200);
    p.mm = static_cast<int>(wt.size());
    for (auto* a : {&p.welmrn, &p.frmrn, &p.fr3mrn, &p.dfrmrn, &p.qpah, &p.k_abs_pah})
        a->allocate(wt.size());
    for (int k = 1; k <= p.mm; ++k) {
        p.welmrn(k) = wt[k - 1];
        p.frmrn(k) = mc::kClight / wt[k - 1];
        p.fr3mrn(k) = p.frmrn(k) * p.frmrn(k) * p.frmrn(k);
        p.qpah(k) = mc::optics::pah_band_cross_section(b, p.frmrn(k), wt[k - 1]) / geometric;
    }
    for (int k = 1; k <= p.mm; ++k)
        p.dfrmrn(k) = width(p.frmrn.data(), p.mm, k);

    // Dust grid: 1 mm .. 0.05 um, 511 points, cross-section per gram of dust.
    const std::vector<double> wd = log_wavelengths(0.1, 5e-6, mc::kNfd);
    const double per_gram = pahmass / (12.0 * p.zcpah * mc::kProtonMass);
    for (int k = 1; k <= mc::kNfd; ++k) {
        p.weld(k) = wd[k - 1];
        p.welmud(k) = wd[k - 1] * 1e4;
        p.fd(k) = mc::kClight / wd[k - 1];
        p.fd3(k) = p.fd(k) * p.fd(k) * p.fd(k);
        p.c_abs_pah(k) = mc::optics::pah_band_cross_section(b, p.fd(k), wd[k - 1]) * per_gram;
    }
    for (int k = 1; k <= mc::kNfd; ++k)
        p.dfd(k) = width(p.fd.data(), mc::kNfd, k);
}

// Dust index nearest to wavelength lambda [cm].
inline int dust_index(const mc::Parameter& p, double lambda) {
    int best = 1;
    for (int k = 2; k <= mc::kNfd; ++k)
        if (std::fabs(std::log(p.weld(k) / lambda)) < std::fabs(std::log(p.weld(best) / lambda)))
            best = k;
    return best;
}

// A state holding the molecule and one cell (lp = 1) whose events are the given dust
// indices; epak and pahnum set the photon rate per molecule, R = epak / (h nu) / pahnum.
struct Cell {
    std::unique_ptr<mc::State> s = std::make_unique<mc::State>();
    std::unique_ptr<mc::PahHeating> h = std::make_unique<mc::PahHeating>();
    Cell(const std::vector<int>& events, double epak, double pahnum) {
        set_molecule(*s);
        mc::Parameter& p = s->par;
        p.epak = epak;
        p.iabspah.allocate(1);
        p.iabspah(1) = static_cast<int>(events.size());
        p.ispah = p.iabspah(1);
        s->pah.mpabs = static_cast<int>(events.size()) + 1;
        s->pah.allocate();
        for (std::size_t m = 0; m < events.size(); ++m) {
            s->pah.ipahlp(static_cast<int>(m) + 1) = 1;
            s->pah.ipahfr(static_cast<int>(m) + 1) = events[m];
        }
        h->lp = 1;
        h->ilpi = 0;
        h->pahnum = pahnum;
    }
    void solve() { mc::pahpw(s->par, s->pah, *h, mc::pah_start_grid(s->par)); }
};

} // namespace pahfix
