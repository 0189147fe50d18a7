// spectra: spectral energy distributions in Jansky from output/pah.out_spektrum.inp, the
// photon-count spectra that mc wrote. Runs in the current working directory. It composes SEDs
// only from the record of a finished mc run (output/run.json); --no-run-check reads the record
// whatever the run record says.
#include "io/run_folder.hpp"
#include "io/stop.hpp"
#include "spectra/spectra.hpp"

#include <iostream>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: spectra [--no-run-check]\n"
    "Composes the SEDs of the mc run in the current working directory from\n"
    "output/pah.out_spektrum.inp into output/theta_1.out .. theta_9.out, output/sed_*.out and\n"
    "output/photoncheck.out.\n"
    "  --no-run-check  compose them even when output/run.json does not record a finished run\n"
    "                  of mc whose photon-count record this is (expert use: the SEDs may\n"
    "                  belong to no single run)\n";

} // namespace

int main(int argc, char** argv) {
    bool check = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg != "--no-run-check") {
            std::cerr << "spectra: unknown argument " << arg << "\n" << kUsage;
            return 1;
        }
        check = false;
    }
    return mc::run_guarded([check] {
        mc::io::SpectraRun run("output", check);
        mc::spectra::spectra();
        run.complete();
    });
}
