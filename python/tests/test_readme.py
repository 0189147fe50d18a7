"""The README's commands as a new user types them: the build is installed into a fresh prefix,
that prefix's bin/ goes first on PATH, and every line of the README's `sh` blocks runs in a
fresh folder, in order, in one shell. The only change is the model's size: right after
`mcprep example` makes the example, its packet count per source bin is lowered, so that the
run takes about half a minute (the grid keeps its 28 million cells and writes 1.7 GB).

Also checked: the line `mcprep example` ends with works as printed, with the programs on PATH
and without them.

Needs the programs: MC_BINARY_DIR names the build folder (CTest sets it).
"""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
BIN = os.environ.get("MC_BINARY_DIR", "")
NZYK = 20  # packets per source bin: the commands' plumbing needs few


def readme_commands(path):
    """The lines of the fenced blocks marked `sh`, without blanks and comments."""
    with open(path) as f:
        text = f.read()
    lines = []
    for block in re.findall(r"^```sh\n(.*?)^```", text, flags=re.S | re.M):
        lines += [ln for ln in block.splitlines() if ln.strip() and not ln.startswith("#")]
    return lines


# Lowers the packet count of the parameter file given as $1 with the tests' own set_nzyk.
SHRINK = r"""shrink_packets() {
  /usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); from example_runs import set_nzyk; set_nzyk(sys.argv[2], %d)' %s "$1"
}
""" % (NZYK, shlex.quote(HERE))


@unittest.skipUnless(BIN, "MC_BINARY_DIR (the build folder with mc, spectra, mcprep) is not set")
class ReadmeCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="torusmc_readme_")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        r = subprocess.run(["cmake", "--install", BIN, "--prefix", cls.prefix],
                           capture_output=True, text=True)
        if r.returncode != 0:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise AssertionError("cmake --install failed\n" + r.stdout + r.stderr)
        # A PATH with the installed programs first and no build folder on it.
        path = [p for p in os.environ.get("PATH", "").split(":")
                if p and os.path.realpath(p) != os.path.realpath(BIN)]
        cls.env = dict(os.environ, OMP_NUM_THREADS="2",
                       PATH=":".join([os.path.join(cls.prefix, "bin")] + path))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_installed_programs_run_by_name(self):
        for name in ("mc", "spectra", "mcprep", "torusmc-plot", "torusmc-photometry", "mclib"):
            exe = shutil.which(name, path=self.env["PATH"])
            self.assertEqual(exe, os.path.join(self.prefix, "bin", name), name)
            r = subprocess.run([name, "--help"], env=self.env, capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, name + "\n" + r.stdout + r.stderr)

    def test_readme_commands_run_as_written(self):
        commands = readme_commands(os.path.join(REPO, "README.md"))
        self.assertTrue(any(c.startswith("mcprep example") for c in commands), commands)
        script = ["set -euo pipefail", SHRINK]
        for c in commands:
            script.append(c)
            m = re.match(r"mcprep example (\S+)", c)
            if m:
                script.append("shrink_packets %s/input/mc.inp" % m.group(1))
        work = os.path.join(self.tmp, "work")
        os.makedirs(work)
        r = subprocess.run(["bash", "-c", "\n".join(script)], cwd=work, env=self.env,
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, "\n".join(commands) + "\n" + r.stdout + r.stderr)
        model = os.path.join(work, "mymodel")
        for f in ("output/theta_1.out", "output/observer_1.sed", "plots/sed_directions.png",
                  "output/photometry_observers.ecsv"):
            self.assertTrue(os.path.isfile(os.path.join(model, f)), f)
        # With the programs on PATH the line that mcprep printed is the short one.
        self.assertIn("ready: cd mymodel && mc && spectra", r.stdout)

    def test_ready_line_without_programs_on_path_names_them(self):
        env = dict(self.env, PATH="/usr/bin:/bin")
        mcprep = os.path.join(self.prefix, "bin", "mcprep")
        r = subprocess.run([mcprep, "example", "model dir"], cwd=self.tmp, env=env,
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        ready = [ln for ln in r.stdout.splitlines() if ln.startswith("ready: ")]
        self.assertEqual(len(ready), 1, r.stdout)
        bindir = os.path.join(self.prefix, "bin")
        self.assertEqual(ready[0], "ready: cd 'model dir' && %s/mc && %s/spectra"
                         % (bindir, bindir))
        shutil.rmtree(os.path.join(self.tmp, "model dir"))


if __name__ == "__main__":
    unittest.main()
