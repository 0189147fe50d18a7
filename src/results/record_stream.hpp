// Large binary record files (the per-cell file holds 60 bytes for each of up to 10^8 cells)
// streamed through one fixed buffer: records are framed in memory and handed to the file in
// big blocks, so the run neither copies the file into memory nor pays a system call per
// record. The file is written under a temporary name and renamed when complete.
#pragma once

#include "io/output_file.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mc {

class RecordStream {
  public:
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

    explicit RecordStream(const std::string& path) : file_(path, true), buf_(kBufferBytes) {}

    // Starts a record of `bytes` contents (its leading length marker).
    void begin(std::uint32_t bytes) {
        if (used_ + bytes + 8 > buf_.size()) flush();
        open_ = bytes;
        put(bytes);
    }
    // One item of the current record, little-endian.
    template <class T> void put(T v) {
        unsigned char* at = buf_.data() + used_;
        std::memcpy(at, &v, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) std::reverse(at, at + sizeof(T));
        used_ += sizeof(T);
    }
    // Ends the current record (its trailing length marker).
    void end() { put(open_); }
    // Writes what is left and moves the file into place.
    void commit() {
        flush();
        file_.commit();
    }

  private:
    void flush() {
        if (used_) file_.write(buf_.data(), used_);
        used_ = 0;
    }
    io::OutputFile file_;
    std::vector<unsigned char> buf_;
    std::size_t used_ = 0;
    std::uint32_t open_ = 0;
};

} // namespace mc
