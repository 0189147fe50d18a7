// The progress line of a long run: how long the source emission has run and how long it will
// still take. The estimate divides the packets still to launch by the rate of the recent past,
// not by the mean rate since the start: when other work on the machine slows the run down (or
// ends and speeds it up), the mean follows only slowly and the estimate would rise (or fall)
// row after row, while the recent rate has already changed. The bins also cost differently
// per packet (the longer-wavelength bins emitted last cost more than the X-ray bins emitted
// first), which the recent rate follows too. The spread printed beside it, the time left at
// the fastest and the slowest recent rate of the latter half of the run so far, shows how far
// the speed has wandered.
#include "trace/progress_time.hpp"

#include "io/fortran_format.hpp"

#include <algorithm>

namespace mc {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void TimeLeftEstimator::record(double elapsed, std::int64_t launched) {
    const Sample& last = samples_.back();
    samples_.push_back({std::max(elapsed, last.elapsed), std::max(launched, last.launched)});
    if (const double r = recent_rate(); r > 0) rates_.push_back({samples_.back().elapsed, r});
}

double TimeLeftEstimator::recent_rate() const {
    const Sample& now = samples_.back();
    // The window reaches back over the last quarter of the elapsed time or the last quarter of
    // the packets, whichever is shorter: after a slow-down a quarter of the time holds few
    // packets, after a speed-up a quarter of the packets took little time, and either way the
    // window then holds the new speed alone. It starts at the last sample at or before that
    // moment (the first sample, at time 0, always qualifies).
    const double from = (1.0 - kRecentShare) * now.elapsed;
    const double from_packets = (1.0 - kRecentShare) * static_cast<double>(now.launched);
    auto start = samples_.begin();
    for (auto s = samples_.begin(); s != samples_.end(); ++s)
        if (s->elapsed <= from || static_cast<double>(s->launched) <= from_packets) start = s;
    if (start == samples_.end() - 1 && samples_.size() > 1) --start;
    const double dt = now.elapsed - start->elapsed;
    const auto dn = static_cast<double>(now.launched - start->launched);
    return dt > 0 && dn > 0 ? dn / dt : 0.0;
}

TimeLeft TimeLeftEstimator::estimate(std::int64_t total) const {
    const Sample& now = samples_.back();
    const double rate = recent_rate();
    if (rate <= 0 || rates_.empty()) return {};
    const auto remaining = static_cast<double>(std::max<std::int64_t>(total - now.launched, 0));
    double slowest = rate, fastest = rate;
    for (const Rate& r : rates_)
        if (r.elapsed >= (1.0 - kSpreadShare) * now.elapsed) {
            slowest = std::min(slowest, r.packets_per_sec);
            fastest = std::max(fastest, r.packets_per_sec);
        }
    return {remaining / rate, remaining / fastest, remaining / slowest};
}

std::string time_left_line(double elapsed, const TimeLeft& left, std::int64_t launched,
                           std::int64_t total) {
    if (!left.known())
        return io::fmt("(' transport: elapsed',f10.1,' s, time left not yet known')", {elapsed});
    const double share = total > 0 ? 100.0 * static_cast<double>(launched) / total : 100.0;
    return io::fmt("(' transport: elapsed',f10.1,' s, time left about',f10.1,' s =',f7.2,"
                   "' h;',f6.1,' % of the packets launched; at the recent rates seen',f10.1,"
                   "' ..',f10.1,' s')",
                   {elapsed, left.left, left.left / 3600.0, share, left.low, left.high});
}

std::string transport_done_line(double elapsed) {
    return io::fmt("(' transport: done in',f10.1,' s')", {elapsed});
}

} // namespace mc
