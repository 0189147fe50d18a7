// Fortran-style formatted output. Every console and file line of the system is produced from
// its Fortran format string, e.g.
//     fmt("(a,i5, a)", {"  *** Start iteration: ", 1, " ***"})
//         == "  *** Start iteration:     1 ***\n"
// and free-format (list-directed) lines by list_line().
//
// Supported edit descriptors (case-insensitive): Iw, Fw.d, Ew.d, Ew.dEe, ESw.d, ESw.dEe, kP
// scale factor (affects E and F as in Fortran), nX, /, A, Aw, 'quoted' and "quoted" text,
// repeat counts on descriptors and parenthesised groups, and format reversion (a new record
// restarting at the last top-level parenthesised group) when values remain. A field too narrow
// for its value is filled with asterisks.
//
// Result tables use the readable layout instead (Layout::Readable, fmt_table): the same
// columns, but every number stays a number that numpy.loadtxt or awk read back. A three-digit
// exponent keeps its letter (1.000E-100), Infinity and NaN are always spelled out in full, and a
// value too wide for its field widens the field behind one blank instead of turning into
// asterisks (a cell number of a 216-million-cell grid, a 64-bit event sum).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace mc::io {

// One value handed to a format: an integer, a double (real8), a float (real4) or a text.
class FArg {
  public:
    enum class Kind { Int, Real8, Real4, Text };
    FArg(short v) : kind_(Kind::Int), i_(v) {}
    FArg(int v) : kind_(Kind::Int), i_(v) {}
    FArg(long v) : kind_(Kind::Int), i_(v) {}
    FArg(long long v) : kind_(Kind::Int), i_(v) {}
    FArg(unsigned v) : kind_(Kind::Int), i_(v) {}
    FArg(unsigned long v) : kind_(Kind::Int), i_(static_cast<long long>(v)) {}
    FArg(unsigned long long v) : kind_(Kind::Int), i_(static_cast<long long>(v)) {}
    FArg(double v) : kind_(Kind::Real8), d_(v) {}
    FArg(float v) : kind_(Kind::Real4), d_(v) {}
    FArg(const char* v) : kind_(Kind::Text), s_(v) {}
    FArg(std::string v) : kind_(Kind::Text), s_(std::move(v)) {}
    FArg(std::string_view v) : kind_(Kind::Text), s_(v) {}

    Kind kind() const { return kind_; }
    long long as_int() const { return kind_ == Kind::Int ? i_ : static_cast<long long>(d_); }
    double as_real() const { return kind_ == Kind::Int ? static_cast<double>(i_) : d_; }
    const std::string& text() const { return s_; }

  private:
    Kind kind_;
    long long i_ = 0;
    double d_ = 0;
    std::string s_;
};

// Fortran: the runtime's own layout. Readable: the layout of result tables (see above).
enum class Layout { Fortran, Readable };

// A parsed format string, reusable for many lines (parse once in hot output loops).
class Format {
  public:
    // Throws std::invalid_argument on a bad format.
    explicit Format(std::string_view format, Layout layout = Layout::Fortran);
    ~Format();
    Format(const Format&);
    Format& operator=(const Format&);
    // The formatted text: records separated by '\n', with a final '\n'.
    std::string operator()(std::initializer_list<FArg> values) const;
    std::string operator()(const std::vector<FArg>& values) const;
    // The same text appended to `out`: hot output loops reuse one buffer for many lines.
    void append(std::string& out, std::initializer_list<FArg> values) const;
    void append(std::string& out, const std::vector<FArg>& values) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Convenience: parse and apply in one call. Result ends with '\n'.
std::string fmt(std::string_view format, std::initializer_list<FArg> values);
std::string fmt(std::string_view format, const std::vector<FArg>& values);

// The same in the readable layout of result tables.
std::string fmt_table(std::string_view format, std::initializer_list<FArg> values);
std::string fmt_table(std::string_view format, const std::vector<FArg>& values);

// A free-format output line: one leading blank, items separated by blanks, texts as they are,
// numbers in the shortest form that reads back to the same value (Infinity, -Infinity and NaN
// spelled out). Result ends with '\n'.
std::string list_line(std::initializer_list<FArg> items);
std::string list_line(const std::vector<FArg>& items);

// Shortest round-trip text of one number as used by list_line.
std::string list_item(const FArg& item);

} // namespace mc::io
