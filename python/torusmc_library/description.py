"""The library description file (TOML) and its expansion into a table of models.

    base = "example"          # a working directory with input/, or the path of an mc.inp
    output = "lib"            # the library folder that prepare creates
    grid = "full"             # "full": every combination of [parameters]; "list": [[model]]
    streams = "distinct"      # "distinct": model i uses seed + i; "same": one seed for all
    seed = 1
    threads = 2               # cores of one model (OpenMP threads, Slurm --cpus-per-task)
    keep_cells = false        # keep output/absorbtion.bin after a model succeeded

    [parameters]
    nzyk = 3                                    # one value for every model
    p2 = [50, 100]                              # a list
    rinner = { from = 1e18, to = 2e18, num = 3 }            # an evenly spaced range
    lquelle = { from = 1e44, to = 1e46, num = 3, scale = "log" }
    tstar = { from = 1e4, to = 4e4, step = 1e4 }

    [[model]]                 # with grid = "list": one table per model
    p2 = 50

    [slurm]
    max_parallel = 4          # array tasks running at once
    options = ["--time=02:00:00", "--partition=long"]

Relative paths are taken from the folder of the description file. Every error names the file
and the line of the offending entry, and is raised before anything is created. The names, types
and layout of the parameters are mc's (`mc --layout`), and so is the verdict on every model:
`mc --check-input` checks each model's parameter file against the base's tables.
"""

import itertools
import math
import os
import re
import tomllib

from . import mcinp
from .library import default_bin

TOP_KEYS = {"base", "output", "grid", "streams", "seed", "threads", "keep_cells", "parameters",
            "model", "slurm"}
SLURM_KEYS = {"max_parallel", "options"}
MAX_MODELS = 1_000_000


class DescriptionError(Exception):
    pass


class _Lines:
    """Finds the line on which a key is defined: tomllib gives no positions, so the plain
    layout of a description file is scanned (table headers and 'key =' lines)."""

    def __init__(self, text):
        self.keys = {}  # (table, occurrence, key) -> line number
        self.tables = {}  # (table, occurrence) -> line number
        table, occ, counts = "", 0, {}
        for n, raw in enumerate(text.splitlines(), 1):
            line = raw.strip()
            m = re.match(r"^\[\[\s*([A-Za-z0-9_.\-]+)\s*\]\]", line)
            if m:
                table = m.group(1)
                occ = counts.get(table, 0)
                counts[table] = occ + 1
                self.tables[(table, occ)] = n
                continue
            m = re.match(r"^\[\s*([A-Za-z0-9_.\-]+)\s*\]", line)
            if m:
                table, occ = m.group(1), 0
                self.tables[(table, 0)] = n
                continue
            m = re.match(r'^"?([A-Za-z0-9_\-]+)"?\s*=', line)
            if m:
                self.keys.setdefault((table, occ, m.group(1)), n)

    def of(self, table, key=None, occ=0):
        if key is not None and (table, occ, key) in self.keys:
            return self.keys[(table, occ, key)]
        return self.tables.get((table, occ), 1)


class Description:
    """A checked description: the base parameter file, the models and the run settings."""

    def __init__(self, path, bin_dir=None):
        self.path = os.path.abspath(path)
        self.mc = os.path.join(os.path.abspath(bin_dir or default_bin()), "mc")
        self.folder = os.path.dirname(self.path)
        try:
            with open(self.path, "rb") as f:
                raw = f.read()
        except OSError as e:
            raise DescriptionError("%s: cannot read: %s" % (path, e.strerror)) from None
        try:
            self.text = raw.decode("utf-8")
            data = tomllib.loads(self.text)
        except UnicodeDecodeError:
            raise DescriptionError("%s: not UTF-8 text" % path) from None
        except tomllib.TOMLDecodeError as e:
            # tomllib's message ends with "(at line L, column C)"
            raise DescriptionError("%s: %s" % (path, e)) from None
        self._lines = _Lines(self.text)
        self._read(data)

    def fail(self, message, table="", key=None, occ=0):
        raise DescriptionError("%s:%d: %s" % (self.path, self._lines.of(table, key, occ),
                                              message))

    def _read(self, d):
        for k in d:
            if k not in TOP_KEYS:
                self.fail("unknown setting '%s' (known: %s)" % (k, ", ".join(sorted(TOP_KEYS))),
                          key=k)
        if "base" not in d:
            self.fail("'base' is missing: the working directory or mc.inp the models start from")
        if "output" not in d:
            self.fail("'output' is missing: the library folder to create")
        self.base_inp, self.base_input = self._base(d["base"])
        self.output = self._path(d["output"], "output")
        self.grid = self._choice(d, "grid", ("full", "list"), "full")
        self.streams = self._choice(d, "streams", ("distinct", "same"), "distinct")
        self.seed = self._int(d, "seed", 1, 0, 2**62)
        self.threads = self._int(d, "threads", 2, 1, 65536)
        self.keep_cells = d.get("keep_cells", False)
        if not isinstance(self.keep_cells, bool):
            self.fail("keep_cells must be true or false", key="keep_cells")
        s = d.get("slurm", {})
        if not isinstance(s, dict):
            self.fail("[slurm] must be a table", key="slurm")
        for k in s:
            if k not in SLURM_KEYS:
                self.fail("unknown Slurm setting '%s' (known: %s)"
                          % (k, ", ".join(sorted(SLURM_KEYS))), "slurm", k)
        self.max_parallel = self._int(s, "max_parallel", 0, 0, 1_000_000, "slurm")
        opts = s.get("options", [])
        if not isinstance(opts, list) or not all(isinstance(o, str) for o in opts):
            self.fail("options must be a list of texts", "slurm", "options")
        for o in opts:
            # One option per #SBATCH line of the job script: a line break would start a new
            # line of the script, and an option must start with '-'.
            if not o.startswith("-") or any(c in o for c in "\n\r\0"):
                self.fail("'%s' is not one sbatch option" % o.encode("unicode_escape").decode(),
                          "slurm", "options")
        self.slurm_options = opts

        try:
            layout = mcinp.layout(self.mc)
        except mcinp.CheckError as e:
            raise DescriptionError("%s: cannot check it: %s" % (self.path, e)) from None
        try:
            with open(self.base_inp, encoding="utf-8", errors="replace") as f:
                self.base = mcinp.ParameterFile(f.read(), layout, self.base_inp)
        except OSError as e:
            self.fail("cannot read the base parameter file %s: %s" % (self.base_inp, e.strerror),
                      key="base")
        except mcinp.ParameterFileError as e:
            self.fail("the base parameter file is unreadable: %s" % e, key="base")
        self.tables = sorted(
            n for n in os.listdir(self.base_input)
            if n not in ("mc.inp", "mt.ini") and os.path.isfile(os.path.join(self.base_input, n)))
        self.models, self.varied = self._models(d)

    def _path(self, v, key):
        if not isinstance(v, str) or not v or "\0" in v:
            self.fail("%s must be a path" % key, key=key)
        return os.path.normpath(os.path.join(self.folder, os.path.expanduser(v)))

    def _base(self, v):
        p = self._path(v, "base")
        if os.path.isdir(p):
            inp = os.path.join(p, "input", "mc.inp")
        else:
            inp = p
        if not os.path.isfile(inp):
            self.fail("the base %s holds no parameter file (looked for %s)" % (p, inp), key="base")
        return inp, os.path.dirname(inp)

    def _choice(self, d, key, allowed, default):
        v = d.get(key, default)
        if v not in allowed:
            self.fail("%s must be %s, not %r" % (key, " or ".join('"%s"' % a for a in allowed), v),
                      key=key)
        return v

    def _int(self, d, key, default, lo, hi, table=""):
        v = d.get(key, default)
        if isinstance(v, bool) or not isinstance(v, int) or not lo <= v <= hi:
            self.fail("%s must be an integer from %d to %d, not %r" % (key, lo, hi, v), table, key)
        return v

    # ---- values -------------------------------------------------------------------------

    def _name(self, name, table, occ=0):
        known = [n for n in self.base.names() if not self.base.layout.fixed(n)]
        if self.base.layout.fixed(name):
            self.fail("%s cannot be varied: %s" % (name, self.base.layout.fixed(name)), table,
                      name, occ)
        if name not in self.base.values:
            self.fail("unknown parameter '%s' (known: %s)" % (name, " ".join(known)), table, name,
                      occ)

    def _scalar(self, name, v, table, occ=0):
        k = self.base.layout.kind(name)
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            self.fail("%s: %r is not a number" % (name, v), table, name, occ)
        if k == "i":
            if isinstance(v, float):
                if not v.is_integer():
                    self.fail("%s takes integers, not %r" % (name, v), table, name, occ)
                v = int(v)
            if not -2**31 <= v <= mcinp.INT32_MAX:
                self.fail("%s = %d does not fit a 4-byte integer" % (name, v), table, name, occ)
            return v
        v = float(v)
        if not math.isfinite(v):
            self.fail("%s = %r is not a finite number" % (name, v), table, name, occ)
        return v

    def _values(self, name, entry):
        """The list of values of one [parameters] entry: a number, a list or a range."""
        t = "parameters"
        if isinstance(entry, list):
            if not entry:
                self.fail("%s: the list of values is empty" % name, t, name)
            vals = [self._scalar(name, v, t) for v in entry]
        elif isinstance(entry, dict):
            vals = self._range(name, entry)
        else:
            vals = [self._scalar(name, entry, t)]
        if len(set(vals)) != len(vals):
            self.fail("%s: a value is given twice" % name, t, name)
        return vals

    def _range(self, name, r):
        t = "parameters"
        extra = set(r) - {"from", "to", "num", "step", "scale"}
        if extra:
            self.fail("%s: unknown range key(s) %s (a range has from, to and num or step, "
                      "and scale = \"linear\" or \"log\")" % (name, ", ".join(sorted(extra))),
                      t, name)
        if "from" not in r or "to" not in r or ("num" in r) == ("step" in r):
            self.fail("%s: a range needs from, to and either num or step" % name, t, name)
        a, b = r["from"], r["to"]
        for x in (a, b):
            if isinstance(x, bool) or not isinstance(x, (int, float)) or not math.isfinite(x):
                self.fail("%s: the range ends must be numbers" % name, t, name)
        scale = r.get("scale", "linear")
        if scale not in ("linear", "log"):
            self.fail("%s: scale must be \"linear\" or \"log\"" % name, t, name)
        if scale == "log" and not (a > 0 and b > 0):
            self.fail("%s: a logarithmic range needs positive ends" % name, t, name)
        if "num" in r:
            n = r["num"]
            if isinstance(n, bool) or not isinstance(n, int) or n < 1:
                self.fail("%s: num must be a positive integer" % name, t, name)
            if n == 1:
                raw = [a]
            elif scale == "log":
                la, lb = math.log10(a), math.log10(b)
                raw = [10 ** (la + (lb - la) * i / (n - 1)) for i in range(n)]
                raw[0], raw[-1] = a, b
            else:
                raw = [a + (b - a) * i / (n - 1) for i in range(n)]
                raw[-1] = b
        else:
            step = r["step"]
            if scale == "log":
                self.fail("%s: a logarithmic range takes num, not step" % name, t, name)
            if isinstance(step, bool) or not isinstance(step, (int, float)) or not step > 0:
                self.fail("%s: step must be a positive number" % name, t, name)
            if b < a:
                self.fail("%s: a range with a step runs upwards (to >= from)" % name, t, name)
            count = int(math.floor((b - a) / step * (1 + 1e-12))) + 1
            if count > MAX_MODELS:
                self.fail("%s: the range has more than %d values" % (name, MAX_MODELS), t, name)
            raw = [a + i * step for i in range(count)]
        if self.base.layout.kind(name) == "i":
            vals = [round(x) for x in raw]
            if any(abs(x - v) > 1e-9 * max(1, abs(x)) for x, v in zip(raw, vals)):
                self.fail("%s takes integers, but the range holds %s" % (name, raw), t, name)
            return [self._scalar(name, v, t) for v in vals]
        return [self._scalar(name, float(v), t) for v in raw]

    def _models(self, d):
        params = d.get("parameters", {})
        if not isinstance(params, dict):
            self.fail("[parameters] must be a table", key="parameters")
        per_name = {}
        for name, entry in params.items():
            self._name(name, "parameters")
            per_name[name] = self._values(name, entry)
        listed = d.get("model", [])
        if not isinstance(listed, list) or not all(isinstance(m, dict) for m in listed):
            self.fail("model must be a list of tables ([[model]])", key="model")
        if self.grid == "full":
            if listed:
                self.fail("[[model]] tables are for grid = \"list\"; this file has grid = "
                          "\"full\"", "model", None, 0)
            names = list(per_name)
            count = 1
            for n in names:
                count *= len(per_name[n])
                if count > MAX_MODELS:
                    self.fail("the grid has more than %d models" % MAX_MODELS, "parameters")
            # The last name varies fastest, so a model's index follows from its values alone.
            combos = [dict(zip(names, c)) for c in itertools.product(*(per_name[n] for n in names))]
            varied = [n for n in names if len(per_name[n]) > 1]
        else:
            if not listed:
                self.fail("grid = \"list\" but there is no [[model]] table: the library would "
                          "be empty", key="grid")
            for n, vals in per_name.items():
                if len(vals) > 1:
                    self.fail("%s: with grid = \"list\", [parameters] holds single values that "
                              "every model shares; give the varied values in [[model]]" % n,
                              "parameters", n)
            common = {n: v[0] for n, v in per_name.items()}
            combos, seen = [], {}
            varied = []
            for i, m in enumerate(listed):
                if not m:
                    self.fail("an empty [[model]] table", "model", None, i)
                c = dict(common)
                for name, v in m.items():
                    self._name(name, "model", i)
                    if isinstance(v, (list, dict)):
                        self.fail("%s: a [[model]] table gives one value per name" % name,
                                  "model", name, i)
                    c[name] = self._scalar(name, v, "model", i)
                    if name not in varied:
                        varied.append(name)
                key = tuple(sorted(c.items()))
                if key in seen:
                    self.fail("this model repeats model %d" % seen[key], "model", None, i)
                seen[key] = i
                combos.append(c)
        if not combos or any(len(per_name[n]) == 0 for n in per_name):
            self.fail("the grid is empty", "parameters")
        models = [{"index": i, "changes": c, "values": dict(self.base.values, **c)}
                  for i, c in enumerate(combos)]
        self._check_with_mc(models)
        return models, varied

    def _check_with_mc(self, models):
        """Refuses the first model whose parameter file mc would refuse."""
        try:
            with mcinp.Checker(self.base_input, self.mc) as checker:
                for start in range(0, len(models), mcinp.CHECK_BATCH):
                    batch = models[start:start + mcinp.CHECK_BATCH]
                    verdicts = checker.refusals([self.base.text_with(m["changes"])
                                                 for m in batch])
                    for m, why in zip(batch, verdicts):
                        if why:
                            self._refuse(m, why)
        except (mcinp.CheckError, OSError) as e:
            raise DescriptionError("%s: cannot check the models: %s" % (self.path, e)) from None

    def _refuse(self, m, why):
        where = ("model", None, m["index"]) if self.grid == "list" else ("parameters",)
        self.fail("model %d (%s) would be refused by mc: %s"
                  % (m["index"], ", ".join("%s=%s" % kv for kv in m["changes"].items())
                     or "the base", "; ".join(why)), *where)
