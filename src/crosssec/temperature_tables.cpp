// The temperature grid with its Planck-weighted opacity integrals, the Planck and Rosseland
// mean opacities, and the cumulative emission tables from which the re-emission draws the
// frequency of a packet after an absorption.
#include "crosssec/crosssec.hpp"

#include "io/fortran_format.hpp"
#include "io/output_file.hpp"
#include "io/text_input.hpp"
#include "numerics/numerics.hpp"
#include "state/physical_constants.hpp"

#include <cmath>
#include <iostream>
#include <string>

namespace mc::optics {

namespace {

using io::fmt;
using io::list_line;

constexpr double kSigmaOverPi = 1.8046779532418308e-5;    // sigma / pi
constexpr double kFourSigmaOverPi = 7.218711812967323e-5; // 4 sigma / pi
constexpr double kRosselandCapBelow = 8.0;                // K
constexpr double kTdFirst = 0.5, kTdStep = 1.02;          // td(j) = 0.5 * 1.02^(j-1) K

} // namespace

void source_diagnostics(const State& s) {
    const Parameter& p = s.par;
    const double t2 = p.tstar * p.tstar;
    const double rstar = std::sqrt(p.lquelle / (t2 * t2 * kFourPi * kSigmaSB));
    // Sublimation radius of the silicate grains of the smallest silicate size.
    const double rdampf = 6.4e-8 * std::sqrt(p.lquelle / radius_or_zero(p, p.lasi));
    std::cout << fmt("()", {}) << list_line({" rstern,   rinner,   rdampf,   dgw/8"})
              << fmt("(1p4e10.2)", {rstar, p.rinner, rdampf, p.dgw / 8.0}) << list_line({" "});
}

void temperature_tables(State& s) {
    Parameter& p = s.par;
    for (int j = 1; j <= kNtd; ++j) {
        const double t = kTdFirst * std::pow(kTdStep, j - 1);
        p.td(j) = t;
        double qbsi = 0, qsbsi = 0, qbc = 0, qsbc = 0, planck = 0, ross = 0;
        float cum_si = 0.0f, cum_c = 0.0f;
        for (int k = 1; k <= kNfd; ++k) {
            const double b = bpl(p.fd(k), p.fd3(k), t);
            const double db = dbpldt(p.fd(k), p.fd3(k), t);
            qbsi += b * p.c_abs_si(k) * p.dfd(k);
            qsbsi += db * p.c_abs_si(k) * p.dfd(k);
            qbc += b * p.c_abs_ac(k) * p.dfd(k);
            qsbc += db * p.c_abs_ac(k) * p.dfd(k);
            planck += b * p.dfd(k) * (p.c_abs_ac(k) + p.c_abs_si(k));
            ross += db * p.dfd(k) / (p.c_ext_ac(k) + p.c_ext_si(k));
            // Running sums kept in single precision, each step added in double precision.
            if (k == 1) {
                cum_si = static_cast<float>(db * p.c_abs_si(1) * p.dfd(1));
                cum_c = static_cast<float>(db * p.c_abs_ac(1) * p.dfd(1));
            } else {
                cum_si =
                    static_cast<float>(static_cast<double>(cum_si) + p.c_abs_si(k) * db * p.dfd(k));
                cum_c =
                    static_cast<float>(static_cast<double>(cum_c) + p.c_abs_ac(k) * db * p.dfd(k));
            }
            p.sumqsbsi(j, k) = cum_si;
            p.sumqsbc(j, k) = cum_c;
        }
        p.qbsi(j) = qbsi;
        p.qsbsi(j) = qsbsi;
        p.qbc(j) = qbc;
        p.qsbc(j) = qsbc;
        const double t3 = t * t * t;
        p.c_planck(j) = planck / (t3 * t * kSigmaOverPi);
        p.c_ross(j) = t3 * kFourSigmaOverPi / ross;
        // At the lowest temperatures the Rosseland weight sits far in the Rayleigh-Jeans
        // tail; the mean is not allowed to exceed the Planck mean there.
        if (t < kRosselandCapBelow && p.c_ross(j) > p.c_planck(j)) p.c_ross(j) = p.c_planck(j);
    }
    if (p.ibug == 2) {
        io::OutputFile out("output/L.Rosseland");
        out << list_line({"T    C_ross   C_planck"});
        const io::Format line("(1p3e10.2)");
        for (int j = 1; j <= kNtd; ++j)
            out << line({p.td(j), p.c_ross(j), p.c_planck(j)});
        out.commit();
    }
}

void read_random_walk_table(State& s) {
    io::TextReader in("./input/yDiffEq25.tab");
    in.read_line("the header line");
    // The walk turns an entry into a diffusion time through -ln(y): y = 0 gives an infinite
    // time, y > 1 a negative one, and a bad entry is drawn only now and then, deep in a run.
    // Each entry is checked as it is read, so that the message names its line.
    for (int i = 1; i <= kNmrw; ++i) {
        float& y = s.con.y_mrw(i);
        if (i == 1)
            in.read_n(&y, 1);
        else
            in.read_more(y);
        if (!(y > 0 && y <= 1))
            in.fail("entry " + std::to_string(i) + " of the random-walk table is " +
                    io::list_item(y) + "; every entry must hold 0 < y <= 1");
    }
}

void run_summary(const State& s) {
    const Parameter& p = s.par;
    const double a_lac = radius_or_zero(p, p.lac);
    switch (p.iquelle) {
    case 0:
        std::cout << fmt(
            "('  1. Qsca ist mit Faktor (1-g) multipliziert' / '  2. Zentralstern: "
            "L=', 1pe10.2, ', T=', i6,  /  '  3. Staubradius [cm]: a-(C)=', 1pe9.2, "
            "'  a+(C)=', e9.2 /  '  4. nf=', i6, ' Frequenzpakete mit konst Energie "
            "epak=', e10.3)",
            {p.lquelle, static_cast<int>(p.tstar), a_lac, radius_or_zero(p, p.lec), kNf, p.epak});
        break;
    case 1:
        std::cout << fmt(
            "(' ***  Qsca ist mit Faktor (1-g) multipliziert' / '  2. AGN mit L=', "
            "1pe10.2, ' alpha=', 0pf5.2, ' Freq Bereich=', 1p2e9.2/ '  3. "
            "Staubradius a(C)=', 1pe9.2, '  a(Si)=', e9.2 /  '  4. nf=', i6, ' "
            "Frequenzpakete mit konst Energie epak=', e10.3)",
            {p.lquelle, -0.7, 1.035e14, 6.8e18, a_lac, radius_or_zero(p, p.lasi), kNf, p.epak});
        break;
    default:
        std::cout << fmt("(' ***  Qsca ist mit Faktor (1-g) multipliziert' / '  2. Beliebiges "
                         "eingabe spektrum (frgrid.tab) mit L=', 1pe10.2  / '  3. Staubradius "
                         "a(C)=', 1pe9.2, '  a(Si)=', e9.2 /  '  4. nf=', i6, ' Frequenzpakete "
                         "mit konst Energie epak=', e10.3)",
                         {p.lquelle, a_lac, radius_or_zero(p, p.lasi), kNf, p.epak});
        break;
    }
    std::cout << fmt("('  5. Integrale Q*B(T), Q*dB/dT und Summe Q*dB/dT*dfr fuer' / '     ntg "
                     "=',i4, ' T-Werte zwischen', f6.1, ' und', f10.1, 'K')",
                     {kNtd, p.td(1), p.td(kNtd)})
              << fmt("('  6. cos(theta) = 0:  Aufsicht.', i3,' Beobachtungsrichtungen mit "
                     "cos(theta):')",
                     {kNdir});
    const io::Format mid("(f20.3)");
    for (int j = 1; j <= kNdir; ++j)
        std::cout << mid({(p.dirthet(j) + p.dirthet(j + 1)) / 2.0});
}

} // namespace mc::optics
