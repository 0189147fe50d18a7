"""Tests of the synthetic photometry (python/torusmc/photometry.py) against closed forms, on SEDs
made here; and of its table on hand-made observer SED files."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "python"))

from torusmc import photometry as ph  # noqa: E402

C_UM = 2.99792458e14
GRID = np.geomspace(1e-2, 1e4, 511)[::-1]  # like the dust grid: longest first


def top_hat(folder, name, lo_um, hi_um):
    """A user curve: response 1 from lo to hi um, dropping to 0 within 1e-6 of the edges."""
    path = os.path.join(folder, name + ".par")
    eps = 1e-6
    lam = np.array([lo_um * (1 - eps), lo_um, hi_um, hi_um * (1 + eps)]) * 1e4
    np.savetxt(path, np.column_stack([lam, [0, 1, 1, 0]]), header="top hat for the tests")
    return path


class Bands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="phot_test_")
        cls.bands = ph.shipped_bands()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_shipped_set_and_conventions(self):
        names = [b.name for b in self.bands]
        self.assertEqual(len(names), 35)
        bolometers = {b.name for b in self.bands if b.convention == "nuFnu"}
        self.assertEqual(bolometers, set(ph.BOLOMETER_REFERENCE_UM))
        # the provenance travels with the curves
        with open(os.path.join(ph.FILTER_DIR, "README.md")) as f:
            readme = f.read()
        self.assertIn("sedpy", readme)
        for n in names:
            self.assertIn(n, readme)

    def test_flat_f_nu_returns_itself_in_every_photon_band(self):
        flux = np.full(GRID.size, 3.7)
        err = np.full(GRID.size, 0.1)
        photon = [b for b in self.bands if b.convention == "photon"]
        values, errors = ph.band_fluxes(photon, GRID, flux, err)
        np.testing.assert_allclose(values, 3.7, rtol=1e-12)
        # independent points: the error shrinks below that of one point, never grows
        self.assertTrue(np.all((errors > 0) & (errors < 0.1)))

    def test_reference_spectra_return_their_value_at_the_reference_wavelength(self):
        # a flat F_nu in a photon band and nu F_nu = const in a calibrated band give K = 1
        for b in self.bands:
            nu0 = C_UM / b.reference_um
            f = np.full(GRID.size, 2.0) if b.convention == "photon" else 2.0 * nu0 / (C_UM / GRID)
            v, _ = ph.band_fluxes([b], GRID, f)
            self.assertAlmostEqual(v[0] / 2.0, 1.0, delta=2e-4, msg=b.name)
            self.assertAlmostEqual(ph.colour_correction(b, GRID, f), 1.0, delta=2e-4,
                                   msg=b.name)

    def test_power_law_gives_the_closed_form_ratio(self):
        lo, hi = 8.0, 13.0
        nu1, nu2 = C_UM / lo, C_UM / hi
        grid = np.geomspace(1.0, 100.0, 2001)  # the SED's own interpolation error stays < 1e-5
        photon = ph.user_band("hat=" + top_hat(self.tmp, "hat", lo, hi))
        bolo = ph.user_band("bolo=%s:nuFnu@10" % top_hat(self.tmp, "bolo", lo, hi))
        nu = C_UM / grid
        for alpha in (-2.0, -0.5, 1.0, 3.0):
            f = (nu / nu2) ** alpha
            # <F_nu> = int nu^(a-1) dnu / int nu^-1 dnu over the hat, F normalised at nu2
            want = (nu1**alpha - nu2**alpha) / (alpha * np.log(nu1 / nu2)) / nu2**alpha
            v, _ = ph.band_fluxes([photon], grid, f)
            self.assertAlmostEqual(v[0] / want, 1.0, delta=2e-5, msg=alpha)
            # quoted value: int F dnu/nu / int (nu0/nu) dnu/nu
            nu0 = C_UM / 10.0
            quoted = want * np.log(nu1 / nu2) / (nu0 * (1 / nu2 - 1 / nu1))
            v, _ = ph.band_fluxes([bolo], grid, f)
            self.assertAlmostEqual(v[0] / quoted, 1.0, delta=2e-5, msg=alpha)

    def test_error_propagation_of_a_narrow_band(self):
        # a band between two grid points: the value is the interpolated SED, the error that
        # of the two neighbours weighted as in the interpolation
        g = np.array([20.0, 11.0, 10.0, 1.0])
        band = ph.user_band("narrow=" + top_hat(self.tmp, "narrow", 10.4, 10.400001))
        w = ph.band_weights(band, g)
        t = np.log(10.4 / 10.0) / np.log(11.0 / 10.0)
        np.testing.assert_allclose(w, [0, t, 1 - t, 0], atol=1e-5)
        v, e = ph.band_fluxes([band], g, [0.0, 2.0, 1.0, 0.0], [0, 0.3, 0.4, 0])
        self.assertAlmostEqual(v[0], 1 + t, places=5)
        self.assertAlmostEqual(e[0], np.hypot(0.3 * t, 0.4 * (1 - t)), places=5)

    def test_band_outside_the_sed_is_refused_by_name(self):
        short = GRID[(GRID > 0.5) & (GRID < 30)]
        for name in ("herschel_spire_500", "bessell_U", "herschel_pacs_70"):
            with self.assertRaisesRegex(ph.BandError, "band %s .* outside the SED's wavelength "
                                        "range" % name):
                ph.band_weights(ph.shipped_band(name), short)
        with self.assertRaisesRegex(ph.BandError, "no shipped band 'wise_w9'"):
            ph.shipped_band("wise_w9")

    def test_bad_user_curves_are_refused_with_the_file(self):
        cases = [("one column\n", "1.0\n2.0\n", "two columns"),
                 ("decreasing\n", "2e4 1\n1e4 1\n", "increasing"),
                 ("all zero\n", "1e4 0\n2e4 0\n", "nowhere above zero")]
        for title, body, want in cases:
            path = os.path.join(self.tmp, "bad.par")
            with open(path, "w") as f:
                f.write("# " + title + body)
            with self.assertRaisesRegex(ph.BandError, "bad.par.*%s" % want, msg=title):
                ph.user_band("bad=" + path)
        with self.assertRaisesRegex(ph.BandError, "NAME=FILE"):
            ph.user_band("nofile")


def fake_run(folder, observers):
    """A working directory whose output/ holds observer SEDs (F_nu = a nu^-1 with a per
    observer) with a '#' header like mc's, and the run record that marks it finished."""
    out = os.path.join(folder, "output")
    os.makedirs(out)
    nu = C_UM / GRID
    for k, (theta, phi, a) in enumerate(observers, 1):
        f = a * 1e14 / nu
        cols = [GRID, f, 0.01 * f] + [np.zeros_like(f)] * 8 + [np.zeros_like(f, dtype=int)]
        with open(os.path.join(out, "observer_%d.sed" % k), "w") as fh:
            fh.write("# Observer SED (peel-off estimator)\n")
            fh.write("# theta = %9.4f deg (from the z axis), phi = %9.4f deg (from the x axis)\n"
                     % (theta, phi))
            fh.write("# distance = 3.1e25 cm\n# a further comment line\n")
            np.savetxt(fh, np.column_stack(cols), fmt="%.9e")
    with open(os.path.join(out, "pah.out_spektrum.inp"), "wb") as fh:
        fh.write(b"x")
    import hashlib
    with open(os.path.join(out, "run.json"), "w") as fh:
        json.dump({"state": "complete", "spektrum_sha256": hashlib.sha256(b"x").hexdigest()}, fh)


class RunTable(unittest.TestCase):
    def test_command_writes_a_self_describing_table(self):
        from astropy.io import ascii

        tmp = tempfile.mkdtemp(prefix="phot_run_")
        self.addCleanup(shutil.rmtree, tmp, True)
        fake_run(tmp, [(30.0, 0.0, 1.0), (80.0, 45.0, 2.0)])
        tool = os.path.join(REPO, "python", "photometry")
        r = subprocess.run(["/usr/bin/python3", tool, tmp, "--bands", "wise_w3,herschel_pacs_70"],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        path = os.path.join(tmp, "output", "photometry_observers.ecsv")
        t = ascii.read(path)
        self.assertEqual(len(t), 4)
        self.assertEqual(str(t["flux"].unit), "Jy")
        self.assertEqual(str(t["theta"].unit), "deg")
        for c in t.colnames:
            self.assertTrue(t[c].description, c)
        self.assertIn("herschel_pacs_70", t.meta["conventions"])
        pacs = t[(t["band"] == "herschel_pacs_70") & (t["sed"] == "observer_2")][0]
        # F_nu = 2e14 / nu is nu F_nu = const: the quoted value is F_nu at 70 um, K = 1
        self.assertAlmostEqual(pacs["flux"] / (2.0 * 70.0 / C_UM * 1e14), 1.0, delta=2e-4)
        self.assertAlmostEqual(pacs["colour_correction"], 1.0, delta=2e-4)
        self.assertAlmostEqual(pacs["theta"], 80.0)
        self.assertAlmostEqual(pacs["flux_error"] / pacs["flux"], 0.01, delta=0.01)
        # a band beyond the SED is refused by name, and no table is left behind
        os.unlink(path)
        r = subprocess.run(["/usr/bin/python3", tool, tmp, "--filter",
                            "far=" + top_hat(tmp, "far", 2e4, 3e4)], capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 2)
        self.assertIn("band far", r.stderr)
        self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
