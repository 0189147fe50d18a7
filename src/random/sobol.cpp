// The two-dimensional Sobol' sequence by its generator matrices: the identity read backwards
// (bit j of the index becomes the fraction bit 2^-(j+1)) and the Pascal matrix modulo 2 (bit j
// of the index XORs in the fraction bits 2^-(i+1) for every i whose set bits lie within j's,
// the odd binomial coefficients C(j, i) by Lucas' theorem).
#include "random/sobol.hpp"

namespace mc {

namespace {

constexpr double kTwoToMinus53 = 1.0 / 9007199254740992.0;

constexpr std::uint64_t reverse_bits(std::uint64_t v) {
    std::uint64_t r = 0;
    for (int i = 0; i < 64; ++i) {
        r = (r << 1) | (v & 1u);
        v >>= 1;
    }
    return r;
}

// Column j of the second generator matrix, the fraction bit 2^-(i+1) at bit 63 - i.
constexpr std::array<std::uint64_t, 64> pascal_columns() {
    std::array<std::uint64_t, 64> c{};
    for (std::uint64_t j = 0; j < 64; ++j)
        for (std::uint64_t i = 0; i <= j; ++i)
            if ((i & j) == i) c[j] |= std::uint64_t{1} << (63 - i);
    return c;
}

constexpr std::array<std::uint64_t, 64> kPascal = pascal_columns();

inline double unit_fraction(std::uint64_t bits) {
    return static_cast<double>(bits >> 11) * kTwoToMinus53;
}

} // namespace

std::array<double, 2> sobol_point(std::uint64_t g, const DigitalShift& shift) {
    std::uint64_t y = 0;
    for (std::uint64_t rest = g, j = 0; rest != 0; rest >>= 1, ++j)
        if (rest & 1u) y ^= kPascal[j];
    return {unit_fraction(reverse_bits(g) ^ shift.x), unit_fraction(y ^ shift.y)};
}

} // namespace mc
