"""Command line of the model-library tool (tools/library/mclib)."""

import argparse
import sys

from .description import Description, DescriptionError
from .library import Library, LibraryError, prepare
from .mcinp import CheckError
from . import run as runner

HELP = """Model libraries: a grid of torus models, run in parallel on this machine or as a Slurm
job array, collected into one HDF5 file.

  mclib check DESCRIPTION.toml        check a description and list its models
  mclib prepare DESCRIPTION.toml      create the library folder, one working directory per model
  mclib run LIB [--jobs N]            run the models here, N at a time (cores split among them)
  mclib run LIB --slurm [--no-submit] [--wait]
                                      write the job-array script LIB/slurm/run.sh and submit it
  mclib status LIB                    models done, failed and waiting
  mclib collect LIB [--out FILE]      collect the SEDs and band fluxes into LIB/library.h5
  mclib fit LIB OBSERVED [--out DIR]  fit an observed SED against a collected library

A run skips the models that are done and retries the failed ones.
"""


def main(argv=None):
    args = sys.argv[1:] if argv is None else list(argv)
    if args[:1] == ["fit"]:
        from . import fit
        try:
            fit.run(args[1:])
        except LibraryError as e:
            print("mclib fit: %s" % e, file=sys.stderr)
            return 2
        return 0
    ap = argparse.ArgumentParser(prog="mclib", description=HELP,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    sub.add_parser("fit", help="fit an observed SED against a collected library (mclib fit -h)")

    p = sub.add_parser("check", help="check a description and list its models")
    p.add_argument("description")
    p.add_argument("--bin", help="folder of the mc that checks the models (default: build/ of "
                   "this source tree, or the folder of the mc on PATH)")

    p = sub.add_parser("prepare", help="create the library folder")
    p.add_argument("description")
    p.add_argument("--bin", help="folder of mc, spectra and mcprep (default: build/ of this "
                   "source tree, or the folder of the mc on PATH)")

    p = sub.add_parser("run", help="run the models that are not done")
    p.add_argument("library")
    p.add_argument("--jobs", type=int, help="models at a time (default: cores / threads)")
    p.add_argument("--cores", type=int, help="cores to use (default: all)")
    p.add_argument("--slurm", action="store_true", help="run as a Slurm job array")
    p.add_argument("--no-submit", action="store_true",
                   help="with --slurm: only write the job script")
    p.add_argument("--wait", action="store_true",
                   help="with --slurm: wait until the array has finished")
    p.add_argument("--cpus-per-task", type=int, help="with --slurm (default: threads)")
    p.add_argument("--max-parallel", type=int,
                   help="with --slurm: array tasks at once (default: [slurm] max_parallel, "
                   "0 for no limit)")
    p.add_argument("--bin", help="folder of mc and spectra (default: the one of prepare)")

    p = sub.add_parser("run-model", help="run one model (what an array task does)")
    p.add_argument("library")
    p.add_argument("index", type=int)
    p.add_argument("--threads", type=int)
    p.add_argument("--bin")

    p = sub.add_parser("status", help="models done, failed and waiting")
    p.add_argument("library")

    p = sub.add_parser("collect", help="collect the SEDs into one HDF5 file")
    p.add_argument("library")
    p.add_argument("--out", help="file to write (default: LIB/library.h5)")
    p.add_argument("--partial", action="store_true",
                   help="collect although some models are not done (their rows are NaN)")
    p.add_argument("--filter", action="append", default=[], metavar="NAME=FILE",
                   help="also a user filter curve (wavelength [Angstrom], response per photon; "
                   "NAME=FILE:nuFnu@LAMBDA0 for a nu F_nu = const calibration); repeatable")

    a = ap.parse_args(argv)
    try:
        if a.command == "check":
            d = Description(a.description, a.bin)
            print("%s: %d models, varied: %s" % (d.path, len(d.models),
                                                  ", ".join(d.varied) or "none"))
            for m in d.models:
                print("  %5d  %s" % (m["index"], "  ".join("%s=%s" % kv
                                                         for kv in m["changes"].items())))
            return 0
        if a.command == "prepare":
            prepare(Description(a.description, a.bin), a.bin)
            return 0
        lib = Library(a.library)
        if a.command == "run":
            for name in ("jobs", "cores", "cpus_per_task"):
                v = getattr(a, name)
                if v is not None and v < 1:
                    ap.error("--%s must be at least 1" % name.replace("_", "-"))
            if a.max_parallel is not None and a.max_parallel < 0:
                ap.error("--max-parallel must be 0 or more")
            if a.slurm:
                return runner.run_slurm(lib, submit=not a.no_submit, wait=a.wait,
                                        cpus=a.cpus_per_task, max_parallel=a.max_parallel,
                                        bin_dir=a.bin)
            if a.no_submit or a.wait or a.cpus_per_task or a.max_parallel is not None:
                ap.error("--no-submit, --wait, --cpus-per-task and --max-parallel belong to "
                         "--slurm")
            return runner.run_local(lib, jobs=a.jobs, cores=a.cores, bin_dir=a.bin)
        if a.command == "run-model":
            return runner.run_one(lib, a.index, a.threads, a.bin)
        if a.command == "status":
            c = runner.status_counts(lib)
            print("%d models: %d done, %d failed, %d waiting"
                  % (len(lib.models), c["done"], c["failed"], c["waiting"]))
            for m in lib.models:
                if lib.state(m) == "failed":
                    info = lib.read_marker(m, "failed")
                    print("  %s failed: %s" % (m["name"], info["reason"]))
            return 0 if c["done"] == len(lib.models) else 1
        if a.command == "collect":
            from .collect import collect
            collect(lib, a.out, a.partial, filters=a.filter)
            return 0
    except (DescriptionError, LibraryError, CheckError) as e:
        print("mclib: %s" % e, file=sys.stderr)
        return 2
    return 0
