#!/usr/bin/python3
"""How the counting noise of the cells' temperatures shifts the dust emission of a finished run.

    bench/cell_noise_bias.py RUN [RUN_B] [--blocks 1,2,3]

The observing pass lets every cell emit the power its counters absorbed with the spectrum of its
own temperature. That spectrum at fixed power is convex in the temperature on its Wien side, so
a cell whose absorbed power carries counting noise emits, on average, too much at short
wavelengths and too little at long ones, a bias that falls only as 1/packets. This script puts
a figure on it without any new run: it sums the optically thin emission of all cells (silicate
opacity, no attenuation), band by band,

    L_band = sum over cells of M kappa_nu B_nu(T_cell) dnu   over the band,

once with each cell's own temperature (blocks = 1) and once with the temperature of the pooled
power of blocks of b^3 cells of the same size within a main cube (blocks = b: the noise falls
as 1/b^3 while the block's true temperatures spread). Printed: each band's share of the
emission from 1 to 1,000 um with the cells' own temperatures, and the ratio of the pooled
shares to it. With a second run (of the same model at other packet counts) also the ratio of
the two runs' shares at each pooling: where that ratio approaches 1 as the blocks grow, the
difference between the runs was the noise's bias; what pooling changes in the better-sampled
run is the price of the pooling itself (the spread of the true temperatures in a block).
Reads all cells in chunks of 2 million (about 10 s for the example's 28 million cells).
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from torusmc import readers  # noqa: E402
from torusmc import temperature as tm  # noqa: E402

BANDS = [(1, 2), (2, 4), (4, 8), (8, 13), (13, 30), (30, 100), (100, 1000)]
CHUNK = 1 << 21
T_EDGES = np.geomspace(0.3, 3000.0, 4001)  # K: the temperatures are histogrammed by mass


def band_shares(run, blocks):
    """Per pooling b: the shares of the bands in the run's thin silicate emission."""
    grid = readers.read_grid(run, False)
    spek = readers.read_spektrum(run, False)
    kappa = tm.read_kappa(run)
    table = tm.emission_table_from(kappa, spek.fd, spek.dfd, "si")
    kabs = tm.kappa_on(kappa, spek.fd, "k_abs_si")
    cells = readers.read_cells(run, False)
    nt = len(T_EDGES) - 1
    mass_at = {b: np.zeros(nt) for b in blocks}

    def add(b, t, m):
        i = np.clip(np.searchsorted(T_EDGES, t) - 1, 0, nt - 1)
        mass_at[b] += np.bincount(i, weights=m, minlength=nt)

    for start in range(0, len(cells), CHUNK):
        rec = np.asarray(cells[start : start + CHUNK])
        t = rec["tsi"].astype(float)
        keep = (rec["rho"] > 0) & (t >= 0)
        rec, t = rec[keep], t[keep]
        n = grid.netz[rec["i"] - 1, rec["j"] - 1, rec["k"] - 1]
        m = (grid.dgw / n) ** 3 * rec["rho"]
        power = m * table.power(t)
        cube = (rec["i"].astype(np.int64) * 1024 + rec["j"]) * 1024 + rec["k"]
        for b in blocks:
            if b == 1:
                add(1, t, m)
                continue
            # A block lies within one main cube; one whose cells fall into two chunks is
            # pooled in two parts (rare: only at the chunks' ends).
            key = ((cube * 512 + (rec["u"] - 1) // b) * 512 + (rec["v"] - 1) // b) * 512 + (
                rec["w"] - 1
            ) // b
            _, inv = np.unique(key, return_inverse=True)
            bm = np.bincount(inv, weights=m)
            bp = np.bincount(inv, weights=power)
            bt = np.where(bp > 0, table.temperature(bp / np.maximum(bm, 1e-300)), 0.0)
            add(b, bt, bm)
    lam = 2.99792458e14 / spek.fd
    tc = np.sqrt(T_EDGES[1:] * T_EDGES[:-1])
    planck = tm.planck(spek.fd[None, :], tc[:, None])
    out = {}
    for b in blocks:
        emission = (mass_at[b][:, None] * planck).sum(0) * kabs * spek.dfd
        total = emission[(lam >= 1) & (lam < 1000)].sum()
        out[b] = np.array([emission[(lam >= lo) & (lam < hi)].sum() / total for lo, hi in BANDS])
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("run")
    ap.add_argument("run_b", nargs="?")
    ap.add_argument("--blocks", default="1,2,3", help="pooled block edges in cells (1 first)")
    args = ap.parse_args()
    blocks = sorted({int(b) for b in args.blocks.split(",")} | {1})
    runs = [r for r in (args.run, args.run_b) if r]
    shares = [band_shares(r, blocks) for r in runs]
    head = "".join(f"{f'{lo}-{hi}':>9s}" for lo, hi in BANDS)
    print(f"{'band [um]':28s}{head}")
    for r, s in zip(runs, shares):
        name = os.path.basename(os.path.normpath(r))
        print(f"{name[:18]:18s} share   " + "".join(f"{v:9.4f}" for v in s[1]))
        for b in blocks[1:]:
            print(f"{name[:18]:18s} {b}^3/own " + "".join(f"{v:9.4f}" for v in s[b] / s[1]))
    if len(runs) == 2:
        for b in blocks:
            print(f"A/B at {b}^3{'':14s}" + "".join(f"{v:9.4f}" for v in shares[0][b] / shares[1][b]))


if __name__ == "__main__":
    main()
