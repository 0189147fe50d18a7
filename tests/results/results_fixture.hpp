// Tiny models for the results output and spectra tests: a few main cubes with the source
// spectrum and dust wavelength grid built by the program's own routines, escape counts filled
// by hand or by straight flights through an empty box, and a scratch working directory.
#pragma once

#include "dust/wstaub.hpp"
#include "source/source.hpp"
#include "space/space.hpp"
#include "space/space_fixture.hpp"
#include "state/state.hpp"

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace resultstest {

using spacetest::console;
using spacetest::lines_of;
using spacetest::ScratchDir;

constexpr double kFourPi = 12.566370614359172;

// nx x ny x nz main cubes (netz 1 unless changed before numbering) of 1e16 cm, cells allocated;
// a 2500 K blackbody of 1e37 erg/s at 100 pc with nzyk packets per bin (cool enough that many
// source bins lie longward of 2 um); direction bins and their flux factors as the grid builder
// sets them. Must run in a scratch directory (the grid builder writes output/L.Ritauz0).
inline std::unique_ptr<mc::State> make_model(int nx, int ny, int nz, bool three_d, int nzyk,
                                             const std::vector<int>& netz = {}) {
    auto s = spacetest::make_grid(nx, ny, nz, 1e16, three_d);
    mc::Parameter& p = s->par;
    for (std::size_t c = 0; c < netz.size(); ++c)
        p.netz.v[c] = netz[c];
    p.number_cells();
    mc::allocspace(p, p.isumuw);
    p.rinner = 0.3e16;
    p.router = 2e16;
    p.iquelle = 0;
    p.tstar = 2500;
    p.lquelle = 1e37;
    p.nzyk = nzyk;
    p.dist = 100 * 3.085e18;
    p.cext_v = 0.5;
    for (int i = 1; i <= 10; ++i)
        p.dirthet(i) = (i - 1) * (1.0 / 9.0);
    console([&] {
        mc::source(*s);
        mc::wstaub(*s);
        mc::grid_diagnostics(*s);
    });
    // Dust index next to the V band, 0.55 um.
    p.ivisd = 1;
    for (int l = 1; l <= mc::kNfd; ++l)
        if (std::fabs(p.welmud(l) - 0.55) < std::fabs(p.welmud(p.ivisd) - 0.55)) p.ivisd = l;
    // Temperature grid and Planck-weighted tables that rise steeply with temperature.
    for (int j = 1; j <= mc::kNtd; ++j) {
        p.td(j) = 0.5 * std::pow(1.02, j - 1);
        p.qbsi(j) = 1e-3 * std::pow(p.td(j), 5);
        p.qbc(j) = 3e-3 * std::pow(p.td(j), 5);
    }
    p.iabs_max = 10;
    p.c_abs_si(10) = 3e4;
    p.c_abs_ac(10) = 1e4;
    return s;
}

// What an empty box lets through: nzyk packets per source bin leave the source isotropically
// and fly straight to the wall. In octant mode the source sits at the corner and the planes
// x, y, z = 0 mirror a packet, which turns every direction component positive.
inline void dust_free_escapes(mc::State& s, std::uint64_t seed) {
    mc::Parameter& p = s.par;
    const bool three_d = p.idim3 == 1;
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    const double org[3] = {p.xorg, p.yorg, p.zorg};
    const double far[3] = {p.x(p.nx + 1), p.y(p.ny + 1), p.z(p.nz + 1)};
    for (int k = 1; k <= mc::kNf; ++k)
        for (int n = 0; n < p.nzyk; ++n) {
            const double mu = 2 * uni(gen) - 1, phi = 6.283185307179586 * uni(gen);
            const double st = std::sqrt(1 - mu * mu);
            double u[3] = {st * std::cos(phi), st * std::sin(phi), mu};
            if (!three_d)
                for (double& c : u)
                    c = std::fabs(c);
            const int bin = std::clamp(static_cast<int>(std::ceil(std::fabs(mu) * 9)), 1, 9);
            ++p.iphs(k, bin);
            int face = 0;
            bool high = true;
            double best = 1e300;
            for (int a = 0; a < 3; ++a) {
                const double t =
                    u[a] > 0 ? (far[a] - org[a]) / u[a] : (u[a] < 0 ? org[a] / -u[a] : 1e300);
                if (t < best) {
                    best = t;
                    face = a + 1;
                    high = u[a] > 0;
                }
            }
            if (high)
                ++p.iphsmax(k, face);
            else
                ++p.iphs0(k, face);
        }
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// The numbers of each line of a text table after `skip` header lines, read as a table reader
// would (blank-separated numbers), up to the first empty line.
inline std::vector<std::vector<double>> table(const std::string& path, int skip) {
    std::ifstream in(path);
    std::vector<std::vector<double>> rows;
    std::string line;
    for (int i = 0; i < skip && std::getline(in, line); ++i) {
    }
    while (std::getline(in, line) && !line.empty()) {
        std::istringstream ls(line);
        std::vector<double> row;
        std::string item;
        while (ls >> item) {
            char* end = nullptr;
            row.push_back(std::strtod(item.c_str(), &end));
            if (*end != '\0') ADD_FAILURE() << path << ": not a number: " << item;
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace resultstest
