// The progress line of a long run: how long the source emission has run and how long it will
// still take. The estimate spreads the elapsed time evenly over the packets launched so far.
// The bins cost differently (the first rows also pay for their counts of unheated cells, and
// the longer-wavelength bins emitted last cost more per packet than the X-ray bins emitted
// first), so the first rows overestimate and the middle of the run underestimates by about a
// tenth; the estimate settles as the run proceeds.
#include "trace/progress_time.hpp"

#include "io/fortran_format.hpp"

namespace mc {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double time_left(double elapsed, std::int64_t launched, std::int64_t total) {
    if (launched <= 0) return -1.0;
    return elapsed * static_cast<double>(total - launched) / static_cast<double>(launched);
}

std::string time_left_line(double elapsed, std::int64_t launched, std::int64_t total) {
    const double left = time_left(elapsed, launched, total);
    if (left < 0)
        return io::fmt("(' transport: elapsed',f10.1,' s, time left not yet known')", {elapsed});
    const double share = total > 0 ? 100.0 * static_cast<double>(launched) / total : 100.0;
    return io::fmt("(' transport: elapsed',f10.1,' s, time left about',f10.1,' s =',f7.2,"
                   "' h;',f6.1,' % of the packets launched')",
                   {elapsed, left, left / 3600.0, share});
}

std::string transport_done_line(double elapsed) {
    return io::fmt("(' transport: done in',f10.1,' s')", {elapsed});
}

} // namespace mc
