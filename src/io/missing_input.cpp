/*
 * Builds the message for an input file that cannot be opened. The path is turned into an absolute,
 * normalized form to show where it was looked for. A file that exists but is unreadable gets its
 * own short message. For an absent file whose base name appears in kMakers, the command that makes
 * it is appended. The lookup uses only the file name, so "input/mt.ini" and "mt.ini" get the same
 * advice.
 */
#include "io/missing_input.hpp"

#include <filesystem>

namespace mc::io {

namespace fs = std::filesystem;

namespace {

// How each input file is made, and what to say after "make it with: ".
struct Maker {
    const char* name;
    const char* command;
    const char* advice;
};
// Appended after the advice of every maker except the one whose command already starts with
// "mcprep example".
constexpr const char* kWhole = ", or create a complete working directory with: mcprep example DIR";
const Maker kMakers[] = {
    {"mc.inp", "mcprep example DIR",
     " (a complete working directory with the example's parameter file; edit it there)"},
    {"mt.ini", "mcprep streams --count N --out input/mt.ini",
     " (N at least the number of threads)"},
    {"d.q.aCSiGr", "mcprep dust", ""},
    {"d.qXreal", "mcprep dust --fluffy", ""},
    {"DustProp.out", "mcprep dust --test-table", ""},
    {"d.qGas", "mcprep gas --out input/d.qGas", ""},
    {"yDiffEq25.tab", "mcprep diffusion --out input/yDiffEq25.tab", ""},
    {"frgrid.tab",
     "mcprep frgrid --spectrum FILE --x nu|lambda --y Lnu|nuLnu --out input/frgrid.tab", ""},
    {"pah.out_spektrum.inp", "mc", " in this directory first (mc writes it at the end of its run)"},
};

const Maker* maker(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    for (const Maker& m : kMakers)
        if (name == m.name) return &m;
    return nullptr;
}

} // namespace

std::string missing_input_message(const std::string& path) {
    std::error_code ec;
    const fs::path where = fs::absolute(path, ec);
    // If absolute() fails, the message shows the path as given.
    const std::string looked = ec ? path : where.lexically_normal().string();
    if (fs::exists(path, ec))
        return "cannot open input file " + path + " (" + looked +
               "): it exists but is not readable";
    std::string msg =
        "cannot open input file " + path + ": no such file (looked for " + looked + ")";
    if (const Maker* m = maker(path)) {
        // The command "mc" is the simulation program itself, not a maker, so the text reads "; run
        // mc …" instead of "; make it with: …".
        const bool program = std::string(m->command) == "mc";
        msg += program ? "; run " : "; make it with: ";
        msg += std::string(m->command) + m->advice;
        if (std::string(m->command).rfind("mcprep example", 0) != 0) msg += kWhole;
    }
    return msg;
}

} // namespace mc::io
