#!/usr/bin/env bash
# Installs the Debian packages of the model-library tool and its tests, when they are missing:
# Debian's Python with numpy and h5py for the tool, and Slurm with munge for the tests that run
# a library through a real one-node scheduler. Recommended packages are left out: with them
# Slurm pulls in about 40 packages instead of 9.
set -euo pipefail
pkgs=(python3 python3-numpy python3-h5py)
[ "${WITH_SLURM:-1}" = 1 ] && pkgs+=(slurm-wlm slurm-client munge)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
