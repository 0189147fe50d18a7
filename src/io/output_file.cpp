/*
 * Writes an output file through a 64 KiB buffer into a temporary file beside the target. commit()
 * flushes, closes and renames the temporary onto the target. write() fills the buffer, and
 * flush_buffer() and write_through() pass bytes on to the descriptor. After any failure, discard()
 * closes the descriptor and unlinks the temporary before the Stop is thrown. The destructor calls
 * discard() for every file that was never committed.
 */
#include "io/output_file.hpp"

#include "io/file_failure.hpp"
#include "io/stop.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace mc::io {

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

} // namespace

std::string temporary_name(const std::string& path) {
    // For example, "output/grid.bin" written by process 4711 becomes "output/grid.bin.4711.tmp".
    return path + "." + std::to_string(::getpid()) + ".tmp";
}

OutputFile::OutputFile(std::string path, bool /*binary*/)
    : path_(std::move(path)), tmp_(temporary_name(path_)), buf_(kBufferBytes) {
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw Stop(file_failure("cannot create output file", path_, errno));
}

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(tmp_.c_str());
}

OutputFile& OutputFile::operator<<(std::string_view text) {
    write(text.data(), text.size());
    return *this;
}

void OutputFile::write(const void* data, std::size_t bytes) {
    if (bytes == 0) return; // an empty record's data may be a null pointer
    const char* p = static_cast<const char*>(data);
    // Data that still fits after what is buffered is only copied, with no system call.
    if (used_ + bytes <= buf_.size()) {
        std::memcpy(buf_.data() + used_, p, bytes);
        used_ += bytes;
        return;
    }
    flush_buffer();
    // After the flush, a chunk smaller than the buffer starts a new buffer. A chunk at least the
    // buffer's size goes straight to the descriptor. For example, a 100000-byte write skips the
    // 65536-byte buffer.
    if (bytes < buf_.size()) {
        std::memcpy(buf_.data(), p, bytes);
        used_ = bytes;
    } else {
        write_through(p, bytes);
    }
}

void OutputFile::flush_buffer() {
    write_through(buf_.data(), used_);
    used_ = 0;
}

void OutputFile::write_through(const char* data, std::size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, data, bytes);
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A short write without an error code happens only when the disk is full.
            const int err = n < 0 ? errno : ENOSPC;
            // Closing and unlinking here means the destructor's later discard() only repeats a
            // harmless unlink.
            discard();
            throw Stop(file_failure("error while writing output file", path_, err));
        }
        data += n;
        bytes -= static_cast<std::size_t>(n);
    }
}

void OutputFile::commit() {
    flush_buffer();
    // Network file systems report a failed write-back only here.
    const int closed = ::close(fd_);
    // errno is saved at once because discard() calls unlink, which may overwrite it.
    const int close_err = errno;
    fd_ = -1;
    if (closed != 0) {
        discard();
        throw Stop(file_failure("error while writing output file", path_, close_err));
    }
    // The temporary is in the same folder as path_, so the rename replaces any earlier file in one
    // step.
    if (std::rename(tmp_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        discard();
        throw Stop(file_failure("cannot move output file into place:", path_, err));
    }
    // This flag is set only after a successful rename, so the destructor leaves the new file
    // alone.
    committed_ = true;
}

} // namespace mc::io
