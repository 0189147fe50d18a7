// The two-dimensional Sobol' sequence, digitally shifted: points spread over the unit square
// far more evenly than independent draws. Its first coordinate is the van der Corput sequence
// in base 2 (the bits of the index reversed), its second the Pascal-matrix companion; together
// they form a (0,2)-sequence in base 2: every aligned block of 2^m consecutive points puts
// exactly one point into each elementary interval [a 2^-k, (a+1) 2^-k) x [b 2^(k-m),
// (b+1) 2^(k-m)) of the square, k = 0..m. XOR-ing both coordinates with random bits (a digital
// shift) keeps that property while making every single point uniformly distributed over the
// square, so that averages over the points are unbiased estimates whose errors fall far faster
// than those of independent draws.
#pragma once

#include <array>
#include <cstdint>

namespace mc {

// The random bits XOR-ed into the two coordinates (64 bits each).
struct DigitalShift {
    std::uint64_t x = 0, y = 0;
};

// Point g (counted from 0) of the shifted sequence, both coordinates in [0, 1) with 53 bits.
// Pure; any thread.
std::array<double, 2> sobol_point(std::uint64_t g, const DigitalShift& shift);

} // namespace mc
