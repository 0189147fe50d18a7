// The version of the source tree the programs were built from: `git describe --always --dirty`
// at build time ("unknown" outside a git checkout). The run record carries it, so that a result
// can be traced to the code that made it.
#pragma once

#include <string>

namespace mc::io {

std::string code_version();

} // namespace mc::io
