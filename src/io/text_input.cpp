#include "io/text_input.hpp"

#include "io/missing_input.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace mc::io {

TextReader::TextReader(std::string path) : path_(std::move(path)) {
    in_.open(path_, std::ios::in); // read-only: a missing file is never created
    if (!in_) throw InputError(missing_input_message(path_));
}

void TextReader::fail(const std::string& what) const {
    throw InputError(path_ + ", line " + std::to_string(line_no_) + ": " + what);
}

bool TextReader::at_end() {
    return in_.peek() == std::char_traits<char>::eof();
}

std::string TextReader::read_line(const char* what) {
    std::string line;
    if (!std::getline(in_, line)) {
        ++line_no_;
        fail(std::string("end of file while reading ") + what);
    }
    ++line_no_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void TextReader::start_record() {
    line_ = read_line("values");
    pos_ = 0;
    value_since_comma_ = false;
    taken_ = 0;
}

static bool is_sep(char c) {
    return c == ' ' || c == '\t' || c == ',';
}

std::string_view TextReader::next_token(const char* what) {
    for (;;) {
        while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t'))
            ++pos_;
        if (pos_ < line_.size() && line_[pos_] == ',') {
            // A comma with no value before it would be a null value, which a list-directed
            // read leaves unchanged: here it is refused, so that nothing keeps a stale value.
            if (!value_since_comma_) fail(empty_value_message());
            ++pos_;
            value_since_comma_ = false;
            while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t'))
                ++pos_;
            if (pos_ < line_.size() && line_[pos_] == ',') fail(empty_value_message());
        }
        if (pos_ < line_.size()) break;
        if (!group_.empty()) {
            if (taken_ == 0) fail("the line holds no value; expected " + group_);
            fail("the line holds only " + std::to_string(taken_) + " of the " +
                 std::to_string(group_size_) + " values " + group_);
        }
        // The value list continues on the next line, as a list-directed read does.
        // The line end separates like a blank, so a comma opening the next line is a
        // separator after a value and an empty value after a comma.
        line_ = read_line(what);
        pos_ = 0;
    }
    value_since_comma_ = true;
    ++taken_;
    std::size_t start = pos_;
    if (line_[pos_] == '\'' || line_[pos_] == '"') {
        char q = line_[pos_++];
        start = pos_;
        while (pos_ < line_.size() && line_[pos_] != q)
            ++pos_;
        std::string_view tok(line_.data() + start, pos_ - start);
        if (pos_ < line_.size()) ++pos_;
        return tok;
    }
    while (pos_ < line_.size() && !is_sep(line_[pos_]))
        ++pos_;
    return std::string_view(line_.data() + start, pos_ - start);
}

std::string TextReader::empty_value_message() const {
    return "empty value: a comma with no value before it" + group_suffix();
}

std::string TextReader::group_suffix() const {
    return group_.empty() ? std::string() : " (expected: " + group_ + ")";
}

void TextReader::value_error(const char* kind, std::string_view tok) const {
    fail("cannot read " + std::string(kind) + " from '" + std::string(tok) + "'" + group_suffix());
}

namespace {

// Rewrites a Fortran real for from_chars into buf: D exponents become E, a leading '+' goes,
// and an exponent written without its letter (1.0-100, as Fortran writes three-digit
// exponents) gets one. Returns the length, 0 when the text cannot be a number.
std::size_t normalise_real(std::string_view t, char (&buf)[80]) {
    if (t.empty() || t.size() > 64) return 0;
    if (t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return 0;
    std::size_t n = 0;
    bool has_letter = false;
    for (char c : t) {
        if (c == 'd' || c == 'D' || c == 'e' || c == 'E') {
            has_letter = true;
            c = 'e';
        }
        buf[n++] = c;
    }
    if (!has_letter) {
        for (std::size_t i = 1; i < n; ++i) {
            if ((buf[i] == '-' || buf[i] == '+') &&
                std::isdigit(static_cast<unsigned char>(buf[i - 1]))) {
                std::memmove(buf + i + 1, buf + i, n - i);
                buf[i] = 'e';
                ++n;
                break;
            }
        }
    }
    buf[n] = '\0';
    return n;
}

// Converts to the target precision directly (never through a wider type, which could round
// twice). Underflow reads as zero or a subnormal, overflow is a read error.
template <class R> bool convert_real(std::string_view t, R& value) {
    char buf[80];
    const std::size_t n = normalise_real(t, buf);
    if (n == 0) return false;
    R v = 0;
    auto res = std::from_chars(buf, buf + n, v);
    if (res.ec == std::errc::result_out_of_range && res.ptr == buf + n) {
        char* end = nullptr;
        if constexpr (std::is_same_v<R, float>)
            v = std::strtof(buf, &end);
        else
            v = std::strtod(buf, &end);
        if (end != buf + n || std::isinf(v)) return false;
        value = v;
        return true;
    }
    if (res.ec != std::errc() || res.ptr != buf + n || !std::isfinite(v)) return false;
    value = v;
    return true;
}

} // namespace

bool parse_real(std::string_view t, double& value) {
    return convert_real(t, value);
}
bool parse_real(std::string_view t, float& value) {
    return convert_real(t, value);
}

bool parse_int(std::string_view t, std::int64_t& value) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return false;
    auto res = std::from_chars(t.data(), t.data() + t.size(), value);
    return res.ec == std::errc() && res.ptr == t.data() + t.size();
}

template <class I> static bool to_int(std::string_view tok, I& v) {
    std::int64_t w = 0;
    if (!parse_int(tok, w) || w < std::numeric_limits<I>::min() ||
        w > std::numeric_limits<I>::max())
        return false;
    v = static_cast<I>(w);
    return true;
}

void TextReader::take(std::int16_t& v) {
    const std::string_view tok = next_token("an integer");
    if (!to_int(tok, v)) value_error("an integer", tok);
}
void TextReader::take(std::int32_t& v) {
    const std::string_view tok = next_token("an integer");
    if (!to_int(tok, v)) value_error("an integer", tok);
}
void TextReader::take(std::int64_t& v) {
    const std::string_view tok = next_token("an integer");
    if (!to_int(tok, v)) value_error("an integer", tok);
}

void TextReader::take(double& v) {
    const std::string_view tok = next_token("a real number");
    if (!parse_real(tok, v)) value_error("a real number", tok);
}

void TextReader::take(float& v) {
    const std::string_view tok = next_token("a real number");
    if (!parse_real(tok, v)) value_error("a real number", tok);
}

void TextReader::take(std::string& v) {
    v = std::string(next_token("a text"));
}

} // namespace mc::io
