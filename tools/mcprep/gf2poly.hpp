// Polynomials over GF(2) packed into 64-bit words, and the arithmetic the stream generator
// needs: products (carry-less multiplication, Karatsuba for long operands), squaring, division,
// greatest common divisors, inverses and fast reduction modulo a fixed polynomial (Barrett),
// plus the irreducibility test of a polynomial of prime degree.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace mcprep::gf2 {

// Coefficient of t^i is bit (i mod 64) of word i / 64. No zero words at the top, so equal
// polynomials have equal representations and the zero polynomial has no words.
class Poly {
  public:
    Poly() = default;
    explicit Poly(std::vector<std::uint64_t> words) : w_(std::move(words)) { trim(); }
    // t^d
    static Poly monomial(int d);
    // Sum of t^e over the exponents given, e.g. {521, 32, 0}.
    static Poly from_exponents(std::initializer_list<int> exponents);

    int degree() const; // -1 for the zero polynomial
    bool is_zero() const { return w_.empty(); }
    bool is_one() const { return w_.size() == 1 && w_[0] == 1; }
    bool coeff(int i) const;
    void flip(int i);
    std::size_t words() const { return w_.size(); }
    const std::vector<std::uint64_t>& data() const { return w_; }
    std::vector<std::uint64_t>& raw() { return w_; } // call trim() after changing
    void trim();

    Poly& operator^=(const Poly& o);
    friend Poly operator^(Poly a, const Poly& b) { return a ^= b; }
    friend bool operator==(const Poly& a, const Poly& b) { return a.w_ == b.w_; }
    // Adds o * t^shift.
    void add_shifted(const Poly& o, int shift);
    // The exponents of the non-zero terms, highest first (for messages and tests).
    std::string to_string() const;

  private:
    std::vector<std::uint64_t> w_;
};

Poly shift_left(const Poly& a, int s);
Poly shift_right(const Poly& a, int s); // drops the s lowest coefficients
Poly low_part(const Poly& a, int n);    // coefficients below t^n
Poly mul(const Poly& a, const Poly& b);
Poly sqr(const Poly& a);
void divmod(const Poly& a, const Poly& b, Poly& q, Poly& r);
Poly mod(const Poly& a, const Poly& b);
Poly gcd(Poly a, Poly b);
// Inverse of a modulo f; false when gcd(a, f) is not 1.
bool inverse_mod(const Poly& a, const Poly& f, Poly& inverse);

// Reduction modulo a fixed polynomial f of degree n >= 1 by Barrett's method: with
// mu = floor(t^(2n) / f), the quotient of any a of degree below 2n is
// floor(floor(a / t^n) * mu / t^n), exactly (over GF(2) there is no correction step).
class Modulus {
  public:
    explicit Modulus(Poly f);
    const Poly& f() const { return f_; }
    int degree() const { return n_; }
    Poly reduce(const Poly& a) const; // a of degree below 2n
    Poly mulmod(const Poly& a, const Poly& b) const { return reduce(mul(a, b)); }
    Poly sqrmod(const Poly& a) const { return reduce(sqr(a)); }

  private:
    Poly f_, mu_;
    int n_;
};

// The irreducible polynomials of degree 1 to 9 (there are 127), each as a bit mask.
const std::vector<std::uint32_t>& small_irreducibles();

struct IrreducibilityOptions {
    bool prescreen = true;   // reject factors of degree <= 9 by division first
    bool early_abort = true; // look for factors of degree <= deg/2 while squaring
};

// Irreducibility of f whose degree p is prime. f must have no linear factor (f(0) = f(1) = 1)
// and t^(2^p) = t (mod f); then every irreducible factor has degree 1 or p, so f is
// irreducible. When 2^p - 1 is prime as well, irreducible is the same as primitive.
// The early abort accumulates prod (t^(2^k) - t) mod f for k <= p/2 and takes its gcd with f at
// growing intervals: a reducible f of prime degree has a factor of degree d <= p/2, which
// divides t^(2^d) - t, so it is found long before the p-th squaring.
bool is_irreducible_prime_degree(const Poly& f, IrreducibilityOptions options = {});

} // namespace mcprep::gf2
