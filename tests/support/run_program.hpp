// Runs one of the project's programs in a working directory and collects what it printed.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace testsupport {

struct ProgramResult {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// Runs `<build dir>/<program> args` in dir with OMP_NUM_THREADS=threads.
inline ProgramResult run_program(const std::string& program, const std::filesystem::path& dir,
                                 int threads = 2, const std::string& args = "") {
    const std::string exe = std::string(MC_BINARY_DIR) + "/" + program;
    const std::string cmd = "cd '" + dir.string() +
                            "' && OMP_NUM_THREADS=" + std::to_string(threads) + " '" + exe + "' " +
                            args + " > run.stdout 2> run.stderr < /dev/null";
    const int raw = std::system(cmd.c_str());
    ProgramResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir / "run.stdout");
    r.err = slurp(dir / "run.stderr");
    return r;
}

} // namespace testsupport
