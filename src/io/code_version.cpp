#include "io/code_version.hpp"

#include "code_version_value.hpp" // generated into the build tree by cmake/code_version.cmake

namespace mc::io {

std::string code_version() {
    return MC_CODE_VERSION;
}

} // namespace mc::io
