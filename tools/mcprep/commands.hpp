// Subcommands of the input-preparation tool `mcprep`. Each takes the arguments that follow
// its name and returns the exit status; failures throw mc::Stop with a clear message.
#pragma once

#include <string>
#include <vector>

namespace mcprep {

using Args = std::vector<std::string>;

int cmd_streams(const Args& args);   // per-thread Mersenne Twister parameter records
int cmd_diffusion(const Args& args); // random-walk diffusion table
int cmd_gas(const Args& args);       // gas opacity table
int cmd_frgrid(const Args& args);    // equal-energy source bins from a tabulated spectrum
int cmd_example(const Args& args);   // a complete example working directory
int cmd_mie(const Args& args);       // one homogeneous sphere by Mie theory
int cmd_dust(const Args& args);      // grain efficiency tables

// Writes the carbon-silicate-graphite efficiency table (input/d.q.aCSiGr layout) with the
// default grid and radii; used by `mcprep example`.
void write_dust_aCSiGr(const std::string& out_path);

} // namespace mcprep
