// Parameter sets for per-thread Mersenne Twister streams (the "dynamic creation" method of
// Matsumoto & Nishimura, 1998) and the checks a user runs on a record file.
//
// A stream of exponent p has n = floor(p/32) + 1 state words of 32 bits, r = 32n - p unused low
// bits in the first word and the middle offset m = floor(n/2) (n - 1 when that is below 2). Its
// recurrence
//     y = (x_k AND U) OR (x_(k+1) AND L),  x_(k+n) = x_(k+m) XOR (y >> 1) XOR (a if y is odd)
// leaves the twist vector a as the only free choice. Stream id i gets an a whose lowest 16 bits
// are i and whose top bit is set, so different ids give different characteristic polynomials
// and hence independent sequences; the 15 bits in between are tried in a seeded pseudo-random
// order until the characteristic polynomial is primitive (period 2^p - 1). The tempering masks
// B and C are then chosen bit by bit from the top to make the outputs as equidistributed as the
// tempering allows.
#pragma once

#include "mcprep/commands.hpp"
#include "mcprep/gf2poly.hpp"
#include "random/random_streams.hpp"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace mcprep {

// Exponents p with 2^p - 1 prime for which streams are generated.
const std::vector<int>& supported_exponents();
// Whether 2^p - 1 is a known Mersenne prime (any size; used by the checker).
bool is_mersenne_exponent(int p);

struct MtShape {
    int p = 0, n = 0, m = 0, r = 0;
    std::uint32_t upper = 0, lower = 0;
};
MtShape mt_shape(int p); // Stop for an unsupported exponent

// Tempering of an output word: x ^= x >> s0; x ^= (x << sb) & B; x ^= (x << sc) & C;
// x ^= x >> s1.
struct Tempering {
    int s0 = 12, s1 = 18, sb = 7, sc = 15;
    std::uint32_t b = 0, c = 0;
    std::uint32_t operator()(std::uint32_t x) const {
        x ^= x >> s0;
        x ^= (x << sb) & b;
        x ^= (x << sc) & c;
        x ^= x >> s1;
        return x;
    }
};

// Characteristic polynomial of the recurrence of a record (degree p = 32 n - r, where r is the
// number of bits of the lower mask): with T = t^n + t^m and S = t^(n-1) + t^(m-1),
// P_0 = 1, P_j = P_(j-1) T for j <= 32 - r, P_j = P_(j-1) S above, and
// phi = P_32 + sum over the set bits k of a of P_(31-k).
gf2::Poly characteristic_polynomial(int n, int m, int r, std::uint32_t a);
gf2::Poly characteristic_polynomial(const mc::MtRecord& record);

// k(v), v = 1..32 (index 0 unused): the largest k such that the top v bits of k consecutive
// outputs are equidistributed over the period. Computed by lattice reduction over GF(2)[t]:
// with h_j the numerator of the generating function sum_i bit_j(x_i) t^(-i-1) = h_j / phi,
// k(v) is the smallest degree of a non-zero (q_1..q_v) with sum q_j h_j = 0 (mod phi).
// Needs an irreducible characteristic polynomial: Stop otherwise, unless verify is false
// because the caller has just established it.
std::array<int, 33> equidistribution(const mc::MtRecord& record, bool verify = true);
// Sum over v of floor(p/v) - k(v): zero for an ideal generator.
int equidistribution_deficit(int p, const std::array<int, 33>& k);

struct GeneratedStream {
    mc::MtRecord record;
    int candidates = 0; // twist vectors tried
    std::array<int, 33> k{};
    int deficit = 0;
};

// The parameter set of stream `id` (0 <= id < 65536) for exponent p; the same for the same
// (p, id, seed) whatever else is generated in the run.
GeneratedStream generate_stream(int p, std::uint32_t id, std::uint64_t seed);
// Streams 0 .. count-1, in parallel; the result does not depend on the number of threads.
std::vector<GeneratedStream> generate_streams(int p, int count, std::uint64_t seed);

// Writes records in the 72-byte layout (temporary file, then rename).
void write_stream_file(const std::string& path, const std::vector<mc::MtRecord>& records);
// Reads a record file exactly as mc does and reports every record: fields, primitivity, the
// equidistribution deficit and the first `draws` outputs after seeding with 1234, as tempered
// 32-bit integers and as the single-precision numbers of a draw.
void check_stream_file(const std::string& path, int draws, std::ostream& out);

} // namespace mcprep
