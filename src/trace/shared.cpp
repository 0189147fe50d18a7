// The transport's shared updates (atomic counters, temperatures stored atomically inside the
// critical section, escape counts) and the per-region error keeper.
#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "trace/trace.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <omp.h>

namespace mc {

TransportShared::TransportShared(CellFields& cells, EscapeCounts& escapes, RunMonitors& monitors,
                                 PahEvents& events)
    : c_(cells), esc_(escapes), mon_(monitors), e_(events) {
    // Computed once here from the whole marker array; afterwards only mark_no_pah sets it, so
    // no_pah can skip the per-cell load while no cell is marked.
    any_no_pah_ =
        std::any_of(c_.inopah.v.begin(), c_.inopah.v.end(), [](std::int16_t v) { return v != 0; });
}

// Delegates with s.par serving as the cell fields, the escape counts and the run monitors, and
// s.pah as the PAH event tables.
TransportShared::TransportShared(State& s) : TransportShared(s.par, s.par, s.par, s.pah) {}

void TransportShared::count_gas() {
    detail::fetch_add(mon_.iabsgas, 1);
}
void TransportShared::count_lost() {
    detail::fetch_add(mon_.nlost, std::int64_t{1});
}
void TransportShared::count_escape(bool star, std::int32_t row, std::int32_t bin,
                                   const std::array<bool, 3>& low,
                                   const std::array<bool, 3>& high) {
    detail::fetch_add(esc_.nphot, 1);
    auto& dir = star ? esc_.iphs : esc_.iphd;
    auto& lo = star ? esc_.iphs0 : esc_.iphd0;
    auto& hi = star ? esc_.iphsmax : esc_.iphdmax;
    // Face counts use columns 1..3 for axes a = 0..2, so an escape through the low x face adds to
    // lo(row, 1).
    detail::fetch_add(dir(row, bin), 1);
    for (int a = 0; a < 3; ++a) {
        if (low[a]) detail::fetch_add(lo(row, a + 1), 1);
        if (high[a]) detail::fetch_add(hi(row, a + 1), 1);
    }
}
void TransportShared::count_crossings(std::int64_t n) {
    detail::fetch_add(mon_.ncross, n);
}
void TransportShared::raise_tmax(double t) {
    // The relaxed load and store only keep readers from seeing torn values; taking the maximum
    // relies on the caller holding the critical section.
    detail::store(mon_.tmax, std::max(detail::load(mon_.tmax), t));
}

void RegionErrors::keep(std::exception_ptr e) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first exception is kept and later ones are dropped; failed_ lets other threads poll
    // failed() and stop early.
    if (!first_) first_ = e;
    failed_.store(true, std::memory_order_relaxed);
}

void RegionErrors::rethrow() {
    if (first_) {
        std::exception_ptr e = first_;
        // Cleared before rethrowing so the same keeper starts empty for the next parallel region.
        first_ = nullptr;
        failed_.store(false);
        std::rethrow_exception(e);
    }
}

void TransportShared::record_pah_event(std::int32_t l, std::int32_t jf) {
    // Another thread filled the tables and is ending the run; this event has no room left.
    if (mon_.ispah >= e_.mpabs) stop(" ispah= mpabs");
    // n is the 1-based table index: with mpabs = 100, event 100 is written at index 100, then the
    // run stops.
    const std::int32_t n = ++mon_.ispah;
    // A counter reaching 1 marks the cell's first event, so each cell enters lp_zu_iwp once.
    if (++c_.iabspah(l) == 1) {
        ++e_.iwp;
        e_.lp_zu_iwp(e_.iwp) = l;
    }
    e_.ipahfr(n) = jf;
    e_.ipahlp(n) = l;
    if (n >= e_.mpabs) {
        std::cout << io::list_line({n, e_.mpabs, " = ispah,mpabs"});
        stop(" ispah= mpabs");
    }
}

TransportModel transport_model(const State& s) {
    const Parameter& p = s.par;
    // pah_opacity is on for any non-zero jpah, but pah_events only for jpah == 1; observing and
    // first_flights_apart stay false.
    return TransportModel{p, p, p, p, p, p, p, s.con, p.jpah != 0, p.jpah == 1, 1.0 / p.dgw};
}

int transport_threads(const RandomSource& rng) {
    const int omp = omp_get_max_threads();
    if (rng.use_shared) return omp;
    // Each thread needs its own stream: with 16 OpenMP threads and 8 streams this gives 8, and
    // never fewer than 1.
    return std::max(1, std::min(omp, static_cast<int>(rng.streams.count)));
}

} // namespace mc
