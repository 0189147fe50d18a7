"""The run's new outputs read with plain astropy, as a user of any FITS or table tool would read
them, without this project's Python package: the observers' image cubes give every plane's
wavelength with its unit and the pixel scale through their world coordinate system, and the
observer SED files read as tables with named columns.

Needs the programs: MC_BINARY_DIR names the build folder holding mc and mcprep (CTest sets it).
mcprep prepares the example model, its observers are replaced by two with images at irregular
wavelength lists, and mc runs it with few packets (the example's grid of 28 million cells makes
this about half a minute and 1.7 GB, removed at the end).
"""

import os
import shutil
import tempfile
import unittest
import warnings

import numpy as np

from example_runs import BIN, run, set_nzyk  # noqa: E402
NZYK = 20  # packets per source bin: the file layout needs few

# theta, phi, pixels, field of view [cm], wavelengths [um]
OBSERVERS = [
    (60.0, 0.0, 16, 8e18, [2.2, 3.5, 12.0, 100.0, 850.0]),
    (30.0, 45.0, 8, 4e18, [10.0]),
]
DIST_PC = 1e7  # the example's distance
PC_CM = 3.0857e18





@unittest.skipUnless(BIN, "MC_BINARY_DIR (the build folder with mc and mcprep) is not set")
class StandardOutputs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="torusmc_standard_")
        cls.dir = os.path.join(cls.tmp, "model")
        try:
            run("mcprep", cls.tmp, "example", cls.dir)
            set_nzyk(os.path.join(cls.dir, "input", "mc.inp"), NZYK)
            with open(os.path.join(cls.dir, "input", "observers.inp"), "w") as f:
                for theta, phi, pixels, fov, waves in OBSERVERS:
                    f.write(f"{theta} {phi} {pixels} {fov} {' '.join(map(str, waves))}\n")
            run("mc", cls.dir)
        except Exception:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise
        cls.out = os.path.join(cls.dir, "output")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_cubes_give_wavelengths_with_units_and_pixel_scale(self):
        from astropy import units as u
        from astropy.io import fits
        from astropy.wcs import WCS

        for n, (theta, phi, pixels, fov, waves) in enumerate(OBSERVERS, 1):
            with self.subTest(observer=n), fits.open(
                    os.path.join(self.out, f"observer_{n}.fits")) as hdul:
                header = hdul[0].header
                with warnings.catch_warnings():
                    warnings.simplefilter("error")  # a header astropy has to mend fails here
                    w = WCS(header, fobj=hdul)
                self.assertEqual(w.naxis, 3)
                self.assertEqual(hdul[0].data.shape, (len(waves), pixels, pixels))
                # Every plane's wavelength, with its unit, from the tabular spectral axis. The
                # program puts each image on the nearest point of its wavelength grid.
                planes = w.spectral.pixel_to_world(np.arange(len(waves)))
                got = planes.to_value(u.um)
                self.assertEqual(planes.unit.physical_type, "length")
                np.testing.assert_allclose(got, waves, rtol=0.03)
                self.assertTrue(np.all(np.diff(got) > 0) or len(got) == 1)
                # The pixel scale: the field over the pixels, seen from the distance.
                scale = w.celestial.proj_plane_pixel_scales()
                distance = header["DISTANCE"]  # [cm]
                self.assertAlmostEqual(distance / (DIST_PC * PC_CM), 1.0, places=3)
                expected = np.degrees(np.arctan(fov / pixels / distance)) * u.deg
                for s in scale:
                    self.assertAlmostEqual((s / expected).decompose().value, 1.0, places=6)
                # The source sits at the field centre.
                centre = w.celestial.pixel_to_world((pixels - 1) / 2, (pixels - 1) / 2)
                self.assertAlmostEqual(centre.ra.wrap_at(180 * u.deg).deg, 0.0, places=12)
                self.assertAlmostEqual(centre.dec.deg, 0.0, places=12)
                self.assertEqual(u.Unit(header["BUNIT"]), u.Jy / u.pix)

    def test_observer_seds_read_as_named_columns_with_units(self):
        from astropy.io import ascii

        names = ["lambda", "total", "sig_total", "direct", "sig_direct", "scattered",
                 "sig_scat", "dust", "sig_dust", "pah", "sig_pah", "src"]
        for n in range(1, len(OBSERVERS) + 1):
            with self.subTest(observer=n), warnings.catch_warnings():
                warnings.simplefilter("error")  # e.g. overflow of a subnormal number
                t = ascii.read(os.path.join(self.out, f"observer_{n}.sed"))
                self.assertEqual(t.colnames, names)
                self.assertEqual(len(t), 511)
                comments = t.meta["comments"]
                self.assertEqual(comments[0].split(), ["[um]"] + ["[Jy]"] * 10 + ["[-]"])
                self.assertTrue(any(c.startswith("theta = ") for c in comments))
                # Wavelengths longest first, fluxes finite, no subnormal values.
                self.assertTrue(np.all(np.diff(t["lambda"]) < 0))
                for c in names[1:-1]:
                    v = np.abs(np.asarray(t[c], dtype=float))
                    self.assertTrue(np.all(np.isfinite(v)))
                    self.assertFalse(np.any((v > 0) & (v < np.finfo(float).tiny)), c)
                self.assertGreater(np.max(t["total"]), 0)


if __name__ == "__main__":
    unittest.main()
