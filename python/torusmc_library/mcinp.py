"""The parameter file input/mc.inp: reading a base file, changing named values, and the checks
by which mc would refuse a model.

The file alternates free-text label lines with value lines; a value line holds one group of
values separated by blanks or commas and may carry free text after them. Values are changed in
place, so that the labels and the notes after the values of the base file stay as they are.
"""

import math
import re

INT32_MAX = 2**31 - 1
N_SOURCE_BINS = 255  # packets are launched nzyk at a time in each of the 255 source bins

# The value lines after the model parameters, in file order: (name, 'i' integer or 'r' real).
_GROUPS_BEFORE = [
    [("idim3", "i"), ("ibug", "i"), ("iblack", "i")],
    [("model", "i")],
    [("npar", "i")],
]
_GROUPS_AFTER = [
    [("iquelle", "i"), ("lquelle", "r"), ("tstar", "r"), ("dist", "r"), ("nzyk", "i")],
    [("dgw", "r"), ("rinner", "r"), ("router", "r"), ("kugelsym", "r")],
    [("nx", "i"), ("ny", "i"), ("nz", "i")],
    [("lac", "i"), ("lec", "i"), ("lasi", "i"), ("lesi", "i")],
    [("jmrn", "i")],
    [("i_iso", "i")],
    [("jpah", "i"), ("jvsg", "i"), ("jgas", "i")],
    [("zcpah", "r"), ("hydpah", "r"), ("abupah", "r"), ("abuvsg", "r")],
    [("klump", "i"), ("nklump", "i")],
    [("old_random", "i"), ("iter_luci", "i")],
]

# Meaning and unit of every name, for the parameter table of the collected file.
MEANING = {
    "idim3": ("1: whole 3-D grid, else one octant with mirror planes", ""),
    "ibug": ("debug level", ""),
    "iblack": ("1: black grains", ""),
    "model": ("density model number", ""),
    "npar": ("number of model parameters", ""),
    "p1": ("cloud density as written in mc.inp (mc multiplies it by 1e18/dgw)", "g cm^-3"),
    "p2": ("number of torus clouds", ""),
    "p3": ("envelope density at the inner radius", "g cm^-3"),
    "p4": ("exponent of the radial envelope profile", ""),
    "p5": ("disk density scale as written in mc.inp (mc multiplies it by 1e18/dgw)", "g cm^-3"),
    "p6": ("half-width of a torus cloud", "main cubes"),
    "p7": ("number of X-ray clouds", ""),
    "p8": ("density added per X-ray cloud", "g cm^-3"),
    "p9": ("exponent of the radial distribution of the clouds", ""),
    "iquelle": ("source kind: 0 blackbody, 1 power law, 2 table", ""),
    "lquelle": ("source luminosity", "erg s^-1"),
    "tstar": ("source temperature", "K"),
    "dist": ("distance", "pc"),
    "nzyk": ("packets per source bin", ""),
    "dgw": ("main cube edge as written in mc.inp (mc uses 3.3333 rinner)", "cm"),
    "rinner": ("inner radius", "cm"),
    "router": ("outer radius as written in mc.inp (mc uses 166.6667 rinner)", "cm"),
    "kugelsym": ("1: spherically symmetric", ""),
    "nx": ("main cubes along x", ""),
    "ny": ("main cubes along y", ""),
    "nz": ("main cubes along z", ""),
    "lac": ("first carbon grain radius index", ""),
    "lec": ("last carbon grain radius index", ""),
    "lasi": ("first silicate grain radius index", ""),
    "lesi": ("last silicate grain radius index", ""),
    "jmrn": ("grain model", ""),
    "i_iso": (">0: Henyey-Greenstein scattering", ""),
    "jpah": ("1: PAHs on", ""),
    "jvsg": ("1: very small grains on", ""),
    "jgas": ("1: gas absorption on", ""),
    "zcpah": ("carbon atoms per PAH", ""),
    "hydpah": ("H/C ratio of the PAHs", ""),
    "abupah": ("PAH abundance", ""),
    "abuvsg": ("very small grain abundance", ""),
    "klump": ("clump setting", ""),
    "nklump": ("clump setting", ""),
    "old_random": ("1: shared built-in generator instead of the streams", ""),
    "iter_luci": ("1: path-length mode", ""),
}

# Names a library may not vary, with the reason given to the user.
FIXED = {
    "model": "this build of mc computes density model 14 only",
    "npar": "the torus model takes exactly nine parameters",
    "dgw": "mc replaces it by 3.3333 rinner: vary rinner",
    "router": "mc replaces it by 166.6667 rinner: vary rinner",
}

_TOKEN = re.compile(r"[^ \t,\r\n]+")

# Single-precision factors mc applies, as the doubles it uses.
_DGW_PER_RINNER = 3.3333001136779785
_ROUTER_PER_RINNER = 166.6667022705078
_OUTER_FILL = 0.9990000128746033
_MAX_PAH_PACKETS = 115000
# Grain model -> (efficiency table it reads, grain radii in that table)
_GRAIN_TABLES = {0: ("d.q.aCSiGr", 12), 2: ("d.q.aCSiGr", 12), 1: ("d.qXreal", 17),
                 4: ("DustProp.out", 1)}


class ParameterFileError(Exception):
    pass


def model_parameter_names(n=9):
    return ["p%d" % i for i in range(1, n + 1)]


def all_names():
    names = [n for g in _GROUPS_BEFORE for n, _ in g] + model_parameter_names()
    return names + [n for g in _GROUPS_AFTER for n, _ in g]


def kind(name):
    """'i' for an integer setting, 'r' for a real one."""
    if re.fullmatch(r"p[1-9]", name):
        return "r"
    for g in _GROUPS_BEFORE + _GROUPS_AFTER:
        for n, k in g:
            if n == name:
                return k
    raise KeyError(name)


def format_value(value, k):
    if k == "i":
        return str(int(value))
    # repr gives the shortest text that reads back as the same double
    return repr(float(value))


class ParameterFile:
    """A parsed mc.inp: its lines and where each named value sits."""

    def __init__(self, text, path="mc.inp"):
        self.path = str(path)
        self.lines = text.splitlines()
        self.where = {}  # name -> (line index, token index)
        self.values = {}
        pos = 0

        def label():
            nonlocal pos
            if pos >= len(self.lines):
                raise ParameterFileError("%s: ends at line %d, where a label line should follow"
                                         % (self.path, pos + 1))
            pos += 1

        def group(names):
            nonlocal pos
            if pos >= len(self.lines):
                raise ParameterFileError("%s: ends at line %d, where the values %s should follow"
                                         % (self.path, pos + 1, " ".join(n for n, _ in names)))
            tokens = _TOKEN.findall(self.lines[pos])
            if len(tokens) < len(names):
                raise ParameterFileError("%s:%d: holds %d of the %d values %s"
                                         % (self.path, pos + 1, len(tokens), len(names),
                                            " ".join(n for n, _ in names)))
            for t, (n, k) in enumerate(names):
                self.values[n] = _parse(tokens[t], k, self.path, pos + 1, n)
                self.where[n] = (pos, t)
            pos += 1

        label()
        for i, g in enumerate(_GROUPS_BEFORE):
            if i:
                label()
            group(g)
        npar = self.values["npar"]
        if not 0 <= npar <= 22:
            raise ParameterFileError("%s: the number of model parameters must lie between 0 "
                                     "and 22, not %d" % (self.path, npar))
        for i in range(1, npar + 1):
            group([("p%d" % i, "r")])
        for g in _GROUPS_AFTER:
            label()
            group(g)

    def names(self):
        return list(self.values)

    def text_with(self, changes):
        """The file's text with the named values replaced."""
        lines = list(self.lines)
        by_line = {}
        for name, value in changes.items():
            li, ti = self.where[name]
            by_line.setdefault(li, {})[ti] = format_value(value, kind(name))
        for li, repl in by_line.items():
            spans = [m.span() for m in _TOKEN.finditer(lines[li])]
            line = lines[li]
            for ti in sorted(repl, reverse=True):
                a, b = spans[ti]
                line = line[:a] + repl[ti] + line[b:]
            lines[li] = line
        return "\n".join(lines) + "\n"


def _parse(token, k, path, line, name):
    try:
        if k == "i":
            v = int(token[1:] if token.startswith("+") else token)
            if not -2**31 <= v <= INT32_MAX:
                raise ValueError
            return v
        t = token.replace("d", "e").replace("D", "e")
        v = float(t)
        if not math.isfinite(v):
            raise ValueError
        return v
    except ValueError:
        raise ParameterFileError("%s:%d: cannot read %s from '%s'"
                                 % (path, line, "an integer" if k == "i" else "a real number",
                                    token)) from None


def refusals(v, tables):
    """Why mc would refuse a model with the settings v (name -> value), as a list of reasons;
    tables is the set of file names in the model's input folder."""
    why = []
    if v["model"] != 14:
        why.append("density model %d: this build of mc computes model 14 only" % v["model"])
    if v["npar"] != 9:
        why.append("%d model parameters: the torus model needs 9" % v["npar"])
    if not v["rinner"] > 0:
        why.append("rinner = %r: the inner radius must be positive" % v["rinner"])
        return why
    dgw = _DGW_PER_RINNER * v["rinner"]
    router = _ROUTER_PER_RINNER * v["rinner"]
    if min(v["nx"], v["ny"], v["nz"]) < 1:
        why.append("nx, ny and nz must be at least 1")
    elif _OUTER_FILL * router > v["nx"] * dgw:
        why.append("nx = %d: the grid does not reach the outer radius (nx must be at least 50)"
                   % v["nx"])
    elif v["nx"] * v["ny"] * v["nz"] > INT32_MAX:
        why.append("nx*ny*nz main cubes are more than mc can count")
    if v["nzyk"] < 1:
        why.append("nzyk = %d: no packets would be launched" % v["nzyk"])
    if v["nzyk"] >= _MAX_PAH_PACKETS and v["jpah"] != 0:
        why.append("nzyk = %d with PAHs on: at most %d packets per bin fit the PAH event tables"
                   % (v["nzyk"], _MAX_PAH_PACKETS - 1))
    if v["nzyk"] > INT32_MAX // N_SOURCE_BINS:
        why.append("nzyk = %d: the escape counts of a run would overflow" % v["nzyk"])
    # The dust mass fractions must add up to 1 (mc's arithmetic, its tolerance).
    abuvsg = v["abuvsg"] if v["jvsg"] != 0 else 0.0
    small = 0.0024 * abuvsg
    d = 0.007608 + small
    t = 0.005208 / d + 0.0024 / d + small / d
    if not abs(t - 1.0) <= 1e-12:
        why.append("abuvsg = %r: the dust mass fractions do not add up to 1" % v["abuvsg"])
    if v["iquelle"] not in (0, 1, 2):
        why.append("iquelle = %d: source kinds 0, 1 and 2 are computed" % v["iquelle"])
    elif v["iquelle"] == 2 and "frgrid.tab" not in tables:
        why.append("iquelle = 2 needs the source table input/frgrid.tab, which the base lacks")
    if v["jmrn"] not in _GRAIN_TABLES:
        why.append("jmrn = %d is not a grain model (0, 1, 2 or 4)" % v["jmrn"])
    else:
        table, lr = _GRAIN_TABLES[v["jmrn"]]
        if table not in tables:
            why.append("jmrn = %d needs input/%s, which the base lacks" % (v["jmrn"], table))
        for lo, hi, what in ((v["lac"], v["lec"], "lac lec"), (v["lasi"], v["lesi"], "lasi lesi")):
            if lo <= hi and (lo < 1 or hi > lr):
                why.append("grain size indices %s = %d %d must lie within 1..%d"
                           % (what, lo, hi, lr))
        if v["jmrn"] == 4 and v["jpah"] != 0:
            why.append("jmrn = 4 (one grain size) cannot be combined with PAHs (jpah = 1)")
    if v["jpah"] != 0 and not v["zcpah"] > 0:
        why.append("PAHs are on but zcpah = %r is not positive" % v["zcpah"])
    if v["jgas"] == 1 and "d.qGas" not in tables:
        why.append("jgas = 1 needs the gas table input/d.qGas, which the base lacks")
    if "yDiffEq25.tab" not in tables:
        why.append("the base lacks the random-walk table input/yDiffEq25.tab")
    return why


def estimated_cells(v):
    """About how many cells mc will build: the cubes near the source are refined (300^3 within
    1.1 cube edges, 10^3 within 11.1), the rest stay whole; a torus cloud turns a block of
    cubes into 5^3 cells each. The cloud blocks are counted in full, so this is an upper
    estimate of a few tenths of a per cent."""
    nx, ny, nz = v["nx"], v["ny"], v["nz"]
    three_d = v["idim3"] == 1
    org = (0.5 * nx, 0.5 * ny, 0.5 * nz) if three_d else (0.0, 0.0, 0.0)
    cells = 0
    # Distances in cube edges; the sums run over x and y, with a closed count along z.
    for i in range(1, nx + 1):
        dx = i - 0.5 - org[0]
        for j in range(1, ny + 1):
            dy = j - 0.5 - org[1]
            r2 = dx * dx + dy * dy
            inner = middle = 0
            for k in range(1, nz + 1):
                dz = k - 0.5 - org[2]
                d2 = r2 + dz * dz
                if d2 <= 1.1 ** 2:
                    inner += 1
                elif d2 <= 11.1 ** 2:
                    middle += 1
            cells += inner * 300 ** 3 + middle * 10 ** 3 + (nz - inner - middle)
    block = (2 * max(int(v.get("p6", 0)), 0) + 1) ** 3
    clouds = max(int(v.get("p2", 0)), 0)
    cells += min(clouds * block, nx * ny * nz) * (5 ** 3 - 1)
    return cells
