"""Readers for the result files that ``mc`` and ``spectra`` write into ``DIR/output/``.

Every reader takes the path of one file (or, where stated, of the working directory) and
returns numpy arrays. Units are cgs unless a name says otherwise: lengths in cm, densities in
g/cm^3, temperatures in K, frequencies in Hz, flux densities in Jansky, wavelengths in
micrometres where the name ends in ``_um``.

Indices follow numpy: the dust wavelength index l = 1..511 of the programs is row l - 1,
direction bin m = 1..9 is column m - 1, a cell with index lp = 1..N is record lp - 1 of
``absorbtion.bin``.

Binary files are sequential record files: every record is framed by its length in bytes
(4-byte little-endian) before and after its contents; items are little-endian without padding.

Every reader first checks the folder's run record ``run.json`` (see
:func:`check_run_record`) and raises :class:`RunRecordError` for files that are not known to
come from one finished run; ``check_run=False`` reads them anyway.
"""

import fcntl
import hashlib
import itertools
import json
import os
import re
from dataclasses import dataclass

import numpy as np

from .constants import C_UM, JANSKY

N_BINS = 255  # source frequency bins
N_DUST = 511  # points of the dust wavelength grid
N_DIRS = 9  # direction bins in |cos theta|
N_FACES = 3  # grid faces per side (x, y, z)


class FormatError(ValueError):
    """A file does not have the layout its reader expects."""


def _output_file(path, name):
    """``path`` itself when it is a file, else ``path/output/name`` or ``path/name``."""
    if os.path.isdir(path):
        for candidate in (os.path.join(path, "output", name), os.path.join(path, name)):
            if os.path.exists(candidate):
                return candidate
        return os.path.join(path, "output", name)
    return path


# --- output/run.json -------------------------------------------------------------------------


class RunRecordError(RuntimeError):
    """The files of a folder are not known to come from one finished run of mc."""


def _running(folder):
    """True while a program (mc or spectra) holds the folder's lock."""
    try:
        with open(os.path.join(folder, ".run.lock"), "rb") as f:
            fcntl.flock(f, fcntl.LOCK_SH | fcntl.LOCK_NB)
    except BlockingIOError:
        return True
    except OSError:
        pass
    return False


def check_run_record(folder, spectra=False):
    """Returns the run record ``folder/run.json`` (a dict) of the output folder ``folder`` when
    it records a complete run of mc whose photon-count record is ``pah.out_spektrum.inp`` of
    the folder (its SHA-256 is the one mc recorded), and with ``spectra=True`` when spectra
    composed the SEDs from that record. Raises :class:`RunRecordError` with the reason
    otherwise."""
    path = os.path.join(folder, "run.json")
    retry = "; run mc again in that working directory (or read with check_run=False)"
    try:
        with open(path) as f:
            run = json.load(f)
    except FileNotFoundError:
        raise RunRecordError(f"{folder} holds no run record (run.json): its files are not known "
                             f"to come from one finished run of mc{retry}") from None
    except (OSError, ValueError) as e:
        raise RunRecordError(f"{path} is not a readable run record ({e}){retry}") from None
    who = f"(process {run.get('pid')} on host {run.get('host')}, started {run.get('started')})"
    state = run.get("state")
    if state != "complete":
        why = {"failed": f": {run.get('failure')}",
               "running": " (it is still running)" if _running(folder) else
                          " (it was killed or crashed)"}.get(state, "")
        raise RunRecordError(f"the mc run recorded in {path} {who} did not finish: its state is "
                             f"{state!r}{why}{retry}")
    spektrum = os.path.join(folder, "pah.out_spektrum.inp")
    try:
        with open(spektrum, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
    except OSError as e:
        raise RunRecordError(f"{spektrum} cannot be read ({e.strerror}){retry}") from None
    if digest != run.get("spektrum_sha256"):
        raise RunRecordError(f"{spektrum} is not the photon-count record of the run in {path} "
                             f"{who}: its SHA-256 differs from the one mc recorded{retry}")
    if spectra and (run.get("spectra") or {}).get("spektrum_sha256") != digest:
        raise RunRecordError(f"the SEDs in {folder} were not composed by spectra from the record "
                             f"of the run in {path} {who}; run spectra again there (or read "
                             f"with check_run=False)")
    return run


def _run_file(path, name, check_run):
    """The file a reader reads (``_output_file(path, name)``, or ``path`` when name is None),
    after the run record of its folder has been checked unless check_run is False."""
    path = path if name is None else _output_file(path, name)
    if check_run:
        base = os.path.basename(path)
        check_run_record(os.path.dirname(os.path.abspath(path)),
                         spectra=base.startswith(("theta_", "sed_", "photoncheck")))
    return path


# --- output/pah.out_spektrum.inp -------------------------------------------------------------

SPEKTRUM_RECORD_BYTES = 85112

# (name, numpy type, count, offset in the record's contents); two-dimensional arrays are
# stored with their first index (wavelength row) fastest.
_SPEKTRUM_ITEMS = [
    ("dirthet", "<f8", 10, 0),
    ("wel", "<f8", N_BINS, 80),
    ("welmu", "<f8", N_BINS, 2120),
    ("dfr", "<f8", N_BINS, 4160),
    ("weld", "<f8", N_DUST, 6200),
    ("welmud", "<f8", N_DUST, 10288),
    ("fd", "<f8", N_DUST, 14376),
    ("dfd", "<f8", N_DUST, 18464),
    ("cc4", "<f8", N_DIRS, 22552),
    ("epak", "<f8", 1, 22624),
    ("jd", "<i4", N_BINS, 22636),
    ("iphd", "<i4", N_DUST * N_DIRS, 23656),
    ("iphs", "<i4", N_DUST * N_DIRS, 42052),
    ("letztd", "<i4", N_DIRS, 60448),
    ("letzts", "<i4", N_DIRS, 60484),
    ("krit", "<i4", 1, 60520),
    ("kugelsym", "<f8", 1, 60524),
    ("iphd0", "<i4", N_DUST * N_FACES, 60532),
    ("iphs0", "<i4", N_DUST * N_FACES, 66664),
    ("iphdmax", "<i4", N_DUST * N_FACES, 72796),
    ("iphsmax", "<i4", N_DUST * N_FACES, 78928),
    ("ang_section0", "<f8", N_FACES, 85060),
    ("ang_sectionmax", "<f8", N_FACES, 85084),
    ("idim3", "<i4", 1, 85108),
]


@dataclass
class Spektrum:
    """The photon-count record ``output/pah.out_spektrum.inp`` (input of ``spectra``).

    Spectral grids:
      dirthet   (10,)  edges of the nine direction bins in |cos theta| (theta from the z axis)
      wel       (255,) source bin wavelengths [cm];  welmu the same [um];  dfr widths [Hz]
      weld      (511,) dust grid wavelengths [cm], longest first;  welmud the same [um]
      fd, dfd   (511,) dust grid frequencies and frequency widths [Hz]
      jd        (255,) dust grid index (1-based) of each source bin
      krit      number of source wavelengths of at least 2 um
    Escaped packets (counts, int32):
      iphd      (511, 9) dust-emitted packets per dust wavelength row and direction bin
      iphs      (511, 9) source packets never absorbed, per source bin (rows 0..254) and bin
      iphd0, iphs0, iphdmax, iphsmax  (511, 3)  the same through the low faces x=0, y=0, z=0
                (3-D models only) and through the high faces x=xmax, y=ymax, z=zmax
      letztd, letzts (9,) last non-empty dust row and source bin of each direction (1-based)
    Scales:
      epak      energy per packet [erg/s]
      cc4       (9,) flux factor of each direction bin: N packets in a band of width dnu [Hz]
                give N * epak * cc4 / dnu (times the bin width in |cos theta|) Jansky
      ang_section0, ang_sectionmax (3,) flux factors of the low and high faces [Jy s / erg]
      kugelsym  spherical-symmetry switch;  idim3  1 for a 3-D model, 0 for one octant
    """

    dirthet: np.ndarray
    wel: np.ndarray
    welmu: np.ndarray
    dfr: np.ndarray
    weld: np.ndarray
    welmud: np.ndarray
    fd: np.ndarray
    dfd: np.ndarray
    cc4: np.ndarray
    epak: float
    jd: np.ndarray
    iphd: np.ndarray
    iphs: np.ndarray
    letztd: np.ndarray
    letzts: np.ndarray
    krit: int
    kugelsym: float
    iphd0: np.ndarray
    iphs0: np.ndarray
    iphdmax: np.ndarray
    iphsmax: np.ndarray
    ang_section0: np.ndarray
    ang_sectionmax: np.ndarray
    idim3: int

    @property
    def escaped_packets(self):
        """All packets that left the model, counted once each by their direction bin."""
        return int(self.iphd.sum(dtype=np.int64) + self.iphs.sum(dtype=np.int64))

    @property
    def cc3(self):
        """Mirror factor: 8 for an octant model (the seven other octants are its images), else 1."""
        return 1.0 if self.idim3 == 1 else 8.0

    @property
    def luminosity_out(self):
        """Luminosity carried by the escaped packets [erg/s], the octant images included."""
        return self.cc3 * self.epak * self.escaped_packets


def read_spektrum(path, check_run=True):
    """Reads ``output/pah.out_spektrum.inp`` (``path`` may be the file or the working directory)
    and returns a :class:`Spektrum`."""
    path = _run_file(path, "pah.out_spektrum.inp", check_run)
    data = np.fromfile(path, dtype=np.uint8)
    if data.size != SPEKTRUM_RECORD_BYTES + 8:
        raise FormatError(
            f"{path}: {data.size} bytes, expected one record of {SPEKTRUM_RECORD_BYTES + 8}"
        )
    head = int(data[:4].view("<u4")[0])
    tail = int(data[-4:].view("<u4")[0])
    if head != SPEKTRUM_RECORD_BYTES or tail != SPEKTRUM_RECORD_BYTES:
        raise FormatError(f"{path}: record length markers {head} and {tail}")
    body = data[4:-4].tobytes()
    values = {}
    for name, dtype, count, offset in _SPEKTRUM_ITEMS:
        a = np.frombuffer(body, dtype=dtype, count=count, offset=offset).copy()
        if count == N_DUST * N_DIRS:
            a = a.reshape(N_DIRS, N_DUST).T  # first index (row) fastest in the file
        elif count == N_DUST * N_FACES:
            a = a.reshape(N_FACES, N_DUST).T
        elif count == 1:
            a = a[0].item()
        values[name] = a
    return Spektrum(**values)


# --- SEDs written by spectra -----------------------------------------------------------------


@dataclass
class DirectionSed:
    """One direction SED ``output/theta_m.out``, on the dust wavelength grid (longest first).

    wavelength_um (511,)  wavelength [um]
    total, total_err      flux density [Jy] at the model's distance and its Monte Carlo error
    star, star_err        source light that was never absorbed (scattered or not) [Jy]
    dust, dust_err        light emitted by dust (thermal and PAH emission, scattered or not)
                          [Jy]
    The errors are 1/sqrt(N) of the packet counts; they are interpolated where the direct
    light is filled in between source wavelengths. ``total_err`` is star_err + dust_err.
    """

    wavelength_um: np.ndarray
    total: np.ndarray
    total_err: np.ndarray
    star: np.ndarray
    star_err: np.ndarray
    dust: np.ndarray
    dust_err: np.ndarray


def read_direction_sed(path, m=None, check_run=True):
    """Reads ``output/theta_m.out``: ``read_direction_sed('run', 3)`` with the working
    directory and the bin m = 1..9 (|cos theta| between (m-1)/9 and m/9), or the file path."""
    path = _run_file(path, None if m is None else f"theta_{int(m)}.out", check_run)
    a = np.loadtxt(path, skiprows=1, ndmin=2)
    if a.shape != (N_DUST, 7):
        raise FormatError(f"{path}: table of shape {a.shape}, expected ({N_DUST}, 7)")
    return DirectionSed(*(a[:, c].copy() for c in range(7)))


def read_direction_seds(directory, check_run=True):
    """The nine direction SEDs of a working directory, bin 1 (nearly edge-on: |cos theta| < 1/9)
    to bin 9 (nearly pole-on)."""
    return [read_direction_sed(directory, m, check_run) for m in range(1, N_DIRS + 1)]


@dataclass
class FaceSed:
    """The SED of the light leaving through one grid face, ``output/sed_<face>.out``.

    wavelength_um (511,)  wavelength [um], longest first
    total, star, dust     flux density [Jy] that an observer on the face's axis sees: all
                          light, source light never absorbed, dust emission
    """

    wavelength_um: np.ndarray
    total: np.ndarray
    star: np.ndarray
    dust: np.ndarray


FACES = ("xmax", "ymax", "zmax", "x0", "y0", "z0")


def read_face_sed(path, face=None, check_run=True):
    """Reads ``output/sed_<face>.out``: ``read_face_sed('run', 'zmax')`` with one of
    :data:`FACES` (the low faces x0, y0, z0 exist for 3-D models only), or the file path."""
    if face is not None and face not in FACES:
        raise ValueError(f"face must be one of {FACES}, not {face!r}")
    path = _run_file(path, None if face is None else f"sed_{face}.out", check_run)
    a = np.loadtxt(path, skiprows=1, ndmin=2)
    if a.shape != (N_DUST, 5):
        raise FormatError(f"{path}: table of shape {a.shape}, expected ({N_DUST}, 5)")
    return FaceSed(*(a[:, c].copy() for c in range(4)))


# --- observer SEDs written by mc (input/observers.inp) -----------------------------------------


@dataclass
class ObserverSed:
    """One observer SED ``output/observer_N.sed`` (peel-off estimator), on the dust wavelength
    grid (longest first).

    theta_deg, phi_deg    the observer's inclination from the z axis and azimuth from the x axis
    distance_cm           the distance the fluxes hold at
    wavelength_um (511,)  wavelength [um]
    total, total_err      flux density [Jy] and its Monte Carlo error (1 sigma)
    direct, direct_err    source light that reaches the observer unscattered [Jy]: the source
                          spectrum times exp(-tau) on every row, without Monte Carlo error
    scattered, scattered_err  source light scattered (once or more) toward the observer [Jy]
    dust, dust_err        grain emission (scattered or not) [Jy]
    pah, pah_err          PAH emission (scattered or not) [Jy]
    source_row            scattered source light: 1 a source bin's wavelength, 2 interpolated
                          between the neighbouring bins, 0 none
    """

    theta_deg: float
    phi_deg: float
    distance_cm: float
    wavelength_um: np.ndarray
    total: np.ndarray
    total_err: np.ndarray
    direct: np.ndarray
    direct_err: np.ndarray
    scattered: np.ndarray
    scattered_err: np.ndarray
    dust: np.ndarray
    dust_err: np.ndarray
    pah: np.ndarray
    pah_err: np.ndarray
    source_row: np.ndarray


_OBSERVER_HEADER = re.compile(
    r"theta =\s*(\S+) deg .*phi =\s*(\S+) deg.*\n.*distance =\s*(\S+) cm")


def read_observer_sed(path, n=None, check_run=True):
    """Reads ``output/observer_N.sed``: ``read_observer_sed('run', 2)`` with the working
    directory and the observer's number (counted from 1 in the order of input/observers.inp),
    or the file path."""
    path = _run_file(path, None if n is None else f"observer_{int(n)}.sed", check_run)
    with open(path) as f:
        head = "".join(itertools.takewhile(lambda line: line.startswith("#"), f))
    m = _OBSERVER_HEADER.search(head)
    if not m:
        raise FormatError(f"{path}: no observer header (theta, phi, distance) in its first lines")
    a = np.loadtxt(path, comments="#", ndmin=2)
    if a.shape != (N_DUST, 12):
        raise FormatError(f"{path}: table of shape {a.shape}, expected ({N_DUST}, 12)")
    cols = [a[:, c].copy() for c in range(11)]
    return ObserverSed(float(m.group(1)), float(m.group(2)), float(m.group(3)), *cols,
                       a[:, 11].astype(int))


def read_observer_seds(directory, check_run=True):
    """All observer SEDs of a working directory, in the order of input/observers.inp (an empty
    list for a run without observers)."""
    out = os.path.join(directory, "output")
    names = [f for f in os.listdir(out) if re.fullmatch(r"observer_\d+\.sed", f)]
    numbers = sorted(int(f[len("observer_"):-len(".sed")]) for f in names)
    return [read_observer_sed(directory, k, check_run) for k in numbers]


@dataclass
class ObserverImage:
    """One observer's image cube ``output/observer_N.fits``.

    data (n_wave, pixels, pixels)  flux per pixel [Jy] at the distance, [wavelength, y, x]
    wavelength_um (n_wave,)        the image wavelengths [um]
    pixel_cm, pixel_arcsec         pixel size in the sky plane and seen from the distance
    fov_cm                         side of the field [cm]
    theta_deg, phi_deg, distance_cm  the observer
    error (n_wave, pixels, pixels)   1-sigma Monte Carlo error of data [Jy] (extension ERROR;
                                     None for a file written without one)
    x is the sky axis e1 = (-sin phi, cos phi, 0), y the axis e2 along which the model's z axis
    points up; the source sits at the field centre.
    """

    data: np.ndarray
    wavelength_um: np.ndarray
    pixel_cm: float
    pixel_arcsec: float
    fov_cm: float
    theta_deg: float
    phi_deg: float
    distance_cm: float
    error: np.ndarray = None


def read_observer_image(path, n=None, check_run=True):
    """Reads ``output/observer_N.fits`` (needs astropy: Debian's ``python3-astropy``):
    ``read_observer_image('run', 3)`` with the working directory and the observer's number, or
    the file path."""
    from astropy.io import fits

    path = _run_file(path, None if n is None else f"observer_{int(n)}.fits", check_run)
    with fits.open(path) as hdul:
        h = hdul[0].header
        data = np.array(hdul[0].data, dtype=float)
        error = np.array(hdul["ERROR"].data, dtype=float) if "ERROR" in hdul else None
        if error is not None and error.shape != data.shape:
            raise FormatError(f"{path}: extension ERROR of shape {error.shape}, the image "
                              f"{data.shape}")
        try:
            waves = np.array([h[f"WAVE{i + 1}"] for i in range(int(h["NWAVE"]))])
            return ObserverImage(data, waves, h["PIXSCALE"], h["PIXARCS"], h["FOV"], h["THETA"],
                                 h["PHI"], h["DISTANCE"], error)
        except KeyError as e:
            raise FormatError(f"{path}: header keyword {e} missing") from None


def lambda_f_lambda(wavelength_um, f_jy):
    """lambda F_lambda = nu F_nu [erg s^-1 cm^-2] of a flux density f_jy [Jy] at wavelength_um."""
    return np.asarray(f_jy) * JANSKY * C_UM / np.asarray(wavelength_um)


# --- the other tables of fixed layout ---------------------------------------------------------

# The columns of the text tables whose layout is fixed (one header line, then one row per
# line): file name -> (name, unit, meaning) per column, in file order. The header lines of the
# files themselves name only some of their columns; docs/output_files.md describes them all.
# The SEDs, optical depths and cuts have readers of their own above and below, whose fields
# carry the same names.
COLUMNS = {
    "photoncheck.out": (
        ("wavelength_um", "um", "wavelength of the dust grid point (longest first)"),
        ("star_1", "packets", "source packets escaped into direction bin 1 at that wavelength "
                              "(0 above 2 um, where no source bin sits)"),
        ("dust_1", "packets", "dust-emitted packets escaped into direction bin 1"),
        ("star_2", "packets", "source packets, direction bin 2"),
        ("dust_2", "packets", "dust-emitted packets, direction bin 2"),
        ("star_3", "packets", "source packets, direction bin 3"),
        ("dust_3", "packets", "dust-emitted packets, direction bin 3"),
    ),
    "Kappa.tab": (
        ("wavelength_cm", "cm", "wavelength of the grain table (longest first)"),
        ("k_abs_ac", "cm^2/g", "absorption opacity of amorphous carbon per gram of dust"),
        ("k_sca_ac", "cm^2/g", "scattering opacity of amorphous carbon per gram of dust"),
        ("k_abs_si", "cm^2/g", "absorption opacity of silicate per gram of dust"),
        ("k_sca_si", "cm^2/g", "scattering opacity of silicate per gram of dust"),
        ("k_total", "cm^2/g", "the sum of the four"),
    ),
    "L.Extin_wd": (
        ("wavelength_cm", "cm", "wavelength of the dust grid point (longest first)"),
        ("c_ext_ac", "cm^2/g", "extinction of amorphous carbon per gram of dust"),
        ("c_sca_ac", "cm^2/g", "scattering of amorphous carbon per gram of dust"),
        ("g_ac", "", "scattering asymmetry parameter of amorphous carbon"),
        ("c_ext_si", "cm^2/g", "extinction of silicate per gram of dust"),
        ("c_sca_si", "cm^2/g", "scattering of silicate per gram of dust"),
        ("g_si", "", "scattering asymmetry parameter of silicate"),
        ("c_abs_pah", "cm^2/g", "PAH absorption per gram of dust"),
        ("c_gas", "cm^2/g", "gas absorption per gram of dust"),
    ),
    "L.Extin_mrn": (
        ("wavelength_cm", "cm", "wavelength of the grain table (longest first)"),
        ("k_ext_ac", "cm^2/g", "extinction of amorphous carbon per gram of dust"),
        ("k_ext_si", "cm^2/g", "extinction of silicate per gram of dust"),
        ("k_abs_pah", "cm^2/g", "PAH absorption per gram of dust"),
    ),
    "L.Rosseland": (
        ("t", "K", "dust temperature"),
        ("c_ross", "cm^2/g", "Rosseland mean opacity per gram of dust"),
        ("c_planck", "cm^2/g", "Planck mean absorption opacity per gram of dust"),
    ),
}
# The three cell lists of the PAH pass share their columns.
COLUMNS["Lpah.wo"] = COLUMNS["Lpah.eva"] = COLUMNS["Lpah.emis"] = (
    ("e_abs", "erg", "energy the cell's PAHs absorbed"),
    ("x", "cm", "cell centre relative to the source"),
    ("y", "cm", "cell centre relative to the source"),
    ("z", "cm", "cell centre relative to the source"),
    ("distance", "cm", "distance of the cell centre from the source"),
    ("iabspah", "packets", "packets the cell's PAHs absorbed"),
    ("iabs", "packets", "packets the cell's grains absorbed"),
    ("e_evaporate", "erg", "energy above which the cell's PAHs evaporate"),
    ("pahnum", "", "PAH molecules in the cell"),
)


@dataclass
class NamedTable:
    """A table of fixed layout read by :func:`read_named_table`: ``table['k_total']`` gives a
    column; ``names``, ``units`` and ``meanings`` list them in file order."""

    path: str
    names: tuple
    units: tuple
    meanings: tuple
    data: np.ndarray  # (rows, columns)

    def __getitem__(self, name):
        return self.data[:, self.names.index(name)]


def read_named_table(path, check_run=True):
    """Reads one of the tables of :data:`COLUMNS` (its file name tells which) with its columns
    named: ``read_named_table('run/output/Kappa.tab')['k_abs_si']``."""
    name = os.path.basename(path)
    if name not in COLUMNS:
        raise ValueError(f"{name} is none of the tables {sorted(COLUMNS)}")
    path = _run_file(path, None, check_run)
    columns = COLUMNS[name]
    if name.startswith("Lpah."):
        # "(1p5e9.2, 1x, i9,1x,i9, 1x, 2e10.2)": a negative coordinate fills its whole field
        # and touches the one before, so the fields are cut by their widths.
        a = np.genfromtxt(path, skip_header=1, delimiter=[9] * 5 + [10, 10, 11, 10], ndmin=2)
    else:
        a = np.loadtxt(path, skiprows=1, ndmin=2)
    if a.shape[1] != len(columns):
        raise FormatError(f"{path}: {a.shape[1]} columns, expected {len(columns)}")
    names, units, meanings = zip(*columns)
    return NamedTable(path, names, units, meanings, a)


# --- effective optical depths ----------------------------------------------------------------


@dataclass
class TauEff:
    """Effective optical depth -ln(N / N_dust-free) of the source light per source bin.

    wavelength_um (255,)  source bin wavelength [um], longest first
    tau           (255, n) one column per face or direction bin (see ``columns``);
                  +inf where no packet of that bin escaped
    columns       names of the columns: faces 'x0', 'y0', 'z0' (3-D models only), 'xmax',
                  'ymax', 'zmax' in ``L.taueff``; 'theta1' .. 'theta9' in ``L.taueff_theta``
    """

    wavelength_um: np.ndarray
    tau: np.ndarray
    columns: tuple

    def __getitem__(self, column):
        return self.tau[:, self.columns.index(column)]


def read_taueff(path, check_run=True):
    """Reads ``output/L.taueff`` (file or working directory): the faces' optical depths."""
    path = _run_file(path, "L.taueff", check_run)
    a = np.loadtxt(path, skiprows=2, ndmin=2)
    if a.shape == (N_BINS, 4):
        columns = ("xmax", "ymax", "zmax")
    elif a.shape == (N_BINS, 7):
        columns = ("x0", "y0", "z0", "xmax", "ymax", "zmax")
    else:
        raise FormatError(f"{path}: table of shape {a.shape}, expected 4 or 7 columns")
    return TauEff(a[:, 0].copy(), a[:, 1:].copy(), columns)


def read_taueff_theta(path, check_run=True):
    """Reads ``output/L.taueff_theta`` (file or working directory): the optical depths in the
    nine direction bins, column m - 1 for |cos theta| between (m-1)/9 and m/9."""
    path = _run_file(path, "L.taueff_theta", check_run)
    a = np.loadtxt(path, skiprows=2, ndmin=2)
    if a.shape != (N_BINS, 1 + N_DIRS):
        raise FormatError(f"{path}: table of shape {a.shape}, expected ({N_BINS}, 10)")
    return TauEff(a[:, 0].copy(), a[:, 1:].copy(), tuple(f"theta{m}" for m in range(1, 10)))


# --- L.Ttau ----------------------------------------------------------------------------------


@dataclass
class Cut:
    """One cut of ``L.Ttau``: the row of cells along one axis (x, y or z).

    cube, sub     running main-cube and sub-cube index along the axis
    position      lower face of each cell along the axis [cm] (grid frame)
    centre        centre of each cell along the axis [cm]
    density       dust density [g/cm^3]
    t_si, t_c     silicate and carbon temperature [K]
    n_si, n_c     absorbed packets of silicate and carbon
    tau_v         visual optical depth from the start of the cut to the cell's lower face
    isca          scattering events in the cell
    lp            cell index (1-based; record lp - 1 of absorbtion.bin)
    far_face      coordinate of the grid's far face on this axis [cm]
    tau_v_total   visual optical depth of the whole cut
    """

    axis: str
    cube: np.ndarray
    sub: np.ndarray
    position: np.ndarray
    centre: np.ndarray
    density: np.ndarray
    t_si: np.ndarray
    n_si: np.ndarray
    t_c: np.ndarray
    n_c: np.ndarray
    tau_v: np.ndarray
    isca: np.ndarray
    lp: np.ndarray
    far_face: float
    tau_v_total: float


def read_ttau(path, check_run=True):
    """Reads ``output/L.Ttau`` (file or working directory): a dict of three :class:`Cut`, keys
    'x', 'y', 'z'. In an octant model the cuts run along the axes from the source; in a 3-D
    model through the middle of the box."""
    path = _run_file(path, "L.Ttau", check_run)
    cuts = []
    rows = None
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split()
            if not words or words[0] == "Cut":
                continue
            if "TSi" in words:  # column titles: a new cut starts
                rows = []
                continue
            if rows is None:
                raise FormatError(f"{path}, line {number}: numbers before the first cut header")
            values = [float(w) for w in words]
            if len(values) == 11:
                rows.append(values)
            elif len(values) == 3:  # closing line: axis count + 1, far face, total depth
                cuts.append((np.array(rows, dtype=float).reshape(-1, 11), values))
                rows = None
            else:
                raise FormatError(f"{path}, line {number}: {len(values)} numbers")
    if len(cuts) != 3:
        raise FormatError(f"{path}: {len(cuts)} complete cuts, expected 3")
    result = {}
    for axis, (a, end) in zip("xyz", cuts):
        position = a[:, 2]
        # Cells along a cut follow each other without gaps: a cell ends where the next begins.
        upper = np.append(position[1:], end[1])
        result[axis] = Cut(
            axis=axis,
            cube=a[:, 0].astype(np.int32),
            sub=a[:, 1].astype(np.int32),
            position=position,
            centre=0.5 * (position + upper),
            density=a[:, 3],
            t_si=a[:, 4],
            n_si=a[:, 5].astype(np.int64),
            t_c=a[:, 6],
            n_c=a[:, 7].astype(np.int64),
            tau_v=a[:, 8],
            isca=a[:, 9].astype(np.int64),
            lp=a[:, 10].astype(np.int64),
            far_face=end[1],
            tau_v_total=end[2],
        )
    return result


# --- grid.bin and absorbtion.bin -------------------------------------------------------------


@dataclass
class Grid:
    """The grid division ``output/grid.bin``.

    ncells        total number of cells
    dgw           edge of a main cube [cm];  rinner, router  inner and outer radius [cm]
    nx, ny, nz    main cubes along x, y, z
    netz          (nx, ny, nz) sub-cubes per edge of each main cube (netz[i-1, j-1, k-1])
    first_lp      (nx, ny, nz) index of the first cell of each main cube (cells of a main cube
                  are numbered consecutively, main cubes with i outermost and k innermost)
    The grid frame has its origin at the lower corner of main cube (1,1,1); the model fills
    0 <= x <= nx dgw (likewise y, z).
    """

    ncells: int
    dgw: float
    rinner: float
    router: float
    netz: np.ndarray
    first_lp: np.ndarray

    @property
    def shape(self):
        return self.netz.shape

    def source_position(self, idim3):
        """The source in the grid frame [cm]: the grid corner for an octant model (idim3 != 1),
        the centre of the box for a 3-D model (idim3 = 1)."""
        if idim3 == 1:
            return 0.5 * self.dgw * np.array(self.shape, dtype=float)
        return np.zeros(3)


def _check_marker(path, value, expected, where):
    if int(value) != expected:
        raise FormatError(f"{path}: length marker {int(value)} at {where}, expected {expected}")


def read_grid(path, check_run=True):
    """Reads ``output/grid.bin`` (file or working directory) and returns a :class:`Grid`."""
    path = _run_file(path, "grid.bin", check_run)
    raw = np.fromfile(path, dtype=np.uint8)
    head = np.dtype([("n0", "<u4"), ("ncells", "<i4"), ("n1", "<u4")])
    geom = np.dtype([("n0", "<u4"), ("dgw", "<f8"), ("rinner", "<f8"), ("router", "<f8"),
                     ("n1", "<u4")])
    cube = np.dtype([("n0", "<u4"), ("ijkn", "<i4", 4), ("n1", "<u4")])
    start = head.itemsize + geom.itemsize
    if raw.size < start or (raw.size - start) % cube.itemsize:
        raise FormatError(f"{path}: {raw.size} bytes do not form the grid records")
    h = raw[: head.itemsize].view(head)[0]
    g = raw[head.itemsize : start].view(geom)[0]
    cubes = raw[start:].view(cube)
    for rec, size, where in ((h, 4, "record 1"), (g, 24, "record 2")):
        _check_marker(path, rec["n0"], size, where)
        _check_marker(path, rec["n1"], size, where)
    if cubes.size == 0:
        raise FormatError(f"{path}: no main cubes")
    if np.any(cubes["n0"] != 16) or np.any(cubes["n1"] != 16):
        raise FormatError(f"{path}: a main-cube record is not 16 bytes long")
    ijkn = cubes["ijkn"]
    nx, ny, nz = (int(v) for v in ijkn[-1, :3])
    if ijkn.shape[0] != nx * ny * nz:
        raise FormatError(f"{path}: {ijkn.shape[0]} main cubes, last one ({nx}, {ny}, {nz})")
    netz = ijkn[:, 3].astype(np.int64)
    counts = np.where(netz > 0, netz**3, 0)
    first = np.cumsum(counts) - counts + 1
    if int(counts.sum()) != int(h["ncells"]):
        raise FormatError(
            f"{path}: {int(h['ncells'])} cells in record 1, the main cubes hold {int(counts.sum())}"
        )
    return Grid(
        ncells=int(h["ncells"]),
        dgw=float(g["dgw"]),
        rinner=float(g["rinner"]),
        router=float(g["router"]),
        netz=netz.reshape(nx, ny, nz),
        first_lp=first.reshape(nx, ny, nz),
    )


CELL_RECORD = np.dtype(
    [
        ("n0", "<u4"),
        ("lp", "<i4"),
        ("i", "<i4"),
        ("j", "<i4"),
        ("k", "<i4"),
        ("u", "<i4"),
        ("v", "<i4"),
        ("w", "<i4"),
        ("tsi", "<f8"),
        ("tc", "<f8"),
        ("rho", "<f8"),
        ("n1", "<u4"),
    ]
)


def read_cells(path, check_run=True):
    """Maps ``output/absorbtion.bin`` (file or working directory) into memory without reading it.

    Returns a numpy memmap of records, one per cell; record lp - 1 is cell lp. Fields:
      lp            cell index;  i, j, k  its main cube;  u, v, w  its sub-cube in that cube
      tsi, tc       silicate and carbon temperature [K]
      rho           dust density [g/cm^3]
      n0, n1        the record's length markers (52)
    The cell that holds the source carries markers instead of temperatures: tsi = -T_star [K]
    and tc = -R_star [cm]. Only the records that are indexed are read from disk, so a plane
    or a few cells of a 1.7 GB file cost little.
    """
    path = _run_file(path, "absorbtion.bin", check_run)
    size = os.path.getsize(path)
    if size % CELL_RECORD.itemsize:
        raise FormatError(f"{path}: {size} bytes is not a whole number of 60-byte cell records")
    if size == 0:
        return np.zeros(0, dtype=CELL_RECORD)
    cells = np.memmap(path, dtype=CELL_RECORD, mode="r")
    for rec in (cells[0], cells[-1]):
        _check_marker(path, rec["n0"], 52, f"cell {int(rec['lp'])}")
        _check_marker(path, rec["n1"], 52, f"cell {int(rec['lp'])}")
    return cells


def cell_indices(grid, lp):
    """Main cube (i, j, k) and sub-cube (u, v, w), all 1-based, of the cells lp (1-based)."""
    lp = np.asarray(lp, dtype=np.int64)
    if np.any((lp < 1) | (lp > grid.ncells)):
        raise IndexError(f"cell index outside 1..{grid.ncells}")
    first = grid.first_lp.ravel()
    netz = grid.netz.ravel()
    # Main cubes without cells share their first index with the next cube: the last cube whose
    # first cell is at or below lp and that holds cells is the one.
    holding = np.nonzero(netz > 0)[0]
    c = holding[np.searchsorted(first[holding], lp, side="right") - 1]
    n = netz[c]
    local = lp - first[c]
    nx, ny, nz = grid.shape
    i, rest = np.divmod(c, ny * nz)
    j, k = np.divmod(rest, nz)
    u, rest = np.divmod(local, n * n)
    v, w = np.divmod(rest, n)
    return i + 1, j + 1, k + 1, u + 1, v + 1, w + 1


def cell_centres(grid, lp=None):
    """Centres of cells in the grid frame [cm], shape (len(lp), 3) (x, y, z).

    lp: 1-based cell indices (array or int); None for all cells (24 bytes per cell, 670 MB for
    the example model's 28 million cells: prefer a selection). Subtract
    ``grid.source_position(idim3)`` for positions relative to the source.
    """
    if lp is None:
        lp = np.arange(1, grid.ncells + 1, dtype=np.int64)
    scalar = np.ndim(lp) == 0
    i, j, k, u, v, w = cell_indices(grid, np.atleast_1d(lp))
    h = grid.dgw / grid.netz[i - 1, j - 1, k - 1]
    xyz = np.stack(
        [(c - 1) * grid.dgw + (s - 0.5) * h for c, s in ((i, u), (j, v), (k, w))], axis=-1
    )
    return xyz[0] if scalar else xyz


def cell_at(grid, points):
    """Indices lp (1-based) of the cells that contain the points (shape (..., 3), grid frame,
    cm); 0 for points outside the grid or in a main cube without cells. A point on a face
    belongs to the cell above it."""
    p = np.asarray(points, dtype=float)
    shape = np.array(grid.shape)
    cube = np.floor(p / grid.dgw).astype(np.int64)  # 0-based main cube
    inside = np.all((cube >= 0) & (cube < shape), axis=-1)
    cube = np.clip(cube, 0, shape - 1)
    ci, cj, ck = cube[..., 0], cube[..., 1], cube[..., 2]
    n = grid.netz[ci, cj, ck]
    inside &= n > 0
    n = np.maximum(n, 1)
    h = grid.dgw / n
    sub = np.floor((p - cube * grid.dgw) / h[..., None]).astype(np.int64)
    sub = np.clip(sub, 0, (n - 1)[..., None])
    lp = grid.first_lp[ci, cj, ck] + (sub[..., 0] * n + sub[..., 1]) * n + sub[..., 2]
    return np.where(inside, lp, 0)


def plane_through_source(grid, cells, idim3, axis=0, extent=None, pixels=400, field="tsi"):
    """A map of one per-cell quantity on the plane through the source perpendicular to axis
    (0: x, 1: y, 2: z), sampled on pixels x pixels points.

    extent: (lo, hi) of the two in-plane coordinates measured from the source [cm]; default
    the whole grid on the positive side (an octant model holds only that side).
    Returns (image, (a, b)): image[row, col] the quantity of the cell at in-plane coordinates
    a[col], b[row] (the two remaining axes in increasing order), NaN outside the grid. Only
    the cells on the plane are read from the memory-mapped ``cells``.
    """
    src = grid.source_position(idim3)
    others = [d for d in range(3) if d != axis]
    if extent is None:
        extent = (0.0, max(grid.shape[d] * grid.dgw - src[d] for d in others))
    lo, hi = extent
    step = (hi - lo) / pixels
    t = lo + (np.arange(pixels) + 0.5) * step
    a, b = np.meshgrid(t, t)  # a runs along columns, b along rows
    points = np.empty(a.shape + (3,))
    points[..., axis] = src[axis]
    points[..., others[0]] = src[others[0]] + a
    points[..., others[1]] = src[others[1]] + b
    lp = cell_at(grid, points)
    image = np.full(lp.shape, np.nan)
    hit = lp > 0
    # Read each needed record once, in file order.
    wanted, inverse = np.unique(lp[hit], return_inverse=True)
    image[hit] = np.asarray(cells[field][wanted - 1], dtype=float)[inverse]
    return image, (t, t)
