// Runs one of the project's programs in a working directory and collects what it printed.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs `<build dir>/<program> args` in dir with OMP_NUM_THREADS=threads; `wrapper` is a
// command the program is started through (e.g. one that drops privileges).
inline ProgramResult run_program(const std::string& program, const std::filesystem::path& dir,
                                 int threads = 2, const std::string& args = "",
                                 const std::string& wrapper = "") {
    const std::string exe = std::string(MC_BINARY_DIR) + "/" + program;
    const std::string cmd = "cd '" + dir.string() +
                            "' && OMP_NUM_THREADS=" + std::to_string(threads) + " " + wrapper +
                            " '" + exe + "' " + args + " > run.stdout 2> run.stderr < /dev/null";
    const int raw = std::system(cmd.c_str());
    ProgramResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir / "run.stdout");
    r.err = slurp(dir / "run.stderr");
    return r;
}

// Starts `<build dir>/<program>` in dir without waiting for it; what it prints goes to
// dir/<tag>.stdout and dir/<tag>.stderr. Returns its process id.
inline pid_t start_program(const std::string& program, const std::filesystem::path& dir,
                           int threads, const std::string& tag) {
    const std::string exe = std::string(MC_BINARY_DIR) + "/" + program;
    const std::string out = (dir / (tag + ".stdout")).string();
    const std::string err = (dir / (tag + ".stderr")).string();
    const std::string omp = std::to_string(threads);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::setenv("OMP_NUM_THREADS", omp.c_str(), 1);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int n = ::open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || n < 0) ::_exit(127);
        ::dup2(n, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Waits for a program started by start_program: its exit status, or minus the signal that
// ended it.
inline int wait_program(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0)
        if (errno != EINTR) return -1000;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1000;
}

} // namespace testsupport
