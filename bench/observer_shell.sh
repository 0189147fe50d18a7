#!/bin/bash
# Cost and accuracy of the observers (peel-off) on the uniform silicate shell alpha0_tauV1 that
# DUSTY solved exactly: runs mc on two threads with 0, 1 and 9 observers (interleaved, REPEATS
# rounds), runs spectra, and compares every observer SED and the binned SEDs with DUSTY's.
#
#   bench/observer_shell.sh BUILD_DIR WORK_DIR [NZYK [REPEATS]]
#
# APPEND=1 keeps the working folders of an earlier call and adds REPEATS further rounds.
# NZYK: packets per source bin (default 2000: 510,000 packets). Each run is timed with
# /usr/bin/time (wall, user, sys of the whole mc run); mc's own transport time comes from its
# log. bench/observer_shell.py prints the table. The machine may be shared: CPU time
# (user + sys) is the figure that load changes least.
set -euo pipefail
BUILD=$(realpath "$1")
WORK=$2
NZYK=${3:-2000}
REPEATS=${4:-1}
SRC=$(cd "$(dirname "$0")/.." && pwd)
VALID=${VALID:-$SRC/../shared/validation/dusty-shells/alpha0_tauV1}
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-2}
mkdir -p "$WORK"
WORK=$(realpath "$WORK")

# Observers at a few inclinations and azimuths: the model is spherical, all must agree.
observers() {
    case $1 in
    0) ;;
    1) echo "45 20" ;;
    9) printf '%s\n' "0 0" "12 10" "25 30" "37 45" "50 60" "62 75" "75 5" "85 40" "90 90" ;;
    esac
}

prepare() { # $1: number of observers
    local d=$WORK/obs$1
    rm -rf "$d"
    "$BUILD/mcprep" example "$d" >/dev/null
    sed -E "s/^(0 1e\+45 5800 1e7) [0-9]+$/\1 $NZYK/" "$VALID/mc.inp" >"$d/input/mc.inp"
    grep -q "5800 1e7 $NZYK\$" "$d/input/mc.inp" || { echo "could not set nzyk" >&2; exit 1; }
    rm -f "$d/input/observers.inp"
    if [ "$1" != 0 ]; then observers "$1" >"$d/input/observers.inp"; fi
}

run() { # $1: number of observers, $2: round
    local d=$WORK/obs$1
    (cd "$d" && /usr/bin/time -f "wall %e user %U sys %S maxrss_kb %M" -o "$WORK/time_obs$1_r$2.txt" \
        "$BUILD/mc" >"$WORK/mc_obs$1_r$2.log" 2>&1)
    (cd "$d" && "$BUILD/spectra" >"$WORK/spectra_obs$1_r$2.log" 2>&1)
    echo "obs$1 round $2: $(cat "$WORK/time_obs$1_r$2.txt")"
}

first=1
if [ "${APPEND:-0}" = 1 ]; then
    first=$(($(ls "$WORK"/time_obs0_r*.txt 2>/dev/null | wc -l) + 1))
else
    for n in 0 1 9; do prepare $n; done
fi
for r in $(seq "$first" $((first + REPEATS - 1))); do
    # Alternate the order between rounds so that a change of load hits all three alike.
    if [ $((r % 2)) = 1 ]; then order="0 1 9"; else order="9 1 0"; fi
    for n in $order; do run "$n" "$r"; done
done
/usr/bin/python3 "$SRC/bench/observer_shell.py" "$WORK" "$VALID/dusty_sed.txt"
