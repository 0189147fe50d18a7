// The grid division and the final temperatures and density of every cell, as binary record
// files for inspection and plotting, with the source cell marked by negative temperatures.
#include "io/fortran_format.hpp"
#include "results/record_stream.hpp"
#include "results/results.hpp"
#include "space/space.hpp"
#include "state/physical_constants.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace mc {

void write_grid_bin(const Grid& p) {
    RecordStream out("output/grid.bin");
    out.begin(4);
    out.put(p.netsum(p.nx, p.ny, p.nz));
    out.end();
    out.begin(24);
    out.put(p.dgw);
    out.put(p.rinner);
    out.put(p.router);
    out.end();
    for (std::int32_t i = 1; i <= p.nx; ++i)
        for (std::int32_t j = 1; j <= p.ny; ++j)
            for (std::int32_t k = 1; k <= p.nz; ++k) {
                out.begin(16);
                out.put(i);
                out.put(j);
                out.put(k);
                out.put(p.netz(i, j, k));
                out.end();
            }
    out.commit();
}

std::int32_t mark_source_cell(const Grid& p, const SourceSpectrum& source, CellFields& cells) {
    int i = 1, j = 1, k = 1, u = 1, v = 1, w = 1;
    if (p.idim3 == 1) {
        // The source's main cube and sub-cube by truncation. A source on a face (even cube
        // counts) or rounding at the far edge could point one cube or sub-cube beyond the grid:
        // the indices are limited to it.
        auto cube = [](double pos, double dgw, int count) {
            return std::clamp(static_cast<int>(pos / dgw) + 1, 1, std::max(count, 1));
        };
        i = cube(p.xorg, p.dgw, p.nx);
        j = cube(p.yorg, p.dgw, p.ny);
        k = cube(p.zorg, p.dgw, p.nz);
        const int n = p.netz(i, j, k);
        const double h = p.dgw / n;
        auto sub = [&](double pos, int c) {
            return std::clamp(static_cast<int>((pos - (c - 1) * p.dgw) / h) + 1, 1, std::max(n, 1));
        };
        u = sub(p.xorg, i);
        v = sub(p.yorg, j);
        w = sub(p.zorg, k);
    }
    const std::int32_t lp = p.get_lp(i, j, k, u, v, w);
    // Negative markers: -tstar, and minus the radius of a sphere of tstar radiating lquelle.
    cells.tsi(lp) = -source.tstar;
    cells.tc(lp) = -std::sqrt(source.lquelle / std::pow(source.tstar, 4) / kFourPi / kSigmaSB);
    std::cout << io::list_line({lp, i, j, k, u, v, w});
    return lp;
}

void write_absorbtion_bin(const Grid& p, const CellFields& cells) {
    RecordStream out("output/absorbtion.bin");
    for (std::int32_t i = 1; i <= p.nx; ++i)
        for (std::int32_t j = 1; j <= p.ny; ++j)
            for (std::int32_t k = 1; k <= p.nz; ++k) {
                const std::int32_t n = p.netz(i, j, k);
                if (n < 1) continue;
                std::int32_t lp = p.get_lp(i, j, k, 1, 1, 1);
                for (std::int32_t u = 1; u <= n; ++u)
                    for (std::int32_t v = 1; v <= n; ++v)
                        for (std::int32_t w = 1; w <= n; ++w, ++lp) {
                            out.begin(52);
                            for (std::int32_t item : {lp, i, j, k, u, v, w})
                                out.put(item);
                            out.put(cells.tsi(lp));
                            out.put(cells.tc(lp));
                            out.put(cells.dicht(lp));
                            out.end();
                        }
            }
    out.commit();
}

} // namespace mc
