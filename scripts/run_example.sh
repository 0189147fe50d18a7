#!/usr/bin/env bash
# Builds the programs, prepares the example working directory ./example (input tables and
# parameter file) and runs mc and then spectra in it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/build.sh
if [ ! -f example/input/mc.inp ]; then
  "$root/build/mcprep" example example
fi
cd example
"$root/build/mc"
if [ -x "$root/build/spectra" ]; then
  "$root/build/spectra"
fi
