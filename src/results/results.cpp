// Steps 1 to 5 of the results output and the sequence of all twelve steps.
#include "results/results.hpp"

#include "io/fortran_format.hpp"
#include "state/physical_constants.hpp"

#include <cmath>
#include <iostream>

namespace mc {

namespace {

// In octant mode the high face x = X of the computed octant stands for both faces x = +X and
// x = -X of the mirrored box [-X, X] x [-Y, Y] x [-Z, Z]: every packet leaving through either
// of them is mirrored onto it. 3-D mode: one face is one face.
double faces_per_face(const Parameter& p) {
    return p.idim3 == 1 ? 1.0 : 2.0;
}

} // namespace

double sky_fraction(double a, double b, double d) {
    return 4.0 * std::asin(std::sin(std::atan(a / d)) * std::sin(std::atan(b / d))) / kFourPi;
}

std::int64_t escaped_packets(const State& s) {
    const Parameter& p = s.par;
    // Every escaped packet once, from the direction-bin counts (the face counts count a packet
    // that leaves through an edge for every face it crosses).
    std::int64_t sum = 0;
    for (int m = 1; m <= kNdir; ++m) {
        for (int l = 1; l <= kNfd; ++l)
            sum += p.iphd(l, m);
        for (int k = 1; k <= kNf; ++k)
            sum += p.iphs(k, m);
    }
    return sum;
}

double luminosity_check(const State& s) {
    const Parameter& p = s.par;
    const double lout = s.con.cc3 * p.epak * static_cast<double>(escaped_packets(s));
    std::cout << io::list_line({" *** Luminosity: input,    output,  ratio "})
              << io::fmt_table("(16x, 1p3e10.2)", {p.lquelle, lout, p.lquelle / lout})
              << io::fmt_table("(a19, f8.2, 1p1e10.2)", {"     cc3, epak =  ", s.con.cc3, p.epak});
    return lout;
}

void absorption_histogram(const State& s, double lout) {
    const Parameter& p = s.par;
    // Event totals and the launched packet count can exceed 2^31 in long runs: 64-bit.
    std::int64_t zabs = 0, zsca = 0;
    std::int32_t nix[20] = {};
    for (std::int32_t c = 1; c <= p.isumuw; ++c) {
        zsca += p.isca(c);
        zabs += p.iabs(c);
        if (p.iabs(c) >= 0 && p.iabs(c) < 20) ++nix[p.iabs(c)];
    }
    const std::int64_t launched = std::int64_t{p.nzyk} * kNf;
    std::cout << io::fmt_table(
                     "(6x,' L_stern=', 1pe12.3,  '  Zabs, Zsca=', 2i9, '  ZPakete=', 2i10)",
                     {lout, zabs, zsca, launched})
              << io::list_line({"      j     nix(j)"});
    const io::Format row("(2i10)", io::Layout::Readable);
    for (int j = 1; j <= 20; ++j)
        std::cout << row({j - 1, nix[j - 1]});
}

void last_escape_rows(State& s) {
    Parameter& p = s.par;
    for (int m = 1; m <= kNdir; ++m) {
        p.letztd(m) = 0;
        for (int l = 1; l <= kNfd; ++l)
            if (p.iphd(l, m) > 0) p.letztd(m) = l;
        p.letzts(m) = 0;
        for (int k = 1; k <= kNf; ++k)
            if (p.iphs(k, m) > 0) p.letzts(m) = k;
    }
}

void face_fractions(State& s) {
    Parameter& p = s.par;
    if (p.idim3 == 1) {
        // Source in the middle of the box: each face a rectangle centred on its axis.
        p.ang_section0(1) = sky_fraction(p.yorg, p.zorg, p.xorg);
        p.ang_section0(2) = sky_fraction(p.xorg, p.zorg, p.yorg);
        p.ang_section0(3) = sky_fraction(p.xorg, p.yorg, p.zorg);
        const double dx = p.x(p.nx + 1) - p.xorg;
        const double dy = p.y(p.ny + 1) - p.yorg;
        const double dz = p.z(p.nz + 1) - p.zorg;
        p.ang_sectionmax(1) = sky_fraction(p.yorg, p.zorg, dx);
        p.ang_sectionmax(2) = sky_fraction(p.xorg, p.zorg, dy);
        p.ang_sectionmax(3) = sky_fraction(p.xorg, p.yorg, dz);
    } else {
        // Source at the corner: the full face of the mirrored box, half-sides Y and Z at
        // distance X (likewise y and z). The low faces are mirror planes and stay 0.
        const double xx = p.x(p.nx + 1), yy = p.y(p.ny + 1), zz = p.z(p.nz + 1);
        p.ang_section0.fill(0.0);
        p.ang_sectionmax(1) = sky_fraction(yy, zz, xx);
        p.ang_sectionmax(2) = sky_fraction(xx, zz, yy);
        p.ang_sectionmax(3) = sky_fraction(xx, yy, zz);
    }
}

void face_flux_factors(State& s) {
    Parameter& p = s.par;
    const double g = faces_per_face(p);
    // N packets through a face (and its mirror images) carry N cc3 epak, spread over g times
    // the face's share of the sky: the flux of an observer in that direction.
    auto factor = [&](double f) {
        return (s.con.cc3 / g) * kJansky / (f * kFourPi * p.dist * p.dist);
    };
    for (int m = 1; m <= 3; ++m) {
        if (p.idim3 == 1) p.ang_section0(m) = factor(p.ang_section0(m));
        p.ang_sectionmax(m) = factor(p.ang_sectionmax(m));
    }
}

spectra::SpektrumRecord spektrum_record(const State& s) {
    const Parameter& p = s.par;
    spectra::SpektrumRecord r;
    auto copy = [](const auto& from, auto& to) {
        std::copy(from.data(), from.data() + to.size(), to.begin());
    };
    copy(p.dirthet, r.dirthet);
    copy(p.wel, r.wel);
    copy(p.welmu, r.welmu);
    copy(p.dfr, r.dfr);
    copy(p.weld, r.weld);
    copy(p.welmud, r.welmud);
    copy(p.fd, r.fd);
    copy(p.dfd, r.dfd);
    copy(p.cc4, r.cc4);
    r.epak = p.epak;
    r.reserved = 0;
    copy(p.jd, r.jd);
    copy(p.iphd, r.iphd);
    copy(p.iphs, r.iphs);
    copy(p.letztd, r.letztd);
    copy(p.letzts, r.letzts);
    r.krit = p.krit;
    r.kugelsym = p.kugelsym;
    copy(p.iphd0, r.iphd0);
    copy(p.iphs0, r.iphs0);
    copy(p.iphdmax, r.iphdmax);
    copy(p.iphsmax, r.iphsmax);
    copy(p.ang_section0, r.ang_section0);
    copy(p.ang_sectionmax, r.ang_sectionmax);
    // The geometry mode: 1 for the 3-D model, 0 for the octant (any other parameter value).
    r.idim3 = p.idim3 == 1 ? 1 : 0;
    return r;
}

void write_spektrum(const State& s) {
    std::cout << io::list_line({"write:   output/pah.out_spektrum.inp"});
    spectra::write_spektrum_file("output/pah.out_spektrum.inp", spektrum_record(s));
}

void toutput(State& s, int iter) {
    (void)iter; // one iteration only: every step runs
    const double lout = luminosity_check(s);
    absorption_histogram(s, lout);
    last_escape_rows(s);
    face_fractions(s);
    effective_depths(s);
    face_flux_factors(s);
    write_spektrum(s);
    write_taueff(s);
    temperatures_from_counts(s);
    write_ttau(s);
    write_grid_bin(s.par);
    mark_source_cell(s.par, s.par, s.par);
    write_absorbtion_bin(s.par, s.par);
    std::cout << io::list_line({"    ***  end subroutine Toutput"});
}

} // namespace mc
