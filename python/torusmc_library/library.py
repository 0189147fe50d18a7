"""A prepared library on disk, and `prepare`, which makes it.

    OUT/library.json           the plan: base, settings, and every model with its values
    OUT/description.toml       a copy of the description it was made from
    OUT/parameters.tsv         the parameter table, one row per model
    OUT/models/m00000/         one working directory per model, named by its index
        input/mc.inp           the base file with the model's values
        input/mt.ini           its random-stream records (mcprep streams)
        input/<table>          relative links to OUT/input/<table>
    OUT/input/<table>          copies of the base's tables (the library can be moved whole)
        output/                what mc and spectra write
        mc.log, spectra.log    their console output
        done.json              written (atomically) only after spectra succeeded
        failed.json            the stage and status of the last failure
"""

import concurrent.futures
import importlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

from . import mcinp

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BYTES_PER_CELL_FILE = 60  # one framed 52-byte record per cell in output/absorbtion.bin
BYTES_PER_CELL_RAM = 54  # measured: 1.48 GB for the 27.9 million cells of the example
OTHER_OUTPUT = 1_500_000  # text tables and spectra of one model, about


class LibraryError(Exception):
    pass


# The Debian packages of the Python modules the tool imports beyond the standard library.
DEBIAN_PACKAGES = {"numpy": "python3-numpy", "h5py": "python3-h5py"}


def require_module(name, what):
    """Imports a module that `what` needs, or says which Debian package provides it."""
    try:
        return importlib.import_module(name)
    except ImportError:
        raise LibraryError("%s needs the Python module %s, which %s cannot import: install the "
                           "Debian package %s (bash scripts/install_library_deps.sh installs "
                           "it) and run the tool with /usr/bin/python3"
                           % (what, name, sys.executable, DEBIAN_PACKAGES[name])) from None


def write_atomic(path, data):
    """Writes a file under a temporary name and renames it: it is either whole or absent."""
    folder = os.path.dirname(path)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".")
    umask = os.umask(0)
    os.umask(umask)
    try:
        os.fchmod(fd, 0o666 & ~umask)  # mkstemp makes the file private
        with os.fdopen(fd, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
    dfd = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(dfd)
    finally:
        os.close(dfd)


def code_version():
    """The commit of the source tree the programs are built from, when it is a git checkout."""
    try:
        r = subprocess.run(["git", "-C", REPO, "describe", "--always", "--dirty", "--abbrev=12"],
                           capture_output=True, text=True, timeout=30)
        if r.returncode == 0 and r.stdout.strip():
            return r.stdout.strip()
    except (OSError, subprocess.SubprocessError):
        pass
    return "unknown"


def default_bin():
    """build/ of the checkout this tool runs from; an installed tool (no build/ beside it)
    takes the folder of the mc on PATH."""
    built = os.path.join(REPO, "build")
    if os.path.isfile(os.path.join(built, "mc")):
        return built
    found = shutil.which("mc")
    return os.path.dirname(os.path.realpath(found)) if found else built


def human(n):
    for unit in ("B", "kB", "MB", "GB", "TB"):
        if n < 1000 or unit == "TB":
            return ("%.0f %s" if unit == "B" else "%.1f %s") % (n, unit)
        n /= 1000.0


class Library:
    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        plan = os.path.join(self.folder, "library.json")
        try:
            with open(plan, encoding="utf-8") as f:
                self.plan = json.load(f)
        except FileNotFoundError:
            raise LibraryError("%s is not a prepared library (no library.json): run prepare "
                               "first" % self.folder) from None
        except (OSError, ValueError) as e:
            raise LibraryError("%s: unreadable: %s" % (plan, e)) from None
        self.models = self.plan["models"]

    def model_dir(self, m):
        return os.path.join(self.folder, "models", m["name"])

    def marker(self, m, which):
        return os.path.join(self.model_dir(m), which + ".json")

    def state(self, m):
        if os.path.exists(self.marker(m, "done")):
            return "done"
        if os.path.exists(self.marker(m, "failed")):
            return "failed"
        return "waiting"

    def read_marker(self, m, which):
        with open(self.marker(m, which), encoding="utf-8") as f:
            return json.load(f)

    def model(self, index):
        if not 0 <= index < len(self.models):
            raise LibraryError("the library has models 0..%d, not %d"
                               % (len(self.models) - 1, index))
        return self.models[index]

    def programs(self, bin_dir=None):
        b = bin_dir or self.plan["bin"]
        paths = {p: os.path.join(b, p) for p in ("mc", "spectra")}
        for p, path in paths.items():
            if not os.access(path, os.X_OK):
                raise LibraryError("%s is not an executable program: build it (bash "
                                   "scripts/build.sh) or give --bin DIR" % path)
        return paths


def _plan(desc, bin_dir):
    width = max(5, len(str(len(desc.models) - 1)))
    models = []
    for m in desc.models:
        seed = desc.seed if desc.streams == "same" else desc.seed + m["index"]
        models.append({"index": m["index"], "name": "m%0*d" % (width, m["index"]),
                       "seed": seed, "changes": m["changes"], "values": m["values"]})
    return {
        "format": "torusmc-library 1",
        "description": desc.path,
        "base": desc.base_inp,
        "base_input": desc.base_input,
        "tables": desc.tables,
        "bin": os.path.abspath(bin_dir),
        "threads": desc.threads,
        "streams": desc.streams,
        "keep_cells": desc.keep_cells,
        "max_parallel": desc.max_parallel,
        "slurm_options": desc.slurm_options,
        "varied": desc.varied,
        "names": desc.base.names(),
        # type, unit and meaning of each name, as mc's layout gives them
        "parameters": {n: desc.base.layout.info.get(n, {"type": "real", "unit": "",
                                                        "meaning": "model parameter"})
                       for n in desc.base.names()},
        "models": models,
    }


def _same_plan(a, b):
    keys = ("base", "tables", "threads", "streams", "keep_cells", "models")
    return all(a.get(k) == b.get(k) for k in keys)


def disk_statement(plan, jobs):
    """What the library needs on disk and in memory, as lines of text."""
    cells = {}
    per_cell_file, kept = [], 0
    for m in plan["models"]:
        v = m["values"]
        key = (v["nx"], v["ny"], v["nz"], v["idim3"], v.get("p2", 0), v.get("p6", 0))
        if key not in cells:
            cells[key] = mcinp.estimated_cells(v)
        n = cells[key]
        per_cell_file.append(n * BYTES_PER_CELL_FILE)
        kept += 44 + 24 * v["nx"] * v["ny"] * v["nz"] + OTHER_OUTPUT
    biggest = max(per_cell_file)
    big_cells = biggest // BYTES_PER_CELL_FILE
    if plan["keep_cells"]:
        total = kept + sum(per_cell_file)
        how = "the per-cell files are kept (keep_cells = true)"
    else:
        total = kept + biggest * min(jobs, len(per_cell_file))
        how = ("the per-cell file of a model (output/absorbtion.bin, up to %s) is removed after "
               "its success; with %d model(s) at a time at most %d exist at once"
               % (human(biggest), jobs, min(jobs, len(per_cell_file))))
    lines = _Statement([
        "disk: about %s for %d models: %s kept after the runs (%s per model), and %s"
        % (human(total), len(per_cell_file), human(kept), human(kept / len(per_cell_file)), how),
        "memory: about %s per running model (%d million cells)"
        % (human(big_cells * BYTES_PER_CELL_RAM), round(big_cells / 1e6)),
    ])
    lines.needed = total
    return lines


class _Statement(list):
    """Lines of text that also carry the number of bytes they state."""
    needed = 0


def _write_model(plan, lib_folder, m, mcprep, shared_streams):
    d = os.path.join(lib_folder, "models", m["name"])
    inp = os.path.join(d, "input")
    os.makedirs(inp, exist_ok=True)
    os.makedirs(os.path.join(d, "output"), exist_ok=True)
    with open(plan["base"], encoding="utf-8", errors="replace") as f:
        base = mcinp.ParameterFile(f.read(), mcinp.layout(os.path.join(plan["bin"], "mc")),
                                   plan["base"])
    write_atomic(os.path.join(inp, "mc.inp"), base.text_with(m["changes"]))
    for t in plan["tables"]:
        link = os.path.join(inp, t)
        # relative to the model's input/: the library's own copy (see _copy_tables), so the
        # library folder can be moved or copied whole
        target = os.path.join(os.pardir, os.pardir, os.pardir, "input", t)
        if os.path.islink(link) and os.readlink(link) == target:
            continue
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(target, link)
    mt = os.path.join(inp, "mt.ini")
    if shared_streams:
        with open(shared_streams, "rb") as f:
            write_atomic(mt, f.read())
    elif not os.path.exists(mt):
        _streams(mcprep, plan["threads"], m["seed"], mt)


def _copy_tables(plan, lib_folder):
    """Copies the base's tables into LIB/input/ (once; a copy whose content differs from the
    base's table is replaced), which the models link to by relative paths."""
    folder = os.path.join(lib_folder, "input")
    os.makedirs(folder, exist_ok=True)
    for t in plan["tables"]:
        with open(os.path.join(plan["base_input"], t), "rb") as f:
            data = f.read()
        copy = os.path.join(folder, t)
        if os.path.exists(copy):
            with open(copy, "rb") as f:
                if f.read() == data:
                    continue
        write_atomic(copy, data)


def _streams(mcprep, count, seed, out):
    r = subprocess.run([mcprep, "streams", "--count", str(count), "--seed", str(seed),
                        "--out", out], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if r.returncode != 0:
        raise LibraryError("mcprep streams failed for %s: %s" % (out, r.stderr.strip()))


def prepare(desc, bin_dir=None, jobs=None, out=print):
    """Creates the library folder of a checked description; a second call with the same
    description completes an interrupted prepare and changes nothing else."""
    bin_dir = os.path.abspath(bin_dir or default_bin())
    mcprep = os.path.join(bin_dir, "mcprep")
    if not os.access(mcprep, os.X_OK):
        raise LibraryError("%s is not an executable program: build it (bash scripts/build.sh) "
                           "or give --bin DIR" % mcprep)
    plan = _plan(desc, bin_dir)
    folder = desc.output
    plan_path = os.path.join(folder, "library.json")
    if os.path.exists(plan_path):
        with open(plan_path, encoding="utf-8") as f:
            old = json.load(f)
        if not _same_plan(old, plan):
            raise LibraryError("%s already holds a different library; choose another output "
                               "folder or remove it" % folder)
        plan = old
        out("%s: library of %d models prepared before; completing it" % (folder,
                                                                         len(plan["models"])))
    elif os.path.exists(folder) and not os.path.isdir(folder):
        raise LibraryError("%s exists and is not a folder" % folder)
    elif os.path.exists(folder) and os.listdir(folder):
        raise LibraryError("%s exists and is not a library; choose an empty or new folder"
                           % folder)
    os.makedirs(os.path.join(folder, "models"), exist_ok=True)
    write_atomic(os.path.join(folder, "description.toml"), desc.text)
    write_atomic(plan_path, json.dumps(plan, indent=1) + "\n")

    _copy_tables(plan, folder)
    shared = None
    if plan["streams"] == "same":
        shared = os.path.join(folder, "mt.ini")
        if not os.path.exists(shared):
            _streams(mcprep, plan["threads"], plan["models"][0]["seed"], shared)
    workers = jobs or os.cpu_count() or 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as ex:
        for f in [ex.submit(_write_model, plan, folder, m, mcprep, shared)
                  for m in plan["models"]]:
            f.result()

    rows = ["index\tname\tseed\t" + "\t".join(plan["varied"])]
    for m in plan["models"]:
        rows.append("%d\t%s\t%d\t" % (m["index"], m["name"], m["seed"]) +
                    "\t".join(str(m["values"][n]) for n in plan["varied"]))
    write_atomic(os.path.join(folder, "parameters.tsv"), "\n".join(rows) + "\n")
    default_jobs = max(1, (os.cpu_count() or 1) // plan["threads"])
    out("prepared %d models in %s (varied: %s; streams: %s)"
        % (len(plan["models"]), folder, ", ".join(plan["varied"]) or "none", plan["streams"]))
    lines = disk_statement(plan, default_jobs)
    free = shutil.disk_usage(folder).free
    lines[0] += "; %s free there" % human(free)
    if free < lines.needed:
        lines[0] += " - NOT ENOUGH"
    for line in lines:
        out(line)
    return Library(folder)
