#!/usr/bin/env bash
# Redraws the pictures of the documentation from a finished run of the example:
#   bash scripts/docs_figures.sh RUN_DIR
# writes docs/example_seds.png (the direction SEDs) and docs/example_image.png (the image of
# the observer with an image), drawn at 72 dpi, and prints the date, machine and run they come
# from, for the caption in docs/user-guide.md.
set -euo pipefail
run=$(realpath "$1")
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 python/plot "$run" --out "$tmp" --dpi 72 >/dev/null
cp "$tmp/sed_directions.png" docs/example_seds.png
img=$(ls "$tmp"/image_observer_*.png 2>/dev/null | head -n 1)
[ -n "$img" ] && cp "$img" docs/example_image.png
/usr/bin/python3 - "$run/output/run.json" <<'PY'
import json, platform, os, sys, datetime
r = json.load(open(sys.argv[1]))
print("drawn %s on %s (%d cores), from a run of code %s with %s packets per source bin"
      % (datetime.date.today().isoformat(), platform.node(), os.cpu_count(),
         r.get("code_version", "?"), format(r.get("packets_per_bin", 0), ",")))
PY
