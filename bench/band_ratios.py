#!/usr/bin/python3
"""Band by band, the observer SEDs of two runs of one model: the band-integrated flux
int F_nu dnu of every observer over 0.4-1, 1-2, 2-4, 4-8, 8-13, 13-30, 30-100 um, the ratio
run A / run B and its distance from 1 in units of the combined error, and the largest jump of
any row beyond 1,000 um above the trend of its neighbours.

    bench/band_ratios.py RUN_A RUN_B

RUN_A, RUN_B: working directories whose output/ holds observer_N.sed files of the same
observers (e.g. the example at 1,500 and at 6,000 packets per bin).

Errors: the rows of an observer SED are correlated (one packet reaches many rows), so a band's
error lies between the rows' errors added in quadrature (independent rows) and added linearly
(fully correlated rows); both are printed, and the distance in sigma uses the linear (larger)
one, |A/B - 1| / sigma_lin. A band agrees within 2 sigma when that distance is at most 2."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import torusmc  # noqa: E402

BANDS = [(0.4, 1), (1, 2), (2, 4), (4, 8), (8, 13), (13, 30), (30, 100)]
C_UM = 2.99792458e14  # speed of light [um/s]


def row_widths(lam):
    """Frequency width [Hz] of each row: half the distance to its neighbours in nu."""
    nu = C_UM / lam
    order = np.argsort(nu)
    edges = np.empty(len(nu) + 1)
    s = nu[order]
    edges[1:-1] = 0.5 * (s[1:] + s[:-1])
    edges[0], edges[-1] = s[0], s[-1]
    w = np.empty_like(nu)
    w[order] = np.diff(edges)
    return w


def band(sed, lo, hi):
    lam = sed.wavelength_um
    sel = (lam >= lo) & (lam < hi)
    w = row_widths(lam)[sel]
    f = np.sum(sed.total[sel] * w)
    e_ind = np.sqrt(np.sum((sed.total_err[sel] * w) ** 2))
    e_lin = np.sum(sed.total_err[sel] * w)
    return f, e_ind, e_lin


def millimetre_jump(sed):
    """Largest ratio of a row beyond 1,000 um to the log-log line through its two neighbours."""
    lam, f = sed.wavelength_um, sed.total
    order = np.argsort(lam)
    lam, f = lam[order], f[order]
    worst = 0.0
    for i in range(1, len(lam) - 1):
        if lam[i] < 1000 or min(f[i - 1], f[i + 1], f[i]) <= 0:
            continue
        t = np.log(lam[i] / lam[i - 1]) / np.log(lam[i + 1] / lam[i - 1])
        trend = np.exp(np.log(f[i - 1]) + t * (np.log(f[i + 1]) - np.log(f[i - 1])))
        worst = max(worst, f[i] / trend)
    return worst


def main():
    a_dir, b_dir = sys.argv[1], sys.argv[2]
    a = torusmc.read_observer_seds(a_dir, check_run=False)
    b = torusmc.read_observer_seds(b_dir, check_run=False)
    if len(a) != len(b) or not a:
        raise SystemExit("the two runs do not have the same observers")
    worst = 0.0
    for sa, sb in zip(a, b):
        if (sa.theta_deg, sa.phi_deg) != (sb.theta_deg, sb.phi_deg):
            raise SystemExit("observers differ: %s %s" % ((sa.theta_deg, sa.phi_deg),
                                                          (sb.theta_deg, sb.phi_deg)))
        print(f"observer theta {sa.theta_deg:5.1f} phi {sa.phi_deg:5.1f}")
        print("   band [um]     A/B      err(ind)  err(lin)  |A/B-1|/err(lin)")
        for lo, hi in BANDS:
            fa, ia, la = band(sa, lo, hi)
            fb, ib, lb = band(sb, lo, hi)
            if fa <= 0 or fb <= 0:
                print(f"  {lo:5.1f}-{hi:<5g}   no flux")
                continue
            r = fa / fb
            e_ind = r * np.hypot(ia / fa, ib / fb)
            e_lin = r * np.hypot(la / fa, lb / fb)
            d = abs(r - 1) / e_lin
            worst = max(worst, d)
            print(f"  {lo:5.1f}-{hi:<5g}  {r:8.4f}  {e_ind:8.4f}  {e_lin:8.4f}  {d:6.2f}")
        print(f"   rows beyond 1000 um: largest ratio to the neighbours' trend "
              f"A {millimetre_jump(sa):.3f}, B {millimetre_jump(sb):.3f}")
    print(f"largest distance of any band: {worst:.2f} sigma (linear errors)")


if __name__ == "__main__":
    main()
