// spectra: spectral energy distributions in Jansky from output/pah.out_spektrum.inp, the
// photon-count spectra that mc wrote. Runs in the current working directory, no arguments.
#include "io/stop.hpp"
#include "spectra/spectra.hpp"

int main() {
    return mc::run_guarded([] { mc::spectra::spectra(); });
}
