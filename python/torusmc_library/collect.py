"""`collect`: the SEDs, parameters and run facts of every model in one HDF5 file, and a reader.

Layout of the file (every dataset carries 'units' and 'description' attributes):

    /wavelength                  [wavelength]                  um, longest first
    /sed/total, /sed/total_error, /sed/direct, /sed/direct_error, /sed/dust, /sed/dust_error
                                 [model, inclination bin, wavelength]   Jy
    /sed/cos_theta_low, /sed/cos_theta_high   [inclination bin]  |cos theta| bounds of a bin
    /face/<face>/total, /face/<face>/direct, /face/<face>/dust   [model, wavelength]   Jy
                                 (faces xmax, ymax, zmax; 3-D models also x0, y0, z0;
                                  NaN for a model that has no such face)
    /observer/<component>, /observer/<component>_error   (total, direct, scattered, dust, pah)
                                 [model, observer, wavelength]   Jy, the peel-off SEDs
                                 output/observer_N.sed of the observers of input/observers.inp
    /observer/theta, /observer/phi   [model, observer]   deg, inclination from the z axis and
                                 azimuth from the x axis;  /observer/distance [model] cm
    /photometry/band, /photometry/convention, /photometry/lambda_ref   [band]   (name, 'photon'
                                 or 'nuFnu', reference wavelength in um; see data/filters/)
    /photometry/flux, /photometry/flux_error, /photometry/colour_correction
                                 [model, observer, band]   Jy: the observers' band values
    /photometry/sed_flux, /photometry/sed_flux_error   [model, inclination bin, band]   Jy:
                                 the same of the nine direction-bin SEDs
    /parameters/<name>           [model]   the value of every parameter of the parameter file
                                 (attribute 'varied' marks the ones the library varies)
    /models/index, /models/name, /models/seed
    /models/source_packets, /models/packets_per_bin, /models/luminosity_ratio,
    /models/run_time, /models/mc_execution_time, /models/threads, /models/code_version
"""

import json
import os
import time

from .library import LibraryError, code_version, require_module
from . import mcinp

np = require_module("numpy", "mclib collect")

N_DIR = 9
# The datasets of /sed and the field of the readers' DirectionSed each one holds.
SED_COLUMNS = [("total", "total"), ("total_error", "total_err"), ("direct", "star"),
               ("direct_error", "star_err"), ("dust", "dust"), ("dust_error", "dust_err")]
FACES = ["xmax", "ymax", "zmax", "x0", "y0", "z0"]
SED_TEXT = {
    "total": "flux density of all light (direct source light and dust emission)",
    "total_error": "Monte Carlo error of total",
    "direct": "flux density of the light that comes straight from the source",
    "direct_error": "Monte Carlo error of direct",
    "dust": "flux density of the dust emission (and scattered light)",
    "dust_error": "Monte Carlo error of dust",
}


def read_model(out):
    """The SED files of one model's output folder: (wavelength, sed[6, 9, nw], faces), read by
    the readers of python/torusmc."""
    from torusmc import readers

    try:
        seds = [readers.read_direction_sed(out, m) for m in range(1, N_DIR + 1)]
        faces = {f: readers.read_face_sed(out, f) for f in FACES
                 if os.path.exists(os.path.join(out, "sed_%s.out" % f))}
    except (OSError, ValueError) as e:  # readers.FormatError is a ValueError
        raise LibraryError(str(e)) from None
    wl = seds[0].wavelength_um
    for s in seds[1:] + list(faces.values()):
        if not np.array_equal(s.wavelength_um, wl):
            raise LibraryError("%s: the SED files have different wavelength grids" % out)
    sed = np.array([[getattr(s, field) for s in seds] for _, field in SED_COLUMNS])
    return wl, sed, {f: np.stack([s.total, s.star, s.dust], axis=1) for f, s in faces.items()}


OBSERVER_COMPONENTS = ["total", "direct", "scattered", "dust", "pah"]
OBSERVER_TEXT = {
    "total": "flux density of all light toward the observer (peel-off estimator)",
    "direct": "source light that reaches the observer unscattered",
    "scattered": "source light scattered (once or more) toward the observer",
    "dust": "grain emission (scattered or not)",
    "pah": "PAH emission (scattered or not)",
}


def read_observers(model_dir):
    """The observer SEDs of one model (readers of python/torusmc): (wavelength, flux[comp,
    observer, wl] with the components and their errors interleaved as in
    OBSERVER_COMPONENTS, theta[obs], phi[obs], distance), or None without observers."""
    from torusmc import readers

    try:
        seds = readers.read_observer_seds(model_dir)
    except (OSError, ValueError) as e:
        raise LibraryError(str(e)) from None
    if not seds:
        return None
    wl = seds[0].wavelength_um
    if any(not np.array_equal(s.wavelength_um, wl) for s in seds):
        raise LibraryError("%s: the observer SEDs have different wavelength grids" % model_dir)
    flux = np.array([[getattr(s, c + suffix) for s in seds]
                     for c in OBSERVER_COMPONENTS for suffix in ("", "_err")])
    return (wl, flux, np.array([s.theta_deg for s in seds]), np.array([s.phi_deg for s in seds]),
            seds[0].distance_cm)


def library_bands(wl, filters=(), out=print):
    """The shipped bands that the wavelength grid covers, and the user's (NAME=FILE), which must
    lie within it."""
    from torusmc import photometry

    bands = []
    for b in photometry.shipped_bands():
        try:
            photometry.band_weights(b, wl)
            bands.append(b)
        except photometry.BandError as e:
            out("band left out: %s" % e)
    for definition in filters:
        try:
            b = photometry.user_band(definition)
            photometry.band_weights(b, wl)
        except photometry.BandError as e:
            raise LibraryError(str(e)) from None
        bands = [x for x in bands if x.name != b.name] + [b]
    return bands


def collect(lib, path=None, partial=False, out=print, filters=()):
    h5py = require_module("h5py", "mclib collect")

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
    with_observers = []
    obs = None  # observer SEDs [comp, model, observer, wl], theta, phi [model, obs], distance
    for k, (m, s) in enumerate(zip(models, states)):
        if s != "done":
            meta.append(None)
            continue
        w, e, f = read_model(os.path.join(lib.model_dir(m), "output"))
        o = read_observers(lib.model_dir(m))
        with_observers.append(o is not None)
        if o is not None:
            if obs is None:
                nobs = o[1].shape[1]
                obs = [np.full((o[1].shape[0], n, nobs, len(o[0])), np.nan),
                       np.full((n, nobs), np.nan), np.full((n, nobs), np.nan), np.full(n, np.nan),
                       o[0]]
            if o[1].shape[1] != obs[0].shape[2] or not np.allclose(o[0], w, rtol=1e-4):
                raise LibraryError("model %s has another number of observers or another "
                                   "wavelength grid than the models before it" % m["name"])
            obs[0][:, k] = o[1]
            obs[1][k], obs[2][k], obs[3][k] = o[2], o[3], o[4]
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
    if len(set(with_observers)) > 1:
        raise LibraryError("some models of %s have observer SEDs (input/observers.inp) and "
                           "others have none: collect needs the same observers in every model"
                           % lib.folder)

    from torusmc import photometry

    bands = library_bands(wl, filters, out)
    weights = photometry.weight_matrix(bands, wl)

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

            if obs is not None:
                write_observers(h, obs)
            write_photometry(h, bands, weights, obs, sed)

            g = h.create_group("parameters")
            g.attrs["description"] = ("the settings of each model's input/mc.inp, by name; "
                                      "'varied' marks the parameters the library varies")
            info = parameter_info(lib)
            for name in lib.plan["names"]:
                vals = [m["values"][name] for m in models]
                integer = info[name]["type"] == "integer"
                d = g.create_dataset(name, data=np.array(vals, dtype=np.int64 if integer
                                                         else np.float64))
                d.attrs["units"] = info[name]["unit"]
                d.attrs["description"] = info[name]["meaning"]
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


def _dataset(g, name, data, units, text, dims=None):
    d = g.create_dataset(name, data=data, **({"compression": "gzip", "shuffle": True}
                                             if np.ndim(data) > 1 else {}))
    d.attrs["units"] = units
    d.attrs["description"] = text
    if dims:
        d.attrs["dimensions"] = dims
    return d


def write_observers(h, obs):
    g = h.create_group("observer")
    g.attrs["description"] = ("peel-off SEDs of the observers of input/observers.inp at exact "
                              "directions, at the distance /observer/distance")
    c = 0
    for comp in OBSERVER_COMPONENTS:
        _dataset(g, comp, obs[0][c], "Jy", OBSERVER_TEXT[comp], "model, observer, wavelength")
        _dataset(g, comp + "_error", obs[0][c + 1], "Jy", "Monte Carlo error (1 sigma) of "
                 + comp, "model, observer, wavelength")
        c += 2
    _dataset(g, "theta", obs[1], "deg", "inclination of the observer from the z axis",
             "model, observer")
    _dataset(g, "phi", obs[2], "deg", "azimuth of the observer from the x axis",
             "model, observer")
    _dataset(g, "distance", obs[3], "cm", "distance the fluxes hold at", "model")
    _dataset(g, "wavelength", obs[4], "um", "wavelengths of the observer SEDs (the dust grid "
             "of /wavelength, with one more digit), longest first")


def write_photometry(h, bands, weights, obs, sed):
    """Band values of the observer SEDs and of the direction-bin SEDs (see
    torusmc.photometry for the conventions and the errors)."""
    g = h.create_group("photometry")
    g.attrs["description"] = ("synthetic photometry in filter bands (data/filters/ and the "
                              "user's curves): photon bands give the mean flux density "
                              "int F_nu R dnu/nu / int R dnu/nu; nuFnu bands the flux density "
                              "at lambda_ref quoted for a nu F_nu = const source, "
                              "int F_nu R dnu/nu / int (nu_0/nu) R dnu/nu; errors assume "
                              "independent wavelength points")
    g.create_dataset("band", data=[b.name for b in bands], dtype=h5py_string())
    g["band"].attrs["description"] = "band names"
    g.create_dataset("convention", data=[b.convention for b in bands], dtype=h5py_string())
    g["convention"].attrs["description"] = "photon or nuFnu, see the group's description"
    _dataset(g, "lambda_ref", np.array([b.reference_um for b in bands]), "um",
             "pivot wavelength (photon) or calibration wavelength (nuFnu)")
    _dataset(g, "weights", weights, "", "band value = weights @ direction-bin SED on "
             "/wavelength",
             "band, wavelength")
    g["weights"].attrs["filter_files"] = json.dumps({b.name: b.file_label for b in bands})
    if obs is not None:
        from torusmc import photometry
        w_obs = photometry.weight_matrix(bands, obs[4])
        _dataset(g, "observer_weights", w_obs, "", "band value = observer_weights @ observer "
                 "SED on /observer/wavelength", "band, wavelength")
        f, e = obs[0][0] @ w_obs.T, np.sqrt(obs[0][1] ** 2 @ (w_obs ** 2).T)
        _dataset(g, "flux", f, "Jy", "band value of /observer/total", "model, observer, band")
        _dataset(g, "flux_error", e, "Jy", "Monte Carlo error (1 sigma) of flux",
                 "model, observer, band")
        mono = obs[0][0] @ photometry.interpolation_matrix(
            obs[4], [b.reference_um for b in bands]).T
        with np.errstate(divide="ignore", invalid="ignore"):
            k = np.where(mono > 0, f / mono, np.nan)
        _dataset(g, "colour_correction", k, "", "K = flux / F_nu(lambda_ref) of the observer "
                 "SED; F_nu(lambda_ref) = catalogue value / K", "model, observer, band")
    i = SED_COLUMNS.index(("total", "total"))
    f = sed[i] @ weights.T
    e = np.sqrt(sed[i + 1] ** 2 @ (weights ** 2).T)
    _dataset(g, "sed_flux", f, "Jy", "band value of /sed/total", "model, inclination bin, band")
    _dataset(g, "sed_flux_error", e, "Jy", "Monte Carlo error (1 sigma) of sed_flux",
             "model, inclination bin, band")


def h5py_string():
    h5py = require_module("h5py", "mclib collect")
    return h5py.string_dtype()


def parameter_info(lib):
    """Type, unit and meaning of every parameter: from the plan, or for a library prepared
    before the plan held them, from the layout of the library's mc."""
    if "parameters" in lib.plan:
        return lib.plan["parameters"]
    layout = mcinp.layout(os.path.join(lib.plan["bin"], "mc"))
    return {n: layout.info.get(n, {"type": "real", "unit": "", "meaning": "model parameter"})
            for n in lib.plan["names"]}


def read_library(path):
    """Reads a collected file into a dict of numpy arrays: 'wavelength' [um], 'sed' (a dict of
    [model, inclination bin, wavelength] arrays in Jy: total, total_error, direct, direct_error,
    dust, dust_error), 'face' ({face: {total, direct, dust}} [model, wavelength] in Jy),
    'parameters' ({name: [model]}), 'varied' ({name: bool}), 'models' ({fact: [model]}) and
    'units' ({dataset path: unit}); from libraries that hold them also 'observer' ({total,
    total_error, direct, ...: [model, observer, wavelength] Jy; theta, phi: [model, observer]
    deg; distance: [model] cm; wavelength [um]}) and 'photometry' ({band, convention: lists;
    lambda_ref [band] um; flux, flux_error, colour_correction: [model, observer, band];
    sed_flux, sed_flux_error: [model, bin, band]; weights, observer_weights [band,
    wavelength]})."""
    h5py = require_module("h5py", "read_library")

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
        if "observer" in h:  # libraries collected before observers were collected lack it
            res["observer"] = {k: h["observer"][k][()] for k in h["observer"]}
        if "photometry" in h:
            p = h["photometry"]
            res["photometry"] = {k: p[k][()] for k in p}
            for k in ("band", "convention"):
                res["photometry"][k] = [x.decode() if isinstance(x, bytes) else x
                                        for x in res["photometry"][k]]
        res["varied"] = {}
        for k in h["parameters"]:
            res["parameters"][k] = h["parameters"][k][()]
            res["varied"][k] = bool(h["parameters"][k].attrs.get("varied", False))
        for k in h["models"]:
            v = h["models"][k][()]
            if v.dtype.kind == "O":
                v = np.array([x.decode() if isinstance(x, bytes) else x for x in v])
            res["models"][k] = v
    return res
