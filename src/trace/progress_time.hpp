// Elapsed time and an estimate of the time left of the source emission, for the line that
// follows each row of the progress table on the error stream (standard output keeps its table).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace mc {

// Wall-clock seconds since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

// The time still needed for `total` packets when `launched` of them took `elapsed` seconds:
// the remaining packets at the mean rate so far. Negative when nothing has been launched yet
// (no rate known).
double time_left(double elapsed, std::int64_t launched, std::int64_t total);

// The progress line on the error stream: elapsed time, time left in seconds and hours, and the
// share of the packets launched.
std::string time_left_line(double elapsed, std::int64_t launched, std::int64_t total);

// The closing line on the error stream: how long the source emission took.
std::string transport_done_line(double elapsed);

} // namespace mc
