// The source emission: every source frequency bin sends the same number of packets of the
// same energy, from the last bin to the first, each bin on the whole thread team.
#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "space/space.hpp"
#include "trace/progress_time.hpp"
#include "trace/trace.hpp"

#include <chrono>
#include <cmath>
#include <iostream>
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

// Dusty cells that a grain species has not absorbed in yet; a cell untouched by both counts
// twice. Parallel over cells with static blocks; the counters are not written meanwhile.
std::int64_t count_untouched(const CellFields& m, std::int32_t ncells, double simass,
                             double acmass) {
    if (ncells <= 0) return 0;
    std::int64_t u = 0;
#pragma omp parallel for schedule(static) reduction(+ : u)
    for (std::int32_t l = 1; l <= ncells; ++l) {
        if (m.nabssi(l) == 0 && m.dicht(l) * simass != 0) ++u;
        if (m.nabsc(l) == 0 && m.dicht(l) * acmass != 0) ++u;
    }
    return u;
}

// Launches one packet of bin ifr on thread t: isotropic from the source (into the octant in
// octant mode), at the bin's dust wavelength.
void launch_packet(TraceContext& t, std::int32_t ifr) {
    const Grid& g = t.m.grid;
    const double r1 = t.draw();
    const double r2 = t.draw();
    Vec3 u = isotropic_direction(r1, r2);
    if (g.octant())
        for (double& c : u)
            c = std::fabs(c);
    Packet pk = make_packet({g.xorg, g.yorg, g.zorg}, u, t.m.dust.jd(ifr), ifr, Light::Direct);
    t.events.source_emission(t.tid, pk, false);
    go_trace(t, pk);
}

// The packets of bin ifr, split statically among the threads.
void launch_bin(const TransportModel& model, TransportShared& sh, const PathEvents& events,
                RandomSource& rng, std::int32_t packets, std::int32_t ifr, int nthreads,
                RegionErrors& errors) {
#pragma omp parallel num_threads(nthreads)
    {
        const int tid = omp_get_thread_num();
        const auto [first, last] = static_block(packets, omp_get_num_threads(), tid);
        errors.run([&] {
            TraceContext t(model, sh, events, rng, tid);
            for (std::int64_t k = first; k < last && !errors.failed(); ++k)
                launch_packet(t, ifr);
            sh.count_crossings(t.crossings);
        });
    }
    errors.rethrow();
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
    const TransportModel model = transport_model(s);
    EscapeBins escapes(m, sh);
    PathEvents events;
    events.add(escapes);
    for (Estimator* e : extra)
        events.add(*e);
    RegionErrors errors;
    std::int64_t untouched = 0;
    // Elapsed time and time left follow each progress row on the error stream.
    const auto start = std::chrono::steady_clock::now();
    std::int64_t launched = 0, total = 0;
    for (std::int32_t ifr = 1; ifr <= kNf; ++ifr)
        total += m.ivnzyk(ifr);
    for (std::int32_t ifr = kNf; ifr >= 1; --ifr) {
        int numerator = 0;
        if (progress_row(ifr, kNf, numerator)) {
            std::cout << row({numerator, "/", kProgressDivisor, m.welmu(ifr), untouched, m.ispah,
                              m.tmax})
                      << std::flush;
            std::cerr << time_left_line(seconds_since(start), launched, total) << std::flush;
        }
        launch_bin(model, sh, events, s.rng, m.ivnzyk(ifr), ifr, nthreads, errors);
        launched += m.ivnzyk(ifr);
        // The count is a full pass over the cells: only made when the next row shows it.
        int next = 0;
        if (ifr > 1 && progress_row(ifr - 1, kNf, next))
            untouched = count_untouched(m, ncells, m.simass, m.acmass);
    }
    std::cerr << transport_done_line(seconds_since(start)) << std::flush;
    print_summary(m, m.isumuw, m);
}

} // namespace mc
