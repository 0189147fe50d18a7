// The pieces of the PAH re-emission pass that work on one cell or one packet: the event list
// sorted by cell, where a cell lies, the PAH emission spectrum of a cell and the draws of the
// emitted packets.
#include "pah/pah.hpp"

#include "io/stop.hpp"
#include "numerics/numerics.hpp"
#include "state/physical_constants.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mc {

namespace {

// Position of cell lp among the distinct cells (ascending), 0-based.
std::size_t cell_rank(const std::vector<std::int32_t>& cells, std::int32_t lp) {
    return static_cast<std::size_t>(std::lower_bound(cells.begin(), cells.end(), lp) -
                                    cells.begin());
}

} // namespace

void sort_pah_events(const Parameter& p, PahEvents& e) {
    const std::int32_t n = p.ispah;
    if (n < 2) return;
    // The distinct cells, ascending; every recorded event's cell is one of them.
    std::vector<std::int32_t> cells(static_cast<std::size_t>(e.iwp));
    for (std::int32_t i = 1; i <= e.iwp; ++i)
        cells[static_cast<std::size_t>(i - 1)] = e.lp_zu_iwp(i);
    std::sort(cells.begin(), cells.end());
    // Bucket of each cell: events counted from the list itself, then placed in recording order.
    std::vector<std::int32_t> next(cells.size() + 1, 0);
    for (std::int32_t m = 1; m <= n; ++m) {
        const std::size_t r = cell_rank(cells, e.ipahlp(m));
        if (r == cells.size() || cells[r] != e.ipahlp(m))
            stop(" PAH event in a cell missing from the list of absorbing cells");
        ++next[r + 1];
    }
    for (std::size_t r = 1; r < next.size(); ++r)
        next[r] += next[r - 1];
    std::vector<std::int32_t> fr(static_cast<std::size_t>(n));
    for (std::int32_t m = 1; m <= n; ++m)
        fr[static_cast<std::size_t>(next[cell_rank(cells, e.ipahlp(m))]++)] = e.ipahfr(m);
    std::int32_t m = 1;
    for (std::size_t r = 0; r < cells.size(); ++r)
        for (; m <= next[r]; ++m)
            e.ipahlp(m) = cells[r];
    for (std::int32_t k = 1; k <= n; ++k)
        e.ipahfr(k) = fr[static_cast<std::size_t>(k - 1)];
}

std::int32_t pah_first_event(const PahEvents& e, std::int32_t nevents, std::int32_t lp) {
    std::int32_t lo = 0, hi = nevents; // answer in lo..hi: events 1..lo have cells below lp
    while (lo < hi) {
        const std::int32_t mid = lo + (hi - lo + 1) / 2;
        if (e.ipahlp(mid) < lp)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

CellGeometry cell_geometry(const Grid& g, std::int32_t lp) {
    const CellBox box = g.cell_box(lp);
    CellGeometry c;
    c.edge = box.edge;
    c.centre = box.centre;
    c.offset = {c.centre[0] - g.xorg, c.centre[1] - g.yorg, c.centre[2] - g.zorg};
    c.dist = std::sqrt(c.offset[0] * c.offset[0] + c.offset[1] * c.offset[1] +
                       c.offset[2] * c.offset[2]);
    return c;
}

Vec3 get_direction(double r1, double r2) {
    const double mu = 2.0 * r1 - 1.0;
    const double s = std::sqrt(1.0 - mu * mu);
    const double phi = kTwoPi * r2;
    Vec3 u{s * std::cos(phi), s * std::sin(phi), mu};
    for (double& c : u)
        if (std::fabs(c) < kDirFloor) c = kDirFloor;
    return u;
}

double pah_emission_spectrum(const Parameter& p, const PahGrid& g,
                             const FixedArray<double, kNtPah>& pw,
                             FixedArray<double, kNfd>& sigma) {
    sigma(1) = 0.0;
    int last = kNfd;
    for (int k = 2; k <= kNfd; ++k) {
        const double nu = p.fd(k), nu3 = p.fd3(k);
        // Planck function averaged over the temperature distribution (trapezoid in bins).
        double inner = 0.0;
        for (int i = 2; i <= kNtPah - 1; ++i)
            inner += bpl(nu, nu3, g.tem(i)) * pw(i);
        const double s =
            0.5 * (bpl(nu, nu3, g.tem(1)) * pw(1) + bpl(nu, nu3, g.tem(kNtPah)) * pw(kNtPah)) +
            inner;
        const double u = p.c_abs_pah(k) * s * p.dfd(k);
        sigma(k) = sigma(k - 1) + u;
        // Far beyond the hottest bin's Wien tail nothing is emitted any more.
        if (k >= 50 && u / sigma(k) <= 1e-6) {
            last = k;
            break;
        }
    }
    for (int k = last + 1; k <= kNfd; ++k)
        sigma(k) = sigma(last);
    return sigma(last);
}

std::int32_t pah_emission_index(const FixedArray<double, kNfd>& sigma, double total, double c) {
    if (!(total > 0.0)) return kNfd; // no normalisable spectrum: no bin is ever reached
    // sigma is non-decreasing: bisection for the first j with c <= sigma(j) / total.
    std::int32_t lo = 1, hi = kNfd + 1;
    while (lo < hi) {
        const std::int32_t mid = (lo + hi) / 2;
        if (c <= sigma(mid) / total)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo > kNfd ? kNfd : lo;
}

SourceBin pah_source_bin(const Parameter& p, std::int32_t t) {
    for (std::int32_t jjf = 1; jjf <= kNf; ++jjf)
        if (p.jd(jjf) == t) return {jjf, true};
    // Re-emission and the random walk change wavelengths: such a packet was absorbed at a
    // dust wavelength that is no source bin's; it takes the bin nearest in wavelength.
    const std::int32_t tc = std::clamp(t, 1, kNfd);
    return {nlocat(p.welmu.data(), kNf, p.welmud(tc)), false};
}

} // namespace mc
