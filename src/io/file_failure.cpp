/*
 * Builds the one-line message for a refused file operation: the action, the path, the system's
 * text for the error number and, for some numbers, a remedy that names the absolute folder holding
 * the path; other numbers get no remedy.
 */
#include "io/file_failure.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace mc::io {

namespace {

namespace fs = std::filesystem;

// The folder that holds path, as an absolute path (the user may have started the program
// anywhere, and "output" alone does not say which one).
std::string folder_of(const std::string& path) {
    // A bare file name has an empty parent, taken as the working directory "."; if the absolute
    // path cannot be formed, the relative folder is named instead. E.g. "output/Kappa.tab" started
    // in /home/u gives /home/u/output.
    fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ec;
    const fs::path abs = fs::absolute(parent, ec);
    return ec ? parent.string() : abs.lexically_normal().string();
}

std::string hint(const std::string& path, int err) {
    const std::string dir = folder_of(path);
    switch (err) {
    case ENOENT:
        return "the folder " + dir + " does not exist: create it (mkdir -p " + dir +
               ") or start the program in the working directory that holds it";
    case ENOTDIR:
        return "a part of the path " + path + " is a file, not a folder";
    case EACCES:
    case EPERM:
        return dir + " is not writable for this user: make it writable (chmod u+w " + dir +
               ") or run in a working directory of your own";
    case EROFS:
        return dir + " lies on a read-only file system: run in a working directory on a "
                     "writable disk";
    case ENOSPC:
    case EDQUOT:
        return "the file system that holds " + dir +
               " is full or its quota is used up: free space there (df -h " + dir +
               " shows it) or run in a working directory on another disk";
    case EMFILE:
    case ENFILE:
        return "too many files are open at once";
    default:
        return "";
    }
}

} // namespace

std::string file_failure(const std::string& action, const std::string& path, int err) {
    std::string msg = action + " " + path + ": " + std::strerror(err);
    const std::string h = hint(path, err);
    // An empty hint adds no "; " separator, so the message then ends with the system's text.
    if (!h.empty()) msg += "; " + h;
    return msg;
}

} // namespace mc::io
