// Reading text input files in free format (list-directed style): values separated by blanks
// or commas, Fortran exponents (1d18, 1.0D-05) accepted, a line may hold more values than are
// read. A read() that needs more values than the line holds continues on the following lines;
// read_group() takes its values from one line only. An empty value (two commas in a row, or a
// comma before the first value of a line) is an error, never a value left unchanged.
// Files are opened read-only; every failure throws InputError naming the file and the line.
#pragma once

#include "io/stop.hpp"

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace mc::io {

class TextReader {
  public:
    explicit TextReader(std::string path); // InputError when the file cannot be opened
    const std::string& path() const { return path_; }
    int line_number() const { return line_no_; } // number of the last line read (1-based)

    // Next whole line (a label line); InputError at the end of the file.
    std::string read_line(const char* what = "a line");
    // True when no further line can be read.
    bool at_end();

    // Reads the next line and takes values from it in order; see the file comment.
    template <class... T> void read(T&... out) {
        start_record();
        (take(out), ...);
    }
    // Reads the next line and takes all values from that line alone. `names` lists the
    // values for the messages: a line that holds too few values is reported as such, with
    // its own line number, instead of the read running on into the following line.
    template <class... T> void read_group(std::string names, T&... out) {
        start_group(std::move(names), static_cast<int>(sizeof...(T)));
        (take(out), ...);
        end_group();
    }
    // read_group for a list of values known only at run time: start_group() reads the line,
    // group_value() takes each of the `count` values in turn, end_group() closes the group.
    void start_group(std::string names, int count) {
        start_record();
        group_ = std::move(names);
        group_size_ = count;
    }
    template <class T> void group_value(T& out) { take(out); }
    void end_group() { group_.clear(); }
    // Reads n values of one type starting on a new line.
    template <class T> void read_n(T* out, int n) {
        start_record();
        for (int i = 0; i < n; ++i)
            take(out[i]);
    }

    // Takes one more value for the read in progress (read, read_n), continuing on the
    // following lines as read() does. line_number() then names the line the value came from,
    // so that a caller checking values one by one can name the line of a bad one.
    template <class T> void read_more(T& out) { take(out); }

    [[noreturn]] void fail(const std::string& what) const;

  private:
    void start_record();
    std::string_view next_token(const char* what);
    std::string empty_value_message() const;
    std::string group_suffix() const;
    [[noreturn]] void value_error(const char* kind, std::string_view tok) const;
    void take(std::int16_t& v);
    void take(std::int32_t& v);
    void take(std::int64_t& v);
    void take(double& v);
    void take(float& v);
    void take(std::string& v);

    std::string path_;
    std::ifstream in_;
    std::string line_;
    std::size_t pos_ = 0;
    int line_no_ = 0;
    bool value_since_comma_ = false; // a value was taken since the last comma or line start
    std::string group_;              // values of the current read_group (empty otherwise)
    int group_size_ = 0;
    int taken_ = 0; // values taken from the current record
};

// Parses one number in Fortran free format; false when the text is not a valid number.
bool parse_real(std::string_view text, double& value);
bool parse_real(std::string_view text, float& value); // rounded once, to single precision
bool parse_int(std::string_view text, std::int64_t& value);

} // namespace mc::io
