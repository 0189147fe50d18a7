"""Tests of the model-library tool. The fast ones check the description, the grid and prepare;
the slow ones run three-model libraries through mc and spectra, on this machine and through a
real one-node Slurm cluster, and collect them.

Environment: MC_BIN (folder of mc, spectra and mcprep; default build/ of this tree),
LIBRARY_SLOW=0 skips the model runs.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "python"))

from torusmc_library import mcinp  # noqa: E402
from torusmc_library.description import Description, DescriptionError  # noqa: E402
from torusmc_library.library import Library, LibraryError, prepare  # noqa: E402

BIN = os.path.abspath(os.environ.get("MC_BIN", os.path.join(REPO, "build")))
MCLIB = os.path.join(REPO, "tools", "library", "mclib")
SLOW = os.environ.get("LIBRARY_SLOW", "1") != "0"
BASE = None  # an example working directory made by mcprep, shared by all tests
TMP = None
LAYOUT = None  # the parameter-file layout of the mc under test


def setUpModule():
    global BASE, TMP, LAYOUT
    LAYOUT = mcinp.layout(os.path.join(BIN, "mc"))
    TMP = tempfile.mkdtemp(prefix="mclib_test_")
    BASE = os.path.join(TMP, "base")
    r = subprocess.run([os.path.join(BIN, "mcprep"), "example", BASE], capture_output=True,
                       text=True)
    if r.returncode != 0:
        raise RuntimeError("mcprep example failed: " + r.stdout + r.stderr)


def tearDownModule():
    shutil.rmtree(TMP, ignore_errors=True)


def slurp(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"errors": "replace"})) as f:
        return f.read()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def description(folder, body, base=None, output="lib"):
    """A description file whose first lines name the base and the output folder."""
    head = 'base = "%s"\noutput = "%s"\n' % (base or BASE, output)
    return write(os.path.join(folder, "lib.toml"), head + body)


def mclib(*args, timeout=900):
    return subprocess.run(["/usr/bin/python3", MCLIB, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=timeout)


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=TMP)


class GridExpansion(Folder):
    def test_full_grid_order_ranges_and_list_mode(self):
        cases = [
            # (body, expected [changes of each model] in index order)
            ("[parameters]\np2 = [50, 100]\nnzyk = [1, 2]\n",
             [{"p2": 50.0, "nzyk": 1}, {"p2": 50.0, "nzyk": 2},
              {"p2": 100.0, "nzyk": 1}, {"p2": 100.0, "nzyk": 2}]),
            ("[parameters]\ntstar = { from = 1e4, to = 3e4, num = 3 }\n",
             [{"tstar": 1e4}, {"tstar": 2e4}, {"tstar": 3e4}]),
            ("[parameters]\nlquelle = { from = 1e44, to = 1e46, num = 3, scale = \"log\" }\n",
             [{"lquelle": 1e44}, {"lquelle": 1e45}, {"lquelle": 1e46}]),
            # an integer range by step, ending below 'to' where the step does not reach it
            ("[parameters]\nnzyk = { from = 2, to = 7, step = 2 }\nidim3 = 0\n",
             [{"nzyk": 2, "idim3": 0}, {"nzyk": 4, "idim3": 0}, {"nzyk": 6, "idim3": 0}]),
            ("grid = \"list\"\n[parameters]\nnzyk = 2\n[[model]]\np2 = 30\n"
             "[[model]]\np2 = 40\nrinner = 2e18\n",
             [{"nzyk": 2, "p2": 30.0}, {"nzyk": 2, "p2": 40.0, "rinner": 2e18}]),
            ("", [{}]),  # no parameters: one model, the base itself
        ]
        for body, expected in cases:
            with self.subTest(body=body):
                d = Description(description(self.dir, body), BIN)
                got = [m["changes"] for m in d.models]
                self.assertEqual(len(got), len(expected))
                for g, e in zip(got, expected):
                    self.assertEqual(g.keys(), e.keys())
                    for k in e:
                        self.assertAlmostEqual(g[k], e[k], delta=1e-12 * abs(e[k]))
                        self.assertIs(type(g[k]), type(e[k]), k)
                self.assertEqual([m["index"] for m in d.models], list(range(len(expected))))
                for m in d.models:  # the rest of each model is the base
                    for k, v in d.base.values.items():
                        self.assertEqual(m["values"][k], m["changes"].get(k, v))

    def test_indices_are_stable_and_follow_the_values(self):
        body = "[parameters]\np2 = [50, 100, 150]\ntstar = [1e4, 2e4]\n"
        a = Description(description(self.dir, body), BIN).models
        b = Description(description(self.dir, body), BIN).models
        self.assertEqual([m["changes"] for m in a], [m["changes"] for m in b])
        # index = 2 * (position of p2) + position of tstar
        for m in a:
            i = [50.0, 100.0, 150.0].index(m["changes"]["p2"]) * 2 + \
                [1e4, 2e4].index(m["changes"]["tstar"])
            self.assertEqual(m["index"], i)


class Refusals(Folder):
    def test_refused_descriptions_name_file_and_line(self):
        no_frgrid = os.path.join(self.dir, "nofrgrid")
        cases = [
            # (body after the base and output lines, line, words the message must hold)
            ("[parameters]\nnzyk = 2\ncloud = [1, 2]\n", 5, "unknown parameter 'cloud'"),
            ("threads = 2\nfoo = 1\n", 4, "unknown setting 'foo'"),
            ("[parameters]\ndgw = [1e18, 2e18]\n", 4, "dgw cannot be varied"),
            ("[parameters]\nmodel = 13\n", 3, "model = 13: this build of mc computes density "
             "model 14 only"),
            ("[parameters]\nnpar = 8\n", 4, "npar cannot be varied"),
            ("[parameters]\nnx = [50, 49]\n", 3, "nx = 49"),
            ("[parameters]\nnzyk = 115000\n", 3, "PAH event tables"),
            ("[parameters]\njpah = 0\nnzyk = 200000\niquelle = 3\n", 3, "iquelle = 3"),
            ("[parameters]\nlasi = [0, 1]\n", 3, "lasi lesi = 0 12"),
            ("[parameters]\nrinner = [0.0]\n", 3, "rinner = 0: the inner radius"),
            ("[parameters]\niquelle = 2\n", 3, "frgrid.tab"),
            ("[parameters]\np2 = []\n", 4, "list of values is empty"),
            ("grid = \"list\"\n[parameters]\nnzyk = 2\n", 3, "library would be empty"),
            ("grid = \"list\"\n[[model]]\np2 = 5\n[[model]]\nnzyk = 200000\n", 6,
             "model 1 (nzyk=200000) would be refused"),
            ("grid = \"list\"\n[[model]]\np2 = 5\n[[model]]\np2 = 5\n", 6, "repeats model 0"),
            ("[parameters]\nnzyk = 2.5\n", 4, "nzyk takes integers"),
            ("[parameters]\nnzyk = { from = 1, to = 2, num = 3 }\n", 4, "takes integers"),
            ("[parameters]\ntstar = { from = -1, to = 5, num = 3, scale = \"log\" }\n", 4,
             "positive ends"),
            ("[parameters]\ntstar = [1e4, 1e4]\n", 4, "given twice"),
            ("[parameters]\nnzyk = \"3\"\n", 4, "not a number"),
            ("streams = \"some\"\n", 3, "streams must be"),
            ("[slurm]\noptions = [\"--time=1\\n#SBATCH --x\"]\n", 4, "not one sbatch option"),
            ("[parameters\n", 3, "line 3"),  # a TOML syntax error, as tomllib words it
        ]
        for body, line, words in cases:
            with self.subTest(body=body):
                path = description(self.dir, body)
                with self.assertRaises(DescriptionError) as e:
                    Description(path, BIN)
                msg = str(e.exception)
                self.assertIn(words, msg)
                self.assertTrue(msg.startswith(path + ":"), msg)
                if "line 3" != words:
                    self.assertTrue(msg.startswith("%s:%d:" % (path, line)), msg)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "lib")))
        # a base without a table that a model needs is refused as well
        shutil.copytree(BASE, no_frgrid, symlinks=True)
        os.unlink(os.path.join(no_frgrid, "input", "yDiffEq25.tab"))
        with self.assertRaisesRegex(DescriptionError, "yDiffEq25.tab"):
            Description(description(self.dir, "", base=no_frgrid), BIN)

    def test_command_refuses_before_creating_anything(self):
        path = description(self.dir, "[parameters]\nnx = 10\n")
        r = mclib("prepare", path)
        self.assertEqual(r.returncode, 2)
        self.assertIn("%s:3:" % path, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "lib")))


class AgreesWithMc(Folder):
    """The tool's check is mc's own: on a table of impossible values it refuses each model
    with the words `mc --check-input` uses in the model's working directory, and mc itself
    refuses to run there, with status 1 and nothing written into output/."""

    CASES = [
        # (values of the one model, what the message starts with)
        ({"nzyk": 0}, "nzyk = 0: "),
        ({"nzyk": 115000}, "nzyk = 115000: "),
        ({"dist": 0.0}, "dist = 0: "),
        ({"lquelle": -1e45}, "lquelle = -1e+45: "),
        ({"iquelle": 0, "tstar": 0.0}, "tstar = 0: "),
        ({"p1": -3e-22}, "p(1) = -3e-22: "),
        ({"p2": -5.0}, "p(2) = -5: "),
        ({"jpah": 2}, "jpah = 2: "),
        ({"abupah": -0.1}, "abupah = -0.1: "),
        ({"nx": 49}, "nx = 49: "),
        ({"lac": 0}, "lac lec = 0 12: "),
    ]

    def working_directory(self, values):
        """A copy of the base (tables linked) whose mc.inp holds the values."""
        d = tempfile.mkdtemp(dir=self.dir)
        os.makedirs(os.path.join(d, "input"))
        os.makedirs(os.path.join(d, "output"))
        for name in os.listdir(os.path.join(BASE, "input")):
            if name != "mc.inp":
                os.symlink(os.path.join(BASE, "input", name), os.path.join(d, "input", name))
        base = mcinp.ParameterFile(slurp(os.path.join(BASE, "input", "mc.inp")), LAYOUT)
        write(os.path.join(d, "input", "mc.inp"), base.text_with(values))
        return d

    def test_refusals_are_mcs_own(self):
        env = dict(os.environ, OMP_NUM_THREADS="2")
        for values, start in self.CASES:
            with self.subTest(values=values):
                d = self.working_directory(values)
                check = subprocess.run([os.path.join(BIN, "mc"), "--check-input"], cwd=d,
                                       capture_output=True, text=True, env=env)
                self.assertEqual(check.returncode, 1)
                said = [x[len("input/mc.inp: "):] for x in check.stdout.splitlines()
                        if x.startswith("input/mc.inp: " + start)]
                self.assertEqual(len(said), 1, check.stdout)

                body = "[parameters]\n" + "".join("%s = %r\n" % kv for kv in values.items())
                with self.assertRaises(DescriptionError) as e:
                    Description(description(self.dir, body), BIN)
                self.assertIn("would be refused by mc: " + said[0], str(e.exception))

                run = subprocess.run([os.path.join(BIN, "mc")], cwd=d, capture_output=True,
                                     text=True, env=env, stdin=subprocess.DEVNULL)
                self.assertEqual(run.returncode, 1)
                # Historic refusals keep their own words and give mc's named message on
                # standard error beside them; all others stop with the same text.
                if start.startswith(("nx ", "nzyk = 115000")):
                    self.assertEqual(run.stderr.splitlines()[0], said[0])
                else:
                    self.assertEqual(run.stderr, "STOP " + said[0] + "\n")
                self.assertEqual([f for f in os.listdir(os.path.join(d, "output"))
                                  if f != ".run.lock"], [])


class MissingModules(Folder):
    def test_collect_without_h5py_names_the_debian_package(self):
        from contextlib import redirect_stderr
        import io
        from torusmc_library import cli

        lib = prepare(Description(description(self.dir, "threads = 1\n"), BIN), BIN,
                      out=lambda s: None)
        saved = sys.modules.get("h5py")
        sys.modules["h5py"] = None  # an import of h5py now fails, as without the package
        try:
            err = io.StringIO()
            with redirect_stderr(err):
                status = cli.main(["collect", lib.folder])
        finally:
            if saved is None:
                del sys.modules["h5py"]
            else:
                sys.modules["h5py"] = saved
        self.assertEqual(status, 2)
        self.assertIn("mclib collect needs the Python module h5py", err.getvalue())
        self.assertIn("install the Debian package python3-h5py (bash "
                      "scripts/install_library_deps.sh", err.getvalue())


class ParameterFile(unittest.TestCase):
    def test_changes_keep_labels_and_notes(self):
        with open(os.path.join(BASE, "input", "mc.inp")) as f:
            text = f.read()
        p = mcinp.ParameterFile(text, LAYOUT)
        changed = p.text_with({"p2": 50.0, "nzyk": 7, "rinner": 2.5e18, "jgas": 1})
        q = mcinp.ParameterFile(changed, LAYOUT)
        for k, v in p.values.items():
            want = {"p2": 50.0, "nzyk": 7, "rinner": 2.5e18, "jgas": 1}.get(k, v)
            self.assertEqual(q.values[k], want, k)
        old, new = text.splitlines(), changed.splitlines()
        self.assertEqual(len(old), len(new))
        differ = [i for i, (a, b) in enumerate(zip(old, new)) if a != b]
        self.assertEqual(len(differ), 4)  # the lines of p(2), the source, the radii, the switches
        p2 = [b for b in new if "p(2)" in b][0]
        self.assertTrue(p2.startswith("50.0 ") and p2.endswith("p(2) number of torus clouds"), p2)

    def test_unreadable_base_lines(self):
        good = slurp(os.path.join(BASE, "input", "mc.inp")).splitlines()
        cases = [
            (good[:1] + ["0 0"] + good[2:], "mc.inp:2: holds 2 of the 3 values"),
            (good[:16] + ["1 1e45 35000 1e7 x"] + good[17:], "mc.inp:17: cannot read an integer"),
            (good[:10], "ends at line 11"),
        ]
        for lines, words in cases:
            with self.subTest(words=words):
                with self.assertRaises(mcinp.ParameterFileError) as e:
                    mcinp.ParameterFile("\n".join(lines) + "\n", LAYOUT, "mc.inp")
                self.assertIn(words, str(e.exception))

    def test_cell_estimate_of_the_example(self):
        # mc builds 27,928,128 cells for the example; the estimate counts the cloud blocks in
        # full and must stay within one per cent above
        v = mcinp.ParameterFile(slurp(os.path.join(BASE, "input", "mc.inp")), LAYOUT).values
        n = mcinp.estimated_cells(v)
        self.assertGreaterEqual(n, 27928128)
        self.assertLess(n, 27928128 * 1.01)


class Prepare(Folder):
    def prepared(self, body, output="lib"):
        lines = []
        lib = prepare(Description(description(self.dir, body, output=output), BIN), BIN,
                      out=lines.append)
        return lib, lines

    def test_models_streams_links_and_disk_statement(self):
        lib, lines = self.prepared("threads = 2\n[parameters]\nnzyk = [1, 2, 3]\n")
        self.assertEqual([m["name"] for m in lib.models], ["m00000", "m00001", "m00002"])
        records = []
        for m in lib.models:
            d = lib.model_dir(m)
            v = mcinp.ParameterFile(slurp(os.path.join(d, "input", "mc.inp")), LAYOUT).values
            self.assertEqual(v, m["values"])
            self.assertEqual(v["nzyk"], m["index"] + 1)
            for t in ("d.q.aCSiGr", "yDiffEq25.tab", "d.qGas"):
                # relative links to the library's own copy of the base's table
                link = os.path.join(d, "input", t)
                self.assertTrue(os.path.islink(link), t)
                self.assertFalse(os.path.isabs(os.readlink(link)), t)
                self.assertTrue(os.path.samefile(link, os.path.join(lib.folder, "input", t)))
                self.assertEqual(slurp(link, "rb"), slurp(os.path.join(BASE, "input", t), "rb"))
            mt = slurp(os.path.join(d, "input", "mt.ini"), "rb")
            self.assertEqual(len(mt), 2 * 72)  # one record per thread of a model
            records.append(mt)
            self.assertTrue(os.path.isdir(os.path.join(d, "output")))
        # distinct seeds: no two models share a stream record
        chunks = [r[i:i + 72] for r in records for i in (0, 72)]
        self.assertEqual(len(set(chunks)), len(chunks))
        self.assertEqual([m["seed"] for m in lib.models], [1, 2, 3])
        disk = [x for x in lines if x.startswith("disk:")]
        self.assertEqual(len(disk), 1)
        self.assertIn("1.7 GB", disk[0])  # the per-cell file of an example-sized model
        self.assertIn("removed after its success", disk[0])

        # the same description again completes and changes nothing; another one is refused
        before = {m["name"]: slurp(os.path.join(lib.model_dir(m), "input", "mt.ini"),
                                  "rb") for m in lib.models}
        os.unlink(os.path.join(lib.model_dir(lib.models[1]), "input", "mc.inp"))
        lib2, _ = self.prepared("threads = 2\n[parameters]\nnzyk = [1, 2, 3]\n")
        for m in lib2.models:
            self.assertEqual(slurp(os.path.join(lib2.model_dir(m), "input", "mt.ini"),
                                  "rb"), before[m["name"]])
        self.assertTrue(os.path.exists(os.path.join(lib.model_dir(lib.models[1]), "input",
                                                    "mc.inp")))
        with self.assertRaisesRegex(LibraryError, "different library"):
            self.prepared("threads = 2\n[parameters]\nnzyk = [1, 2, 4]\n")

    def test_same_streams_on_request(self):
        lib, lines = self.prepared("threads = 1\nstreams = \"same\"\nseed = 7\nkeep_cells = true\n"
                                   "[parameters]\nnzyk = [1, 2]\n")
        a, b = (slurp(os.path.join(lib.model_dir(m), "input", "mt.ini"), "rb")
                for m in lib.models)
        self.assertEqual(a, b)
        self.assertEqual(len(a), 72)
        self.assertIn("kept (keep_cells = true)", " ".join(lines))

    def test_slurm_script_written_not_submitted(self):
        lib, _ = self.prepared("threads = 2\n[parameters]\nnzyk = [1, 2, 3, 4, 5]\n"
                               "[slurm]\nmax_parallel = 2\noptions = [\"--time=00:30:00\"]\n",
                               output="lib with space")
        for i in (1, 2):  # done models are left out of the array
            with open(lib.marker(lib.models[i], "done"), "w") as f:
                f.write("{}")
        r = mclib("run", lib.folder, "--slurm", "--no-submit")
        self.assertEqual(r.returncode, 0, r.stderr)
        script = slurp(os.path.join(lib.folder, "slurm", "run.sh"))
        for line in ("#SBATCH --array=0,3-4%2", "#SBATCH --cpus-per-task=2",
                     "#SBATCH --time=00:30:00", "#SBATCH --output=logs/%A_%a.out"):
            self.assertIn(line + "\n", script)
        # the library path is one quoted word of the command
        self.assertIn("'%s'" % lib.folder, script)
        self.assertIn("sbatch run.sh", r.stdout)
        r = subprocess.run(["bash", "-n", os.path.join(lib.folder, "slurm", "run.sh")])
        self.assertEqual(r.returncode, 0)


# ---- model runs -------------------------------------------------------------------------------

def mc_pid_in(folder, timeout):
    """PID of the mc process working in folder, once its log shows the transport running."""
    log = os.path.join(folder, "mc.log")
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(log) and "Method: Bjorkman" in slurp(log):
            for p in os.listdir("/proc"):
                if not p.isdigit():
                    continue
                try:
                    if (os.readlink("/proc/%s/cwd" % p) == folder and
                            os.path.basename(os.readlink("/proc/%s/exe" % p)) == "mc"):
                        return int(p)
                except OSError:
                    continue
        time.sleep(0.2)
    raise AssertionError("mc did not reach the transport in %s" % folder)


def mc_processes_in(root):
    found = []
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                if os.readlink("/proc/%s/cwd" % p).startswith(root + os.sep):
                    found.append(int(p))
            except OSError:
                pass
    return found


THREE = "threads = 1\n[parameters]\nnzyk = 1\np2 = [60, 80, 100]\n"


class Collected:
    def check_collected(self, lib, h5, names_done):
        from torusmc_library.collect import read_library
        import h5py

        r = read_library(h5)
        self.assertEqual(r["units"]["wavelength"], "um")
        self.assertEqual(r["units"]["sed/total"], "Jy")
        self.assertEqual(r["units"]["face/xmax/dust"], "Jy")
        self.assertEqual(r["sed"]["total"].shape, (3, 9, 511))
        np.testing.assert_array_equal(r["parameters"]["p2"], [60.0, 80.0, 100.0])
        np.testing.assert_array_equal(r["parameters"]["nzyk"], [1, 1, 1])
        with h5py.File(h5) as h:
            self.assertTrue(h["parameters/p2"].attrs["varied"])
            self.assertFalse(h["parameters/nzyk"].attrs["varied"])
        for k, m in enumerate(lib.models):
            out = os.path.join(lib.model_dir(m), "output")
            if m["name"] not in names_done:
                self.assertTrue(np.isnan(r["sed"]["total"][k]).all())
                self.assertFalse(r["models"]["done"][k])
                continue
            for i in range(1, 10):
                a = np.loadtxt(os.path.join(out, "theta_%d.out" % i), skiprows=1)
                np.testing.assert_array_equal(r["wavelength"], a[:, 0])
                for c, name in enumerate(["total", "total_error", "direct", "direct_error",
                                          "dust", "dust_error"], 1):
                    np.testing.assert_array_equal(r["sed"][name][k, i - 1], a[:, c])
            for face in ("xmax", "ymax", "zmax"):
                a = np.loadtxt(os.path.join(out, "sed_%s.out" % face), skiprows=1)
                for c, name in enumerate(["total", "direct", "dust"], 1):
                    np.testing.assert_array_equal(r["face"][face][name][k], a[:, c])
            self.assertNotIn("x0", r["face"])  # octant models have three faces
            self.assertEqual(r["models"]["source_packets"][k], 255)
            self.assertAlmostEqual(r["models"]["luminosity_ratio"][k], 1.0, delta=0.05)
            self.assertTrue(r["models"]["done"][k])
            self.assertGreater(r["models"]["run_time"][k], 0)
            self.assertNotEqual(r["models"]["code_version"][k], "")
            self.assertEqual(r["models"]["name"][k], m["name"])
            # every model has some light in the nearly edge-on bin
            self.assertGreater(np.nansum(r["sed"]["total"][k, 0]), 0)
            # the observers of the base's input/observers.inp, their SEDs and band fluxes
            from torusmc import photometry, readers
            seds = readers.read_observer_seds(lib.model_dir(m))
            np.testing.assert_array_equal(r["observer"]["theta"][k], [30.0, 60.0, 90.0])
            bands = [photometry.shipped_band(b) for b in ("wise_w3", "herschel_pacs_70")]
            for j, o in enumerate(seds):
                for comp in ("total", "direct", "scattered", "dust", "pah"):
                    np.testing.assert_array_equal(r["observer"][comp][k, j], getattr(o, comp))
                    np.testing.assert_array_equal(r["observer"][comp + "_error"][k, j],
                                                  getattr(o, comp + "_err"))
                v, e = photometry.band_fluxes(bands, o.wavelength_um, o.total, o.total_err)
                cols = [r["photometry"]["band"].index(b.name) for b in bands]
                np.testing.assert_allclose(r["photometry"]["flux"][k, j, cols], v, rtol=1e-12)
                np.testing.assert_allclose(r["photometry"]["flux_error"][k, j, cols], e,
                                           rtol=1e-12)
            self.assertEqual(len(r["photometry"]["band"]), 35)


@unittest.skipUnless(SLOW, "LIBRARY_SLOW=0: no model runs")
class LocalRun(Folder, Collected):
    def test_interrupted_failed_resumed_and_collected(self):
        lib = prepare(Description(description(self.dir, THREE), BIN), BIN, out=lambda s: None)
        names = [m["name"] for m in lib.models]
        dirs = [lib.model_dir(m) for m in lib.models]

        # Run 1: two at a time; model 1's mc is killed mid-run. It is recorded as failed with
        # its log, and the others still complete.
        p = subprocess.Popen(["/usr/bin/python3", MCLIB, "run", lib.folder, "--jobs", "2"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             stdin=subprocess.DEVNULL)
        os.kill(mc_pid_in(dirs[1], 300), signal.SIGKILL)
        out, _ = p.communicate(timeout=900)
        self.assertEqual(p.returncode, 1, out)
        self.assertEqual([lib.state(m) for m in lib.models], ["done", "failed", "done"], out)
        info = lib.read_marker(lib.models[1], "failed")
        self.assertEqual((info["stage"], info["status"]), ("mc", -9))
        self.assertIn("Method: Bjorkman", slurp(os.path.join(dirs[1], "mc.log")))
        self.assertIn("model m00001 failed: mc: ended by signal 9", out)
        # progress lines: counts and, once a model is done, the time left
        self.assertRegex(out, r"models 1/3 done, 1 failed, 1 running, 0 waiting, about "
                              r"\d+:\d\d:\d\d left")
        self.assertIn("models 2/3 done, 1 failed, 0 running, 0 waiting", out)
        for k in (0, 2):  # the per-cell file went after success, the rest stayed
            self.assertFalse(os.path.exists(os.path.join(dirs[k], "output", "absorbtion.bin")))
            self.assertTrue(os.path.exists(os.path.join(dirs[k], "output", "grid.bin")))
        done_before = {k: (os.stat(lib.marker(lib.models[k], "done")).st_mtime_ns,
                           os.stat(os.path.join(dirs[k], "mc.log")).st_mtime_ns) for k in (0, 2)}

        # A partial library is collected only on request, the missing model as NaN.
        r = mclib("collect", lib.folder)
        self.assertEqual(r.returncode, 2)
        self.assertIn("1 of 3 models are not done (m00001", r.stderr)
        r = mclib("collect", lib.folder, "--partial", "--out", os.path.join(self.dir, "p.h5"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_collected(lib, os.path.join(self.dir, "p.h5"), {names[0], names[2]})

        # Run 2 is interrupted itself: the runner ends its model and leaves no mc behind.
        p = subprocess.Popen(["/usr/bin/python3", MCLIB, "run", lib.folder],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             stdin=subprocess.DEVNULL)
        mc_pid_in(dirs[1], 300)
        p.send_signal(signal.SIGINT)
        out, _ = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 130, out)
        self.assertIn("1 of 3 models to run", out)
        self.assertEqual(mc_processes_in(lib.folder), [])
        info = lib.read_marker(lib.models[1], "failed")
        self.assertIn("(interrupted)", info["reason"])

        # Run 3 retries model 1 only.
        r = mclib("run", lib.folder)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("1 of 3 models to run", r.stdout)
        self.assertEqual([lib.state(m) for m in lib.models], ["done"] * 3)
        self.assertFalse(os.path.exists(lib.marker(lib.models[1], "failed")))
        for k in (0, 2):
            self.assertEqual(done_before[k],
                             (os.stat(lib.marker(lib.models[k], "done")).st_mtime_ns,
                              os.stat(os.path.join(dirs[k], "mc.log")).st_mtime_ns))
        r = mclib("run", lib.folder)  # nothing left to do
        self.assertEqual(r.returncode, 0)
        self.assertIn("0 of 3 models to run", r.stdout)

        r = mclib("collect", lib.folder)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_collected(lib, os.path.join(lib.folder, "library.h5"), set(names))


    def test_killed_runner_leaves_the_model_locked_while_mc_runs(self):
        lib = prepare(Description(description(self.dir, "threads = 1\n[parameters]\nnzyk = 1\n"),
                                  BIN), BIN, out=lambda s: None)
        d = lib.model_dir(lib.models[0])
        p = subprocess.Popen(["/usr/bin/python3", MCLIB, "run-model", lib.folder, "0"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL)
        pid = mc_pid_in(d, 300)
        try:
            p.kill()  # the runner dies without a word; its mc runs on
            p.wait()
            r = mclib("run-model", lib.folder, "0")
            self.assertEqual(r.returncode, 1)
            self.assertIn("model m00000 is being run by another runner", r.stdout)
            self.assertEqual(lib.state(lib.models[0]), "waiting")
        finally:
            os.kill(pid, signal.SIGKILL)
        for _ in range(100):  # once the orphan has gone, the model can be run again
            if not os.path.exists("/proc/%d" % pid) or \
                    slurp("/proc/%d/stat" % pid).split(")")[-1].split()[0] == "Z":
                break
            time.sleep(0.1)
        import fcntl
        with open(os.path.join(d, ".lock"), "w") as f:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)  # raises while still held


def slurm_available():
    return os.geteuid() == 0 and all(shutil.which(p) or os.path.exists("/usr/sbin/" + p)
                                     for p in ("slurmctld", "slurmd", "munged", "sbatch"))


@unittest.skipUnless(SLOW, "LIBRARY_SLOW=0: no model runs")
class FitRecovery(Folder):
    """A tiny library (two cloud densities times two cloud numbers, four observers, 2 packets
    per bin), moved to another folder after its run, and the fit of a member's photometry with
    7 % noise: the fitter must recover the member's parameters within the 68 % intervals."""

    def test_held_out_member_is_recovered(self):
        from astropy.io import ascii

        base = os.path.join(self.dir, "base")
        shutil.copytree(BASE, base, symlinks=True)
        write(os.path.join(base, "input", "observers.inp"), "20 0\n50 0\n70 0\n88 0\n")
        body = "threads = 1\n[parameters]\nnzyk = 2\np1 = [1e-22, 6e-22]\np2 = [30, 150]\n"
        lib = prepare(Description(description(self.dir, body, base=base), BIN), BIN,
                      out=lambda s: None)
        r = mclib("run", lib.folder, "--jobs", "2")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # relocatable: the library works from another folder, its tables found by relative links
        moved = lib.folder + "_moved"
        os.rename(lib.folder, moved)
        shutil.rmtree(base)
        for m in lib.models:
            self.assertGreater(os.path.getsize(os.path.join(moved, "models", m["name"], "input",
                                                            "d.q.aCSiGr")), 0)
        r = mclib("collect", moved)
        self.assertEqual(r.returncode, 0, r.stderr)
        from torusmc_library.collect import read_library
        h5 = os.path.join(moved, "library.h5")
        L = read_library(h5)
        bands = ["twomass_J", "twomass_Ks", "wise_w1", "wise_w2", "wise_w3", "wise_w4",
                 "spitzer_mips_24", "herschel_pacs_70", "herschel_pacs_160",
                 "herschel_spire_250"]
        rng = np.random.default_rng(28)
        scale = 2.5
        for truth_model, truth_obs in ((2, 2), (1, 0)):
            cols = [L["photometry"]["band"].index(b) for b in bands]
            f = scale * L["photometry"]["flux"][truth_model, truth_obs, cols]
            noisy = f * (1 + 0.07 * rng.standard_normal(f.size))
            obs = write(os.path.join(self.dir, "observed_%d.txt" % truth_model),
                        "".join("%s %.6g %.6g\n" % (b, v, 0.07 * x)
                                for b, v, x in zip(bands, noisy, f)))
            out = os.path.join(self.dir, "fit_%d" % truth_model)
            r = subprocess.run(["/usr/bin/python3", MCLIB, "fit", h5, obs, "--out", out],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            print("\nheld-out member: model %d, observer %d\n%s"
                  % (truth_model, truth_obs, r.stdout), file=sys.stderr)
            s = ascii.read(os.path.join(out, "fit_summary.ecsv"))
            truth = {"p1": L["parameters"]["p1"][truth_model],
                     "p2": L["parameters"]["p2"][truth_model],
                     "theta": L["observer"]["theta"][truth_model, truth_obs], "scale": scale}
            for name, value in truth.items():
                row = s[s["parameter"] == name][0]
                self.assertTrue(row["low68"] * (1 - 1e-9) <= value <= row["high68"] * (1 + 1e-9)
                                or (name == "scale" and abs(row["median"] / value - 1) < 0.1),
                                "%s = %g outside %g .. %g" % (name, value, row["low68"],
                                                              row["high68"]))


@unittest.skipUnless(SLOW, "LIBRARY_SLOW=0: no model runs")
class SlurmRun(Folder, Collected):
    @classmethod
    def setUpClass(cls):
        if not slurm_available():
            if os.environ.get("CI") == "true":
                raise RuntimeError("CI needs Slurm and root for the job-array test")
            raise unittest.SkipTest("needs root and slurm-wlm/munge (scripts/"
                                    "install_library_deps.sh)")
        cls.cluster = tempfile.mkdtemp(prefix="slurm_", dir=TMP)
        os.rmdir(cls.cluster)  # the start script wants a fresh folder
        r = subprocess.run(["bash", os.path.join(REPO, "scripts", "slurm_one_node.sh"), "start",
                            cls.cluster], capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            subprocess.run(["bash", os.path.join(REPO, "scripts", "slurm_one_node.sh"), "stop",
                            cls.cluster], timeout=120)
            raise RuntimeError("the test cluster did not start: " + r.stdout + r.stderr)
        cls.old_conf = os.environ.get("SLURM_CONF")
        os.environ["SLURM_CONF"] = os.path.join(cls.cluster, "slurm.conf")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["bash", os.path.join(REPO, "scripts", "slurm_one_node.sh"), "stop",
                        cls.cluster], timeout=180)
        if cls.old_conf is None:
            os.environ.pop("SLURM_CONF", None)
        else:
            os.environ["SLURM_CONF"] = cls.old_conf

    def test_array_with_a_failing_model_then_resumed_and_collected(self):
        # keep_cells: the per-cell files stay (the local test checks their removal)
        lib = prepare(Description(description(self.dir, "keep_cells = true\n" + THREE +
                                              "[slurm]\nmax_parallel = 2\n"), BIN),
                      BIN, out=lambda s: None)
        names = [m["name"] for m in lib.models]
        # Model 2 loses its grain table: mc fails at once; the others must not be affected.
        table = os.path.join(lib.model_dir(lib.models[2]), "input", "d.q.aCSiGr")
        target = os.readlink(table)
        os.unlink(table)
        r = mclib("run", lib.folder, "--slurm", "--wait")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        script = slurp(os.path.join(lib.folder, "slurm", "run.sh"))
        self.assertIn("#SBATCH --array=0-2%2\n", script)
        self.assertIn("#SBATCH --cpus-per-task=1\n", script)
        job = re.search(r"submitted job array (\d+)", r.stdout).group(1)
        self.assertEqual([lib.state(m) for m in lib.models], ["done", "done", "failed"],
                         r.stdout)
        info = lib.read_marker(lib.models[2], "failed")
        self.assertEqual(info["stage"], "mc")
        self.assertGreater(os.path.getsize(os.path.join(lib.model_dir(lib.models[2]),
                                                        "mc.log")), 0)
        # one Slurm log per array task, named by the job and the model index
        logs = sorted(os.listdir(os.path.join(lib.folder, "slurm", "logs")))
        self.assertEqual(logs, ["%s_%d.out" % (job, i) for i in range(3)])
        self.assertIn("model m00002 failed", slurp(os.path.join(
            lib.folder, "slurm", "logs", "%s_2.out" % job)))
        for k in (0, 1):
            done = lib.read_marker(lib.models[k], "done")
            self.assertEqual(done["threads"], 1)  # the task's CPUs
            self.assertTrue(done["cells_file_kept"])
            cells = os.path.join(lib.model_dir(lib.models[k]), "output", "absorbtion.bin")
            self.assertGreater(os.path.getsize(cells), 27_000_000 * 60)
        stamps = [os.stat(lib.marker(lib.models[k], "done")).st_mtime_ns for k in (0, 1)]

        os.symlink(target, table)
        r = mclib("run", lib.folder, "--slurm", "--wait")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("#SBATCH --array=2%2\n",
                      slurp(os.path.join(lib.folder, "slurm", "run.sh")))
        self.assertEqual([lib.state(m) for m in lib.models], ["done"] * 3)
        self.assertEqual(stamps, [os.stat(lib.marker(lib.models[k], "done")).st_mtime_ns
                                  for k in (0, 1)])
        r = mclib("collect", lib.folder)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_collected(lib, os.path.join(lib.folder, "library.h5"), set(names))


if __name__ == "__main__":
    unittest.main()
