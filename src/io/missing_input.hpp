// What a newcomer needs to hear when a program is started in a directory that lacks one of its
// input files: which file, where exactly it was looked for, and which command makes it.
#pragma once

#include <string>

namespace mc::io {

// The explanation for an input file that cannot be opened. For a missing file, e.g.
//   "cannot open input file input/mt.ini: no such file (looked for /abs/dir/input/mt.ini);
//    make it with: mcprep streams --count N --out input/mt.ini (N at least the number of
//    threads), or create a complete working directory with: mcprep example DIR"
// and for a file that exists but cannot be opened, that it is not readable.
std::string missing_input_message(const std::string& path);

} // namespace mc::io
