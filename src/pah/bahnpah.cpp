// The PAH re-emission pass. Every packet that a PAH absorbed during the transport ended there;
// this pass sends each of them out again, cell by cell: from the cell in the PAH emission
// spectrum of its molecules' temperature distribution, or, where the absorbed power exceeds
// what the molecules survive, unchanged from the source towards the cell (the PAHs of the
// cell are destroyed and the dust behind them sees that light instead).
//
// The distributions of many cells are computed at once on the thread team (each thread with
// its own work object), then the cells are written and re-emitted one after the other in cell
// order, so that the files, the console and a one-thread run are the same as cell by cell.
#include "crosssec/crosssec.hpp"
#include "io/fortran_format.hpp"
#include "io/output_file.hpp"
#include "io/stop.hpp"
#include "pah/pah.hpp"
#include "space/space.hpp"
#include "state/physical_constants.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <iostream>
#include <memory>
#include <omp.h>
#include <vector>

namespace mc {

namespace {

using io::fmt;
using io::list_line;

constexpr int kCellsPerThread = 16; // cells whose distributions one batch computes per thread
constexpr double kPwFloor = 1e-40;  // smallest probability written to pah_lpTpw.out

// One cell of the pass, and what the thread team computed for it.
struct CellJob {
    std::int32_t n = 0;    // position in lp_zu_iwp
    std::int32_t lp = 0;   // the cell
    std::int32_t ilpi = 0; // events before the cell's first in the sorted list
    CellGeometry geo;
    double pahnum = 0;       // PAH molecules in the cell
    double eabs = 0;         // absorbed power [erg/s]
    bool evaporates = false; // absorbed power at or above what the molecules survive
    bool emits = false;      // PAHs present and surviving: a temperature distribution
    FixedArray<double, kNtPah> tem, pw;
    FixedArray<double, kNfd> sigma; // running sum of the emission spectrum
    double total = 0;               // its last value
    std::string console;            // what pahpw printed
    std::exception_ptr failure;     // a stop raised by pahpw
};

// The five files of the pass, written completely or not at all.
struct PahFiles {
    io::OutputFile lptpw{"./output/pah_lpTpw.out"};
    io::OutputFile info{"./output/Lpah.info"};
    io::OutputFile wo{"./output/Lpah.wo"};
    io::OutputFile eva{"./output/Lpah.eva"};
    io::OutputFile emis{"./output/Lpah.emis"};
};

// Pass totals.
struct PahTotals {
    std::int32_t evaporated = 0; // cells whose PAHs evaporated
    std::int32_t nuwpah = 0;     // cells that emitted PAH radiation
    std::int64_t traced = 0;     // packets traced (written atomically by the threads)
    double dmax = 0;             // largest distance of an emitting cell from the source [cm]
    Vec3 axis_max{};             // largest |C - source| per axis of emitting cells [cm]
};

// Number of PAH molecules in cell lp of edge `edge`: the PAH mass over the molecule's mass.
double pah_molecules(const Parameter& p, std::int32_t lp, double edge) {
    return edge * edge * edge * p.dicht(lp) * p.pahmass / (12.0 * p.zcpah + p.zhpah) / kProtonMass;
}

void print_header(PahFiles& files) {
    std::cout << list_line({" "}) << list_line({" -------------------------------- "})
              << list_line({" ***  Bahnpah: Reemission der PAH "})
              << list_line({" -------------------------------- "});
    const std::string head =
        fmt("('  E         x         y         z         Dis    iabspah  iabs')", {});
    files.wo << head;
    files.eva << head;
    files.emis << head;
}

// Sorts the events by cell; with ibug > 2 lists the events of every cell that has several.
void sort_events(State& s) {
    std::cout << list_line({" start asort"});
    sort_pah_events(s.par, s.pah);
    if (s.par.ibug > 2)
        for (std::int32_t n = 1; n <= s.pah.iwp; ++n) {
            const std::int32_t lp = s.pah.lp_zu_iwp(n);
            const std::int32_t ilpi = pah_first_event(s.pah, s.par.ispah, lp);
            const std::int32_t count = s.par.iabspah(lp);
            for (std::int32_t m = 1; count > 1 && m <= count; ++m)
                std::cout << list_line({lp, m, s.pah.ipahfr(ilpi + m), ilpi});
        }
    std::cout << list_line({" end asort"});
}

// Everything about cell n that needs no temperature distribution.
void prepare_cell(const State& s, std::int32_t n, CellJob& job) {
    const Parameter& p = s.par;
    job.n = n;
    job.lp = s.pah.lp_zu_iwp(n);
    job.ilpi = pah_first_event(s.pah, p.ispah, job.lp);
    job.emits = job.evaporates = false;
    job.console.clear();
    job.failure = nullptr;
    const std::int32_t count = p.iabspah(job.lp);
    if (count == 0) return;
    job.geo = cell_geometry(p, job.lp);
    job.pahnum = pah_molecules(p, job.lp, job.geo.edge);
    // The model compares the absorbed power with the energy that breaks the molecules of the
    // cell apart, as the energy absorbed within one second.
    job.eabs = count * p.epak;
    job.evaporates = job.eabs >= p.ecr * job.pahnum && p.inopah(job.lp) == 0;
    job.emits = !job.evaporates && p.inopah(job.lp) == 0;
}

// Temperature distribution and emission spectrum of one emitting cell, with thread-own h.
void distribute_cell(const State& s, PahHeating& h, const PahGrid& start, CellJob& job) {
    h.lp = job.lp;
    h.ilpi = job.ilpi;
    h.pahnum = job.pahnum;
    try {
        pahpw(s.par, s.pah, h, start);
        job.tem = h.g.tem;
        job.pw = h.pw;
        job.total = pah_emission_spectrum(s.par, h.g, h.pw, job.sigma);
    } catch (...) {
        job.failure = std::current_exception();
    }
    job.console = h.console;
}

// The distributions of the emitting cells of a batch, on the thread team: each thread takes
// a contiguous block of the batch. Writes only the jobs of its own block and its own h.
void distribute_batch(const State& s, std::vector<CellJob>& jobs, std::size_t count,
                      std::vector<std::unique_ptr<PahHeating>>& work, const PahGrid& start,
                      int nthreads) {
    RegionErrors errors;
#pragma omp parallel num_threads(nthreads)
    {
        const int tid = omp_get_thread_num();
        const auto [first, last] =
            static_block(static_cast<std::int64_t>(count), omp_get_num_threads(), tid);
        errors.run([&] {
            for (std::int64_t c = first; c < last; ++c) {
                CellJob& job = jobs[static_cast<std::size_t>(c)];
                if (job.emits) distribute_cell(s, *work[static_cast<std::size_t>(tid)], start, job);
            }
        });
    }
    errors.rethrow();
}

void progress_line(const State& s, const CellJob& job) {
    const std::int32_t iwp = s.pah.iwp;
    const std::int32_t step = iwp / 10;
    const std::string line =
        list_line({"    * Bahnpah:UW mit PAH abs =", job.n, " von: ", iwp, job.lp, job.ilpi});
    // Fewer than ten cells: every cell is reported.
    if (step == 0 || job.n % step == 0) std::cout << line;
    if (step > 0 && job.n == 1) std::cout << line;
}

std::string cell_line(const Parameter& p, const CellJob& job) {
    const io::Format line("(1p5e9.2, 1x, i9,1x,i9, 1x, 2e10.2)");
    return line({job.eabs, job.geo.offset[0], job.geo.offset[1], job.geo.offset[2], job.geo.dist,
                 p.iabspah(job.lp), p.iabs(job.lp), p.ecr * job.pahnum, job.pahnum});
}

void write_distribution(io::OutputFile& file, const CellJob& job) {
    const io::Format head("(2i12)");
    const io::Format row("(1p2e12.4)");
    std::string text = head({-job.lp, -job.lp});
    for (int i = 1; i <= kNtPah; ++i) {
        const double pw = job.pw(i) < kPwFloor || std::isnan(job.pw(i)) ? kPwFloor : job.pw(i);
        row.append(text, {job.tem(i), pw});
    }
    file << text;
}

// The transport of the pass: the model with the PAHs neither seen nor recording events again
// (the molecules' energy is what is being re-emitted), the shared updates and the estimators.
struct PassTransport {
    TransportShared sh;
    TransportModel model;
    EscapeBins escapes;
    PathEvents events;
    PassTransport(State& s, const std::vector<Estimator*>& extra)
        : sh(s), model(transport_model(s)), escapes(s.par, sh) {
        model.pah_opacity = false;
        model.pah_events = false;
        events.add(escapes);
        for (Estimator* e : extra)
            events.add(*e);
    }
};

// Where a packet of the cell starts, in which direction, at which wavelength, from which bin.
struct Launch {
    Vec3 p{}, u{};
    std::int32_t jf = 0, ifr = 0;
};

// A packet of a cell whose PAHs are destroyed leaves the source towards the cell at the
// wavelength it was absorbed at, as a source packet of the bin of that wavelength.
Launch destroyed_launch(const Parameter& p, const CellJob& job, std::int32_t m,
                        const PahEvents& e) {
    Launch l;
    l.p = {p.xorg, p.yorg, p.zorg};
    for (int a = 0; a < 3; ++a) {
        l.u[a] = job.geo.offset[a] / job.geo.dist;
        if (std::fabs(l.u[a]) < kDirFloor) l.u[a] = kDirFloor;
    }
    l.jf = e.ipahfr(job.ilpi + m);
    const SourceBin b = pah_source_bin(p, l.jf);
    l.ifr = b.jjf;
    if (!b.exact) {
        const std::int32_t tc = std::clamp(l.jf, 1, kNfd);
        const std::string line =
            list_line({p.welmud(tc), p.welmu(b.jjf), b.jjf, l.jf, p.jd(b.jjf), ": jjf.ne.jf"});
#pragma omp critical
        std::cout << line;
    }
    return l;
}

// A packet emitted by the PAHs of the cell: isotropic from the cell centre, its wavelength
// drawn from the cell's emission spectrum.
Launch emitted_launch(TraceContext& t, const CellJob& job) {
    Launch l;
    l.p = job.geo.centre;
    const double r1 = t.draw();
    const double r2 = t.draw();
    l.u = get_direction(r1, r2);
    l.jf = pah_emission_index(job.sigma, job.total, t.draw());
    l.ifr = 0;
    return l;
}

// The packets of one cell on the thread team (contiguous blocks); each thread traces its own
// packets, the count of traced packets is the only shared value written here (atomically).
void reemit_cell(State& s, PassTransport& pass, const CellJob& job, int nthreads,
                 PahTotals& totals) {
    const std::int32_t packets = s.par.iabspah(job.lp);
    const bool destroyed = s.par.inopah(job.lp) != 0;
    RegionErrors errors;
#pragma omp parallel num_threads(nthreads)
    {
        const int tid = omp_get_thread_num();
        const auto [first, last] = static_block(packets, omp_get_num_threads(), tid);
        errors.run([&] {
            TraceContext t(pass.model, pass.sh, pass.events, s.rng, tid);
            for (std::int64_t k = first; k < last && !errors.failed(); ++k) {
                const Launch l =
                    destroyed
                        ? destroyed_launch(s.par, job, static_cast<std::int32_t>(k) + 1, s.pah)
                        : emitted_launch(t, job);
                // Light of a destroyed cell is source light sent on toward the cell; the
                // molecules' own emission is PAH light.
                Packet pk =
                    make_packet(l.p, l.u, l.jf, l.ifr, destroyed ? Light::Direct : Light::Pah);
                if (destroyed)
                    t.events.source_emission(t.tid, pk, true);
                else
                    t.events.pah_reemission(t.tid, pk);
                go_trace(t, pk);
                std::atomic_ref<std::int64_t>(totals.traced)
                    .fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    errors.rethrow();
}

// Evaporation or emission of one cell, then its packets; serial, in cell order.
void process_cell(State& s, PassTransport& pass, CellJob& job, PahFiles& files, PahTotals& totals,
                  int nthreads, std::vector<PahCellEmission>* emission) {
    Parameter& p = s.par;
    progress_line(s, job);
    if (p.iabspah(job.lp) == 0) return;
    const std::string line = cell_line(p, job);
    files.wo << line;
    if (job.evaporates) {
        files.eva << line;
        ++totals.evaporated;
        pass.sh.mark_no_pah(job.lp);
    } else if (job.emits) {
        totals.dmax = std::max(totals.dmax, job.geo.dist);
        for (int a = 0; a < 3; ++a)
            totals.axis_max[a] = std::max(totals.axis_max[a], std::fabs(job.geo.offset[a]));
        ++totals.nuwpah;
        std::cout << job.console;
        if (job.failure) std::rethrow_exception(job.failure);
        write_distribution(files.lptpw, job);
        files.emis << line;
        if (emission)
            emission->push_back({job.lp, static_cast<double>(p.iabspah(job.lp)), job.tem, job.pw});
    }
    reemit_cell(s, pass, job, nthreads, totals);
}

void print_summary(const State& s, const PahTotals& totals, PahFiles& files) {
    constexpr std::int32_t ixnopah = 0; // cells whose PAHs X-rays destroyed: none in this model
    std::cout << list_line({" "})
              << list_line({" In sub Bahnpah verlassen", totals.traced, " Photonen die Wolke"});
    const io::Format count("(a26,i12)");
    const io::Format radius("(a12,1p1e10.2)");
    std::string block = fmt("(a26)", {" Anzahl PAH ...        : "});
    count.append(block, {"    aller  Anregungen  = ", s.par.ispah});
    count.append(block, {"    UW mit Anregungen  = ", s.pah.iwp});
    count.append(block, {"    UW mit Verdampfung = ", totals.evaporated});
    count.append(block, {"    UW mit X-destruct  = ", ixnopah});
    count.append(block, {"    UW mit Emission    = ", totals.nuwpah});
    block += list_line({"PAHs gerechnet bis Radius [cm]: "});
    radius.append(block, {"     max:  ", totals.dmax});
    radius.append(block, {"       x:  ", totals.axis_max[0]});
    radius.append(block, {"       y:  ", totals.axis_max[1]});
    radius.append(block, {"       z:  ", totals.axis_max[2]});
    std::cout << block << list_line({" "});
    files.info << block;
}

} // namespace

void bahnpah(State& s, const std::vector<Estimator*>& extra,
             std::vector<PahCellEmission>* emission) {
    Parameter& p = s.par;
    PahFiles files;
    print_header(files);
    sort_events(s);
    optics::pah_molecule(s);
    std::cout << list_line({""});

    const int nthreads = transport_threads(s.rng);
    std::vector<std::unique_ptr<PahHeating>> work(static_cast<std::size_t>(nthreads));
    for (auto& w : work)
        w = std::make_unique<PahHeating>();
    const PahGrid start = pah_start_grid(p);
    std::vector<CellJob> jobs(static_cast<std::size_t>(kCellsPerThread * nthreads));
    PassTransport pass(s, extra);
    PahTotals totals;

    for (std::int32_t n0 = 1; n0 <= s.pah.iwp; n0 += static_cast<std::int32_t>(jobs.size())) {
        const std::size_t count =
            std::min(jobs.size(), static_cast<std::size_t>(s.pah.iwp - n0 + 1));
        for (std::size_t c = 0; c < count; ++c)
            prepare_cell(s, n0 + static_cast<std::int32_t>(c), jobs[c]);
        distribute_batch(s, jobs, count, work, start, nthreads);
        for (std::size_t c = 0; c < count; ++c)
            process_cell(s, pass, jobs[c], files, totals, nthreads, emission);
    }

    print_summary(s, totals, files);
    files.lptpw.commit();
    files.info.commit();
    files.wo.commit();
    files.eva.commit();
    files.emis.commit();
    if (totals.nuwpah >= s.pah.mpabs) std::cout << list_line({" memory error: nuwpah > mpabs"});
}

} // namespace mc
