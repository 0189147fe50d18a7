#!/usr/bin/env bash
# The example end to end on a fresh Debian machine: installs the missing Debian packages (the
# compiler, CMake, numpy, matplotlib, astropy), builds the programs (not the tests:
# scripts/test.sh builds those), installs them with the Python tools into PREFIX (default
# ~/.local, so PREFIX/bin holds mc, spectra, mcprep, torusmc-plot, torusmc-photometry and mclib), prepares the
# example working directory ./example, runs mc and then spectra in it by name and draws the
# pictures into example/plots/. An existing example/input is reused.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${PREFIX:-$HOME/.local}
bash scripts/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target mc spectra mcprep
cmake --install build --prefix "$prefix" >/dev/null
echo "installed mc, spectra, mcprep, torusmc-plot, torusmc-photometry and mclib into $prefix/bin"
on_path=1
case ":$PATH:" in *":$prefix/bin:"*) ;; *) on_path=0 ;; esac
export PATH="$prefix/bin:$PATH"

start=$(date +%s)
if [ ! -f example/input/mc.inp ]; then
  mcprep example example
fi
cd example
mc
spectra
torusmc-plot .
echo "example done in $(($(date +%s) - start)) s after the build: results in example/output/," \
  "pictures in example/plots/"
if [ "$on_path" = 0 ]; then
  echo "to run the programs by name in this shell: export PATH=\"$prefix/bin:\$PATH\"" \
    "(add that line to ~/.bashrc to keep it)"
fi
