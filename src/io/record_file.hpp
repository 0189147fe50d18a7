// Sequential unformatted record files: every record is framed by its byte count as a 4-byte
// little-endian integer before and after the contents; items are little-endian, unpadded.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace mc::io {

// Builds the contents of one record.
class RecordBuilder {
  public:
    template <class T> RecordBuilder& put(T value) {
        static_assert(std::is_arithmetic_v<T>);
        unsigned char b[sizeof(T)];
        std::memcpy(b, &value, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
        bytes_.insert(bytes_.end(), b, b + sizeof(T));
        return *this;
    }
    template <class T> RecordBuilder& put_array(const T* values, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            put(values[i]);
        return *this;
    }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

  private:
    std::vector<unsigned char> bytes_;
};

// Reads items in order from the contents of one record; Stop past its end.
class RecordCursor {
  public:
    RecordCursor(const std::vector<unsigned char>& bytes, std::string what)
        : bytes_(bytes), what_(std::move(what)) {}
    // The cursor only refers to the bytes: a temporary record would dangle.
    RecordCursor(std::vector<unsigned char>&&, std::string) = delete;
    template <class T> T get() {
        static_assert(std::is_arithmetic_v<T>);
        need(sizeof(T));
        unsigned char b[sizeof(T)];
        std::memcpy(b, bytes_.data() + pos_, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
        pos_ += sizeof(T);
        T v;
        std::memcpy(&v, b, sizeof(T));
        return v;
    }
    template <class T> void get_array(T* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = get<T>();
    }
    std::size_t remaining() const { return bytes_.size() - pos_; }

  private:
    void need(std::size_t n) const;
    const std::vector<unsigned char>& bytes_;
    std::string what_;
    std::size_t pos_ = 0;
};

// Writes the framed records of a whole file (through OutputFile: all or nothing).
void write_records(const std::string& path, const std::vector<std::vector<unsigned char>>& records);
// Reads every framed record of a file; InputError on a missing file or a broken frame.
std::vector<std::vector<unsigned char>> read_records(const std::string& path);

} // namespace mc::io
