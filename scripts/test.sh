#!/usr/bin/env bash
# Builds the programs and the unit tests, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)"
