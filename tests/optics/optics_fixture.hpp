// Test fixtures of the optics set-up: a working directory with input/ and output/ and a shared
// state read from the example parameter file; the input tables come from optics_tables.hpp.
#pragma once

#include "config/read_parameter.hpp"
#include "optics_tables.hpp"
#include "state/state.hpp"
#include "support/mcinp_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace opticsfix {

namespace fs = std::filesystem;

// A fresh working directory with input/ and output/, current while the object lives.
class WorkDir {
  public:
    WorkDir() : dir_("mc_optics") {
        old_ = fs::current_path();
        fs::create_directories(dir_.path() / "input");
        fs::create_directories(dir_.path() / "output");
        fs::current_path(dir_.path());
    }
    ~WorkDir() { fs::current_path(old_); }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

  private:
    testsupport::TempDir dir_;
    fs::path old_;
};

// Runs f with standard output captured; returns what it printed (rethrows after capture).
inline std::string capture(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

// A state read from the example parameter file (inp may be changed first); console quiet.
inline std::unique_ptr<mc::State> make_state(const testsupport::McInp& inp = {}) {
    auto s = std::make_unique<mc::State>();
    inp.write("input/mc.inp");
    capture([&] { mc::read_parameter(*s); });
    return s;
}

inline std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return lines;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string l(buf);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        lines.push_back(l);
    }
    std::fclose(f);
    return lines;
}

} // namespace opticsfix
