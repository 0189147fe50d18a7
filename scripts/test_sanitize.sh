#!/usr/bin/env bash
# Builds the programs and the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into ./build-asan and runs the fast tests there (the transport on tiny grids included), so
# that an index or overflow fault fails here rather than deep in a long run. Left out, being
# far too slow and large under the sanitizers (scripts/test.sh runs them): tests/example, which
# runs mc on the whole example model, tests/golden, which runs whole models and compares their
# result files with committed values, tests/run_folder, which runs and kills the example model
# several times, the two mcprep tests (Example.*) that prepare the complete example directory,
# and the Python tests, which run the example model too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh

# Any undefined behaviour ends the test program that meets it (no recovery), so it fails.
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DMC_BUILD_BENCH=OFF \
  -DMC_SKIP_TEST_DIRS="example;golden;run_folder;python" "$@"
cmake --build build-asan -j"$(nproc)"

# LeakSanitizer needs to stop and inspect the threads of the process, which some containers
# forbid; it then aborts every program. Leaks are checked wherever it works.
leaks=1
probe=build-asan/lsan_probe
echo 'int main() { return 0; }' | g++ -fsanitize=address -x c++ - -o "$probe"
if ! ASAN_OPTIONS=detect_leaks=1 "$probe" >/dev/null 2>&1; then
  echo "LeakSanitizer does not work here: leak checks are off"
  leaks=0
fi
rm -f "$probe"

export ASAN_OPTIONS="detect_leaks=$leaks:abort_on_error=0:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1"
cd build-asan
ctest --output-on-failure -j"$(nproc)" -E '^Example\.'
