// Elapsed time and an estimate of the time left of the source emission, for the line that
// follows each row of the progress table on the error stream (standard output keeps its table).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace mc {

// Wall-clock seconds since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

// Time left of the transport [s]: the remaining packets at the recent rate (`left`), and at the
// fastest and slowest recent rates seen lately (`low` .. `high`). Negative when no rate is
// known yet.
struct TimeLeft {
    double left = -1.0, low = -1.0, high = -1.0;
    bool known() const { return left >= 0.0; }
};

// The time left of a run whose speed changes: a machine shared with other work slows down and
// speeds up, and the bins differ in their cost per packet. The mean rate since the start lags
// behind such changes; the rate over the recent part of the run follows them. Fed with the
// packets launched by each moment (both non-decreasing), it estimates from the rate over the
// last quarter of the elapsed time or of the packets launched, whichever is shorter, and states
// as the spread the range of those recent rates over the latter half of the run so far.
// Not thread-safe: fed and read by the thread that launches the bins.
class TimeLeftEstimator {
  public:
    // Share of the elapsed time (or of the packets launched) over which the recent rate is
    // measured.
    static constexpr double kRecentShare = 0.25;
    // The spread is taken over the recent rates measured in this last share of the elapsed time.
    static constexpr double kSpreadShare = 0.5;

    // `launched` packets have left the source after `elapsed` seconds.
    void record(double elapsed, std::int64_t launched);
    // The time left for `total` packets, as of the last record.
    TimeLeft estimate(std::int64_t total) const;

  private:
    struct Sample {
        double elapsed;        // [s]
        std::int64_t launched; // packets
    };
    struct Rate {
        double elapsed;         // when measured [s]
        double packets_per_sec; // the recent rate then
    };
    double recent_rate() const; // [packets/s]; 0 when not known
    std::vector<Sample> samples_{{0.0, 0}};
    std::vector<Rate> rates_;
};

// The progress line on the error stream: elapsed time, time left in seconds and hours, the share
// of the packets launched and the spread of the time left at the recent rates seen.
std::string time_left_line(double elapsed, const TimeLeft& left, std::int64_t launched,
                           std::int64_t total);

// The closing line on the error stream: how long the source emission took.
std::string transport_done_line(double elapsed);

} // namespace mc
