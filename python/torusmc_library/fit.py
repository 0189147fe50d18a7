"""`fit`: an observed SED against a collected library.

The data are band fluxes (detections with errors, upper limits) and optionally a spectrum on a
wavelength grid; the models are the library's observer SEDs, every model at every observer
(inclination and azimuth). For each pair (model k, observer j) the model is scaled by a factor a
(the luminosity times a at the model's distance, or the distance divided by sqrt(a) at the
model's luminosity). With model values m and their Monte Carlo errors s, data d with errors e,

    -2 ln L(a) = sum_detections [ (d - a m)^2 / V + ln V ]  -  2 sum_limits ln Phi((U - a m)/V^1/2)
    V = e^2 + (a s)^2

(Phi the normal distribution function, U an upper limit with its noise e). Without model
errors and limits the best a is analytic, a = sum(d m / e^2) / sum(m^2 / e^2); it starts the
search, is iterated with the model errors in V, and refined by a golden-section search in ln a
on -2 ln L. The reported chi^2 is the sum of (d - a m)^2 / V over the detections (plus the
limits' terms).

Posterior over the grid: p(k, j) ~ prior(k) prior(j) L(a_best), the scale profiled (its best
value at every grid point). Priors: every model of the library equally likely (uniform over the
grid of parameter values); observers uniform (each listed observer equally likely) or, with
--inclination-prior isotropic, weighted by the solid angle each stands for (the width in
cos theta between the midpoints to its neighbours). Marginals sum the posterior over the other
parameters; the 68 % interval runs from the 16th to the 84th percentile of the marginal's
distribution function (on the grid's values), the median at its 50th.
"""

import argparse
import os

from .library import LibraryError, require_module

np = require_module("numpy", "mclib fit")

N_GOLDEN = 40
SCALE_SPAN = 3.0  # the golden-section search covers ln a +- this around the iterated start


class FitError(LibraryError):
    pass


# --- the observed SED ----------------------------------------------------------------------


def read_observed(path):
    """Band fluxes: lines 'band flux_Jy error_Jy [detection|upper_limit]' ('#' comments).
    For an upper limit, flux is the limit and error its 1-sigma noise. Returns a list of
    (band, flux, error, is_limit)."""
    rows = []
    try:
        f = open(path, encoding="utf-8")
    except OSError as e:
        raise FitError("%s: cannot be read (%s)" % (path, e.strerror)) from None
    with f:
        for n, line in enumerate(f, 1):
            w = line.split("#", 1)[0].split()
            if not w:
                continue
            where = "%s, line %d" % (path, n)
            if len(w) not in (3, 4):
                raise FitError("%s: expected 'band flux_Jy error_Jy [detection|upper_limit]', "
                               "found %d words" % (where, len(w)))
            kind = w[3] if len(w) == 4 else "detection"
            if kind not in ("detection", "upper_limit"):
                raise FitError("%s: kind %r must be 'detection' or 'upper_limit'" % (where, kind))
            try:
                flux, err = float(w[1]), float(w[2])
            except ValueError:
                raise FitError("%s: flux and error of band %s must be numbers" % (where, w[0]))
            if not (np.isfinite(err) and err > 0):
                raise FitError("%s: band %s: the error must be > 0 Jy, not %s" % (where, w[0],
                                                                                  w[2]))
            if not np.isfinite(flux):
                raise FitError("%s: band %s: the flux %s is not finite" % (where, w[0], w[1]))
            rows.append((w[0], flux, err, kind == "upper_limit"))
    if not any(not r[3] for r in rows):
        raise FitError("%s: no detection (at least one band with kind detection is needed)"
                       % path)
    names = [r[0] for r in rows]
    dup = sorted({x for x in names if names.count(x) > 1})
    if dup:
        raise FitError("%s: band %s given twice" % (path, dup[0]))
    return rows


def read_spectrum(path):
    """A spectrum: lines 'wavelength_um flux_Jy error_Jy' ('#' comments)."""
    try:
        a = np.loadtxt(path, comments="#", ndmin=2)
    except (OSError, ValueError) as e:
        raise FitError("spectrum %s is unreadable: %s" % (path, e)) from None
    if a.shape[1] != 3:
        raise FitError("spectrum %s: expected three columns (wavelength [um], flux [Jy], error "
                       "[Jy]), found %d" % (path, a.shape[1]))
    bad = np.nonzero(~(a[:, 2] > 0))[0]
    if bad.size:
        raise FitError("spectrum %s: the error at %g um must be > 0 Jy, not %g"
                       % (path, a[bad[0], 0], a[bad[0], 2]))
    return a[:, 0], a[:, 1], a[:, 2]


# --- data against models ---------------------------------------------------------------------


def model_values(lib, rows, spectrum=None, filters=()):
    """Model values and errors [model, observer, datum] of the data: the library's band fluxes,
    band fluxes of user curves computed from the observer SEDs, and the spectrum interpolated
    from them."""
    from torusmc import photometry

    if "photometry" not in lib or "observer" not in lib or "flux" not in lib["photometry"]:
        raise FitError("the library holds no observer SEDs and band fluxes (collected before "
                       "they were, or its models have no input/observers.inp): collect it again "
                       "with mclib collect")
    ph = lib["photometry"]
    wl = lib["observer"]["wavelength"]
    total, total_err = lib["observer"]["total"], lib["observer"]["total_error"]
    user = {}
    lib.setdefault("user_lambda_ref", {})
    for definition in filters:
        b = photometry.user_band(definition)
        lib["user_lambda_ref"][b.name] = b.reference_um
        try:
            user[b.name] = photometry.band_weights(b, wl)
        except photometry.BandError as e:
            raise FitError("%s (the library's wavelength range)" % e) from None
    m, s = [], []
    for band, *_ in rows:
        if band in user:
            w = user[band]
            m.append(total @ w)
            s.append(np.sqrt(total_err ** 2 @ w ** 2))
        elif band in ph["band"]:
            i = ph["band"].index(band)
            m.append(ph["flux"][..., i])
            s.append(ph["flux_error"][..., i])
        else:
            raise FitError("the library has no band %r; its bands: %s (collect it again with "
                           "--filter %s=FILE, or give --filter %s=FILE to fit)"
                           % (band, ", ".join(ph["band"]), band, band))
    m = np.stack(m, axis=-1) if m else np.zeros(total.shape[:2] + (0,))
    s = np.stack(s, axis=-1) if s else np.zeros(total.shape[:2] + (0,))
    if spectrum is not None:
        lam = spectrum[0]
        lo, hi = wl.min(), wl.max()
        if lam.min() < lo or lam.max() > hi:
            raise FitError("the spectrum (%g-%g um) reaches beyond the library's wavelength "
                           "range %g-%g um" % (lam.min(), lam.max(), lo, hi))
        ip = photometry.interpolation_matrix(wl, lam)
        m = np.concatenate([m, total @ ip.T], axis=-1)
        s = np.concatenate([s, np.sqrt(total_err ** 2 @ (ip ** 2).T)], axis=-1)
    return m, s


def _minus2_lnl(a, d, e, limit, m, s):
    """-2 ln L and chi^2 at scales a [...]: arrays d, e, limit [datum]; m, s [..., datum]."""
    am = a[..., None] * m
    v = e ** 2 + (a[..., None] * s) ** 2
    r2 = (d - am) ** 2 / v
    det = ~limit
    chi2 = np.where(det, r2, 0.0).sum(-1)
    total = chi2 + np.where(det, np.log(v), 0.0).sum(-1)
    if limit.any():
        from math import erfc
        z = (d - am) / np.sqrt(v)
        cdf = 0.5 * np.vectorize(erfc)(-z / np.sqrt(2.0))
        lim = np.where(limit, -2.0 * np.log(np.maximum(cdf, 1e-300)), 0.0).sum(-1)
        total = total + lim
        chi2 = chi2 + lim
    return total, chi2


def best_scales(d, e, limit, m, s):
    """The best scale a, -2 ln L and chi^2 for every model row of m, s [..., datum]."""
    det = ~limit
    w = np.where(det, 1.0 / e ** 2, 0.0)
    with np.errstate(divide="ignore", invalid="ignore"):
        a = (m * d * w).sum(-1) / (m * m * w).sum(-1)
        for _ in range(5):  # the model errors in the variances
            wv = np.where(det, 1.0 / (e ** 2 + (a[..., None] * s) ** 2), 0.0)
            a = (m * d * wv).sum(-1) / (m * m * wv).sum(-1)
    ok = np.isfinite(a) & (a > 0)
    a = np.where(ok, a, 1.0)
    # golden section in ln a
    lo, hi = np.log(a) - SCALE_SPAN, np.log(a) + SCALE_SPAN
    g = (np.sqrt(5.0) - 1.0) / 2.0
    for _ in range(N_GOLDEN):
        x1, x2 = hi - g * (hi - lo), lo + g * (hi - lo)
        f1 = _minus2_lnl(np.exp(x1), d, e, limit, m, s)[0]
        f2 = _minus2_lnl(np.exp(x2), d, e, limit, m, s)[0]
        left = f1 < f2
        hi = np.where(left, x2, hi)
        lo = np.where(left, lo, x1)
    a = np.exp(0.5 * (lo + hi))
    total, chi2 = _minus2_lnl(a, d, e, limit, m, s)
    bad = ~ok | ~np.isfinite(total) | ~np.all(np.isfinite(m), axis=-1)
    return a, np.where(bad, np.inf, total), np.where(bad, np.nan, chi2)


def inclination_weights(theta, prior):
    """Prior weight of each observer (inclinations theta [deg])."""
    if prior == "uniform":
        return np.ones_like(theta)
    c = np.abs(np.cos(np.radians(theta)))
    order = np.argsort(c)
    cs = c[order]
    edges = np.concatenate([[0.0], 0.5 * (cs[1:] + cs[:-1]), [1.0]])
    w = np.empty_like(c)
    w[order] = np.diff(edges)
    return w


def interval(values, prob):
    """Median, 16th and 84th percentile of a discrete distribution over values."""
    u = np.unique(values)
    p = np.array([prob[values == x].sum() for x in u])
    cdf = np.cumsum(p) / p.sum()
    q = [u[min(np.searchsorted(cdf, t - 1e-12), len(u) - 1)] for t in (0.5, 0.16, 0.84)]
    return u, p, q


def weighted_quantiles(x, prob, qs):
    o = np.argsort(x)
    cdf = np.cumsum(prob[o]) / prob.sum()
    return [x[o][min(np.searchsorted(cdf, q - 1e-12), len(x) - 1)] for q in qs]


def fit(lib, rows, spectrum=None, filters=(), inclination_prior="uniform"):
    """Fits the data to every model and observer of a read library (read_library). Returns a
    dict: grid (per model and observer: scale, chi2, minus2lnl, posterior), marginals and
    summary (per parameter: best, median, 68 % interval)."""
    m, s = model_values(lib, rows, spectrum, filters)
    d = np.array([r[1] for r in rows], dtype=float)
    e = np.array([r[2] for r in rows], dtype=float)
    limit = np.array([r[3] for r in rows], dtype=bool)
    if spectrum is not None:
        d = np.concatenate([d, spectrum[1]])
        e = np.concatenate([e, spectrum[2]])
        limit = np.concatenate([limit, np.zeros(len(spectrum[0]), dtype=bool)])
    a, m2l, chi2 = best_scales(d, e, limit, m, s)
    theta, phi = lib["observer"]["theta"], lib["observer"]["phi"]
    nmod, nobs = a.shape
    done = np.asarray(lib["models"]["done"], dtype=bool)
    prior = np.outer(done.astype(float), np.ones(nobs))
    prior *= np.array([inclination_weights(theta[k], inclination_prior) if done[k]
                       else np.zeros(nobs) for k in range(nmod)])
    if not np.isfinite(m2l).any():
        raise FitError("no model of the library gives a finite likelihood for these data")
    lnp = -0.5 * (m2l - np.nanmin(m2l[np.isfinite(m2l)]))
    post = np.where(np.isfinite(m2l) & (prior > 0), prior * np.exp(lnp), 0.0)
    post /= post.sum()

    params = lib["parameters"]
    varied = [n for n in params if lib["varied"].get(n, False)] or list(params)
    grid = {"model": np.repeat(np.arange(nmod), nobs), "observer": np.tile(np.arange(nobs), nmod),
            "theta": theta.ravel(), "phi": phi.ravel(), "scale": a.ravel(),
            "chi2": chi2.ravel(), "minus2lnl": m2l.ravel(), "posterior": post.ravel()}
    for n in varied:
        grid[n] = np.repeat(np.asarray(params[n], dtype=float), nobs)
    lq, dist = params.get("lquelle"), params.get("dist")
    if lq is not None:
        grid["luminosity"] = np.repeat(np.asarray(lq, dtype=float), nobs) * grid["scale"]
    if dist is not None:
        grid["distance"] = np.repeat(np.asarray(dist, dtype=float), nobs) / np.sqrt(
            grid["scale"])
    best = int(np.argmax(grid["posterior"]))
    marginals, summary = {}, {}
    for n in varied + ["theta"]:
        u, p, (med, lo, hi) = interval(grid[n], grid["posterior"])
        marginals[n] = (u, p)
        summary[n] = {"best": grid[n][best], "median": med, "low68": lo, "high68": hi}
    for n in ("scale", "luminosity", "distance"):
        if n in grid:
            med, lo, hi = weighted_quantiles(grid[n], grid["posterior"], (0.5, 0.16, 0.84))
            summary[n] = {"best": grid[n][best], "median": med, "low68": lo, "high68": hi}
    return {"grid": grid, "marginals": marginals, "summary": summary, "varied": varied,
            "best": best, "data": (d, e, limit), "model": (m, s),
            "n_data": int(len(d))}


# --- outputs -------------------------------------------------------------------------------

UNITS = {"theta": "deg", "phi": "deg", "luminosity": "erg / s", "distance": "pc",
         "scale": "", "chi2": "", "minus2lnl": "", "posterior": ""}
TEXT = {"model": "model index of the library", "observer": "observer index (0-based, order of "
        "input/observers.inp)", "theta": "inclination from the z axis",
        "phi": "azimuth from the x axis", "scale": "best factor on the model's fluxes",
        "chi2": "chi^2 at the best scale (detections; limits' -2 ln Phi added)",
        "minus2lnl": "-2 ln L at the best scale (with the ln V terms of the model errors)",
        "posterior": "posterior probability of the grid point (sums to 1)",
        "luminosity": "source luminosity lquelle times the scale",
        "distance": "distance dist / sqrt(scale) at the model's luminosity"}


def write_outputs(result, lib, rows, out_dir, spectrum=None, units=None):
    from astropy.table import Table

    os.makedirs(out_dir, exist_ok=True)
    units = units or {}
    g = result["grid"]
    t = Table(meta={"title": "fit of an observed SED against a model library",
                    "priors": "every model of the grid equally likely; observers: %s; scale "
                              "profiled (best value at each grid point)" % result["prior"],
                    "n_data": result["n_data"]})
    for k, v in g.items():
        t[k] = v
        t[k].unit = UNITS.get(k, units.get("parameters/" + k, "")) or None
        t[k].description = TEXT.get(k, "model parameter " + k)
    t.sort("posterior", reverse=True)
    t.write(os.path.join(out_dir, "fit_grid.ecsv"), format="ascii.ecsv", overwrite=True)
    s = Table(meta={"title": "marginal posterior summary", "interval": "68 %: 16th to 84th "
                    "percentile of the marginal distribution on the grid's values"})
    names = list(result["summary"])
    s["parameter"] = names
    for c in ("best", "median", "low68", "high68"):
        s[c] = [float(result["summary"][n][c]) for n in names]
        s[c].description = {"best": "value at the posterior maximum", "median": "median",
                            "low68": "16th percentile", "high68": "84th percentile"}[c]
    s["unit"] = [UNITS.get(n, units.get("parameters/" + n, "")) for n in names]
    s.write(os.path.join(out_dir, "fit_summary.ecsv"), format="ascii.ecsv", overwrite=True)
    mt = Table(meta={"title": "marginal posterior of each parameter on the grid's values"})
    mt["parameter"] = [n for n, (u, p) in result["marginals"].items() for _ in u]
    mt["value"] = np.concatenate([u for u, p in result["marginals"].values()]).astype(float)
    mt["probability"] = np.concatenate([p for u, p in result["marginals"].values()])
    mt.write(os.path.join(out_dir, "fit_marginals.ecsv"), format="ascii.ecsv", overwrite=True)
    draw_sed(result, lib, rows, os.path.join(out_dir, "fit_sed.png"), spectrum)
    draw_marginals(result, os.path.join(out_dir, "fit_marginals.png"), units)


def draw_sed(result, lib, rows, path, spectrum=None, n_best=3):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    g = result["grid"]
    order = np.argsort(g["posterior"])[::-1][:n_best]
    d, e, limit = result["data"]
    m, s = result["model"]
    nb = len(rows)
    ph = lib["photometry"]
    user = lib.get("user_lambda_ref", {})
    lam_b = np.array([user[r[0]] if r[0] in user else ph["lambda_ref"][ph["band"].index(r[0])]
                      for r in rows])
    wl = lib["observer"]["wavelength"]
    fig, (ax, ar) = plt.subplots(2, 1, figsize=(7.5, 6.5), sharex=True,
                                 gridspec_kw={"height_ratios": [3, 1], "hspace": 0.05})
    colours = ["C1", "C2", "C3"]
    for c, i in zip(colours, order):
        k, j, a = g["model"][i], g["observer"][i], g["scale"][i]
        label = "model %d, theta %.0f deg, x%.3g (p = %.2f)" % (k, g["theta"][i], a,
                                                                g["posterior"][i])
        ax.plot(wl, a * lib["observer"]["total"][k, j], color=c, lw=1, label=label)
        ax.plot(lam_b, a * m[k, j, :nb], "s", mfc="none", color=c, ms=7)
    det = ~limit[:nb]
    ax.errorbar(lam_b[det], d[:nb][det], yerr=e[:nb][det], fmt="o", color="k", ms=4,
                label="observed bands", zorder=5)
    if (~det).any():
        ax.plot(lam_b[~det], d[:nb][~det], "v", color="k", ms=7, label="upper limits",
                zorder=5)
    if spectrum is not None:
        ax.fill_between(spectrum[0], spectrum[1] - spectrum[2], spectrum[1] + spectrum[2],
                        color="0.6", alpha=0.6, label="observed spectrum", zorder=4)
    pos = d[d > 0]
    ax.set_ylim(pos.min() / 30, pos.max() * 5)
    valid = lam_b[np.isfinite(lam_b)]
    lo = min(valid.min(), spectrum[0].min() if spectrum is not None else np.inf)
    hi = max(valid.max(), spectrum[0].max() if spectrum is not None else 0)
    ax.set_xlim(lo / 1.6, hi * 1.6)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_ylabel("F_nu [Jy]")
    ax.legend(fontsize=7.5, loc="lower center")
    ax.set_title("observed SED and the best models (squares: their band values)", fontsize=10)
    i = order[0]
    k, j, a = g["model"][i], g["observer"][i], g["scale"][i]
    v = np.sqrt(e ** 2 + (a * s[k, j]) ** 2)
    res = (d - a * m[k, j]) / v
    ar.axhline(0, color="0.5", lw=0.8)
    ar.plot(lam_b[det], res[:nb][det], "o", color="C1", ms=4)
    if (~det).any():
        ar.plot(lam_b[~det], res[:nb][~det], "v", color="C1", ms=5)
    if spectrum is not None:
        ar.plot(spectrum[0], res[nb:], "-", color="C1", lw=0.8)
    ar.set_ylabel("(data - model) / sigma")
    ar.set_xlabel("wavelength [um]")
    ar.set_ylim(-max(3, np.nanmax(np.abs(res)) * 1.2), max(3, np.nanmax(np.abs(res)) * 1.2))
    fig.savefig(path, dpi=110, bbox_inches="tight")
    plt.close(fig)


def draw_marginals(result, path, units):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = list(result["marginals"])
    fig, axes = plt.subplots(1, len(names), figsize=(3.2 * len(names), 2.8), squeeze=False)
    for ax, n in zip(axes[0], names):
        u, p = result["marginals"][n]
        x = np.arange(len(u))
        ax.bar(x, p, color="C0")
        ax.set_xticks(x)
        ax.set_xticklabels(["%.3g" % v for v in u], rotation=45, fontsize=8)
        unit = UNITS.get(n) or units.get("parameters/" + n, "")
        ax.set_xlabel(n + (" [%s]" % unit if unit else ""))
        ax.set_ylim(0, 1.05)
        sm = result["summary"][n]
        ax.set_title("median %.3g, 68%%: %.3g-%.3g" % (sm["median"], sm["low68"], sm["high68"]),
                     fontsize=8)
    axes[0][0].set_ylabel("posterior probability")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def _arguments(argv):
    ap = argparse.ArgumentParser(
        prog="mclib fit", description="Fits an observed SED (band fluxes, upper limits, "
        "optionally a spectrum) against every model and observer of a collected library: best "
        "scale, chi^2, posterior over the grid, marginals and pictures.")
    ap.add_argument("library", help="a collected library: LIB/library.h5 or the folder LIB")
    ap.add_argument("observed", help="band fluxes: lines 'band flux_Jy error_Jy "
                    "[detection|upper_limit]'")
    ap.add_argument("--spectrum", help="a spectrum: lines 'wavelength_um flux_Jy error_Jy'")
    ap.add_argument("--filter", action="append", default=[], metavar="NAME=FILE",
                    help="a band not in the library, from a filter curve; repeatable")
    ap.add_argument("--inclination-prior", choices=("uniform", "isotropic"), default="uniform",
                    help="each observer equally likely (default), or weighted by the range of "
                    "cos theta it stands for")
    ap.add_argument("--out", help="folder of the results (default: OBSERVED without its "
                    "extension, plus _fit)")
    return ap.parse_args(argv)


def run(argv=None, out=print):
    from .collect import read_library

    a = _arguments(argv)
    path = a.library
    if os.path.isdir(path):
        path = os.path.join(path, "library.h5")
    if not os.path.exists(path):
        raise FitError("%s does not exist: collect the library first (mclib collect)" % path)
    lib = read_library(path)
    rows = read_observed(a.observed)
    spectrum = read_spectrum(a.spectrum) if a.spectrum else None
    try:
        result = fit(lib, rows, spectrum, a.filter, a.inclination_prior)
    except ValueError as e:  # photometry.BandError of a user curve
        raise FitError(str(e)) from None
    result["prior"] = a.inclination_prior
    out_dir = a.out or os.path.splitext(a.observed)[0] + "_fit"
    write_outputs(result, lib, rows, out_dir, spectrum, lib["units"])
    g = result["grid"]
    i = result["best"]
    out("fitted %d data against %d models x %d observers of %s" % (
        result["n_data"], lib["observer"]["theta"].shape[0], lib["observer"]["theta"].shape[1],
        path))
    out("best: model %d, theta %.1f deg, phi %.1f deg, scale %.4g, chi2 %.2f, posterior %.3f"
        % (g["model"][i], g["theta"][i], g["phi"][i], g["scale"][i], g["chi2"][i],
           g["posterior"][i]))
    for n, sm in result["summary"].items():
        out("  %-10s median %-10.4g 68%% interval %.4g .. %.4g   (best %.4g)"
            % (n, sm["median"], sm["low68"], sm["high68"], sm["best"]))
    out("wrote %s/{fit_grid,fit_summary,fit_marginals}.ecsv, fit_sed.png, fit_marginals.png"
        % out_dir)
    return result
