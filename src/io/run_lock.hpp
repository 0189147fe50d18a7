// One run per working directory. mc and spectra hold an exclusive lock on output/.run.lock for
// as long as they run; a second program started in the same folder stops at once and names the
// run that holds it. The lock is the kernel's (flock): it goes with the process, so a killed or
// crashed run never leaves the folder locked, and no stale lock has to be cleared by hand.
//
// The file itself stays after the run; it holds the holder's program name, process id, host
// and start time, for the message of the refused program. Its contents matter only while it
// is locked.
#pragma once

#include <ctime>
#include <string>

namespace mc::io {

class RunLock {
  public:
    // Locks <folder>/.run.lock for `program`. Stop when another process holds it (naming the
    // lock, the holder's program, process id, host and start time) or when the lock file
    // cannot be created (naming the system's reason). The folder must exist.
    RunLock(const std::string& folder, const std::string& program);
    ~RunLock(); // releases the lock
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

// Local time as 2025-03-01T14:05:09+0100 (the form of the run record and the lock file).
std::string local_time_text(std::time_t t);
std::string host_name();

} // namespace mc::io
