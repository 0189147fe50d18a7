// The direct heating of every cell from the source's unscattered light, by rays from the
// source and one tabulated function of the dust column (see direct_heating.hpp).
#include "trace/direct_heating.hpp"

#include "state/physical_constants.hpp"

#include <algorithm>
#include <cmath>
#include <omp.h>

namespace mc {

// --- the absorption table -------------------------------------------------------------------

DirectAbsorptionTable::DirectAbsorptionTable(const std::vector<double>& shares,
                                             const std::vector<double>& kappa_ext,
                                             const std::vector<double>& kappa_si,
                                             const std::vector<double>& kappa_c) {
    struct Row {
        double w, k, a_si, a_c; // share, extinction, absorbed fractions per species
    };
    std::vector<Row> rows;
    double total = 0, h0 = 0;
    for (std::size_t j = 1; j < shares.size(); ++j)
        if (shares[j] > 0 && kappa_ext[j] > 0) total += shares[j];
    double kmin = 0, kmax = 0;
    for (std::size_t j = 1; j < shares.size(); ++j) {
        if (!(shares[j] > 0 && kappa_ext[j] > 0)) continue;
        const Row r{shares[j] / total, kappa_ext[j], kappa_si[j] / kappa_ext[j],
                    kappa_c[j] / kappa_ext[j]};
        rows.push_back(r);
        h0 += r.w * (r.a_si + r.a_c) * r.k;
        kmin = rows.size() == 1 ? r.k : std::min(kmin, r.k);
        kmax = std::max(kmax, r.k);
    }
    if (rows.empty() || !(h0 > 0)) return; // no light or no absorption: every function is 0
    sigma_lo_ = kMinDepth / kmax;
    log_lo_ = std::log(sigma_lo_);
    per_step_ = kPerDecade / std::log(10.0);
    nodes_ = static_cast<int>(std::ceil((std::log(kMaxDepth / kmin) - log_lo_) * per_step_)) + 1;
    for (int f = 0; f < kFunctions; ++f) {
        f_[f].assign(static_cast<std::size_t>(nodes_), 0.0);
        df_[f].assign(static_cast<std::size_t>(nodes_), 0.0);
    }
    for (const Row& r : rows) {
        // Each function is a sum of weight * exp(-k S) over the rows.
        const double weight[kFunctions] = {r.w * r.a_si, r.w * r.a_c, r.w,
                                           r.w * (r.a_si + r.a_c) * r.k / h0};
        for (int f = 0; f < kFunctions; ++f) {
            f0_[f] += weight[f];
            f1_[f] -= weight[f] * r.k;
            f2_[f] += 0.5 * weight[f] * r.k * r.k;
        }
        for (int i = 0; i < nodes_; ++i) {
            const double sigma = std::exp(log_lo_ + i / per_step_);
            const double e = std::exp(-r.k * sigma);
            if (e == 0.0) break;
            for (int f = 0; f < kFunctions; ++f) {
                f_[f][static_cast<std::size_t>(i)] += weight[f] * e;
                // d/d(ln S) of exp(-k S) is -k S exp(-k S).
                df_[f][static_cast<std::size_t>(i)] -= weight[f] * r.k * sigma * e;
            }
        }
    }
}

DirectAbsorption DirectAbsorptionTable::at(double sigma) const {
    double v[kFunctions] = {};
    if (nodes_ == 0) return {};
    if (sigma < sigma_lo_) {
        for (int f = 0; f < kFunctions; ++f)
            v[f] = f0_[f] + sigma * (f1_[f] + sigma * f2_[f]);
    } else {
        const double x = (std::log(sigma) - log_lo_) * per_step_;
        const int i = static_cast<int>(x);
        if (i >= nodes_ - 1) return {};
        // Cubic Hermite interpolation in ln S between nodes i and i + 1 (step h in ln S).
        const double t = x - i, h = 1.0 / per_step_;
        const double t2 = t * t, t3 = t2 * t;
        const double c0 = 2 * t3 - 3 * t2 + 1, c1 = (t3 - 2 * t2 + t) * h, c2 = -2 * t3 + 3 * t2,
                     c3 = (t3 - t2) * h;
        const auto n = static_cast<std::size_t>(i);
        for (int f = 0; f < kFunctions; ++f)
            v[f] = c0 * f_[f][n] + c1 * df_[f][n] + c2 * f_[f][n + 1] + c3 * df_[f][n + 1];
    }
    return {v[0], v[1], v[2], v[3]};
}

DirectAbsorptionTable direct_absorption_table(const TransportModel& m) {
    const DustOptics& o = m.optics;
    std::vector<double> w(kNfd + 1, 0.0), k(kNfd + 1, 0.0), si(kNfd + 1, 0.0), c(kNfd + 1, 0.0);
    for (std::int32_t b = 1; b <= kNf; ++b)
        w[static_cast<std::size_t>(m.dust.jd(b))] += m.source.ivnzyk(b);
    for (std::int32_t j = 1; j <= kNfd; ++j) {
        const auto n = static_cast<std::size_t>(j);
        k[n] = o.c_ext_si(j) + o.c_ext_ac(j) + (m.pah_opacity ? o.c_abs_pah(j) : 0.0);
        si[n] = o.c_abs_si(j);
        c[n] = o.c_abs_ac(j);
    }
    return DirectAbsorptionTable(w, k, si, c);
}

// --- directions -----------------------------------------------------------------------------

Vec3 square_direction(double r1, double r2, bool octant) {
    if (!octant) return isotropic_direction(r1, r2);
    const double mu = r1;
    const double s = std::sqrt(std::max(0.0, 1.0 - mu * mu));
    const double phi = 0.25 * kTwoPi * r2;
    Vec3 u{s * std::cos(phi), s * std::sin(phi), mu};
    for (double& v : u)
        v = std::max(v, kDirFloor);
    return u;
}

// --- the rays -------------------------------------------------------------------------------

namespace {

// A ray through the patch (i, j) of the direction square divided 2^level times more finely
// than at the first level, carrying that patch's share of the light.
struct RayTask {
    std::uint32_t i = 0, j = 0;
    int level = 0;
};

inline std::uint64_t mix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}
// A uniform number in [0, 1) from a hash.
inline double unit(std::uint64_t h) {
    return static_cast<double>(h >> 11) * 0x1.0p-53;
}
inline std::uint64_t task_key(const RayTask& t) {
    return mix64((static_cast<std::uint64_t>(t.level) << 58) ^
                 (static_cast<std::uint64_t>(t.i) << 29) ^ t.j);
}
inline double distance(const Vec3& p, const Vec3& o) {
    return std::sqrt((p[0] - o[0]) * (p[0] - o[0]) + (p[1] - o[1]) * (p[1] - o[1]) +
                     (p[2] - o[2]) * (p[2] - o[2]));
}

// What one ray absorbs in one cell, in packets of the run (before the counters' weights).
struct PendingDeposit {
    std::int32_t l = 0;
    double si = 0, c = 0;
    double tau_c = 0; // the cell's thin_cell_measure (its counters' weight W follows from it)
};

// The rays of one thread: the table, the model, and its figures.
//
// Which rays deposit, and why nothing is biased: the first-level rays cover the direction
// square in equal patches, each ray at a uniformly drawn point of its patch (a fixed hash), and
// a ray that meets a directly lit cell too small for the spacing of the rays there splits its
// patch in four and deposits nothing: the four rays, each at a uniform point of its quarter,
// trace the whole path again from the source. Only rays that never split (the leaves of the
// patch tree) deposit, each along its whole path; the leaves partition the square, and each
// leaf's point is drawn independently of the decisions that made the tree, so the sum is an
// unbiased estimate of every cell's heating. (Depositing a split ray's path up to the split
// point would not be: the point depends on the ray's own direction, and the cells its
// neighbours in the patch meet earlier would go without.) Where the direct light is spent
// (absorption per column below thin_heating of its unattenuated value) a refined ray ends with
// probability 3/4 and otherwise goes on for its parent's patch, four times its own: each of the
// four carries in expectation its own patch's light. A thinned ray splits no more (its ended
// siblings' deposits up to that point stand), so the tree stays a partition.
class RayTracer {
  public:
    RayTracer(const TransportModel& m, TransportShared& sh, const DirectAbsorptionTable& tab,
              std::int64_t packets, const DirectRaySettings& set)
        : m_(m), sh_(sh), tab_(tab), packets_(static_cast<double>(packets)), set_(set) {
        const DustOptics& o = m.optics;
        for (std::int32_t j = 1; j <= kNfd; ++j)
            kappa_max_ = std::max(kappa_max_, o.c_ext_si(j) + o.c_ext_ac(j) +
                                                  (m.pah_opacity ? o.c_abs_pah(j) : 0.0));
        domain_ = std::sqrt(m.grid.octant() ? 0.5 * kPi : 4.0 * kPi);
    }
    // Traces the first-level patch (i, j) and every ray split from it.
    void trace_patch(std::uint32_t i, std::uint32_t j, DirectHeatingFigures& fig) {
        stack_.clear();
        stack_.push_back({i, j, 0});
        while (!stack_.empty()) {
            const RayTask t = stack_.back();
            stack_.pop_back();
            if (trace_ray(t, fig)) commit(task_key(t), fig);
        }
    }

  private:
    // Follows one ray from the source to the grid's edge (or until its light is spent or the
    // roulette ends it), collecting what its dust absorbs in pending_. Returns false when the
    // ray split instead (its four rays are on the stack, pending_ is to be dropped).
    bool trace_ray(RayTask t, DirectHeatingFigures& fig) {
        const Grid& g = m_.grid;
        const std::uint64_t key = task_key(t);
        double side = patch_side(t.level);
        const double r1 = (t.i + unit(key)) * side, r2 = (t.j + unit(mix64(key))) * side;
        const Vec3 o{g.xorg, g.yorg, g.zorg};
        Ray r;
        r.p = o;
        r.u = square_direction(r1, r2, g.octant());
        g.check_near_border_gw(r.p, r.c);
        ++fig.rays;
        pending_.clear();
        bool thinned = false;
        double sigma = 0;                     // dust column from the source [g/cm^2]
        DirectAbsorption here = tab_.at(0.0); // the functions at sigma
        std::uint64_t roulette = key;
        std::array<bool, 3> low{}, high{};
        for (;;) {
            if (g.on_boundary(r.p, low, high)) return true;
            RayStep s;
            g.ray_step(r, s, m_.per_dgw);
            if (s.l != 0) {
                ++fig.crossings;
                const double rho = m_.cells.dicht(s.l);
                // Steps the transport's packets cannot interact in add no column and no deposit.
                if (kappa_max_ * rho * s.length >= kTauMin) {
                    const bool lit = here.heating >= set_.thin_heating;
                    if (lit && !thinned && t.level < set_.max_level &&
                        spacing(r.p, s.exit, o, side) * set_.rays_per_edge > s.edge) {
                        split(t);
                        return false;
                    }
                    if (!lit && t.level > 0) {
                        roulette = mix64(roulette ^ static_cast<std::uint64_t>(s.l));
                        if (unit(roulette) >= 0.25) return true;
                        --t.level;
                        side = patch_side(t.level);
                        thinned = true;
                    }
                    const double next_sigma = sigma + rho * s.length;
                    const DirectAbsorption next = tab_.at(next_sigma);
                    const double share = side * side;
                    pending_.push_back({s.l, share * (here.beyond_si - next.beyond_si),
                                        share * (here.beyond_c - next.beyond_c),
                                        thin_cell_measure(m_.optics, rho, s.edge)});
                    sigma = next_sigma;
                    here = next;
                    if (here.transmitted < set_.stop_transmitted) return true;
                }
            }
            g.advance_ray(r, s);
        }
    }

    // Ray spacing [cm] across the step from p to e at the patch side `side`.
    double spacing(const Vec3& p, const Vec3& e, const Vec3& o, double side) const {
        return 0.5 * (distance(p, o) + distance(e, o)) * domain_ * side;
    }

    // Adds the pending deposits of a ray that ended to the cell counters, each in units of its
    // cell's W and rounded without bias by a hash of the ray and the cell.
    void commit(std::uint64_t key, DirectHeatingFigures& fig) {
        for (const PendingDeposit& d : pending_) {
            // A segment thinner than the table's rounding could come out a hair below zero.
            const double si = std::max(0.0, d.si), c = std::max(0.0, d.c);
            fig.absorbed += si + c;
            const double w = static_cast<double>(absorption_weight(d.tau_c, true)) * packets_;
            const std::uint64_t h = mix64(key ^ static_cast<std::uint64_t>(d.l));
            const std::int64_t n_si = round_share(si * w, 1.0 - unit(h));
            const std::int64_t n_c = round_share(c * w, 1.0 - unit(mix64(h)));
            if (n_si != 0) sh_.add_nabssi(d.l, n_si);
            if (n_c != 0) sh_.add_nabsc(d.l, n_c);
        }
        pending_.clear();
    }

    void split(const RayTask& t) {
        for (std::uint32_t a = 0; a < 2; ++a)
            for (std::uint32_t b = 0; b < 2; ++b)
                stack_.push_back({2 * t.i + a, 2 * t.j + b, t.level + 1});
    }

    // Side of a patch at the level, in units of the direction square's side.
    double patch_side(int level) const {
        return 1.0 / (static_cast<double>(set_.first_rays) * std::ldexp(1.0, level));
    }

    const TransportModel& m_;
    TransportShared& sh_;
    const DirectAbsorptionTable& tab_;
    double packets_;
    DirectRaySettings set_;
    double kappa_max_ = 0;
    double domain_ = 0; // square root of the solid angle the source's packets fill [sr^1/2]
    std::vector<RayTask> stack_;
    std::vector<PendingDeposit> pending_;
};

// The share of the launched packets' light that the first flights deposited (their counters
// in packets, over the packets launched).
double counted_share(const Grid& g, const CellFields& cells, const DustOptics& o,
                     const FirstFlightCounters& ff, std::int64_t packets) {
    double sum = 0;
    g.for_each_cell([&](const CellLocation& c, const CellBox& b) {
        const auto l = static_cast<std::size_t>(c.lp);
        if (ff.si[l] == 0 && ff.c[l] == 0) return;
        const double w = static_cast<double>(
            absorption_weight(thin_cell_measure(o, cells.dicht(c.lp), b.edge), true));
        sum += static_cast<double>(ff.si[l] + ff.c[l]) / w;
    });
    return packets > 0 ? sum / static_cast<double>(packets) : 0.0;
}

} // namespace

int affordable_ray_levels(std::int64_t packets, const DirectRaySettings& set) {
    const double first = static_cast<double>(set.first_rays) * set.first_rays;
    int levels = 0;
    while (levels < set.max_level &&
           first * std::ldexp(1.0, 2 * (levels + 1)) <= static_cast<double>(packets))
        ++levels;
    return levels;
}

DirectHeatingFigures trace_direct_heating(const TransportModel& m, TransportShared& sh,
                                          const FirstFlightCounters& ff, std::int64_t packets,
                                          const DirectRaySettings& set) {
    const DirectAbsorptionTable tab = direct_absorption_table(m);
    DirectHeatingFigures total;
    const auto n = static_cast<std::int64_t>(set.first_rays);
    RegionErrors errors;
#pragma omp parallel
    {
        DirectHeatingFigures mine;
        RayTracer tracer(m, sh, tab, packets, set);
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t k = 0; k < n * n; ++k)
            if (!errors.failed())
                errors.run([&] {
                    tracer.trace_patch(static_cast<std::uint32_t>(k / n),
                                       static_cast<std::uint32_t>(k % n), mine);
                });
#pragma omp critical
        {
            total.rays += mine.rays;
            total.crossings += mine.crossings;
            total.absorbed += mine.absorbed;
        }
    }
    errors.rethrow();
    total.counted = counted_share(m.grid, m.cells, m.optics, ff, packets);
    return total;
}

} // namespace mc
