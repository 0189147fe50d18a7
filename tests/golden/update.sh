#!/usr/bin/env bash
# Regenerates the expected SHA-256 values of the golden models (tests/golden/expected/), for a
# change that alters results on purpose. Runs every golden model through mc and spectra on one
# thread with the build in ./build (or BUILD_DIR), then shows which values changed: commit them
# together with the change that caused them, and say in its message why they changed.
#
#   bash tests/golden/update.sh              # all models
#   bash tests/golden/update.sh ThreeD       # models whose test name matches a pattern
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
cmake --build "$build" -j2
(cd "$build" && MC_GOLDEN_UPDATE=1 ctest --output-on-failure -R "^Golden\\..*${1:-}")
git diff --stat -- tests/golden/expected
