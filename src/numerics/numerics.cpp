/*
 * Small numeric helpers on 1-based tables and functions: searches in ordered tables, a Planck-form
 * function bpl and its temperature derivative, bisection for a bracketed root, an in-place
 * heapsort and the index of the largest pairwise sum. Every failure ends the run through stop.
 */
#include "numerics/numerics.hpp"

#include "io/stop.hpp"
#include "state/physical_constants.hpp"

#include <cmath>

namespace mc {

namespace {
// Bisection over the 1-based table; shared by locat and nlocat.
std::int32_t bisect(const double* xx, std::int32_t n, double x) {
    std::int32_t lo = 0, hi = n + 1;
    // The direction comes from the first and last entries, so one routine serves ascending and
    // descending tables.
    const bool ascending = n >= 1 && xx[n - 1] > xx[0];
    while (hi - lo > 1) {
        const std::int32_t mid = (lo + hi) / 2;
        const double v = xx[mid - 1];
        if (ascending ? (x > v) : (x <= v))
            lo = mid;
        else
            hi = mid;
    }
    // Result j lies in 0..n: for ascending xx, xx(j) < x <= xx(j+1). Example: xx = {1,2,3}; x =
    // 2.5 gives 2, x = 2 gives 1, x below all gives 0, x above all gives 3.
    return lo;
}
} // namespace

std::int32_t locat(const double* xx, std::int32_t n, double x) {
    return bisect(xx, n, x);
}

std::int32_t nlocat(const double* xx, std::int32_t n, double x) {
    // An empty table has no nearest entry: the same end as an entry out of reach.
    if (n < 1) stop(" nlocat: d> 1d30");
    std::int32_t j = bisect(xx, n, x);
    if (j < 1) j = 1;
    if (j > n) j = n;
    const double d = std::fabs(xx[j - 1] - x);
    const double left = j >= 2 ? std::fabs(xx[j - 2] - x) : 1e30;
    // Missing neighbours count as 1e30 and are never chosen. Example: xx = {1,2,3}, x = 2.9:
    // bisect gives 2, d = 0.9, right = 0.1, so 3 is returned.
    const double right = j < n ? std::fabs(xx[j] - x) : 1e30;
    std::int32_t r = j;
    if (d > left) r = j - 1;
    if (d > right) r = r + 1;
    if (d >= 1e30) stop(" nlocat: d> 1d30");
    return r;
}

double bpl(double nu, double nu3, double t) {
    const double x = kHoverK * nu / t;
    // Above 300 the result is returned as zero; below 1e-8, e^x − 1 is taken as x(1 + x/2),
    // avoiding the cancellation of the exact form.
    if (x > 300.0) return 0.0;
    if (x < 1e-8) return kTwoHoverC2 * nu3 / x / (0.5 * x + 1.0);
    return kTwoHoverC2 * nu3 / (std::exp(x) - 1.0);
}

double dbpldt(double nu, double nu3, double t) {
    const double b = kHoverK * nu / t;
    if (b > 300.0) return 0.0;
    const double eb = std::exp(b);
    // Below 1e-6 the squared denominator is replaced by b²(1 + b + b²/3), avoiding the
    // cancellation in e^b − 1.
    if (b < 1e-6) return kTwoHoverC2 * nu3 * eb / t / b / (1.0 + b + b * b / 3.0);
    const double em1 = eb - 1.0;
    return kTwoHoverC2 * nu3 * eb / t * b / (em1 * em1);
}

double rtbis(const std::function<double(double)>& f, double x1, double x2, double xacc) {
    const double f2 = f(x2);
    const double f1 = f(x1);
    // f1 and f2 must have opposite signs; a zero at either end also stops.
    if (f1 * f2 >= 0.0) stop("Root must be bracketed for bisection.");
    double r, dx;
    if (f1 < 0.0) {
        r = x1;
        dx = x2 - x1;
    } else {
        r = x2;
        dx = x1 - x2;
    }
    // r stays on the side where f <= 0 and the step dx halves each pass, at most 40 times.
    // Example: f(x) = x − 1 on [0, 2]: r = 0, dx = 2; the first pass tries 1, where f is 0, and
    // returns 1.
    for (int it = 0; it < 40; ++it) {
        dx *= 0.5;
        const double xm = r + dx;
        const double fm = f(xm);
        if (fm <= 0.0) r = xm;
        if (std::fabs(dx) < xacc || fm == 0.0) return r;
    }
    stop("too many bisections");
}

namespace {
// Sift a(i) down the max-heap a(1..n) (1-based indices on a 0-based pointer).
void sift_down(double* a, std::int32_t i, std::int32_t n) {
    const double v = a[i - 1];
    std::int32_t j = 2 * i;
    while (j <= n) {
        if (j < n && a[j - 1] < a[j]) ++j;
        if (v >= a[j - 1]) break;
        a[i - 1] = a[j - 1];
        i = j;
        j = 2 * i;
    }
    a[i - 1] = v;
}
} // namespace

void asort(std::int32_t n, double* a) {
    if (n < 2) return;
    for (std::int32_t i = n / 2; i >= 1; --i)
        sift_down(a, i, n);
    // After heapifying, each pass moves the largest remaining value to the end, giving ascending
    // order in place.
    for (std::int32_t last = n; last >= 2; --last) {
        std::swap(a[0], a[last - 1]);
        sift_down(a, 1, last - 1);
    }
}

std::int32_t cmax(const double* a, const double* b) {
    std::int32_t best = 1;
    double m = a[0] + b[0];
    // Exactly 511 pairs are read, so a and b must each hold at least 511 values; >= makes the last
    // of equal sums win, and the result is a 1-based index.
    for (std::int32_t i = 2; i <= 511; ++i) {
        const double s = a[i - 1] + b[i - 1];
        if (s >= m) {
            m = s;
            best = i;
        }
    }
    return best;
}

} // namespace mc
