"""The parameter file input/mc.inp as the model-library tool needs it: its values by name,
changed values written back in place, and mc's own verdict on a file.

Nothing about the file is defined here. Its layout (the value lines in order, the names, types,
units and meanings of their values) is what `mc --layout` prints, and what mc refuses is what
`mc --check-input` reports: the tool asks the mc it runs the models with.

The file alternates free-text label lines with value lines; a value line holds one group of
values separated by blanks or commas and may carry free text after them. Values are changed in
place, so that the labels and the notes after the values of the base file stay as they are.
"""

import math
import os
import re
import shutil
import subprocess
import tempfile

INT32_MAX = 2**31 - 1
_TOKEN = re.compile(r"[^ \t,\r\n]+")
CHECK_BATCH = 500  # parameter files per `mc --check-input`


class ParameterFileError(Exception):
    pass


class CheckError(Exception):
    """mc could not be asked (not built, or it failed for another reason than a refusal)."""


def library_name(name):
    """The name the library uses for a value of mc's layout: p(4) becomes p4 (a TOML key)."""
    return re.sub(r"^p\((\d+)\)$", r"p\1", name)


def _run_mc(mc, args, cwd=None):
    if not os.access(mc, os.X_OK):
        raise CheckError("%s is not an executable program: build it (bash scripts/build.sh) or "
                         "give --bin DIR" % mc)
    try:
        return subprocess.run([mc, *args], cwd=cwd, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=600)
    except (OSError, subprocess.SubprocessError) as e:
        raise CheckError("%s %s failed: %s" % (mc, " ".join(args[:1]), e)) from None


class Layout:
    """The layout of the parameter file, as `mc --layout` prints it: value lines in order
    (each after one label line), the model-parameter lines after the count line, and the
    type, unit, use and meaning of every value."""

    def __init__(self, table):
        self.lines = []  # value lines in order: lists of names
        self.parameters = []  # names of the model parameters p1, p2, ...
        self.info = {}  # name -> {"type", "unit", "meaning", "use"}
        self.count = None  # the name whose value counts the model-parameter lines
        for row in table.splitlines():
            if not row.strip() or row.startswith("#"):
                continue
            line, name, kind, unit, use, meaning = row.split("\t")
            name = library_name(name)
            self.info[name] = {"type": kind, "unit": "" if unit == "-" else unit,
                               "meaning": meaning, "use": use}
            if line == "p":
                self.parameters.append(name)
                continue
            index = int(line) - 1
            while len(self.lines) <= index:
                self.lines.append([])
            self.lines[index].append(name)
            if use == "count":
                self.count = (index, name)
        if not self.lines or self.count is None:
            raise CheckError("mc --layout printed no parameter-file layout")

    def kind(self, name):
        """'i' for an integer value, 'r' for a real one."""
        if name not in self.info and re.fullmatch(r"p\d+", name):
            return "r"  # a model parameter beyond those of the torus model
        return "i" if self.info[name]["type"] == "integer" else "r"

    def fixed(self, name):
        """Why a library may not vary the value, or None when it may."""
        use = self.info.get(name, {}).get("use")
        if use == "replaced":
            return "%s: vary rinner" % self.info[name]["meaning"]
        if use == "count":
            return "it gives the number of model-parameter lines of the file"
        return None


_LAYOUTS = {}


def layout(mc):
    """The layout mc prints (asked once per program)."""
    mc = os.path.abspath(mc)
    if mc not in _LAYOUTS:
        r = _run_mc(mc, ["--layout"])
        if r.returncode != 0:
            raise CheckError("%s --layout failed (status %d): %s"
                             % (mc, r.returncode, r.stderr.strip()))
        _LAYOUTS[mc] = Layout(r.stdout)
    return _LAYOUTS[mc]


def format_value(value, k):
    if k == "i":
        return str(int(value))
    # repr gives the shortest text that reads back as the same double
    return repr(float(value))


class ParameterFile:
    """A parsed mc.inp: its lines and where each named value sits."""

    def __init__(self, text, layout, path="mc.inp"):
        self.path = str(path)
        self.layout = layout
        self.lines = text.splitlines()
        self.where = {}  # name -> (line index, token index)
        self.values = {}
        self._pos = 0
        for index, names in enumerate(layout.lines):
            self._label()
            self._group(names)
            if index == layout.count[0]:
                self._model_parameters(self.values[layout.count[1]])

    def _label(self):
        if self._pos >= len(self.lines):
            raise ParameterFileError("%s: ends at line %d, where a label line should follow"
                                     % (self.path, self._pos + 1))
        self._pos += 1

    def _group(self, names):
        pos = self._pos
        if pos >= len(self.lines):
            raise ParameterFileError("%s: ends at line %d, where the values %s should follow"
                                     % (self.path, pos + 1, " ".join(names)))
        tokens = _TOKEN.findall(self.lines[pos])
        if len(tokens) < len(names):
            raise ParameterFileError("%s:%d: holds %d of the %d values %s"
                                     % (self.path, pos + 1, len(tokens), len(names),
                                        " ".join(names)))
        for t, n in enumerate(names):
            self.values[n] = _parse(tokens[t], self.layout.kind(n), self.path, pos + 1)
            self.where[n] = (pos, t)
        self._pos += 1

    def _model_parameters(self, n):
        for i in range(1, max(0, n) + 1):
            self._group(["p%d" % i])

    def names(self):
        return list(self.values)

    def text_with(self, changes):
        """The file's text with the named values replaced."""
        lines = list(self.lines)
        by_line = {}
        for name, value in changes.items():
            li, ti = self.where[name]
            by_line.setdefault(li, {})[ti] = format_value(value, self.layout.kind(name))
        for li, repl in by_line.items():
            spans = [m.span() for m in _TOKEN.finditer(lines[li])]
            line = lines[li]
            for ti in sorted(repl, reverse=True):
                a, b = spans[ti]
                line = line[:a] + repl[ti] + line[b:]
            lines[li] = line
        return "\n".join(lines) + "\n"


def _parse(token, k, path, line):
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


class Checker:
    """mc's verdict on parameter files: `refusals(texts)` gives for each text the reasons
    `mc --check-input` gives for refusing it (an empty list when mc accepts it). The files are
    checked in a scratch working directory whose input/ links to the tables of input_dir (the
    base's input/), so that a table a model needs but the base lacks is named as well. Use it
    in a with statement: the scratch directory goes at its end."""

    def __init__(self, input_dir, mc):
        self.input_dir = os.path.abspath(input_dir)
        self.mc = mc
        self.scratch = tempfile.mkdtemp(prefix="mclib_check_")
        os.mkdir(os.path.join(self.scratch, "input"))
        os.mkdir(os.path.join(self.scratch, "candidates"))
        for name in os.listdir(self.input_dir):
            if name not in ("mc.inp", "mt.ini"):
                os.symlink(os.path.join(self.input_dir, name),
                           os.path.join(self.scratch, "input", name))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def refusals(self, texts):
        unique = list(dict.fromkeys(texts))
        verdict = {}
        for start in range(0, len(unique), CHECK_BATCH):
            batch = unique[start:start + CHECK_BATCH]
            names = ["candidates/%d.inp" % k for k in range(len(batch))]
            for name, text in zip(names, batch):
                with open(os.path.join(self.scratch, name), "w", encoding="utf-8") as f:
                    f.write(text)
            found = self._check(names)
            for name, text in zip(names, batch):
                verdict[text] = found[name]
        return [verdict[t] for t in texts]

    def _check(self, names):
        """Runs `mc --check-input` on the files and sorts its report lines by file."""
        r = _run_mc(self.mc, ["--check-input", *names], cwd=self.scratch)
        found = {n: None for n in names}
        # Messages name where mc looked for a table: the base's input/, not the scratch copy.
        looked = os.path.join(os.path.realpath(self.scratch), "input")
        for line in r.stdout.splitlines():
            name, sep, what = line.partition(": ")
            if not sep or name not in found:
                continue
            reasons = found[name] or []
            if what != "accepted":
                reasons.append(what.replace(looked, self.input_dir).replace(name + ", ", ""))
            found[name] = reasons
        if r.returncode not in (0, 1) or any(v is None for v in found.values()):
            raise CheckError("%s --check-input failed (status %d): %s"
                             % (self.mc, r.returncode, (r.stderr or r.stdout).strip()[-2000:]))
        return found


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
