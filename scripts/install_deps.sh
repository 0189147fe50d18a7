#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the example's pictures need, when they
# are missing. The Python readers and the plotting run on Debian's /usr/bin/python3 with Debian's
# numpy and matplotlib (h5py for the tests of the SED fitter on library files).
set -euo pipefail
pkgs=(g++ cmake make pkg-config libgtest-dev libgmock-dev libcfitsio-dev python3 python3-numpy python3-matplotlib
  python3-astropy python3-h5py)
[ "${WITH_BENCH:-0}" = 1 ] && pkgs+=(libbenchmark-dev)
missing=()
for p in "${pkgs[@]}"; do
  # Installed means "install ok installed": a removed package can leave its configuration behind.
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
