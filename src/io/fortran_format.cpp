// Fortran edit-descriptor output. A format is parsed once into a tree of items; writing walks
// the tree with the values. Numbers are converted with std::to_chars at a given precision, which
// rounds the exact binary value correctly (half to even only on exact ties), as the Fortran
// runtime does; the field layout (signs, optional leading zero, exponent forms, asterisks)
// follows the Fortran rules.
#include "io/fortran_format.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace mc::io {

namespace {

// ---------------------------------------------------------------------------------------------
// Parsed format

enum class Op : unsigned char { I, F, E, ES, A, X, Slash, Colon, Scale, Text, Group };

struct Item {
    Op op = Op::Text;
    int rep = 1;           // repeat count (descriptors and groups)
    int w = -1;            // field width; for X the number of blanks; -1: none given (A)
    int d = 0;             // decimals (F, E, ES)
    int e = 0;             // exponent digits (E, ES); 0: the default layout
    int m = -1;            // minimum digits (I); -1: none
    int k = 0;             // scale factor (Scale)
    std::string text;      // quoted text
    std::vector<Item> sub; // group contents
};

bool is_data(Op op) {
    return op == Op::I || op == Op::F || op == Op::E || op == Op::ES || op == Op::A;
}

bool has_data(const std::vector<Item>& items, std::size_t from = 0) {
    for (std::size_t n = from; n < items.size(); ++n) {
        const Item& it = items[n];
        if (is_data(it.op) || (it.op == Op::Group && has_data(it.sub))) return true;
    }
    return false;
}

constexpr int kMaxWidth = 1000;
constexpr int kMaxScale = 100;

class Parser {
  public:
    explicit Parser(std::string_view s) : s_(s) {}

    std::vector<Item> parse_all() {
        skip_blanks();
        if (!eat('(')) fail("format must start with '('");
        std::vector<Item> items = parse_list();
        skip_blanks();
        if (pos_ != s_.size()) fail("text after the closing parenthesis");
        return items;
    }

  private:
    [[noreturn]] void fail(const char* why) const {
        throw std::invalid_argument("bad format \"" + std::string(s_) + "\": " + why +
                                    " (at column " + std::to_string(pos_ + 1) + ")");
    }
    void skip_blanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t'))
            ++pos_;
    }
    int peek() {
        skip_blanks();
        return pos_ < s_.size() ? std::toupper(static_cast<unsigned char>(s_[pos_])) : -1;
    }
    bool eat(char c) {
        if (peek() == std::toupper(static_cast<unsigned char>(c))) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool digit_next() {
        int c = peek();
        return c >= '0' && c <= '9';
    }
    int number(long limit = kMaxWidth) {
        if (!digit_next()) fail("number expected");
        long v = 0;
        while (digit_next()) {
            v = v * 10 + (s_[pos_++] - '0');
            if (v > limit) fail("number too large");
        }
        return static_cast<int>(v);
    }

    // Items up to and including the closing parenthesis of the current level.
    std::vector<Item> parse_list() {
        std::vector<Item> items;
        for (;;) {
            int c = peek();
            if (c < 0) fail("missing ')'");
            if (c == ')') {
                ++pos_;
                return items;
            }
            if (c == ',') { // separators are optional where Fortran allows them; be lenient
                ++pos_;
                continue;
            }
            parse_item(items);
        }
    }

    void parse_item(std::vector<Item>& items) {
        Item it;
        bool negative = false;
        if (peek() == '-' || peek() == '+') {
            negative = s_[pos_] == '-';
            ++pos_;
            if (!digit_next()) fail("number expected after sign");
        }
        bool counted = digit_next();
        int n = counted ? number(100000000) : 1;
        int c = peek();
        if (c < 0) fail("unexpected end");
        if (c == 'P') {
            ++pos_;
            if (!counted) fail("scale factor needs a number");
            it.op = Op::Scale;
            if (n > kMaxScale) fail("scale factor too large");
            it.k = negative ? -n : n;
            items.push_back(std::move(it));
            return;
        }
        if (negative) fail("sign is only allowed on a scale factor");
        if (counted && n == 0 && c != 'X') fail("repeat count must be positive");
        it.rep = n;
        if (c == '(') {
            ++pos_;
            it.op = Op::Group;
            it.sub = parse_list();
        } else if (c == '\'' || c == '"') {
            char q = s_[pos_++];
            it.op = Op::Text;
            for (;;) {
                if (pos_ >= s_.size()) fail("unterminated text");
                char ch = s_[pos_++];
                if (ch == q) {
                    if (pos_ < s_.size() && s_[pos_] == q) {
                        it.text.push_back(q);
                        ++pos_;
                        continue;
                    }
                    break;
                }
                it.text.push_back(ch);
            }
        } else if (c == 'X') {
            ++pos_;
            it.op = Op::X;
            it.w = n;
            it.rep = 1;
        } else if (c == '/') {
            ++pos_;
            it.op = Op::Slash;
        } else if (c == ':') {
            ++pos_;
            it.op = Op::Colon;
            it.rep = 1;
        } else if (c == 'I') {
            ++pos_;
            it.op = Op::I;
            it.w = number();
            if (eat('.')) it.m = number();
        } else if (c == 'F') {
            ++pos_;
            it.op = Op::F;
            it.w = number();
            if (!eat('.')) fail("F needs w.d");
            it.d = number();
        } else if (c == 'E') {
            ++pos_;
            it.op = Op::E;
            if (peek() == 'S') {
                ++pos_;
                it.op = Op::ES;
            }
            it.w = number();
            if (it.w == 0) fail("E and ES need a width");
            if (!eat('.')) fail("E needs w.d");
            it.d = number();
            if (peek() == 'E') {
                ++pos_;
                it.e = number();
                if (it.e == 0) fail("exponent width must be positive");
            }
        } else if (c == 'A') {
            ++pos_;
            it.op = Op::A;
            if (digit_next()) {
                it.w = number();
                if (it.w == 0) fail("A needs a positive width");
            }
        } else {
            fail("unsupported edit descriptor");
        }
        items.push_back(std::move(it));
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Numeric fields. Every field is first built in a small buffer and then right-aligned in its
// width; a field that does not fit becomes w asterisks.

// Widths, decimals and scale factors are limited at parsing (kMaxWidth, kMaxScale) so that every
// field, even the exact expansion of the largest double, fits into buffers of this size.
constexpr int kMaxField = 1500;

void put_stars(std::string& out, int w) {
    out.append(static_cast<std::size_t>(std::max(w, 1)), '*');
}

void put_right(std::string& out, const char* s, int len, int w) {
    if (w > len) out.append(static_cast<std::size_t>(w - len), ' ');
    out.append(s, static_cast<std::size_t>(len));
}

// A numeric field. Its text is right-aligned in w characters; one that does not fit becomes
// asterisks in the Fortran layout. The readable layout widens such a field to its whole text,
// and keeps one blank between a number and the text before it whenever the number fills its
// field, so that every line of a result table splits into its numbers.
void put_field(std::string& out, const char* s, int len, int w, bool readable) {
    if (!readable) {
        if (len > w) return put_stars(out, w);
        return put_right(out, s, len, w);
    }
    if (len >= w && !out.empty() && out.back() != ' ' && out.back() != '\n') out.push_back(' ');
    put_right(out, s, len, w);
}

// Infinity and NaN as the Fortran runtime writes them; the readable layout always spells
// them out in full (Infinity, -Infinity, NaN), the words numpy and awk read back.
void put_nonfinite(std::string& out, double v, int w, bool readable) {
    const bool neg = std::signbit(v);
    if (readable) {
        const char* s = std::isnan(v) ? "NaN" : (neg ? "-Infinity" : "Infinity");
        const int len = static_cast<int>(std::strlen(s));
        return put_field(out, s, len, w == 0 ? len : w, true);
    }
    std::string_view body;
    if (std::isnan(v)) {
        body = "NaN";
        if (w != 0 && w < 3) return put_stars(out, w);
        return put_right(out, body.data(), 3, w == 0 ? 3 : w);
    }
    int need_long = 8 + (neg ? 1 : 0), need_short = 3 + (neg ? 1 : 0);
    const char* s;
    int len;
    if (w == 0 || w >= need_long) {
        s = neg ? "-Infinity" : "Infinity";
        len = need_long;
    } else if (w >= need_short) {
        s = neg ? "-Inf" : "Inf";
        len = need_short;
    } else {
        return put_stars(out, w);
    }
    put_right(out, s, len, w == 0 ? len : w);
}

// Rounds the decimal digit string `digits` (no point, most significant first, no sign) that
// holds an exact value to its first `keep` digits, half to even. Returns true when the rounding
// carried into a new leading digit (the string then starts with '1' and has keep+1 digits).
bool round_digit_string(std::string& digits, int keep) {
    if (keep >= static_cast<int>(digits.size())) {
        digits.append(static_cast<std::size_t>(keep) - digits.size(), '0');
        return false;
    }
    bool up = false;
    if (keep >= 0) {
        char first = digits[static_cast<std::size_t>(keep)];
        if (first > '5') {
            up = true;
        } else if (first == '5') {
            bool rest_nonzero = digits.find_first_not_of('0', static_cast<std::size_t>(keep) + 1) !=
                                std::string::npos;
            bool odd = keep > 0 && ((digits[static_cast<std::size_t>(keep) - 1] - '0') & 1);
            up = rest_nonzero || odd;
        }
    }
    digits.resize(static_cast<std::size_t>(std::max(keep, 0)));
    if (!up) return false;
    for (int i = keep - 1; i >= 0; --i) {
        char& ch = digits[static_cast<std::size_t>(i)];
        if (ch == '9') {
            ch = '0';
        } else {
            ++ch;
            return false;
        }
    }
    digits.insert(digits.begin(), '1');
    return true;
}

// Fixed-point digits of |v| rounded to `places` decimals (places may be negative: rounding to
// tens, hundreds, ...). On return `digits` holds the digits and `int_len` how many of them stand
// before the decimal point (may be negative or zero: leading zeros after the point implied).
void fixed_digits(double a, int places, std::string& digits, int& int_len) {
    char buf[kMaxField];
    if (places >= 0 && places <= 1100) {
        auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, places);
        digits.clear();
        int_len = -1;
        for (char* p = buf; p != r.ptr; ++p) {
            if (*p == '.')
                int_len = static_cast<int>(p - buf);
            else
                digits.push_back(*p);
        }
        if (int_len < 0) int_len = static_cast<int>(digits.size());
        return;
    }
    // Rare: rounding left of the decimal point. Take the exact expansion and round it.
    auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, 1100);
    std::string all;
    int point = -1;
    for (char* p = buf; p != r.ptr; ++p) {
        if (*p == '.')
            point = static_cast<int>(p - buf);
        else
            all.push_back(*p);
    }
    if (point < 0) point = static_cast<int>(all.size());
    int keep = point + places;
    if (keep < 0) { // far below the rounding position: zero
        digits.assign(1, '0');
        int_len = 1;
        return;
    }
    bool carry = round_digit_string(all, keep);
    if (carry) ++point;
    digits = all;
    digits.append(static_cast<std::size_t>(point - static_cast<int>(digits.size())), '0');
    int_len = point;
}

void put_int(std::string& out, long long v, int w, int m, bool readable) {
    char buf[48];
    char* p = buf;
    unsigned long long mag =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    if (v < 0) *p++ = '-';
    if (m == 0 && mag == 0) { // Iw.0 writes blanks for zero
        out.append(static_cast<std::size_t>(w), ' ');
        return;
    }
    char dig[24];
    auto r = std::to_chars(dig, dig + sizeof dig, mag);
    int nd = static_cast<int>(r.ptr - dig);
    for (int i = nd; i < m && p - buf < 40; ++i)
        *p++ = '0';
    std::memcpy(p, dig, static_cast<std::size_t>(nd));
    p += nd;
    int len = static_cast<int>(p - buf);
    if (w == 0) w = len;
    put_field(out, buf, len, w, readable);
}

void put_f(std::string& out, double v, int w, int d, int k, bool readable) {
    if (!std::isfinite(v)) return put_nonfinite(out, v, w, readable);
    const bool neg = std::signbit(v);
    thread_local std::string digits;
    int int_len = 0;
    fixed_digits(std::fabs(v), d + k, digits, int_len);
    int_len += k; // the scale factor moves the point k places to the right
    // Integer part without leading zeros, fraction of exactly d digits.
    int first = 0;
    while (first < int_len && first < static_cast<int>(digits.size()) &&
           digits[static_cast<std::size_t>(first)] == '0')
        ++first;
    char buf[kMaxField];
    char* p = buf;
    if (neg) *p++ = '-';
    const int int_digits = std::max(int_len - first, 0);
    bool need_zero = int_digits == 0;
    char* zero_pos = p;
    if (need_zero) *p++ = '0';
    for (int i = first; i < int_len; ++i)
        *p++ = digits[static_cast<std::size_t>(i)];
    *p++ = '.';
    // Fraction: digits after the point, with leading zeros when the point lies left of them.
    for (int i = int_len; i < int_len + d; ++i)
        *p++ = (i < 0 || i >= static_cast<int>(digits.size()))
                   ? '0'
                   : digits[static_cast<std::size_t>(i)];
    int len = static_cast<int>(p - buf);
    // The leading zero of 0.xx is dropped when the width requires it (always for F0.d, as the
    // Fortran runtime does), but a lone "0." keeps it.
    if (need_zero && d > 0 && (w == 0 || len > w)) {
        std::memmove(zero_pos, zero_pos + 1, static_cast<std::size_t>(p - zero_pos - 1));
        --len;
    }
    if (w == 0) w = len;
    put_field(out, buf, len, w, readable);
}

// Ew.d, Ew.dEe and ESw.d(Ee). The Fortran layout drops the letter of a three-digit exponent
// (0.10+101) and fills a field with asterisks when its exponent needs more than e digits; the
// readable layout keeps the letter and as many exponent digits as the value needs
// (1.0000E-100), which every table reader takes as a number.
void put_e(std::string& out, double v, int w, int d, int e, int k, bool es, bool readable) {
    if (!std::isfinite(v)) return put_nonfinite(out, v, w, readable);
    // Significant digits and their placement around the point.
    int nsig, before;
    if (es) {
        nsig = d + 1;
        before = 1;
    } else if (k > 0) {
        if (k >= d + 2) return put_stars(out, w);
        nsig = d + 1;
        before = k;
    } else {
        if (k <= -d) return put_stars(out, w);
        nsig = d + k;
        before = 0;
    }
    if (nsig <= 0) return put_stars(out, w);
    const bool neg = std::signbit(v);
    const double a = std::fabs(v);
    char sci[kMaxField];
    auto r = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific, nsig - 1);
    char dig[kMaxField];
    int nd = 0;
    const char* q = sci;
    for (; q != r.ptr && *q != 'e'; ++q)
        if (*q != '.') dig[nd++] = *q;
    int ex = 0;
    std::from_chars(q + 1 + (q[1] == '+'), r.ptr, ex);
    int shown = a == 0 ? 0 : (es ? ex : ex + 1 - k);

    char buf[kMaxField];
    char* p = buf;
    if (neg) *p++ = '-';
    char* zero_pos = nullptr;
    if (before == 0) {
        zero_pos = p;
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < -k; ++i)
            *p++ = '0';
        std::memcpy(p, dig, static_cast<std::size_t>(nd));
        p += nd;
    } else {
        std::memcpy(p, dig, static_cast<std::size_t>(before));
        p += before;
        *p++ = '.';
        std::memcpy(p, dig + before, static_cast<std::size_t>(nd - before));
        p += nd - before;
    }
    // Exponent part.
    const int mag = shown < 0 ? -shown : shown;
    const char sign = shown < 0 ? '-' : '+';
    const int ndig = mag >= 100 ? (mag >= 1000 ? 4 : 3) : (mag >= 10 ? 2 : 1);
    if (readable) {
        *p++ = 'E';
        *p++ = sign;
        for (int i = ndig; i < (e > 0 ? e : 2); ++i)
            *p++ = '0';
        p = std::to_chars(p, p + 8, mag).ptr;
    } else if (e > 0) {
        if (ndig > e) return put_stars(out, w);
        *p++ = 'E';
        *p++ = sign;
        for (int i = ndig; i < e; ++i)
            *p++ = '0';
        p = std::to_chars(p, p + 8, mag).ptr;
    } else if (mag <= 99) {
        *p++ = 'E';
        *p++ = sign;
        *p++ = static_cast<char>('0' + mag / 10);
        *p++ = static_cast<char>('0' + mag % 10);
    } else if (mag <= 999) { // three exponent digits take the place of the letter
        *p++ = sign;
        p = std::to_chars(p, p + 8, mag).ptr;
    } else {
        return put_stars(out, w);
    }
    int len = static_cast<int>(p - buf);
    if (zero_pos && len > w) {
        std::memmove(zero_pos, zero_pos + 1, static_cast<std::size_t>(p - zero_pos - 1));
        --len;
    }
    put_field(out, buf, len, w, readable);
}

void put_a(std::string& out, std::string_view s, int w) {
    if (w < 0) {
        out.append(s);
    } else if (static_cast<int>(s.size()) >= w) {
        out.append(s.substr(0, static_cast<std::size_t>(w)));
    } else {
        out.append(static_cast<std::size_t>(w) - s.size(), ' ');
        out.append(s);
    }
}

// ---------------------------------------------------------------------------------------------
// Execution

struct Run {
    Run(const FArg* v, std::size_t n, std::string& o, bool r)
        : values(v), count(n), out(&o), readable(r) {}
    const FArg* values;
    std::size_t count;
    std::string* out;
    bool readable;
    std::size_t next = 0;
    int scale = 0;
    std::size_t pending_blanks = 0; // from X: written only when something follows in the record
    bool done = false;

    void flush_blanks() {
        if (pending_blanks) {
            out->append(pending_blanks, ' ');
            pending_blanks = 0;
        }
    }
    void end_record() {
        pending_blanks = 0;
        out->push_back('\n');
    }
};

void edit(const Item& it, const FArg& v, Run& run) {
    std::string& out = *run.out;
    switch (it.op) {
    case Op::I:
        if (v.kind() == FArg::Kind::Text) return put_stars(out, it.w);
        if (v.kind() != FArg::Kind::Int && !std::isfinite(v.as_real())) {
            if (run.readable) return put_nonfinite(out, v.as_real(), it.w, true);
            return put_stars(out, it.w);
        }
        return put_int(out, v.as_int(), it.w, it.m, run.readable);
    case Op::F:
        if (v.kind() == FArg::Kind::Text) return put_stars(out, it.w);
        return put_f(out, v.as_real(), it.w, it.d, run.scale, run.readable);
    case Op::E:
    case Op::ES:
        if (v.kind() == FArg::Kind::Text) return put_stars(out, it.w);
        return put_e(out, v.as_real(), it.w, it.d, it.e, run.scale, it.op == Op::ES, run.readable);
    case Op::A:
        if (v.kind() == FArg::Kind::Text) return put_a(out, v.text(), it.w);
        return put_a(out, list_item(v), it.w);
    default:
        return;
    }
}

void exec(const std::vector<Item>& items, std::size_t from, Run& run) {
    for (std::size_t n = from; n < items.size() && !run.done; ++n) {
        const Item& it = items[n];
        switch (it.op) {
        case Op::Group:
            for (int r = 0; r < it.rep && !run.done; ++r)
                exec(it.sub, 0, run);
            break;
        case Op::Text:
            for (int r = 0; r < it.rep; ++r) {
                run.flush_blanks();
                run.out->append(it.text);
            }
            break;
        case Op::X:
            run.pending_blanks += static_cast<std::size_t>(it.w);
            break;
        case Op::Slash:
            for (int r = 0; r < it.rep; ++r)
                run.end_record();
            break;
        case Op::Colon:
            if (run.next >= run.count) run.done = true;
            break;
        case Op::Scale:
            run.scale = it.k;
            break;
        default: // data descriptors
            for (int r = 0; r < it.rep; ++r) {
                if (run.next >= run.count) {
                    run.done = true;
                    return;
                }
                run.flush_blanks();
                edit(it, run.values[run.next++], run);
            }
            break;
        }
    }
}

} // namespace

struct Format::Impl {
    std::vector<Item> items;
    std::size_t reversion = 0; // index of the last top-level group (0 if none)
    bool data_after_reversion = false;
    bool readable = false;

    void run(const FArg* values, std::size_t count, std::string& out) const {
        Run r(values, count, out, readable);
        exec(items, 0, r);
        // Values left over: a new record, the format resumes at its reversion point.
        while (!r.done && r.next < count && data_after_reversion) {
            r.end_record();
            exec(items, reversion, r);
        }
        out.push_back('\n');
    }
};

Format::Format(std::string_view format, Layout layout) : impl_(std::make_unique<Impl>()) {
    impl_->items = Parser(format).parse_all();
    impl_->readable = layout == Layout::Readable;
    const auto& items = impl_->items;
    for (std::size_t n = 0; n < items.size(); ++n)
        if (items[n].op == Op::Group) impl_->reversion = n;
    impl_->data_after_reversion = has_data(items, impl_->reversion);
}

Format::~Format() = default;
Format::Format(const Format& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
Format& Format::operator=(const Format& o) {
    if (this != &o) impl_ = std::make_unique<Impl>(*o.impl_);
    return *this;
}

void Format::append(std::string& out, std::initializer_list<FArg> values) const {
    impl_->run(values.begin(), values.size(), out);
}

void Format::append(std::string& out, const std::vector<FArg>& values) const {
    impl_->run(values.data(), values.size(), out);
}

std::string Format::operator()(std::initializer_list<FArg> values) const {
    std::string out;
    out.reserve(128);
    impl_->run(values.begin(), values.size(), out);
    return out;
}

std::string Format::operator()(const std::vector<FArg>& values) const {
    std::string out;
    out.reserve(128);
    impl_->run(values.data(), values.size(), out);
    return out;
}

std::string fmt(std::string_view format, std::initializer_list<FArg> values) {
    return Format(format)(values);
}

std::string fmt(std::string_view format, const std::vector<FArg>& values) {
    return Format(format)(values);
}

std::string fmt_table(std::string_view format, std::initializer_list<FArg> values) {
    return Format(format, Layout::Readable)(values);
}

std::string fmt_table(std::string_view format, const std::vector<FArg>& values) {
    return Format(format, Layout::Readable)(values);
}

std::string list_item(const FArg& item) {
    char buf[64];
    if (item.kind() != FArg::Kind::Int && item.kind() != FArg::Kind::Text &&
        !std::isfinite(item.as_real()))
        return std::isnan(item.as_real()) ? "NaN" : (item.as_real() < 0 ? "-Infinity" : "Infinity");
    switch (item.kind()) {
    case FArg::Kind::Int: {
        auto r = std::to_chars(buf, buf + sizeof buf, item.as_int());
        return std::string(buf, r.ptr);
    }
    case FArg::Kind::Real8: {
        auto r = std::to_chars(buf, buf + sizeof buf, item.as_real());
        return std::string(buf, r.ptr);
    }
    case FArg::Kind::Real4: {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(item.as_real()));
        return std::string(buf, r.ptr);
    }
    case FArg::Kind::Text:
        return item.text();
    }
    return {};
}

static std::string list_line_of(const FArg* items, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(' ');
        if (items[i].kind() == FArg::Kind::Text)
            out.append(items[i].text());
        else
            out.append(list_item(items[i]));
    }
    out.push_back('\n');
    return out;
}

std::string list_line(std::initializer_list<FArg> items) {
    return list_line_of(items.begin(), items.size());
}

std::string list_line(const std::vector<FArg>& items) {
    return list_line_of(items.data(), items.size());
}

} // namespace mc::io
