// Absorption and temperature update with immediate re-emission (Bjorkman & Wood 2001): an
// absorbed packet raises the temperature of its grain species in the cell to the value at which
// the cell emits what it has absorbed so far, and leaves at a wavelength drawn from
// kappa_nu dB_nu/dT at the new temperature, the spectrum of the energy the temperature rise
// adds. The absorbed energy itself is Lucy's path-length estimate: every passage of every
// packet through a cell adds the absorption depth of its path there, so that a cell's
// temperature follows from all the packets that cross it rather than from the few that happen
// to be absorbed in it.
#include "numerics/numerics.hpp"
#include "state/physical_constants.hpp"
#include "trace/trace.hpp"

#include <algorithm>
#include <cmath>

namespace mc {

namespace {

// Temperature tables of one grain species (read-only).
struct SpeciesTables {
    const double* qb;  // qb(t): emitted power per gram and steradian at td(t)
    const double* qsb; // its temperature derivative
    const FixedArray2<float, kNtd, kNfd>* sumqsb;
    const double* kabs; // absorption cross-section per gram of dust on the dust grid
};

SpeciesTables tables_of(const DustOptics& m, bool silicate) {
    if (silicate) return {m.qbsi.data(), m.qsbsi.data(), &m.sumqsbsi, m.c_abs_si.data()};
    return {m.qbc.data(), m.qsbc.data(), &m.sumqsbc, m.c_abs_ac.data()};
}

inline double silicate_fraction(const DustOptics& m, std::int32_t jf) {
    return m.c_abs_si(jf) / (m.c_abs_si(jf) + m.c_abs_ac(jf));
}

} // namespace

// Temperature at which the species emits the power e [erg s^-1 g^-1 sr^-1]: linear
// interpolation in the qb table (extrapolation beyond its ends), stored in the cell.
TemperatureUpdate update_temperature(TraceContext& t, std::int32_t l, bool silicate, double e) {
    const DustOptics& m = t.m.optics;
    const double* qb = silicate ? m.qbsi.data() : m.qbc.data();
    const std::int32_t ntd = kNtd;
    std::int32_t a = locat(qb, ntd, e);
    a = std::clamp(a, 1, ntd - 1);
    const double t0 = m.td(a), t1 = m.td(a + 1);
    const double temp = t0 + (t1 - t0) * (e - qb[a - 1]) / (qb[a] - qb[a - 1]);
    if (silicate)
        t.sh.set_tsi(l, temp);
    else
        t.sh.set_tc(l, temp);
    return {silicate, a, temp};
}

std::int64_t absorption_weight(double tau_c, bool path_length_everywhere) {
    if (path_length_everywhere) {
        // Compared as doubles first: the quotient can exceed the 8-byte range (or be infinite).
        const double w = std::floor(kPathLengthScale / tau_c);
        if (!(w < static_cast<double>(kMaxWeight))) return kMaxWeight;
        return std::max(static_cast<std::int64_t>(w), kMinWeight);
    }
    if (tau_c <= kThinCell) return static_cast<std::int64_t>(1000.0 / tau_c);
    return 1;
}

TemperatureUpdate absorption_update(TraceContext& t, std::int32_t jf, double mass, double r1,
                                    std::int32_t l, double tau_c) {
    const bool silicate = r1 <= silicate_fraction(t.m.optics, jf);
    const double per_packet = t.m.source.epak / (kFourPi * mass);
    const bool everywhere = t.m.sw.path_length_everywhere;
    double e;
    if (everywhere || tau_c <= kThinCell) {
        // The path-length deposits already hold this cell's absorbed energy: the discrete event
        // only re-reads it. Adding W here as well would count the energy twice.
        const std::int64_t w = absorption_weight(tau_c, everywhere);
        const std::int64_t n = silicate ? t.sh.nabssi(l) : t.sh.nabsc(l);
        e = (static_cast<double>(n) / static_cast<double>(w)) * per_packet;
    } else {
        const std::int64_t n = silicate ? t.sh.add_nabssi(l, 1) : t.sh.add_nabsc(l, 1);
        e = (static_cast<double>(n) - 0.5) * per_packet;
    }
    const TemperatureUpdate up = update_temperature(t, l, silicate, e);
    t.sh.raise_tmax(std::max(t.sh.tsi(l), t.sh.tc(l)));
    return up;
}

std::int32_t reemission_index(const DustOptics& m, const TemperatureUpdate& up, double r2) {
    const SpeciesTables tb = tables_of(m, up.silicate);
    const std::int32_t a = up.a;
    const double g = (up.t - m.td(a)) / (m.td(a + 1) - m.td(a));
    const double total = tb.qsb[a - 1] + (tb.qsb[a] - tb.qsb[a - 1]) * g;
    const auto& s = *tb.sumqsb;
    const auto cum = [&](std::int32_t j) {
        const double lo = s(a, j), hi = s(a + 1, j);
        return lo + (hi - lo) * g;
    };
    const std::int32_t last = kNfd - 1;
    // The cumulative sums rise with j; for an interpolation weight inside [0, 1] their blend
    // does too and the first j with r2 < C_j / I is found by bisection. An extrapolated
    // temperature (weight outside [0, 1]) can break the order: then scan.
    if (g >= 0.0 && g <= 1.0) {
        std::int32_t lo = 0, hi = last + 1; // answer in (lo, hi]
        while (hi - lo > 1) {
            const std::int32_t mid = (lo + hi) / 2;
            if (r2 < cum(mid) / total)
                hi = mid;
            else
                lo = mid;
        }
        return hi <= last ? hi : kNfd;
    }
    for (std::int32_t j = 1; j <= last; ++j)
        if (r2 < cum(j) / total) return j;
    return kNfd;
}

void reemission_probabilities(const DustOptics& m, const TemperatureUpdate& up, double* prob) {
    const SpeciesTables tb = tables_of(m, up.silicate);
    const std::int32_t a = up.a;
    const double g = (up.t - m.td(a)) / (m.td(a + 1) - m.td(a));
    const double total = tb.qsb[a - 1] + (tb.qsb[a] - tb.qsb[a - 1]) * g;
    const auto& s = *tb.sumqsb;
    // reemission_index returns the first row j with r2 < C_j / I (kNfd when there is none):
    // row j takes the numbers between the largest C_i / I of the rows before it and its own
    // (capped at 1). This also holds where an extrapolated temperature breaks the order of the
    // sums, and a NaN quotient takes nothing, as in the search.
    double top = 0;
    for (std::int32_t j = 1; j <= kNfd - 1; ++j) {
        const double c = (s(a, j) + (s(a + 1, j) - s(a, j)) * g) / total;
        if (c > top) {
            const double capped = std::min(c, 1.0);
            prob[j] = capped - top;
            top = capped;
        } else {
            prob[j] = 0.0;
        }
    }
    prob[kNfd] = 1.0 - top;
}

void absorption(TraceContext& t, std::int32_t& jf, double mass, double r1, double r2,
                std::int32_t l, double tau_c) {
    const TemperatureUpdate up = absorption_update(t, jf, mass, r1, l, tau_c);
    jf = reemission_index(t.m.optics, up, r2);
}

void absorb_lucy(TraceContext& t, std::int32_t jf, std::int32_t l, double tau_c, double tau_a,
                 double mass) {
    const DustOptics& m = t.m.optics;
    const double sum = m.c_abs_si(jf) + m.c_abs_ac(jf);
    const double f_si = m.c_abs_si(jf) / sum;
    const double f_c = m.c_abs_ac(jf) / sum;
    const double w = static_cast<double>(absorption_weight(tau_c, false));
    // Expected absorbed fraction of the packet on this path, in units of 1/W packets. Each
    // share is rounded without bias: truncation would drop every passage whose expected deposit
    // is below one unit, which is most of the far infrared.
    const double dep = w * -std::expm1(-tau_a);
    if (f_si > 1e-20) {
        const std::int64_t n = round_share(dep * f_si, t.draw());
        if (n != 0) t.sh.add_nabssi(l, n);
    }
    if (f_c > 1e-20) {
        const std::int64_t n = round_share(dep * f_c, t.draw());
        if (n != 0) t.sh.add_nabsc(l, n);
    }
}

AddedUnits add_absorbed_packets(TraceContext& t, std::int32_t l, double tau_c, double packets,
                                double f_si, bool first_flight) {
    const double units =
        packets * static_cast<double>(absorption_weight(tau_c, t.m.sw.path_length_everywhere));
    AddedUnits n;
    n.si = round_share(f_si * units, t.draw());
    n.c = round_share((1.0 - f_si) * units, t.draw());
    if (first_flight) {
        if (n.si != 0) t.sh.add_first_flight_si(l, n.si);
        if (n.c != 0) t.sh.add_first_flight_c(l, n.c);
    } else {
        if (n.si != 0) t.sh.add_nabssi(l, n.si);
        if (n.c != 0) t.sh.add_nabsc(l, n.c);
    }
    return n;
}

void deposit_path_length(TraceContext& t, std::int32_t jf, std::int32_t l, double tau_c,
                         double tau_a, bool first_flight) {
    if (!(tau_a > 0)) return; // grains that do not absorb at this wavelength
    add_absorbed_packets(t, l, tau_c, tau_a, silicate_fraction(t.m.optics, jf), first_flight);
}

void absorption_iter(TraceContext& t, std::int32_t& jf, double mass, double r1, double r2,
                     std::int32_t l) {
    const DustOptics& m = t.m.optics;
    const DustGrid& dg = t.m.dust;
    const bool silicate = r1 <= silicate_fraction(m, jf);
    double temp;
    if (silicate) {
        t.sh.add_nabssi(l, 1);
        temp = t.sh.tsi(l);
    } else {
        t.sh.add_nabsc(l, 1);
        temp = t.sh.tc(l);
    }
    const std::int32_t it = std::clamp(static_cast<std::int32_t>(temp), 1, kNtd);
    const double tt = m.td(it);
    const SpeciesTables tb = tables_of(m, silicate);
    const double total = tb.qb[it - 1];
    double sum = 0;
    for (std::int32_t j = 1; j <= kNfd - 1; ++j) {
        sum += tb.kabs[j - 1] * bpl(dg.fd(j), dg.fd3(j), tt) * dg.dfd(j);
        if (r2 < sum / total) {
            jf = j;
            return;
        }
    }
    jf = kNfd;
}

} // namespace mc
