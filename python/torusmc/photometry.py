"""Synthetic photometry: the mean flux density of an SED in a filter band, with its Monte Carlo
error.

Filter curves are two-column text files (lines starting with ``#`` are comments): wavelength
[Angstrom] and relative response per incident photon (only the shape matters). The curves the
project ships live in ``data/filters/`` (see its README for their provenance); a user's own
curve in the same format is loaded with :func:`load_band`.

Conventions. Every band value is a linear combination of the SED's flux densities:

* photon-counting detectors (2MASS, WISE, IRAC, IRS peak-up, MIPS 24, JWST MIRI, Bessell): the
  mean flux density  <F_nu> = int F_nu R nu^-1 dnu / int R nu^-1 dnu  = int F_nu R dln(lambda)
  / int R dln(lambda); its reference wavelength is the pivot wavelength
  lambda_p = (int R lambda dlambda / int R lambda^-1 dlambda)^(1/2);
* bolometer-calibrated bands (MIPS 70 and 160, PACS, SPIRE): the pipelines quote the flux
  density at a fixed reference wavelength lambda_0 of the source nu F_nu = const that gives
  the same signal,  F_quoted = int F_nu R nu^-1 dnu / int (nu_0/nu) R nu^-1 dnu.
  That is what a catalogue lists and what :func:`band_fluxes` returns for these bands. The
  colour correction K = F_quoted / F_nu(lambda_0) of the SED itself (1 for nu F_nu = const)
  turns a catalogue value into the monochromatic flux density at lambda_0: F_nu(lambda_0) =
  F_quoted / K.

Errors: the Monte Carlo errors of different wavelength points of an SED come from different
packets and are taken as independent, so the error of  sum w_i F_i  is  (sum w_i^2 s_i^2)^1/2.

Numerics: the band integral runs over the union of the filter's and the SED's wavelengths
within the band, refined to steps of at most 0.001 in ln(lambda); the response is interpolated
linearly in wavelength, the SED linearly in ln(lambda) (which keeps the value linear in F).

Command line: ``python/photometry DIR`` writes the photometry of a run's observer SEDs (or
direction-bin SEDs) in every band to an ECSV table; see :func:`main`.
"""

import argparse
import glob
import os
import sys
from dataclasses import dataclass

import numpy as np

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _filter_dir():
    """data/filters of the checkout; an installed package (PREFIX/lib/torusmc/python) finds
    them in PREFIX/share/torusmc/data/filters."""
    checkout = os.path.join(REPO, "data", "filters")
    installed = os.path.join(os.path.dirname(os.path.dirname(REPO)), "share", "torusmc", "data",
                             "filters")
    return checkout if os.path.isdir(checkout) or not os.path.isdir(installed) else installed


FILTER_DIR = _filter_dir()
MAX_STEP_LN = 1e-3  # largest step of the integration grid in ln(lambda)

# Bands calibrated for a reference spectrum nu F_nu = const: name -> reference wavelength [um].
BOLOMETER_REFERENCE_UM = {
    "spitzer_mips_70": 71.42,
    "spitzer_mips_160": 155.9,
    "herschel_pacs_70": 70.0,
    "herschel_pacs_100": 100.0,
    "herschel_pacs_160": 160.0,
    "herschel_spire_250": 250.0,
    "herschel_spire_350": 350.0,
    "herschel_spire_500": 500.0,
}


class BandError(ValueError):
    """A band cannot be applied: unreadable curve, or outside the SED's wavelength range."""


@dataclass
class Band:
    """One filter band.

    name            the file name without .par (shipped bands) or the user's name
    wavelength_um   (n,) the curve's wavelengths [um], increasing
    response        (n,) relative response per photon (arbitrary scale)
    convention      'photon' (mean flux density) or 'nuFnu' (quoted at reference_um for
                    a source nu F_nu = const)
    reference_um    pivot wavelength ('photon') or the calibration wavelength ('nuFnu') [um]
    source          the file the curve was read from
    """

    name: str
    wavelength_um: np.ndarray
    response: np.ndarray
    convention: str
    reference_um: float
    source: str

    @property
    def support_um(self):
        """(shortest, longest) wavelength [um] where the response is not zero."""
        on = np.nonzero(self.response > 0)[0]
        lo = self.wavelength_um[max(on[0] - 1, 0)]
        hi = self.wavelength_um[min(on[-1] + 1, len(self.response) - 1)]
        return float(lo), float(hi)

    @property
    def file_label(self):
        """The curve's file, relative to the repository for the shipped bands."""
        if self.source.startswith(REPO + os.sep):
            return os.path.relpath(self.source, REPO)
        return self.source

    def describe(self):
        if self.convention == "photon":
            return "photon counting: mean <F_nu> = int F_nu R dnu/nu / int R dnu/nu"
        return ("nu F_nu = const calibration: F_nu at %g um of the nu F_nu = const source with "
                "the same signal (catalogue convention; divide by K for F_nu(%g um))"
                % (self.reference_um, self.reference_um))


def _pivot_um(lam, r):
    return float(np.sqrt(np.trapz(r * lam, lam) / np.trapz(r / lam, lam)))


def load_band(path, name=None, convention="photon", reference_um=None):
    """Reads a two-column filter curve (wavelength [Angstrom], response per photon; '#'
    comments) and returns a :class:`Band`. ``convention`` 'photon' or 'nuFnu' (then
    ``reference_um`` is required)."""
    name = name or os.path.splitext(os.path.basename(path))[0]
    try:
        a = np.loadtxt(path, comments="#", ndmin=2)
    except (OSError, ValueError) as e:
        raise BandError("filter curve %s (band %s) is unreadable: %s" % (path, name, e)) from None
    if a.shape[0] < 2 or a.shape[1] != 2:
        raise BandError("filter curve %s (band %s): expected two columns (wavelength [Angstrom], "
                        "response) on at least two lines, found a table of shape %s"
                        % (path, name, a.shape))
    lam = a[:, 0] * 1e-4
    r = a[:, 1]
    if not (np.all(np.isfinite(a)) and np.all(lam > 0) and np.all(np.diff(lam) > 0)):
        raise BandError("filter curve %s (band %s): wavelengths must be positive and increasing"
                        % (path, name))
    if not np.any(r > 0):
        raise BandError("filter curve %s (band %s): the response is nowhere above zero"
                        % (path, name))
    # Measured curves carry small negative values in their wings (noise of the measurement,
    # SPIRE 250 um and IRS 16 um here): a detector does not subtract photons, so they count 0.
    r = np.clip(r, 0.0, None)
    if convention not in ("photon", "nuFnu"):
        raise BandError("band %s: convention must be 'photon' or 'nuFnu', not %r"
                        % (name, convention))
    if convention == "nuFnu":
        if not reference_um or reference_um <= 0:
            raise BandError("band %s: a nu F_nu = const band needs its reference wavelength"
                            % name)
    else:
        reference_um = _pivot_um(lam, r)
    return Band(name, lam, r, convention, float(reference_um), os.path.abspath(path))


def shipped_band_names():
    """Names of the bands in data/filters/, sorted."""
    return sorted(os.path.splitext(os.path.basename(p))[0]
                  for p in glob.glob(os.path.join(FILTER_DIR, "*.par")))


def shipped_band(name):
    """A band of data/filters/ by name (e.g. 'wise_w3', 'herschel_pacs_70')."""
    path = os.path.join(FILTER_DIR, name + ".par")
    if not os.path.exists(path):
        raise BandError("no shipped band %r; the shipped bands are: %s"
                        % (name, ", ".join(shipped_band_names())))
    ref = BOLOMETER_REFERENCE_UM.get(name)
    return load_band(path, name, "nuFnu" if ref else "photon", ref)


def shipped_bands():
    return [shipped_band(n) for n in shipped_band_names()]


def user_band(definition):
    """A band from 'NAME=FILE' (photon counting) or 'NAME=FILE:nuFnu@LAMBDA0_UM'."""
    if "=" not in definition:
        raise BandError("a filter is given as NAME=FILE or NAME=FILE:nuFnu@LAMBDA0_UM, not %r"
                        % definition)
    name, path = definition.split("=", 1)
    convention, ref = "photon", None
    if ":nuFnu@" in path:
        path, ref = path.rsplit(":nuFnu@", 1)
        convention = "nuFnu"
        try:
            ref = float(ref)
        except ValueError:
            raise BandError("band %s: reference wavelength %r is not a number" % (name, ref))
    return load_band(path, name, convention, ref)


def interpolation_matrix_ln(sed_um, x):
    """Matrix (len(x), len(sed_um)) that interpolates an SED linearly in ln(lambda) at the
    points x = ln(lambda) (all inside the SED's range)."""
    order = np.argsort(sed_um)
    xs = np.log(sed_um[order])
    j = np.clip(np.searchsorted(xs, x, side="right") - 1, 0, len(xs) - 2)
    t = (x - xs[j]) / (xs[j + 1] - xs[j])
    w = np.zeros((len(x), len(sed_um)))
    rows = np.arange(len(x))
    np.add.at(w, (rows, order[j]), 1.0 - t)
    np.add.at(w, (rows, order[j + 1]), t)
    return w


def band_weights(band, sed_um):
    """Weights w (len(sed_um),) with band value = sum w_i F_nu,i for an SED sampled at sed_um
    [um] (any order). Raises :class:`BandError` naming the band when its response reaches
    beyond the SED's wavelength range."""
    sed_um = np.asarray(sed_um, dtype=float)
    lo, hi = band.support_um
    if lo < sed_um.min() or hi > sed_um.max():
        raise BandError("band %s (%.4g-%.4g um) lies outside the SED's wavelength range "
                        "%.4g-%.4g um" % (band.name, lo, hi, sed_um.min(), sed_um.max()))
    inside = sed_um[(sed_um > lo) & (sed_um < hi)]
    nodes = np.unique(np.log(np.concatenate([[lo, hi], band.wavelength_um[
        (band.wavelength_um >= lo) & (band.wavelength_um <= hi)], inside])))
    steps = np.maximum(1, np.ceil(np.diff(nodes) / MAX_STEP_LN).astype(int))
    x = np.concatenate([np.linspace(a, b, n, endpoint=False)
                        for a, b, n in zip(nodes[:-1], nodes[1:], steps)] + [nodes[-1:]])
    lam = np.exp(x)
    r = np.interp(lam, band.wavelength_um, band.response, left=0.0, right=0.0)
    dx = np.diff(x)
    trap = np.zeros_like(x)
    trap[:-1] += 0.5 * dx
    trap[1:] += 0.5 * dx
    q = r * trap  # photon weight: R dnu/nu = R dln(lambda)
    if band.convention == "photon":
        norm = q.sum()
    else:
        norm = (q * lam / band.reference_um).sum()  # int (nu_0/nu) R dnu/nu
    return q @ interpolation_matrix_ln(sed_um, x) / norm


def weight_matrix(bands, sed_um):
    """(len(bands), len(sed_um)) matrix of :func:`band_weights`."""
    return np.array([band_weights(b, sed_um) for b in bands])


def band_fluxes(bands, sed_um, flux, error=None):
    """Band values [units of flux] and their Monte Carlo errors of one SED or of many
    (flux [..., len(sed_um)]): returns (values, errors), each [..., len(bands)]. NaN fluxes
    (models not done) give NaN."""
    w = weight_matrix(bands, sed_um)
    flux = np.asarray(flux, dtype=float)
    values = flux @ w.T
    errors = None if error is None else np.sqrt(np.asarray(error, dtype=float) ** 2 @ (w**2).T)
    return values, errors


def interpolation_matrix(sed_um, lam_um):
    """Matrix (len(lam_um), len(sed_um)) that interpolates SEDs sampled at sed_um linearly in
    ln(lambda) at the wavelengths lam_um [um]; rows outside the SED's range are NaN."""
    sed_um = np.asarray(sed_um, dtype=float)
    lam = np.atleast_1d(np.asarray(lam_um, dtype=float))
    m = interpolation_matrix_ln(sed_um, np.log(lam))
    m[(lam < sed_um.min()) | (lam > sed_um.max())] = np.nan
    return m


def flux_at(sed_um, flux, lam_um):
    """The SED(s) flux [..., len(sed_um)] at lam_um (a number), interpolated linearly in
    ln(lambda) (NaN outside its range)."""
    return (np.asarray(flux, dtype=float) @ interpolation_matrix(sed_um, [lam_um])[0])


def colour_correction(band, sed_um, flux):
    """K = band value / F_nu(reference wavelength) of an SED (1 for a nu F_nu = const SED in a
    nu F_nu = const band and for a flat SED in a photon band)."""
    v, _ = band_fluxes([band], sed_um, flux)
    return float(v[0]) / float(flux_at(sed_um, flux, band.reference_um))


# --- the table of a run ---------------------------------------------------------------------


def run_photometry(directory, bands, which="observers", check_run=True):
    """Rows (dicts) of the photometry of a run's observer SEDs ('observers') or direction-bin
    SEDs ('directions') in every band."""
    from . import readers

    rows = []
    if which == "observers":
        seds = readers.read_observer_seds(directory, check_run)
        if not seds:
            raise BandError("%s has no observer SEDs (output/observer_N.sed); they are written "
                            "for runs with input/observers.inp" % directory)
        sources = [("observer_%d" % (k + 1), s.theta_deg, s.phi_deg, s) for k, s in
                   enumerate(seds)]
    else:
        seds = readers.read_direction_seds(directory, check_run)
        # the inclination at the middle of the |cos theta| bin
        sources = [("theta_%d" % (m + 1),
                    float(np.degrees(np.arccos((m + 0.5) / readers.N_DIRS))), np.nan, s)
                   for m, s in enumerate(seds)]
    for label, theta, phi, s in sources:
        values, errors = band_fluxes(bands, s.wavelength_um, s.total, s.total_err)
        for b, v, e in zip(bands, values, errors):
            mono = float(flux_at(s.wavelength_um, s.total, b.reference_um))
            rows.append({"sed": label, "theta": theta, "phi": phi, "band": b.name,
                         "convention": b.convention, "lambda_ref": b.reference_um,
                         "flux": v, "flux_error": e, "flux_at_ref": mono,
                         "colour_correction": v / mono if mono > 0 else np.nan})
    return rows


COLUMNS = [  # name, unit, description
    ("sed", None, "SED file: observer_N (output/observer_N.sed) or theta_m (output/theta_m.out)"),
    ("theta", "deg", "inclination from the model's z axis (direction bins: middle of the bin "
                     "in |cos theta|)"),
    ("phi", "deg", "azimuth from the x axis (NaN for direction bins, which average over it)"),
    ("band", None, "filter band (data/filters/<band>.par or a user curve)"),
    ("convention", None, "photon: mean flux density of a photon counter; nuFnu: flux density "
                         "at lambda_ref quoted for a nu F_nu = const source"),
    ("lambda_ref", "um", "pivot wavelength (photon) or calibration wavelength (nuFnu)"),
    ("flux", "Jy", "band flux density in the band's convention, at the model's distance"),
    ("flux_error", "Jy", "Monte Carlo error (1 sigma) of flux"),
    ("flux_at_ref", "Jy", "monochromatic flux density of the SED at lambda_ref"),
    ("colour_correction", "", "K = flux / flux_at_ref"),
]


def write_table(rows, path, meta):
    """Writes the rows as an ECSV table (every column named, with unit and description)."""
    from astropy.table import Table

    t = Table(meta=meta)
    for name, unit, text in COLUMNS:
        t[name] = [r[name] for r in rows]
        if unit is not None:
            t[name].unit = unit
        t[name].description = text
    tmp = path + ".tmp%d" % os.getpid()
    try:
        t.write(tmp, format="ascii.ecsv", overwrite=True)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


def main(argv=None):
    ap = argparse.ArgumentParser(
        prog="photometry",
        description="Synthetic photometry of a finished run: the band flux density of every "
        "observer SED (or direction-bin SED) in every shipped band, with its Monte Carlo error, "
        "written as an ECSV table (default DIR/output/photometry_observers.ecsv).")
    ap.add_argument("directory", help="working directory of a finished run of mc (and spectra)")
    ap.add_argument("--seds", choices=("observers", "directions"), default="observers",
                    help="observer SEDs (output/observer_N.sed, default) or the nine "
                    "direction-bin SEDs (output/theta_m.out)")
    ap.add_argument("--bands", help="comma-separated shipped bands (default: all of "
                    "data/filters/)")
    ap.add_argument("--filter", action="append", default=[], metavar="NAME=FILE",
                    help="a user filter curve (wavelength [Angstrom], response per photon); "
                    "NAME=FILE:nuFnu@LAMBDA0 for a nu F_nu = const calibrated band; repeatable")
    ap.add_argument("--out", help="table to write")
    ap.add_argument("--no-run-check", action="store_true",
                    help="read files that output/run.json does not record as one finished run")
    a = ap.parse_args(argv)
    from . import readers

    try:
        bands = ([shipped_band(n.strip()) for n in a.bands.split(",") if n.strip()]
                 if a.bands else shipped_bands())
        bands += [user_band(s) for s in a.filter]
        rows = run_photometry(a.directory, bands, a.seds, not a.no_run_check)
    except (BandError, readers.FormatError, readers.RunRecordError, OSError) as e:
        print("photometry: %s" % e, file=sys.stderr)
        return 2
    out = a.out or os.path.join(a.directory, "output", "photometry_%s.ecsv" % a.seds)
    meta = {"title": "synthetic photometry of %s SEDs" % a.seds,
            "run": a.directory,
            "errors": "Monte Carlo, 1 sigma; wavelength points taken as independent",
            "conventions": {b.name: b.describe() for b in bands},
            "filter_files": {b.name: b.file_label for b in bands}}
    write_table(rows, out, meta)
    print("wrote %s (%d SEDs x %d bands)" % (out, len(rows) // len(bands), len(bands)))
    return 0
