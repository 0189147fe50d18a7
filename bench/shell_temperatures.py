#!/usr/bin/python3
"""Radial temperatures of runs of an exact 1-D shell against DUSTY's profile.

    bench/shell_temperatures.py DUSTY_T RUN [RUN ...] [--alpha A] [--edges x0,x1,...]

Per radial shell between x_n and x_{n+1} inner radii: the run's energy-equivalent silicate
temperature (torusmc.shell_temperatures: the mass-weighted mean emitted power of the shell's
cells turned back into a temperature) and the same average of DUSTY's profile, taken over the
shell's mass (density proportional to r^-A, so the mass weight is r^(2 - A) dr) with the run's
own emission table q(T):

    T_DUSTY,shell = q^-1( int q(T_DUSTY(r)) r^(2-A) dr / int r^(2-A) dr ).

Taking DUSTY's temperature at the shell's middle instead overstates it by up to 0.5 % in the
wide outer shells (T falls as about r^-0.4 and the mass sits at the outer edge). Prints each
shell's deviation in percent with the run's 1-sigma Monte Carlo error from its absorbed packets
(an upper bound in the shared shells, whose optically thin cells count the path of every
crossing packet), and the largest |deviation|."""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from torusmc.temperature import emission_table, shell_temperatures  # noqa: E402

R_INNER = 1.2e18  # cm, the shared shells' inner radius
EDGES = "1.0,1.05,1.1,1.2,1.35,1.5,1.75,2.0,2.5,3.0,4.0,6.0,10.0,30.0"


def dusty_shell_temperatures(profile, edges, alpha, table):
    """DUSTY's profile (columns r/rinner, T [K]) averaged as emitted power over each shell's
    mass; edges in units of the inner radius."""
    x, t = profile[:, 0], profile[:, 1]
    out = []
    for a, b in zip(edges[:-1], edges[1:]):
        r = np.linspace(a, b, 2001)
        w = r ** (2.0 - alpha)
        q = table.power(np.exp(np.interp(np.log(r), np.log(x), np.log(t))))
        out.append(float(table.temperature(np.trapz(q * w, r) / np.trapz(w, r))))
    return np.array(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dusty_t")
    ap.add_argument("runs", nargs="+")
    ap.add_argument("--alpha", type=float, default=0.0, help="density slope (rho ~ r^-alpha)")
    ap.add_argument("--edges", default=EDGES, help="shell edges in inner radii")
    args = ap.parse_args()
    edges = np.array([float(v) for v in args.edges.split(",")])
    profile = np.loadtxt(args.dusty_t)
    table = emission_table(args.runs[0], "si", check_run=False)
    ref = dusty_shell_temperatures(profile, edges, args.alpha, table)
    runs = [shell_temperatures(r, edges * R_INNER, "si", check_run=False) for r in args.runs]
    print("shell [r_in]   DUSTY [K]" + "".join(f"  {os.path.basename(os.path.normpath(r)):>20s}"
                                               for r in args.runs))
    worst = [0.0] * len(runs)
    for i in range(len(ref)):
        row = f"{edges[i]:5.2f}-{edges[i + 1]:5.2f} {ref[i]:9.1f}"
        for n, s in enumerate(runs):
            dev = 100 * (s.temperature[i] / ref[i] - 1)
            worst[n] = max(worst[n], abs(dev))
            row += f"  {dev:+7.2f} % ± {100 * s.temperature_error[i] / ref[i]:4.2f}"
        print(row)
    print("largest |dev|          " + "".join(f"  {w:8.2f} %           " for w in worst))


if __name__ == "__main__":
    main()
