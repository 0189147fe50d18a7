// The transport's shared updates (atomic counters, temperatures stored atomically inside the
// critical section, escape counts) and the per-region error keeper.
#include "io/stop.hpp"
#include "trace/trace.hpp"

#include <algorithm>
#include <atomic>
#include <omp.h>

namespace mc {

TransportShared::TransportShared(State& s) : p_(s.par), e_(s.pah) {
    any_no_pah_ =
        std::any_of(p_.inopah.v.begin(), p_.inopah.v.end(), [](std::int16_t v) { return v != 0; });
}

void TransportShared::count_gas() {
    detail::fetch_add(p_.iabsgas, 1);
}
void TransportShared::count_lost() {
    detail::fetch_add(p_.nlost, std::int64_t{1});
}
void TransportShared::count_escape(bool star, std::int32_t row, std::int32_t bin,
                                   const std::array<bool, 3>& low,
                                   const std::array<bool, 3>& high) {
    detail::fetch_add(p_.nphot, 1);
    auto& dir = star ? p_.iphs : p_.iphd;
    auto& lo = star ? p_.iphs0 : p_.iphd0;
    auto& hi = star ? p_.iphsmax : p_.iphdmax;
    detail::fetch_add(dir(row, bin), 1);
    for (int a = 0; a < 3; ++a) {
        if (low[a]) detail::fetch_add(lo(row, a + 1), 1);
        if (high[a]) detail::fetch_add(hi(row, a + 1), 1);
    }
}
void TransportShared::count_crossings(std::int64_t n) {
    detail::fetch_add(p_.ncross, n);
}
void TransportShared::raise_tmax(double t) {
    detail::store(p_.tmax, std::max(detail::load(p_.tmax), t));
}

void RegionErrors::keep(std::exception_ptr e) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first_) first_ = e;
    failed_.store(true, std::memory_order_relaxed);
}

void RegionErrors::rethrow() {
    if (first_) {
        std::exception_ptr e = first_;
        first_ = nullptr;
        failed_.store(false);
        std::rethrow_exception(e);
    }
}

TraceContext::TraceContext(State& s, const RunRecord& r, int thread, TransportShared& shared)
    : m(s.par), con(s.con), sh(shared), rng(s.rng), rr(r), tid(thread) {}

int transport_threads(const State& s) {
    const int omp = omp_get_max_threads();
    if (s.rng.use_shared) return omp;
    return std::max(1, std::min(omp, static_cast<int>(s.rng.streams.count)));
}

} // namespace mc
