// spectra: spectral energy distributions from the photon-count spectra file that mc writes.
// For each of the nine direction bins the flux density [Jy] at the observer's distance against
// wavelength [um], split into direct source light and dust emission with Monte Carlo errors;
// for each grid face the flux of the light leaving through it; and a table of raw counts.
#pragma once

#include "spectra/spektrum_record.hpp"

#include <array>
#include <string>

namespace mc::spectra {

// One spectrum on the dust grid, 1-based: c[1] .. c[511] (c[0] unused).
using Column = std::array<double, kDust + 1>;

// Fills gaps (runs of zeros) of f between its first index s and last index e by the power law
// through the non-zero neighbours in log F against log wavelength. With counts n (the packet
// count behind each non-zero entry) the errors err of the filled points are interpolated the
// same way: the relative error 1/sqrt(N) of the neighbours as an error of log10 F, turned back
// into an error of F at each filled point. A gap with a zero neighbour stays zero.
void fill_gaps(Column& f, int s, int e, const std::array<double, kDust>& welmud,
               const Column* n = nullptr, Column* err = nullptr);

// Refuses a record whose indices would leave the tables: InputError naming path and item.
void check_record(const SpektrumRecord& r, const std::string& path);

// The whole program in the working directory: reads output/pah.out_spektrum.inp and writes
// output/photoncheck.out, output/theta_1.out .. theta_9.out and the face spectra.
void spectra();

} // namespace mc::spectra
