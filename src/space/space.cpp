// The grid builder: face coordinates, the density model, the flux scale factors of the
// direction bins and the visual optical depths along the grid axes, which show at a glance
// whether the model is as opaque as intended (horizontally through the torus, vertically
// through the disk near the inner and near the outer radius).
#include "space/space.hpp"

#include "io/fortran_format.hpp"
#include "io/output_file.hpp"
#include "io/stop.hpp"
#include "numerics/numerics.hpp"
#include "state/physical_constants.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>

namespace mc {

namespace {

constexpr double kSolarMassRound = 2e33; // [g], as the mass line reports it

// Visual optical depth up the column (i1, j1) of main cubes, through sub-column (m, m) of each
// (limited to the cube's own division, so the cell index never leaves its main cube). One
// line per cell goes to the file, and to the console for ibug > 1 where the cell is opaque.
double column_tau(const Parameter& p, int i1, int j1, int m, io::OutputFile& file) {
    const io::Format line("(2i4, 1pe11.3, e11.2, 1x, 0p2f10.3, 1x, i8)");
    file << io::list_line({"  k   kk    zz       dicht(lp)     tauV      dtauV    netz(i1,j1,k)"});
    double tau = 0;
    for (int k = 1; k <= p.nz; ++k) {
        const int n = p.netz(i1, j1, k);
        const int mm = std::min(m, n);
        for (int w = 1; w <= n; ++w) {
            const std::int32_t lp = p.get_lp(i1, j1, k, mm, mm, w);
            const double zc = p.z(k) + static_cast<double>(static_cast<float>(w) - 0.5f) * p.dgw /
                                           n; // cell centre
            const double rho = p.dicht(lp);
            const double dtau = rho * p.cext_v * p.dgw / n;
            const std::string text = line({k, w, zc, rho, tau, dtau, n});
            file << text;
            if (p.ibug > 1 && rho >= 0.0 && dtau > 0.0) std::cout << text;
            tau += dtau;
        }
    }
    return tau;
}

} // namespace

void space(State& s, int iter) {
    const auto model = make_density_model(s.par.input.model);
    if (!model)
        stop("density model " + std::to_string(s.par.input.model) + " is not part of this build");
    space(s, iter, *model);
}

void space(State& s, int iter, DensityModel& model) {
    Parameter& p = s.par;
    // With the shared platform generator the draws are not reproducible from a file; the file
    // is only opened (and created when missing) to mark the run, never read.
    std::ofstream random_old;
    if (p.old_random == 1) {
        std::cout << io::list_line({"using old random numbers from file input/random.old"});
        random_old.open("input/random.old", std::ios::out | std::ios::app);
        if (!random_old) stop("cannot open input/random.old");
    }

    p.face_coordinates();
    std::cout << io::list_line(
        {p.kugelsym == 1.0 ? " *** Kugelsymmetrie ***" : " *** keine Kugelsymmetrie ***"});

    build_model_grid(s, model);
    grid_diagnostics(s);
}

void build_model_grid(State& s, DensityModel& model) {
    Parameter& p = s.par;
    const ModelContext ctx{p.input, p, s.con.cc3, std::cout};
    model.begin(p, ctx);
    divide_cubes(p, model);
    model.shape(p, ctx);

    const std::int32_t ncells = p.number_cells();
    allocspace(p, ncells);
    std::cout << io::list_line({" 7. Summe aller Unterwuerfel =", ncells});

    const MassTally tally = fill_densities(p, p.dicht, s.con.cc3, model);
    p.cl_mass += tally.total;
    model.finish(p, p.dicht, tally, p.cl_mass, ctx);
}

void divide_cubes(Grid& g, const DensityModel& model) {
    // The centre offsets are formed with i - 0.5 in single precision, as the division of the
    // cubes has always been computed (the same numbers as in double below 2^23 cubes per axis).
    const auto centre = [&](int i, double org) {
        return static_cast<double>(static_cast<float>(i) - 0.5f) * g.dgw - org;
    };
    for (int i = 1; i <= g.nx; ++i)
        for (int j = 1; j <= g.ny; ++j)
            for (int k = 1; k <= g.nz; ++k) {
                const std::int32_t n =
                    model.cube_division({centre(i, g.xorg), centre(j, g.yorg), centre(k, g.zorg)});
                if (n < 1) stop("a density model divided a main cube into fewer than one sub-cube");
                g.netz(i, j, k) = n;
            }
}

MassTally fill_densities(const Grid& g, Array1<double>& dicht, double cc3, DensityModel& model) {
    const int nparts = model.parts();
    if (nparts < 1 || nparts > kMaxDensityParts)
        stop("a density model has " + std::to_string(nparts) + " parts, allowed 1 to " +
             std::to_string(kMaxDensityParts));
    if (dicht.size() != static_cast<std::size_t>(g.isumuw))
        stop("the densities must be allocated for every cell before they are filled");
    MassTally m;
    double* rho = dicht.data();
    g.for_each_cell([&](const CellLocation& c, const CellBox& b) {
        PartValues part{};
        model.density({c, b, g.netz(c.i, c.j, c.k)}, part);
        const double volume = b.edge * b.edge * b.edge;
        double d = 0;
        // A part absent from the cell adds nothing, neither density nor mass; every present
        // part adds its own mass to its sum and to the total, in part order, cell by cell.
        for (int q = 0; q < nparts; ++q) {
            if (part[q] == 0) continue;
            d += part[q];
            const double mass = part[q] * cc3 * volume;
            m.part[q] += mass;
            m.total += mass;
        }
        rho[c.lp - 1] = d;
    });
    return m;
}

void grid_diagnostics(State& s) {
    Parameter& p = s.par;
    std::ostream& out = std::cout;
    const bool three_d = p.idim3 == 1;

    // Flux per direction bin in Jansky: the solid-angle share of each |cos theta| bin.
    const double f = kJansky * s.con.cc3 / kFourPi / (p.dist * p.dist);
    for (int m = 1; m <= kNdir; ++m)
        p.cc4(m) = f / (p.dirthet(m + 1) - p.dirthet(m));

    out << io::fmt("('  8. Wolkenmasse [M_o] =', 1pe10.2, ' r_in=', e10.2,' r_out =',e10.2)",
                   {p.cl_mass / kSolarMassRound, p.rinner, p.router});

    if (p.nx < 1 || p.ny < 1 || p.nz < 1)
        stop("the grid needs at least one main cube along each axis");

    // Horizontal optical depth along x. 3-D mode: the row through the middle of the box
    // (source in its middle, so half of it counts); octant mode: the row along the x axis.
    int j = 1, k = 1, m = 1;
    if (three_d) {
        j = p.ny / 2 + 1;
        k = p.nz / 2 + 1;
        m = p.netz(1, j, k) / 2 + 1;
    }
    const io::Format row("(2i4, 1pe11.3, 3e11.2, 1x, i8)");
    double tau = 0;
    for (int i = 1; i <= p.nx; ++i) {
        const int n = p.netz(i, j, k);
        const int mm = std::min(m, n);
        for (int u = 1; u <= n; ++u) {
            const std::int32_t lp = p.get_lp(i, j, k, u, mm, mm);
            const double rho = p.dicht(lp);
            const double dtau = rho * p.cext_v * p.dgw / n;
            if (p.ibug > 2) {
                const double xl = p.x(i) + (u - 1) * p.dgw / n; // lower x face of the cell
                out << row({i, u, xl, rho, tau, dtau, n});
            }
            tau += dtau;
        }
    }
    double xx = p.nx * p.dgw;
    if (three_d) {
        out << io::list_line({" ** tauVx measured from Star at  xorg = xx/2 to router: "});
        xx /= 2.0;
        tau /= 2.0;
    }
    out << io::list_line({"  i      xx                        taux "})
        << io::fmt("(i4, 1pe15.3, 11x, 1pe15.3)", {p.nx + 1, xx, tau});

    // Vertical optical depth through the disk, near the inner and near the outer radius.
    out << io::list_line({" ** tauVz measured through disk at ....: "});
    io::OutputFile file("output/L.Ritauz0");
    int j1 = 1;
    m = 1;
    if (three_d) {
        j1 = p.ny / 2 + 1;
        m = p.netz(p.nx / 2 + 1, j1, 1) / 2 + 1;
    }
    const io::Format where("(a26, 4x, 1p1e10.2,1x,i4)");
    const io::Format total("(1p1e10.2, 2i4, 1e10.2, 11x,  1pe15.3)");
    const double half = three_d ? 0.5 : 1.0; // 3-D mode: the column crosses the whole disk

    // One main-cube edge beyond the face nearest to the source.
    out << io::list_line({" Rinner     i   k   zz                      tauz0 "});
    file << io::list_line({" ** tauVz measured through disk at Rinner: "});
    int i1 = std::min(nlocat(p.x.data(), p.nx, p.xorg) + 1, p.nx);
    file << where({" Rinner-xorg, i1    : ", p.x(i1)});
    tau = column_tau(p, i1, j1, m, file);
    out << io::list_line({"  x(i1)     i1   k    zz                     tauV "})
        << total({p.x(i1), i1, p.nz + 1, p.nz * p.dgw, tau * half});

    // Just inside the main cube that holds the outer radius on the x axis.
    out << io::list_line({" Router     i   k   zz                      tauz0 "});
    file << io::list_line({" ** tauVz measured through disk at Router: "});
    const double r = p.router + p.xorg;
    i1 = std::clamp(locat(p.x.data(), p.nx, r) - 1, 1, p.nx);
    file << where({" Router-xorg, i1    : ", r - p.xorg, i1});
    tau = column_tau(p, i1, j1, m, file);
    out << io::list_line({"  x(i1)     i1   k    zz                     tauV "})
        << total({r - p.xorg, i1, p.nz + 1, p.nz * p.dgw, tau * half});

    file.commit();
}

} // namespace mc
