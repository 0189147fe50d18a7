// Output files are written completely or not at all: the text goes to a temporary file
// "<path>.<process id>.tmp" beside <path> and is renamed onto <path> by commit(). A file that is
// destroyed without commit() (a stop in the middle of writing) removes its temporary and leaves
// any earlier <path> untouched. The process id keeps the temporaries of two processes that
// write the same file apart, and tells a stale temporary of a dead process from a live one.
//
// Every failure (create, write, close, rename) is a Stop that names the file, the system's
// reason and a hint (io/file_failure.hpp). A write error stops at once: a full disk does not
// let a long run go on writing gigabytes into nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mc::io {

class OutputFile {
  public:
    // Stop when the temporary cannot be created. `binary` is kept for the callers' clarity:
    // text and binary files are the same on this platform.
    explicit OutputFile(std::string path, bool binary = false);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    OutputFile& operator<<(std::string_view text);
    void write(const void* data, std::size_t bytes);
    void commit(); // flush, close and rename into place; Stop on any failure
    const std::string& path() const { return path_; }
    const std::string& temporary_path() const { return tmp_; }

  private:
    void flush_buffer();
    void write_through(const char* data, std::size_t bytes);
    void discard();

    std::string path_, tmp_;
    int fd_ = -1;
    std::vector<char> buf_;
    std::size_t used_ = 0;
    bool committed_ = false;
};

// The temporary name OutputFile uses for path in this process.
std::string temporary_name(const std::string& path);

} // namespace mc::io
