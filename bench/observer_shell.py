#!/usr/bin/python3
"""Table of bench/observer_shell.sh: for every run in WORK_DIR (obsN, the logs and timings of
each round) the median |relative deviation| between 1 and 100 um of each observer SED, of each
direction bin and of the mean of the nine bins from DUSTY's exact SED; the median relative
Monte Carlo error there; and the wall, CPU and transport times with their ratios to the run
without observers.

    bench/observer_shell.py WORK_DIR DUSTY_SED

Shapes are compared: lambda F_lambda divided by its own integral over ln lambda on mc's 511
dust wavelengths (all of DUSTY's rows marked on_mc_grid)."""
import glob
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import torusmc  # noqa: E402

LO, HI = 1.0, 100.0


def shape(lam, f_nu):
    """lambda F_lambda (= nu F_nu, proportional to F_nu / lambda) over its integral in ln lambda."""
    y = np.asarray(f_nu) / lam
    order = np.argsort(lam)
    x = np.log(lam[order])
    norm = np.sum(0.5 * (y[order][1:] + y[order][:-1]) * np.diff(x))
    return y / norm


def dusty_shape(path, lam):
    a = np.loadtxt(path, comments="#")
    a = a[a[:, 8] == 1]
    # DUSTY's wavelengths carry mc's grid to four digits: match each mc row to the nearest.
    idx = np.array([np.argmin(np.abs(np.log(a[:, 0] / l))) for l in lam])
    if np.max(np.abs(a[idx, 0] / lam - 1)) > 1e-3:
        raise SystemExit("DUSTY rows do not match mc's wavelength grid")
    lam_d = a[idx, 0]
    y = a[idx, 1]  # lambda F_lambda / F_bol
    order = np.argsort(lam_d)
    norm = np.sum(0.5 * (y[order][1:] + y[order][:-1]) * np.diff(np.log(lam_d[order])))
    return y / norm


def deviation(model, exact, lam):
    band = (lam >= LO) & (lam <= HI) & (exact > 0)
    d = model[band] / exact[band] - 1
    return 100 * np.median(np.abs(d)), 100 * np.median(d)


def rel_error(flux, err, lam):
    band = (lam >= LO) & (lam <= HI) & (flux > 0)
    return 100 * np.median(err[band] / flux[band])


def timings(work, n):
    rows = []
    for t in sorted(glob.glob(os.path.join(work, f"time_obs{n}_r*.txt"))):
        r = re.search(r"_r(\d+)\.txt$", t).group(1)
        v = dict(re.findall(r"(\w+) ([\d.]+)", open(t).read()))
        log = open(os.path.join(work, f"mc_obs{n}_r{r}.log")).read()
        # mc prints "transport: done in T s" after each transport (two with PAH re-emission).
        tr = [float(x) for x in re.findall(r"transport: done in\s+([\d.]+) s", log)]
        rows.append((int(r), float(v["wall"]), float(v["user"]) + float(v["sys"]), sum(tr)))
    return rows


def main():
    work, dusty = sys.argv[1], sys.argv[2]
    runs = sorted(int(d[3:]) for d in os.listdir(work) if re.fullmatch(r"obs\d+", d))
    exact = None
    summary = {}
    for n in runs:
        d = os.path.join(work, f"obs{n}")
        bins = torusmc.read_direction_seds(d)
        lam = bins[0].wavelength_um
        if exact is None:
            exact = dusty_shape(dusty, lam)
        print(f"--- obs{n}: {n} observers")
        mean = np.mean([b.total for b in bins], axis=0)
        dev, sgn = deviation(shape(lam, mean), exact, lam)
        print(f"  binned, mean of 9 bins      : |dev| {dev:5.2f} %  signed {sgn:+5.2f} %")
        per_bin = []
        for m, b in enumerate(bins, 1):
            dev_m, _ = deviation(shape(lam, b.total), exact, lam)
            per_bin.append((dev_m, rel_error(b.total, b.total_err, lam)))
        devs = [p[0] for p in per_bin]
        errs = [p[1] for p in per_bin]
        print(f"  binned, single bins 1..9    : |dev| {min(devs):5.2f}..{max(devs):5.2f} % "
              f"(median {np.median(devs):5.2f} %), MC error {np.median(errs):5.2f} % "
              f"(median over bins)")
        obs_dev, obs_err = [], []
        for o in torusmc.read_observer_seds(d):
            dev_o, sgn_o = deviation(shape(lam, o.total), exact, lam)
            err_o = rel_error(o.total, o.total_err, lam)
            obs_dev.append(dev_o)
            obs_err.append(err_o)
            print(f"  observer theta {o.theta_deg:5.1f} phi {o.phi_deg:5.1f}: |dev| {dev_o:5.2f} % "
                  f" signed {sgn_o:+5.2f} %  MC error {err_o:5.2f} %")
        t = timings(work, n)
        for r, wall, cpu, tr in t:
            print(f"  round {r}: wall {wall:7.1f} s  cpu {cpu:7.1f} s  transport {tr:7.1f} s")
        summary[n] = dict(t=t, bin_err=np.median(errs), obs_err=obs_err, obs_dev=obs_dev)
    if 0 in summary and summary[0]["t"]:
        print("--- ratios to the run without observers (per round, then median)")
        base = {r: (w, c, tr) for r, w, c, tr in summary[0]["t"]}
        for n in runs:
            if n == 0:
                continue
            rat = [(w / base[r][0], c / base[r][1], tr / base[r][2] if base[r][2] else np.nan)
                   for r, w, c, tr in summary[n]["t"] if r in base]
            if not rat:
                continue
            rat = np.array(rat)
            med = np.median(rat, axis=0)
            print(f"  obs{n}: wall x{med[0]:.2f}  cpu x{med[1]:.2f}  transport x{med[2]:.2f}   "
                  f"(rounds: " + ", ".join(f"{a:.2f}/{b:.2f}" for a, b, _ in rat) + " wall/cpu)")
            if summary[n]["obs_err"]:
                # Equal run time: the run with observers takes `cpu` times as long; a run without
                # them given that time has sqrt(cpu) times the packets, its bin error 1/sqrt(cpu).
                e_obs = np.median(summary[n]["obs_err"])
                e_bin = summary[0]["bin_err"] / np.sqrt(med[1])
                print(f"    noise at equal CPU time, 1-100 um: observer {e_obs:.2f} %, one direction "
                      f"bin {e_bin:.2f} % (x{e_bin / e_obs:.1f}), mean of 9 bins "
                      f"{e_bin / 3:.2f} %")


if __name__ == "__main__":
    main()
