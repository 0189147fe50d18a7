"""The readers and the pictures on the files of a real run: mcprep prepares the example model
with few packets per source bin, mc and spectra run on it, and what the readers return is
checked against what mc printed and against the other files of the same run.

Needs the programs: MC_BINARY_DIR names the build folder holding mc, spectra and mcprep (CTest
sets it). The grid of the example has 28 million cells, so the run takes about half a minute
and writes 1.7 GB; it is made once for all tests of this file and removed at the end.
"""

import contextlib
import hashlib
import io
import json
import os
import re
import shutil
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import torusmc  # noqa: E402
from torusmc import plot, temperature  # noqa: E402

from example_runs import BIN, run, set_nzyk  # noqa: E402
NZYK = 20  # packets per source bin: the plumbing needs few





def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def printed(pattern, text, group=1):
    m = re.search(pattern, text)
    if m is None:
        raise AssertionError(f"mc did not print {pattern!r}")
    return m.group(group)


# Outside CTest, without a build folder named, there is nothing to run; inside, a missing
# program fails the test.
@unittest.skipUnless(BIN, "MC_BINARY_DIR (the build folder with mc, spectra, mcprep) is not set")
class ExampleRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="torusmc_python_")
        cls.dir = os.path.join(cls.tmp, "model")
        try:
            run("mcprep", cls.tmp, "example", cls.dir)
            set_nzyk(os.path.join(cls.dir, "input", "mc.inp"), NZYK)
            cls.mc_out = run("mc", cls.dir)
            run("spectra", cls.dir)
        except Exception:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise
        cls.grid = torusmc.read_grid(cls.dir)
        cls.cells = torusmc.read_cells(cls.dir)
        cls.spek = torusmc.read_spektrum(cls.dir)

    @classmethod
    def tearDownClass(cls):
        del cls.cells  # release the memory map before the file goes
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def source_cell(self):
        """The marked cell as mc prints it, "lp i j k u v w", just before its last line."""
        head = self.mc_out.split("end subroutine Toutput")[0]
        lines = re.findall(r"^ *((?:\d+ +){6}\d+) *$", head, flags=re.M)
        self.assertTrue(lines, "mc printed no source cell")
        return [int(v) for v in lines[-1].split()]

    def test_grid_and_cells_hold_the_cells_mc_counted(self):
        ncells = int(printed(r"Summe aller Unterwuerfel = *(\d+)", self.mc_out))
        self.assertEqual(self.grid.ncells, ncells)
        self.assertEqual(len(self.cells), ncells)
        self.assertEqual(self.grid.shape, (50, 50, 50))
        self.assertEqual(self.grid.rinner, 1.2e18)
        self.assertEqual(int(self.cells["lp"][-1]), ncells)
        # The cells' own main-cube and sub-cube indices agree with the numbering from the grid
        # file, for cells spread over the whole file.
        lp = np.unique(np.linspace(1, ncells, 2001).astype(np.int64))
        rec = self.cells[lp - 1]
        got = np.stack(torusmc.cell_indices(self.grid, lp), axis=1)
        np.testing.assert_array_equal(got, np.stack([rec[f] for f in "ijkuvw"], axis=1))
        centres = torusmc.cell_centres(self.grid, lp)
        np.testing.assert_array_equal(torusmc.cell_at(self.grid, centres), lp)

    def test_the_source_cell_carries_the_markers_mc_printed(self):
        lp, *ijkuvw = self.source_cell()
        cell = self.cells[lp - 1]
        self.assertEqual([int(cell[f]) for f in "ijkuvw"], ijkuvw)
        self.assertEqual(float(cell["tsi"]), -35000.0)  # minus the source temperature
        radius = np.sqrt(1e45 / 35000.0**4 / (4 * np.pi) / 5.669563e-5)
        self.assertAlmostEqual(-float(cell["tc"]) / radius, 1.0, places=6)
        # The octant model's source sits at the grid corner, in cell 1 at (h/2, h/2, h/2).
        h = self.grid.dgw / self.grid.netz[0, 0, 0]
        np.testing.assert_allclose(torusmc.cell_centres(self.grid, lp), [h / 2] * 3)

    def test_escaped_luminosity_from_the_record_is_the_one_mc_printed(self):
        lines = self.mc_out.split("\n")
        at = next(n for n, line in enumerate(lines) if "Luminosity: input" in line)
        lin, lout, ratio = (float(v) for v in lines[at + 1].split())
        self.assertAlmostEqual(self.spek.luminosity_out / lout, 1.0, delta=0.006)
        self.assertEqual(self.spek.idim3, 0)
        cc3, epak = (float(v) for v in printed(r"cc3, epak = *(\S+ +\S+)", self.mc_out).split())
        self.assertEqual(self.spek.cc3, cc3)
        self.assertAlmostEqual(self.spek.epak / epak, 1.0, delta=0.006)
        # Every launched packet (and none twice) left in one of the nine bins: the printed
        # ratio is 1.
        self.assertAlmostEqual(ratio, 1.0, delta=0.006)
        self.assertEqual(lin, 1e45)

    def test_direction_seds_are_the_counts_in_jansky(self):
        s = self.spek
        dist = 1e7 * 3.085e18  # 10 Mpc [cm], as the example's parameter file says
        for m, sed in enumerate(torusmc.read_direction_seds(self.dir), 1):
            np.testing.assert_allclose(sed.wavelength_um, s.welmud, rtol=1e-4)
            np.testing.assert_allclose(sed.total, sed.star + sed.dust, rtol=2e-4, atol=1e-300)
            # Where dust packets escaped, their power (the octant's images included) spread
            # over the bin's share of the sphere at the distance, per frequency width, in Jy
            # (rows with counts are never filled in between).
            rows = np.nonzero(s.iphd[:, m - 1])[0]
            self.assertGreater(rows.size, 0)
            share = s.dirthet[m] - s.dirthet[m - 1]  # |cos theta| is uniform over the sphere
            flux = (s.iphd[rows, m - 1] * s.epak * s.cc3 / s.dfd[rows]
                    / (4 * np.pi * dist**2 * share) * 1e23)
            np.testing.assert_allclose(sed.dust[rows], flux, rtol=1e-3)
            np.testing.assert_allclose(sed.dust_err[rows], sed.dust[rows] /
                                       np.sqrt(s.iphd[rows, m - 1]), rtol=1e-3)
        # Octant model: the three high faces, no low ones.
        for face in ("xmax", "ymax", "zmax"):
            sed = torusmc.read_face_sed(self.dir, face)
            np.testing.assert_allclose(sed.wavelength_um, s.welmud, rtol=1e-4)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "output", "sed_x0.out")))

    def test_optical_depths_are_finite_exactly_where_source_packets_escaped(self):
        theta = torusmc.read_taueff_theta(self.dir)
        np.testing.assert_allclose(theta.wavelength_um, self.spek.welmu, rtol=1e-3)
        escaped = self.spek.iphs[:255, :] > 0
        np.testing.assert_array_equal(np.isfinite(theta.tau), escaped)
        np.testing.assert_array_equal(theta["theta9"], theta.tau[:, 8])
        faces = torusmc.read_taueff(self.dir)
        self.assertEqual(faces.columns, ("xmax", "ymax", "zmax"))
        np.testing.assert_allclose(faces.wavelength_um, self.spek.welmu, rtol=1e-3)

    def test_ttau_cuts_show_the_cells_of_absorbtion_bin(self):
        cuts = torusmc.read_ttau(self.dir)
        g = self.grid
        source = self.source_cell()[0]
        heated = 0
        for axis, cut in cuts.items():
            # Octant model: each cut runs along its axis from the corner through the first
            # main cube of every row, netz cells per main cube.
            index = {"x": lambda i: (i, 0, 0), "y": lambda i: (0, i, 0), "z": lambda i: (0, 0, i)}
            self.assertEqual(len(cut.lp), sum(g.netz[index[axis](i)] for i in range(50)), axis)
            self.assertAlmostEqual(cut.far_face / (50 * g.dgw), 1.0, places=3)
            self.assertEqual(cut.position[0], 0.0)
            self.assertTrue(np.all(np.diff(cut.tau_v) >= 0), axis)
            rec = self.cells[cut.lp - 1]
            np.testing.assert_allclose(cut.density, rec["rho"], rtol=6e-3)
            # The temperatures of L.Ttau have three digits. The cuts are written before the
            # source cell gets its negative markers.
            plain = cut.lp != source
            heated += np.count_nonzero(cut.t_si[plain] > 0)
            self.assertGreaterEqual(cut.t_si[~plain].min(initial=0), 0)
            np.testing.assert_allclose(cut.t_si[plain], rec["tsi"][plain], rtol=6e-3)
            np.testing.assert_allclose(cut.t_c[plain], rec["tc"][plain], rtol=6e-3)
            centres = torusmc.cell_centres(g, cut.lp)[:, "xyz".index(axis)]
            np.testing.assert_allclose(cut.centre, centres, rtol=2e-3)
        self.assertGreater(heated, 0)  # the comparison of temperatures is not one of zeros

    def test_temperatures_turn_back_into_the_packets_mc_counted(self):
        # Through the emission table built from the run's Kappa.tab, each cell's temperature
        # gives back the packets it absorbed; L.Ttau lists mc's own counts along the cuts.
        # A cell heated through path lengths stores its count truncated to whole packets, so
        # its temperature stands for n to n + 1 packets; with discrete absorptions counted
        # (mc --discrete-thick-cells) a thick cell's count is exact. L.Ttau keeps three digits
        # of T and of the density: q ~ T^5.5 allows about 3 %.
        table = torusmc.emission_table(self.dir)
        kappa_max = temperature.strongest_absorption(torusmc.read_kappa(self.dir), self.spek.fd)
        everywhere = temperature.path_lengths_everywhere(self.dir)
        source = self.source_cell()[0]
        compared = 0
        for cut in torusmc.read_ttau(self.dir).values():
            i, j, k, _, _, _ = torusmc.cell_indices(self.grid, cut.lp)
            h = self.grid.dgw / self.grid.netz[i - 1, j - 1, k - 1]
            thin = ~(cut.density * h * kappa_max > temperature.THIN_TAU) | everywhere
            heated = (cut.t_si > 0) & (cut.lp != source)
            packets = temperature.cell_packets(table, cut.t_si, h**3 * cut.density,
                                               self.spek.epak)
            exact = heated & ~thin & (cut.n_si > 0)
            np.testing.assert_allclose(packets[exact], cut.n_si[exact], rtol=0.04)
            truncated = heated & thin
            n = cut.n_si[truncated]
            self.assertTrue(np.all(packets[truncated] >= 0.96 * n), packets[truncated] / n)
            self.assertTrue(np.all(packets[truncated] < 1.04 * (n + 1)),
                            packets[truncated] - n)
            compared += int(exact.sum()) + int(truncated.sum())
        self.assertGreater(compared, 10)

    def test_plot_writes_the_three_pictures(self):
        import matplotlib.image

        out = os.path.join(self.tmp, "pictures")
        self.assertEqual(plot.main([self.dir, "--out", out, "--pixels", "120"]), 0)
        for name, _, _, _ in plot.PICTURES:
            path = os.path.join(out, name)
            with open(path, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", name)
            image = matplotlib.image.imread(path)
            self.assertGreater(min(image.shape[:2]), 300, name)
            self.assertGreater(float(image[..., :3].std()), 0.01, name)  # not a blank canvas

    def test_run_record_describes_this_run(self):
        with open(os.path.join(self.dir, "output", "run.json")) as f:
            run = json.load(f)
        self.assertEqual(run["state"], "complete")
        self.assertEqual(run["threads"], 2)
        # The files this model reads, each with the checksum of its contents.
        self.assertEqual(sorted(run["input_sha256"]), sorted(
            "input/" + n for n in ("mt.ini", "mc.inp", "d.q.aCSiGr", "yDiffEq25.tab",
                                   "observers.inp")))
        for name, digest in run["input_sha256"].items():
            self.assertEqual(sha256(os.path.join(self.dir, name)), digest, name)
        digest = sha256(os.path.join(self.dir, "output", "pah.out_spektrum.inp"))
        self.assertEqual(run["spektrum_sha256"], digest)
        self.assertEqual(run["spectra"]["spektrum_sha256"], digest)
        self.assertEqual(run["packets_per_bin"], NZYK)
        self.assertEqual(run["packets_launched"], NZYK * 255)
        self.assertEqual(run["packets_escaped"], self.spek.escaped_packets)
        lines = self.mc_out.split("\n")
        at = next(n for n, line in enumerate(lines) if "Luminosity: input" in line)
        ratio = float(lines[at + 1].split()[2])  # printed with three digits
        self.assertAlmostEqual(run["luminosity_ratio"] / ratio, 1.0, delta=0.006)

    def test_plot_refuses_a_run_that_did_not_finish(self):
        # The files of the run, under a run record that says the run was still going.
        stale = os.path.join(self.tmp, "stale")
        os.makedirs(os.path.join(stale, "output"))
        for name in os.listdir(os.path.join(self.dir, "output")):
            if name != "run.json":
                os.symlink(os.path.join(self.dir, "output", name),
                           os.path.join(stale, "output", name))
        with open(os.path.join(self.dir, "output", "run.json")) as f:
            run = json.load(f)
        run["state"] = "running"
        with open(os.path.join(stale, "output", "run.json"), "w") as f:
            json.dump(run, f)
        out = os.path.join(self.tmp, "stale_pictures")
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            self.assertEqual(plot.main([stale, "--out", out]), 1)
        self.assertIn("did not finish: its state is 'running'", err.getvalue())
        self.assertEqual(os.listdir(out), [])
        self.assertEqual(plot.main([stale, "--out", out, "--pixels", "60", "--no-run-check"]), 0)
        # The example's observers add their SEDs and the image of observer 2.
        self.assertEqual(sorted(os.listdir(out)),
                         sorted([p[0] for p in plot.PICTURES]
                                + ["sed_observers.png", "image_observer_2.png"]))

    def test_plot_names_what_is_missing(self):
        empty = os.path.join(self.tmp, "empty")
        os.makedirs(os.path.join(empty, "output"))
        shutil.copy(os.path.join(self.dir, "output", "L.Ttau"), os.path.join(empty, "output"))
        self.assertEqual(plot.main([empty, "--no-run-check"]), 1)
        self.assertEqual(os.listdir(os.path.join(empty, "plots")), [])


if __name__ == "__main__":
    unittest.main()
