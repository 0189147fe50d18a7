"""Pictures of a finished run: ``python/plot DIR`` (or ``/usr/bin/python3 -m torusmc.plot DIR``
with ``python/`` on PYTHONPATH) reads DIR/output/ and writes PNG files into DIR/plots/:

  sed_directions.png   the nine direction SEDs, lambda F_lambda against wavelength; points
                       whose Monte Carlo error exceeds 30 % drawn hollow, the wavelength axis
                       ending where the signal ends
  temperature_map.png  energy-equivalent silicate temperature of blocks of cells on the plane
                       through the source perpendicular to x, with the absorbed packets behind
                       each value (--cells: the single cells instead)
  sed_observers.png    the observer SEDs of input/observers.inp (runs with observers only):
                       total with its 1 sigma band and its four components
  image_observer_N.png the image of observer N at three of its wavelengths (log stretch)
  ttau_cuts.png        the same temperatures along the cuts of L.Ttau and averaged over radial
                       shells, with the visual optical depth along the cuts

No display is needed (Agg backend). A picture whose input files are missing, or whose files the
run record output/run.json does not show to come from one finished run (``--no-run-check``
draws them anyway), is skipped with a message that says why; the status is then 1. Every
picture written is named on the console.
"""

import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.colors import ListedColormap, LogNorm  # noqa: E402

from . import readers, temperature  # noqa: E402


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


MAX_REL_ERROR = 0.3  # SED points with a larger relative Monte Carlo error are drawn hollow
SED_SHORTEST_UM = 0.05  # the SED pictures start in the far ultraviolet
MIN_PACKETS = 10  # temperatures behind fewer absorbed packets are hatched (power error > 30 %)
SPECIES_NAME = {"si": "silicate", "c": "carbon"}
EMPTY_GREY = "0.8"  # dust that absorbed no packet


def sed_signal(flux, err, max_rel_error=MAX_REL_ERROR, min_packets=3):
    """Which points of a spectrum carry signal: positive flux whose relative Monte Carlo error
    is at most max_rel_error and that rests on at least min_packets packets. A count of N
    packets has the error F / sqrt(N), so (F / err)^2 packets stand behind a point; with the
    default 30 % a point needs about 11."""
    flux = np.asarray(flux, dtype=float)
    err = np.asarray(err, dtype=float)
    with np.errstate(divide="ignore", invalid="ignore"):
        rel = np.where(flux > 0, err / flux, np.inf)
        packets = np.where(err > 0, (flux / err) ** 2, np.inf)
    return (flux > 0) & (rel <= max_rel_error) & (packets >= min_packets)


def signal_range(seds, max_rel_error=MAX_REL_ERROR):
    """Shortest and longest wavelength [um] at which the total of any direction carries
    signal (see :func:`sed_signal`); None when no point does."""
    lam = np.concatenate([s.wavelength_um[sed_signal(s.total, s.total_err, max_rel_error)]
                          for s in seds])
    return (float(lam.min()), float(lam.max())) if lam.size else None


def _draw_sed(ax, sed, max_rel_error):
    """One panel: the total where it carries signal with its 1 sigma band, the noisier points
    hollow, and the two components where each carries signal."""
    lam = sed.wavelength_um
    good = sed_signal(sed.total, sed.total_err, max_rel_error)
    total = readers.lambda_f_lambda(lam, sed.total)
    err = readers.lambda_f_lambda(lam, sed.total_err)
    ax.fill_between(lam, total - err, total + err, where=good, color="0.8", lw=0,
                    label="total \u00b1 1\u03c3")
    ax.plot(lam, np.where(good, total, np.nan), color="k", lw=1.2, label="total")
    noisy = (sed.total > 0) & ~good
    ax.plot(lam[noisy], total[noisy], ls="none", marker="o", ms=3, mfc="none", mec="0.5",
            mew=0.7, label=f"total, error > {100 * max_rel_error:.0f} %")
    for flux, flux_err, colour, ls, label in (
            (sed.star, sed.star_err, "tab:blue", "--", "direct source light"),
            (sed.dust, sed.dust_err, "tab:red", "-", "dust emission")):
        ok = sed_signal(flux, flux_err, max_rel_error)
        ax.plot(lam, np.where(ok, readers.lambda_f_lambda(lam, flux), np.nan), color=colour,
                lw=1, ls=ls, label=label)


def plot_direction_seds(directory, out, dpi=90, max_rel_error=MAX_REL_ERROR, check_run=True):
    """The nine direction SEDs, one panel each: total, direct source light and dust emission;
    points noisier than max_rel_error hollow, the wavelength axis ending where the signal
    ends."""
    seds = readers.read_direction_seds(directory, check_run)
    fig, axes = plt.subplots(3, 3, figsize=(11, 10), sharex=True, sharey=True)
    for m, (sed, ax) in enumerate(zip(seds, axes.ravel()), 1):
        _draw_sed(ax, sed, max_rel_error)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(inclination_label(m), fontsize=10)
        ax.grid(True, which="major", lw=0.3)
    span = signal_range(seds, max_rel_error)
    lo = SED_SHORTEST_UM
    hi = 1000.0 if span is None else max(span[1] * 1.5, 2 * lo)
    shown = [readers.lambda_f_lambda(s.wavelength_um, s.total)[(s.wavelength_um >= lo)
                                                                 & (s.wavelength_um <= hi)]
             for s in seds]
    top = max(np.nanmax(_positive(f), initial=0) for f in shown)
    if top > 0:
        axes[0, 0].set_ylim(top * 1e-5, top * 3)
    axes[0, 0].set_xlim(lo, hi)
    for ax in axes[-1, :]:
        ax.set_xlabel("\u03bb [\u00b5m]")
    for ax in axes[:, 0]:
        ax.set_ylabel("\u03bbF\u03bb [erg s\u207b\u00b9 cm\u207b\u00b2]")
    handles, labels = axes[0, 0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=5, fontsize=8.5, frameon=False,
               bbox_to_anchor=(0.5, 0.045))
    pct = 100 * max_rel_error
    end = "no point carries signal" if span is None else (
        "the wavelength axis ends shortly after the last point with signal "
        f"({span[1]:.0f} \u00b5m)")
    fig.suptitle("SEDs by inclination (i: angle between line of sight and torus axis)")
    fig.text(0.5, 0.008, f"Lines: flux with a Monte Carlo error of at most {pct:.0f} % (at least "
             f"{1 / max_rel_error**2:.0f} packets); hollow circles: total flux noisier than that, "
             f"resting on a few packets;\n{end}. The error falls as 1/\u221a(packets): "
             f"four times the packets (nzyk) halve it.", ha="center", va="bottom", fontsize=8.5)
    fig.tight_layout(rect=(0, 0.08, 1, 1))
    fig.savefig(out, dpi=dpi)
    plt.close(fig)
    print(f"SED noise: median relative error at 10 um over the nine directions "
          f"{100 * relative_noise(seds):.1f}%")
    if span is not None:
        print(f"SED signal (error at most {pct:.0f}%) from {span[0]:.3g} to {span[1]:.3g} um; "
              f"longer wavelengths rest on fewer than {1 / max_rel_error**2:.0f} packets")


def plot_observer_seds(directory, out, dpi=90, check_run=True):
    """The observer SEDs of input/observers.inp (peel-off), one panel each: total with its
    1 sigma band, direct and scattered source light, dust and PAH emission."""
    seds = readers.read_observer_seds(directory, check_run)
    n = len(seds)
    cols = min(n, 3)
    rows = (n + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(3.8 * cols + 0.6, 3.4 * rows + 1.0),
                             sharex=True, sharey=True, squeeze=False)
    top = 0.0
    for sed, ax in zip(seds, axes.ravel()):
        lam = sed.wavelength_um
        total = readers.lambda_f_lambda(lam, sed.total)
        err = readers.lambda_f_lambda(lam, sed.total_err)
        ax.fill_between(lam, np.maximum(total - err, 0), total + err, color="0.8", lw=0,
                        label="total \u00b1 1\u03c3")
        ax.plot(lam, _positive(total), color="k", lw=1.2, label="total")
        for flux, colour, ls, label in ((sed.direct, "tab:blue", "--", "direct source light"),
                                        (sed.scattered, "tab:cyan", ":", "scattered source light"),
                                        (sed.dust, "tab:red", "-", "dust emission"),
                                        (sed.pah, "tab:green", "-.", "PAH emission")):
            if np.any(flux > 0):
                ax.plot(lam, _positive(readers.lambda_f_lambda(lam, flux)), color=colour, lw=1,
                        ls=ls, label=label)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(f"\u03b8 = {sed.theta_deg:g}\u00b0, \u03c6 = {sed.phi_deg:g}\u00b0",
                     fontsize=10)
        ax.grid(True, which="major", lw=0.3)
        top = max(top, np.nanmax(_positive(total[lam >= SED_SHORTEST_UM]), initial=0))
    for ax in axes.ravel()[n:]:
        ax.set_visible(False)
    if top > 0:
        axes[0, 0].set_ylim(top * 1e-5, top * 3)
    axes[0, 0].set_xlim(SED_SHORTEST_UM, 1000.0)
    for ax in axes[-1, :]:
        ax.set_xlabel("\u03bb [\u00b5m]")
    for ax in axes[:, 0]:
        ax.set_ylabel("\u03bbF\u03bb [erg s\u207b\u00b9 cm\u207b\u00b2]")
    handles, labels = axes[0, 0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=6, fontsize=8, frameon=False)
    fig.suptitle("Observer SEDs at exact directions (peel-off; \u03b8 from the torus axis)")
    fig.tight_layout(rect=(0, 0.07, 1, 1))
    fig.savefig(out, dpi=dpi)
    plt.close(fig)


def plot_observer_image(path_fits, out, dpi=90, check_run=True):
    """One observer's image at (up to) three of its wavelengths: flux per pixel on a
    logarithmic stretch (five decades below the brightest pixel), axes in arcsec with a scale
    bar in cm."""
    im = readers.read_observer_image(path_fits, check_run=check_run)
    picks = np.unique(np.linspace(0, len(im.wavelength_um) - 1, min(3, len(im.wavelength_um)))
                      .round().astype(int))
    fig, axes = plt.subplots(1, len(picks), figsize=(4.2 * len(picks), 4.4), squeeze=False)
    half = 0.5 * im.data.shape[-1] * im.pixel_arcsec
    for ax, w in zip(axes[0], picks):
        img = im.data[w]
        top = img.max()
        norm = LogNorm(vmin=top * 1e-5, vmax=top) if top > 0 else None
        # Empty pixels at the bottom of the stretch (black); nearest-pixel drawing keeps single
        # lit pixels visible.
        if top > 0:
            shown = ax.imshow(np.maximum(img, top * 1e-5), origin="lower", cmap="inferno",
                              norm=norm, interpolation="nearest",
                              extent=(-half, half, -half, half))
            fig.colorbar(shown, ax=ax, shrink=0.8, label="Jy per pixel")
        else:
            ax.imshow(np.zeros_like(img), origin="lower", cmap="gray", vmin=0, vmax=1,
                      extent=(-half, half, -half, half))
            ax.text(0, 0, "no light in the field", color="w", ha="center", va="center")
        ax.set_title(f"\u03bb = {im.wavelength_um[w]:.3g} \u00b5m", fontsize=10)
        ax.set_xlabel("arcsec")
        bar = 10 ** np.floor(np.log10(0.25 * im.fov_cm))
        bar_arcsec = bar / im.pixel_cm * im.pixel_arcsec
        ax.plot([half * 0.9 - bar_arcsec, half * 0.9], [-half * 0.85] * 2, color="w", lw=2)
        ax.text(half * 0.9 - 0.5 * bar_arcsec, -half * 0.8, f"{bar:.0e} cm", color="w",
                ha="center", va="bottom", fontsize=8)
    axes[0, 0].set_ylabel("arcsec")
    fig.suptitle(f"Observer at \u03b8 = {im.theta_deg:g}\u00b0, \u03c6 = {im.phi_deg:g}\u00b0 "
                 f"(z axis up)")
    fig.tight_layout()
    fig.savefig(out, dpi=dpi)
    plt.close(fig)


# --- temperatures ----------------------------------------------------------------------------


def shell_edges(grid):
    """Thirty logarithmic radial shells from the inner to the outer radius [cm]."""
    return grid.rinner * np.geomspace(1.0, grid.router / grid.rinner, 31)


def region_temperatures(directory, species="si", block_cells=30, check_run=True):
    """Shells and blocks of a run in one pass over its cells (see torusmc.temperature)."""
    grid = readers.read_grid(directory, check_run)
    print(f"region temperatures: reading the {grid.ncells:,} cells of "
          f"{os.path.abspath(readers._output_file(directory, 'absorbtion.bin'))}")
    shells, blocks = temperature.shells_and_blocks(directory, shell_edges(grid), block_cells,
                                                   species, check_run)
    dusty = np.isfinite(blocks.temperature)
    print(f"{int(dusty.sum()):,} regions ({_block_words(grid, blocks)} and larger cells): "
          f"{int(np.count_nonzero(blocks.packets[dusty] == 0)):,} absorbed nothing, "
          f"{int(np.count_nonzero(blocks.uncertain(MIN_PACKETS))):,} rest on fewer than "
          f"{MIN_PACKETS} packets")
    return shells, blocks


def _block_values(grid, blocks):
    """(temperature, packets, uncertain) of the regions that hold the cells lp; NaN and False
    without dust."""
    few = blocks.uncertain(MIN_PACKETS)

    def values(lp):
        idx = blocks.index_of(grid, lp)
        found = idx >= 0
        return (np.where(found, blocks.temperature[idx], np.nan),
                np.where(found, blocks.packets[idx], np.nan), found & few[idx])

    return values


def _cell_values(directory, grid, cells, species, check_run=True):
    """(temperature, packets, uncertain) of single cells lp; NaN and False without dust and
    for the source cell."""
    kappa = temperature.read_kappa(directory)
    spek = readers.read_spektrum(directory, check_run)
    table = temperature.emission_table_from(kappa, spek.fd, spek.dfd, species)
    kappa_max = temperature.strongest_absorption(kappa, spek.fd)
    field = temperature.SPECIES[species][0]

    def values(lp):
        wanted, inverse = np.unique(lp, return_inverse=True)
        rec = np.asarray(cells[wanted - 1])[inverse.ravel()]
        t = rec[field].astype(float)
        h = grid.dgw / grid.netz[rec["i"] - 1, rec["j"] - 1, rec["k"] - 1]
        n = temperature.cell_packets(table, t, h**3 * rec["rho"], spek.epak)
        dusty = (rec["rho"] > 0) & (t >= 0)
        thin = rec["rho"] * h * kappa_max <= temperature.THIN_TAU
        few = dusty & (n > 0) & (n < MIN_PACKETS) & ~thin
        return np.where(dusty, t, np.nan), np.where(dusty, n, np.nan), few

    return values


def _panel_images(grid, cells, idim3, extent, pixels, values):
    """Temperature, packet and uncertainty images of the plane through the source
    perpendicular to x, with the pixel centres along each side [cm]."""
    lp, (a, _) = readers.plane_through_source(grid, cells, idim3, axis=0, extent=extent,
                                              pixels=pixels, field="lp")
    t = np.full(lp.shape, np.nan)
    n = np.full(lp.shape, np.nan)
    few = np.zeros(lp.shape, dtype=bool)
    inside = np.isfinite(lp)
    t[inside], n[inside], few[inside] = values(lp[inside].astype(np.int64))
    return t, n, few, a


def _show(ax, image, a, r, **kwargs):
    step = a[1] - a[0]
    box = ((a[0] - step / 2) / r, (a[-1] + step / 2) / r) * 2
    ax.imshow(image, origin="lower", extent=box, interpolation="nearest", **kwargs)
    ax.set_xlabel("y / r$_{inner}$")
    ax.set_ylabel("z / r$_{inner}$")
    ax.set_aspect("equal")
    return ax.images[-1]


def _draw_map_panel(ax, t, n, few, a, r, norm):
    """Colour where packets were absorbed, hatching where few, grey where dust absorbed none,
    white where there is no dust."""
    _show(ax, np.where(n == 0, 1.0, np.nan), a, r, cmap=ListedColormap([EMPTY_GREY]))
    im = _show(ax, np.where(n > 0, t, np.nan), a, r, norm=norm, cmap="inferno")
    if few.any():
        with plt.rc_context({"hatch.color": "0.55", "hatch.linewidth": 0.6}):
            ax.contourf(a / r, a / r, few.astype(float), levels=[0.5, 1.5], colors="none",
                        hatches=["////"])
    return im


def _draw_packet_panel(ax, n, a, r, norm):
    _show(ax, np.where(n == 0, 1.0, np.nan), a, r, cmap=ListedColormap([EMPTY_GREY]))
    return _show(ax, np.where(n > 0, n, np.nan), a, r, norm=norm, cmap="viridis")


def _log_norm(images, floor=0.0):
    """Logarithmic colour scale over the positive values, starting at floor or above."""
    values = np.concatenate([i[np.isfinite(i) & (i > 0)] for i in images])
    if not values.size:
        return None
    return LogNorm(vmin=max(values.min(), min(floor, values.max())), vmax=values.max())


def plot_temperature_map(directory, out, dpi=90, pixels=400, species="si", per_cell=False,
                         regions=None, check_run=True):
    """Energy-equivalent dust temperature on the plane x = x_source (top) and the absorbed
    packets behind each value (bottom), the whole grid and its inner part; per_cell draws the
    single cells' temperatures instead of those of blocks of cells."""
    grid = readers.read_grid(directory, check_run)
    cells = readers.read_cells(directory, check_run)
    idim3 = readers.read_spektrum(directory, check_run).idim3
    if per_cell:
        values, unit = _cell_values(directory, grid, cells, species, check_run), "single cells"
    else:
        blocks = (regions or region_temperatures(directory, species))[1]
        values, unit = _block_values(grid, blocks), _block_words(grid, blocks)
    r = grid.rinner
    whole = grid.shape[1] * grid.dgw - grid.source_position(idim3)[1]
    inner = min(10 * r, whole)
    panels = [(0.0, whole), (0.0, inner)] if idim3 != 1 else [(-whole, whole), (-inner, inner)]
    images = [_panel_images(grid, cells, idim3, e, pixels, values) for e in panels]
    fig, axes = plt.subplots(2, 2, figsize=(11, 10.4), layout="constrained")
    fig.get_layout_engine().set(rect=(0, 0.11, 1, 0.89))
    t_norm = _log_norm([np.where(n > 0, t, np.nan) for t, n, _, _ in images])
    n_norm = _log_norm([n for _, n, _, _ in images], floor=0.1)
    for col, (t, n, few, a) in enumerate(images):
        if t_norm is not None:
            im_t = _draw_map_panel(axes[0, col], t, n, few, a, r, t_norm)
        if n_norm is not None:
            im_n = _draw_packet_panel(axes[1, col], n, a, r, n_norm)
    name = SPECIES_NAME[species]
    if t_norm is not None:
        fig.colorbar(im_t, ax=axes[0, :], label=f"{name} temperature [K]", shrink=0.9)
    if n_norm is not None:
        fig.colorbar(im_n, ax=axes[1, :], label="absorbed packets behind each value",
                     shrink=0.9, extend="min")
    axes[0, 0].set_title(f"{name} temperature of {unit}: whole grid", fontsize=9.5)
    axes[1, 0].set_title("absorbed packets behind each value: whole grid", fontsize=9.5)
    for ax in axes[:, 1]:
        ax.set_title("inner part", fontsize=9.5)
    fig.text(0.01, 0.005, _map_caption(per_cell, temperature.path_lengths_everywhere(directory)),
             ha="left", va="bottom", fontsize=8.3)
    fig.savefig(out, dpi=dpi)
    plt.close(fig)


def _block_words(grid, blocks):
    per_edge = int(round(blocks.edge / (grid.dgw / int(grid.netz.max()))))
    return f"blocks of {per_edge}\u00b3 cells"


def _map_caption(per_cell, everywhere=False):
    what = ("Colour: each cell's own temperature, the energy it absorbed in its own mass: small "
            "cells that caught one packet show that packet's temperature.\n" if per_cell else
            "Colour: energy-equivalent temperature, at which a block's dust emits the "
            "mass-weighted mean power its cells absorbed\n(a cell that absorbed nothing emits "
            "nothing; cells at least as large as a block stand alone).\n")
    heated = ("Every cell is heated by every packet that crosses it (path lengths):\nvalues rest "
              "on the crossing packets, more than the absorbed ones counted here."
              if everywhere else
              "Optically thin cells (\u03c4 \u2264 0.01 across a cell) are "
              "heated by every packet that crosses them:\nthey have values where few packets "
              "were absorbed and are not hatched.")
    return ("Plane through the source perpendicular to x (the plane of the torus axis).\n"
            f"{what}Hatched: fewer than {MIN_PACKETS} absorbed packets behind the value "
            "(power uncertain by more than 30 %).\nGrey: dust that absorbed no packet. "
            f"White: no dust. {heated} The error of a value falls as "
            "1/\u221a(packets): four times the packets (nzyk) halve it.")


def plot_ttau_cuts(directory, out, dpi=90, species="si", per_cell=False, regions=None,
                   check_run=True):
    """Energy-equivalent temperatures along the cuts of L.Ttau (blocks of cells) and averaged
    over radial shells, with the visual optical depth; per_cell adds the single cells."""
    cuts = readers.read_ttau(directory, check_run)
    grid = readers.read_grid(directory, check_run)
    idim3 = readers.read_spektrum(directory, check_run).idim3
    shells, blocks = regions or region_temperatures(directory, species)
    r = grid.rinner
    fig, (ax_t, ax_tau) = plt.subplots(1, 2, figsize=(11, 5))
    colours = {"x": "tab:blue", "y": "tab:green", "z": "tab:red"}
    values = _block_values(grid, blocks)
    for axis, cut in cuts.items():
        # The source sits at the grid corner (octant model) or in the middle of the box.
        src = 0.5 * cut.far_face if idim3 == 1 else 0.0
        d = (cut.centre - src) / r
        keep = (d > 0) & (cut.density > 0)
        _draw_cut(ax_t, d[keep], *values(cut.lp[keep]), colours[axis], axis)
        if per_cell:
            single = cut.t_si if species == "si" else cut.t_c
            ax_t.plot(d[keep], _positive(single[keep]), color=colours[axis], lw=0.6, alpha=0.5,
                      ls=":")
        face = (cut.position - src) / r
        keep = face > 0
        ax_tau.plot(face[keep], _positive(cut.tau_v[keep]), color=colours[axis], lw=1,
                    label=f"along {axis}, total {cut.tau_v_total:.3g}")
    _draw_shells(ax_t, shells, r)
    ax_t.plot([], [], ls="none", marker="o", ms=4, mfc="none", mec="0.4",
              label=f"fewer than {MIN_PACKETS} packets behind the value (thick cells)")
    if per_cell:
        ax_t.plot([], [], color="0.4", lw=0.6, ls=":", label="single cells (L.Ttau)")
    for ax in (ax_t, ax_tau):
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("distance from the source / r$_{inner}$")
        ax.grid(True, which="major", lw=0.3)
        ax.legend(fontsize=7.5)
    ax_t.set_ylabel(f"{SPECIES_NAME[species]} temperature [K]")
    ax_tau.set_ylabel("visual optical depth from the source \u03c4$_V$")
    ax_t.set_title(f"energy-equivalent temperature: {_block_words(grid, blocks)} along the "
                   "cuts, shells", fontsize=9.5)
    ax_tau.set_title("L.Ttau: optical depth to the cell's near face", fontsize=9.5)
    fig.text(0.02, 0.01, "Left: the blocks of cells met by the cuts of L.Ttau (cells at least "
             "as large as a block alone), and the average over radial shells in all directions "
             "with its 1\u03c3 Monte Carlo error;\nevery value is the temperature at which the "
             "region's dust emits the mass-weighted mean power its cells absorbed.",
             ha="left", va="bottom", fontsize=8.5)
    fig.tight_layout(rect=(0, 0.07, 1, 1))
    fig.savefig(out, dpi=dpi)
    plt.close(fig)


def _draw_cut(ax, d, t, n, few, colour, axis):
    label = f"along {axis}" + (" (disk plane)" if axis != "z" else " (torus axis)")
    ax.plot(d, _positive(np.where(n > 0, t, np.nan)), color=colour, lw=1, label=label)
    ax.plot(d[few], t[few], ls="none", marker="o", ms=3, mfc="none", mec=colour, mew=0.7)


def _draw_shells(ax, shells, r):
    mid = np.sqrt(shells.edges[:-1] * shells.edges[1:]) / r
    ok = shells.packets > 0
    ax.errorbar(mid[ok], shells.temperature[ok], yerr=shells.temperature_error[ok], color="k",
                lw=1.2, marker=".", ms=4, capsize=2, label="radial shells, all directions")


def _has(directory, name):
    return os.path.exists(os.path.join(directory, "output", name))


_CELL_FILES = ["grid.bin", "absorbtion.bin", "pah.out_spektrum.inp", "Kappa.tab"]
PICTURES = [
    ("sed_directions.png", plot_direction_seds,
     [f"theta_{m}.out" for m in range(1, 10)], "spectra"),
    ("temperature_map.png", plot_temperature_map, _CELL_FILES, "mc"),
    ("ttau_cuts.png", plot_ttau_cuts, ["L.Ttau"] + _CELL_FILES, "mc"),
]


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog="plot",
        description="Draws the SEDs and temperatures of a finished run into DIR/plots/.")
    parser.add_argument("directory", help="working directory of mc and spectra (holds output/)")
    parser.add_argument("--out", help="folder for the pictures (default DIR/plots)")
    parser.add_argument("--pixels", type=int, default=400,
                        help="pixels per side of the temperature map panels (default 400)")
    parser.add_argument("--dpi", type=int, default=90, help="resolution of the pictures")
    parser.add_argument("--cells", action="store_true",
                        help="map the single cells' temperatures instead of those of blocks, "
                             "and add the single cells of L.Ttau to the cuts")
    parser.add_argument("--block-cells", type=int, default=30,
                        help="cells per block edge of the energy-equivalent temperatures, "
                             "counted in the finest cells (default 30)")
    parser.add_argument("--species", choices=("si", "c"), default="si",
                        help="grain species of the temperatures (default si: silicate)")
    parser.add_argument("--max-error", type=float, default=MAX_REL_ERROR,
                        help="SED points with a larger relative error are drawn hollow "
                             "(default 0.3)")
    parser.add_argument("--no-run-check", action="store_true",
                        help="draw even files that output/run.json does not record as the "
                             "results of one finished run (expert use)")
    args = parser.parse_args(argv)
    if args.block_cells < 1:
        parser.error("--block-cells must be at least 1")
    if not 0 < args.max_error:
        parser.error("--max-error must be above 0")
    return args


def _draw(draw, directory, path, args, regions):
    """Calls one picture's function with its options; the region temperatures are computed
    once, for the first picture that needs them."""
    check_run = not args.no_run_check
    if draw is plot_direction_seds:
        return draw(directory, path, dpi=args.dpi, max_rel_error=args.max_error,
                    check_run=check_run)
    if not regions and not (draw is plot_temperature_map and args.cells):
        regions.extend(region_temperatures(directory, args.species, args.block_cells,
                                           check_run))
    kwargs = {"dpi": args.dpi, "species": args.species, "per_cell": args.cells,
              "regions": tuple(regions) or None, "check_run": check_run}
    if draw is plot_temperature_map:
        kwargs["pixels"] = args.pixels
    return draw(directory, path, **kwargs)


def main(argv=None):
    args = _arguments(argv)
    outdir = os.path.abspath(args.out or os.path.join(args.directory, "plots"))
    os.makedirs(outdir, exist_ok=True)
    status = 0
    regions = []
    for name, draw, needs, program in PICTURES:
        missing = [f for f in needs if not _has(args.directory, f)]
        if missing:
            print(f"skipped {name}: missing {', '.join('output/' + f for f in missing)} in "
                  f"{os.path.abspath(args.directory)} (written by {program})", file=sys.stderr)
            status = 1
            continue
        path = os.path.join(outdir, name)
        try:
            _draw(draw, args.directory, path, args, regions)
        except readers.RunRecordError as e:
            print(f"skipped {name}: {e} (plot --no-run-check draws it anyway)", file=sys.stderr)
            status = 1
            continue
        print(f"wrote {path}")
    # Observer SEDs exist only for runs with input/observers.inp: no file, no picture, no fault.
    if _has(args.directory, "observer_1.sed"):
        path = os.path.join(outdir, "sed_observers.png")
        try:
            plot_observer_seds(args.directory, path, dpi=args.dpi,
                               check_run=not args.no_run_check)
            print(f"wrote {path}")
        except readers.RunRecordError as e:
            print(f"skipped sed_observers.png: {e} (plot --no-run-check draws it anyway)",
                  file=sys.stderr)
            status = 1
    for name in sorted(os.listdir(os.path.join(args.directory, "output"))
                       if os.path.isdir(os.path.join(args.directory, "output")) else []):
        if name.startswith("observer_") and name.endswith(".fits"):
            path = os.path.join(outdir, "image_" + name[:-len(".fits")] + ".png")
            try:
                plot_observer_image(os.path.join(args.directory, "output", name), path,
                                    dpi=args.dpi, check_run=not args.no_run_check)
                print(f"wrote {path}")
            except readers.RunRecordError as e:
                print(f"skipped {path}: {e}", file=sys.stderr)
                status = 1
    print(f"pictures in {outdir}")
    return status


if __name__ == "__main__":
    sys.exit(main())
