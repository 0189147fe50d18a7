// What the observing pass needs of the PAH re-emission pass, kept with the run for observing
// it again later (mc --observe): output/pah_emission.fits, a FITS file of two binary tables.
//   PAH_EMISSION: one row per cell whose PAHs emit: LP (cell number), PACKETS (absorbed and
//     emitted energy [packets of EPAK]), TEM (the 75 temperatures of the molecules'
//     distribution [K]) and PW (the fraction of time spent at each);
//   PAH_DESTROYED: LP of every cell whose PAHs are destroyed (no PAH extinction there).
// Header keywords: EPAK (packet energy [erg/s]) and NCELLS (cells of the grid). Without PAHs
// in the model both tables are empty.
#pragma once

#include "pah/pah.hpp"
#include "state/state.hpp"

#include <string>
#include <vector>

namespace mc {

inline constexpr const char* kPahEmissionFile = "pah_emission.fits";

// Writes folder/pah_emission.fits whole or not at all (Stop naming the file on failure).
void write_pah_emission(const std::string& folder, const std::vector<PahCellEmission>& pah,
                        const Parameter& p);

// Reads folder/pah_emission.fits into pah and marks the destroyed cells in p.inopah. Stop
// naming the file when it is missing, unreadable or made for another grid or packet energy.
std::vector<PahCellEmission> read_pah_emission(const std::string& folder, Parameter& p);

} // namespace mc
