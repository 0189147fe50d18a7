// Command-line options of the mcprep subcommands: "--name value" pairs, "--flag" switches and
// positional arguments, checked against the options a subcommand declares. Every mistake (an
// unknown option, a missing value, a number that does not parse or lies outside its range)
// throws mc::Stop with a message that names the subcommand and the option.
#pragma once

#include "mcprep/commands.hpp"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace mcprep {

struct OptionDef {
    std::string name; // without the leading "--"
    bool takes_value = true;
};

class Options {
  public:
    // Parses `args` for subcommand `command`; at most `max_positional` positional arguments.
    Options(const Args& args, std::string command, std::initializer_list<OptionDef> declared,
            int max_positional = 0);

    bool has(const std::string& name) const;
    std::string text(const std::string& name, const std::string& fallback = "") const;
    // The value of a required option; Stop when it is absent.
    std::string required(const std::string& name) const;
    std::int64_t integer(const std::string& name, std::int64_t fallback, std::int64_t min,
                         std::int64_t max) const;
    double real(const std::string& name, double fallback) const;
    const std::vector<std::string>& positional() const { return positional_; }
    const std::string& command() const { return command_; }

    [[noreturn]] void fail(const std::string& message) const;

  private:
    std::string command_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> positional_;
};

// True when the arguments ask for help ("--help" or "-h" anywhere).
bool wants_help(const Args& args);

// Directory holding the project's converted data tables: --data DIR when given, otherwise the
// data folder of the source tree this program was built from.
std::string data_directory(const Options& options);

} // namespace mcprep
