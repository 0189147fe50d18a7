"""The readers on small files written here byte by byte: record framing, the orientation of
two-dimensional arrays, the cell numbering of a grid with unequal main cubes."""

import fcntl
import hashlib
import json
import os
import struct
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import torusmc  # noqa: E402
from torusmc import readers  # noqa: E402


def record(payload):
    return struct.pack("<I", len(payload)) + payload + struct.pack("<I", len(payload))


def finish_run(directory, **changes):
    """The run record of a complete run whose photon-count record is the one in directory (an
    empty record is written when there is none), its SEDs composed by spectra; ``changes``
    replace members of the record."""
    spektrum = os.path.join(directory, "pah.out_spektrum.inp")
    if not os.path.exists(spektrum):
        with open(spektrum, "wb") as f:
            f.write(record(bytes(readers.SPEKTRUM_RECORD_BYTES)))
    with open(spektrum, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    run = {"state": "complete", "pid": 4321, "host": "node7", "started": "2025-01-02T03:04:05",
           "spektrum_sha256": digest, "spectra": {"spektrum_sha256": digest}}
    run.update(changes)
    with open(os.path.join(directory, "run.json"), "w") as f:
        json.dump(run, f)


# 2 x 2 x 3 main cubes of edge 2 cm with 0 to 3 sub-cubes per edge; main cubes are numbered
# with i outermost and k innermost, their cells consecutively with u outermost, w innermost.
DGW = 2.0
NETZ = np.array([[[3, 1, 0], [2, 1, 1]], [[1, 0, 2], [1, 1, 1]]])


def write_grid(directory, netz=NETZ, ncells=None):
    nx, ny, nz = netz.shape
    counts = np.where(netz > 0, netz**3, 0)
    data = record(struct.pack("<i", int(counts.sum()) if ncells is None else ncells))
    data += record(struct.pack("<3d", DGW, 0.5, 5.0))
    for i in range(nx):
        for j in range(ny):
            for k in range(nz):
                data += record(struct.pack("<4i", i + 1, j + 1, k + 1, int(netz[i, j, k])))
    with open(os.path.join(directory, "grid.bin"), "wb") as f:
        f.write(data)


def expected_cells(netz=NETZ):
    """(lp, i, j, k, u, v, w, centre) of every cell, by direct enumeration."""
    out = []
    lp = 1
    nx, ny, nz = netz.shape
    for i in range(1, nx + 1):
        for j in range(1, ny + 1):
            for k in range(1, nz + 1):
                n = netz[i - 1, j - 1, k - 1]
                h = DGW / n if n > 0 else 0
                for u in range(1, n + 1):
                    for v in range(1, n + 1):
                        for w in range(1, n + 1):
                            centre = [(c - 1) * DGW + (s - 0.5) * h
                                      for c, s in ((i, u), (j, v), (k, w))]
                            out.append((lp, i, j, k, u, v, w, centre))
                            lp += 1
    return out


def write_cells(directory, cells):
    with open(os.path.join(directory, "absorbtion.bin"), "wb") as f:
        for lp, i, j, k, u, v, w, _ in cells:
            # Temperatures that encode the cell: tsi = 10 lp, tc = lp + 0.5, rho = 1e-20 lp.
            f.write(record(struct.pack("<7i3d", lp, i, j, k, u, v, w, 10.0 * lp, lp + 0.5,
                                       1e-20 * lp)))


class GridAndCells(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.cells = expected_cells()
        write_grid(self.dir)
        write_cells(self.dir, self.cells)
        finish_run(self.dir)

    def tearDown(self):
        self.tmp.cleanup()

    def test_grid_numbering_and_centres_match_the_enumeration(self):
        grid = torusmc.read_grid(self.dir)
        self.assertEqual(grid.ncells, len(self.cells))
        self.assertEqual(grid.shape, (2, 2, 3))
        self.assertEqual((grid.dgw, grid.rinner, grid.router), (DGW, 0.5, 5.0))
        np.testing.assert_array_equal(grid.netz, NETZ)
        lp = np.array([c[0] for c in self.cells])
        ijkuvw = np.array([c[1:7] for c in self.cells])
        np.testing.assert_array_equal(np.stack(torusmc.cell_indices(grid, lp), axis=1), ijkuvw)
        centres = np.array([c[7] for c in self.cells])
        np.testing.assert_allclose(torusmc.cell_centres(grid), centres, rtol=0, atol=1e-12)
        np.testing.assert_allclose(torusmc.cell_centres(grid, 5), centres[4], atol=1e-12)
        # Every centre lies in its own cell; points outside the grid and in empty main cubes
        # belong to no cell.
        np.testing.assert_array_equal(torusmc.cell_at(grid, centres), lp)
        outside = [[-0.1, 1, 1], [4.0, 1, 1], [1, 1, 6.0], [1, 1, 4.5], [3, 1, 2.5]]
        np.testing.assert_array_equal(torusmc.cell_at(grid, outside), 0)
        with self.assertRaises(IndexError):
            torusmc.cell_indices(grid, [len(self.cells) + 1])

    def test_cells_are_mapped_not_read_and_match_their_records(self):
        cells = torusmc.read_cells(self.dir)
        self.assertIsInstance(cells, np.memmap)
        self.assertEqual(len(cells), len(self.cells))
        np.testing.assert_array_equal(cells["lp"], np.arange(1, len(self.cells) + 1))
        np.testing.assert_array_equal(cells["tsi"], 10.0 * cells["lp"])
        np.testing.assert_array_equal(cells["rho"], 1e-20 * cells["lp"])
        grid = torusmc.read_grid(self.dir)
        got = np.stack(torusmc.cell_indices(grid, cells["lp"]), axis=1)
        want = np.stack([cells[f] for f in "ijkuvw"], axis=1)
        np.testing.assert_array_equal(got, want)

    def test_plane_through_the_corner_source_samples_the_cells_on_it(self):
        grid = torusmc.read_grid(self.dir)
        cells = torusmc.read_cells(self.dir)
        # Plane x = 0 of an octant model, y and z from 0 to 6 cm in 6 x 6 pixels of 1 cm.
        image, (a, b) = torusmc.plane_through_source(grid, cells, idim3=0, axis=0,
                                                     extent=(0.0, 6.0), pixels=6)
        np.testing.assert_allclose(a, np.arange(6) + 0.5)
        for row, z in enumerate(b):
            for col, y in enumerate(a):
                lp = torusmc.cell_at(grid, [0.0, y, z])
                want = 10.0 * lp if lp > 0 else np.nan
                np.testing.assert_equal(image[row, col], want)
        # Main cube (1,1,1) has 3 sub-cubes per edge: pixel (y, z) = (0.5, 0.5) is its cell
        # u = v = w = 1, i.e. lp 1; (y, z) = (2.5, 0.5) lies in cube (1,2,1) with 2 per edge.
        self.assertEqual(image[0, 0], 10.0)
        self.assertEqual(image[0, 2], 10.0 * (27 + 1 + 1))  # after cubes (1,1,1..3): 27+1+0
        self.assertTrue(np.isnan(image[0, 4]))  # y beyond the grid
        self.assertTrue(np.isnan(image[5, 0]))  # main cube (1,1,3) holds no cells

    def test_plane_through_the_centre_of_a_3d_model(self):
        grid = torusmc.read_grid(self.dir)
        cells = torusmc.read_cells(self.dir)
        np.testing.assert_array_equal(grid.source_position(1), [2.0, 2.0, 3.0])
        # Plane z = 3 (main cubes k = 2, one cell each where not empty), x and y within 2 cm
        # of the source, 2 x 2 pixels centred at offsets -1 and +1.
        image, _ = torusmc.plane_through_source(grid, cells, idim3=1, axis=2,
                                                extent=(-2.0, 2.0), pixels=2)
        # Rows run along y, columns along x; first cells of cubes (1,1,2), (2,1,2) (empty),
        # (1,2,2) and (2,2,2): 28, -, 37, 49.
        np.testing.assert_array_equal(image, [[280.0, np.nan], [370.0, 490.0]])

    def test_damaged_files_are_refused(self):
        path = os.path.join(self.dir, "absorbtion.bin")
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) - 1)
        with self.assertRaises(torusmc.FormatError):
            torusmc.read_cells(self.dir)
        write_grid(self.dir, ncells=len(self.cells) + 1)  # record 1 disagrees with the cubes
        with self.assertRaises(torusmc.FormatError):
            torusmc.read_grid(self.dir)


class SpektrumRecord(unittest.TestCase):
    def make(self, directory, length=readers.SPEKTRUM_RECORD_BYTES):
        body = bytearray(readers.SPEKTRUM_RECORD_BYTES)
        # Every item gets values that tell its position: item number times 1000 plus index.
        for number, (name, dtype, count, offset) in enumerate(readers._SPEKTRUM_ITEMS, 1):
            values = np.arange(count, dtype=dtype) + 1000 * number
            body[offset : offset + values.nbytes] = values.tobytes()
        path = os.path.join(directory, "pah.out_spektrum.inp")
        with open(path, "wb") as f:
            f.write(struct.pack("<I", length) + bytes(body) + struct.pack("<I", length))
        finish_run(directory)
        return path

    def test_items_land_at_their_offsets_with_rows_fastest(self):
        with tempfile.TemporaryDirectory() as d:
            r = torusmc.read_spektrum(self.make(d))
        names = [item[0] for item in readers._SPEKTRUM_ITEMS]
        base = {name: 1000 * (n + 1) for n, name in enumerate(names)}
        self.assertEqual(r.epak, base["epak"])
        self.assertEqual(r.idim3, base["idim3"])
        self.assertEqual(r.welmud.shape, (511,))
        self.assertEqual(r.welmud[510], base["welmud"] + 510)
        self.assertEqual(r.iphd.shape, (511, 9))
        # Dust row l, direction bin m sits at (l - 1) + 511 (m - 1) in the file.
        self.assertEqual(r.iphd[0, 1], base["iphd"] + 511)
        self.assertEqual(r.iphs[510, 8], base["iphs"] + 511 * 9 - 1)
        self.assertEqual(r.iphsmax.shape, (511, 3))
        self.assertEqual(r.iphsmax[3, 2], base["iphsmax"] + 3 + 2 * 511)
        np.testing.assert_array_equal(r.ang_sectionmax, base["ang_sectionmax"] + np.arange(3))

    def test_a_wrong_length_marker_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            path = self.make(d, length=readers.SPEKTRUM_RECORD_BYTES - 1)
            with self.assertRaises(torusmc.FormatError):
                torusmc.read_spektrum(path)


class RunRecordCheck(unittest.TestCase):
    """Files that the run record does not show to come from one finished run are refused with
    the reason, and read all the same with check_run=False."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        with open(os.path.join(self.dir, "theta_1.out"), "w") as f:
            f.write("header\n" + "1 2 3 4 5 6 7\n" * readers.N_DUST)

    def tearDown(self):
        self.tmp.cleanup()

    def damage_record(self):
        with open(os.path.join(self.dir, "run.json"), "w") as f:
            f.write("{")

    def test_untrusted_folders_are_refused_with_the_reason(self):
        cases = [
            ("no record", lambda: os.unlink(os.path.join(self.dir, "run.json")),
             "holds no run record"),
            ("damaged record", self.damage_record, "is not a readable run record"),
            ("killed run", lambda: finish_run(self.dir, state="running"),
             "(process 4321 on host node7, started 2025-01-02T03:04:05) did not finish: its "
             "state is 'running' (it was killed or crashed)"),
            ("failed run", lambda: finish_run(self.dir, state="failed", failure="disk full"),
             "its state is 'failed': disk full"),
            ("record of another run", lambda: finish_run(self.dir, spektrum_sha256="0" * 64),
             "is not the photon-count record of the run"),
            ("SEDs of another record", lambda: finish_run(self.dir, spectra={}),
             "were not composed by spectra"),
        ]
        for name, spoil, why in cases:
            with self.subTest(name):
                finish_run(self.dir)
                torusmc.read_direction_sed(self.dir, 1)
                spoil()
                with self.assertRaises(torusmc.RunRecordError) as e:
                    torusmc.read_direction_sed(self.dir, 1)
                self.assertIn(why, str(e.exception))
                self.assertIn("check_run=False", str(e.exception))
                torusmc.read_direction_sed(self.dir, 1, check_run=False)
        # Only the SED readers ask for spectra's part.
        torusmc.read_spektrum(self.dir)

    def test_a_run_that_holds_the_lock_is_still_running(self):
        finish_run(self.dir, state="running")
        with open(os.path.join(self.dir, ".run.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            with self.assertRaisesRegex(torusmc.RunRecordError, r"\(it is still running\)"):
                torusmc.read_spektrum(self.dir)


class ObserverSeds(unittest.TestCase):
    """The observer SEDs: header values, the twelve columns, the files of a folder in the
    order of their numbers, and damaged files refused."""

    HEAD = ("# lambda total sig_total direct sig_direct scattered sig_scat dust sig_dust pah "
            "sig_pah src\n# [um] [Jy] [Jy] [Jy] [Jy] [Jy] [Jy] [Jy] [Jy] [Jy] [Jy] [-]\n"
            "# Observer SED (peel-off estimator)\n"
            "# theta =  {t:7.4f} deg (from the z axis), phi =  12.5000 deg (from the x axis)\n"
            "# distance =  3.08570E+24 cm\n# F_nu [Jy]\n")

    def write(self, directory, n, theta, rows=readers.N_DUST, head=None):
        os.makedirs(os.path.join(directory, "output"), exist_ok=True)
        with open(os.path.join(directory, "output", f"observer_{n}.sed"), "w") as f:
            f.write(self.HEAD.format(t=theta) if head is None else head)
            for l in range(rows):
                f.write(" ".join(str(v) for v in [1300.0 / (l + 1)] + [float(n)] * 10 + [l % 3])
                        + "\n")

    def test_header_columns_and_order(self):
        with tempfile.TemporaryDirectory() as d:
            for n, theta in ((10, 90.0), (2, 60.0), (1, 30.0)):
                self.write(d, n, theta)
            seds = torusmc.read_observer_seds(d, check_run=False)
            self.assertEqual([s.theta_deg for s in seds], [30.0, 60.0, 90.0])
            s = seds[2]
            self.assertEqual((s.phi_deg, s.distance_cm), (12.5, 3.0857e24))
            self.assertEqual(s.wavelength_um[1], 650.0)
            self.assertTrue(np.all(s.pah_err == 10.0))
            self.assertEqual(list(s.source_row[:4]), [0, 1, 2, 0])

    def test_damaged_files_are_refused(self):
        with tempfile.TemporaryDirectory() as d:
            self.write(d, 1, 30.0, rows=20)
            with self.assertRaisesRegex(torusmc.FormatError, r"observer_1.sed: table of shape"):
                torusmc.read_observer_sed(d, 1, check_run=False)
            self.write(d, 2, 30.0, head="# no header\n")
            with self.assertRaisesRegex(torusmc.FormatError, "no observer header"):
                torusmc.read_observer_sed(d, 2, check_run=False)


class ObserverImages(unittest.TestCase):
    def test_cube_and_keywords(self):
        from astropy.io import fits

        with tempfile.TemporaryDirectory() as d:
            cube = np.arange(2 * 3 * 3, dtype=float).reshape(2, 3, 3)
            h = fits.Header()
            for k, v in (("NWAVE", 2), ("WAVE1", 2.2), ("WAVE2", 12.0), ("PIXSCALE", 1e17),
                         ("PIXARCS", 0.5), ("FOV", 3e17), ("THETA", 60.0), ("PHI", 45.0),
                         ("DISTANCE", 3e24)):
                h[k] = v
            fits.PrimaryHDU(cube, h).writeto(os.path.join(d, "observer_2.fits"))
            im = torusmc.read_observer_image(os.path.join(d, "observer_2.fits"), check_run=False)
            self.assertEqual(im.data.shape, (2, 3, 3))
            self.assertEqual(im.data[1, 2, 0], cube[1, 2, 0])
            self.assertEqual(list(im.wavelength_um), [2.2, 12.0])
            self.assertEqual((im.theta_deg, im.pixel_cm), (60.0, 1e17))
            self.assertIsNone(im.error)  # a file written before the error cube
            err = fits.ImageHDU(0.1 * cube, name="ERROR")
            fits.HDUList([fits.PrimaryHDU(cube, h), err]).writeto(os.path.join(d, "observer_4.fits"))
            im = torusmc.read_observer_image(os.path.join(d, "observer_4.fits"), check_run=False)
            self.assertEqual(im.error[1, 2, 0], 0.1 * cube[1, 2, 0])
            bad = fits.ImageHDU(cube[:1], name="ERROR")
            fits.HDUList([fits.PrimaryHDU(cube, h), bad]).writeto(os.path.join(d, "observer_5.fits"))
            with self.assertRaisesRegex(torusmc.FormatError, "extension ERROR of shape"):
                torusmc.read_observer_image(os.path.join(d, "observer_5.fits"), check_run=False)
            del h["FOV"]
            fits.PrimaryHDU(cube, h).writeto(os.path.join(d, "observer_3.fits"))
            with self.assertRaisesRegex(torusmc.FormatError, "FOV"):
                torusmc.read_observer_image(os.path.join(d, "observer_3.fits"), check_run=False)


class LambdaFLambda(unittest.TestCase):
    def test_one_jansky_at_one_micrometre(self):
        # nu F_nu = c / lambda * 1e-23 erg s^-1 cm^-2 Hz^-1 = 2.998e14 Hz * 1e-23.
        self.assertAlmostEqual(torusmc.lambda_f_lambda(1.0, 1.0) / 2.99792458e-9, 1.0, places=12)


class NamedTables(unittest.TestCase):
    """The tables of fixed layout without a reader of their own: their columns named as
    docs/output_files.md names them, read from text in the files' own formats."""

    # file name -> header line and rows as the programs write them
    FILES = {
        "photoncheck.out": ("    lambda      star      dust\n",
                            "    2.0000E+03           0          17           0           9"
                            "           0           3\n"
                            "    1.5000E+00          40          12          30           8"
                            "          20           1\n"),
        "Kappa.tab": ("wel      K_abs_ac   K_sca_ac  K_abs_si  K_sca_si  K_tot\n",
                      "  1.00E-01  2.00E+00  3.00E+00  4.00E+00  5.00E+00  1.40E+01\n"
                      "  5.54E-05  5.88E+03  5.98E+03  2.22E+03  1.39E+04  2.80E+04\n"),
        "L.Extin_wd": ("weld        C_ext_ac   C_sca_ac   g_ac     C_ext_si   C_sca_si   g_si"
                       "     C_abs_pah   C_gas\n",
                       "  1.000E-01  2.000E+00  3.000E+00  4.000E-01  5.000E+00  6.000E+00"
                       "  7.000E-01  8.000E+00  9.000E+00\n"),
        "L.Extin_mrn": ("welmrn    K_ext_ac   K_ext_si   K_abs_pah\n",
                        "  1.000E-01  2.000E+00  3.000E+00  4.000E+00\n"),
        "L.Rosseland": ("T    C_ross   C_planck\n",
                        "  5.00E-01  2.00E-03  3.00E-03\n  5.10E-01  2.10E-03  3.10E-03\n"),
        # "(1p5e9.2, 1x, i9,1x,i9, 1x, 2e10.2)": the negative y touches x
        "Lpah.wo": ("  E         x         y         z         Dis    iabspah  iabs\n",
                    " 3.27E+38 1.00E+18-2.00E+18 3.00E+18 3.74E+18         1        12"
                    "   4.00E+01  5.00E+40\n"),
    }

    def test_columns_named_with_units(self):
        with tempfile.TemporaryDirectory() as d:
            for name, (head, rows) in self.FILES.items():
                with self.subTest(name):
                    path = os.path.join(d, name)
                    with open(path, "w") as f:
                        f.write(head + rows)
                    t = torusmc.read_named_table(path, check_run=False)
                    self.assertEqual(t.names, tuple(c[0] for c in readers.COLUMNS[name]))
                    self.assertEqual(t.data.shape, (rows.count("\n"), len(t.names)))
                    self.assertEqual(t.units[0], {"photoncheck.out": "um", "L.Rosseland": "K",
                                                  "Lpah.wo": "erg"}.get(name, "cm"))
        # Values land in the columns that carry their names.
        self.assertEqual(list(t["y"]), [-2e18])
        self.assertEqual(list(t["iabs"]), [12])
        self.assertEqual(list(t["pahnum"]), [5e40])

    def test_wrong_file_and_wrong_width_refused(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "Kappa.tab")
            with open(path, "w") as f:
                f.write("wel K\n 1.0 2.0 3.0\n")
            with self.assertRaisesRegex(torusmc.FormatError, "3 columns, expected 6"):
                torusmc.read_named_table(path, check_run=False)
            with self.assertRaisesRegex(ValueError, "none of the tables"):
                torusmc.read_named_table(os.path.join(d, "L.Ttau"), check_run=False)

    def test_every_named_column_is_described_in_the_docs(self):
        docs = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                            "output_files.md")
        with open(docs) as f:
            text = f.read()
        for name, columns in readers.COLUMNS.items():
            self.assertIn(f"`{name}`", text)
            for column, unit, _ in columns:
                self.assertIn(f"| `{column}` |", text, f"{name}: {column}")
        # The readers with fields of their own: every field in the docs too.
        for cls in (torusmc.DirectionSed, torusmc.FaceSed, torusmc.Cut):
            for field in cls.__dataclass_fields__:
                if field not in ("axis", "centre", "far_face", "tau_v_total"):
                    self.assertIn(f"`{field}`", text, f"{cls.__name__}.{field}")


if __name__ == "__main__":
    unittest.main()
