// Geometry and numbering of the two-level cell grid, and the per-cell arrays.
#include "space/space.hpp"

#include "io/stop.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <omp.h>

namespace mc {

// The nine per-cell arrays are all that a cell costs; the transport, the PAH pass and the
// output all index them by lp.
template <class A> constexpr std::size_t cell_bytes = sizeof(typename decltype(A::v)::value_type);
static_assert(
    cell_bytes<decltype(Parameter::tsi)> + cell_bytes<decltype(Parameter::tc)> +
            cell_bytes<decltype(Parameter::nabsc)> + cell_bytes<decltype(Parameter::nabssi)> +
            cell_bytes<decltype(Parameter::iabs)> + cell_bytes<decltype(Parameter::isca)> +
            cell_bytes<decltype(Parameter::iabspah)> + cell_bytes<decltype(Parameter::dicht)> +
            cell_bytes<decltype(Parameter::inopah)> ==
        54,
    "a cell must cost 54 bytes");

namespace {

void fill_faces(Array1<double>& f, std::int32_t n, double dgw) {
    if (f.size() < 1) return;
    if (n >= 1 && f.size() < static_cast<std::size_t>(n) + 1)
        stop("face coordinates: fewer faces allocated than main cubes + 1");
    f(1) = 0.0;
    for (std::int32_t i = 1; i <= n; ++i)
        f(i + 1) = f(i) + dgw;
}

// Index (1..n) of the interval of width d that holds t >= 0; the far face belongs to the
// last interval and rounding never leads outside 1..n.
int interval_of(double t, double d, int n) {
    const double f = std::floor(t / d);
    if (!(f >= 0.0)) return 1;
    if (f >= n) return n;
    return static_cast<int>(f) + 1;
}

} // namespace

void face_coordinates(Parameter& p) {
    fill_faces(p.x, p.nx, p.dgw);
    fill_faces(p.y, p.ny, p.dgw);
    fill_faces(p.z, p.nz, p.dgw);
}

std::int32_t number_cells(Parameter& p) {
    std::int64_t sum = 0;
    for (int i = 1; i <= p.nx; ++i)
        for (int j = 1; j <= p.ny; ++j)
            for (int k = 1; k <= p.nz; ++k) {
                const std::int64_t n = p.netz(i, j, k);
                sum += n * n * n;
                if (sum > std::numeric_limits<std::int32_t>::max())
                    stop("cell count exceeds the 32-bit cell index range");
                p.netsum(i, j, k) = static_cast<std::int32_t>(sum);
            }
    p.isumuw = static_cast<std::int32_t>(sum);
    return p.isumuw;
}

void allocspace(Parameter& p, std::int32_t n) {
    if (p.cells_allocated) stop("Attempting to allocate already allocated variable 'tsi'");
    p.cells_allocated = true;
    const std::size_t m = n < 1 ? 0 : static_cast<std::size_t>(n);
    p.tsi.allocate(m);
    p.tc.allocate(m);
    p.nabsc.allocate(m);
    p.nabssi.allocate(m);
    p.iabs.allocate(m);
    p.isca.allocate(m);
    p.iabspah.allocate(m);
    p.dicht.allocate(m);
    p.inopah.allocate(m);
}

CellLocation locate_cell(const Parameter& p, double x, double y, double z) {
    CellLocation c;
    c.i = interval_of(x, p.dgw, p.nx);
    c.j = interval_of(y, p.dgw, p.ny);
    c.k = interval_of(z, p.dgw, p.nz);
    const int n = p.netz(c.i, c.j, c.k);
    const double h = p.dgw / n;
    c.u = interval_of(x - (c.i - 1) * p.dgw, h, n);
    c.v = interval_of(y - (c.j - 1) * p.dgw, h, n);
    c.w = interval_of(z - (c.k - 1) * p.dgw, h, n);
    c.lp = get_lp(p, c.i, c.j, c.k, c.u, c.v, c.w);
    return c;
}

std::pair<std::int64_t, std::int64_t> static_block(std::int64_t n, int nthreads, int tid) {
    const std::int64_t base = n / nthreads, extra = n % nthreads;
    const std::int64_t first = tid * base + std::min<std::int64_t>(tid, extra);
    return {first, first + base + (tid < extra ? 1 : 0)};
}

void clear_counters(Parameter& p) {
    const std::int64_t n =
        std::min<std::int64_t>(p.isumuw, static_cast<std::int64_t>(p.iabs.size()));
#pragma omp parallel
    {
        const auto [first, last] = static_block(n, omp_get_num_threads(), omp_get_thread_num());
        const auto len = static_cast<std::size_t>(last - first);
        if (len > 0) {
            std::memset(p.iabs.data() + first, 0, len * sizeof(std::int32_t));
            std::memset(p.isca.data() + first, 0, len * sizeof(std::int32_t));
            std::memset(p.nabsc.data() + first, 0, len * sizeof(std::int64_t));
            std::memset(p.nabssi.data() + first, 0, len * sizeof(std::int64_t));
        }
    }
}

} // namespace mc
