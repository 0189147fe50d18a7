// Analytic input tables of the optics set-up in the layouts the optics routines read: grain
// efficiencies, the fluffy-grain table, the gas opacity table and the random-walk table.
// Free of the test framework, so that the benchmarks can use them as well.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace opticsfix {

// Efficiencies of one grain of radius a [cm] at wavelength lambda [cm]: smooth functions of
// the size parameter x = 2 pi a / lambda with the right limits (absorption ~ x and
// scattering ~ x^4 for small grains, both of order 1 for large ones).
struct Grain {
    double qa_ac, qs_ac, g_ac, qa_si, qs_si, g_si, qa_gr;
};
inline Grain grain(double a, double lambda) {
    const double x = 2.0 * M_PI * a / lambda;
    const double x2 = x * x, x4 = x2 * x2;
    return {x / (1 + x),         x4 / (1 + x4),       0.7 * x2 / (1 + x2), 0.8 * x / (1 + 2 * x),
            1.5 * x4 / (1 + x4), 0.5 * x2 / (1 + x2), 0.9 * x / (1 + x)};
}

// n wavelengths from l0 down to l1 [cm], logarithmically spaced, appended to w.
inline void log_segment(std::vector<double>& w, double l0, double l1, int n) {
    for (int i = 0; i < n; ++i)
        w.push_back(l0 * std::pow(l1 / l0, static_cast<double>(i) / (n - 1)));
}

// The table wavelengths: 2 mm down to 1e-9 cm, with a gap between 2500 and 1500 AA so that
// the graphite point just longward of 1670 AA lies well away from it.
inline std::vector<double> table_wavelengths(int n) {
    std::vector<double> w;
    const int far = n * 4 / 5;
    log_segment(w, 0.2, 2.5e-5, far);
    log_segment(w, 1.5e-5, 1e-9, n - far);
    return w;
}

inline std::vector<double> radii(int n) {
    std::vector<double> a;
    log_segment(a, 5e-8, 2.5e-5, n);
    return a;
}

inline void write_carbon_silicate(const std::string& path, const std::vector<double>& wl,
                                  const std::vector<double>& a) {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "%zu %zu\n", wl.size(), a.size());
    for (double r : a)
        std::fprintf(f, " %.12e", r);
    std::fprintf(f, "\n");
    for (double r : a) {
        for (double l : wl) {
            const Grain g = grain(r, l);
            std::fprintf(f, "%.12e 0 %.12e %.12e %.12e %.12e %.12e %.12e %.12e 0.5 0.3\n", l,
                         g.qa_ac, g.qs_ac, g.g_ac, g.qa_si, g.qs_si, g.g_si, g.qa_gr);
        }
    }
    std::fclose(f);
}

// The fluffy-grain table: composite grains held as carbon; x is the extra mass ratio.
inline void write_fluffy(const std::string& path, double x, double vacuum) {
    const std::vector<double> wl = table_wavelengths(308);
    const std::vector<double> a = radii(17);
    FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "308 17\n");
    std::fprintf(f, "0 2.5 2.5 0 0 %.17g %.17g\n", x, 0.005208 / 0.0024);
    std::fprintf(f, "0.3 0.2 0 %.17g\n", vacuum);
    for (double r : a)
        std::fprintf(f, " %.12e", r);
    std::fprintf(f, "\n");
    for (double r : a)
        for (double l : wl) {
            const Grain g = grain(r, l);
            std::fprintf(f, "%.12e 0 %.12e %.12e %.12e\n", l, g.qa_ac, g.qs_ac, g.g_ac);
        }
    std::fclose(f);
}

// Gas opacity linear in wavelength, tabulated from 0.1 to 100 micrometres.
inline double gas_kappa(double micron) {
    return 2.0 + 3.0 * micron;
}
inline void write_gas(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "gas\nopacity\ntable\nwel ... k\n");
    for (int k = 0; k < 881; ++k) {
        const double micron = 0.1 * std::pow(1000.0, k / 880.0);
        std::fprintf(f, "%.15e 1 2 3 4 5 6 7 8 %.15e\n", micron, gas_kappa(micron));
    }
    std::fclose(f);
}

inline void write_diffusion(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "y\n");
    for (int i = 1; i <= 1000; ++i)
        std::fprintf(f, "%.6f%s", i * 0.001, i % 10 == 0 ? "\n" : " ");
    std::fclose(f);
}

// All input tables of a carbon-silicate run.
inline void write_inputs() {
    write_carbon_silicate("input/d.q.aCSiGr", table_wavelengths(881), radii(12));
    write_gas("input/d.qGas");
    write_diffusion("input/yDiffEq25.tab");
}

} // namespace opticsfix
