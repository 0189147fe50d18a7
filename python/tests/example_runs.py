"""What the Python tests that run the programs share: running one of the built programs in a
working directory, and lowering the example's packet count so that its run is quick.

MC_BINARY_DIR names the build folder holding mc, spectra and mcprep (CTest sets it).
"""

import os
import subprocess

BIN = os.environ.get("MC_BINARY_DIR", "")


def run(program, directory, *args):
    """Runs a program of the build folder in `directory` on two threads; its standard output,
    or an AssertionError with everything it printed when it fails."""
    env = dict(os.environ, OMP_NUM_THREADS="2")
    r = subprocess.run([os.path.join(BIN, program), *args], cwd=directory, env=env,
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"{program} ended with {r.returncode}\n{r.stdout}\n{r.stderr}")
    return r.stdout


def set_nzyk(mcinp, nzyk):
    """The last value of the line after the source label is the packet count per source bin."""
    with open(mcinp) as f:
        lines = f.read().split("\n")
    at = next(n for n, line in enumerate(lines) if line.startswith(" iquelle")) + 1
    lines[at] = lines[at].rsplit(" ", 1)[0] + f" {nzyk}"
    with open(mcinp, "w") as f:
        f.write("\n".join(lines))
