/*
 * Arithmetic on polynomials over GF(2), packed 64 coefficients per word: bit i of the word array
 * is the coefficient of t^i. trim keeps the top word non-zero, so the zero polynomial has no
 * words. mul runs a word-pair kernel directly or inside Karatsuba; the kernel uses carry-less
 * multiply when the processor offers it, else a nibble table. Squaring spreads bits instead of
 * multiplying. Division, gcd and inverse work by shifted XOR, and Modulus precomputes a Barrett
 * constant so that each reduction by one f costs two products. is_irreducible_prime_degree
 * combines these with a sieve of small irreducibles and their byte tables.
 */
#include "mcprep/gf2poly.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mcprep::gf2 {

namespace {

// Shared by mul and karatsuba: operands with fewer words go straight to the base kernel.
constexpr std::size_t kKaratsubaThreshold = 24; // words; below it the schoolbook product wins

// Schoolbook product of word arrays, XOR-ed into out[0 .. na+nb).
void mul_base_soft(const std::uint64_t* a, std::size_t na, const std::uint64_t* b, std::size_t nb,
                   std::uint64_t* out) {
    // out must hold na + nb words. Results are XOR-ed in rather than assigned, so callers zero out
    // first. Zero words of a are skipped since they add nothing.
    for (std::size_t i = 0; i < na; ++i) {
        const std::uint64_t x = a[i];
        if (x == 0) continue;
        // Multiples of x by the 16 polynomials of degree < 4, as 67-bit values (lo, hi).
        std::array<std::uint64_t, 16> tlo{}, thi{};
        // The table is built by doubling and adding: even u is (u/2) times t, a one-bit shift
        // carried into the high word, and odd u adds x to entry u - 1. For example, tlo[6] =
        // tlo[3] << 1 and tlo[3] = tlo[2] ^ x.
        tlo[1] = x;
        for (int u = 2; u < 16; ++u) {
            if (u % 2 == 0) {
                tlo[u] = tlo[u / 2] << 1;
                thi[u] = (thi[u / 2] << 1) | (tlo[u / 2] >> 63);
            } else {
                tlo[u] = tlo[u - 1] ^ x;
                thi[u] = thi[u - 1];
            }
        }
        for (std::size_t j = 0; j < nb; ++j) {
            const std::uint64_t y = b[j];
            std::uint64_t lo = 0, hi = 0;
            // Horner over the 16 nibbles of y from the top: shift the 128-bit accumulator left by
            // four bits, then add x times the nibble. The product of two words has degree at most
            // 126, so nothing falls off hi.
            for (int s = 60; s >= 0; s -= 4) {
                hi = (hi << 4) | (lo >> 60);
                lo <<= 4;
                const int u = static_cast<int>((y >> s) & 15);
                lo ^= tlo[u];
                hi ^= thi[u];
            }
            // The 128-bit product lands at word positions i + j and i + j + 1, which is why out
            // needs na + nb words.
            out[i + j] ^= lo;
            out[i + j + 1] ^= hi;
        }
    }
}

#if defined(__x86_64__)
__attribute__((target("pclmul,sse4.1"))) void mul_base_clmul(const std::uint64_t* a, std::size_t na,
                                                             const std::uint64_t* b, std::size_t nb,
                                                             std::uint64_t* out) {
    for (std::size_t i = 0; i < na; ++i) {
        const __m128i x = _mm_cvtsi64_si128(static_cast<long long>(a[i]));
        for (std::size_t j = 0; j < nb; ++j) {
            const __m128i y = _mm_cvtsi64_si128(static_cast<long long>(b[j]));
            // Selector 0x00 multiplies the low 64 bits of both registers, and the two halves of
            // the 128-bit result are added into out as in the table method.
            const __m128i r = _mm_clmulepi64_si128(x, y, 0x00);
            out[i + j] ^= static_cast<std::uint64_t>(_mm_cvtsi128_si64(r));
            out[i + j + 1] ^= static_cast<std::uint64_t>(_mm_extract_epi64(r, 1));
        }
    }
}
#endif

using BaseMul = void (*)(const std::uint64_t*, std::size_t, const std::uint64_t*, std::size_t,
                         std::uint64_t*);

// The carry-less multiply instruction when the processor has it, else the table method.
BaseMul select_base_mul() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) return mul_base_clmul;
#endif
    return mul_base_soft;
}

// Chosen once during static initialisation; every later product calls through this pointer.
const BaseMul base_mul = select_base_mul();

// Karatsuba product of two n-word operands, XOR-ed into out[0 .. 2n).
void karatsuba(const std::uint64_t* a, const std::uint64_t* b, std::size_t n, std::uint64_t* out) {
    // Both operands have n words. out must be zeroed and hold 2n words, because results are XOR-ed
    // in.
    if (n < kKaratsubaThreshold) {
        base_mul(a, n, b, n, out);
        return;
    }
    // For example, n = 25 gives h = 12 and hh = 13. sa and sb hold the high halves with the low
    // halves added into their first h words, giving a_lo + a_hi; the extra top word of the high
    // half has no low counterpart.
    const std::size_t h = n / 2, hh = n - h; // low halves of h words, high halves of hh >= h
    std::vector<std::uint64_t> sa(a + h, a + n), sb(b + h, b + n);
    for (std::size_t i = 0; i < h; ++i) {
        sa[i] ^= a[i];
        sb[i] ^= b[i];
    }
    std::vector<std::uint64_t> z0(2 * h, 0), z1(2 * hh, 0), z2(2 * hh, 0);
    karatsuba(a, b, h, z0.data());
    karatsuba(a + h, b + h, hh, z2.data());
    // z1 = (a_lo + a_hi)(b_lo + b_hi); adding z0 and z2 to it leaves the middle term a_lo b_hi +
    // a_hi b_lo, since subtraction is XOR over GF(2).
    karatsuba(sa.data(), sb.data(), hh, z1.data());
    for (std::size_t i = 0; i < 2 * h; ++i)
        z1[i] ^= z0[i];
    for (std::size_t i = 0; i < 2 * hh; ++i)
        z1[i] ^= z2[i];
    // Product = z0 + z1 t^(64h) + z2 t^(128h), placed in words with z0 at 0, z1 at h and z2 at 2h.
    // The top write of z2 is index 2n - 1, so it stays inside out.
    for (std::size_t i = 0; i < 2 * h; ++i)
        out[i] ^= z0[i];
    for (std::size_t i = 0; i < 2 * hh; ++i)
        out[2 * h + i] ^= z2[i];
    for (std::size_t i = 0; i < 2 * hh; ++i)
        out[h + i] ^= z1[i];
}

// Bit i of a byte moved to bit 2i: squaring over GF(2) interleaves zeros.
constexpr std::array<std::uint16_t, 256> make_spread() {
    // Cross terms of a square cancel in characteristic 2, so squaring only moves bit i to bit 2i.
    // For example, byte 0b101 becomes 0b10001.
    std::array<std::uint16_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        std::uint16_t s = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i)) s = static_cast<std::uint16_t>(s | (1u << (2 * i)));
        t[b] = s;
    }
    return t;
}
constexpr auto kSpread = make_spread();

// 32 input bits become 64, each byte's 16-bit spread filling the matching quarter.
std::uint64_t spread32(std::uint32_t x) {
    return static_cast<std::uint64_t>(kSpread[x & 0xFF]) |
           (static_cast<std::uint64_t>(kSpread[(x >> 8) & 0xFF]) << 16) |
           (static_cast<std::uint64_t>(kSpread[(x >> 16) & 0xFF]) << 32) |
           (static_cast<std::uint64_t>(kSpread[(x >> 24) & 0xFF]) << 48);
}

int degree_of(std::uint32_t g) {
    // Returns -1 for zero; callers pass a non-zero g.
    return 31 - std::countl_zero(g);
}

// Remainder of a small polynomial (up to 32 bits) modulo a small one.
std::uint32_t small_mod(std::uint32_t a, std::uint32_t g) {
    // Long division from bit 31 down: each set bit at or above deg g is cleared by adding g
    // shifted under it, leaving a remainder of degree below deg g.
    const int dg = degree_of(g);
    for (int i = 31; i >= dg; --i)
        if (a & (1u << i)) a ^= g << (i - dg);
    return a;
}

// Per divisor g: r -> r t^8 mod g and byte -> byte mod g, so that a long polynomial is reduced
// one byte at a time from its top.
struct SmallDivisor {
    std::uint32_t g = 0;
    int degree = 0;
    std::vector<std::uint16_t> shift8, byte_mod;
};

// Built once on first use, one entry per small irreducible. shift8 has one entry per remainder,
// 2^degree of them; divisor degrees of at most 9 keep every value within 16 bits.
const std::vector<SmallDivisor>& small_divisors() {
    static const std::vector<SmallDivisor> divisors = [] {
        std::vector<SmallDivisor> out;
        for (std::uint32_t g : small_irreducibles()) {
            SmallDivisor d;
            d.g = g;
            d.degree = degree_of(g);
            d.shift8.resize(std::size_t{1} << d.degree);
            for (std::uint32_t r = 0; r < d.shift8.size(); ++r)
                d.shift8[r] = static_cast<std::uint16_t>(small_mod(r << 8, g));
            d.byte_mod.resize(256);
            for (std::uint32_t b = 0; b < 256; ++b)
                d.byte_mod[b] = static_cast<std::uint16_t>(small_mod(b, g));
            out.push_back(std::move(d));
        }
        return out;
    }();
    return divisors;
}

bool divisible_by(const Poly& f, const SmallDivisor& d) {
    const auto& w = f.data();
    std::uint32_t r = 0;
    // Horner over bytes from the top word down: r becomes (r t^8 + byte) mod g, which the two
    // tables give because the remainder is linear. Leading zero bytes leave r at 0.
    for (std::size_t i = w.size(); i-- > 0;)
        for (int s = 56; s >= 0; s -= 8)
            r = d.shift8[r] ^ d.byte_mod[(w[i] >> s) & 0xFF];
    return r == 0;
}

} // namespace

// ---- Poly ------------------------------------------------------------------------------------

Poly Poly::monomial(int d) {
    Poly p;
    p.flip(d);
    return p;
}

Poly Poly::from_exponents(std::initializer_list<int> exponents) {
    Poly p;
    // Exponents toggle, so a repeated exponent cancels: {3, 3} gives zero.
    for (int e : exponents)
        p.flip(e);
    return p;
}

int Poly::degree() const {
    if (w_.empty()) return -1;
    // Relies on trim keeping the top word non-zero; the zero polynomial has degree -1.
    return static_cast<int>(64 * (w_.size() - 1)) + 63 - std::countl_zero(w_.back());
}

bool Poly::coeff(int i) const {
    const std::size_t k = static_cast<std::size_t>(i) / 64;
    // Negative or out-of-range indices read as 0.
    return i >= 0 && k < w_.size() && ((w_[k] >> (i % 64)) & 1);
}

void Poly::flip(int i) {
    const std::size_t k = static_cast<std::size_t>(i) / 64;
    if (k >= w_.size()) w_.resize(k + 1, 0);
    w_[k] ^= std::uint64_t{1} << (i % 64);
    // Trimming matters when the flip clears the leading term.
    trim();
}

void Poly::trim() {
    while (!w_.empty() && w_.back() == 0)
        w_.pop_back();
}

Poly& Poly::operator^=(const Poly& o) {
    // Addition and subtraction coincide over GF(2). The result may lose its top words, hence the
    // trim.
    if (o.w_.size() > w_.size()) w_.resize(o.w_.size(), 0);
    for (std::size_t i = 0; i < o.w_.size(); ++i)
        w_[i] ^= o.w_[i];
    trim();
    return *this;
}

// Adds o t^shift in place; shift must be non-negative. Whole words move by shift / 64, and the
// remaining bs bits spill from each word into the next as carry, which needs one extra word when
// bs is non-zero. For example, shift 70 gives ws = 1 and bs = 6.
void Poly::add_shifted(const Poly& o, int shift) {
    if (o.is_zero()) return;
    const std::size_t ws = static_cast<std::size_t>(shift) / 64;
    const int bs = shift % 64;
    const std::size_t need = ws + o.w_.size() + (bs ? 1 : 0);
    if (w_.size() < need) w_.resize(need, 0);
    if (bs == 0) {
        for (std::size_t i = 0; i < o.w_.size(); ++i)
            w_[ws + i] ^= o.w_[i];
    } else {
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < o.w_.size(); ++i) {
            w_[ws + i] ^= (o.w_[i] << bs) | carry;
            carry = o.w_[i] >> (64 - bs);
        }
        w_[ws + o.w_.size()] ^= carry;
    }
    trim();
}

std::string Poly::to_string() const {
    std::string s;
    // Terms are listed from the highest degree down, for example "t^3 + t + 1".
    for (int i = degree(); i >= 0; --i) {
        if (!coeff(i)) continue;
        if (!s.empty()) s += " + ";
        s += i == 0 ? "1" : (i == 1 ? "t" : "t^" + std::to_string(i));
    }
    return s.empty() ? "0" : s;
}

// ---- arithmetic ------------------------------------------------------------------------------

Poly shift_left(const Poly& a, int s) {
    Poly r;
    r.add_shifted(a, s);
    return r;
}

// Division by t^s with the low s bits dropped. When bs is non-zero, each output word takes bits
// from two source words.
Poly shift_right(const Poly& a, int s) {
    const auto& w = a.data();
    const std::size_t ws = static_cast<std::size_t>(s) / 64;
    const int bs = s % 64;
    if (ws >= w.size()) return Poly();
    std::vector<std::uint64_t> out(w.size() - ws, 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = w[ws + i] >> bs;
        if (bs && ws + i + 1 < w.size()) out[i] |= w[ws + i + 1] << (64 - bs);
    }
    return Poly(std::move(out));
}

// The remainder modulo t^n: words beyond ceil(n/64) are dropped and the last kept word is masked
// to its low n % 64 bits. For example, n = 70 keeps two words and masks the second to 6 bits. An
// input shorter than keep words needs no mask.
Poly low_part(const Poly& a, int n) {
    std::vector<std::uint64_t> w = a.data();
    const std::size_t keep = (static_cast<std::size_t>(n) + 63) / 64;
    if (w.size() > keep) w.resize(keep);
    if (n % 64 && w.size() == keep) w.back() &= (std::uint64_t{1} << (n % 64)) - 1;
    return Poly(std::move(w));
}

Poly mul(const Poly& a, const Poly& b) {
    if (a.is_zero() || b.is_zero()) return Poly();
    const std::size_t na = a.words(), nb = b.words();
    std::vector<std::uint64_t> out(na + nb, 0);
    // Karatsuba is used only once both operands reach the threshold. Both are then padded to the
    // longer length, so out is resized to 2n words.
    if (std::min(na, nb) < kKaratsubaThreshold) {
        base_mul(a.data().data(), na, b.data().data(), nb, out.data());
    } else {
        const std::size_t n = std::max(na, nb);
        std::vector<std::uint64_t> pa(a.data()), pb(b.data());
        pa.resize(n, 0);
        pb.resize(n, 0);
        out.assign(2 * n, 0);
        karatsuba(pa.data(), pb.data(), n, out.data());
    }
    return Poly(std::move(out));
}

Poly sqr(const Poly& a) {
    const auto& w = a.data();
    std::vector<std::uint64_t> out(2 * w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        out[2 * i] = spread32(static_cast<std::uint32_t>(w[i]));
        out[2 * i + 1] = spread32(static_cast<std::uint32_t>(w[i] >> 32));
    }
    return Poly(std::move(out));
}

void divmod(const Poly& a, const Poly& b, Poly& q, Poly& r) {
    if (b.is_zero()) throw std::domain_error("GF(2) polynomial division by zero");
    const int db = b.degree();
    q = Poly();
    r = a;
    // Each step cancels the current leading term of r, so its degree drops until it is below deg
    // b; a zero r has degree -1 and ends the loop.
    for (int d = r.degree(); d >= db; d = r.degree()) {
        q.flip(d - db);
        r.add_shifted(b, d - db);
    }
}

Poly mod(const Poly& a, const Poly& b) {
    if (b.is_zero()) throw std::domain_error("GF(2) polynomial division by zero");
    const int db = b.degree();
    Poly r = a;
    for (int d = r.degree(); d >= db; d = r.degree())
        r.add_shifted(b, d - db);
    return r;
}

// Euclid with remainders: gcd(a, 0) = a, and gcd(0, 0) is zero. Every non-zero polynomial over
// GF(2) is monic, so is_one on the result tests coprimality directly.
Poly gcd(Poly a, Poly b) {
    while (!b.is_zero()) {
        a = mod(a, b);
        std::swap(a, b);
    }
    return a;
}

// Starts from g1 = 1 for u = a mod f and g2 = 0 for v = f. Swapping keeps deg u >= deg v, so
// adding v t^j cancels u's leading term. If u reaches zero, a and f share a factor and no inverse
// exists; if u reaches 1, then g1 a = 1 mod f.
bool inverse_mod(const Poly& a, const Poly& f, Poly& inverse) {
    // Invariants: g1 * a = u and g2 * a = v (mod f); each step lowers deg u or deg v.
    Poly u = mod(a, f), v = f, g1 = Poly::monomial(0), g2;
    while (!u.is_one()) {
        if (u.is_zero()) return false;
        int j = u.degree() - v.degree();
        if (j < 0) {
            std::swap(u, v);
            std::swap(g1, g2);
            j = -j;
        }
        u.add_shifted(v, j);
        g1.add_shifted(g2, j);
    }
    inverse = mod(g1, f);
    return true;
}

// ---- Barrett reduction -----------------------------------------------------------------------

Modulus::Modulus(Poly f) : f_(std::move(f)), n_(f_.degree()) {
    // mu = floor(t^(2n) / f), computed once per modulus.
    if (n_ < 1) throw std::domain_error("modulus of degree below 1");
    Poly q, r;
    divmod(Poly::monomial(2 * n_), f_, q, r);
    mu_ = std::move(q);
}

Poly Modulus::reduce(const Poly& a) const {
    // Inputs already below degree n are returned unchanged.
    if (a.degree() < n_) return a;
    // Estimated quotient floor(floor(a / t^n) mu / t^n). When deg a < 2n this equals the exact
    // quotient, so r = a + q f needs no correction step.
    const Poly q = shift_right(mul(shift_right(a, n_), mu_), n_);
    Poly r = a;
    r ^= mul(q, f_);
    return r;
}

// ---- irreducibility --------------------------------------------------------------------------

const std::vector<std::uint32_t>& small_irreducibles() {
    // Sieve over degrees 1 to 9: each polynomial of degree d is tested against the earlier
    // irreducibles of degree at most d/2, which any reducible one must have as a factor. The list
    // grows in degree order, so the loop stops at the first h that is too large. Degree 1 keeps
    // both t and t + 1.
    static const std::vector<std::uint32_t> list = [] {
        std::vector<std::uint32_t> out;
        for (int d = 1; d <= 9; ++d)
            for (std::uint32_t g = 1u << d; g < (2u << d); ++g) {
                bool irreducible = true;
                for (std::uint32_t h : out) {
                    if (2 * degree_of(h) > d) break;
                    if (small_mod(g, h) == 0) {
                        irreducible = false;
                        break;
                    }
                }
                if (irreducible) out.push_back(g);
            }
        return out;
    }();
    return list;
}

// The closing test t^(2^p) = t mod f shows that every irreducible factor has a degree dividing p.
// With p prime that leaves degree 1 or p, so excluding linear factors first makes the test
// decisive. For a degree that is not prime the answer does not decide irreducibility.
bool is_irreducible_prime_degree(const Poly& f, IrreducibilityOptions options) {
    const int p = f.degree();
    if (p < 1) return false;
    // Both t and t + 1 are irreducible.
    if (p == 1) return true;
    // No linear factor: f(0) = 1 and an odd number of terms (f(1) = 1).
    if (!f.coeff(0)) return false;
    int weight = 0;
    for (std::uint64_t w : f.data())
        weight += std::popcount(w);
    // An even number of terms means f(1) = 0, so t + 1 divides f.
    if (weight % 2 == 0) return false;
    // A small irreducible of degree below p that divides f proves f reducible. The degree bound
    // keeps f from being rejected for dividing itself when p is at most 9.
    if (options.prescreen)
        for (const SmallDivisor& d : small_divisors())
            if (d.degree < p && divisible_by(f, d)) return false;

    const Modulus m(f);
    const Poly t = Poly::monomial(1);
    Poly x = t;
    Poly acc = Poly::monomial(0);
    const int half = p / 2;
    int next_check = 16;
    for (int k = 1; k <= p; ++k) {
        x = m.sqrmod(x); // x = t^(2^k) mod f
        // Optional early rejection: acc collects the product of t^(2^k) + t for k up to p/2. A
        // common factor with f means f has a factor whose degree divides some such k, so f is
        // reducible. The gcd is taken at k = 16, 32, 64 and so on, and at k = p/2; for p = 61 that
        // is at 16 and 30.
        if (options.early_abort && k <= half) {
            acc = m.mulmod(acc, x ^ t);
            if (k == next_check || k == half) {
                if (!gcd(f, acc).is_one()) return false;
                next_check *= 2;
            }
        }
    }
    // All p squarings run unless rejected early, and the result rests on this final comparison.
    return x == t;
}

} // namespace mcprep::gf2
