#include "dust/wstaub.hpp"

#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "numerics/numerics.hpp"
#include "state/physical_constants.hpp"

#include <array>
#include <cmath>
#include <iostream>
#include <vector>

namespace mc {

namespace {

using io::fmt;
using io::list_line;


// Mid-infrared wavelengths [micrometres] that resolve the silicate and PAH features.
constexpr std::array<double, 98> kMirList = {
    200.0, 100.0, 60.0, 25.0, 23.2, 23.1, 23.0, 22.0, 21.2, 21.1, 21.0, 20.0, 19.5, 19.0,
    18.3,  18.2,  18.1, 16.5, 16.4, 16.3, 15.8, 15.7, 15.6, 15.2, 15.1, 15.0, 14.4, 14.3,
    14.2,  13.7,  13.6, 13.5, 13.0, 12.9, 12.8, 12.7, 12.1, 12.0, 11.9, 11.5, 11.4, 11.3,
    11.2,  11.1,  11.0, 10.8, 10.6, 10.4, 10.2, 10.0, 9.9,  9.8,  9.7,  9.6,  9.5,  9.4,
    9.2,   9.0,   8.8,  8.7,  8.6,  8.5,  8.4,  8.2,  8.0,  7.9,  7.8,  7.7,  7.6,  7.5,
    7.3,   7.1,   7.0,  6.9,  6.8,  6.6,  6.4,  6.3,  6.2,  6.1,  6.0,  5.8,  5.5,  5.3,
    5.2,   5.1,   5.0,  4.5,  4.0,  3.5,  3.4,  3.3,  3.2,  3.1,  3.0,  2.5,  2.2,  2.0};
constexpr int kFree = kNfd - kNf - static_cast<int>(kMirList.size()); // 158 open slots

// The far-infrared stretch runs logarithmically from 27 to 1300 micrometres.
constexpr double kLog27 = 1.4313637641589874;      // log10(27)
constexpr double kLogFirSpan = 1.6825795881478496; // log10(1300/27)
constexpr double kMirLimit = 2.0;                  // micrometres
constexpr double kDuplicateSearchMin = 25.0;       // micrometres

// Work array of the grid in micrometres, 1-based through w(i).
struct Work {
    std::array<double, kNfd> v{};
    double& operator()(int i) { return v[i - 1]; }
};

// Removes coincidences between the source wavelengths and the fixed list (from 2 micrometres
// up to the longer of the longest source wavelength and 25 micrometres) by marking the second
// of each equal pair with -1. Returns the number removed.
int remove_duplicates(Work& w, double welmu1) {
    const int j1 = locat(w.v.data(), kNfd, kMirLimit);
    const double top =
        (welmu1 < kDuplicateSearchMin || std::isnan(welmu1)) ? kDuplicateSearchMin : welmu1;
    const int j2 = locat(w.v.data(), kNfd, top);
    int ndup = 0;
    // The 158 leading zeros keep j1 well inside the table; a source wavelength beyond the
    // list's 200 micrometres could put j2 at the last slot, so the scan stops there.
    const int last = std::min(j2 + 1, kNfd);
    for (int j = std::max(j1, 2); j <= last; ++j) {
        // When no source wavelength lies below 2 micrometres (a cool blackbody), the scan
        // starts among the empty slots; two of those are no coincidence, and counting them
        // would let the far-infrared stretch overwrite the shortest wavelength.
        if (w(j) > 0.0 && w(j - 1) == w(j)) {
            w(j) = -1.0;
            ++ndup;
        }
    }
    return ndup;
}

void list_points(const Parameter& p, const char* format, int first) {
    std::vector<io::FArg> v;
    for (int k = first; k < first + 3; ++k) {
        v.emplace_back(k);
        v.emplace_back(p.welmud(k));
        v.emplace_back(p.fd(k));
        v.emplace_back(p.dfd(k));
    }
    std::cout << fmt(format, v);
}

void frequency_widths(Parameter& p) {
    p.dfd(1) = (p.fd(2) - p.fd(1)) / 2.0;
    for (int i = 2; i < kNfd; ++i)
        p.dfd(i) = (p.fd(i + 1) - p.fd(i - 1)) / 2.0;
    p.dfd(kNfd) = (p.fd(kNfd) - p.fd(kNfd - 1)) / 2.0;
}

// Every source bin gets the index of its wavelength on the dust grid. Below 2 micrometres
// the dust grid consists of the source wavelengths alone, shifted by the 256 points added
// longward of them.
void map_source_to_dust(Parameter& p) {
    p.krit = locat(p.welmu.data(), kNf, kMirLimit);
    const int m = locat(p.welmud.data(), kNfd, kMirLimit);
    for (int k = p.krit + 1; k <= kNf; ++k)
        p.jd(k) = k + (kNfd - kNf);
    for (int k = 1; k <= p.krit; ++k) {
        for (int j = 1; j <= m; ++j)
            if (std::fabs(p.welmu(k) - p.welmud(j)) / p.welmu(k) < 1e-6) p.jd(k) = j;
        if (p.jd(k) < 0) {
            std::cout << list_line({" wstaub: source wavelength without dust point: k, jd(k) =", k,
                                    p.jd(k), " welmu(k) =", p.welmu(k), " krit, m =", p.krit, m});
            bare_stop();
        }
    }
}

} // namespace

void wstaub(State& s) {
    Parameter& p = s.par;
    Work w;
    for (int k = 1; k <= kNf; ++k)
        w(k) = p.welmu(k);
    for (std::size_t i = 0; i < kMirList.size(); ++i)
        w(kNf + 1 + static_cast<int>(i)) = kMirList[i];
    for (int k = 1; k <= kNf; ++k)
        p.jd(k) = -1;

    asort(kNfd, w.v.data());
    const int ndup = remove_duplicates(w, p.welmu(1));
    std::cout << list_line(
        {" Im MIR wurden ", static_cast<int>(kMirList.size()) - ndup, " wellenlaengen eingefuegt"});
    asort(kNfd, w.v.data());

    // The zeros and the removal markers now lead the array; the far-infrared stretch takes
    // their places, both ends (27 and 1300 micrometres) included.
    const int nadd = kFree + ndup;
    for (int i = 0; i < nadd; ++i)
        w(i + 1) = std::pow(10.0, kLog27 + i * kLogFirSpan / (nadd - 1));
    asort(kNfd, w.v.data());

    for (int i = 1; i <= kNfd; ++i) {
        p.welmud(i) = w(kNfd + 1 - i);
        p.weld(i) = p.welmud(i) * 1e-4;
        p.fd(i) = kClight / p.weld(i);
        p.fd3(i) = p.fd(i) * p.fd(i) * p.fd(i);
    }
    frequency_widths(p);

    if (p.ibug > 1) {
        list_points(p,
                    "(' Die 3 groesseten wellenl. [mu] bez. STAUB:' / 16x, 'welmud      fd(k)    "
                    "   dfd(k)' / (5x, i8, 1p3e11.3))",
                    1);
        list_points(p,
                    "(' Die 3 kleinsten  wellenl. [mu] bez. STAUB:' / 16x, 'welmud      fd(k)    "
                    "   dfd(k)' / (5x, i8, 1p3e11.3))",
                    kNfd - 2);
    }
    map_source_to_dust(p);
}

} // namespace mc
