#include "mcprep/mie.hpp"

#include "io/stop.hpp"

#include <cmath>
#include <sstream>
#include <vector>

namespace mcprep {

namespace {

using cplx = std::complex<double>;

// 1/z without the inf/nan bookkeeping of the library division. The magnitudes met here stay
// far inside [1e-150, 1e150], so the plain formula neither overflows nor underflows.
inline cplx inv(cplx z) {
    const double re = z.real(), im = z.imag();
    const double s = 1.0 / (re * re + im * im);
    return {re * s, -im * s};
}

// Complex product without the library's recovery of infinite or undefined parts, which costs a
// test and a branch on every product; the values here are always finite.
inline cplx mul(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Re(conj(a) b) and Im(conj(a) b).
inline double re_conj_mul(cplx a, cplx b) {
    return a.real() * b.real() + a.imag() * b.imag();
}
inline double im_conj_mul(cplx a, cplx b) {
    return a.real() * b.imag() - a.imag() * b.real();
}

// Where the downward recurrence of D_n(z) starts. Any starting error is damped like
// psi_n / chi_n between the start and the highest order used; the extra 8 |z|^(1/3) orders
// put the start well into the region where psi_n decays, so the damping reaches machine
// precision even when nstop lies only 4 |z|^(1/3) orders beyond |z|.
inline int recurrence_start(int nstop, double absz) {
    const double n = std::max(static_cast<double>(nstop), absz) + 8.0 * std::cbrt(absz) + 16.0;
    return static_cast<int>(n);
}

struct Workspace {
    std::vector<cplx> dm;           // D_n(mx), n = 0..nstop
    std::vector<double> dx;         // D_n(x)
    std::vector<double> rx;         // psi_n(x) / psi_{n-1}(x) = 1 / (D_n(x) + n/x)
    std::vector<cplx> pm, qm;       // D_n(mx) = pm / qm
    std::vector<double> px, qx, sx; // D_n(x) = px / qx, D_n(x) + n/x = sx / qx
};

[[noreturn]] void refuse(const char* why, cplx m, double x) {
    std::ostringstream s;
    s.precision(17);
    s << "Mie sphere: " << why << " (m = " << m.real() << (m.imag() < 0 ? "" : "+") << m.imag()
      << "i, x = " << x << ")";
    throw mc::Stop(s.str());
}

} // namespace

MieResult mie_sphere(cplx m, double x) {
    if (!(x > 0) || !std::isfinite(x)) refuse("size parameter must be positive", m, x);
    if (!std::isfinite(m.real()) || !std::isfinite(m.imag()))
        refuse("refractive index is not finite", m, x);
    if (m.imag() < 0) refuse("imaginary part of the refractive index must be >= 0", m, x);
    if (!(m.real() > 0)) refuse("real part of the refractive index must be positive", m, x);
    const cplx y = m * x;
    const double absy = std::abs(y);
    if (x > kMieMaxSize || absy > kMieMaxSize) refuse("sphere too large for the series", m, x);

    // Number of partial waves: Wiscombe's criterion x + 4 x^(1/3) + 2.
    const int nstop = std::max(1, static_cast<int>(x + 4.0 * std::cbrt(x) + 2.0));

    const double ix = 1.0 / x;
    thread_local Workspace ws;
    const std::size_t len = static_cast<std::size_t>(nstop) + 1;
    ws.dm.resize(len);
    ws.dx.resize(len);
    ws.rx.resize(len);
    ws.pm.resize(len);
    ws.qm.resize(len);
    ws.px.resize(len);
    ws.qx.resize(len);
    ws.sx.resize(len);

    // D_{n-1}(z) = n/z - 1/(D_n(z) + n/z), downward from D = 0 at a high order, for z = mx and
    // z = x. The recurrence runs on numerator and denominator, D_n = p_n / q_n:
    //     s = p_n + (n/z) q_n,   p_{n-1} = (n/z) s - q_n,   q_{n-1} = s,
    // so that the long dependency chain holds multiplications only; the divisions, one per
    // stored order, are independent and done afterwards. p and q are rescaled together when
    // they drift towards overflow or underflow.
    {
        const int start_m = recurrence_start(nstop, absy);
        const int start_x = recurrence_start(nstop, x);
        const cplx iy = inv(y);
        cplx p(0), q(1);
        double pr = 0, qr = 1;
        constexpr double big = 1e150, small = 1e-150;
        for (int n = std::max(start_m, start_x); n >= 1; --n) {
            if (n <= start_m) {
                if (n <= nstop) {
                    ws.pm[n] = p;
                    ws.qm[n] = q;
                }
                const cplx nz = static_cast<double>(n) * iy;
                const cplx sm = p + mul(nz, q);
                p = mul(nz, sm) - q;
                q = sm;
                const double mag = std::abs(q.real()) + std::abs(q.imag());
                if (mag > big || mag < small) {
                    const double f = 1.0 / mag;
                    p *= f;
                    q *= f;
                }
            }
            if (n <= start_x) {
                const double nz = n * ix;
                const double sr = pr + nz * qr;
                if (n <= nstop) {
                    ws.px[n] = pr;
                    ws.qx[n] = qr;
                    ws.sx[n] = sr;
                }
                pr = nz * sr - qr;
                qr = sr;
                const double mag = std::abs(qr);
                if (mag > big || mag < small) {
                    pr /= mag;
                    qr /= mag;
                }
            }
        }
        for (int n = 1; n <= nstop; ++n) {
            ws.dm[n] = mul(ws.pm[n], inv(ws.qm[n]));
            ws.dx[n] = ws.px[n] / ws.qx[n];
            ws.rx[n] = ws.qx[n] / ws.sx[n]; // 1 / (D_n(x) + n/x)
        }
    }

    // Riccati-Bessel functions of the real argument: psi_n = x j_n(x) through the ratio
    // psi_n/psi_{n-1} = 1/(D_n(x) + n/x) of the downward pass; chi_n = -x y_n(x) by upward
    // recurrence, in which it is the growing solution and therefore stable.
    double psi = std::sin(x);
    double chi_prev = -std::sin(x); // chi_{-1}
    double chi = std::cos(x);       // chi_0
    const cplx minv = inv(m);

    double sum_ext = 0, sum_sca = 0, sum_abs = 0, sum_g = 0;
    cplx sum_back(0), a_prev(0), b_prev(0);
    for (int n = 1; n <= nstop; ++n) {
        const double dn = n;
        const double rn = 1.0 / dn;
        const double nx = dn * ix;
        psi *= ws.rx[n];
        const double chi_next = (2.0 * dn - 1.0) * ix * chi - chi_prev;
        chi_prev = chi;
        chi = chi_next; // chi_n; chi_prev is chi_{n-1}

        const cplx dmn = ws.dm[n];
        // a_n = Na / (Na - i Ma), b_n = Nb / (Nb - i Mb) with
        //   Na = psi_n (D_n(mx)/m - D_n(x)),  Ma = (D_n(mx)/m + n/x) chi_n - chi_{n-1},
        //   Nb = psi_n (m D_n(mx) - D_n(x)),  Mb = (m D_n(mx) + n/x) chi_n - chi_{n-1}.
        const cplx ca = mul(dmn, minv);
        const cplx cb = mul(m, dmn);
        const cplx na = psi * (ca - ws.dx[n]);
        const cplx nb = psi * (cb - ws.dx[n]);
        const cplx ma = (ca + nx) * chi - chi_prev;
        const cplx mb = (cb + nx) * chi - chi_prev;
        const cplx ra = inv({na.real() + ma.imag(), na.imag() - ma.real()}); // 1/(N - iM)
        const cplx rb = inv({nb.real() + mb.imag(), nb.imag() - mb.real()});
        const cplx a = mul(na, ra);
        const cplx b = mul(nb, rb);
        // Re(a) - |a|^2 = Im(conj(N) M) / |N - iM|^2. psi_n chi_n stays of order 1/n, so the
        // product neither overflows nor underflows, and for real m it is exactly 0.
        const double abs_a = im_conj_mul(na, ma) * std::norm(ra);
        const double abs_b = im_conj_mul(nb, mb) * std::norm(rb);

        const double w = 2.0 * dn + 1.0;
        sum_ext += w * (a.real() + b.real());
        sum_sca += w * (std::norm(a) + std::norm(b));
        sum_abs += w * (abs_a + abs_b);
        sum_back += (n % 2 ? -w : w) * (a - b);
        if (n > 1) {
            const double dm1 = dn - 1.0;
            sum_g += dm1 * (dn + 1.0) * rn * (re_conj_mul(a, a_prev) + re_conj_mul(b, b_prev));
        }
        sum_g += w * rn / (dn + 1.0) * re_conj_mul(b, a);
        a_prev = a;
        b_prev = b;
    }

    MieResult r;
    r.terms = nstop;
    const double x2 = x * x;
    r.qext = 2.0 / x2 * sum_ext;
    r.qsca = 2.0 / x2 * sum_sca;
    // Every partial wave of a passive sphere absorbs a non-negative amount; a negative sum
    // can only be rounding (real m gives exactly 0 wave by wave).
    r.qabs = std::max(0.0, 2.0 / x2 * sum_abs);
    r.qback = std::norm(sum_back) / x2;
    r.g = r.qsca > 0 ? 4.0 / x2 * sum_g / r.qsca : 0.0;
    if (!std::isfinite(r.qext) || !std::isfinite(r.qsca) || !std::isfinite(r.qabs) ||
        !std::isfinite(r.qback) || !std::isfinite(r.g))
        refuse("series did not give finite efficiencies", m, x);
    return r;
}

} // namespace mcprep
