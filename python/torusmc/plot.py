"""Pictures of a finished run: ``python/plot DIR`` (or ``/usr/bin/python3 -m torusmc.plot DIR``
with ``python/`` on PYTHONPATH) reads DIR/output/ and writes PNG files into DIR/plots/:

  sed_directions.png   the nine direction SEDs, lambda F_lambda against wavelength: lines only
                       through points whose Monte Carlo error is at most 30 % (12 packets),
                       the noisier total hollow, points on fewer than 4 packets left out; the
                       wavelength axis ending where the signal ends
  temperature_map.png  energy-equivalent silicate temperature of blocks of cells on the plane
                       through the source perpendicular to x, with the absorbed packets behind
                       each value (--cells: the single cells instead); cells thinner than the
                       stated vacuum density drawn as no dust
  sed_observers.png    the observer SEDs of input/observers.inp (runs with observers only):
                       total with its 1 sigma band and its four components, marked as above
  image_observer_N.png the image of observer N at three of its wavelengths: log stretch from
                       the image's noise floor, offsets in mas and pc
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
from dataclasses import dataclass

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.colors import ListedColormap, LogNorm  # noqa: E402
from matplotlib.patches import Patch  # noqa: E402
from matplotlib.ticker import FixedFormatter, FixedLocator, MaxNLocator, NullLocator  # noqa: E402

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


MAX_REL_ERROR = 0.3  # SED lines join points with at most this relative Monte Carlo error
MIN_SED_PACKETS = 4  # SED points on fewer packets (error above 50 %) are left out
SED_SHORTEST_UM = 0.05  # the SED pictures start in the far ultraviolet
MIN_PACKETS = 10  # temperatures behind fewer absorbed packets are hatched (power error > 30 %)
SPECIES_NAME = {"si": "silicate", "c": "carbon"}
EMPTY_GREY = "0.8"  # dust that absorbed no packet


def packets_behind(flux, err):
    """Packets that stand behind the points of a spectrum: a count of N packets has the error
    F / sqrt(N), so (F / err)^2; infinite where the error is 0 and the flux positive, 0 where
    nothing arrived."""
    flux = np.asarray(flux, dtype=float)
    err = np.asarray(err, dtype=float)
    with np.errstate(divide="ignore", invalid="ignore"):
        n = np.where(err > 0, (flux / err) ** 2, np.inf)
    return np.where(flux > 0, n, 0.0)


def sed_signal(flux, err, max_rel_error=MAX_REL_ERROR, min_packets=3):
    """Which points of a spectrum carry signal: positive flux whose relative Monte Carlo error
    is at most max_rel_error and that rests on at least min_packets packets; with the default
    30 % a point needs about 11."""
    flux = np.asarray(flux, dtype=float)
    err = np.asarray(err, dtype=float)
    with np.errstate(divide="ignore", invalid="ignore"):
        rel = np.where(flux > 0, err / flux, np.inf)
    return (flux > 0) & (rel <= max_rel_error) & (packets_behind(flux, err) >= min_packets)


def sed_noisy(flux, err, max_rel_error=MAX_REL_ERROR, min_packets=MIN_SED_PACKETS):
    """Points drawn as loose markers: positive, resting on at least min_packets packets, but
    without signal in the sense of :func:`sed_signal`. Points on fewer packets are left out:
    one packet's flux is the same at every wavelength of a logarithmic grid, so single packets
    would line up into a flat false continuum."""
    flux = np.asarray(flux, dtype=float)
    return ((flux > 0) & (packets_behind(flux, err) >= min_packets)
            & ~sed_signal(flux, err, max_rel_error))


def signal_range(seds, max_rel_error=MAX_REL_ERROR):
    """Shortest and longest wavelength [um] at which the total of any direction carries
    signal (see :func:`sed_signal`); None when no point does."""
    lam = np.concatenate([s.wavelength_um[sed_signal(s.total, s.total_err, max_rel_error)]
                          for s in seds])
    return (float(lam.min()), float(lam.max())) if lam.size else None


def _isolated(mask):
    """Points of mask whose neighbours are both outside it: a line through them has no length,
    so they are drawn as dots."""
    m = np.asarray(mask, dtype=bool)
    before = np.concatenate([[False], m[:-1]])
    after = np.concatenate([m[1:], [False]])
    return m & ~before & ~after


def _draw_signal(ax, lam, y, good, zorder, label, **style):
    """A line through the consecutive points of good (gaps where a point is not), with the
    isolated ones as dots of the same colour. Returns nothing drawn when no point is good."""
    if not good.any():
        return
    lone = _isolated(good)
    ax.plot(lam, np.where(good & ~lone, y, np.nan), zorder=zorder, label=label, **style)
    if lone.any():
        ax.plot(lam[lone], y[lone], ls="none", marker="o", ms=2.5, color=style.get("color"),
                zorder=zorder)


def _draw_total(ax, lam, flux, err, max_rel_error):
    """The total where it carries signal, on top of everything with its 1 sigma band; the
    points on 4 to 10 packets hollow, those on fewer left out."""
    good = sed_signal(flux, err, max_rel_error)
    total = readers.lambda_f_lambda(lam, flux)
    sigma = readers.lambda_f_lambda(lam, err)
    if good.any():
        ax.fill_between(lam, total - sigma, total + sigma, where=good, color="0.8", lw=0,
                        zorder=1, label="total \u00b1 1\u03c3")
    _draw_signal(ax, lam, total, good, 4, "total", color="k", lw=1.0)
    noisy = sed_noisy(flux, err, max_rel_error)
    if noisy.any():
        ax.plot(lam[noisy], total[noisy], ls="none", marker="o", ms=3, mfc="none", mec="0.4",
                mew=0.7, zorder=4, label=_noisy_label(max_rel_error))


def _noisy_label(max_rel_error):
    return (f"total, {MIN_SED_PACKETS}\u2013{_packets_for(max_rel_error) - 1} packets "
            f"(error {100 * max_rel_error:.0f}\u2013{100 / np.sqrt(MIN_SED_PACKETS):.0f} %)")


def _packets_for(max_rel_error):
    """Fewest packets of a point with at most max_rel_error (rounded up)."""
    return int(np.ceil(1 / max_rel_error**2 - 1e-9))


def _draw_components(ax, lam, components, max_rel_error):
    """Components (flux, error, colour, line style, label) as lines where they carry signal;
    a component without signal anywhere is not drawn."""
    for flux, err, colour, ls, label in components:
        good = sed_signal(flux, err, max_rel_error)
        # Wider than the total, which is drawn over them: where a component is the whole
        # total its colour still shows at the edges.
        _draw_signal(ax, lam, readers.lambda_f_lambda(lam, flux), good, 2, label, color=colour,
                     lw=1.8, ls=ls)


# What the columns of theta_m.out hold: star counts are the packets never absorbed on their way
# out, whether they were scattered or not; dust counts everything re-emitted by grains or PAHs.
DIRECTION_COMPONENTS = (("star", "tab:blue", "--", "source light (direct + scattered)"),
                        ("dust", "tab:red", "-", "dust emission (grains + PAHs, incl. scattered)"))
OBSERVER_COMPONENTS = (("direct", "tab:blue", "--", "direct source light"),
                       ("scattered", "tab:cyan", ":", "scattered source light"),
                       ("dust", "tab:red", "-", "grain emission (incl. scattered)"),
                       ("pah", "tab:green", "-.", "PAH emission (incl. scattered)"))


def _components(sed, table):
    return [(getattr(sed, name), getattr(sed, name + "_err"), colour, ls, label)
            for name, colour, ls, label in table]


def _draw_sed(ax, sed, max_rel_error, table=DIRECTION_COMPONENTS):
    """One panel: the components where they carry signal, the total on top of them."""
    lam = sed.wavelength_um
    _draw_components(ax, lam, _components(sed, table), max_rel_error)
    _draw_total(ax, lam, sed.total, sed.total_err, max_rel_error)


def _legend_of(fig, axes, ncol, y=0.075, fontsize=8.5):
    """One legend for all panels: every label drawn in any of them, once, in drawing order."""
    seen = {}
    for ax in np.ravel(axes):
        for h, label in zip(*ax.get_legend_handles_labels()):
            seen.setdefault(label, h)
    order = ["total", "total \u00b1 1\u03c3"]
    labels = [k for k in order if k in seen] + [k for k in seen if k not in order]
    fig.legend([seen[k] for k in labels], labels, loc="lower center", ncol=ncol,
               fontsize=fontsize, frameon=False, bbox_to_anchor=(0.5, y))


def _left_out(seds, max_rel_error, table):
    """Positive points of all totals and components that rest on fewer than MIN_SED_PACKETS
    packets, and the 5th and 95th percentile of lambda F_lambda of the single-packet points
    among them (None without such points)."""
    count, single = 0, []
    for s in seds:
        for flux, err, *_ in [(s.total, s.total_err)] + _components(s, table):
            n = packets_behind(flux, err)
            few = (flux > 0) & (n < MIN_SED_PACKETS)
            count += int(few.sum())
            one = (flux > 0) & (np.abs(n - 1) < 0.05)
            single.extend(readers.lambda_f_lambda(s.wavelength_um[one], flux[one]))
    return count, (tuple(np.percentile(single, [5, 95])) if single else None)


def _noise_caption(seds, max_rel_error, table, peel_off=False):
    """What the marks of an SED picture mean. Peel-off points sum weighted contributions: their
    packets are the effective number (F / err)^2, and one packet has no fixed flux."""
    count, one = _left_out(seds, max_rel_error, table)
    level = (" Packets here: the effective number (flux / error)\u00b2 of the weighted "
             "peel-off contributions.\n" if peel_off else "" if one is None else (
        f" A single packet gives \u03bbF\u03bb \u2248 {_sci(one[0])}\u2013{_sci(one[1])} erg "
        "s\u207b\u00b9 cm\u207b\u00b2,\nchanging slowly with \u03bb: single packets would "
        "line up like a continuum."))
    return (f"Lines: flux with a Monte Carlo error of at most {100 * max_rel_error:.0f} % (at "
            f"least {_packets_for(max_rel_error)} packets), isolated such points as dots; hollow "
            f"circles: total on {MIN_SED_PACKETS}\u2013{_packets_for(max_rel_error) - 1} "
            "packets.\n"
            f"Left out: {count} points resting on fewer than {MIN_SED_PACKETS} packets (error "
            f"above {100 / np.sqrt(MIN_SED_PACKETS):.0f} %).{level} "
            "Components without signal are not drawn; the total is drawn over them.")


def plot_direction_seds(directory, out, dpi=90, max_rel_error=MAX_REL_ERROR, check_run=True):
    """The nine direction SEDs, one panel each: total, source light and dust emission; points
    noisier than max_rel_error hollow or left out, the wavelength axis ending where the signal
    ends."""
    seds = readers.read_direction_seds(directory, check_run)
    fig, axes = plt.subplots(3, 3, figsize=(11, 10.6), sharex=True, sharey=True)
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
    _legend_of(fig, axes, ncol=3)
    end = "No point carries signal." if span is None else (
        "The wavelength axis ends shortly after the last point with signal "
        f"({span[1]:.0f} \u00b5m).")
    fig.suptitle("SEDs by inclination (i: angle between line of sight and torus axis)")
    fig.text(0.5, 0.006, _noise_caption(seds, max_rel_error, DIRECTION_COMPONENTS) + "\n"
             + end + " The error falls as 1/\u221a(packets): four times the packets (nzyk) "
             "halve it.", ha="center", va="bottom", fontsize=8.3)
    fig.tight_layout(rect=(0, 0.13, 1, 1))
    fig.savefig(out, dpi=dpi)
    plt.close(fig)
    pct = 100 * max_rel_error
    print(f"SED noise: median relative error at 10 um over the nine directions "
          f"{100 * relative_noise(seds):.1f}%")
    if span is not None:
        print(f"SED signal (error at most {pct:.0f}%) from {span[0]:.3g} to {span[1]:.3g} um; "
              f"longer wavelengths rest on fewer than {_packets_for(max_rel_error)} packets")


def plot_observer_seds(directory, out, dpi=90, max_rel_error=MAX_REL_ERROR, check_run=True):
    """The observer SEDs of input/observers.inp (peel-off), one panel each: total with its
    1 sigma band, direct and scattered source light, grain and PAH emission, marked by their
    Monte Carlo errors as the direction SEDs are."""
    seds = readers.read_observer_seds(directory, check_run)
    n = len(seds)
    cols = min(n, 3)
    rows = (n + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(3.8 * cols + 0.6, 3.4 * rows + 1.5),
                             sharex=True, sharey=True, squeeze=False)
    top = 0.0
    for sed, ax in zip(seds, axes.ravel()):
        lam = sed.wavelength_um
        _draw_sed(ax, sed, max_rel_error, OBSERVER_COMPONENTS)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(f"\u03b8 = {sed.theta_deg:g}\u00b0, \u03c6 = {sed.phi_deg:g}\u00b0",
                     fontsize=10)
        ax.grid(True, which="major", lw=0.3)
        good = sed_signal(sed.total, sed.total_err, max_rel_error) & (lam >= SED_SHORTEST_UM)
        total = readers.lambda_f_lambda(lam, sed.total)
        top = max(top, np.nanmax(_positive(total[good]), initial=0))
    for ax in axes.ravel()[n:]:
        ax.set_visible(False)
    if top > 0:
        axes[0, 0].set_ylim(top * 1e-5, top * 3)
    axes[0, 0].set_xlim(SED_SHORTEST_UM, 1000.0)
    for ax in axes[-1, :]:
        ax.set_xlabel("\u03bb [\u00b5m]")
    for ax in axes[:, 0]:
        ax.set_ylabel("\u03bbF\u03bb [erg s\u207b\u00b9 cm\u207b\u00b2]")
    _legend_of(fig, axes, ncol=4, y=0.1, fontsize=8)
    fig.suptitle("Observer SEDs at exact directions (peel-off; \u03b8 from the torus axis)")
    fig.text(0.5, 0.006, _noise_caption(seds, max_rel_error, OBSERVER_COMPONENTS, True),
             ha="center", va="bottom", fontsize=7.5, wrap=True)
    fig.tight_layout(rect=(0, 0.17, 1, 1))
    fig.savefig(out, dpi=dpi)
    plt.close(fig)


PARSEC_CM = 3.0857e18  # one parsec [cm]
FALLBACK_RANGE = 1e-4  # stretch range below the peak of an image that is noisy at every level
MAX_PIXEL_SCATTER = 0.5  # median |pixel / local median - 1| above which a level is noise
MIN_LEVEL_PIXELS = 20  # pixels a brightness level needs to judge its scatter


def _local_median(img):
    """Median of every pixel's 3 x 3 neighbourhood (edges repeated)."""
    p = np.pad(img, 1, mode="edge")
    rows, cols = img.shape
    return np.median([p[1 + dy : 1 + dy + rows, 1 + dx : 1 + dx + cols]
                      for dy in (-1, 0, 1) for dx in (-1, 0, 1)], axis=0)


def noise_floor(image, max_scatter=MAX_PIXEL_SCATTER):
    """The noise floor of a peel-off image [its unit] and how it was found.

    Every pixel sums the light of the scattering and emission events that fell into it; where
    few events do, neighbouring pixels scatter wildly. Pixels are grouped by the median of
    their 3 x 3 neighbourhood (24 logarithmic levels); the floor is the lowest level above which
    the typical pixel differs from that median by at most max_scatter at every level (for
    noise alone, a per-pixel error of about 75 %, two effective events). Below it an image
    cannot tell structure from noise. An image noisy at every level gets FALLBACK_RANGE times
    its peak; an image without light None."""
    img = np.asarray(image, dtype=float)
    top = float(img.max()) if img.size else 0.0
    if top <= 0:
        return None, "no light"
    m = _local_median(img)
    ok = m > 0
    if ok.sum() < MIN_LEVEL_PIXELS:  # lone events only: no level to judge
        return top * FALLBACK_RANGE, "noisy everywhere"
    level, pixel = m[ok], img[ok]
    edges = np.geomspace(level.min(), level.max() * (1 + 1e-12), 25)
    which = np.digitize(level, edges) - 1
    floor = None
    for b in range(len(edges) - 2, -1, -1):  # from the brightest level down
        sel = which == b
        if sel.sum() < MIN_LEVEL_PIXELS:
            continue
        if np.median(np.abs(pixel[sel] / level[sel] - 1)) > max_scatter:
            break
        floor = edges[b]
    if floor is None:
        return top * FALLBACK_RANGE, "noisy everywhere"
    return min(float(floor), top), "pixel scatter"


def stretch_top(image, floor):
    """Top of an image's stretch: its brightest 3 x 3 median, so that a lone bright event does
    not set the scale; at least three times the floor and at most the brightest pixel (but
    never below twice the floor)."""
    img = np.asarray(image, dtype=float)
    top = min(img.max(), max(_local_median(img).max(), 3 * floor))
    return float(max(top, 2 * floor))


def _floor_words(how):
    if how == "pixel scatter":
        return (f"the faintest level above which pixels typically differ from their 3\u00d73 "
                f"median by at most {100 * MAX_PIXEL_SCATTER:.0f} % (a pixel error of about "
                "75 % at the floor);\nfainter light cannot be told from Monte Carlo noise")
    return (f"{_sci(FALLBACK_RANGE)} of the peak: pixels scatter by more than "
            f"{100 * MAX_PIXEL_SCATTER:.0f} % at every level")


def _sky_axes(ax, im):
    """Offsets from the source in milliarcseconds (bottom, left) and parsec (top, right)."""
    pc_per_mas = im.pixel_cm / PARSEC_CM / (1000.0 * im.pixel_arcsec)
    to_pc = (lambda mas: mas * pc_per_mas, lambda pc: pc / pc_per_mas)
    ax.set_xlabel("\u0394x [mas]")
    ax.set_ylabel("\u0394y [mas]")
    top = ax.secondary_xaxis("top", functions=to_pc)
    right = ax.secondary_yaxis("right", functions=to_pc)
    top.set_xlabel("[pc]", fontsize=8.5)
    right.set_ylabel("[pc]", fontsize=8.5)
    for a in (top, right):
        a.tick_params(labelsize=8)


def _draw_image_panel(fig, ax, img, half_mas):
    """One wavelength on a logarithmic stretch from its noise floor to its brightest 3 x 3
    median: pixels below the floor shown at the floor (black), single pixels brighter than
    the top (lone events) saturated. Returns the floor and how it was found."""
    box = (-half_mas, half_mas, -half_mas, half_mas)
    floor, how = noise_floor(img)
    if floor is None:
        ax.imshow(np.zeros_like(img), origin="lower", cmap="gray", vmin=0, vmax=1, extent=box)
        ax.text(0, 0, "no light in the field", color="w", ha="center", va="center",
                bbox={"facecolor": "0.15", "edgecolor": "none", "pad": 3})
        return None, how
    top = stretch_top(img, floor)
    norm = LogNorm(vmin=floor, vmax=top)
    # Nearest-pixel drawing keeps single lit pixels visible as what they are.
    shown = ax.imshow(np.clip(img, floor, top), origin="lower", cmap="inferno", norm=norm,
                      interpolation="nearest", extent=box)
    cbar = fig.colorbar(shown, ax=ax, orientation="horizontal", pad=0.16, fraction=0.05,
                        aspect=30, extend="both" if img.max() > top else "min",
                        label="Jy per pixel (logarithmic)")
    _readable_colorbar(cbar)
    return floor, how


def plot_observer_image(path_fits, out, dpi=90, check_run=True):
    """One observer's image at (up to) three of its wavelengths: flux per pixel on a
    logarithmic stretch from the image's noise floor (see :func:`noise_floor`) to its brightest
    3 x 3 median (:func:`stretch_top`), axes in milliarcseconds and parsec from the source."""
    im = readers.read_observer_image(path_fits, check_run=check_run)
    picks = np.unique(np.linspace(0, len(im.wavelength_um) - 1, min(3, len(im.wavelength_um)))
                      .round().astype(int))
    fig, axes = plt.subplots(1, len(picks), figsize=(4.4 * len(picks), 6.0), squeeze=False)
    half_mas = 500.0 * im.data.shape[-1] * im.pixel_arcsec
    ways = set()
    for ax, w in zip(axes[0], picks):
        floor, how = _draw_image_panel(fig, ax, im.data[w], half_mas)
        ways.add(how)
        above = 0 if floor is None else np.mean(im.data[w] > floor)
        floor_text = ("no light" if floor is None else
                      f"floor {_sci(floor)} Jy, {100 * above:.0f} % of pixels above")
        ax.set_title(f"\u03bb = {im.wavelength_um[w]:.3g} \u00b5m\n({floor_text})", fontsize=9.5)
        _sky_axes(ax, im)
    fig.suptitle(f"Observer at \u03b8 = {im.theta_deg:g}\u00b0, \u03c6 = {im.phi_deg:g}\u00b0 "
                 f"(z axis up), {im.distance_cm / PARSEC_CM / 1e6:.3g} Mpc away")
    notes = [_floor_words(h) for h in ("pixel scatter", "noisy everywhere") if h in ways]
    fig.text(0.5, 0.01, "Logarithmic stretch from the noise floor to the brightest 3\u00d73 "
             "median; pixels below the floor are shown at the floor (black), single pixels above "
             "the top saturate.\nFloor: "
             + "; elsewhere ".join(notes) + ".", ha="center", va="bottom", fontsize=8.5)
    fig.tight_layout(rect=(0, 0.08, 1, 0.95))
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
    rho_min = vacuum_density(directory, grid, check_run)
    with np.errstate(invalid="ignore", divide="ignore"):
        dusty = np.isfinite(blocks.temperature) & (blocks.mass / region_volumes(grid, blocks)
                                                   >= rho_min)
    print(f"{int(dusty.sum()):,} regions with dust ({_block_words(grid, blocks)} and larger "
          f"cells of mean density at least {rho_min:.1e} g/cm^3): "
          f"{int(np.count_nonzero(blocks.packets[dusty] == 0)):,} absorbed nothing, "
          f"{int(np.count_nonzero(blocks.uncertain(MIN_PACKETS) & dusty)):,} rest on fewer than "
          f"{MIN_PACKETS} packets; {int(np.count_nonzero(~dusty)):,} regions without dust to "
          "speak of")
    return shells, blocks


def region_volumes(grid, blocks):
    """Volume [cm^3] of every region of :class:`torusmc.temperature.Blocks`: a block's cube, or
    the cell that stands alone."""
    volume = np.full(len(blocks.keys), blocks.edge**3)
    alone = blocks.keys < 0
    if alone.any():
        volume[alone] = (grid.dgw / temperature._cell_netz(grid, -blocks.keys[alone])) ** 3
    return volume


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
    # A run that collected path lengths in every cell heats every cell through the packets
    # that cross it: as for blocks, no value is judged by the packets it absorbed.
    everywhere = temperature.path_lengths_everywhere(directory)

    def values(lp):
        wanted, inverse = np.unique(lp, return_inverse=True)
        rec = np.asarray(cells[wanted - 1])[inverse.ravel()]
        t = rec[field].astype(float)
        h = grid.dgw / grid.netz[rec["i"] - 1, rec["j"] - 1, rec["k"] - 1]
        n = temperature.cell_packets(table, t, h**3 * rec["rho"], spek.epak)
        dusty = (rec["rho"] > 0) & (t >= 0)
        thin = everywhere | (rec["rho"] * h * kappa_max <= temperature.THIN_TAU)
        few = dusty & (n > 0) & (n < MIN_PACKETS) & ~thin
        return np.where(dusty, t, np.nan), np.where(dusty, n, np.nan), few

    return values


VACUUM_TAU = 1e-3  # dust thinner than this optical depth over the outer radius is no dust


def vacuum_density(directory, grid, check_run=True):
    """Dust density [g/cm^3] below which a cell counts as empty: a path as long as the outer
    radius through such dust has an absorption optical depth below VACUUM_TAU even at the
    dust's most opaque wavelength. Models written as smooth functions leave residues such as
    1e-40 g/cm^3 far from their dust; those cells can absorb nothing and are no dust."""
    kappa = temperature.read_kappa(directory)
    spek = readers.read_spektrum(directory, check_run)
    return VACUUM_TAU / (temperature.strongest_absorption(kappa, spek.fd) * grid.router)


@dataclass
class MapPanel:
    """Images of one panel on the plane through the source perpendicular to x.

    temperature [K], packets  NaN where there is no dust
    few                       value rests on fewer than MIN_PACKETS absorbed packets
    vacuum                    no dust: outside the grid, or density below the vacuum density
    a                         pixel centres along each side [cm] from the source
    """

    temperature: np.ndarray
    packets: np.ndarray
    few: np.ndarray
    vacuum: np.ndarray
    a: np.ndarray


def _panel_images(grid, cells, idim3, extent, pixels, values, rho_min):
    """The :class:`MapPanel` of one extent; cells thinner than rho_min [g/cm^3] count as
    vacuum."""
    lp, (a, _) = readers.plane_through_source(grid, cells, idim3, axis=0, extent=extent,
                                              pixels=pixels, field="lp")
    t = np.full(lp.shape, np.nan)
    n = np.full(lp.shape, np.nan)
    few = np.zeros(lp.shape, dtype=bool)
    inside = np.isfinite(lp)
    at = lp[inside].astype(np.int64)
    wanted, inverse = np.unique(at, return_inverse=True)
    rho = np.zeros(lp.shape)
    rho[inside] = np.asarray(cells["rho"][wanted - 1], dtype=float)[inverse.ravel()]
    t[inside], n[inside], few[inside] = values(at)
    vacuum = ~inside | (rho < rho_min)
    t[vacuum], n[vacuum], few[vacuum] = np.nan, np.nan, False
    return MapPanel(t, n, few, vacuum, a)


def _show(ax, image, a, r, **kwargs):
    step = a[1] - a[0]
    box = ((a[0] - step / 2) / r, (a[-1] + step / 2) / r) * 2
    ax.imshow(image, origin="lower", extent=box, interpolation="nearest", **kwargs)
    ax.set_xlabel("y / r$_{inner}$")
    ax.set_ylabel("z / r$_{inner}$")
    ax.set_aspect("equal")
    return ax.images[-1]


NO_DUST_COLOUR = "white"


def _draw_map_panel(ax, p, r, norm):
    """Colour where packets were absorbed, hatching where few, grey where dust absorbed none,
    white where there is no dust."""
    ax.set_facecolor(NO_DUST_COLOUR)
    _show(ax, np.where(p.packets == 0, 1.0, np.nan), p.a, r, cmap=ListedColormap([EMPTY_GREY]))
    im = _show(ax, np.where(p.packets > 0, p.temperature, np.nan), p.a, r, norm=norm,
               cmap="inferno")
    if p.few.any():
        with plt.rc_context({"hatch.color": "0.55", "hatch.linewidth": 0.6}):
            ax.contourf(p.a / r, p.a / r, p.few.astype(float), levels=[0.5, 1.5],
                        colors="none", hatches=["////"])
    return im


def _draw_packet_panel(ax, p, r, norm):
    ax.set_facecolor(NO_DUST_COLOUR)
    _show(ax, np.where(p.packets == 0, 1.0, np.nan), p.a, r, cmap=ListedColormap([EMPTY_GREY]))
    return _show(ax, np.where(p.packets > 0, p.packets, np.nan), p.a, r, norm=norm,
                 cmap="viridis")


def _log_norm(images, floor=0.0):
    """Logarithmic colour scale over the positive values, starting at floor or above."""
    values = np.concatenate([i[np.isfinite(i) & (i > 0)] for i in images])
    if not values.size:
        return None
    return LogNorm(vmin=max(values.min(), min(floor, values.max())), vmax=values.max())


def round_log_ticks(vmin, vmax):
    """At least three round tick values between vmin and vmax (> 0) of a logarithmic scale:
    the sparsest of 1, 1-3, 1-2-5, 1-2-3-5 and 1..9 per decade that gives three, every other
    decade when single decades would give more than nine; evenly spaced values when even
    1..9 per decade gives fewer than three."""
    lo, hi = np.floor(np.log10(vmin)) - 1, np.ceil(np.log10(vmax)) + 1
    decades = 10.0 ** np.arange(lo, hi + 1)
    tol = 1e-9 * vmax
    for mantissas in ((1,), (1, 3), (1, 2, 5), (1, 2, 3, 5), tuple(range(1, 10))):
        ticks = np.array([m * d for d in decades for m in mantissas])
        ticks = ticks[(ticks >= vmin - tol) & (ticks <= vmax + tol)]
        if len(ticks) > 9 and mantissas == (1,):
            ticks = ticks[:: int(np.ceil(len(ticks) / 9))]
        if len(ticks) >= 3:
            return ticks
    return MaxNLocator(4, steps=[1, 2, 2.5, 5, 10]).tick_values(vmin, vmax)[1:-1]


def tick_texts(ticks):
    """Labels of round tick values in one style: as written (20, 500, 0.1) when all lie between
    0.01 and 10^4, else as powers of ten (3 x 10^-5)."""
    ticks = np.asarray(ticks, dtype=float)
    if np.all((np.abs(ticks) >= 0.01) & (np.abs(ticks) < 1e4) | (ticks == 0)):
        return [f"{v:g}" for v in ticks]
    out = []
    for v in ticks:
        if v == 0:
            out.append("0")
            continue
        exponent = int(np.floor(np.log10(abs(v)) + 1e-9))
        mantissa = v / 10.0**exponent
        head = "" if abs(mantissa - 1) < 1e-6 else f"{mantissa:.2g}\\times"
        out.append(f"${head}10^{{{exponent}}}$")
    return out


def _round_log_axis(axis, vmin, vmax):
    """Round ticks on a logarithmic axis from vmin to vmax, at least three, labelled in one
    style, without minor ticks."""
    ticks = round_log_ticks(vmin, vmax)
    axis.set_major_locator(FixedLocator(ticks))
    axis.set_minor_locator(NullLocator())
    axis.set_major_formatter(FixedFormatter(tick_texts(ticks)))


def _readable_colorbar(cbar):
    """Round ticks on a colour bar of a logarithmic norm (see :func:`_round_log_axis`)."""
    norm = cbar.mappable.norm
    ticks = round_log_ticks(norm.vmin, norm.vmax)
    cbar.set_ticks(ticks, labels=tick_texts(ticks))
    cbar.minorticks_off()
    return cbar


def _map_legend(fig, rho_min, panels):
    """Legend of the areas that are not coloured by their value, those shown only."""
    patches = [Patch(facecolor=NO_DUST_COLOUR, edgecolor="0.3", lw=0.6,
                     label=f"no dust (\u03c1 < {_sci(rho_min)} g/cm\u00b3)")]
    if any(np.any(p.packets == 0) for p in panels):
        patches.append(Patch(facecolor=EMPTY_GREY, edgecolor="0.3", lw=0.6,
                             label="dust that absorbed no packet"))
    if any(p.few.any() for p in panels):
        patches.append(Patch(facecolor="white", edgecolor="0.45", hatch="////", lw=0.6,
                             label=f"fewer than {MIN_PACKETS} absorbed packets behind the value"))
    fig.legend(handles=patches, loc="lower center", ncol=3, fontsize=8.5, frameon=False,
               bbox_to_anchor=(0.5, 0.1))


def _sci(v):
    """A value as 3e-28 (one significant digit) for legends and captions."""
    return f"{v:.0e}".replace("e-0", "e-").replace("e+0", "e")


def plot_temperature_map(directory, out, dpi=90, pixels=400, species="si", per_cell=False,
                         regions=None, check_run=True):
    """Energy-equivalent dust temperature on the plane x = x_source (top) and the absorbed
    packets behind each value (bottom), the whole grid and its inner part; per_cell draws the
    single cells' temperatures instead of those of blocks of cells. Cells below the vacuum
    density (see :func:`vacuum_density`) are drawn as no dust."""
    grid = readers.read_grid(directory, check_run)
    cells = readers.read_cells(directory, check_run)
    idim3 = readers.read_spektrum(directory, check_run).idim3
    if per_cell:
        values, unit = _cell_values(directory, grid, cells, species, check_run), "single cells"
    else:
        blocks = (regions or region_temperatures(directory, species))[1]
        values, unit = _block_values(grid, blocks), _block_words(grid, blocks)
    rho_min = vacuum_density(directory, grid, check_run)
    r = grid.rinner
    whole = grid.shape[1] * grid.dgw - grid.source_position(idim3)[1]
    inner = min(10 * r, whole)
    extents = [(0.0, whole), (0.0, inner)] if idim3 != 1 else [(-whole, whole), (-inner, inner)]
    panels = [_panel_images(grid, cells, idim3, e, pixels, values, rho_min) for e in extents]
    fig, axes = plt.subplots(2, 2, figsize=(11, 11.6), layout="constrained")
    fig.get_layout_engine().set(rect=(0, 0.125, 1, 0.875))
    t_norm = _log_norm([np.where(p.packets > 0, p.temperature, np.nan) for p in panels])
    n_norm = _log_norm([p.packets for p in panels], floor=0.1)
    for col, p in enumerate(panels):
        if t_norm is not None:
            im_t = _draw_map_panel(axes[0, col], p, r, t_norm)
        if n_norm is not None:
            im_n = _draw_packet_panel(axes[1, col], p, r, n_norm)
    name = SPECIES_NAME[species]
    if t_norm is not None:
        _readable_colorbar(fig.colorbar(im_t, ax=axes[0, :], label=f"{name} temperature [K]",
                                        shrink=0.9))
    if n_norm is not None:
        _readable_colorbar(fig.colorbar(im_n, ax=axes[1, :], shrink=0.9, extend="min",
                                        label="absorbed packets behind each value"))
    axes[0, 0].set_title(f"{name} temperature of {unit}: whole grid", fontsize=9.5)
    axes[1, 0].set_title("absorbed packets behind each value: whole grid", fontsize=9.5)
    for ax in axes[:, 1]:
        ax.set_title("inner part", fontsize=9.5)
    _map_legend(fig, rho_min, panels)
    fig.text(0.01, 0.005, _map_caption(per_cell, temperature.path_lengths_everywhere(directory),
                                       rho_min), ha="left", va="bottom", fontsize=8.3)
    fig.savefig(out, dpi=dpi)
    plt.close(fig)
    vacuum = np.mean([p.vacuum.mean() for p in panels])
    print(f"temperature map: {100 * vacuum:.0f}% of the pixels show no dust "
          f"(density below {rho_min:.1e} g/cm^3)")


def _block_words(grid, blocks):
    per_edge = int(round(blocks.edge / (grid.dgw / int(grid.netz.max()))))
    return f"blocks of {per_edge}\u00b3 cells"


def _map_caption(per_cell, everywhere=False, rho_min=None):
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
    vacuum = "" if rho_min is None else (
        f" (\u03c1 < {_sci(rho_min)} g/cm\u00b3: along the whole outer radius such dust would "
        f"have an absorption optical depth\nbelow {VACUUM_TAU:g} even at its most opaque "
        "wavelength)")
    return ("Plane through the source perpendicular to x (the plane of the torus axis).\n"
            f"{what}Hatched: fewer than {MIN_PACKETS} absorbed packets behind the value "
            "(power uncertain by more than 30 %).\nGrey: dust that absorbed no packet. "
            f"White: no dust{vacuum}.\n{heated} The error of a value falls as "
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
    any_few = False
    values = _block_values(grid, blocks)
    for axis, cut in cuts.items():
        # The source sits at the grid corner (octant model) or in the middle of the box.
        src = 0.5 * cut.far_face if idim3 == 1 else 0.0
        d = (cut.centre - src) / r
        keep = (d > 0) & (cut.density > 0)
        any_few |= _draw_cut(ax_t, d[keep], *values(cut.lp[keep]), colours[axis], axis)
        if per_cell:
            single = cut.t_si if species == "si" else cut.t_c
            ax_t.plot(d[keep], _positive(single[keep]), color=colours[axis], lw=0.6, alpha=0.5,
                      ls=":")
        face = (cut.position - src) / r
        keep = face > 0
        ax_tau.plot(face[keep], _positive(cut.tau_v[keep]), color=colours[axis], lw=1,
                    label=f"along {axis}, total {cut.tau_v_total:.3g}")
    _draw_shells(ax_t, shells, r)
    if any_few:  # the legend names only marks that are drawn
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
    _round_log_axis(ax_t.yaxis, *ax_t.get_ylim())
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
    return bool(np.any(few))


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
                        help="SED lines join points with at most this relative error; "
                             f"noisier points on at least {MIN_SED_PACKETS} packets are drawn "
                             "hollow, those on fewer left out (default 0.3)")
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
            plot_observer_seds(args.directory, path, dpi=args.dpi, max_rel_error=args.max_error,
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
