"""Pictures of a finished run: ``python/plot DIR`` (or ``/usr/bin/python3 -m torusmc.plot DIR``
with ``python/`` on PYTHONPATH) reads DIR/output/ and writes PNG files into DIR/plots/:

  sed_directions.png   the nine direction SEDs, lambda F_lambda against wavelength
  temperature_map.png  silicate temperature on the plane through the source perpendicular to x
  ttau_cuts.png        temperatures and visual optical depth along the cuts of L.Ttau

No display is needed (Agg backend). A picture whose input files are missing, or whose files the
run record output/run.json does not show to come from one finished run (``--no-run-check``
draws them anyway), is skipped with a message that says why; the status is then 1.
"""

import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.colors import LogNorm  # noqa: E402

from . import readers  # noqa: E402


def _positive(a):
    """Zeros and negative values hidden on logarithmic axes."""
    a = np.asarray(a, dtype=float)
    return np.where(a > 0, a, np.nan)


def inclination_label(m):
    """Bin m holds |cos theta| between (m-1)/9 and m/9, theta measured from the torus axis."""
    hi = np.degrees(np.arccos((m - 1) / 9.0))
    lo = np.degrees(np.arccos(m / 9.0))
    return f"bin {m}: i = {lo:.0f}\u2013{hi:.0f}\u00b0"


def relative_noise(seds, wavelength_um=10.0):
    """Median over the direction bins of the relative Monte Carlo error of the total flux at
    the grid point nearest wavelength_um: how noisy the SEDs of a run are."""
    ratios = []
    for sed in seds:
        row = int(np.argmin(np.abs(np.log(sed.wavelength_um / wavelength_um))))
        if sed.total[row] > 0:
            ratios.append(sed.total_err[row] / sed.total[row])
    return float(np.median(ratios)) if ratios else float("nan")


def plot_direction_seds(directory, out, dpi=90, check_run=True):
    """The nine direction SEDs, one panel each: total, direct source light and dust emission."""
    seds = readers.read_direction_seds(directory, check_run)
    fig, axes = plt.subplots(3, 3, figsize=(11, 9), sharex=True, sharey=True)
    top = max(np.nanmax(_positive(readers.lambda_f_lambda(s.wavelength_um, s.total)))
              for s in seds)
    for m, (sed, ax) in enumerate(zip(seds, axes.ravel()), 1):
        lam = sed.wavelength_um
        total = readers.lambda_f_lambda(lam, sed.total)
        err = readers.lambda_f_lambda(lam, sed.total_err)
        ax.fill_between(lam, _positive(total - err), _positive(total + err), color="0.8",
                        lw=0, label="total \u00b1 1\u03c3")
        ax.plot(lam, _positive(total), color="k", lw=1.2, label="total")
        ax.plot(lam, _positive(readers.lambda_f_lambda(lam, sed.star)), color="tab:blue",
                lw=1, ls="--", label="direct source light")
        ax.plot(lam, _positive(readers.lambda_f_lambda(lam, sed.dust)), color="tab:red",
                lw=1, ls="-", label="dust emission")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(inclination_label(m), fontsize=10)
        ax.grid(True, which="major", lw=0.3)
    if np.isfinite(top):
        axes[0, 0].set_ylim(top * 1e-5, top * 3)
    axes[0, 0].set_xlim(0.05, 1000)
    for ax in axes[-1, :]:
        ax.set_xlabel("\u03bb [\u00b5m]")
    for ax in axes[:, 0]:
        ax.set_ylabel("\u03bbF\u03bb [erg s\u207b\u00b9 cm\u207b\u00b2]")
    axes[0, 0].legend(fontsize=8, loc="lower left")
    fig.suptitle("SEDs by inclination (i: angle between line of sight and torus axis)")
    fig.tight_layout()
    fig.savefig(out, dpi=dpi)
    plt.close(fig)
    print(f"SED noise: median relative error at 10 um over the nine directions "
          f"{100 * relative_noise(seds):.1f}%")


def plot_temperature_map(directory, out, dpi=90, pixels=400, check_run=True):
    """Silicate temperature on the plane x = x_source: the whole grid and its inner part."""
    grid = readers.read_grid(directory, check_run)
    cells = readers.read_cells(directory, check_run)
    idim3 = readers.read_spektrum(directory, check_run).idim3
    r = grid.rinner
    whole = grid.shape[1] * grid.dgw - grid.source_position(idim3)[1]
    inner = min(10 * r, whole)
    panels = [(0.0, whole), (0.0, inner)] if idim3 != 1 else [(-whole, whole), (-inner, inner)]
    images = [readers.plane_through_source(grid, cells, idim3, axis=0, extent=e, pixels=pixels)
              for e in panels]
    values = np.concatenate([img[0][img[0] > 0] for img in images])
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.8))
    if values.size:
        norm = LogNorm(vmin=max(values.min(), 1.0), vmax=values.max())
        for ax, (lo, hi), (img, _) in zip(axes, panels, images):
            im = ax.imshow(_positive(img), origin="lower", extent=(lo / r, hi / r, lo / r, hi / r),
                           norm=norm, cmap="inferno", interpolation="nearest")
            ax.set_facecolor("0.85")
            ax.set_xlabel("y / r$_{inner}$")
            ax.set_ylabel("z / r$_{inner}$")
            ax.set_aspect("equal")
        fig.colorbar(im, ax=axes, label="silicate temperature T$_{Si}$ [K]", shrink=0.9)
    axes[0].set_title("plane x = x$_{source}$, whole grid", fontsize=10)
    axes[1].set_title("inner part (grey: cells without temperature)", fontsize=10)
    fig.savefig(out, dpi=dpi)
    plt.close(fig)


def plot_ttau_cuts(directory, out, dpi=90, check_run=True):
    """Temperatures and visual optical depth against distance from the source along x, y, z."""
    cuts = readers.read_ttau(directory, check_run)
    r = readers.read_grid(directory, check_run).rinner
    idim3 = readers.read_spektrum(directory, check_run).idim3
    fig, (ax_t, ax_tau) = plt.subplots(1, 2, figsize=(11, 4.5))
    colours = {"x": "tab:blue", "y": "tab:green", "z": "tab:red"}
    for axis, cut in cuts.items():
        # The source sits at the grid corner (octant model) or in the middle of the box.
        src = 0.5 * cut.far_face if idim3 == 1 else 0.0
        d = (cut.centre - src) / r
        keep = d > 0
        label = f"along {axis}" + (" (disk plane)" if axis != "z" else " (torus axis)")
        ax_t.plot(d[keep], _positive(cut.t_si[keep]), color=colours[axis], lw=1, label=label)
        ax_t.plot(d[keep], _positive(cut.t_c[keep]), color=colours[axis], lw=1, ls=":")
        face = (cut.position - src) / r
        keep = face > 0
        ax_tau.plot(face[keep], _positive(cut.tau_v[keep]), color=colours[axis], lw=1,
                    label=f"along {axis}, total {cut.tau_v_total:.3g}")
    ax_t.plot([], [], color="k", lw=1, label="silicate")
    ax_t.plot([], [], color="k", lw=1, ls=":", label="carbon")
    for ax in (ax_t, ax_tau):
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("distance from the source / r$_{inner}$")
        ax.grid(True, which="major", lw=0.3)
        ax.legend(fontsize=8)
    ax_t.set_ylabel("dust temperature [K]")
    ax_tau.set_ylabel("visual optical depth from the source \u03c4$_V$")
    ax_t.set_title("L.Ttau: temperatures of the cells along the cuts", fontsize=10)
    ax_tau.set_title("L.Ttau: optical depth to the cell's near face", fontsize=10)
    fig.tight_layout()
    fig.savefig(out, dpi=dpi)
    plt.close(fig)


def _has(directory, name):
    return os.path.exists(os.path.join(directory, "output", name))


PICTURES = [
    ("sed_directions.png", plot_direction_seds,
     [f"theta_{m}.out" for m in range(1, 10)], "spectra"),
    ("temperature_map.png", plot_temperature_map,
     ["grid.bin", "absorbtion.bin", "pah.out_spektrum.inp"], "mc"),
    ("ttau_cuts.png", plot_ttau_cuts, ["L.Ttau", "grid.bin", "pah.out_spektrum.inp"], "mc"),
]


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="plot",
        description="Draws the SEDs and temperatures of a finished run into DIR/plots/.")
    parser.add_argument("directory", help="working directory of mc and spectra (holds output/)")
    parser.add_argument("--out", help="folder for the pictures (default DIR/plots)")
    parser.add_argument("--pixels", type=int, default=400,
                        help="pixels per side of the temperature map panels (default 400)")
    parser.add_argument("--dpi", type=int, default=90, help="resolution of the pictures")
    parser.add_argument("--no-run-check", action="store_true",
                        help="draw even files that output/run.json does not record as the "
                             "results of one finished run (expert use)")
    args = parser.parse_args(argv)
    outdir = args.out or os.path.join(args.directory, "plots")
    os.makedirs(outdir, exist_ok=True)
    if not args.no_run_check:
        try:
            readers.check_run_record(os.path.join(args.directory, "output"))
        except readers.RunRecordError as e:
            print(f"nothing drawn: {e} (plot --no-run-check draws anyway)", file=sys.stderr)
            return 1
    status = 0
    for name, draw, needs, program in PICTURES:
        missing = [f for f in needs if not _has(args.directory, f)]
        if missing:
            print(f"skipped {name}: missing {', '.join('output/' + f for f in missing)} in "
                  f"{os.path.abspath(args.directory)} (written by {program})", file=sys.stderr)
            status = 1
            continue
        path = os.path.join(outdir, name)
        kwargs = {"dpi": args.dpi, "check_run": not args.no_run_check}
        if draw is plot_temperature_map:
            kwargs["pixels"] = args.pixels
        try:
            draw(args.directory, path, **kwargs)
        except readers.RunRecordError as e:
            print(f"skipped {name}: {e} (plot --no-run-check draws it anyway)", file=sys.stderr)
            status = 1
            continue
        print(f"wrote {path}")
    return status


if __name__ == "__main__":
    sys.exit(main())
