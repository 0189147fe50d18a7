/*
 * Builds, edits, writes and parses JSON values. A Json keeps its kind, a text for scalars (number
 * digits are stored as text, so a parsed number is written back with the same digits), an ordered
 * list of key/value pairs for objects and a list of items for arrays. dump and dump_to turn a
 * value into text. parse hands the text to JsonParser, a recursive descent that throws JsonError
 * naming the byte offset of the first fault.
 */
#include "io/json.hpp"

#include <charconv>
#include <cmath>

namespace mc::io {

Json Json::string(std::string s) {
    Json j;
    j.kind_ = Kind::String;
    j.text_ = std::move(s);
    return j;
}

// JSON has no spelling for Infinity or NaN, so non-finite values become null; finite ones keep the
// shortest to_chars text, e.g. 0.1 is stored as "0.1".
Json Json::number(double v) {
    if (!std::isfinite(v)) return Json();
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v); // shortest text that reads back
    Json j;
    j.kind_ = Kind::Number;
    j.text_.assign(buf, r.ptr);
    return j;
}

Json Json::integer(std::int64_t v) {
    Json j;
    j.kind_ = Kind::Number;
    j.text_ = std::to_string(v);
    return j;
}

Json Json::boolean(bool v) {
    Json j;
    j.kind_ = Kind::Bool;
    j.text_ = v ? "true" : "false";
    return j;
}

Json Json::object() {
    Json j;
    j.kind_ = Kind::Object;
    return j;
}

// Keys stay unique: an existing key gets its value replaced in its original position, and a new
// key is appended at the end. The returned reference is the stored value.
Json& Json::set(const std::string& key, Json value) {
    for (auto& [k, v] : members_)
        if (k == key) return v = std::move(value);
    members_.emplace_back(key, std::move(value));
    return members_.back().second;
}

const Json* Json::find(const std::string& key) const {
    for (const auto& [k, v] : members_)
        if (k == key) return &v;
    return nullptr;
}

std::string Json::text_of(const std::string& key) const {
    const Json* v = find(key);
    // A missing key and a non-string value both give the empty string, so callers cannot tell them
    // from an empty string value.
    return v && v->kind_ == Kind::String ? v->text_ : std::string();
}

void Json::erase(const std::string& key) {
    // Removes every member with this key; nothing happens when the key is absent.
    std::erase_if(members_, [&](const auto& m) { return m.first == key; });
}

namespace {

void quote(std::string& out, const std::string& s) {
    out.push_back('"');
    for (const char ch : s) {
        // The unsigned copy makes bytes from 0x80 up compare as large rather than negative, so
        // multibyte UTF-8 is not escaped.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                static const char* hex = "0123456789abcdef";
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            } else {
                out.push_back(ch); // UTF-8 passes through
            }
        }
    }
    out.push_back('"');
}

} // namespace

// Arrays stay on one line with ", " between items. Objects put one member per line at indent+2 and
// the closing brace at indent, e.g. {"a":[1,2]} at indent 0 gives "{\n  \"a\": [1, 2]\n}".
void Json::dump_to(std::string& out, int indent) const {
    const std::string pad(static_cast<std::size_t>(indent + 2), ' ');
    switch (kind_) {
    case Kind::Null:
        out += "null";
        break;
    case Kind::Bool:
    case Kind::Number:
        out += text_;
        break;
    case Kind::String:
        quote(out, text_);
        break;
    case Kind::Array:
        out += "[";
        for (std::size_t i = 0; i < items_.size(); ++i) {
            out += i ? ", " : "";
            items_[i].dump_to(out, indent + 2);
        }
        out += "]";
        break;
    case Kind::Object:
        // An empty object prints as {} instead of an opening line and a bare closing line.
        if (members_.empty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        for (std::size_t i = 0; i < members_.size(); ++i) {
            out += pad;
            quote(out, members_[i].first);
            out += ": ";
            members_[i].second.dump_to(out, indent + 2);
            out += i + 1 < members_.size() ? ",\n" : "\n";
        }
        out += std::string(static_cast<std::size_t>(indent), ' ') + "}";
        break;
    }
}

std::string Json::dump() const {
    std::string out;
    dump_to(out, 0);
    return out + "\n";
}

// Recursive descent over the text; every fault names its byte offset.
class JsonParser {
  public:
    explicit JsonParser(std::string_view t) : t_(t) {}

    // The whole text must be a single value plus whitespace, e.g. "1 2" fails with "text after the
    // end of the value at byte 2".
    Json document() {
        Json v = value(0);
        blanks();
        if (pos_ != t_.size()) fail("text after the end of the value");
        return v;
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        throw JsonError(what + " at byte " + std::to_string(pos_));
    }
    void blanks() {
        while (pos_ < t_.size() &&
               (t_[pos_] == ' ' || t_[pos_] == '\n' || t_[pos_] == '\r' || t_[pos_] == '\t'))
            ++pos_;
    }
    // Whitespace is skipped before the test, so eat and expect accept blanks around punctuation.
    bool eat(char c) {
        blanks();
        if (pos_ < t_.size() && t_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!eat(c)) fail(std::string("expected '") + c + "'");
    }

    Json value(int depth) {
        // The top-level value is depth 0, and each object or array level adds one; going past 64
        // throws instead of recursing further.
        if (depth > 64) fail("nesting too deep");
        blanks();
        if (pos_ >= t_.size()) fail("unexpected end of text");
        const char c = t_[pos_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') return Json::string(string());
        // Literals match by prefix only: "nullx" yields null here, and the stray "x" then fails at
        // the caller's next expect or at the end-of-document check.
        for (const char* word : {"true", "false", "null"}) {
            if (t_.substr(pos_).starts_with(word)) {
                pos_ += std::string_view(word).size();
                return word[0] == 'n' ? Json() : Json::boolean(word[0] == 't');
            }
        }
        // Anything else is tried as a number, which fails with "expected a value".
        return number();
    }

    Json object(int depth) {
        expect('{');
        Json o = Json::object();
        // The empty object is accepted only right after '{'. A trailing comma, as in {"a":1,},
        // fails because the loop then demands a member name.
        if (eat('}')) return o;
        do {
            blanks();
            if (pos_ >= t_.size() || t_[pos_] != '"') fail("expected a member name");
            std::string key = string();
            expect(':');
            // For a duplicate key, set keeps the last value at the position of the first
            // occurrence.
            o.set(key, value(depth + 1));
        } while (eat(','));
        expect('}');
        return o;
    }

    Json array(int depth) {
        expect('[');
        Json a;
        a.kind_ = Json::Kind::Array;
        // [1,] fails because value() on ']' falls through to number(), which rejects it.
        if (eat(']')) return a;
        do
            a.items_.push_back(value(depth + 1));
        while (eat(','));
        expect(']');
        return a;
    }

    // Entered with pos_ on the opening quote. Raw control bytes are rejected. A backslash at the
    // very end of the text leaves the loop and fails as unterminated.
    std::string string() {
        ++pos_; // opening quote
        std::string s;
        while (pos_ < t_.size() && t_[pos_] != '"') {
            char c = t_[pos_++];
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c != '\\') {
                s.push_back(c);
                continue;
            }
            if (pos_ >= t_.size()) break;
            c = t_[pos_++];
            switch (c) {
            case 'n':
                s.push_back('\n');
                break;
            case 't':
                s.push_back('\t');
                break;
            case 'r':
                s.push_back('\r');
                break;
            case 'b':
                s.push_back('\b');
                break;
            case 'f':
                s.push_back('\f');
                break;
            case 'u':
                utf8(s, hex4());
                break;
            case '"':
            case '\\':
            case '/':
                s.push_back(c);
                break;
            default:
                fail("unknown escape in a string");
            }
        }
        if (pos_ >= t_.size()) fail("unterminated string");
        ++pos_; // closing quote
        return s;
    }

    // from_chars in base 16 must consume exactly the four digits, e.g. "00e9" gives 0xE9; fewer
    // valid digits is a bad escape.
    unsigned hex4() {
        if (pos_ + 4 > t_.size()) fail("short \\u escape");
        unsigned v = 0;
        const auto r = std::from_chars(t_.data() + pos_, t_.data() + pos_ + 4, v, 16);
        if (r.ptr != t_.data() + pos_ + 4) fail("bad \\u escape");
        pos_ += 4;
        return v;
    }

    // Code points of the Basic Multilingual Plane; this project never writes others.
    static void utf8(std::string& s, unsigned cp) {
        // Example: 0xE9 takes the two-byte branch, giving 0xC3 (0xC0|3) and 0xA9 (0x80|0x29).
        if (cp < 0x80) {
            s.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Takes the longest run of number characters, then from_chars must parse all of it. Text like
    // "-", "+1" or "1-2" is rejected. The digits are kept verbatim, so "1.50" is written back as
    // "1.50".
    Json number() {
        const std::size_t start = pos_;
        while (pos_ < t_.size() &&
               std::string_view("+-0123456789.eE").find(t_[pos_]) != std::string_view::npos)
            ++pos_;
        double v = 0;
        const char* first = t_.data() + start;
        const auto r = std::from_chars(first, t_.data() + pos_, v);
        if (start == pos_ || r.ec != std::errc() || r.ptr != t_.data() + pos_) {
            // Rewinding makes the reported offset point at where the bad value starts, not at the
            // end of the scanned run.
            pos_ = start;
            fail("expected a value");
        }
        Json j;
        j.kind_ = Json::Kind::Number;
        j.text_.assign(first, pos_ - start);
        return j;
    }

    std::string_view t_;
    std::size_t pos_ = 0;
};

Json Json::parse(std::string_view text) {
    return JsonParser(text).document();
}

} // namespace mc::io
