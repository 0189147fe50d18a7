/*
 * Takes the per-folder run lock with flock on a descriptor kept open for the RunLock's lifetime,
 * and writes the holder's program, pid, host and start time into the lock file. A program refused
 * the lock reads those lines back through holder_of and turns them into the Stop message built in
 * refuse. Closing the descriptor in the destructor releases the lock.
 */
#include "io/run_lock.hpp"

#include "io/file_failure.hpp"
#include "io/stop.hpp"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace mc::io {

std::string local_time_text(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // The %z offset keeps the time unambiguous across time zones; 64 bytes leaves ample room for
    // this fixed-width form.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
    return buf;
}

std::string host_name() {
    char buf[256] = {};
    // Passing one byte less than the zeroed buffer keeps a terminating zero even when the name is
    // truncated.
    if (::gethostname(buf, sizeof buf - 1) != 0) return "unknown";
    return buf;
}

namespace {

// "key value" lines of the lock file.
std::map<std::string, std::string> holder_of(int fd) {
    std::string text(4096, '\0');
    // pread reads from offset 0 without moving the descriptor's position; only the first 4096
    // bytes are looked at, and a failed read gives an empty map.
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto blank = line.find(' ');
        // Only the first blank splits, so a value such as the holder's description keeps any
        // blanks after it; lines without a blank are ignored, and a repeated key keeps its last
        // value.
        if (blank != std::string::npos) fields[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return fields;
}

[[noreturn]] void refuse(const std::string& path, const std::string& program, int fd) {
    auto h = holder_of(fd);
    ::close(fd);
    std::string who = "another run";
    // Without a pid line, as in an empty lock file whose holder has not yet written it, the holder
    // is named only as another run.
    if (h.count("pid")) {
        who = h["program"] + " (process " + h["pid"] + " on host " + h["host"] + ", started " +
              h["started"] + ")";
    }
    std::string msg = "this folder is in use: " + path + " is locked by " + who +
                      ". Two runs in one folder would mix their results; wait until it has "
                      "ended";
    if (h.count("pid")) msg += " (or end it: kill " + h["pid"] + " on host " + h["host"] + ")";
    msg += " and start " + program + " again, or run it in another working directory";
    throw Stop(msg);
}

} // namespace

RunLock::RunLock(const std::string& folder, const std::string& program)
    : path_(folder + "/.run.lock") {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw Stop(file_failure("cannot open the lock file", path_, errno));
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; a call
    // interrupted by a signal is retried.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) refuse(path_, program, fd);
        const int err = errno;
        ::close(fd);
        throw Stop(file_failure("cannot lock", path_, err));
    }
    // Truncating and writing come only after the lock is held, so a refused program never disturbs
    // the holder's description; truncating first drops any longer text an earlier holder left.
    fd_ = fd;
    const std::string text = "program " + program + "\npid " + std::to_string(::getpid()) +
                             "\nhost " + host_name() + "\nstarted " +
                             local_time_text(std::time(nullptr)) + "\n";
    // The holder's description is a courtesy for the refused program: a failure to write it
    // (a full disk) does not stop the run here; writing the run record will say why.
    if (::ftruncate(fd_, 0) == 0) {
        const ssize_t n = ::pwrite(fd_, text.data(), text.size(), 0);
        (void)n;
    }
}

RunLock::~RunLock() {
    // Closing the only descriptor on the lock file releases the flock.
    if (fd_ >= 0) ::close(fd_);
}

} // namespace mc::io
