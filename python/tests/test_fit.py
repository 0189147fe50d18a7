"""Tests of the SED fitter (python/torusmc_library/fit.py) on small libraries made here as HDF5
files, without model runs: the scale and chi^2 against closed forms, the posterior and its
marginals, upper limits, and the refusals. The held-out recovery on a library run through mc is
in test_library (FitRecovery)."""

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

from torusmc_library import fit  # noqa: E402

MCLIB = os.path.join(REPO, "tools", "library", "mclib")
BANDS = ["wise_w1", "wise_w3", "herschel_pacs_70"]


def library(model_flux, model_err, theta=(30.0, 80.0), p2=None, done=None):
    """A read library (the dict read_library returns) with band fluxes [model, observer, band]
    and flat observer SEDs (0.1 .. 1000 um)."""
    nmod, nobs, _ = model_flux.shape
    wl = np.geomspace(1000.0, 0.1, 200)
    return {
        "wavelength": wl,
        "observer": {"wavelength": wl, "total": np.ones((nmod, nobs, wl.size)),
                     "total_error": np.full((nmod, nobs, wl.size), 0.01),
                     "theta": np.tile(theta, (nmod, 1)), "phi": np.zeros((nmod, nobs))},
        "photometry": {"band": list(BANDS), "flux": model_flux, "flux_error": model_err,
                       "lambda_ref": np.array([3.4, 12.0, 70.0])},
        "parameters": {"p2": np.array(p2 if p2 is not None else np.arange(nmod) * 10.0 + 10),
                       "lquelle": np.full(nmod, 1e45), "dist": np.full(nmod, 1e7)},
        "varied": {"p2": True, "lquelle": False, "dist": False},
        "models": {"done": np.ones(nmod, bool) if done is None else np.array(done)},
        "units": {"parameters/p2": ""},
    }


class Scale(unittest.TestCase):
    def test_analytic_scale_and_chi2_without_model_errors(self):
        m = np.array([[[1.0, 2.0, 4.0]]])
        d = np.array([2.1, 3.9, 8.3])
        e = np.array([0.1, 0.2, 0.5])
        a, m2l, chi2 = fit.best_scales(d, e, np.zeros(3, bool), m, np.zeros_like(m))
        want = np.sum(d * m[0, 0] / e**2) / np.sum(m[0, 0] ** 2 / e**2)
        self.assertAlmostEqual(a[0, 0], want, places=6)
        self.assertAlmostEqual(chi2[0, 0], np.sum((d - want * m[0, 0]) ** 2 / e**2), places=6)

    def test_model_errors_widen_the_likelihood(self):
        # the same misfit costs less chi^2 when the model is uncertain, and the scale found
        # maximises the likelihood including the ln V terms
        m = np.array([[[1.0, 1.0, 1.0]]])
        d = np.array([1.0, 2.0, 1.5])
        e = np.full(3, 0.1)
        lim = np.zeros(3, bool)
        _, _, c0 = fit.best_scales(d, e, lim, m, np.zeros_like(m))
        a, m2l, c1 = fit.best_scales(d, e, lim, m, 0.3 * m)
        self.assertLess(c1[0, 0], c0[0, 0] / 3)
        for f in (0.98, 1.02):
            other, _ = fit._minus2_lnl(np.array([[a[0, 0] * f]]), d, e, lim, m, 0.3 * m)
            self.assertGreater(other[0, 0], m2l[0, 0])

    def test_upper_limit_only_counts_when_the_model_exceeds_it(self):
        m = np.array([[[1.0, 1.0, 10.0]], [[1.0, 1.0, 0.1]]])  # two models, the second fits
        d = np.array([1.0, 1.0, 0.5])
        e = np.array([0.05, 0.05, 0.1])
        lim = np.array([False, False, True])
        a, m2l, chi2 = fit.best_scales(d, e, lim, m, np.zeros_like(m))
        self.assertAlmostEqual(a[1, 0], 1.0, places=4)
        self.assertLess(chi2[1, 0], 1e-3)  # far below the limit: Phi = 1, no cost
        self.assertGreater(chi2[0, 0], 100)  # the first model's 10 Jy is far above 0.5


class Posterior(unittest.TestCase):
    def setUp(self):
        # three models: the middle one at observer 1 (80 deg) is the data up to a factor 3
        shape = np.array([1.0, 5.0, 2.0])
        flux = np.array([[shape * [1, 1, 1.5], shape * [1, 2, 1]],
                         [shape * [1, 1.4, 1], shape],
                         [shape * [2, 1, 1], shape * [1, 1, 3]]])
        self.lib = library(flux, 0.02 * flux)
        self.rows = [(b, 3.0 * v, 0.15 * v, False) for b, v in zip(BANDS, shape)]

    def test_posterior_marginals_and_intervals(self):
        r = fit.fit(self.lib, self.rows)
        g = r["grid"]
        self.assertAlmostEqual(g["posterior"].sum(), 1.0)
        best = r["best"]
        self.assertEqual((g["model"][best], g["observer"][best]), (1, 1))
        # exact data: the model errors' ln V terms pull the scale slightly below 3
        self.assertAlmostEqual(g["scale"][best], 3.0, delta=3e-3)
        self.assertAlmostEqual(g["luminosity"][best], 1e45 * g["scale"][best])
        self.assertAlmostEqual(g["distance"][best], 1e7 / np.sqrt(g["scale"][best]))
        # marginals sum the grid: p2 = 20 holds model 1 at both observers
        u, p = r["marginals"]["p2"]
        np.testing.assert_array_equal(u, [10, 20, 30])
        want = [g["posterior"][g["model"] == k].sum() for k in range(3)]
        np.testing.assert_allclose(p, want)
        self.assertEqual(r["summary"]["p2"]["median"], 20)
        self.assertLessEqual(r["summary"]["p2"]["low68"], 20)
        self.assertGreaterEqual(r["summary"]["p2"]["high68"], 20)
        self.assertEqual(r["summary"]["theta"]["best"], 80.0)

    def test_priors(self):
        # isotropic: 80 deg stands for |cos theta| 0 .. 0.52, 30 deg for 0.52 .. 1
        w = fit.inclination_weights(np.array([30.0, 80.0]), "isotropic")
        c = np.cos(np.radians([30.0, 80.0]))
        np.testing.assert_allclose(w, [1 - c.mean(), c.mean()])
        np.testing.assert_allclose(fit.inclination_weights(np.array([30.0, 80.0]), "uniform"),
                                   [1, 1])
        # a model not done has no posterior
        self.lib["models"]["done"] = np.array([True, False, True])
        g = fit.fit(self.lib, self.rows)["grid"]
        self.assertEqual(g["posterior"][g["model"] == 1].sum(), 0.0)

    def test_discrete_interval(self):
        med, lo, hi = fit.interval(np.array([1, 2, 3, 3]), np.array([0.1, 0.2, 0.3, 0.4]))[2]
        self.assertEqual((med, lo, hi), (3, 2, 3))


class Command(unittest.TestCase):
    """mclib fit on a library file written by collect's own writer functions."""

    @classmethod
    def setUpClass(cls):
        import h5py
        from torusmc import photometry

        cls.tmp = tempfile.mkdtemp(prefix="fit_test_")
        cls.h5 = os.path.join(cls.tmp, "library.h5")
        wl = np.geomspace(1000.0, 0.1, 300)
        bands = [photometry.shipped_band(b) for b in BANDS]
        from torusmc_library import collect
        # two models with a modified blackbody each, two observers
        nu = 2.998e14 / wl
        temps = np.array([[150.0, 200.0], [300.0, 400.0]])
        with np.errstate(over="ignore"):  # Wien tail: exp overflows, the flux is 0
            total = nu**3 / np.expm1(6.626e-27 * nu / (1.381e-16 * temps[..., None])) / 1e41
        obs = [np.stack([total, 0.02 * total] + [np.zeros_like(total)] * 8),
               np.array([[30.0, 80.0]] * 2), np.zeros((2, 2)), np.full(2, 3e25), wl]
        sed = np.full((6, 2, 9, wl.size), 1.0)
        with h5py.File(cls.h5, "w") as h:
            h["wavelength"] = wl
            collect.write_observers(h, obs)
            collect.write_photometry(h, bands, photometry.weight_matrix(bands, wl), obs, sed)
            for k in ("sed", "face", "models"):
                h.create_group(k)
            h["models/done"] = np.ones(2, bool)
            p = h.create_group("parameters")
            p["tdust"] = [1.0, 2.0]
            p["tdust"].attrs["varied"] = True
        cls.flux = total @ photometry.weight_matrix(bands, wl).T

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def observed(self, lines, name="obs.txt"):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write("# band flux_Jy error_Jy kind\n" + lines)
        return path

    def mclib(self, *args):
        return subprocess.run(["/usr/bin/python3", MCLIB, "fit", *args], capture_output=True,
                              text=True)

    def test_fit_writes_tables_and_pictures(self):
        from astropy.io import ascii

        f = 2.0 * self.flux[1, 0]
        path = self.observed("".join("%s %g %g\n" % (b, v, 0.05 * v) for b, v in zip(BANDS, f))
                             + "herschel_spire_500 1e-3 1e-3 upper_limit\n")
        out = os.path.join(self.tmp, "result")
        r = self.mclib(self.h5, path, "--out", out,
                       "--filter", "herschel_spire_500=%s/data/filters/herschel_spire_500.par"
                       % REPO)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("best: model 1, theta 30.0 deg", r.stdout)
        s = ascii.read(os.path.join(out, "fit_summary.ecsv"))
        row = s[s["parameter"] == "tdust"][0]
        self.assertEqual((row["best"], row["low68"], row["high68"]), (2.0, 2.0, 2.0))
        g = ascii.read(os.path.join(out, "fit_grid.ecsv"))
        self.assertEqual(len(g), 4)
        self.assertEqual(str(g["theta"].unit), "deg")
        self.assertAlmostEqual(g["scale"][0], 2.0, delta=0.05)
        for png in ("fit_sed.png", "fit_marginals.png"):
            self.assertGreater(os.path.getsize(os.path.join(out, png)), 10000)

    def test_spectrum_alone_picks_its_model(self):
        # one band and a 5-30 um spectrum of model 0 seen by observer 1, times 4: the spectrum
        # decides (the band fits every model after scaling)
        import h5py
        with h5py.File(self.h5) as h:
            wl, total = h["observer/wavelength"][()], h["observer/total"][0, 1]
        sel = (wl > 5) & (wl < 30)
        spectrum_file = os.path.join(self.tmp, "spectrum.txt")
        np.savetxt(spectrum_file, np.column_stack([wl[sel], 4 * total[sel], 0.03 * 4 * total[sel]]))
        path = self.observed("wise_w1 %g %g\n" % (4 * self.flux[0, 1, 0], self.flux[0, 1, 0]))
        out = os.path.join(self.tmp, "spec_fit")
        r = self.mclib(self.h5, path, "--spectrum", spectrum_file, "--out", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("best: model 0, theta 80.0 deg", r.stdout)
        self.assertIn("fitted %d data" % (1 + sel.sum()), r.stdout)

    def test_refusals_name_the_thing(self):
        far = os.path.join(self.tmp, "far.par")
        np.savetxt(far, [[2e7, 0], [2.1e7, 1], [2.2e7, 0]])  # 2000-2200 um
        spectrum_file = os.path.join(self.tmp, "spectrum_file.txt")
        np.savetxt(spectrum_file, [[5.0, 1.0, 0.1], [2000.0, 1.0, 0.1]])
        cases = [
            ("wise_w1 1 0.1\nbessell_V 1 0.1\n", [], "no band 'bessell_V'"),
            ("wise_w1 1 0.1\nfar 1 0.1\n", ["--filter", "far=" + far],
             "band far .*outside the SED's wavelength range"),
            ("wise_w1 1 0\n", [], "line 2: band wise_w1: the error must be > 0"),
            ("wise_w1 1 -0.2\n", [], "the error must be > 0 Jy, not -0.2"),
            ("wise_w1 1 0.1 maybe\n", [], "kind 'maybe'"),
            ("wise_w1 1 0.1 upper_limit\n", [], "no detection"),
            ("wise_w1 1 0.1\n", ["--spectrum", spectrum_file], r"spectrum \(5-2000 um\) reaches beyond"),
        ]
        for body, extra, want in cases:
            r = self.mclib(self.h5, self.observed(body), "--out", os.path.join(self.tmp, "x"),
                           *extra)
            self.assertEqual(r.returncode, 2, body)
            self.assertRegex(r.stderr, want)
        # a library collected before observers were: named, with what to do
        import h5py
        old = os.path.join(self.tmp, "old.h5")
        with h5py.File(old, "w") as h:
            h["wavelength"] = [2.0, 1.0]
            for k in ("sed", "face", "parameters", "models"):
                h.create_group(k)
        r = self.mclib(old, self.observed("wise_w1 1 0.1\n"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("collect it again", r.stderr)


if __name__ == "__main__":
    unittest.main()
