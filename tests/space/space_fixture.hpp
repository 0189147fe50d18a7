// Small grids for the grid and density tests: a State with the grid arrays allocated as the
// parameter reader leaves them, console capture, and a scratch working directory.
#pragma once

#include "io/stop.hpp"
#include "space/space.hpp"
#include "space/torus_disk.hpp"
#include "state/state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace spacetest {

namespace fs = std::filesystem;

// nx x ny x nz main cubes of edge dgw; 3-D mode puts the source in the middle of the box,
// octant mode at the corner (with cc3 = 8). Face coordinates filled, netz all 1 and numbered.
inline std::unique_ptr<mc::State> make_grid(int nx, int ny, int nz, double dgw, bool three_d) {
    auto s = std::make_unique<mc::State>();
    mc::Parameter& p = s->par;
    p.nx = nx;
    p.ny = ny;
    p.nz = nz;
    p.nx1 = nx + 1;
    p.ny1 = ny + 1;
    p.nz1 = nz + 1;
    p.dgw = dgw;
    p.idim3 = three_d ? 1 : 0;
    s->con.cc3 = three_d ? 1.0 : 8.0;
    if (three_d) {
        p.xorg = nx * 0.5 * dgw;
        p.yorg = ny * 0.5 * dgw;
        p.zorg = nz * 0.5 * dgw;
    }
    p.netz.allocate(nx, ny, nz);
    p.netsum.allocate(nx, ny, nz);
    p.x.allocate(nx + 1);
    p.y.allocate(ny + 1);
    p.z.allocate(nz + 1);
    p.face_coordinates();
    for (auto& n : p.netz.v)
        n = 1;
    return s;
}

// The torus model's parameters in the parameter record, plus the optics it reads.
inline void set_torus(mc::State& s, const std::vector<double>& pars) {
    mc::Parameter& p = s.par;
    p.input.model = 14;
    p.input.npar = static_cast<int>(pars.size());
    for (std::size_t i = 0; i < pars.size(); ++i)
        p.input.p(i + 1) = pars[i];
    p.ivisd = 3;
    p.c_abs_ac(3) = 2.0;
    p.cext_v = 0.5;
    p.dist = 1e20;
    for (int i = 1; i <= 10; ++i)
        p.dirthet(i) = (i - 1) * (1.0 / 9.0);
}

// The context a density model builds in: the state's parameters, optics and cc3.
inline mc::ModelContext model_context(const mc::State& s, std::ostream& out) {
    return {s.par.input, s.par, s.con.cc3, out};
}

// Console text of a call; a stop is caught and reported next to the text.
struct Console {
    std::string text;
    bool stopped = false, bare = false;
};
template <class F> Console console(F&& f) {
    Console c;
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (const mc::Stop& e) {
        c.stopped = true;
        c.bare = e.bare();
    }
    c.text = testing::internal::GetCapturedStdout();
    return c;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Index of the first line that starts with prefix, or -1.
inline int find_line(const std::vector<std::string>& lines, const std::string& prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}

// Runs each test in its own directory with input/ and output/.
class ScratchDir : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = fs::current_path();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : name)
            if (ch == '/') ch = '_';
        dir_ = fs::temp_directory_path() / ("mc_space_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "input");
        fs::create_directories(dir_ / "output");
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path old_, dir_;
};

} // namespace spacetest
