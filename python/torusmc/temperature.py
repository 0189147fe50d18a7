"""Energy-equivalent dust temperatures of regions of cells, with the packets behind them.

``mc`` gives every cell the temperature at which its grains emit what the cell absorbed:
4 pi M q(T) = N epak for N absorbed packets of energy epak [erg/s] in a cell of dust mass M,
where q(T) = sum_k B_nu(nu_k, T) kappa_abs(nu_k) dnu_k is the Planck-weighted absorption per
gram of dust and steradian. A small cell that absorbed one packet therefore shows the
temperature of one packet's energy in its tiny mass, and a cell that absorbed none shows 0 K:
the per-cell map is Monte Carlo noise wherever cells hold few packets.

The physical quantity is the power the dust of a region emits. This module turns every cell's
temperature back into its emitted power M q(T) (a cell that absorbed nothing emits nothing),
sums it over a region, and turns the mass-weighted mean q back into a temperature through the
same table:

    T_region = q^-1( sum_i M_i q(T_i) / sum_i M_i )

with q built from the run's own opacities (``output/Kappa.tab``) on ``mc``'s temperature grid
and dust frequency grid, and the same piecewise-linear interpolation ``mc`` uses, so that one
cell's round trip T -> q -> T is exact. The absorbed packets behind a region are
sum_i 4 pi M_i q(T_i) / epak, and the Monte Carlo error of its temperature is that of the
emitted power, 1/sqrt(packets), carried through the slope of the table.

    import torusmc
    shells = torusmc.shell_temperatures("example", edges_cm)      # radial shells
    blocks = torusmc.block_temperatures("example", block_cells=30)  # 30^3 finest cells each
"""

import json
from dataclasses import dataclass, fields

import numpy as np

from . import readers

FOUR_PI = 12.566370614359172
C_LIGHT = 2.997925e10  # cm/s, the value mc converts wavelengths with
H_OVER_K = 4.799438e-11  # K s
TWO_H_OVER_C2 = 1.474528e-47  # erg s^3 cm^-2
TD = 0.5 * 1.02 ** np.arange(512)  # mc's temperature grid [K]
SPECIES = {"si": ("tsi", "k_abs_si"), "c": ("tc", "k_abs_ac")}
CHUNK = 1 << 21  # cells read at a time: about 130 MB of records and work arrays
THIN_TAU = 0.009999999776482582  # mc's thin-cell limit, the single-precision 0.01


@dataclass
class KappaTable:
    """``output/Kappa.tab``: size-averaged cross-sections per gram of dust on the grid of the
    efficiency table, wavelength [cm] longest first, all in cm^2/g."""

    wavelength_cm: np.ndarray
    k_abs_ac: np.ndarray
    k_sca_ac: np.ndarray
    k_abs_si: np.ndarray
    k_sca_si: np.ndarray


def read_kappa(path):
    """Reads ``output/Kappa.tab`` (file or working directory)."""
    path = readers._output_file(path, "Kappa.tab")
    a = np.loadtxt(path, skiprows=1, ndmin=2)
    if a.shape[1] != 6 or a.shape[0] < 2:
        raise readers.FormatError(f"{path}: table of shape {a.shape}, expected 6 columns")
    return KappaTable(*(a[:, c].copy() for c in range(5)))


def planck(nu, t):
    """B_nu(T) [erg s^-1 cm^-2 Hz^-1 sr^-1] with mc's constants; 0 where h nu / k T > 300."""
    nu, t = np.broadcast_arrays(np.asarray(nu, float), np.asarray(t, float))
    x = H_OVER_K * nu / t
    out = np.zeros(x.shape)
    ok = x <= 300.0
    out[ok] = TWO_H_OVER_C2 * nu[ok] ** 3 / np.expm1(x[ok])
    return out


def _linear(x, xp, fp):
    """Piecewise-linear interpolation in an increasing table, extrapolated beyond both ends
    with the first and last segment (as mc looks up its temperature table)."""
    x = np.asarray(x, dtype=float)
    i = np.clip(np.searchsorted(xp, x, side="right") - 1, 0, len(xp) - 2)
    slope = (fp[i + 1] - fp[i]) / (xp[i + 1] - xp[i])
    return fp[i] + (x - xp[i]) * slope


@dataclass
class EmissionTable:
    """q(T) on mc's temperature grid td: emitted power per gram of dust and steradian of one
    grain species [erg s^-1 g^-1 sr^-1]."""

    td: np.ndarray
    q: np.ndarray

    def power(self, t):
        """q(T) of temperatures T [K]; 0 for T = 0 (a cell that absorbed nothing)."""
        t = np.asarray(t, dtype=float)
        return np.where(t == 0, 0.0, _linear(t, self.td, self.q))

    def temperature(self, q):
        """The temperature [K] whose emission is q, NaN for NaN."""
        return _linear(q, self.q, self.td)

    def log_slope(self, q):
        """d ln T / d ln q at q: how a relative error of the power becomes one of T."""
        q = np.asarray(q, dtype=float)
        i = np.clip(np.searchsorted(self.q, q, side="right") - 1, 0, len(self.q) - 2)
        slope = (self.td[i + 1] - self.td[i]) / (self.q[i + 1] - self.q[i])
        with np.errstate(invalid="ignore", divide="ignore"):
            return slope * q / self.temperature(q)


def kappa_on(kappa, fd, column):
    """One column of a :class:`KappaTable` interpolated linearly in frequency onto the dust
    grid fd [Hz], as mc does."""
    nu_table = C_LIGHT / kappa.wavelength_cm
    order = np.argsort(nu_table)
    return np.interp(fd, nu_table[order], getattr(kappa, column)[order])


def emission_table_from(kappa, fd, dfd, species="si"):
    """q(T) of one species ('si' or 'c') from a :class:`KappaTable` on the dust grid fd [Hz]
    with widths dfd [Hz]."""
    kabs = kappa_on(kappa, fd, SPECIES[species][1])
    q = planck(fd[None, :], TD[:, None]) @ (kabs * dfd)
    return EmissionTable(TD.copy(), q)


def strongest_absorption(kappa, fd):
    """Largest absorption cross-section of the grain mixture on the dust grid [cm^2/g]: a cell
    of dust density rho and edge h with rho h times this at most THIN_TAU is optically thin,
    and mc heats it through the path length of every packet that crosses it."""
    return float(np.max(kappa_on(kappa, fd, "k_abs_si") + kappa_on(kappa, fd, "k_abs_ac")))


def emission_table(directory, species="si", check_run=True):
    """q(T) of one species from the run's ``output/Kappa.tab`` and the dust frequency grid of
    ``output/pah.out_spektrum.inp``."""
    spek = readers.read_spektrum(directory, check_run)
    return emission_table_from(read_kappa(directory), spek.fd, spek.dfd, species)


@dataclass
class RegionTemperatures:
    """Energy-equivalent temperatures of a set of regions (arrays with one entry per region).

    temperature        T whose emission is the region's mass-weighted mean q [K]; 0 where
                       its dust absorbed nothing, NaN where the region holds no dust
    temperature_error  its 1-sigma Monte Carlo error [K] from 1/sqrt(packets) (too large
                       where thin cells dominate, see thin_share)
    packets            absorbed packets behind the value (in optically thin cells the
                       path-length estimate, counted in packets of epak)
    mass               dust mass [g]
    cells              dusty cells;  empty  those of them that absorbed nothing (T = 0)
    thin_share         share of the emitted power from optically thin cells. mc heats those
                       through the path length of every packet that crosses them, so their
                       values rest on more packets than their absorbed energy is worth and
                       ``packets`` understates their precision
    """

    temperature: np.ndarray
    temperature_error: np.ndarray
    packets: np.ndarray
    mass: np.ndarray
    cells: np.ndarray
    empty: np.ndarray
    thin_share: np.ndarray

    def uncertain(self, min_packets=10):
        """Values that rest on fewer than min_packets absorbed packets (their power uncertain
        by more than 1/sqrt(min_packets)), leaving out those whose power comes mostly from
        optically thin cells, which count every crossing packet."""
        with np.errstate(invalid="ignore"):
            return (self.packets > 0) & (self.packets < min_packets) & ~(self.thin_share >= 0.5)


@dataclass
class Shells(RegionTemperatures):
    """Radial shells around the source: shell n holds the cells whose centres lie between
    edges[n] and edges[n + 1] [cm] from the source."""

    edges: np.ndarray = None


@dataclass
class Blocks(RegionTemperatures):
    """Cubic blocks of edge ``edge`` [cm] aligned with the grid: every cell smaller than a
    block belongs to the block that holds its centre; a cell at least as large is a region of
    its own. ``keys``: block number (bx * Ny + by) * Nz + bz (counted in blocks from the grid
    origin) for blocks, -lp for single cells; sorted."""

    edge: float = 0.0
    keys: np.ndarray = None

    def index_of(self, grid, lp):
        """Index into the arrays of the region that holds the cells lp (1-based); -1 for
        cells in no region (without dust)."""
        lp = np.asarray(lp, dtype=np.int64)
        key = block_keys(grid, self.edge, lp, readers.cell_centres(grid, lp).reshape(-1, 3),
                         grid.dgw / _cell_netz(grid, lp)).reshape(lp.shape)
        if len(self.keys) == 0:
            return np.full(lp.shape, -1)
        at = np.minimum(np.searchsorted(self.keys, key), len(self.keys) - 1)
        return np.where(self.keys[at] == key, at, -1)


def _cell_netz(grid, lp):
    i, j, k, _, _, _ = readers.cell_indices(grid, np.atleast_1d(lp))
    return grid.netz[i - 1, j - 1, k - 1]


def block_keys(grid, edge, lp, centres, h):
    """Region key of cells (see :class:`Blocks`): block number of the centre for cells
    smaller than the block, -lp for the others."""
    nb = np.ceil(np.array(grid.shape) * grid.dgw / edge - 1e-9).astype(np.int64)
    b = np.clip(np.floor(centres / edge).astype(np.int64), 0, nb - 1)
    number = (b[:, 0] * nb[1] + b[:, 1]) * nb[2] + b[:, 2]
    return np.where(h < edge * (1 - 1e-9), number, -np.asarray(lp, dtype=np.int64))


@dataclass
class _Chunk:
    """Work arrays of a run of dusty cells."""

    lp: np.ndarray
    centre: np.ndarray  # grid frame [cm]
    h: np.ndarray  # cell edge [cm]
    mass: np.ndarray  # dust mass [g]
    power: np.ndarray  # emitted power M q(T) per steradian [erg/s/sr]
    empty: np.ndarray  # absorbed nothing
    thin: np.ndarray  # optically thin: heated through path lengths


def path_lengths_everywhere(directory):
    """True when the run of ``directory`` collected the path-length estimate of the absorbed
    energy in every cell (mc's default since its run record says so), False for a run that did
    so only in optically thin cells (``mc --discrete-thick-cells``, or a run recorded before)."""
    try:
        with open(readers._output_file(directory, "run.json")) as f:
            return json.load(f).get("path_length_everywhere") is True
    except (OSError, ValueError):
        return False


def _cell_chunks(grid, cells, table, field, kappa_max, everywhere=False):
    """The dusty cells of the run, chunk by chunk. The source cell, which carries negative
    markers instead of temperatures, is left out. With ``everywhere`` every cell counts as
    heated through path lengths."""
    for start in range(0, len(cells), CHUNK):
        rec = np.asarray(cells[start : start + CHUNK])
        t = rec[field].astype(float)
        keep = (rec["rho"] > 0) & (t >= 0)
        rec, t = rec[keep], t[keep]
        n = grid.netz[rec["i"] - 1, rec["j"] - 1, rec["k"] - 1]
        h = grid.dgw / n
        centre = np.stack([(rec[c] - 1) * grid.dgw + (rec[s] - 0.5) * h
                           for c, s in (("i", "u"), ("j", "v"), ("k", "w"))], axis=-1)
        mass = h**3 * rec["rho"]
        thin = everywhere | (rec["rho"] * h * kappa_max <= THIN_TAU)
        yield _Chunk(rec["lp"].astype(np.int64), centre, h, mass, mass * table.power(t), t == 0,
                     thin)


def _sums(index, chunk, size):
    """Mass, power, cells, empty cells and power of thin cells of a chunk summed into regions
    0..size-1."""
    weights = (chunk.mass, chunk.power, np.ones(len(index)), chunk.empty,
               chunk.power * chunk.thin)
    return np.stack([np.bincount(index, weights=w, minlength=size) for w in weights])


def _select(chunk, mask):
    return _Chunk(*(getattr(chunk, f.name)[mask] for f in fields(chunk)))


def _regions(sums, table, epak, cls, **extra):
    """A :class:`RegionTemperatures` (or subclass) from summed mass, power, cells, empty."""
    mass, power, cells, empty, thin_power = sums
    with np.errstate(invalid="ignore", divide="ignore"):
        q = np.where(mass > 0, power / mass, np.nan)
        packets = FOUR_PI * power / epak
        t = np.where(q == 0, 0.0, table.temperature(q))  # dust that absorbed nothing
        error = t * table.log_slope(q) / np.sqrt(packets)
        thin = thin_power / power
    return cls(t, error, packets, mass, cells.astype(np.int64), empty.astype(np.int64), thin,
               **extra)


class _ShellSums:
    """Running sums over radial shells around the source."""

    def __init__(self, grid, idim3, edges):
        self.edges = np.asarray(edges, dtype=float)
        self.source = grid.source_position(idim3)
        self.total = np.zeros((5, len(self.edges) - 1))

    def add(self, chunk):
        r = np.linalg.norm(chunk.centre - self.source, axis=1)
        shell = np.searchsorted(self.edges, r, side="right") - 1
        inside = (shell >= 0) & (shell < self.total.shape[1])
        self.total += _sums(shell[inside], _select(chunk, inside), self.total.shape[1])

    def result(self, table, epak):
        return _regions(self.total, table, epak, Shells, edges=self.edges)


class _BlockSums:
    """Running sums over blocks of cells (sparse: only the blocks that hold dusty cells)."""

    def __init__(self, grid, edge):
        self.grid, self.edge, self.parts = grid, edge, []

    def add(self, chunk):
        key = block_keys(self.grid, self.edge, chunk.lp, chunk.centre, chunk.h)
        keys, index = np.unique(key, return_inverse=True)
        self.parts.append((keys, _sums(index.ravel(), chunk, len(keys))))

    def result(self, table, epak):
        keys = np.unique(np.concatenate([k for k, _ in self.parts] + [np.zeros(0, np.int64)]))
        total = np.zeros((5, len(keys)))
        for k, s in self.parts:
            total[:, np.searchsorted(keys, k)] += s  # keys are unique within a part
        return _regions(total, table, epak, Blocks, edge=self.edge, keys=keys)


def _accumulate(directory, species, make_sums, check_run=True):
    """One pass over the cells of a run feeding the accumulators that make_sums(grid, spek)
    returns; their results in the same order."""
    if species not in SPECIES:
        raise ValueError(f"species must be one of {tuple(SPECIES)}, not {species!r}")
    grid = readers.read_grid(directory, check_run)
    spek = readers.read_spektrum(directory, check_run)
    kappa = read_kappa(directory)
    table = emission_table_from(kappa, spek.fd, spek.dfd, species)
    kappa_max = strongest_absorption(kappa, spek.fd)
    sums = make_sums(grid, spek)
    cells = readers.read_cells(directory, check_run)
    everywhere = path_lengths_everywhere(directory)
    for chunk in _cell_chunks(grid, cells, table, SPECIES[species][0], kappa_max, everywhere):
        for s in sums:
            s.add(chunk)
    return [s.result(table, spek.epak) for s in sums]


def default_block_edge(grid, block_cells):
    """The edge of a block of block_cells finest cells, rounded to dgw / m (m whole) so that
    blocks tile the main cubes; at most one main cube."""
    m = max(1, int(grid.netz.max()) // int(block_cells))
    return grid.dgw / m


def shell_temperatures(directory, edges, species="si", check_run=True):
    """Energy-equivalent temperatures of radial shells around the source, edges [cm]
    increasing (cells outside the first and last edge are left out). Returns :class:`Shells`."""
    return _accumulate(directory, species, lambda g, s: [_ShellSums(g, s.idim3, edges)],
                       check_run)[0]


def block_temperatures(directory, block_cells=30, species="si", edge=None, check_run=True):
    """Energy-equivalent temperatures of blocks of cells: by default cubes of block_cells
    finest cells per edge (the example's 300^3 cube in 10^3 blocks of 30^3 cells), or of
    ``edge`` [cm]. Cells at least as large as a block stand alone. Returns :class:`Blocks`."""

    def make(grid, spek):
        size = default_block_edge(grid, block_cells) if edge is None else float(edge)
        return [_BlockSums(grid, size)]

    return _accumulate(directory, species, make, check_run)[0]


def shells_and_blocks(directory, edges, block_cells=30, species="si", check_run=True):
    """:func:`shell_temperatures` and :func:`block_temperatures` in one pass over the cells."""

    def make(grid, spek):
        return [_ShellSums(grid, spek.idim3, edges),
                _BlockSums(grid, default_block_edge(grid, block_cells))]

    return tuple(_accumulate(directory, species, make, check_run))


def cell_packets(table, t, mass, epak):
    """Absorbed packets that a cell's temperature t [K] stands for, 4 pi M q(T) / epak."""
    return FOUR_PI * np.asarray(mass) * table.power(t) / epak


__all__ = [
    "Blocks",
    "EmissionTable",
    "KappaTable",
    "RegionTemperatures",
    "Shells",
    "block_temperatures",
    "cell_packets",
    "default_block_edge",
    "emission_table",
    "emission_table_from",
    "read_kappa",
    "shell_temperatures",
    "shells_and_blocks",
]
