// The direct heating of every cell from the source's unscattered light, by rays from the
// source and one tabulated function of the dust column (see direct_heating.hpp).
#include "trace/direct_heating.hpp"

#include "io/stop.hpp"
#include "numerics/numerics.hpp"
#include "source/source.hpp"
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

DirectAbsorptionTable launched_light_table(const TransportModel& m) {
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

namespace {

// Linear interpolation in frequency in a table of increasing frequencies f(1..n) (1-based
// arrays), constant beyond both ends.
double linear_in_frequency(const double* f, const double* v, std::int32_t n, double nu) {
    if (nu <= f[0]) return v[0];
    if (nu >= f[n - 1]) return v[n - 1];
    const std::int32_t j = locat(f, n, nu); // f(j) < nu <= f(j + 1), 1-based
    const double t = (nu - f[j - 1]) / (f[j] - f[j - 1]);
    return v[j - 1] + t * (v[j] - v[j - 1]);
}

// Frequencies [Hz] between which the source's light is summed: the efficiency table's points,
// the dust rows and the source bins' edges (where a tabulated spectrum jumps), all within the
// efficiency table's range, increasing.
std::vector<double> source_light_breaks(const TransportModel& m, const GrainTables& t) {
    const double lo = t.frmrn(1), hi = t.frmrn(t.mm);
    std::vector<double> nu;
    for (std::int32_t k = 1; k <= t.mm; ++k)
        nu.push_back(t.frmrn(k));
    for (std::int32_t j = 1; j <= kNfd; ++j)
        nu.push_back(m.dust.fd(j));
    for (std::int32_t b = 1; b <= kNf; ++b) {
        nu.push_back(m.source.fr(b) - 0.5 * m.source.dfr(b));
        nu.push_back(m.source.fr(b) + 0.5 * m.source.dfr(b));
    }
    std::erase_if(nu, [&](double f) { return !(f >= lo && f <= hi); });
    std::sort(nu.begin(), nu.end());
    nu.erase(std::unique(nu.begin(), nu.end()), nu.end());
    return nu;
}

} // namespace

DirectAbsorptionTable source_light_table(const TransportModel& m, const GrainTables& t) {
    // Midpoint sums on kSteps equal steps between neighbouring breaks: the table is sampled at
    // about 100 points per decade of frequency, where the Planck tail changes by a few per cent.
    constexpr int kSteps = 4;
    if (t.mm < 2 || t.frmrn.size() < static_cast<std::size_t>(t.mm))
        throw Stop(" the direct heating by rays needs the efficiency table's opacities", false, 1);
    const std::vector<double> nu = source_light_breaks(m, t);
    const DustOptics& o = m.optics;
    const double* ft = t.frmrn.data();
    const double* fd = m.dust.fd.data();
    std::vector<double> w(1, 0.0), k(1, 0.0), si(1, 0.0), c(1, 0.0);
    for (std::size_t i = 0; i + 1 < nu.size(); ++i) {
        const double step = (nu[i + 1] - nu[i]) / kSteps;
        for (int n = 0; n < kSteps; ++n) {
            const double f = nu[i] + (n + 0.5) * step;
            const double light = source_lnu(m.source, f) * step;
            if (!(light > 0)) continue;
            const double abs_si = linear_in_frequency(ft, t.k_abs_si.data(), t.mm, f);
            const double abs_c = linear_in_frequency(ft, t.k_abs_ac.data(), t.mm, f);
            double ext = abs_si + abs_c + linear_in_frequency(ft, t.k_sca_si.data(), t.mm, f) +
                         linear_in_frequency(ft, t.k_sca_ac.data(), t.mm, f);
            if (m.pah_opacity) {
                const bool on_dust_grid = f >= fd[0] && f <= fd[kNfd - 1];
                ext += on_dust_grid ? linear_in_frequency(fd, o.c_abs_pah.data(), kNfd, f)
                                    : linear_in_frequency(ft, t.k_abs_pah.data(), t.mm, f);
            }
            w.push_back(light);
            k.push_back(ext);
            si.push_back(abs_si);
            c.push_back(abs_c);
        }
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

// A ray through the patch (i, j) of the direction square divided into (first_rays 2^level)^2
// equal patches, carrying that patch's share of the light.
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

// The rays of one thread: the table, the model, and its figures.
//
// Why nothing is biased: the rays cover the direction square in equal patches, each ray at a
// uniformly drawn point of its patch (a fixed hash), so each carries in expectation its own
// patch's light. Where the direct light is spent (absorption per column below thin_heating of
// its unattenuated value) a ray ends with probability 3/4 and otherwise goes on for the patch
// four times its own (the roulette): in expectation it still carries its own patch's light, so
// the estimate stays unbiased while the rays thin out behind the lit surfaces. (Rays are not
// split where the cells become small: a patch would then be estimated by one ray only if that
// ray's own path met no small lit cell, a selection of paths; a first version that let a split
// ray keep its deposits up to the split point left the exact shell's innermost cells 0.7 % too
// cold.)
class RayTracer {
  public:
    RayTracer(const TransportModel& m, TransportShared& sh, const DirectAbsorptionTable& tab,
              std::int64_t packets, const DirectRaySettings& set)
        : m_(m), sh_(sh), tab_(tab), packets_(static_cast<double>(packets)), set_(set) {
        const DustOptics& o = m.optics;
        for (std::int32_t j = 1; j <= kNfd; ++j)
            kappa_max_ = std::max(kappa_max_, o.c_ext_si(j) + o.c_ext_ac(j) +
                                                  (m.pah_opacity ? o.c_abs_pah(j) : 0.0));
    }

    // Follows one ray from the source to the grid's edge (or until its light is spent or the
    // roulette ends it), adding what its dust absorbs to the cell counters.
    void trace_ray(RayTask t, DirectHeatingFigures& fig) {
        const Grid& g = m_.grid;
        const std::uint64_t key = task_key(t);
        double side = patch_side(t.level);
        const double r1 = (t.i + unit(key)) * side, r2 = (t.j + unit(mix64(key))) * side;
        ++fig.rays;
        double sigma = 0;                     // dust column from the source [g/cm^2]
        DirectAbsorption here = tab_.at(0.0); // the functions at sigma
        std::uint64_t roulette = key;
        // The density and counters of the cells ahead are fetched while this one is worked on:
        // along x neighbouring cells of a finely divided cube lie far apart in memory.
        const auto fetch = [this](std::int32_t l) {
            __builtin_prefetch(&m_.cells.dicht(l));
            __builtin_prefetch(sh_.nabssi_address(l), 1);
            __builtin_prefetch(sh_.nabsc_address(l), 1);
        };
        const auto cell = [&](std::int32_t l, double length, double edge) {
            ++fig.crossings;
            const double rho = m_.cells.dicht(l);
            // Steps the transport's packets cannot interact in add no column and no deposit.
            if (!(kappa_max_ * rho * length >= kTauMin)) return true;
            if (here.heating < set_.thin_heating && t.level > 0) {
                roulette = mix64(roulette ^ static_cast<std::uint64_t>(l));
                if (unit(roulette) >= 0.25) return false;
                --t.level;
                side = patch_side(t.level);
            }
            const double next_sigma = sigma + rho * length;
            const DirectAbsorption after = tab_.at(next_sigma);
            const double share = side * side;
            deposit(l, share * (here.beyond_si - after.beyond_si),
                    share * (here.beyond_c - after.beyond_c),
                    thin_cell_measure(m_.optics, rho, edge), key, fig);
            sigma = next_sigma;
            here = after;
            return !(here.transmitted < set_.stop_transmitted);
        };
        g.walk_line_ahead({g.xorg, g.yorg, g.zorg}, square_direction(r1, r2, g.octant()), fetch,
                          cell);
    }

  private:
    // Adds a ray's absorbed shares (of the launched packets) to cell l's counters in units of
    // its W (from tau_c), rounded without bias by a hash of the ray and the cell.
    void deposit(std::int32_t l, double si, double c, double tau_c, std::uint64_t key,
                 DirectHeatingFigures& fig) {
        // A segment thinner than the table's rounding could come out a hair below zero.
        si = std::max(0.0, si);
        c = std::max(0.0, c);
        fig.absorbed += si + c;
        const double w = static_cast<double>(absorption_weight(tau_c, true)) * packets_;
        const std::uint64_t h = mix64(key ^ static_cast<std::uint64_t>(l));
        const std::int64_t n_si = round_share(si * w, 1.0 - unit(h));
        const std::int64_t n_c = round_share(c * w, 1.0 - unit(mix64(h)));
        if (n_si != 0) sh_.add_nabssi(l, n_si);
        if (n_c != 0) sh_.add_nabsc(l, n_c);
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
};

// The share of the launched packets' light that the first flights deposited (their counters
// in packets, over the packets launched).
double counted_share(const Grid& g, const CellFields& cells, const DustOptics& o,
                     const FirstFlightCounters& ff, std::int64_t packets) {
    double sum = 0;
    g.for_each_cell([&](const CellLocation& c, const CellBox& b) {
        const std::int32_t l = c.lp;
        if (ff.si(l) == 0 && ff.c(l) == 0) return;
        const double w = static_cast<double>(
            absorption_weight(thin_cell_measure(o, cells.dicht(c.lp), b.edge), true));
        sum += static_cast<double>(ff.si(l) + ff.c(l)) / w;
    });
    return packets > 0 ? sum / static_cast<double>(packets) : 0.0;
}

} // namespace

int affordable_ray_level(std::int64_t packets, const DirectRaySettings& set) {
    const double first = static_cast<double>(set.first_rays) * set.first_rays;
    int level = 0;
    while (level < set.max_level &&
           first * std::ldexp(1.0, 2 * (level + 1)) <= static_cast<double>(packets))
        ++level;
    return level;
}

DirectHeatingFigures trace_direct_heating(const TransportModel& m, TransportShared& sh,
                                          const FirstFlightCounters& ff, std::int64_t packets,
                                          const DirectAbsorptionTable& tab,
                                          const DirectRaySettings& set) {
    DirectHeatingFigures total;
    const std::int64_t n = static_cast<std::int64_t>(set.first_rays) << set.level;
    RegionErrors errors;
#pragma omp parallel
    {
        DirectHeatingFigures mine;
        RayTracer tracer(m, sh, tab, packets, set);
        // One row of patches per task: rows near the octant's pole cost as much as others.
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t i = 0; i < n; ++i)
            if (!errors.failed())
                errors.run([&] {
                    for (std::int64_t j = 0; j < n; ++j)
                        tracer.trace_ray({static_cast<std::uint32_t>(i),
                                          static_cast<std::uint32_t>(j), set.level},
                                         mine);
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
