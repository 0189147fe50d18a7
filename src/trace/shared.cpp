// The transport's shared updates (atomic counters, temperatures stored atomically inside the
// critical section, escape counts) and the per-region error keeper.
#include "io/stop.hpp"
#include "trace/trace.hpp"

#include <algorithm>
#include <atomic>
#include <omp.h>

namespace mc {

namespace {
template <class T> inline T fetch_add(T& x, T v) {
    return std::atomic_ref<T>(x).fetch_add(v, std::memory_order_relaxed) + v;
}
template <class T> inline T load(const T& x) {
    return std::atomic_ref<T>(const_cast<T&>(x)).load(std::memory_order_relaxed);
}
template <class T> inline void store(T& x, T v) {
    std::atomic_ref<T>(x).store(v, std::memory_order_relaxed);
}
} // namespace

TransportShared::TransportShared(State& s) : p_(s.par), e_(s.pah) {}

std::int64_t TransportShared::add_nabssi(std::int32_t l, std::int64_t w) {
    return fetch_add(p_.nabssi(l), w);
}
std::int64_t TransportShared::add_nabsc(std::int32_t l, std::int64_t w) {
    return fetch_add(p_.nabsc(l), w);
}
std::int64_t TransportShared::nabssi(std::int32_t l) const {
    return load(p_.nabssi(l));
}
std::int64_t TransportShared::nabsc(std::int32_t l) const {
    return load(p_.nabsc(l));
}
void TransportShared::count_iabs(std::int32_t l) {
    fetch_add(p_.iabs(l), 1);
}
void TransportShared::count_isca(std::int32_t l) {
    fetch_add(p_.isca(l), 1);
}
double TransportShared::tsi(std::int32_t l) const {
    return load(p_.tsi(l));
}
double TransportShared::tc(std::int32_t l) const {
    return load(p_.tc(l));
}
void TransportShared::set_tsi(std::int32_t l, double t) {
    store(p_.tsi(l), t);
}
void TransportShared::set_tc(std::int32_t l, double t) {
    store(p_.tc(l), t);
}
bool TransportShared::no_pah(std::int32_t l) const {
    return load(p_.inopah(l)) != 0;
}
void TransportShared::count_gas() {
    fetch_add(p_.iabsgas, 1);
}
void TransportShared::count_lost() {
    fetch_add(p_.nlost, std::int64_t{1});
}
void TransportShared::count_escape(bool star, std::int32_t row, std::int32_t bin,
                                   const std::array<bool, 3>& low,
                                   const std::array<bool, 3>& high) {
    fetch_add(p_.nphot, 1);
    auto& dir = star ? p_.iphs : p_.iphd;
    auto& lo = star ? p_.iphs0 : p_.iphd0;
    auto& hi = star ? p_.iphsmax : p_.iphdmax;
    fetch_add(dir(row, bin), 1);
    for (int a = 0; a < 3; ++a) {
        if (low[a]) fetch_add(lo(row, a + 1), 1);
        if (high[a]) fetch_add(hi(row, a + 1), 1);
    }
}
void TransportShared::raise_tmax(double t) {
    store(p_.tmax, std::max(load(p_.tmax), t));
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
