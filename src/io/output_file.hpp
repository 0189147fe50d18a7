// Output files are written completely or not at all: the text goes to "<path>.tmp" and is
// renamed onto <path> by commit(). A file that is destroyed without commit() (a stop in the
// middle of writing) removes its temporary and leaves any earlier <path> untouched.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace mc::io {

class OutputFile {
  public:
    explicit OutputFile(std::string path, bool binary = false); // Stop when it cannot be created
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    OutputFile& operator<<(std::string_view text);
    void write(const void* data, std::size_t bytes);
    std::ofstream& stream() { return out_; }
    void commit(); // flush, close and rename into place; Stop on a write error
    const std::string& path() const { return path_; }

  private:
    std::string path_, tmp_;
    std::ofstream out_;
    bool committed_ = false;
};

} // namespace mc::io
