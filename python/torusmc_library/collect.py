"""`collect`: the SEDs, parameters and run facts of every model in one HDF5 file, and a reader.

Layout of the file (every dataset carries 'units' and 'description' attributes):

    /wavelength                  [wavelength]                  um, longest first
    /sed/total, /sed/total_error, /sed/direct, /sed/direct_error, /sed/dust, /sed/dust_error
                                 [model, inclination bin, wavelength]   Jy
    /sed/cos_theta_low, /sed/cos_theta_high   [inclination bin]  |cos theta| bounds of a bin
    /face/<face>/total, /face/<face>/direct, /face/<face>/dust   [model, wavelength]   Jy
                                 (faces xmax, ymax, zmax; 3-D models also x0, y0, z0;
                                  NaN for a model that has no such face)
    /parameters/<name>           [model]   the value of every parameter of the parameter file
                                 (attribute 'varied' marks the ones the library varies)
    /models/index, /models/name, /models/seed
    /models/source_packets, /models/packets_per_bin, /models/luminosity_ratio,
    /models/run_time, /models/mc_execution_time, /models/threads, /models/code_version
"""

import json
import os
import time

import numpy as np

from .library import LibraryError, code_version
from . import mcinp

N_DIR = 9
SED_COLUMNS = [("total", 1), ("total_error", 2), ("direct", 3), ("direct_error", 4),
               ("dust", 5), ("dust_error", 6)]
FACES = ["xmax", "ymax", "zmax", "x0", "y0", "z0"]
SED_TEXT = {
    "total": "flux density of all light (direct source light and dust emission)",
    "total_error": "Monte Carlo error of total",
    "direct": "flux density of the light that comes straight from the source",
    "direct_error": "Monte Carlo error of direct",
    "dust": "flux density of the dust emission (and scattered light)",
    "dust_error": "Monte Carlo error of dust",
}


def _table(path, columns):
    a = np.loadtxt(path, skiprows=1, ndmin=2)
    if a.shape[1] < columns:
        raise LibraryError("%s: %d columns, expected %d" % (path, a.shape[1], columns))
    return a


def read_model(out):
    """The SED files of one model's output folder: (wavelength, sed[6, 9, nw], faces)."""
    sed = None
    wl = None
    for i in range(1, N_DIR + 1):
        a = _table(os.path.join(out, "theta_%d.out" % i), 7)
        if wl is None:
            wl = a[:, 0]
            sed = np.empty((len(SED_COLUMNS), N_DIR, len(wl)))
        elif not np.array_equal(a[:, 0], wl):
            raise LibraryError("%s: wavelength grid differs from theta_1.out" % out)
        for c, (_, col) in enumerate(SED_COLUMNS):
            sed[c, i - 1] = a[:, col]
    faces = {}
    for f in FACES:
        p = os.path.join(out, "sed_%s.out" % f)
        if os.path.exists(p):
            a = _table(p, 4)
            if not np.array_equal(a[:, 0], wl):
                raise LibraryError("%s: wavelength grid differs from theta_1.out" % p)
            faces[f] = a[:, 1:4]
    return wl, sed, faces


def collect(lib, path=None, partial=False, out=print):
    import h5py

    path = os.path.abspath(path or os.path.join(lib.folder, "library.h5"))
    models = lib.models
    states = [lib.state(m) for m in models]
    missing = [m["name"] for m, s in zip(models, states) if s != "done"]
    if missing and not partial:
        raise LibraryError("%d of %d models are not done (%s%s); run them first, or collect "
                           "with --partial (their rows are then NaN)"
                           % (len(missing), len(models), ", ".join(missing[:5]),
                              ", ..." if len(missing) > 5 else ""))
    n = len(models)
    wl = None
    sed = None
    faces = {}
    meta = []
    for k, (m, s) in enumerate(zip(models, states)):
        if s != "done":
            meta.append(None)
            continue
        w, e, f = read_model(os.path.join(lib.model_dir(m), "output"))
        if wl is None:
            wl = w
            sed = np.full((len(SED_COLUMNS), n, N_DIR, len(wl)), np.nan)
        elif not np.array_equal(w, wl):
            raise LibraryError("model %s has another wavelength grid" % m["name"])
        sed[:, k] = e
        for name, a in f.items():
            if name not in faces:
                faces[name] = np.full((n, len(wl), 3), np.nan)
            faces[name][k] = a
        meta.append(lib.read_marker(m, "done"))
    if wl is None:
        raise LibraryError("no model of %s is done: nothing to collect" % lib.folder)

    tmp = path + ".tmp%d" % os.getpid()
    try:
        with h5py.File(tmp, "w") as h:
            h.attrs["title"] = "torusmc model library"
            h.attrs["library"] = lib.folder
            with open(os.path.join(lib.folder, "description.toml"), encoding="utf-8") as f:
                h.attrs["description"] = f.read()
            h.attrs["models"] = n
            h.attrs["models_done"] = n - len(missing)
            h.attrs["created"] = time.strftime("%Y-%m-%dT%H:%M:%S%z")
            h.attrs["collected_by"] = "tools/library/mclib collect, source " + code_version()
            h.attrs["layout"] = __doc__.split("\n\n", 1)[1]

            d = h.create_dataset("wavelength", data=wl)
            d.attrs["units"] = "um"
            d.attrs["description"] = "dust wavelength grid, longest wavelength first"

            g = h.create_group("sed")
            g.attrs["description"] = ("SEDs for an observer in each of nine inclination bins "
                                      "at the model's distance; bin m holds |cos theta| between "
                                      "(m-1)/9 and m/9, theta measured from the z axis")
            for c, (name, _) in enumerate(SED_COLUMNS):
                d = g.create_dataset(name, data=sed[c], compression="gzip", shuffle=True)
                d.attrs["units"] = "Jy"
                d.attrs["description"] = SED_TEXT[name]
                d.attrs["dimensions"] = "model, inclination bin, wavelength"
            for name, v in (("cos_theta_low", np.arange(N_DIR) / N_DIR),
                            ("cos_theta_high", np.arange(1, N_DIR + 1) / N_DIR)):
                d = g.create_dataset(name, data=v)
                d.attrs["units"] = ""
                d.attrs["description"] = "|cos theta| bound of each inclination bin"

            g = h.create_group("face")
            g.attrs["description"] = ("light leaving through one face of the grid, as an "
                                      "observer on that face's axis sees it")
            for fname in FACES:
                if fname not in faces:
                    continue
                fg = g.create_group(fname)
                for c, what in enumerate(("total", "direct", "dust")):
                    d = fg.create_dataset(what, data=faces[fname][:, :, c], compression="gzip",
                                          shuffle=True)
                    d.attrs["units"] = "Jy"
                    d.attrs["description"] = SED_TEXT[what]
                    d.attrs["dimensions"] = "model, wavelength"

            g = h.create_group("parameters")
            g.attrs["description"] = ("the settings of each model's input/mc.inp, by name; "
                                      "'varied' marks the parameters the library varies")
            for name in lib.plan["names"]:
                vals = [m["values"][name] for m in models]
                kind = mcinp.kind(name)
                d = g.create_dataset(name, data=np.array(vals, dtype=np.int64 if kind == "i"
                                                         else np.float64))
                meaning, units = mcinp.MEANING.get(name, ("", ""))
                d.attrs["units"] = units
                d.attrs["description"] = meaning
                d.attrs["varied"] = name in lib.plan["varied"]
            g.attrs["varied"] = json.dumps(lib.plan["varied"])

            g = h.create_group("models")
            g.attrs["description"] = "per-model facts; NaN, -1 or '' for a model not done"

            def put(name, values, dtype, units, text):
                d = g.create_dataset(name, data=np.array(values, dtype=dtype))
                d.attrs["units"] = units
                d.attrs["description"] = text

            def fact(key, fill):
                return [x.get(key, fill) if x and x.get(key) is not None else fill for x in meta]

            put("index", [m["index"] for m in models], np.int64, "", "model index")
            put("name", [m["name"] for m in models], h5py.string_dtype(), "",
                "working directory models/<name> of the library")
            put("seed", [m["seed"] for m in models], np.int64, "",
                "seed of the model's random-stream records")
            put("done", [s == "done" for s in states], np.bool_, "", "the model ran to the end")
            put("source_packets", fact("source_packets", -1), np.int64, "",
                "packets launched from the source (source bins times nzyk)")
            put("packets_per_bin", fact("packets_per_bin", -1), np.int64, "",
                "packets per source bin (nzyk)")
            put("luminosity_ratio", fact("luminosity_ratio", np.nan), np.float64, "",
                "escaped over input luminosity as mc reports it (1 when every packet left)")
            put("run_time", fact("seconds", np.nan), np.float64, "s",
                "wall-clock time of mc and spectra")
            put("mc_execution_time", fact("mc_execution_time", np.nan), np.float64, "s",
                "execution time mc reports")
            put("threads", fact("threads", -1), np.int64, "", "threads of the run")
            put("code_version", fact("code_version", ""), h5py.string_dtype(), "",
                "source commit of the programs")
            put("mc_sha256", fact("mc_sha256", ""), h5py.string_dtype(), "",
                "SHA-256 of the mc program that ran")
            put("host", fact("host", ""), h5py.string_dtype(), "", "machine of the run")
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
    out("collected %d of %d models into %s" % (n - len(missing), n, path))
    return path


def read_library(path):
    """Reads a collected file into a dict of numpy arrays: 'wavelength' [um], 'sed' (a dict of
    [model, inclination bin, wavelength] arrays in Jy: total, total_error, direct, direct_error,
    dust, dust_error), 'face' ({face: {total, direct, dust}} [model, wavelength] in Jy),
    'parameters' ({name: [model]}), 'models' ({fact: [model]}) and 'units' ({dataset path:
    unit})."""
    import h5py

    res = {"sed": {}, "face": {}, "parameters": {}, "models": {}, "units": {}}
    with h5py.File(path, "r") as h:
        def visit(name, obj):
            if isinstance(obj, h5py.Dataset):
                res["units"][name] = obj.attrs.get("units", "")

        h.visititems(visit)
        res["wavelength"] = h["wavelength"][()]
        for k in h["sed"]:
            res["sed"][k] = h["sed"][k][()]
        for f in h["face"]:
            res["face"][f] = {k: h["face"][f][k][()] for k in h["face"][f]}
        for k in h["parameters"]:
            res["parameters"][k] = h["parameters"][k][()]
        for k in h["models"]:
            v = h["models"][k][()]
            if v.dtype.kind == "O":
                v = np.array([x.decode() if isinstance(x, bytes) else x for x in v])
            res["models"][k] = v
    return res
