#include "mcprep/diffusion.hpp"

#include "io/fortran_format.hpp"
#include "io/output_file.hpp"
#include "io/stop.hpp"
#include "mcprep/cli.hpp"

#include <cmath>
#include <iostream>
#include <numbers>

namespace mcprep {

namespace {
// Below this y the series needs at most four terms for full double precision; above it the
// image sum does (at the switch, tau = 1/pi).
const double kSwitchY = std::exp(-std::numbers::pi);
} // namespace

double survival_series(double y) {
    if (y <= 0) return 0;
    double sum = 0;
    for (int n = 1;; ++n) {
        const double term = std::pow(y, static_cast<double>(n) * n);
        sum += (n % 2 ? 2.0 : -2.0) * term;
        if (term < 1e-18 * std::abs(sum) || n > 100000) break;
    }
    return sum;
}

double survival_images(double y) {
    if (y >= 1) return 1;
    const double tau = -std::log(y) / (std::numbers::pi * std::numbers::pi);
    // The terms k and -k-1 are equal: sum over k >= 0 twice.
    double sum = 0;
    for (int k = 0;; ++k) {
        const double h = k + 0.5;
        const double term = std::exp(-h * h / tau);
        sum += 2 * term;
        if (term < 1e-18 * sum || k > 100000) break;
    }
    return 1 - sum / std::sqrt(std::numbers::pi * tau);
}

double survival_probability(double y) {
    if (y <= 0) return 0;
    if (y >= 1) return 1;
    return y < kSwitchY ? survival_series(y) : survival_images(y);
}

std::vector<double> diffusion_table() {
    std::vector<double> y(kDiffusionEntries);
    for (int i = 1; i < kDiffusionEntries; ++i) {
        // P increases monotonically from 0 at y = 0 to 1 at y = 1: bisection to the last bit.
        const double target = static_cast<double>(i) / kDiffusionEntries;
        double lo = 0, hi = 1;
        while (true) {
            const double mid = 0.5 * (lo + hi);
            if (mid <= lo || mid >= hi) break;
            (survival_probability(mid) < target ? lo : hi) = mid;
        }
        y[i - 1] = 0.5 * (lo + hi);
    }
    y[kDiffusionEntries - 1] = 1.0;
    return y;
}

void write_diffusion_table(const std::string& path) {
    const std::vector<double> y = diffusion_table();
    mc::io::OutputFile out(path);
    // The first item is read as one character; the rest of the line is a description.
    out << "# entry i is y = exp(-pi^2 D t R^-2) at which a walker started at the centre of a "
           "sphere of radius R is still inside with probability i per mille (i = 1..1000)\n";
    for (int i = 0; i < kDiffusionEntries; i += 10) {
        std::vector<mc::io::FArg> line;
        for (int j = i; j < i + 10 && j < kDiffusionEntries; ++j)
            line.emplace_back(static_cast<float>(y[j]));
        out << mc::io::list_line(line);
    }
    out.commit();
}

int cmd_diffusion(const Args& args) {
    if (wants_help(args)) {
        std::cout << R"(usage: mcprep diffusion --out FILE

Writes the escape-time table of the modified random walk (mc reads it as input/yDiffEq25.tab):
a first line with one character item, then 1000 values in free format. Entry i is the y in
(0, 1] with P(y) = i/1000, where P(y) = 2 sum_{n>=1} (-1)^(n+1) y^(n^2) is the probability
that a walker started at the centre of a sphere is still inside at the time t with
y = exp(-pi^2 D t / R^2). Near y = 1 the image form 1 - P = (pi tau)^(-1/2)
sum_k exp(-(k+1/2)^2 / tau), tau = -ln(y) / pi^2, is used. |P(y_i) - i/1000| <= 1e-9 before
rounding to single precision; entry 1000 is exactly 1.
)";
        return 0;
    }
    const Options o(args, "diffusion", {{"out"}});
    write_diffusion_table(o.required("out"));
    return 0;
}

} // namespace mcprep
