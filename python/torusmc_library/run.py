"""Running the models of a library: one model (the step both back-ends share), the local
back-end (several models at a time on this machine) and the Slurm back-end (a job array)."""

import concurrent.futures
import fcntl
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

from .library import LibraryError, code_version, write_atomic

TOOL = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(
    __file__)))), "tools", "library", "mclib")


class _Children:
    """The process groups of the programs running now, so that an interrupted runner ends
    them instead of leaving them to run on unobserved."""

    def __init__(self):
        self.lock = threading.Lock()
        self.procs = set()
        self.stopping = False

    def add(self, p):
        with self.lock:
            self.procs.add(p)
            stopping = self.stopping
        if stopping:
            self._kill(p)

    def remove(self, p):
        with self.lock:
            self.procs.discard(p)

    def stop_all(self):
        with self.lock:
            self.stopping = True
            procs = list(self.procs)
        for p in procs:
            self._kill(p)

    @staticmethod
    def _kill(p):
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


CHILDREN = _Children()


def _log_facts(text):
    """Packets and luminosity check from mc's console output."""
    facts = {}
    m = re.search(r"nf=\s*(\d+)\s+Frequenzpakete", text)
    facts["source_bins"] = int(m.group(1)) if m else None
    m = re.search(r"\*\*\* Luminosity: input,\s+output,\s+ratio\s*\n\s*(\S+)\s+(\S+)\s+(\S+)",
                  text)
    if m:
        facts["luminosity_in"], facts["luminosity_out"], facts["luminosity_ratio"] = (
            float(x) for x in m.groups())
    m = re.search(r"Execution time \[s\] =\s*(\S+)", text)
    facts["mc_execution_time"] = float(m.group(1)) if m else None
    return facts


def _sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def _run_program(path, cwd, log_path, threads, lock):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    with open(log_path, "wb") as log:
        # The program inherits the model's lock: should the runner itself be killed, the model
        # stays locked until the program has ended too, and no second runner starts it anew.
        p = subprocess.Popen([path], cwd=cwd, stdin=subprocess.DEVNULL, stdout=log,
                             stderr=subprocess.STDOUT, env=env, start_new_session=True,
                             pass_fds=(lock.fileno(),))
        CHILDREN.add(p)
        try:
            return p.wait()
        finally:
            CHILDREN.remove(p)


def run_model(lib, m, programs, threads, version, on_start=None):
    """Runs mc and spectra of one model unless it is done. Returns 'done', 'skipped',
    'failed' or 'busy' (another runner holds the model)."""
    d = lib.model_dir(m)
    if lib.state(m) == "done":
        return "skipped"
    lock = open(os.path.join(d, ".lock"), "w")
    try:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return "busy"
        if lib.state(m) == "done":  # finished by another runner meanwhile
            return "skipped"
        if on_start:
            on_start(m)
        failed = lib.marker(m, "failed")
        if os.path.exists(failed):
            os.unlink(failed)
        out = os.path.join(d, "output")
        os.makedirs(out, exist_ok=True)
        for name in os.listdir(out):  # nothing of an earlier attempt may pass for this one's
            path = os.path.join(out, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        t0 = time.time()

        def fail(stage, status, why):
            write_atomic(failed, json.dumps({
                "index": m["index"], "stage": stage, "status": status, "reason": why,
                "log": stage + ".log", "seconds": round(time.time() - t0, 3),
                "host": socket.gethostname(), "time": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
            }, indent=1) + "\n")
            return "failed"

        def why_status(status):
            if status < 0:
                return "ended by signal %d%s" % (-status, " (interrupted)" if CHILDREN.stopping
                                                 else "")
            return "exit status %d" % status

        status = _run_program(programs["mc"], d, os.path.join(d, "mc.log"), threads, lock)
        t_mc = time.time() - t0
        if status != 0:
            return fail("mc", status, "mc: " + why_status(status))
        if not os.path.exists(os.path.join(out, "pah.out_spektrum.inp")):
            return fail("mc", status, "mc ended without output/pah.out_spektrum.inp")
        status = _run_program(programs["spectra"], d, os.path.join(d, "spectra.log"), 1, lock)
        if status != 0:
            return fail("spectra", status, "spectra: " + why_status(status))
        missing = [f for f in ["theta_%d.out" % i for i in range(1, 10)] + ["sed_xmax.out"]
                   if not os.path.exists(os.path.join(out, f))]
        if missing:
            return fail("spectra", status, "spectra ended without " + ", ".join(missing))
        with open(os.path.join(d, "mc.log"), encoding="utf-8", errors="replace") as f:
            facts = _log_facts(f.read())
        cells = os.path.join(out, "absorbtion.bin")
        if not lib.plan["keep_cells"] and os.path.exists(cells):
            os.unlink(cells)
        nzyk = m["values"]["nzyk"]
        bins = facts.pop("source_bins") or 255
        done = {
            "index": m["index"], "name": m["name"], "threads": threads,
            "packets_per_bin": nzyk, "source_bins": bins, "source_packets": nzyk * bins,
            "seconds": round(time.time() - t0, 3), "mc_seconds": round(t_mc, 3),
            "code_version": version, "mc_sha256": _sha256(programs["mc"]),
            "host": socket.gethostname(), "time": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
            "cells_file_kept": os.path.exists(cells),
        }
        done.update(facts)
        # The marker last, whole or absent: a model counts as done only from here on.
        write_atomic(lib.marker(m, "done"), json.dumps(done, indent=1) + "\n")
        return "done"
    finally:
        lock.close()


def _eta(seconds):
    seconds = int(round(seconds))
    return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def run_local(lib, jobs=None, cores=None, bin_dir=None, out=sys.stdout):
    """Runs every model not yet done, `jobs` at a time with the cores split among them.
    Returns the exit status: 0 when every model is done."""
    programs = lib.programs(bin_dir)
    cores = cores or os.cpu_count() or 1
    threads_max = lib.plan["threads"]  # the stream records of a model are made for this many
    jobs = jobs or max(1, cores // threads_max)
    threads = max(1, min(threads_max, cores // jobs))
    version = code_version()
    models = lib.models
    todo = [m for m in models if lib.state(m) != "done"]
    already = len(models) - len(todo)
    state = {"done": 0, "failed": 0, "busy": 0, "running": 0}
    durations = []
    lock = threading.Lock()
    t_start = time.time()

    def progress():
        with lock:
            done = already + state["done"]
            waiting = len(todo) - state["done"] - state["failed"] - state["busy"] - \
                state["running"]
            left = ""
            if durations and waiting + state["running"]:
                mean = sum(durations) / len(durations)
                left = ", about %s left" % _eta(mean * (waiting + 0.5 * state["running"]) /
                                                 jobs)
            line = ("models %d/%d done, %d failed, %d running, %d waiting%s%s; elapsed %s"
                    % (done, len(models), state["failed"], state["running"], waiting,
                       ", %d busy elsewhere" % state["busy"] if state["busy"] else "",
                       left, _eta(time.time() - t_start)))
        print(line, file=out, flush=True)

    began = set()

    def started(m):
        with lock:
            state["running"] += 1
            began.add(m["index"])
        print("model %s started (%d thread%s)" % (m["name"], threads, "" if threads == 1 else "s"),
              file=out, flush=True)
        progress()

    def one(m):
        t0 = time.time()
        try:
            r = run_model(lib, m, programs, threads, version, on_start=started)
        except OSError as e:
            # the library folder itself failed (disk full, permissions): this model stays
            # not done and is retried by the next run; the others go on
            print("model %s could not be run: %s" % (m["name"], e), file=out, flush=True)
            with lock:
                state["failed"] += 1
                if m["index"] in began:
                    state["running"] -= 1
            progress()
            return
        with lock:
            if m["index"] in began:
                state["running"] -= 1
            if r == "done":
                durations.append(time.time() - t0)
            if r == "skipped":
                r = "done"
            state[r] += 1
        if r == "failed":
            info = lib.read_marker(m, "failed")
            print("model %s failed: %s (log: %s)" % (m["name"], info["reason"],
                                                     os.path.join(lib.model_dir(m), info["log"])),
                  file=out, flush=True)
        elif r == "done":
            print("model %s done" % m["name"], file=out, flush=True)
        progress()

    print("%d of %d models to run, %d at a time with %d thread%s each"
          % (len(todo), len(models), jobs, threads, "" if threads == 1 else "s"), file=out,
          flush=True)

    def interrupted(signum, frame):
        print("interrupted: ending the running models", file=out, flush=True)
        CHILDREN.stop_all()

    old = {s: signal.signal(s, interrupted) for s in (signal.SIGINT, signal.SIGTERM)}
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as ex:
            futures = []
            for m in todo:
                futures.append(ex.submit(lambda m=m: None if CHILDREN.stopping else one(m)))
            for f in futures:
                f.result()
    finally:
        for s, h in old.items():
            signal.signal(s, h)
    if CHILDREN.stopping:
        return 130
    return 0 if all(lib.state(m) == "done" for m in models) else 1


# ---- Slurm -----------------------------------------------------------------------------------

def _ranges(indices):
    """0,1,2,5,7,8 -> '0-2,5,7-8'"""
    parts, i = [], 0
    while i < len(indices):
        j = i
        while j + 1 < len(indices) and indices[j + 1] == indices[j] + 1:
            j += 1
        parts.append(str(indices[i]) if i == j else "%d-%d" % (indices[i], indices[j]))
        i = j + 1
    return ",".join(parts)


def slurm_script(lib, indices, cpus, max_parallel, bin_dir=None):
    """A job-array script: one array task per model, the task id being the model index."""
    array = _ranges(indices) + ("%%%d" % max_parallel if max_parallel else "")
    lines = [
        "#!/bin/bash",
        "# Model library %s: %d model(s). Submit from this folder (the task logs go to logs/):"
        % (lib.folder, len(indices)),
        "#   sbatch %s" % "run.sh",
        "#SBATCH --job-name=torusmc-library",
        "#SBATCH --array=%s" % array,
        "#SBATCH --cpus-per-task=%d" % cpus,
        "#SBATCH --ntasks=1",
        "#SBATCH --output=logs/%A_%a.out",
    ]
    lines += ["#SBATCH %s" % o for o in lib.plan["slurm_options"]]
    cmd = ["/usr/bin/python3", TOOL, "run-model", lib.folder]
    if bin_dir:
        cmd += ["--bin", os.path.abspath(bin_dir)]
    lines += [
        "set -eu",
        "# The model index is the array task id; the threads are the task's CPUs.",
        "exec %s \"$SLURM_ARRAY_TASK_ID\"" % " ".join(shlex.quote(c) for c in cmd),
    ]
    return "\n".join(lines) + "\n"


def run_slurm(lib, submit=True, wait=False, cpus=None, max_parallel=None, bin_dir=None,
              out=sys.stdout):
    lib.programs(bin_dir)  # refuse now, not in every array task
    todo = [m["index"] for m in lib.models if lib.state(m) != "done"]
    if not todo:
        print("all %d models are done" % len(lib.models), file=out, flush=True)
        return 0
    cpus = cpus or lib.plan["threads"]
    if cpus > lib.plan["threads"]:
        raise LibraryError("--cpus-per-task %d is more than the %d threads the models' stream "
                           "records were made for" % (cpus, lib.plan["threads"]))
    limit = lib.plan["max_parallel"] if max_parallel is None else max_parallel
    folder = os.path.join(lib.folder, "slurm")
    os.makedirs(os.path.join(folder, "logs"), exist_ok=True)
    script = os.path.join(folder, "run.sh")
    write_atomic(script, slurm_script(lib, todo, cpus, limit, bin_dir))
    os.chmod(script, 0o755)
    print("job-array script %s: %d model(s), %d CPUs each%s"
          % (script, len(todo), cpus, ", at most %d at once" % limit if limit else ""),
          file=out, flush=True)
    if not submit:
        print("submit it with: cd %s && sbatch run.sh" % shlex.quote(folder), file=out,
              flush=True)
        return 0
    r = subprocess.run(["sbatch", "--parsable", "run.sh"], cwd=folder, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise LibraryError("sbatch failed: %s" % (r.stderr.strip() or r.stdout.strip()))
    job = r.stdout.strip().split(";")[0]
    print("submitted job array %s" % job, file=out, flush=True)
    if not wait:
        return 0
    last = None
    while True:
        q = subprocess.run(["squeue", "-h", "-j", job, "-o", "%T"], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True)
        if q.returncode != 0 and "Invalid job id" not in q.stderr:
            raise LibraryError("squeue failed: %s" % q.stderr.strip())
        states = q.stdout.split()
        counts = {s: states.count(s) for s in sorted(set(states))}
        now = status_counts(lib)
        line = "job %s: %s; models %d/%d done, %d failed" % (
            job, ", ".join("%d %s" % (n, s.lower()) for s, n in counts.items()) or "finished",
            now["done"], len(lib.models), now["failed"])
        if line != last:
            print(line, file=out, flush=True)
            last = line
        if not states:
            break
        time.sleep(2)
    return 0 if all(lib.state(m) == "done" for m in lib.models) else 1


def run_one(lib, index, threads=None, bin_dir=None, out=sys.stdout):
    """One model, as an array task runs it: status 0 when it is done."""
    m = lib.model(index)
    if threads is None:
        threads = int(os.environ.get("SLURM_CPUS_PER_TASK", "0") or 0) or lib.plan["threads"]
    threads = max(1, min(threads, lib.plan["threads"]))
    programs = lib.programs(bin_dir)
    signal.signal(signal.SIGTERM, lambda s, f: CHILDREN.stop_all())
    r = run_model(lib, m, programs, threads, code_version())
    if r == "failed":
        info = lib.read_marker(m, "failed")
        print("model %s failed: %s (log: %s)" % (m["name"], info["reason"],
                                                 os.path.join(lib.model_dir(m), info["log"])),
              file=out, flush=True)
        return 1
    print("model %s %s" % (m["name"], {"busy": "is being run by another runner",
                                       "skipped": "was done already"}.get(r, r)),
          file=out, flush=True)
    return 0 if r in ("done", "skipped") else 1


def status_counts(lib):
    c = {"done": 0, "failed": 0, "waiting": 0}
    for m in lib.models:
        c[lib.state(m)] += 1
    return c
