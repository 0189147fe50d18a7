#include "io/text_input.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace mc::io {

TextReader::TextReader(std::string path) : path_(std::move(path)) {
    in_.open(path_, std::ios::in); // read-only: a missing file is never created
    if (!in_) throw InputError("cannot open input file " + path_);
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
}

static bool is_sep(char c) {
    return c == ' ' || c == '\t' || c == ',';
}

std::string_view TextReader::next_token(const char* what) {
    for (;;) {
        while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t'))
            ++pos_;
        if (pos_ < line_.size() && line_[pos_] == ',') {
            ++pos_;
            while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t'))
                ++pos_;
        }
        if (pos_ < line_.size()) break;
        // The value list continues on the next line, as a list-directed read does.
        line_ = read_line(what);
        pos_ = 0;
    }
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

bool parse_real(std::string_view t, double& value) {
    if (t.empty() || t.size() > 64) return false;
    char buf[80];
    std::size_t n = 0;
    for (char c : t)
        buf[n++] = (c == 'd' || c == 'D') ? 'e' : c;
    buf[n] = '\0';
    if (buf[0] == '+') buf[0] = ' ';
    const char* s = buf;
    while (*s == ' ')
        ++s;
    if (*s == '\0') return false;
    // Fortran also writes exponents without the letter (1.0-100); accept that form.
    std::string fixed(s);
    for (std::size_t i = 1; i < fixed.size(); ++i) {
        if ((fixed[i] == '-' || fixed[i] == '+') && std::isdigit((unsigned char)fixed[i - 1]) &&
            fixed.find_first_of("eE") == std::string::npos) {
            fixed.insert(i, "e");
            break;
        }
    }
    double v = 0;
    auto res = std::from_chars(fixed.data(), fixed.data() + fixed.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero (or the denormal), overflow is a read error.
        char* end = nullptr;
        errno = 0;
        v = std::strtod(fixed.c_str(), &end);
        if (end != fixed.data() + fixed.size() || std::isinf(v)) return false;
        value = v;
        return true;
    }
    if (res.ec != std::errc() || res.ptr != fixed.data() + fixed.size()) return false;
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}

bool parse_int(std::string_view t, std::int64_t& value) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return false;
    auto res = std::from_chars(t.data(), t.data() + t.size(), value);
    return res.ec == std::errc() && res.ptr == t.data() + t.size();
}

template <class I> static void take_int(TextReader& r, std::string_view tok, I& v) {
    std::int64_t w = 0;
    if (!parse_int(tok, w) || w < std::numeric_limits<I>::min() ||
        w > std::numeric_limits<I>::max())
        r.fail("cannot read an integer from '" + std::string(tok) + "'");
    v = static_cast<I>(w);
}

void TextReader::take(std::int16_t& v) {
    take_int(*this, next_token("an integer"), v);
}
void TextReader::take(std::int32_t& v) {
    take_int(*this, next_token("an integer"), v);
}
void TextReader::take(std::int64_t& v) {
    take_int(*this, next_token("an integer"), v);
}

void TextReader::take(double& v) {
    std::string_view tok = next_token("a real number");
    if (!parse_real(tok, v)) fail("cannot read a real number from '" + std::string(tok) + "'");
}

void TextReader::take(float& v) {
    double d = 0;
    take(d);
    v = static_cast<float>(d);
}

void TextReader::take(std::string& v) {
    v = std::string(next_token("a text"));
}

} // namespace mc::io
