// The source emission: every source frequency bin sends the same number of packets of the
// same energy, from the last bin to the first, each bin on the whole thread team.
#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "random/sobol.hpp"
#include "space/space.hpp"
#include "state/physical_constants.hpp"
#include "trace/direct_heating.hpp"
#include "trace/progress_time.hpp"
#include "trace/trace.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <omp.h>

namespace mc {

namespace {

constexpr int kProgressDivisor = 10;

// Whether the progress row before bin ifr is printed, and its numerator.
bool progress_row(std::int32_t ifr, std::int32_t nf, int& numerator) {
    if (ifr >= nf - 4) {
        numerator = 0;
        return true;
    }
    const int step = nf / kProgressDivisor;
    if (kProgressDivisor < nf && step > 0 && ifr % step == 0) {
        numerator = (kProgressDivisor + 1) - ifr / step;
        return true;
    }
    return false;
}

// The direct heating by rays, of the source's own spectrum, in place of the first flights'
// deposits, with its figures.
void replace_first_flights(const TransportModel& model, const GrainTables& tables,
                           TransportShared& sh, const FirstFlightCounters& ff,
                           std::int64_t packets) {
    const auto start = std::chrono::steady_clock::now();
    sh.keep_first_flights_apart(nullptr);
    DirectRaySettings set;
    set.level = affordable_ray_level(packets, set);
    const DirectHeatingFigures f =
        trace_direct_heating(model, sh, ff, packets, source_light_table(model, tables), set);
    std::cout << io::fmt("(a,i10,a,i12,a,f9.6,a,f9.6,a,f7.1,a)",
                         {" Direct heating by rays:", f.rays, " rays,", f.crossings,
                          " cells crossed, absorbed share", f.absorbed, " (first flights counted",
                          f.counted, ")", seconds_since(start), " s"});
}

// Launches packet number `index` of the run (counted from 0 over all bins in launch order),
// of bin ifr, on thread t: isotropic from the source (into the octant in octant mode), at the
// bin's dust wavelength. Its direction is point `index` of the shifted Sobol' sequence
// (stratified launches) or drawn from the thread's stream (r1, r2).
//
// Why stratified: a cell of the lit inner wall subtends a tiny solid angle and catches a few
// dozen direct packets in a whole run; with independent directions their number and their
// wavelengths (the bins they come from) scatter by tens of per cent, and so does the wall's
// temperature, and the Wien side of its emission turns that scatter into a near-infrared excess
// that shrinks only as 1/packets. The sequence puts one packet of every aligned block of 2^m
// launches into each elementary interval of area 2^-m of the direction square: a small patch
// of the sky receives its packets at nearly even intervals of the launch order, i.e. from bins
// spread evenly over the spectrum, and nearly exactly as many as its solid angle asks for.
// Every single direction is still uniform over the sphere, so every estimate stays unbiased.
void launch_packet(TraceContext& t, std::int32_t ifr, std::uint64_t index,
                   const DigitalShift& shift) {
    const Grid& g = t.m.grid;
    Vec3 u;
    if (t.m.sw.stratified_launch) {
        u = stratified_direction(index, shift, g.octant());
    } else {
        const double r1 = t.draw();
        const double r2 = t.draw();
        u = isotropic_direction(r1, r2);
        if (g.octant())
            for (double& c : u)
                c = std::fabs(c);
    }
    Packet pk = make_packet({g.xorg, g.yorg, g.zorg}, u, t.m.dust.jd(ifr), ifr, Light::Direct);
    t.events.source_emission(t.tid, pk, false);
    go_trace(t, pk);
}

// The packets of bin ifr, split statically among the threads; first_index is the run's launch
// number of its first packet.
void launch_bin(const TransportModel& model, TransportShared& sh, const PathEvents& events,
                RandomSource& rng, std::int32_t packets, std::int32_t ifr, std::int64_t first_index,
                const DigitalShift& shift, int nthreads, RegionErrors& errors) {
#pragma omp parallel num_threads(nthreads)
    {
        const int tid = omp_get_thread_num();
        const auto [first, last] = static_block(packets, omp_get_num_threads(), tid);
        errors.run([&] {
            TraceContext t(model, sh, events, rng, tid);
            for (std::int64_t k = first; k < last && !errors.failed(); ++k)
                launch_packet(t, ifr, static_cast<std::uint64_t>(first_index + k), shift);
            sh.count_crossings(t.crossings);
        });
    }
    errors.rethrow();
}

// The random shift of the run's launch sequence: 64 bits per coordinate from 16-bit pieces of
// eight draws of thread 0's stream (a draw carries 24 significant bits).
DigitalShift draw_launch_shift(RandomSource& rng) {
    const auto bits = [&rng] {
        std::uint64_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const double r = rng.get_random(0);
            v = (v << 16) | std::min<std::uint64_t>(static_cast<std::uint64_t>(r * 65536.0), 65535);
        }
        return v;
    };
    DigitalShift s;
    s.x = bits();
    s.y = bits();
    return s;
}

void print_summary(const CellFields& c, std::int32_t ncells, const RunMonitors& m) {
    std::cout << io::list_line({" Number of photons in gas: ", m.iabsgas});
    std::int64_t destroyed = 0;
    for (std::int32_t l = 1; l <= ncells; ++l)
        if (c.inopah(l) == 1) ++destroyed;
    std::cout << io::list_line({" Number of X-ray destructions:", destroyed});
    if (m.nlost > 0)
        std::cout << io::list_line({" Packets lost on an undefined position (NaN):", m.nlost});
}

} // namespace

std::int64_t UntouchedCells::count(const TransportShared& sh, const CellFields& m,
                                   std::int32_t ncells, double simass, double acmass) {
    if (ncells <= 0) return 0;
    const std::int64_t words = (static_cast<std::int64_t>(ncells) + 63) / 64;
    if (!counted_) {
        si_.assign(static_cast<std::size_t>(words), 0);
        c_.assign(static_cast<std::size_t>(words), 0);
    }
    const bool first = !counted_;
    counted_ = true;
    std::int64_t u = 0;
    // Word w holds cells 64 w + 1 .. 64 w + 64; each word is read and written by one thread.
#pragma omp parallel for schedule(static) reduction(+ : u)
    for (std::int64_t w = 0; w < words; ++w) {
        std::uint64_t si = 0, c = 0;
        const auto l0 = static_cast<std::int32_t>(64 * w + 1);
        const auto l1 = static_cast<std::int32_t>(std::min<std::int64_t>(ncells, 64 * w + 64));
        const auto bit = [l0](std::int32_t l) { return std::uint64_t{1} << (l - l0); };
        if (first) {
            for (std::int32_t l = l0; l <= l1; ++l) {
                if (sh.nabssi(l) == 0 && m.dicht(l) * simass != 0) si |= bit(l);
                if (sh.nabsc(l) == 0 && m.dicht(l) * acmass != 0) c |= bit(l);
            }
        } else {
            // A word of touched cells costs one test; in a word that still holds untouched
            // ones each cell is tested in turn (most are while few packets have flown).
            const auto keep = [&](std::uint64_t bits, bool silicate) {
                std::uint64_t out = 0;
                if (bits == 0) return out;
                for (std::int32_t l = l0; l <= l1; ++l)
                    if ((bits & bit(l)) != 0 && (silicate ? sh.nabssi(l) : sh.nabsc(l)) == 0)
                        out |= bit(l);
                return out;
            };
            si = keep(si_[static_cast<std::size_t>(w)], true);
            c = keep(c_[static_cast<std::size_t>(w)], false);
        }
        si_[static_cast<std::size_t>(w)] = si;
        c_[static_cast<std::size_t>(w)] = c;
        u += std::popcount(si) + std::popcount(c);
    }
    return u;
}

Vec3 stratified_direction(std::uint64_t index, const DigitalShift& shift, bool octant) {
    const auto [r1, r2] = sobol_point(index, shift);
    // In octant mode the square maps onto the octant alone, area for area: folding the whole
    // sphere into it would lay eight reflected copies of the point set over one another and
    // lose much of their evenness.
    return square_direction(r1, r2, octant);
}

void check_asymmetry_parameters(const DustOptics& m, const DustGrid& d, const RunSwitches& sw) {
    if (sw.i_iso != 1) return;
    for (std::int32_t j = 1; j <= kNfd; ++j)
        if (!(std::fabs(m.g_ac(j)) < 1.0) || !(std::fabs(m.g_si(j)) < 1.0)) {
            std::cout << io::list_line(
                {" g_ac, g_si, wavelength [micron]:", m.g_ac(j), m.g_si(j), d.welmud(j)});
            stop("g outside allowed range");
        }
}

void traceopenmp(State& s, const std::vector<Estimator*>& extra) {
    Parameter& m = s.par;
    check_asymmetry_parameters(m, m, m);
    if (!s.rng.use_shared && s.rng.streams.count < 1) stop("no random streams for the transport");
    if (m.jpah == 1) s.pah.allocate();
    const std::int32_t ncells = m.netsum.v.empty() ? 0 : m.netsum(m.nx, m.ny, m.nz);
    std::cout << io::list_line({" Method: Bjorkman & Wood (2003)"});
    if (!m.random_walk)
        std::cout << io::list_line({" Random walk off (--no-random-walk): thick cells are crossed"
                                    " by ordinary steps"});
    if (!m.path_length_everywhere)
        std::cout << io::list_line({" Discrete absorptions in thick cells (--discrete-thick-cells):"
                                    " path lengths collected in thin cells only"});
    std::cout << io::list_line({"  progress    micron     #UW_noabs    #PAH_abs  Tmax [K]"});
    m.iabsgas = 0;
    const io::Format row("(2x,i2,a3,1x,i2, 4x, f7.3,2x,i12,1x,i8,4x,f8.1)");
    const int nthreads = transport_threads(s.rng);
    TransportShared sh(s);
    TransportModel model = transport_model(s);
    model.first_flights_apart = direct_heating_traced(m);
    std::unique_ptr<FirstFlightCounters> first_flights;
    if (model.first_flights_apart) {
        first_flights = std::make_unique<FirstFlightCounters>(ncells);
        sh.keep_first_flights_apart(first_flights.get());
    }
    EscapeBins escapes(m, sh);
    PathEvents events;
    events.add(escapes);
    for (Estimator* e : extra)
        events.add(*e);
    RegionErrors errors;
    std::int64_t untouched = 0;
    UntouchedCells untouched_cells;
    // Elapsed time and time left follow each progress row on the error stream.
    const auto start = std::chrono::steady_clock::now();
    std::int64_t launched = 0, total = 0;
    TimeLeftEstimator clock; // fed after every bin
    for (std::int32_t ifr = 1; ifr <= kNf; ++ifr)
        total += m.ivnzyk(ifr);
    const DigitalShift shift = m.stratified_launch ? draw_launch_shift(s.rng) : DigitalShift{};
    for (std::int32_t ifr = kNf; ifr >= 1; --ifr) {
        int numerator = 0;
        if (progress_row(ifr, kNf, numerator)) {
            std::cout << row({numerator, "/", kProgressDivisor, m.welmu(ifr), untouched, m.ispah,
                              m.tmax})
                      << std::flush;
            std::cerr << time_left_line(seconds_since(start), clock.estimate(total), launched,
                                        total)
                      << std::flush;
        }
        launch_bin(model, sh, events, s.rng, m.ivnzyk(ifr), ifr, launched, shift, nthreads, errors);
        launched += m.ivnzyk(ifr);
        // The count looks at the cells (every one the first time): only made when the next row
        // shows it.
        int next = 0;
        if (ifr > 1 && progress_row(ifr - 1, kNf, next))
            untouched = untouched_cells.count(sh, m, ncells, m.simass, m.acmass);
        clock.record(seconds_since(start), launched);
    }
    std::cerr << transport_done_line(seconds_since(start)) << std::flush;
    if (first_flights) replace_first_flights(model, m, sh, *first_flights, launched);
    print_summary(m, m.isumuw, m);
}

} // namespace mc
