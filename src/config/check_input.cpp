#include "config/check_input.hpp"

#include "config/parameter_rules.hpp"
#include "config/plausibility.hpp"
#include "config/read_parameter.hpp"
#include "io/fortran_format.hpp"
#include "io/missing_input.hpp"
#include "io/stop.hpp"
#include "observe/observers.hpp"
#include "random/random_streams.hpp"

#include <filesystem>
#include <fstream>

namespace mc {

namespace {

constexpr const char* kStreamFile = "input/mt.ini";
constexpr const char* kParameterFile = "input/mc.inp";

// The problems of one parameter file (unreadable, refused values, tables it needs but lacks)
// and, when it has no refused values, its implausible values.
std::vector<std::string> parameter_file_problems(const std::string& path,
                                                 std::vector<std::string>& warnings) {
    ParameterFileValues v;
    // A file that cannot be read gives its read error as its only problem. Refusals and the table
    // list both come from the values read, so nothing else can be checked for that file.
    try {
        v = read_parameter_file(path);
    } catch (const InputError& e) {
        return {e.what()};
    }
    std::vector<std::string> problems;
    for (const Refusal& r : parameter_refusals(v))
        problems.push_back(r.message);
    // Plausibility warnings are looked for only when no value was refused, so a refused file shows
    // its errors alone. The table check below runs in both cases.
    if (problems.empty())
        for (const Implausible& w : implausible_values(v, smallest_silicate_radius(v)))
            warnings.push_back(w.message);
    for (const InputTable& t : input_tables(v))
        if (!std::ifstream(t.path))
            problems.push_back(t.needed_for + ": " + io::missing_input_message(t.path));
    return problems;
}

// Writes the report lines of one file, its warnings first; true when it is accepted.
bool report(const std::string& file, const std::vector<std::string>& problems, std::ostream& out,
            const std::vector<std::string>& warnings = {}) {
    const io::Format line("(a)");
    for (const std::string& w : warnings)
        out << line({file + ": WARNING " + w});
    // The "accepted" line comes after any warnings and only when there are no problems; a refused
    // file gets one line per problem instead.
    if (problems.empty()) out << line({file + ": accepted"});
    for (const std::string& p : problems)
        out << line({file + ": " + p});
    return problems.empty();
}

bool report_parameter_file(const std::string& file, std::ostream& out) {
    std::vector<std::string> warnings;
    const std::vector<std::string> problems = parameter_file_problems(file, warnings);
    return report(file, problems, out, warnings);
}

} // namespace

int check_input(const std::vector<std::string>& files, int threads, std::ostream& out) {
    bool accepted = true;
    // With no files named, the working directory's default set is checked. With files named, only
    // those parameter files are checked, and the stream file is skipped.
    if (files.empty()) {
        const std::string streams = stream_file_problem(threads, kStreamFile);
        // accepted &= keeps a false once it is set, yet every later file is still checked and
        // reported.
        accepted &= report(
            kStreamFile,
            streams.empty() ? std::vector<std::string>{} : std::vector<std::string>{streams}, out);
        accepted &= report_parameter_file(kParameterFile, out);
        // The observers file is optional: checked only when it is there.
        if (std::filesystem::exists(kObserversFile)) {
            std::vector<std::string> problems;
            // Any InputError from reading the observers becomes that file's single problem.
            try {
                read_observers(kObserversFile);
            } catch (const InputError& e) {
                problems.push_back(e.what());
            }
            accepted &= report(kObserversFile, problems, out);
        }
    }
    for (const std::string& f : files)
        accepted &= report_parameter_file(f, out);
    return accepted ? 0 : 1;
}

} // namespace mc
