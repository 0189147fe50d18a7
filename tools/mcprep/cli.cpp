/*
 * Parses a subcommand's arguments once, in the constructor, into a map of option values and a list
 * of positional arguments; the accessors then only read the map. Each accessor that finds a bad or
 * missing value calls fail, which throws mc::Stop with the subcommand's name and a hint to use
 * --help.
 */
#include "mcprep/cli.hpp"

#include "io/stop.hpp"
#include "io/text_input.hpp"
#include "mcprep/optical_constants.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace mcprep {

// Each token is either "--name=value", "--name" followed by its value as the next token, a flag
// "--name", or a positional argument. A token such as "-5" counts as positional because a digit
// follows the dash, whereas "--" alone is rejected as an unknown option.
Options::Options(const Args& args, std::string command, std::initializer_list<OptionDef> declared,
                 int max_positional)
    : command_(std::move(command)) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::string name = a.substr(2);
            std::string value;
            bool inline_value = false;
            // The split is at the first '=', so "--out=a=b" gives the value "a=b".
            if (auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inline_value = true;
            }
            auto it = std::find_if(declared.begin(), declared.end(),
                                   [&](const OptionDef& s) { return s.name == name; });
            if (it == declared.end()) fail("unknown option '--" + name + "'");
            // A repeat is refused even when one occurrence uses '=' and the other does not.
            if (values_.count(name)) fail("option '--" + name + "' given twice");
            if (it->takes_value) {
                if (!inline_value) {
                    if (i + 1 >= args.size()) fail("option '--" + name + "' needs a value");
                    // The next token is taken unchecked, so "--out --x" sets out to "--x".
                    value = args[++i];
                }
            } else if (inline_value) {
                fail("option '--" + name + "' takes no value");
            }
            // Flags are stored with an empty value; has() sees them.
            values_[name] = value;
        } else if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]))) {
            fail("unknown option '" + a + "'");
        } else {
            if (static_cast<int>(positional_.size()) >= max_positional)
                fail("unexpected argument '" + a + "'");
            positional_.push_back(a);
        }
    }
}

void Options::fail(const std::string& message) const {
    throw mc::Stop("mcprep " + command_ + ": " + message + " (see 'mcprep " + command_ +
                   " --help')");
}

bool Options::has(const std::string& name) const {
    return values_.count(name) != 0;
}

std::string Options::text(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

std::string Options::required(const std::string& name) const {
    auto it = values_.find(name);
    // An empty value counts as absent, so "--out=" fails here.
    if (it == values_.end() || it->second.empty()) fail("option '--" + name + "' is required");
    return it->second;
}

std::int64_t Options::integer(const std::string& name, std::int64_t fallback, std::int64_t min,
                              std::int64_t max) const {
    auto it = values_.find(name);
    // The fallback is returned without the range check.
    if (it == values_.end()) return fallback;
    std::int64_t v = 0;
    if (!mc::io::parse_int(it->second, v))
        fail("option '--" + name + "' needs an integer, not '" + it->second + "'");
    if (v < min || v > max)
        fail("option '--" + name + "' must lie between " + std::to_string(min) + " and " +
             std::to_string(max) + ", not " + it->second);
    return v;
}

double Options::real(const std::string& name, double fallback) const {
    auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    double v = 0;
    // The isfinite check also refuses values such as inf or nan that parse.
    if (!mc::io::parse_real(it->second, v) || !std::isfinite(v))
        fail("option '--" + name + "' needs a number, not '" + it->second + "'");
    return v;
}

// Every token is checked, including one that is the value of another option.
bool wants_help(const Args& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& a) { return a == "--help" || a == "-h"; });
}

std::string data_directory(const Options& options) {
    return options.text("data", default_data_dir());
}

} // namespace mcprep
