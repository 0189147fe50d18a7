#!/usr/bin/env bash
# The example end to end on a fresh Debian machine: installs the missing Debian packages (the
# compiler, CMake, numpy, matplotlib), builds the programs (not the tests: scripts/test.sh
# builds those), prepares the example working directory ./example, runs mc and then spectra
# in it and draws the pictures into example/plots/. An existing example/input is reused.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target mc spectra mcprep

start=$(date +%s)
if [ ! -f example/input/mc.inp ]; then
  "$root/build/mcprep" example example
fi
cd example
"$root/build/mc"
"$root/build/spectra"
# Debian's interpreter: the python3 first on PATH may be another one without Debian's packages.
/usr/bin/python3 "$root/python/plot" .
echo "example done in $(($(date +%s) - start)) s after the build: results in example/output/," \
  "pictures in example/plots/"
