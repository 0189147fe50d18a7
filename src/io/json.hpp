// A small JSON value for the run record output/run.json: objects keep the order of their
// members (the file reads like the run: first its start, then its end), numbers keep their
// literal text so that a value read and written again is unchanged. Enough for the files this
// project writes and for hand edits of them; not a general-purpose library.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mc::io {

class JsonError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Json {
  public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Json() = default; // null
    static Json string(std::string s);
    static Json number(double v); // NaN and infinities become null: JSON has no such numbers
    static Json integer(std::int64_t v);
    static Json boolean(bool v);
    static Json object();

    Kind kind() const { return kind_; }
    bool is_object() const { return kind_ == Kind::Object; }
    // The text of a string, or the literal of a number ("" for the other kinds).
    const std::string& text() const { return text_; }

    // Object members: set replaces a member of that name in place or appends a new one.
    Json& set(const std::string& key, Json value);
    const Json* find(const std::string& key) const;
    // The text of a string member, or "" when there is none.
    std::string text_of(const std::string& key) const;
    void erase(const std::string& key);

    std::string dump() const; // indented by two blanks per level, ends with a new line
    static Json parse(std::string_view text); // JsonError with the byte offset of the fault

  private:
    friend class JsonParser;
    void dump_to(std::string& out, int indent) const;

    Kind kind_ = Kind::Null;
    std::string text_; // string value, number literal, "true" / "false"
    std::vector<std::pair<std::string, Json>> members_;
    std::vector<Json> items_;
};

} // namespace mc::io
