// The spectrum composer. Every spectrum lives on the dust wavelength grid (511 points, longest
// wavelength first); a star count of source bin k belongs to dust index jd(k). N packets in a
// frequency interval dnu give the flux density N epak factor / dnu [Jy], where the factor
// spreads the packets' energy over the solid angle they stand for at the observer's distance.
#include "spectra/spectra.hpp"

#include "io/fortran_format.hpp"
#include "io/output_file.hpp"
#include "io/stop.hpp"

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace mc::spectra {

namespace {

// ln 10 as a single-precision constant: the errors are formed in single precision.
constexpr float kLn10f = 2.3025851249694824f;
constexpr double kLn10 = static_cast<double>(kLn10f);

// Relative Monte Carlo error of N packets, 1/sqrt(N), as an error of log10 F.
double log_error(double n) {
    const float sigma = 1.0f / (std::sqrt(static_cast<float>(n)) * kLn10f);
    return static_cast<double>(sigma);
}

// 1/sqrt(N) with the square root taken in single precision.
double root(std::int32_t n) {
    return static_cast<double>(std::sqrt(static_cast<float>(n)));
}

const char* const kTable = "(1pe12.4,A,e12.4,A,e12.4,A,e12.4,A,e12.4,A,e12.4,A,e12.4)";
const char* const kFaceTable = "(1pe12.4,A,e12.4,A,e12.4,A,e12.4,A,e12.4)";
const char* const kHeader = "(4x, 'lamda[mu]  total    star      dust')";

} // namespace

void fill_gaps(Column& f, int s, int e, const std::array<double, kDust>& welmud, const Column* n,
               Column* err) {
    auto logw = [&](int l) { return std::log10(welmud[static_cast<std::size_t>(l - 1)]); };
    int l = s;
    while (l <= e) {
        if (f[l] != 0) {
            ++l;
            continue;
        }
        int hi = l + 1;
        if (l + 1 <= 509 && f[l + 1] == 0) {
            hi = 510;
            for (int j = l + 2; j <= 510; ++j)
                if (f[j] != 0) {
                    hi = j;
                    break;
                }
        }
        const int lo = l - 1;
        if (l > 1 && f[lo] != 0 && f[hi] != 0) {
            const double xlo = logw(lo), xhi = logw(hi);
            const double ylo = std::log10(f[lo]), yhi = std::log10(f[hi]);
            const double a = (yhi - ylo) / (xhi - xlo);
            const double b = (ylo * xhi - yhi * xlo) / (xhi - xlo);
            double ea = 0, eb = 0;
            if (n && err) {
                const double slo = log_error((*n)[lo]), shi = log_error((*n)[hi]);
                ea = (shi - slo) / (xhi - xlo);
                eb = (slo * xhi - shi * xlo) / (xhi - xlo);
            }
            for (int p = l; p < hi; ++p) {
                const double x = logw(p);
                f[p] = std::pow(10.0, a * x + b);
                // The interpolated error of log10 F as an error of F.
                if (n && err) (*err)[p] = f[p] * kLn10 * std::fabs(ea * x + eb);
            }
        }
        l = hi;
    }
}

void check_record(const SpektrumRecord& r, const std::string& path) {
    auto refuse = [&](const std::string& item, long long v, const char* range) {
        throw InputError(path + ": " + item + " = " + std::to_string(v) + " is outside " + range);
    };
    for (int m = 1; m <= kDirs; ++m) {
        const auto d = r.letztd[static_cast<std::size_t>(m - 1)];
        const auto s = r.letzts[static_cast<std::size_t>(m - 1)];
        if (d < 0 || d > kDust) refuse("letztd(" + std::to_string(m) + ")", d, "0..511");
        if (s < 0 || s > kBins) refuse("letzts(" + std::to_string(m) + ")", s, "0..255");
    }
    for (int k = 1; k <= kBins; ++k) {
        const auto j = r.jd[static_cast<std::size_t>(k - 1)];
        if (j < 1 || j > kDust) refuse("jd(" + std::to_string(k) + ")", j, "1..511");
    }
    if (r.idim3 != 0 && r.idim3 != 1) refuse("idim3", r.idim3, "{0, 1}");
}

namespace {

double welmud(const SpektrumRecord& r, int l) {
    return r.welmud[static_cast<std::size_t>(l - 1)];
}
int jd(const SpektrumRecord& r, int k) {
    return r.jd[static_cast<std::size_t>(k - 1)];
}

// Raw counts of the first three direction bins; each source bin's star count on the row of
// its own dust index.
void write_photoncheck(const SpektrumRecord& r) {
    std::vector<std::array<std::int64_t, 3>> star(kDust + 1, {0, 0, 0});
    for (int k = 1; k <= kBins; ++k)
        for (int m = 1; m <= 3; ++m)
            star[static_cast<std::size_t>(jd(r, k))][static_cast<std::size_t>(m - 1)] +=
                r.star(k, m);
    io::OutputFile file("output/photoncheck.out");
    file << io::fmt("(4x,'lambda      star      dust')", {});
    const io::Format line("(2x,1pE12.4, 2x, I10, 2x, I10, 2x, I10, 2x, I10, 2x, I10, 2x, I10)",
                          io::Layout::Readable);
    for (int l = 1; l <= kDust; ++l) {
        const auto& s = star[static_cast<std::size_t>(l)];
        file << line({welmud(r, l), s[0], r.dust(l, 1), s[1], r.dust(l, 2), s[2], r.dust(l, 3)});
    }
    file.commit();
}

void direction_spectrum(const SpektrumRecord& r, int m) {
    std::cout << io::list_line({"   Richtung:  ", m});
    const std::string path = "output/theta_" + io::fmt("(i1)", {m}).substr(0, 1) + ".out";
    // cc4 already holds the flux factor of the bin: the packets' energy spread over the bin's
    // share of the sky at the observer's distance.
    const double factor = r.cc4[static_cast<std::size_t>(m - 1)];
    Column dust{}, star{}, err_dust{}, err_star{}, n_dust{}, n_star{};
    for (int l = 1; l <= r.letztd[static_cast<std::size_t>(m - 1)]; ++l) {
        const std::int32_t c = r.dust(l, m);
        dust[l] = c * factor * r.epak / r.dfd[static_cast<std::size_t>(l - 1)];
        err_dust[l] = c != 0 ? dust[l] / root(c) : 0.0;
    }
    for (int l = 1; l <= kDust; ++l)
        n_dust[l] = r.dust(l, m);
    // Source bin 1 (the longest source wavelength) is never placed.
    for (int k = 2; k <= r.letzts[static_cast<std::size_t>(m - 1)]; ++k) {
        const int l = jd(r, k);
        const std::int32_t c = r.star(k, m);
        star[l] = c * factor * r.epak / r.dfr[static_cast<std::size_t>(k - 1)];
        err_star[l] = c != 0 ? star[l] / root(c) : 0.0;
        n_star[l] = c;
    }
    std::cout << io::list_line({"iphd(1,", m, "):", r.dust(1, m)});
    fill_gaps(star, jd(r, 1), 510, r.welmud, &n_star, &err_star);
    fill_gaps(dust, 2, 509, r.welmud, &n_dust, &err_dust);

    io::OutputFile file(path);
    file << io::fmt(kHeader, {});
    const io::Format line(kTable, io::Layout::Readable);
    std::string text;
    for (int l = 1; l <= kDust; ++l) {
        text.clear();
        line.append(text, {welmud(r, l), " ", star[l] + dust[l], " ", err_star[l] + err_dust[l],
                           " ", star[l], " ", err_star[l], " ", dust[l], " ", err_dust[l]});
        file << text;
    }
    file.commit();
}

// Light leaving through one face (label on the console, file output/sed_<stem>.out); f is
// the face's flux factor, m its axis.
void face_spectrum(const SpektrumRecord& r, const char* label, const char* stem, double f,
                   const std::array<std::int32_t, kDust * kFaces>& dcount,
                   const std::array<std::int32_t, kDust * kFaces>& scount, int m) {
    std::cout << io::list_line({label});
    const std::string path = std::string("output/sed_") + stem + ".out";
    Column dust{}, star{};
    for (int l = 1; l <= kDust; ++l)
        dust[l] = dcount[SpektrumRecord::at(l, m, kDust)] * f * r.epak /
                  r.dfd[static_cast<std::size_t>(l - 1)];
    for (int k = 1; k <= kBins; ++k)
        star[jd(r, k)] = scount[SpektrumRecord::at(k, m, kDust)] * f * r.epak /
                         r.dfr[static_cast<std::size_t>(k - 1)];
    fill_gaps(star, jd(r, 1), 510, r.welmud);

    io::OutputFile file(path);
    file << io::fmt(kHeader, {});
    const io::Format line(kFaceTable, io::Layout::Readable);
    const double diff = 0.0; // fifth column: no separate scattered-light spectrum
    std::string text;
    for (int l = 1; l <= kDust; ++l) {
        text.clear();
        line.append(text,
                    {welmud(r, l), " ", dust[l] + star[l], " ", star[l], " ", dust[l], " ", diff});
        file << text;
    }
    file.commit();
}

// The last console line: the folder the SEDs went to and the files written there.
void print_written(bool low_faces) {
    const std::string where = std::filesystem::absolute("output").lexically_normal().string();
    std::string files = "theta_1.out .. theta_9.out, sed_xmax.out, sed_ymax.out, sed_zmax.out";
    if (low_faces) files += ", sed_x0.out, sed_y0.out, sed_z0.out";
    std::cout << io::fmt("(a,a,a,a,a)",
                         {" SEDs written to ", where, ": ", files, ", photoncheck.out"});
}

} // namespace

void spectra() {
    const std::string path = "output/pah.out_spektrum.inp";
    auto rec = std::make_unique<SpektrumRecord>();
    SpektrumRecord& r = *rec;
    read_spektrum_file(path, r);
    check_record(r, path);

    std::cout << io::list_line({"welmu(2)= ", r.welmu[1], r.letzts[0]});
    write_photoncheck(r);
    std::vector<io::FArg> last{" letztd, letzts  "};
    for (auto v : r.letztd)
        last.emplace_back(v);
    for (auto v : r.letzts)
        last.emplace_back(v);
    std::cout << io::list_line(last) << io::list_line({"2 groesste wellenlange bezgl stern:"})
              << io::list_line({r.welmu[0], r.welmu[1]});

    for (int m = 1; m <= kDirs; ++m)
        direction_spectrum(r, m);
    const char* high[] = {"x=xmax", "y=ymax", "z=zmax"};
    const char* high_stem[] = {"xmax", "ymax", "zmax"};
    for (int m = 1; m <= kFaces; ++m)
        face_spectrum(r, high[m - 1], high_stem[m - 1],
                      r.ang_sectionmax[static_cast<std::size_t>(m - 1)], r.iphdmax, r.iphsmax, m);
    if (r.idim3 == 1) { // in an octant model the low faces are mirror planes
        const char* low[] = {"x=0", "y=0", "z=0"};
        const char* low_stem[] = {"x0", "y0", "z0"};
        for (int m = 1; m <= kFaces; ++m)
            face_spectrum(r, low[m - 1], low_stem[m - 1],
                          r.ang_section0[static_cast<std::size_t>(m - 1)], r.iphd0, r.iphs0, m);
    }
    print_written(r.idim3 == 1);
}

} // namespace mc::spectra
