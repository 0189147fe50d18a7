"""Energy-equivalent temperatures on a hand-made run: a grid of two main cubes, a few cells with
chosen temperatures and densities (cells that absorbed nothing, a cell without dust, the source
cell with its markers), grey dust in Kappa.tab, so that the emitted power of a cell is
kappa sigma T^4 / pi per gram and steradian and every expected value follows by hand."""

import os
import struct
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import torusmc  # noqa: E402
from torusmc import readers, temperature  # noqa: E402
from test_readers import finish_run, record, write_grid  # noqa: E402

KAPPA_SI, KAPPA_C = 100.0, 300.0  # grey absorption [cm^2/g]
EPAK = 2000.0  # erg/s per packet
NETZ = np.array([[[2]], [[1]]])  # main cube (1,1,1): 2^3 cells of 1 cm; (2,1,1): one of 2 cm
# Cell lp: (tsi [K], rho [g/cm^3]); tc is tsi / 2. Cell 1 holds the source (octant model: the
# grid corner) and carries the markers; cell 7 has no dust.
CELLS = {1: (-35000.0, 1e-4), 2: (300.0, 1e-4), 3: (0.0, 1e-4), 4: (0.0, 1e-4),
         5: (200.0, 2e-4), 6: (150.0, 1e-4), 7: (0.0, 0.0), 8: (0.0, 3e-4), 9: (50.0, 1e-5)}


def grey_power(kappa, t):
    """kappa times the integral of B_nu over frequency, with mc's constants: kappa sigma T^4/pi."""
    return kappa * temperature.TWO_H_OVER_C2 * (t / temperature.H_OVER_K) ** 4 * np.pi**4 / 15


def by_hand(lps, kappa, scale=1.0):
    """Energy-equivalent temperature and packets of a set of cells of grey dust: the emitted
    power is proportional to T^4, so T = (sum m T^4 / sum m)^(1/4)."""
    m = np.array([CELLS[lp][1] * (8.0 if lp == 9 else 1.0) for lp in lps])  # h^3 rho
    t = scale * np.array([CELLS[lp][0] for lp in lps])
    t_region = (np.sum(m * t**4) / np.sum(m)) ** 0.25
    packets = 4 * np.pi * np.sum(m * grey_power(kappa, t)) / EPAK
    return t_region, packets


def dust_grid():
    """511 frequencies from 1e9 to 1e16 Hz, logarithmic, with mc's widths between mid-points."""
    fd = np.geomspace(1e9, 1e16, readers.N_DUST)
    ratio = fd[1] / fd[0]
    return fd, fd * (np.sqrt(ratio) - 1 / np.sqrt(ratio))


def write_spektrum(directory, fd, dfd):
    body = bytearray(readers.SPEKTRUM_RECORD_BYTES)
    offsets = {name: (dtype, offset) for name, dtype, _, offset in readers._SPEKTRUM_ITEMS}
    for name, values in (("fd", fd), ("dfd", dfd), ("epak", [EPAK]), ("idim3", [0])):
        dtype, offset = offsets[name]
        data = np.asarray(values, dtype=dtype).tobytes()
        body[offset : offset + len(data)] = data
    with open(os.path.join(directory, "pah.out_spektrum.inp"), "wb") as f:
        f.write(record(bytes(body)))


def write_kappa(directory, k_abs_ac, k_abs_si, wavelength_cm):
    with open(os.path.join(directory, "Kappa.tab"), "w") as f:
        f.write(" wel      K_abs_ac   K_sca_ac  K_abs_si  K_sca_si  K_tot\n")
        for w, ac, si in zip(wavelength_cm, k_abs_ac, k_abs_si):
            f.write("%10.2E%10.2E%10.2E%10.2E%10.2E%10.2E\n" % (w, ac, 0.0, si, 0.0, ac + si))


def write_cells(directory):
    index = {1: (1, 1, 1, 1, 1, 1), 2: (1, 1, 1, 1, 1, 2), 3: (1, 1, 1, 1, 2, 1),
             4: (1, 1, 1, 1, 2, 2), 5: (1, 1, 1, 2, 1, 1), 6: (1, 1, 1, 2, 1, 2),
             7: (1, 1, 1, 2, 2, 1), 8: (1, 1, 1, 2, 2, 2), 9: (2, 1, 1, 1, 1, 1)}
    with open(os.path.join(directory, "absorbtion.bin"), "wb") as f:
        for lp, (tsi, rho) in CELLS.items():
            tc = -7e11 if lp == 1 else tsi / 2
            f.write(record(struct.pack("<7i3d", lp, *index[lp], tsi, tc, rho)))


def make_run(directory):
    write_grid(directory, NETZ)
    write_cells(directory)
    fd, dfd = dust_grid()
    write_spektrum(directory, fd, dfd)
    wavelength = np.geomspace(10.0, 1e-7, 40)  # cm, longest first, beyond the dust grid
    write_kappa(directory, np.full(40, KAPPA_C), np.full(40, KAPPA_SI), wavelength)
    finish_run(directory)  # a record of one finished run, as mc writes it


class HandMadeRun(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        make_run(self.dir)

    def tearDown(self):
        self.tmp.cleanup()

    def test_shells_match_the_hand_computation(self):
        for species, kappa, scale in (("si", KAPPA_SI, 1.0), ("c", KAPPA_C, 0.5)):
            with self.subTest(species=species):
                s = torusmc.shell_temperatures(self.dir, [1.0, 2.0, 3.0, 4.0], species)
                # Centres at 1.66 cm (cells 2, 3, 5), 2.18 and 2.60 cm (4, 6, 7, 8), 3.32 cm (9);
                # the source cell (0.87 cm) lies inside the first edge and is left out anyway.
                for n, lps in enumerate(([2, 3, 5], [4, 6, 8], [9])):
                    t, packets = by_hand(lps, kappa, scale)
                    self.assertAlmostEqual(s.temperature[n] / t, 1.0, delta=1e-3)
                    self.assertAlmostEqual(s.packets[n] / packets, 1.0, delta=2e-3)
                    # Grey dust: d ln T / d ln q = 1/4.
                    self.assertAlmostEqual(s.temperature_error[n] / (t / 4 / np.sqrt(packets)),
                                           1.0, delta=2e-2)
                np.testing.assert_array_equal(s.cells, [3, 3, 1])  # cell 7 holds no dust
                np.testing.assert_array_equal(s.empty, [1, 2, 0])
                np.testing.assert_allclose(s.mass, [4e-4, 5e-4, 8e-5])

    def test_packets_and_thin_cells_decide_what_is_uncertain(self):
        s = torusmc.shell_temperatures(self.dir, [1.0, 2.0, 3.0, 4.0])
        # kappa_max = 400 cm^2/g: the cells of 1 cm with 1e-4 g/cm^3 have tau = 0.04 (thick),
        # cell 9 (2 cm, 1e-5 g/cm^3) tau = 0.008 (thin, heated through path lengths).
        np.testing.assert_array_equal(s.thin_share, [0.0, 0.0, 1.0])
        self.assertGreater(s.packets[0], 10)
        self.assertLess(s.packets[1], 10)
        self.assertLess(s.packets[2], 10)
        np.testing.assert_array_equal(s.uncertain(10), [False, True, False])
        # A run that collected path lengths in every cell (its run record says so): every cell
        # is heated by the packets that cross it, none of the values is judged by its packets.
        finish_run(self.dir, path_length_everywhere=True)
        s = torusmc.shell_temperatures(self.dir, [1.0, 2.0, 3.0, 4.0])
        np.testing.assert_array_equal(s.thin_share, [1.0, 1.0, 1.0])
        np.testing.assert_array_equal(s.uncertain(10), [False, False, False])

    def test_blocks_group_the_small_cells_and_leave_large_ones_alone(self):
        grid = torusmc.read_grid(self.dir)
        b = torusmc.block_temperatures(self.dir, block_cells=2)  # 2 finest cells: 2 cm blocks
        self.assertEqual(b.edge, 2.0)
        np.testing.assert_array_equal(b.keys, [-9, 0])  # cell 9 alone, block (0, 0, 0)
        t, packets = by_hand([2, 3, 4, 5, 6, 8], KAPPA_SI)
        self.assertAlmostEqual(b.temperature[1] / t, 1.0, delta=1e-3)
        self.assertAlmostEqual(b.packets[1] / packets, 1.0, delta=2e-3)
        self.assertEqual((b.cells[1], b.empty[1]), (6, 3))
        self.assertAlmostEqual(b.temperature[0] / 50.0, 1.0, delta=1e-9)  # its own
        np.testing.assert_array_equal(b.index_of(grid, [2, 7, 8, 9]), [1, 1, 1, 0])

    def test_one_cell_comes_back_with_its_own_temperature(self):
        # Blocks of 1 cm: every cell stands alone, T -> q -> T through one table.
        b = torusmc.block_temperatures(self.dir, edge=1.0)
        np.testing.assert_array_equal(b.keys, [-9, -8, -6, -5, -4, -3, -2])
        want = [CELLS[lp][0] for lp in (9, 8, 6, 5, 4, 3, 2)]
        np.testing.assert_allclose(b.temperature, want, rtol=1e-12)
        np.testing.assert_array_equal(b.packets == 0, np.array(want) == 0)

    def test_grey_and_linear_opacities_integrate_to_their_closed_forms(self):
        fd, dfd = dust_grid()
        t = np.array([20.0, 100.0, 1000.0])
        kappa = temperature.read_kappa(self.dir)
        grey = temperature.emission_table_from(kappa, fd, dfd, "si")
        np.testing.assert_allclose(grey.power(t), grey_power(KAPPA_SI, t), rtol=2e-3)
        # kappa proportional to frequency, exact under linear interpolation in frequency:
        # the integral of nu B_nu is (2h/c^2) (kT/h)^5 4! zeta(5).
        w = temperature.C_LIGHT / np.geomspace(1e9, 1e16, 50)
        write_kappa(self.dir, np.zeros(50), temperature.C_LIGHT / w * 1e-12, w)
        linear = temperature.emission_table(self.dir, "si")
        closed = (1e-12 * temperature.TWO_H_OVER_C2 * (t / temperature.H_OVER_K) ** 5 * 24
                  * 1.0369277551433699)
        np.testing.assert_allclose(linear.power(t), closed, rtol=2e-3)

    def test_an_unknown_species_is_refused(self):
        with self.assertRaises(ValueError):
            torusmc.shell_temperatures(self.dir, [1.0, 4.0], species="pah")


if __name__ == "__main__":
    unittest.main()
