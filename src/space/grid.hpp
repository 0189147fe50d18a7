// The model grid: main cubes of edge dgw, each divided into netz^3 sub-cubes (the cells), one
// linear cell index lp = 1..isumuw over all of them, and the geometry of straight rays through
// it. `Grid` is the one place that knows how cells are addressed: the cell number of (cube,
// sub-cube), the cell of a point, a cell's centre and edge, the loop over all cells, the faces a
// ray crosses and the mirror planes of the octant mode. The packet path, side rays (toward an
// observer), the density models, the PAH pass and the results output all go through it.
//
// Cell order: main cubes with i (x) slowest and k (z) fastest; inside a main cube the
// sub-cubes with u (x) slowest and w (z) fastest. netsum(i,j,k) is the number of cells up to
// and including main cube (i,j,k), so a cell is found in constant time.
//
// Positions are in cm in the grid frame (the octant mode's source at the corner (0,0,0), the
// 3-D mode's at the centre of the box). Every const routine may run on any thread.
#pragma once

#include "state/arrays.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace mc {

using Vec3 = std::array<double, 3>;

// Tolerances of the face geometry, single-precision values as the model has always used them.
inline constexpr double kStepFrac = static_cast<double>(0.99999f); // a: escape test, short steps
inline constexpr double kLowFrac = 1.0013580322265625e-5;          // b = 1 - a
inline constexpr double kPlaneTol = static_cast<double>(1e-5f);    // plane tolerance [cm]
inline constexpr double kSubTol = 1e-5;                            // sub-cube face tolerance

// Position of a point relative to the main-cube planes.
struct CubePos {
    std::array<std::int32_t, 3> idx{1, 1, 1};  // main cube (i, j, k)
    std::array<std::int32_t, 3> flag{0, 0, 0}; // 1: snapped onto a plane normal to that axis
};

// A cell by its main cube and sub-cube, with its number.
struct CellLocation {
    int i = 0, j = 0, k = 0; // main cube
    int u = 0, v = 0, w = 0; // sub-cube
    std::int32_t lp = 0;     // cell index
};

// A cell's centre [cm, grid frame] and edge [cm].
struct CellBox {
    Vec3 centre{};
    double edge = 0;
};

// One straight step of a ray through one cell. Made without values: ray_step sets every member,
// and zeroing 88 bytes on each of the packets' hundreds of millions of steps is a measurable
// share of the transport.
struct RayStep {
    std::int32_t l;                   // the cell (0: the step lies outside the grid)
    double length;                    // path length in the cell [cm]
    Vec3 exit;                        // exit point [cm]
    Vec3 mid;                         // midpoint of the step [cm], never on a face
    std::array<std::int32_t, 3> cube; // main cube of the midpoint
    double edge;                      // sub-cube edge of the cell [cm]
};

// A ray's state while it is marched: position, direction (unit vector) and main-cube position.
struct Ray {
    Vec3 p{};
    Vec3 u{};
    CubePos c{};
};

struct Grid {
    // --- geometry, set by the parameter file and the density model ---------------------
    std::int32_t nx = 0, ny = 0, nz = 0;
    std::int32_t nx1 = 0, ny1 = 0, nz1 = 0;
    double dgw = 0;                      // edge of a main cube [cm]
    Array3<std::int32_t> netz;           // sub-cubes per edge of each main cube
    Array3<std::int32_t> netsum;         // running cell total up to and including each main cube
    Array1<double> x, y, z;              // main-cube face coordinates [cm]
    std::int32_t isumuw = 0;             // number of cells
    std::int32_t idim3 = 0;              // 1: 3-D mode, otherwise octant mode
    double xorg = 0, yorg = 0, zorg = 0; // source position in the grid frame [cm]
    double rinner = 0, router = 0;       // inner and outer model radius [cm]
    double kugelsym = 0;                 // 1.0: spherically symmetric model

    bool octant() const { return idim3 != 1; }

    // --- numbering --------------------------------------------------------------------
    // Face coordinates x(1) = 0, x(i+1) = x(i) + dgw, accumulated by repeated addition (the
    // transport compares positions with these faces, so they must be the very same numbers);
    // likewise y and z. The arrays must already hold nx+1, ny+1, nz+1 entries.
    void face_coordinates();
    // Fills netsum from netz in cell order and sets isumuw; returns isumuw. Stops when the
    // count does not fit the 32-bit cell index.
    std::int32_t number_cells();

    // Cell index of sub-cube (u,v,w) of main cube (i,j,k).
    std::int32_t get_lp(int i, int j, int k, int u, int v, int w) const {
        const std::int32_t n = netz(i, j, k);
        return netsum(i, j, k) - n * n * n + (u - 1) * n * n + (v - 1) * n + w;
    }
    // The cell that holds the point (x,y,z). Points on the far faces of the grid or of a main
    // cube belong to the last cube / sub-cube below them; the point must lie in the grid.
    CellLocation locate_cell(double px, double py, double pz) const;
    // Cell number of point q inside main cube c refined into n^3 sub-cubes of 1/per_edge each
    // (per_edge = n / dgw). The fast form for the packet path: q must lie in the cube; a point
    // within rounding of the cube's upper face stays in its last sub-cube.
    std::int32_t cell_in_cube(const Vec3& q, const std::array<std::int32_t, 3>& c, std::int32_t n,
                              double per_edge) const {
        std::int32_t sub[3];
        for (int a = 0; a < 3; ++a)
            sub[a] =
                std::min(n - 1, static_cast<std::int32_t>((q[a] - (c[a] - 1) * dgw) * per_edge));
        return netsum(c[0], c[1], c[2]) - n * n * n + sub[0] * n * n + sub[1] * n + sub[2] + 1;
    }
    // Main cube and sub-cube of cell lp (a binary search over the main cubes).
    CellLocation location_of(std::int32_t lp) const;
    // Centre and edge of cell lp.
    CellBox cell_box(std::int32_t lp) const;
    // Calls f(const CellLocation&, const CellBox&) for every cell in cell order; the centre of
    // sub-cube u is x(i) + (u - 0.5) edge.
    template <class F> void for_each_cell(F&& f) const {
        CellLocation c;
        CellBox b;
        c.lp = 0;
        for (c.i = 1; c.i <= nx; ++c.i)
            for (c.j = 1; c.j <= ny; ++c.j)
                for (c.k = 1; c.k <= nz; ++c.k) {
                    const int n = netz(c.i, c.j, c.k);
                    b.edge = dgw / n;
                    for (c.u = 1; c.u <= n; ++c.u)
                        for (c.v = 1; c.v <= n; ++c.v)
                            for (c.w = 1; c.w <= n; ++c.w) {
                                ++c.lp;
                                b.centre = {x(c.i) + (c.u - 0.5) * b.edge,
                                            y(c.j) + (c.v - 0.5) * b.edge,
                                            z(c.k) + (c.w - 0.5) * b.edge};
                                f(static_cast<const CellLocation&>(c),
                                  static_cast<const CellBox&>(b));
                            }
                }
    }

    // --- faces and rays ---------------------------------------------------------------
    // Finds the main cube of p and snaps a coordinate lying within the plane tolerance of a
    // main-cube boundary plane onto it (flag 1 for the first such axis only).
    void check_near_border_gw(Vec3& p, CubePos& c) const;
    // Exit point e of the straight path from the current sub-cube; may snap p onto a sub-cube
    // face.
    void get_ep(Vec3& p, Vec3& e, const Vec3& u, const CubePos& c) const;
    // Octant mode: reflects a ray moving toward a mirror plane x = 0, y = 0 or z = 0 while on it.
    void mirror(Vec3& p, Vec3& u, CubePos& c) const;
    // Distance from p to the nearest face of its sub-cube [cm].
    double get_r0diff(Vec3& p, const CubePos& c) const;
    // Whether p lies on or beyond the outer boundary, with the faces it left through: high[a]
    // through the far face of axis a, low[a] through the near face (3-D mode only: the octant
    // mode's near faces are mirror planes).
    bool on_boundary(const Vec3& p, std::array<bool, 3>& low, std::array<bool, 3>& high) const;

    // One step of the ray r from its position to the exit of the cell it is in (the octant
    // mode's mirror planes reflect it first). Fills s; s.l = 0 when the step's midpoint lies
    // outside the grid. Moves nothing: the caller decides how far the ray goes (advance_ray).
    // per_dgw = 1 / dgw, which a caller stepping many times computes once.
    void ray_step(Ray& r, RayStep& s, double per_dgw) const {
        if (octant()) mirror(r.p, r.u, r.c);
        get_ep(r.p, s.exit, r.u, r.c);
        for (int a = 0; a < 3; ++a)
            s.mid[a] = (r.p[a] + s.exit[a]) * 0.5;
        s.length = std::sqrt((s.exit[0] - r.p[0]) * (s.exit[0] - r.p[0]) +
                             (s.exit[1] - r.p[1]) * (s.exit[1] - r.p[1]) +
                             (s.exit[2] - r.p[2]) * (s.exit[2] - r.p[2]));
        for (int a = 0; a < 3; ++a)
            s.cube[a] = static_cast<std::int32_t>(s.mid[a] * per_dgw + 1.0);
        r.c.idx = s.cube;
        if (s.cube[0] < 1 || s.cube[0] > nx || s.cube[1] < 1 || s.cube[1] > ny || s.cube[2] < 1 ||
            s.cube[2] > nz) {
            s.l = 0;
            s.edge = 0;
            return;
        }
        const std::int32_t n = netz(s.cube[0], s.cube[1], s.cube[2]);
        s.edge = dgw / n;
        s.l = cell_in_cube(s.mid, s.cube, n, n / dgw);
    }
    void ray_step(Ray& r, RayStep& s) const { ray_step(r, s, 1.0 / dgw); }
    // The cell of step s (s.l != 0) as a box: centre and edge of the sub-cube that holds the
    // step's midpoint, with the sub-cube found as cell_in_cube finds it.
    CellBox step_cell(const RayStep& s) const {
        const std::int32_t n = netz(s.cube[0], s.cube[1], s.cube[2]);
        const double per_edge = n / dgw;
        CellBox b;
        b.edge = s.edge;
        for (int a = 0; a < 3; ++a) {
            const double o = (s.cube[a] - 1) * dgw;
            const std::int32_t sub =
                std::min(n - 1, static_cast<std::int32_t>((s.mid[a] - o) * per_edge));
            b.centre[a] = o + (sub + 0.5) * s.edge;
        }
        return b;
    }
    // Moves the ray to the exit point of its last step and finds its main cube again.
    void advance_ray(Ray& r, const RayStep& s) const {
        r.p = s.exit;
        check_near_border_gw(r.p, r.c);
    }
    // The cell just beyond the exit point e of a step along u through a cell of edge `edge`,
    // the one the next step will most likely read (0 outside the grid), so that a caller can
    // prefetch its data while it works on this step: in a 300^3 cube neighbouring cells along x
    // lie 720 kB apart, and without this nearly every step would wait for main memory. A wrong
    // guess costs only the prefetch. The prefetch itself belongs in the caller's own code: a
    // helper whose only effect is a prefetch counts as free of side effects to the optimiser,
    // which then drops the whole call.
    std::int32_t predicted_next_cell(const Vec3& e, const Vec3& u, double edge,
                                     double per_dgw) const {
        Vec3 q;
        std::array<std::int32_t, 3> c;
        for (int a = 0; a < 3; ++a) {
            q[a] = e[a] + u[a] * (0.01 * edge);
            c[a] = static_cast<std::int32_t>(q[a] * per_dgw + 1.0);
        }
        if (q[0] < 0 || q[1] < 0 || q[2] < 0 || c[0] > nx || c[1] > ny || c[2] > nz) return 0;
        const std::int32_t n = netz(c[0], c[1], c[2]);
        return cell_in_cube(q, c, n, n * per_dgw);
    }
    // Marches a side ray from p along u to the outer boundary (reflected at the octant mode's
    // mirror planes), calling f(l, length) for every cell it crosses (length in cm; steps of
    // length 0 through an edge or corner of cells are left out); f returns false to stop early.
    // prefetch(l) is called for each cell a few cells before f (see walk_line_ahead). Returns
    // the number of cells crossed.
    template <class P, class F>
    std::int64_t march(const Vec3& p, const Vec3& u, P&& prefetch, F&& f) const;
    template <class F> std::int64_t march(const Vec3& p, const Vec3& u, F&& f) const {
        return march(
            p, u, [](std::int32_t) {}, f);
    }

    // Walks the straight line from p0 (in the grid) along the unit vector u through every cell
    // it crosses, in order, until it leaves the grid or f returns false, calling
    //     f(l, length, edge, next)
    // with the cell number l, the path length in it [cm], its edge [cm] and the cell the line
    // enters next inside the same main cube (0 when it leaves the cube). In octant mode the line
    // is reflected at the mirror planes x, y, z = 0 as the packets are. Returns the number of
    // cells crossed. The steps are those of LineWalk.
    template <class F> std::int64_t walk_line(const Vec3& start, const Vec3& dir, F&& f) const;
    // The same walk, with prefetch(l) called for each cell up to kWalkAhead cells before f(l,
    // length, edge) is: in a finely divided cube the cells along a line lie far apart in
    // memory, and a fetch of the next cell alone still leaves each step waiting for most of a
    // memory access. The prefetch belongs in the caller's own code (a helper whose only effect
    // is a prefetch counts as free of side effects to the optimiser, which then drops the call).
    // The walk runs ahead of f, so when f stops early up to kWalkAhead steps were computed in
    // vain. Returns the number of cells given to f.
    template <class P, class F>
    std::int64_t walk_line_ahead(const Vec3& start, const Vec3& dir, P&& prefetch, F&& f) const;
    static constexpr int kWalkAhead = 8;
};

// One straight line's walk through the grid's cells, one step at a time: a grid walk in the
// parameter t along the line (Amanatides & Woo 1987). Per axis it keeps the t of the next
// sub-cube face; the nearest of the three ends the step. Each face's t is computed from the
// line's origin afresh rather than accumulated, so the path lengths do not drift over hundreds
// of cells, and the sub-cube on entering a main cube is found from the point at that t (the
// axis crossed is known exactly). A line through an edge or corner of cells takes steps of
// length 0 there, which count as crossings of length 0. In octant mode the line is reflected at
// the mirror planes x, y, z = 0. The transport's packets step with get_ep instead, whose
// snapping of points onto faces their recorded results depend on.
// Not thread-safe to share: each thread walks its own LineWalk (the grid is only read).
class LineWalk {
  public:
    struct Step {
        std::int32_t l = 0;    // cell number
        double length = 0;     // path length in the cell [cm]
        double edge = 0;       // the cell's edge [cm]
        std::int32_t next = 0; // the cell entered next inside the same main cube, else 0
    };
    // The line from start (in the grid) along the unit vector dir.
    LineWalk(const Grid& g, const Vec3& start, const Vec3& dir) : g_(g), p0_(start), u_(dir) {
        const std::array<std::int32_t, 3> cubes{g.nx, g.ny, g.nz};
        for (int a = 0; a < 3; ++a) {
            set_axis(a);
            // A start on a plane belongs to the cube ahead of it.
            const double q = p0_[a] / g.dgw;
            std::int32_t i = static_cast<std::int32_t>(std::floor(q)) + 1;
            if (step_[a] < 0 && q == std::floor(q)) --i;
            c_[a] = std::clamp(i, 1, cubes[a]);
        }
        enter(-1);
    }
    // The next cell the line crosses into s; false once the line has left the grid.
    bool step(Step& s) {
        if (done_) return false;
        t0_ = t_;
        reflected_ = false;
        const int a = next_t_[0] <= next_t_[1] ? (next_t_[0] <= next_t_[2] ? 0 : 2)
                                               : (next_t_[1] <= next_t_[2] ? 1 : 2);
        const double t_end = next_t_[a];
        const std::int32_t s_next = sub_[a] + step_[a];
        const bool inside = s_next >= 0 && s_next < n_;
        const std::int32_t stride = a == 0 ? n_ * n_ : (a == 1 ? n_ : 1);
        s.l = base_ + (sub_[0] * n_ + sub_[1]) * n_ + sub_[2];
        s.length = std::max(t_end - t_, 0.0);
        s.edge = h_;
        s.next = inside ? s.l + step_[a] * stride : 0;
        if (!(t_end < std::numeric_limits<double>::infinity())) { // u = 0: cannot move
            done_ = true;
            return true;
        }
        t_ = std::max(t_, t_end);
        if (inside) {
            sub_[a] = s_next;
            next_t_[a] = face_t(a);
            return true;
        }
        c_[a] += step_[a];
        const std::array<std::int32_t, 3> cubes{g_.nx, g_.ny, g_.nz};
        if (c_[a] < 1 && g_.octant()) {
            // The mirror plane: the line goes on as its reflection, from the point on the plane.
            prev_p0_ = p0_;
            prev_u_ = u_;
            reflected_ = true;
            for (int b = 0; b < 3; ++b)
                p0_[b] = b == a ? 0.0 : p0_[b] + t_ * u_[b];
            u_[a] = -u_[a];
            set_axis(a);
            t_ = 0;
            c_[a] = 1;
        } else if (c_[a] < 1 || c_[a] > cubes[a]) {
            done_ = true;
            return true;
        }
        enter(a);
        return true;
    }
    // The point `into` cm along the line from where the last step entered its cell [cm], and
    // the line's direction in that step (the octant mode's reflections included).
    Vec3 point(double into) const {
        const Vec3& o = reflected_ ? prev_p0_ : p0_;
        const Vec3& d = direction();
        return {o[0] + (t0_ + into) * d[0], o[1] + (t0_ + into) * d[1], o[2] + (t0_ + into) * d[2]};
    }
    const Vec3& direction() const { return reflected_ ? prev_u_ : u_; }

  private:
    void set_axis(int a) {
        step_[a] = u_[a] > 0 ? 1 : (u_[a] < 0 ? -1 : 0);
        inv_[a] = step_[a] != 0 ? 1.0 / u_[a] : 0.0;
    }
    double face_t(int a) const {
        if (step_[a] == 0) return std::numeric_limits<double>::infinity();
        return (o_[a] + (sub_[a] + (step_[a] > 0 ? 1 : 0)) * h_ - p0_[a]) * inv_[a];
    }
    // Enters main cube c_ at parameter t_, through a face normal to `crossed` (-1: start).
    void enter(int crossed) {
        n_ = g_.netz(c_[0], c_[1], c_[2]);
        h_ = g_.dgw / n_;
        base_ = g_.netsum(c_[0], c_[1], c_[2]) - n_ * n_ * n_ + 1;
        for (int a = 0; a < 3; ++a) {
            o_[a] = (c_[a] - 1) * g_.dgw;
            if (a == crossed) {
                sub_[a] = step_[a] > 0 ? 0 : n_ - 1;
            } else {
                const double q = (p0_[a] + t_ * u_[a] - o_[a]) / h_;
                std::int32_t i = static_cast<std::int32_t>(std::floor(q));
                if (step_[a] < 0 && q == std::floor(q)) --i;
                sub_[a] = std::clamp(i, 0, n_ - 1);
            }
        }
        for (int a = 0; a < 3; ++a)
            next_t_[a] = face_t(a);
    }

    const Grid& g_;
    Vec3 p0_, u_; // origin and direction of the current (reflected) line
    std::array<int, 3> step_{};
    std::array<double, 3> inv_{};
    std::array<std::int32_t, 3> c_{}, sub_{}; // main cube (1-based) and sub-cube (0-based)
    std::int32_t n_ = 0, base_ = 0;           // sub-cubes per edge; first cell of the cube
    double h_ = 0, t_ = 0;                    // sub-cube edge [cm]; parameter reached [cm]
    std::array<double, 3> o_{}, next_t_{};    // cube's near corner [cm]; next face per axis
    bool done_ = false;
    // The last step: its entry parameter [cm] and, when the line was reflected right after it,
    // the line it ran on.
    double t0_ = 0;
    bool reflected_ = false;
    Vec3 prev_p0_{}, prev_u_{};
};

template <class F> std::int64_t Grid::walk_line(const Vec3& start, const Vec3& dir, F&& f) const {
    LineWalk w(*this, start, dir);
    LineWalk::Step s;
    std::int64_t cells = 0;
    while (w.step(s)) {
        ++cells;
        if (!f(s.l, s.length, s.edge, s.next)) break;
    }
    return cells;
}

template <class P, class F>
std::int64_t Grid::walk_line_ahead(const Vec3& start, const Vec3& dir, P&& prefetch, F&& f) const {
    LineWalk w(*this, start, dir);
    // A ring of the steps computed but not yet given to f.
    std::array<LineWalk::Step, kWalkAhead> ring;
    int head = 0, queued = 0;
    bool more = true;
    std::int64_t cells = 0;
    for (;;) {
        while (more && queued < kWalkAhead) {
            LineWalk::Step& s = ring[static_cast<std::size_t>((head + queued) % kWalkAhead)];
            if (!w.step(s)) {
                more = false;
                break;
            }
            prefetch(s.l);
            ++queued;
        }
        if (queued == 0) break;
        const LineWalk::Step s = ring[static_cast<std::size_t>(head)];
        head = (head + 1) % kWalkAhead;
        --queued;
        ++cells;
        if (!f(s.l, s.length, s.edge)) break;
    }
    return cells;
}

template <class P, class F>
std::int64_t Grid::march(const Vec3& p, const Vec3& u, P&& prefetch, F&& f) const {
    std::int64_t cells = 0;
    walk_line_ahead(p, u, prefetch, [&](std::int32_t l, double length, double) {
        if (length <= 0) return true;
        ++cells;
        return f(l, length);
    });
    return cells;
}

// Cells [first, last) (0-based) that thread tid of nthreads takes in a static split: a
// contiguous block of n div nthreads cells, one more for the first n mod nthreads threads.
std::pair<std::int64_t, std::int64_t> static_block(std::int64_t n, int nthreads, int tid);

} // namespace mc
