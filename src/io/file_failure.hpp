// What a user reads when the system refuses a file operation: the operation, the file, the
// system's own reason (strerror) and what can be done about it. A run that ends on a full disk
// or in a folder it may not write must say so plainly, not only "cannot create output file".
#pragma once

#include <string>

namespace mc::io {

// "<action> <path>: <strerror(err)>; <hint>", e.g.
//   "cannot create output file output/Kappa.tab: Permission denied; /abs/output is not
//    writable for this user: make it writable (chmod u+w /abs/output) or run in a working
//    directory of your own"
// The hint names the folder that holds path; errors without a known remedy get none.
std::string file_failure(const std::string& action, const std::string& path, int err);

} // namespace mc::io
