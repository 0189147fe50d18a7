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


class HandMadePictures(unittest.TestCase):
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
