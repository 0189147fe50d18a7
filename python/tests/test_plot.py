"""What the pictures mark as noise: SED points by their Monte Carlo error, the wavelength range
that carries signal, and the temperature map of a hand-made run drawn in both modes."""

import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from torusmc import plot, readers  # noqa: E402
from test_temperature import make_run  # noqa: E402


def sed(wavelength_um, total, total_err):
    """A direction SED whose dust emission is the whole total."""
    w, f, e = (np.asarray(a, dtype=float) for a in (wavelength_um, total, total_err))
    zero = np.zeros_like(f)
    return readers.DirectionSed(w, f, e, zero, zero, f, e)


class SedMarking(unittest.TestCase):
    def test_points_beyond_the_error_threshold_or_on_too_few_packets_are_noise(self):
        # (flux, error, max_rel_error, carries signal)
        cases = [
            (10.0, 1.0, 0.3, True),    # 10 %: about 100 packets
            (10.0, 3.0, 0.3, True),    # exactly the threshold
            (10.0, 3.1, 0.3, False),   # just beyond it
            (10.0, 10.0, 0.3, False),  # a single packet
            (0.0, 0.0, 0.3, False),    # nothing arrived
            (10.0, 7.0, 0.8, False),   # 70 % allowed, but only two packets behind it
            (10.0, 5.0, 0.8, True),    # four packets
        ]
        for flux, err, limit, want in cases:
            with self.subTest(flux=flux, err=err, limit=limit):
                self.assertEqual(bool(plot.sed_signal([flux], [err], limit)[0]), want)

    def test_the_signal_ends_at_the_longest_wavelength_any_direction_measures(self):
        lam = np.array([1000.0, 300.0, 100.0, 30.0, 10.0, 1.0])  # longest first, like the files
        floor = sed(lam, [5, 5, 8, 100, 50, 1], [5, 5, 4, 10, 5, 1])  # single packets at long
        deeper = sed(lam, [5, 8, 9, 100, 50, 0], [5, 4, 1, 10, 5, 0])  # 100 um with 1 % error
        self.assertEqual(plot.signal_range([floor], 0.3), (10.0, 30.0))
        self.assertEqual(plot.signal_range([floor, deeper], 0.3), (10.0, 100.0))
        self.assertEqual(plot.signal_range([floor, deeper], 0.6), (10.0, 300.0))
        self.assertIsNone(plot.signal_range([sed(lam, np.ones(6), np.ones(6))], 0.3))


def drawn_lines(ax):
    """(label, x, y, joined) of every Line2D of an axes; joined: drawn with a line style."""
    return [(line.get_label(), np.asarray(line.get_xdata(), float),
             np.asarray(line.get_ydata(), float), line.get_linestyle() not in ("None", "none"))
            for line in ax.get_lines()]


def shown_at(ax, wavelength):
    """Labels of the lines that show a finite value at wavelength, with whether joined."""
    return {(label, joined) for label, x, y, joined in drawn_lines(ax)
            if np.any((x == wavelength) & np.isfinite(y))}


class SedLines(unittest.TestCase):
    """What the SED panels draw: lines only through points with signal, loose markers for the
    noisy total, nothing for points on fewer than four packets, total on top."""

    lam = np.geomspace(1000.0, 0.1, 12)

    def panel(self, sed, table=plot.DIRECTION_COMPONENTS):
        import matplotlib.pyplot as plt

        fig, ax = plt.subplots()
        plot._draw_sed(ax, sed, plot.MAX_REL_ERROR, table)
        self.addCleanup(plt.close, fig)
        return ax

    def test_direction_panel(self):
        # Dust from 1000 to 3 um on 100 packets each; source light below 2 um on one packet
        # per point (error = value), except 100 packets at 0.5 um and 6 at 0.2 um.
        dust = np.where(self.lam > 2, 10.0, 0.0)
        star = np.where(self.lam < 2, 0.3, 0.0)
        star_err = star.copy()
        at_05, at_02 = np.argmin(abs(self.lam - 0.5)), np.argmin(abs(self.lam - 0.2))
        star_err[at_05] = 0.03
        star_err[at_02] = 0.3 / np.sqrt(6)
        ax = self.panel(readers.DirectionSed(self.lam, dust + star, 0.1 * dust + star_err, star,
                                             star_err, dust, 0.1 * dust))
        single = self.lam[np.argmin(abs(self.lam - 1.0))]
        self.assertEqual(shown_at(ax, single), set())  # one packet: neither line nor marker
        self.assertEqual(shown_at(ax, self.lam[at_02]), {(plot._noisy_label(0.3), False)})
        # 100 packets between single ones: a dot of the total and of the source light, no line
        self.assertEqual({joined for _, joined in shown_at(ax, self.lam[at_05])}, {False})
        self.assertIn(("total", True), shown_at(ax, 10.0 ** np.log10(self.lam[3])))
        labels = {label for label, *_ in drawn_lines(ax)}
        self.assertIn("source light (direct + scattered)", labels)
        top = max(line.get_zorder() for line in ax.get_lines() if line.get_label() == "total")
        others = [line.get_zorder() for line in ax.get_lines()
                  if line.get_label().startswith(("source", "dust"))]
        self.assertTrue(others and top > max(others))

    def test_observer_panel_drops_noisy_and_empty_components(self):
        # PAH emission at 0.1-1 um on single packets, none elsewhere; no scattered light.
        zero = np.zeros_like(self.lam)
        dust = np.where(self.lam > 2, 10.0, 0.0)
        pah = np.where(self.lam < 1, 0.01, 0.0)
        direct = np.where(self.lam < 2, 5.0, 0.0)
        total = dust + pah + direct
        sed = readers.ObserverSed(30.0, 0.0, 3e24, self.lam, total, 0.01 * total, direct,
                                  0.01 * direct, zero, zero, dust, 0.01 * dust, pah, pah,
                                  np.ones(len(self.lam), int))
        ax = self.panel(sed, plot.OBSERVER_COMPONENTS)
        labels = {label for label, *_ in drawn_lines(ax)}
        self.assertIn("direct source light", labels)
        self.assertFalse(any(label.startswith(("PAH", "scattered")) for label in labels))


class ScalesAndFloors(unittest.TestCase):
    def test_colour_bar_ticks_are_round_and_at_least_three(self):
        for lo, hi in ((20.0, 1500.0), (0.1, 3e7), (300.0, 900.0), (1.0, 1.2), (3e-9, 2e-5)):
            with self.subTest(lo=lo, hi=hi):
                ticks = plot.round_log_ticks(lo, hi)
                self.assertTrue(3 <= len(ticks) <= 10, ticks)
                self.assertTrue(np.all((ticks >= lo * (1 - 1e-9)) & (ticks <= hi * (1 + 1e-9))))
                mantissa = ticks / 10.0 ** np.floor(np.log10(ticks) + 1e-9)
                if hi / lo > 2:  # wide ranges: whole mantissas
                    np.testing.assert_allclose(mantissa, np.round(mantissa), atol=1e-9)

    def test_noise_floor_separates_smooth_light_from_scattered_events(self):
        # A smooth disc falling from 1e-3 to 1e-5 with a 5 % pixel error, on a background of
        # single events (exponential weights around 1e-6, half the pixels empty).
        rng = np.random.default_rng(7)
        y, x = np.mgrid[0:64, 0:64] - 31.5
        r = np.hypot(x, y)
        disc = np.where(r < 20, 1e-3 * 100.0 ** (-r / 20), 0.0)
        disc *= 1 + 0.05 * rng.standard_normal(r.shape)
        events = rng.exponential(1e-6, r.shape) * (rng.random(r.shape) < 0.5)
        floor, how = plot.noise_floor(disc + events)
        self.assertEqual(how, "pixel scatter")
        self.assertTrue(2e-6 < floor < 3e-5, floor)
        # The stretch ends at the smooth peak, not at a single bright event.
        spiked = disc + events
        spiked[5, 5] = 1.0
        self.assertLess(plot.stretch_top(spiked, floor), 2e-3)
        # Events only: noisy at every level, also when they are too sparse to have levels at
        # all; no light at all: no floor.
        self.assertEqual(plot.noise_floor(events)[1], "noisy everywhere")
        sparse = np.zeros((64, 64))
        sparse[::4, ::4] = 1e-6
        self.assertEqual(plot.noise_floor(sparse), (1e-6 * plot.FALLBACK_RANGE,
                                                    "noisy everywhere"))
        self.assertEqual(plot.noise_floor(np.zeros((4, 4)))[0], None)


class HandMadePictures(unittest.TestCase):
    def test_vacuum_is_no_dust_and_distinct_from_dust_without_packets(self):
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "output"))
            make_run(os.path.join(d, "output"))
            # Cell 4 (on the plane through the source) made a residue of a smooth model.
            cells = np.memmap(os.path.join(d, "output", "absorbtion.bin"),
                              dtype=readers.CELL_RECORD, mode="r+")
            cells[3]["rho"] = 1e-40
            cells.flush()
            del cells
            grid = readers.read_grid(d)
            cells = readers.read_cells(d)
            rho_min = plot.vacuum_density(d, grid)
            # Grey kappa 100 + 300 cm^2/g, outer radius 5 cm: 1e-3 / (400 * 5).
            self.assertAlmostEqual(rho_min / 5e-7, 1.0, delta=1e-2)
            values = plot._cell_values(d, grid, cells, "si")
            p = plot._panel_images(grid, cells, 0, (0.0, 2.0), 2, values, rho_min)
            # Pixel centres at 0.5 and 1.5 cm: cells 1 (source), 2 (y = 0.5, z = 1.5),
            # 3 (empty dust, y = 1.5, z = 0.5) and 4 (vacuum, y = 1.5, z = 1.5).
            np.testing.assert_array_equal(p.vacuum, [[False, False], [False, True]])
            self.assertTrue(np.isnan(p.temperature[1, 1]) and np.isnan(p.packets[1, 1]))
            self.assertEqual(p.packets[0, 1], 0)  # cell 3: dust that absorbed nothing
            self.assertGreater(p.packets[1, 0], 0)

    def test_temperature_map_of_blocks_and_of_single_cells(self):
        import matplotlib.image

        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "output"))
            make_run(os.path.join(d, "output"))
            for per_cell in (False, True):
                path = os.path.join(d, f"map_{per_cell}.png")
                plot.plot_temperature_map(d, path, dpi=40, pixels=16, per_cell=per_cell)
                image = matplotlib.image.imread(path)
                self.assertGreater(float(image[..., :3].std()), 0.01, path)

    def test_observer_seds_one_panel_each(self):
        import matplotlib.image

        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "output")
            os.makedirs(out)
            lam = np.geomspace(1300.0, 0.01, readers.N_DUST)
            for n, theta in ((1, 30.0), (2, 90.0)):
                with open(os.path.join(out, f"observer_{n}.sed"), "w") as f:
                    f.write(f"# Observer SED\n# theta = {theta} deg (from the z axis), phi = 0 "
                            "deg (from the x axis)\n# distance = 3e24 cm\n")
                    for x in lam:
                        dust = 1e3 * np.exp(-((np.log(x / 20.0)) ** 2))
                        star = 1e2 * x**2 if x < 2 else 0.0
                        f.write(" ".join(f"{v:.5e}" for v in (
                            x, dust + star, 0.1 * dust, star, 0, 0.1 * star, 0, dust,
                            0.1 * dust, 0, 0)) + " 1\n")
            path = os.path.join(d, "observers.png")
            plot.plot_observer_seds(d, path, dpi=40, check_run=False)
            image = matplotlib.image.imread(path)
            self.assertGreater(float(image[..., :3].std()), 0.01)

    def test_observer_image_three_wavelengths(self):
        import matplotlib.image
        from astropy.io import fits

        with tempfile.TemporaryDirectory() as d:
            y, x = np.mgrid[0:32, 0:32] - 15.5
            cube = np.array([np.exp(-(x**2 + y**2) / (2 * s**2)) for s in (2, 4, 8)])
            h = fits.Header()
            for k, v in (("NWAVE", 3), ("WAVE1", 2.2), ("WAVE2", 12.0), ("WAVE3", 100.0),
                         ("PIXSCALE", 1e17), ("PIXARCS", 0.5), ("FOV", 3.2e18), ("THETA", 60.0),
                         ("PHI", 0.0), ("DISTANCE", 3e24)):
                h[k] = v
            src = os.path.join(d, "observer_1.fits")
            fits.PrimaryHDU(cube, h).writeto(src)
            path = os.path.join(d, "image.png")
            plot.plot_observer_image(src, path, dpi=40, check_run=False)
            image = matplotlib.image.imread(path)
            self.assertGreater(float(image[..., :3].std()), 0.01)


if __name__ == "__main__":
    unittest.main()
