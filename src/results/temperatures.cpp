// Dust temperatures from the final absorption counts (radiative equilibrium: the power a cell
// absorbed equals what its grains emit, 4 pi M Q(T)), and cuts through the model along the
// three axes.
#include "io/fortran_format.hpp"
#include "io/output_file.hpp"
#include "numerics/numerics.hpp"
#include "results/results.hpp"
#include "space/space.hpp"
#include "state/physical_constants.hpp"
#include "trace/trace.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace mc {

namespace {

// Thin-cell limit of the transport's count weighting, the single-precision 0.01.
constexpr double kThinTau = static_cast<double>(0.01f);

// Temperature at which the Planck-weighted absorption q(T) equals e, by linear interpolation
// in the table (extrapolated beyond its ends). Returns the lower table index used in t and the
// slope in g.
double table_temperature(const Parameter& p, const FixedArray<double, kNtd>& q, double e, int& t,
                         double& g) {
    t = std::clamp(locat(q.data(), kNtd, e), 1, kNtd - 1);
    const int lo = t, hi = t + 1;
    g = (p.td(hi) - p.td(lo)) / (q(hi) - q(lo));
    return (e - q(lo)) * g + p.td(lo);
}

// Absorbed power per unit mass over 4 pi for a weighted count. The transport added W packets
// per absorbed packet (every cell with the path-length estimate everywhere; with the earlier
// estimator 1000/tau in thin cells and 1 elsewhere); the count is turned back into packets
// (and stored so, whole packets, truncated) first.
double absorbed_power(std::int64_t& count, double tau, double epak, double mass,
                      bool path_length_everywhere) {
    if (path_length_everywhere) {
        const double packets =
            static_cast<double>(count) / static_cast<double>(absorption_weight(tau, true));
        count = static_cast<std::int64_t>(packets);
        return epak * packets / (kFourPi * mass);
    }
    if (tau <= kThinTau) {
        const double packets = static_cast<double>(count) / (1000.0 / tau);
        count = static_cast<std::int64_t>(packets); // whole packets, truncated
        return epak * packets / (kFourPi * mass);
    }
    return static_cast<double>(count) * epak / (kFourPi * mass);
}

void cell_temperatures(Parameter& p, std::int32_t lp, double edge) {
    const double mass = edge * edge * edge * p.dicht(lp);
    // Optical depth across the cell at the wavelength of strongest absorption.
    // (The transport's own product when it weighted every cell, so that W matches exactly.)
    const double tau = p.path_length_everywhere
                           ? thin_cell_measure(p, p.dicht(lp), edge)
                           : p.dicht(lp) * edge * (p.c_abs_si(p.iabs_max) + p.c_abs_ac(p.iabs_max));
    int t = 0;
    double g = 0;
    if (p.nabssi(lp) > 0) {
        const double e = absorbed_power(p.nabssi(lp), tau, p.epak, mass, p.path_length_everywhere);
        p.tsi(lp) = table_temperature(p, p.qbsi, e, t, g);
        if (std::isnan(p.tsi(lp))) {
            std::vector<io::FArg> items{p.tsi(lp), " ", t, " ", p.td(t), " ", g, " ", e, " "};
            for (int j = 1; j <= kNtd; ++j)
                items.emplace_back(p.qbsi(j));
            std::cout << io::list_line(items);
        }
    }
    if (p.nabsc(lp) > 0) {
        const double e = absorbed_power(p.nabsc(lp), tau, p.epak, mass, p.path_length_everywhere);
        p.tc(lp) = table_temperature(p, p.qbc, e, t, g);
    }
}

} // namespace

void temperatures_from_counts(State& s) {
    Parameter& p = s.par;
    for (int i = 1; i <= p.nx; ++i)
        for (int j = 1; j <= p.ny; ++j)
            for (int k = 1; k <= p.nz; ++k) {
                const int n = p.netz(i, j, k);
                if (n < 1) continue;
                const double edge = p.dgw / n;
                const std::int32_t first = p.get_lp(i, j, k, 1, 1, 1);
                const std::int32_t cells = n * n * n;
                for (std::int32_t lp = first; lp < first + cells; ++lp)
                    cell_temperatures(p, lp, edge);
            }
}

namespace {

// One cut: a row of main cubes along one axis and, inside each, the row of sub-cubes along
// that axis at sub-cube index m across (limited to the cube's own division, so that a coarse
// cube of the row reports its own cells). tau is the visual depth from the start of the cut.
struct Cut {
    const char* header;
    int axis; // 1: x, 2: y, 3: z
    int i, j, k, m;
};

void write_cut(const Parameter& p, const Cut& c, io::OutputFile& file) {
    file << io::fmt(c.header, {});
    const io::Format line("(2i4,1pe11.3, 2e10.2,1x,i9,1x,1e10.2,1x,i9,1e10.2,1x,i8,i8)",
                          io::Layout::Readable);
    const int cubes = c.axis == 1 ? p.nx : (c.axis == 2 ? p.ny : p.nz);
    const Array1<double>& face = c.axis == 1 ? p.x : (c.axis == 2 ? p.y : p.z);
    double tau = 0;
    std::string text;
    for (int r = 1; r <= cubes; ++r) {
        const int i = c.axis == 1 ? r : c.i, j = c.axis == 2 ? r : c.j, k = c.axis == 3 ? r : c.k;
        const int n = p.netz(i, j, k);
        if (n < 1) continue;
        const int m = std::min(c.m, n);
        for (int a = 1; a <= n; ++a) {
            const std::int32_t lp = c.axis == 1   ? p.get_lp(i, j, k, a, m, m)
                                    : c.axis == 2 ? p.get_lp(i, j, k, m, a, m)
                                                  : p.get_lp(i, j, k, m, m, a);
            const double pos = face(r) + (a - 1) * p.dgw / n;
            text.clear();
            line.append(text, {r, a, pos, p.dicht(lp), p.tsi(lp), p.nabssi(lp), p.tc(lp),
                               p.nabsc(lp), tau, p.isca(lp), lp});
            file << text;
            tau += p.dicht(lp) * p.cext_v * p.dgw / n;
        }
    }
    file << io::fmt_table("(i4, 1pe15.3, 11x, 1p1e12.3)", {cubes + 1, cubes * p.dgw, tau});
}

} // namespace

void write_ttau(const State& s) {
    const Parameter& p = s.par;
    const bool three_d = p.idim3 == 1;
    io::OutputFile file("output/L.Ttau");
    file << io::list_line({" Cut along origin "});
    // 3-D mode: the rows through the middle of the box; octant mode: along the axes.
    const int jc = three_d ? p.ny / 2 + 1 : 1, kc = three_d ? p.nz / 2 + 1 : 1;
    const int ic = three_d ? p.nx / 2 + 1 : 1;
    // The cut along z runs through the main-cube column just beyond the source.
    const int iz = std::min(locat(p.x.data(), p.nx, p.xorg) + 1, p.nx);
    const Cut cuts[] = {
        {"(/ 14x, 'x', 8x, 'rhox', 5x, 'TSi', 10x, 'iSiabs',2x, 'TaC', 8x, 'iaCabs', 2x,"
         "'tauVx', 7x, 'isca', 6x, 'lp')",
         1, 0, jc, kc, three_d ? p.netz(1, jc, kc) / 2 + 1 : 1},
        {"(/ 14x, 'y', 8x, 'rhoy', 5x, 'TSi', 10x, 'iSiabs',2x, 'TaC', 8x, 'iaCabs', 2x,"
         "'tauVy', 7x, 'isca', 6x, 'lp')",
         2, ic, 0, kc, three_d ? p.netz(ic, 1, kc) / 2 + 1 : 1},
        {"(/ 1x, 'x=rinner:    z', 8x, 'rhoz', 5x, 'TSi', 10x, 'iSiabs',2x, 'TaC', 8x, "
         "'iaCabs', 2x,'tauVz', 7x, 'isca', 6x, 'lp')",
         3, iz, jc, 0, three_d ? p.netz(ic, jc, 1) / 2 + 1 : 1},
    };
    for (const Cut& c : cuts)
        write_cut(p, c, file);
    std::cout << io::list_line({"    Zahl der Absorptionen im innersten UW =", p.iabs(1)});
    file.commit();
}

} // namespace mc
