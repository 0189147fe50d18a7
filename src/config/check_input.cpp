#include "config/check_input.hpp"

#include "config/parameter_rules.hpp"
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

// The problems of one parameter file: unreadable, refused values, tables it needs but lacks.
std::vector<std::string> parameter_file_problems(const std::string& path) {
    ParameterFileValues v;
    try {
        v = read_parameter_file(path);
    } catch (const InputError& e) {
        return {e.what()};
    }
    std::vector<std::string> problems;
    for (const Refusal& r : parameter_refusals(v))
        problems.push_back(r.message);
    for (const InputTable& t : input_tables(v))
        if (!std::ifstream(t.path))
            problems.push_back(t.needed_for + ": " + io::missing_input_message(t.path));
    return problems;
}

// Writes the report lines of one file; true when it is accepted.
bool report(const std::string& file, const std::vector<std::string>& problems, std::ostream& out) {
    const io::Format line("(a)");
    if (problems.empty()) out << line({file + ": accepted"});
    for (const std::string& p : problems)
        out << line({file + ": " + p});
    return problems.empty();
}

} // namespace

int check_input(const std::vector<std::string>& files, int threads, std::ostream& out) {
    bool accepted = true;
    if (files.empty()) {
        const std::string streams = stream_file_problem(threads, kStreamFile);
        accepted &= report(
            kStreamFile,
            streams.empty() ? std::vector<std::string>{} : std::vector<std::string>{streams}, out);
        accepted &= report(kParameterFile, parameter_file_problems(kParameterFile), out);
        // The observers file is optional: checked only when it is there.
        if (std::filesystem::exists(kObserversFile)) {
            std::vector<std::string> problems;
            try {
                read_observers(kObserversFile);
            } catch (const InputError& e) {
                problems.push_back(e.what());
            }
            accepted &= report(kObserversFile, problems, out);
        }
    }
    for (const std::string& f : files)
        accepted &= report(f, parameter_file_problems(f), out);
    return accepted ? 0 : 1;
}

} // namespace mc
