#include "observe/observing_pass.hpp"

#include "io/fortran_format.hpp"
#include "numerics/numerics.hpp"
#include "space/space.hpp"
#include "state/physical_constants.hpp"
#include "trace/progress_time.hpp"
#include "trace/trace.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <omp.h>

namespace mc {

namespace {

constexpr std::size_t kRows = kNfd + 1;
// Seed of the pass's streams (the transport's are seeded with 1234).
constexpr std::uint32_t kObservingSeed = 4242;
constexpr int kProgressRows = 10;

// Systematic sampling of the emitters with a floor. Emitter c is chosen with probability
//   p_c = (1 - xi) L_c / sum L + xi / N_emitters
// and a packet from it carries the weight L_c / (p_c N): its expected contribution, N p_c
// packets of that weight, is L_c whatever p_c is, so the estimate is unbiased for any xi < 1,
// while the floor xi / N_emitters gives faint cells packets that a choice in proportion to
// power alone would almost never send. The N packets are laid on the cumulative p_c with one
// random offset u (each cell receives floor(N C_c + u) - floor(N C_{c-1} + u) packets, which
// is N p_c on average): the same probabilities, but the counts are within one of their
// expectation instead of scattering like independent draws.
struct FloorSampler {
    double total = 0;          // sum of the emitters' powers
    std::int64_t emitters = 0; // emitters of non-zero power
    std::int64_t packets = 0;  // N
    double xi = 0.1;
    double offset = 0; // u in [0, 1)
    double probability(double power) const {
        return (1.0 - xi) * power / total + xi / static_cast<double>(emitters);
    }
    double weight(double power) const {
        return power / (probability(power) * static_cast<double>(packets));
    }
    // Packets of the emitter between cumulative probabilities c0 and c1.
    std::int64_t count(double c0, double c1) const {
        const double n = static_cast<double>(packets);
        return static_cast<std::int64_t>(std::floor(n * c1 + offset)) -
               static_cast<std::int64_t>(std::floor(n * c0 + offset));
    }
};

// A main cube of the grid: its cells are numbered first .. first + cells - 1.
struct Cube {
    int i = 0, j = 0, k = 0, n = 0;
    std::int32_t first = 0;
    double edge = 0;  // sub-cube edge [cm]
    double power = 0; // its cells' dust emission [packets of epak]
    std::int64_t emitting = 0;
    std::int32_t last = 0; // its last emitting cell (0: none)
    double c0 = 0, c1 = 0; // cumulative sampling probability before and after it
};

std::vector<Cube> grid_cubes(const Grid& g) {
    std::vector<Cube> cubes;
    for (int i = 1; i <= g.nx; ++i)
        for (int j = 1; j <= g.ny; ++j)
            for (int k = 1; k <= g.nz; ++k) {
                const int n = g.netz(i, j, k);
                if (n < 1) continue;
                cubes.push_back({i, j, k, n, g.get_lp(i, j, k, 1, 1, 1), g.dgw / n});
            }
    return cubes;
}

// Dust emission of cell lp [packets of epak], each species and their sum.
struct CellPower {
    double si = 0, c = 0;
    double total() const { return si + c; }
};
CellPower cell_power(const Parameter& p, std::int32_t lp, double edge) {
    const double rho = p.dicht(lp);
    if (rho <= 0) return {};
    const double mass = edge * edge * edge * rho;
    return {species_power(p, true, p.tsi(lp), mass), species_power(p, false, p.tc(lp), mass)};
}

// Per cube: its power, emitting cells and last emitting cell; per cell (power[lp - 1]) its
// power, kept so that the emission needs the temperature tables only for the cells that send
// packets (parallel over cubes).
void measure_cubes(const Parameter& p, std::vector<Cube>& cubes, std::vector<float>& power) {
    const auto n = static_cast<std::int64_t>(cubes.size());
    power.assign(static_cast<std::size_t>(std::max(p.isumuw, 0)), 0.0f);
#pragma omp parallel for schedule(dynamic, 16)
    for (std::int64_t c = 0; c < n; ++c) {
        Cube& q = cubes[static_cast<std::size_t>(c)];
        const std::int32_t cells = q.n * q.n * q.n;
        for (std::int32_t lp = q.first; lp < q.first + cells; ++lp) {
            const auto l = static_cast<float>(cell_power(p, lp, q.edge).total());
            power[static_cast<std::size_t>(lp - 1)] = l;
            if (l <= 0) continue;
            q.power += l;
            ++q.emitting;
            q.last = lp;
        }
    }
}

// Centre of cell lp of cube q.
Vec3 cell_centre(const Grid& g, const Cube& q, std::int32_t lp) {
    const std::int32_t s = lp - q.first;
    const std::int32_t u = s / (q.n * q.n), v = (s / q.n) % q.n, w = s % q.n;
    return {g.x(q.i) + (u + 0.5) * q.edge, g.y(q.j) + (v + 0.5) * q.edge,
            g.z(q.k) + (w + 0.5) * q.edge};
}

// A uniformly distributed point of the cell of centre c and edge h (three draws); the
// emission of a cell is uniform over it.
Vec3 point_in_cell(TraceContext& t, const Vec3& c, double h) {
    Vec3 p;
    for (int a = 0; a < 3; ++a)
        p[a] = c[a] + (t.draw() - 0.5) * h;
    return p;
}

// An isotropic direction from two draws; from the source into the octant in octant mode (the
// source sits in the corner of the mirror planes, so a packet toward another octant is the
// mirror image of one into this one). A cell emits over the whole sphere: the mirror planes
// reflect what moves toward them.
Vec3 emission_direction(TraceContext& t, bool from_source) {
    const double r1 = t.draw();
    const double r2 = t.draw();
    Vec3 u = isotropic_direction(r1, r2);
    if (from_source && t.m.grid.octant())
        for (double& c : u)
            c = std::fabs(c);
    return u;
}

// The row drawn from the cumulative probabilities cum[1..kNfd] (cum[kNfd] = 1).
std::int32_t draw_row(const std::vector<double>& cum, double r) {
    const auto it = std::lower_bound(cum.begin() + 1, cum.end(), r);
    return std::min<std::int32_t>(static_cast<std::int32_t>(it - cum.begin()), kNfd);
}

// Work space of one thread.
struct ThreadWork {
    std::vector<double> prob = std::vector<double>(kRows), cum = std::vector<double>(kRows);
    void accumulate() {
        double s = 0;
        cum[0] = 0;
        for (std::size_t j = 1; j < kRows; ++j) {
            s += prob[j];
            cum[j] = s;
        }
        for (std::size_t j = 1; j < kRows; ++j)
            cum[j] /= s;
    }
};

// Russian roulette after the emission peel-off. A grain or PAH packet of the pass is followed
// only for the light it scatters toward the observers (its emission has been seen whole at
// the peel-off, and an absorption ends it), and at wavelengths where the grains hardly scatter
// that is a tiny share of what it carries, while following it through the fine grid costs as
// much as anywhere. So it is followed with probability q = albedo / kAlbedoFollowed (at most 1,
// at least kFollowMin) and then carries w / q: the expected weight of what is followed is w at
// every row, so every estimate stays unbiased, and only the scattered light of the far
// infrared, a per-mille share there, gets noisier.
constexpr double kAlbedoFollowed = 0.1;
constexpr double kFollowMin = 0.02;
double follow_probability(const DustOptics& o, std::int32_t jf) {
    const double ext = o.c_ext_si(jf) + o.c_ext_ac(jf);
    if (!(ext > 0)) return 1.0;
    const double albedo = (o.c_sca_si(jf) + o.c_sca_ac(jf)) / ext;
    return std::clamp(albedo / kAlbedoFollowed, kFollowMin, 1.0);
}

// The roulette for packet pk (one draw when q < 1): whether it is followed, its weight raised
// to w / q if so.
bool followed(TraceContext& t, Packet& pk) {
    const double q = follow_probability(t.m.optics, pk.jf);
    if (q >= 1.0) return true;
    if (!(t.draw() < q)) return false;
    pk.weight /= q;
    return true;
}

// Sends n packets of weight w from a cell (centre c, edge h) whose row probabilities are in
// work.prob, peeled off at emission with the whole spectrum, then followed (with the roulette
// above) for their scatterings.
void emit_from_cell(TraceContext& t, PeelOff& peel, ThreadWork& work, const Vec3& c, double h,
                    std::int64_t n, double w, Light light) {
    work.accumulate();
    for (std::int64_t k = 0; k < n; ++k) {
        const Vec3 p = point_in_cell(t, c, h);
        const std::int32_t jf = draw_row(work.cum, t.draw());
        Packet pk = make_packet(p, emission_direction(t, false), jf, 0, light);
        pk.weight = w;
        peel.emission(t.tid, pk, work.prob.data());
        if (followed(t, pk)) fly_observing_packet(t, pk);
    }
}

// The pass's share of the packets for each kind of emitter, in proportion to their power; the
// source sends at least one packet per bin.
struct Shares {
    std::int64_t per_bin = 0, dust = 0, pah = 0;
};
Shares split_packets(std::int64_t n, double source, double dust, double pah) {
    const double total = source + dust + pah;
    if (!(total > 0)) return {1, 0, 0};
    Shares s;
    s.per_bin = std::max<std::int64_t>(1, std::llround(n * source / total / kNf));
    s.dust = dust > 0 ? std::max<std::int64_t>(1, std::llround(n * dust / total)) : 0;
    s.pah = pah > 0 ? std::max<std::int64_t>(1, std::llround(n * pah / total)) : 0;
    return s;
}

// Everything the threads share in the pass.
struct Pass {
    State& s;
    PeelOff& peel;
    RandomSource& rng;
    TransportShared sh;
    TransportModel model;
    PathEvents events;
    int nthreads;
    RegionErrors errors;
    Pass(State& state, PeelOff& p, RandomSource& r)
        : s(state), peel(p), rng(r), sh(state), model(transport_model(state)),
          nthreads(transport_threads(r)) {
        model.pah_events = false;
        model.observing = true;
        events.add(peel);
    }
    // Runs f(context, first, last) on the thread team over a static split of [0, n).
    template <class F> void parallel(std::int64_t n, F&& f) {
#pragma omp parallel num_threads(nthreads)
        {
            const int tid = omp_get_thread_num();
            const auto [first, last] = static_block(n, omp_get_num_threads(), tid);
            errors.run([&] {
                TraceContext t(model, sh, events, rng, tid);
                f(t, first, last);
            });
        }
        errors.rethrow();
    }
};

// Progress rows: one per tenth of the pass's packets, like the transport's table.
class Progress {
  public:
    explicit Progress(std::int64_t total)
        : total_(total), start_(std::chrono::steady_clock::now()) {
        std::cout << io::list_line({"  progress   packets done"});
    }
    void done(std::int64_t n) {
        done_ += n;
        clock_.record(seconds_since(start_), done_);
        while (row_ < kProgressRows && done_ * kProgressRows >= (row_ + 1) * total_) {
            ++row_;
            std::cout << io::fmt("(2x,i2,a3,1x,i2,2x,i14)", {row_, "/", kProgressRows, done_})
                      << std::flush;
            const double elapsed = seconds_since(start_);
            const double left = clock_.estimate(total_).left;
            std::cerr << io::fmt("(' observing: elapsed',f10.1,' s, time left about',f10.1,' s')",
                                 {elapsed, std::max(left, 0.0)})
                      << std::flush;
        }
    }
    double seconds() const { return seconds_since(start_); }

  private:
    std::int64_t total_, done_ = 0;
    int row_ = 0;
    TimeLeftEstimator clock_; // the recent rate: the pass's emitters differ in cost
    std::chrono::steady_clock::time_point start_;
};

// Source packets: per bin `per_bin` packets of weight ivnzyk / per_bin each. Their direct light
// is the peel-off's deterministic one; what they add besides is their scattered light, so
// they too are followed with the roulette of the grains' packets.
void emit_source(Pass& ps, std::int64_t per_bin, Progress& progress) {
    const Parameter& p = ps.s.par;
    const Vec3 src{p.xorg, p.yorg, p.zorg};
    constexpr int kChunks = 5;
    for (int chunk = 0; chunk < kChunks; ++chunk) {
        const std::int32_t b0 = 1 + chunk * kNf / kChunks, b1 = (chunk + 1) * kNf / kChunks;
        const std::int64_t n = per_bin * (b1 - b0 + 1);
        ps.parallel(n, [&](TraceContext& t, std::int64_t first, std::int64_t last) {
            for (std::int64_t k = first; k < last && !ps.errors.failed(); ++k) {
                const auto ifr = static_cast<std::int32_t>(b0 + k / per_bin);
                Packet pk =
                    make_packet(src, emission_direction(t, true), p.jd(ifr), ifr, Light::Direct);
                pk.weight = static_cast<double>(p.ivnzyk(ifr)) / static_cast<double>(per_bin);
                ps.peel.source_emission(t.tid, pk, false);
                if (followed(t, pk)) fly_observing_packet(t, pk);
            }
        });
        progress.done(n);
    }
}

// Dust packets from every emitting cell, the cubes in chunks of about a tenth of the packets
// each. Within a chunk each thread takes the cells whose cumulative probability starts in its
// equal share of the chunk's, so the threads send equal numbers of packets even where one cube
// (the lit inner wall) holds most of the chunk's power; a thread scans only the cubes that
// overlap its share. The split is static: a run with a given number of threads repeats, and on
// one thread the cells are visited in their order as before.
void emit_dust(Pass& ps, const std::vector<Cube>& cubes, const std::vector<float>& power,
               const FloorSampler& fs, Progress& progress) {
    const Parameter& p = ps.s.par;
    std::size_t c = 0;
    for (int chunk = 1; chunk <= kProgressRows && c < cubes.size(); ++chunk) {
        const double end = static_cast<double>(chunk) / kProgressRows;
        std::size_t c_end = c;
        while (c_end < cubes.size() && (chunk == kProgressRows || cubes[c_end].c0 < end))
            ++c_end;
        if (c_end == c) continue;
        const double p0 = cubes[c].c0, width = std::max(cubes[c_end - 1].c1 - p0, 1e-300);
        const auto owner = [&](double cum) {
            const auto t = static_cast<std::int64_t>(std::floor((cum - p0) / width * ps.nthreads));
            return std::clamp<std::int64_t>(t, 0, ps.nthreads - 1);
        };
        std::int64_t launched = 0;
        ps.parallel(ps.nthreads, [&](TraceContext& t, std::int64_t first, std::int64_t last) {
            ThreadWork work;
            std::int64_t mine = 0;
            for (std::size_t q = c; q < c_end && !ps.errors.failed(); ++q) {
                const Cube& cube = cubes[q];
                // Cubes whose probabilities lie wholly outside this thread's share.
                if (cube.last == 0 || owner(cube.c1) < first || owner(cube.c0) >= last) continue;
                double cum = cube.c0;
                for (std::int32_t lp = cube.first; lp <= cube.last; ++lp) {
                    const double total = power[static_cast<std::size_t>(lp - 1)];
                    if (total <= 0) continue;
                    const double next = lp == cube.last ? cube.c1 : cum + fs.probability(total);
                    const std::int64_t n = fs.count(cum, next);
                    const std::int64_t who = owner(cum);
                    cum = next;
                    if (n <= 0 || who < first || who >= last) continue;
                    // The species' shares of the cell's power (the weight keeps the stored
                    // total, with which the cell was chosen).
                    const CellPower l = cell_power(p, lp, cube.edge);
                    cell_emission_probabilities(p, l.si, p.tsi(lp), l.c, p.tc(lp),
                                                work.prob.data());
                    emit_from_cell(t, ps.peel, work, cell_centre(p, cube, lp), cube.edge, n,
                                   fs.weight(total), Light::Dust);
                    mine += n;
                }
            }
            std::atomic_ref<std::int64_t>(launched).fetch_add(mine, std::memory_order_relaxed);
        });
        progress.done(launched);
        c = c_end;
    }
}

// PAH packets from every emitting cell, with the same sampling.
std::int64_t emit_pah(Pass& ps, const std::vector<PahCellEmission>& pah, const FloorSampler& fs,
                      Progress& progress) {
    const Parameter& p = ps.s.par;
    // Cumulative probabilities of the cells, in their order.
    std::vector<double> cum(pah.size() + 1, 0.0);
    for (std::size_t c = 0; c < pah.size(); ++c)
        cum[c + 1] = cum[c] + (pah[c].packets > 0 ? fs.probability(pah[c].packets) : 0.0);
    cum.back() = 1.0;
    std::int64_t launched = 0;
    ps.parallel(static_cast<std::int64_t>(pah.size()), [&](TraceContext& t, std::int64_t first,
                                                           std::int64_t last) {
        ThreadWork work;
        FixedArray<double, kNfd> sigma;
        PahGrid g;
        std::int64_t mine = 0;
        for (std::int64_t c = first; c < last && !ps.errors.failed(); ++c) {
            const PahCellEmission& e = pah[static_cast<std::size_t>(c)];
            const std::int64_t n =
                fs.count(cum[static_cast<std::size_t>(c)], cum[static_cast<std::size_t>(c) + 1]);
            if (n <= 0 || e.packets <= 0) continue;
            g.tem = e.tem;
            const double total = pah_emission_spectrum(p, g, e.pw, sigma);
            if (!(total > 0)) continue;
            work.prob[0] = 0;
            work.prob[1] = sigma(1) / total;
            for (std::int32_t j = 2; j <= kNfd; ++j)
                work.prob[static_cast<std::size_t>(j)] = (sigma(j) - sigma(j - 1)) / total;
            const CellBox b = p.cell_box(e.lp);
            emit_from_cell(t, ps.peel, work, b.centre, b.edge, n, fs.weight(e.packets), Light::Pah);
            mine += n;
        }
        std::atomic_ref<std::int64_t>(launched).fetch_add(mine, std::memory_order_relaxed);
    });
    progress.done(launched);
    return launched;
}

} // namespace

std::int64_t transport_scatterings(const Parameter& p) {
    std::int64_t n = 0;
    for (std::int32_t l = 1; l <= p.isumuw; ++l)
        n += p.isca(l);
    return n;
}

double species_power(const Parameter& p, bool silicate, double t, double mass) {
    if (!(t > 0) || !(mass > 0)) return 0.0;
    const auto& qb = silicate ? p.qbsi : p.qbc;
    // The interval the temperature was interpolated in: qb rises with td, so the interval of t
    // in td is the one of the power in qb (clamped alike at the table's ends).
    const int lo = std::clamp(locat(p.td.data(), kNtd, t), 1, kNtd - 1), hi = lo + 1;
    const double e = qb(lo) + (t - p.td(lo)) * (qb(hi) - qb(lo)) / (p.td(hi) - p.td(lo));
    return std::max(0.0, e) * kFourPi * mass / p.epak;
}

void cell_emission_probabilities(const Parameter& p, double l_si, double t_si, double l_c,
                                 double t_c, double* prob) {
    std::fill(prob, prob + kRows, 0.0);
    const auto add = [&](double power, double t, const auto& kabs) {
        if (!(power > 0) || !(t > 0)) return;
        double sum = 0;
        for (std::int32_t j = 1; j <= kNfd; ++j)
            sum += kabs(j) * bpl(p.fd(j), p.fd3(j), t) * p.dfd(j);
        if (!(sum > 0)) return;
        const double f = power / sum;
        for (std::int32_t j = 1; j <= kNfd; ++j)
            prob[j] += f * kabs(j) * bpl(p.fd(j), p.fd3(j), t) * p.dfd(j);
    };
    add(l_si, t_si, p.c_abs_si);
    add(l_c, t_c, p.c_abs_ac);
    double total = 0;
    for (std::int32_t j = 1; j <= kNfd; ++j)
        total += prob[j];
    if (total > 0)
        for (std::int32_t j = 1; j <= kNfd; ++j)
            prob[j] /= total;
}

void observing_streams(const RandomSource& transport, RandomSource& r) {
    r.streams = transport.streams;
    r.use_shared = transport.streams.count < 1;
    for (std::int32_t s = 0; s < r.streams.count; ++s)
        init_state(r.streams, kObservingSeed, s);
}

ObservingFigures observe_converged_state(State& s, const std::vector<PahCellEmission>& pah,
                                         PeelOff& peel, const ObservingSettings& settings,
                                         RandomSource& rng) {
    Parameter& p = s.par;
    peel.begin_transport(p.jpah != 0);
    Pass ps(s, peel, rng);
    std::vector<Cube> cubes = grid_cubes(p);
    std::vector<float> power;
    measure_cubes(p, cubes, power);
    ObservingFigures fig;
    std::int64_t emitting = 0;
    for (const Cube& q : cubes) {
        fig.dust_power += q.power;
        emitting += q.emitting;
    }
    std::int64_t pah_cells = 0;
    for (const PahCellEmission& e : pah)
        if (e.packets > 0) {
            fig.pah_power += e.packets;
            ++pah_cells;
        }
    double source = 0;
    for (std::int32_t k = 1; k <= kNf; ++k)
        source += p.ivnzyk(k);
    const std::int64_t n =
        settings.packets > 0
            ? settings.packets
            : std::max<std::int64_t>(10 * kNf, static_cast<std::int64_t>(source / 2));
    const std::int64_t scatterings = settings.transport_scatterings >= 0
                                         ? settings.transport_scatterings
                                         : transport_scatterings(p);
    const Shares sh = split_packets(n, std::min(source, static_cast<double>(scatterings)),
                                    fig.dust_power, fig.pah_power);
    // One offset u in [0, 1) per kind of emitter, from the first stream of the pass.
    const auto offset = [&rng] { return std::fmod(rng.get_random(0), 1.0); };
    const FloorSampler dust{fig.dust_power, emitting, sh.dust, settings.floor_share, offset()};
    const FloorSampler pahs{fig.pah_power, pah_cells, sh.pah, settings.floor_share, offset()};
    double cum = 0;
    for (Cube& q : cubes) {
        q.c0 = cum;
        if (q.emitting > 0)
            cum += (1.0 - dust.xi) * q.power / dust.total +
                   dust.xi * static_cast<double>(q.emitting) / static_cast<double>(emitting);
        q.c1 = cum;
    }
    // The sum of all probabilities is 1 up to rounding: the last emitting cube ends exactly
    // there, so that the pass sends exactly its packets.
    for (auto q = cubes.rbegin(); q != cubes.rend(); ++q) {
        q->c1 = 1.0;
        if (q->emitting > 0) break;
        q->c0 = 1.0;
    }

    std::cout << io::list_line({" Observing pass from the converged state:"})
              << io::fmt("(a,i12,a,i12,a,i12,a)", {"   packets: source ", sh.per_bin * kNf,
                                                   ", dust ", sh.dust, ", PAH ", sh.pah, ""});
    Progress progress(sh.per_bin * kNf + sh.dust + sh.pah);
    emit_source(ps, sh.per_bin, progress);
    fig.source = sh.per_bin * kNf;
    if (sh.dust > 0) {
        emit_dust(ps, cubes, power, dust, progress);
        fig.dust = sh.dust;
    }
    if (sh.pah > 0) fig.pah = emit_pah(ps, pah, pahs, progress);
    fig.seconds = progress.seconds();
    std::cerr << io::fmt("(' observing: done in',f10.1,' s')", {fig.seconds}) << std::flush;
    return fig;
}

} // namespace mc
