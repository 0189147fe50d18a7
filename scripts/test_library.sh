#!/usr/bin/env bash
# Tests of the model-library tool (tools/library/mclib): the description file, prepare, and
# three-model libraries run on this machine and as a job array on a private one-node Slurm
# cluster that the tests start and stop (scripts/slurm_one_node.sh; needs root). The model runs
# take a few minutes on two cores; LIBRARY_SLOW=0 leaves them out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_library_deps.sh
bash scripts/install_deps.sh
# The programs only; scripts/build.sh also builds every test program.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target mc spectra mcprep
cd python/tests
log=$(mktemp)
set +e
/usr/bin/python3 -m unittest -v test_library 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
# unittest's own summary is not a line that test harnesses read; say it plainly too.
ran=$(sed -n 's/^Ran \([0-9]*\) tests\? in .*/\1/p' "$log")
bad=$(grep -cE '^(FAIL|ERROR): ' "$log" || true)
skipped=$(grep -cE ' \.\.\. skipped' "$log" || true)
rm -f "$log"
echo "library: $((${ran:-0} - bad - skipped)) passed, $bad failed, $skipped skipped"
exit "$status"
