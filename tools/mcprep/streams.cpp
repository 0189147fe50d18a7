#include "mcprep/streams.hpp"

#include "io/output_file.hpp"
#include "io/stop.hpp"
#include "mcprep/cli.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace mcprep {

using gf2::Poly;

// ---- shapes ------------------------------------------------------------------------------------

const std::vector<int>& supported_exponents() {
    static const std::vector<int> list = {127,  521,  607,  1279, 2203,  2281, 3217,
                                          4253, 4423, 9689, 9941, 11213, 19937};
    return list;
}

bool is_mersenne_exponent(int p) {
    static const std::vector<int> known = {2,     3,     5,     7,     13,     17,    19,    31,
                                           61,    89,    107,   127,   521,    607,   1279,  2203,
                                           2281,  3217,  4253,  4423,  9689,   9941,  11213, 19937,
                                           21701, 23209, 44497, 86243, 110503, 132049};
    return std::find(known.begin(), known.end(), p) != known.end();
}

MtShape mt_shape(int p) {
    const auto& ok = supported_exponents();
    if (std::find(ok.begin(), ok.end(), p) == ok.end()) {
        std::string list;
        for (int e : ok)
            list += (list.empty() ? "" : ", ") + std::to_string(e);
        throw mc::Stop("exponent " + std::to_string(p) +
                       " is not a supported Mersenne exponent (supported: " + list + ")");
    }
    MtShape s;
    s.p = p;
    s.n = p / 32 + 1;
    s.r = 32 * s.n - p;
    s.m = s.n / 2 < 2 ? s.n - 1 : s.n / 2;
    s.upper = s.r >= 32 ? 0u : (0xFFFFFFFFu << s.r);
    s.lower = ~s.upper;
    return s;
}

// ---- characteristic polynomial -----------------------------------------------------------------

namespace {

// P_0 .. P_32 of the characteristic polynomial; they depend on the shape only, so a search over
// twist vectors builds them once.
std::vector<Poly> char_poly_basis(int n, int m, int r) {
    if (n < 2 || m < 1 || m >= n || r < 0 || r > 32)
        throw mc::Stop("record shape (degree " + std::to_string(n) + ", middle offset " +
                       std::to_string(m) + ", " + std::to_string(r) +
                       " unused bits) has no characteristic polynomial");
    std::vector<Poly> P(33);
    P[0] = Poly::monomial(0);
    for (int j = 1; j <= 32; ++j) {
        const bool upper_part = j <= 32 - r;
        const int e1 = upper_part ? n : n - 1, e2 = upper_part ? m : m - 1;
        P[j] = shift_left(P[j - 1], e1) ^ shift_left(P[j - 1], e2);
    }
    return P;
}

Poly combine(const std::vector<Poly>& P, std::uint32_t a) {
    Poly phi = P[32];
    for (int k = 0; k < 32; ++k)
        if ((a >> k) & 1u) phi ^= P[31 - k];
    return phi;
}

} // namespace

gf2::Poly characteristic_polynomial(int n, int m, int r, std::uint32_t a) {
    return combine(char_poly_basis(n, m, r), a);
}

gf2::Poly characteristic_polynomial(const mc::MtRecord& rec) {
    return characteristic_polynomial(rec.degree, rec.middle_offset, std::popcount(rec.lower_mask),
                                     rec.twist_vector);
}

// ---- equidistribution --------------------------------------------------------------------------

namespace {

// The first `count` untempered outputs of the recurrence after seeding with 1234, the way the
// run-time generator seeds; any non-zero start state would do.
std::vector<std::uint32_t> untempered_outputs(const mc::MtRecord& rec, int count) {
    const int n = rec.degree, m = rec.middle_offset;
    std::vector<std::uint32_t> x(static_cast<std::size_t>(n + count));
    x[0] = 1234u;
    for (int k = 1; k < n; ++k)
        x[k] = 1812433253u * (x[k - 1] ^ (x[k - 1] >> 30)) + static_cast<std::uint32_t>(k);
    for (int k = 0; k < n; ++k)
        x[k] &= rec.word_mask;
    for (int k = 0; k < count; ++k) {
        const std::uint32_t y = (x[k] & rec.upper_mask) | (x[k + 1] & rec.lower_mask);
        x[k + n] = x[k + m] ^ (y >> 1) ^ ((y & 1u) ? rec.twist_vector : 0u);
    }
    return {x.begin() + n, x.end()};
}

// Numerators of the generating functions of all 32 bit sequences at once: with
// G(t) = sum_i y_i t^(-i-1) and phi = sum_k f_k t^k, the polynomial part of phi G has the
// coefficient H_e = XOR of f_(e+i+1) y_i over i = 0 .. p-1-e. Tempering is linear, so the
// numerators of the tempered outputs are the tempered H_e.
std::vector<std::uint32_t> numerators(const Poly& phi, const std::vector<std::uint32_t>& y) {
    const int p = phi.degree();
    std::vector<std::uint32_t> h(static_cast<std::size_t>(p), 0u);
    for (int k = 1; k <= p; ++k) {
        if (!phi.coeff(k)) continue;
        for (int e = 0; e < k; ++e)
            h[e] ^= y[k - 1 - e];
    }
    return h;
}

// h_j for output bit `bit` (31 = most significant) under tempering t.
Poly bit_numerator(const std::vector<std::uint32_t>& h, const Tempering& t, int bit) {
    std::vector<std::uint64_t> w((h.size() + 63) / 64, 0);
    for (std::size_t e = 0; e < h.size(); ++e)
        if ((t(h[e]) >> bit) & 1u) w[e / 64] |= std::uint64_t{1} << (e % 64);
    return Poly(std::move(w));
}

// The module of relations {(q_1..q_v) : sum q_j h_j = 0 mod phi} in weak Popov form. A row is
// stored by degree: word d holds, in bit j-1, the coefficient of t^d of q_j, so adding a
// shifted row is a plain XOR of word arrays. The leading position of a row is the highest
// column among the terms of its top degree; when all rows have different leading positions
// the basis is reduced and the smallest row degree is the shortest vector (Mulders &
// Storjohann, 2003).
class RelationLattice {
  public:
    explicit RelationLattice(const Poly& phi) {
        slot_.fill(-1);
        Row row(static_cast<std::size_t>(phi.degree()) + 1, 0u);
        for (int d = 0; d <= phi.degree(); ++d)
            row[d] = phi.coeff(d) ? 1u : 0u;
        insert(std::move(row));
        columns_ = 1;
    }
    // Adds column v (0-based) with h_v / h_1 = d mod phi: the new generator is (d, 0.., 1).
    void add_column(const Poly& d) {
        const int v = columns_;
        Row row(static_cast<std::size_t>(std::max(d.degree(), 0)) + 1, 0u);
        for (int e = 0; e <= d.degree(); ++e)
            row[e] = d.coeff(e) ? 1u : 0u;
        row[0] |= 1u << v;
        insert(std::move(row));
        columns_ = v + 1;
    }
    int shortest() const {
        int best = -1;
        for (const Row& r : rows_) {
            const int deg = static_cast<int>(r.size()) - 1;
            if (best < 0 || deg < best) best = deg;
        }
        return best;
    }

  private:
    using Row = std::vector<std::uint32_t>;
    static void trim(Row& r) {
        while (!r.empty() && r.back() == 0)
            r.pop_back();
    }
    void insert(Row x) {
        trim(x);
        while (true) {
            if (x.empty()) throw std::logic_error("dependent generator in relation lattice");
            int deg = static_cast<int>(x.size()) - 1;
            const int col = 31 - std::countl_zero(x.back());
            const int k = slot_[col];
            if (k < 0) {
                slot_[col] = static_cast<int>(rows_.size());
                rows_.push_back(std::move(x));
                return;
            }
            if (rows_[k].size() > x.size()) {
                std::swap(rows_[k], x); // the longer row is the one to reduce
                deg = static_cast<int>(x.size()) - 1;
            }
            const Row& r = rows_[k];
            const std::size_t s = static_cast<std::size_t>(deg) + 1 - r.size();
            for (std::size_t d = 0; d < r.size(); ++d)
                x[d + s] ^= r[d];
            trim(x);
        }
    }

    std::vector<Row> rows_;
    std::array<int, 32> slot_{};
    int columns_ = 0;
};

struct EquidistSetup {
    Poly phi;
    gf2::Modulus modulus;
    std::vector<std::uint32_t> h; // untempered numerators
    explicit EquidistSetup(const mc::MtRecord& rec, Poly poly)
        : phi(std::move(poly)), modulus(phi),
          h(numerators(phi, untempered_outputs(rec, phi.degree()))) {}
};

Poly inverse_of(const Poly& a, const Poly& phi) {
    Poly inv;
    if (!gf2::inverse_mod(a, phi, inv))
        throw mc::Stop("the top output bit has no inverse modulo the characteristic polynomial "
                       "(the polynomial is not irreducible)");
    return inv;
}

std::array<int, 33> equidistribution_of(const EquidistSetup& s, const Tempering& t) {
    std::array<int, 33> k{};
    RelationLattice lattice(s.phi);
    k[1] = lattice.shortest();
    const Poly inv = inverse_of(bit_numerator(s.h, t, 31), s.phi);
    for (int v = 2; v <= 32; ++v) {
        lattice.add_column(s.modulus.mulmod(bit_numerator(s.h, t, 32 - v), inv));
        k[v] = lattice.shortest();
    }
    return k;
}

// Greedy choice of the tempering masks from the most significant bit down. At step c (output
// bit 31-c) the options (1,1), (1,0), (0,1), (0,0) for that bit of B and C are judged by the
// equidistribution of the tempering fixed so far (lower mask bits still 0): the sum of k(v)
// over every v whose value the choice can change, i.e. over the columns rebuilt below up to
// v = c+1. The first option with the largest sum is kept (ties favour set bits). Bits that the
// shifts never reach (the low sb bits of B, the low sc bits of C) stay 0.
//
// Output bit j depends on the mask bits B_j, C_j, B_(j-sc) (the C step picks up a bit that the
// B step may have changed) and, through the final right shift, on those of bit j + s1. So the
// column of output bit j is final once bit j - sc is decided; the columns above that are kept
// in a reduced lattice and only the last sc + 1 columns are rebuilt for every option.
Tempering search_tempering(const EquidistSetup& s) {
    const int p = s.phi.degree();
    Tempering t;
    t.b = t.c = 0x80000000u; // k(1) = p whatever the top bits are
    // Column v (1-based) holds output bit 32 - v.
    Poly pivot_h, pivot_inv;
    auto inverse_for = [&](const Tempering& tt) -> const Poly& {
        Poly h = bit_numerator(s.h, tt, 31);
        if (!(h == pivot_h)) {
            pivot_inv = inverse_of(h, s.phi);
            pivot_h = std::move(h);
        }
        return pivot_inv;
    };
    // Adds columns from..to; returns the sum of k(v) over them.
    auto add_columns = [&](RelationLattice& lat, int from, int to, const Tempering& tt) {
        const Poly inv = inverse_for(tt);
        int sum = 0;
        for (int v = from; v <= to; ++v) {
            lat.add_column(s.modulus.mulmod(bit_numerator(s.h, tt, 32 - v), inv));
            sum += lat.shortest();
        }
        return sum;
    };
    RelationLattice fixed(s.phi); // columns 1 .. fixed_columns, final
    int fixed_columns = 1;
    for (int c = 1; c < 32; ++c) {
        const int bit = 31 - c;
        std::vector<std::pair<bool, bool>> options;
        if (bit >= t.sc)
            options = {{true, true}, {true, false}, {false, true}, {false, false}};
        else if (bit >= t.sb)
            options = {{true, false}, {false, false}};
        else
            break; // nothing left to choose
        // Columns final before this step: those of output bits j with j - sc > bit.
        const int final_columns = std::max(1, c - t.sc);
        while (fixed_columns < final_columns) {
            add_columns(fixed, fixed_columns + 1, fixed_columns + 1, t);
            ++fixed_columns;
        }
        int best = -1;
        Tempering best_t = t;
        int bound = 0;
        for (int v = fixed_columns + 1; v <= c + 1; ++v)
            bound += p / v;
        for (auto [sb, sc] : options) {
            Tempering trial_t = t;
            if (sb) trial_t.b |= 1u << bit;
            if (sc) trial_t.c |= 1u << bit;
            RelationLattice trial = fixed;
            const int score = add_columns(trial, fixed_columns + 1, c + 1, trial_t);
            if (score > best) {
                best = score;
                best_t = trial_t;
            }
            if (score == bound) break; // every k(v) at its bound: nothing can do better
        }
        t = best_t;
    }
    return t;
}

mc::MtRecord make_record(const MtShape& s, std::uint32_t a) {
    mc::MtRecord rec;
    rec.twist_vector = a;
    rec.middle_offset = s.m;
    rec.degree = s.n;
    rec.split_bits = s.r;
    rec.word_bits = 32;
    rec.word_mask = 0xFFFFFFFFu;
    rec.upper_mask = s.upper;
    rec.lower_mask = s.lower;
    rec.shift_0 = 12;
    rec.shift_1 = 18;
    rec.shift_b = 7;
    rec.shift_c = 15;
    rec.position = s.n;
    return rec;
}

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

std::array<int, 33> equidistribution(const mc::MtRecord& rec, bool verify) {
    Poly phi = characteristic_polynomial(rec);
    if (verify && !gf2::is_irreducible_prime_degree(phi, {true, false}))
        throw mc::Stop("equidistribution needs a primitive characteristic polynomial");
    const EquidistSetup setup(rec, std::move(phi));
    Tempering t;
    t.s0 = rec.shift_0;
    t.s1 = rec.shift_1;
    t.sb = rec.shift_b;
    t.sc = rec.shift_c;
    t.b = rec.mask_b;
    t.c = rec.mask_c;
    return equidistribution_of(setup, t);
}

int equidistribution_deficit(int p, const std::array<int, 33>& k) {
    int sum = 0;
    for (int v = 1; v <= 32; ++v)
        sum += p / v - k[v];
    return sum;
}

// ---- generation --------------------------------------------------------------------------------

namespace {

GeneratedStream generate_with_basis(const MtShape& shape, const std::vector<Poly>& basis,
                                    std::uint32_t id, std::uint64_t seed) {
    // The 15 free bits (16..30) run through all 32768 values in an order fixed by the seed:
    // c -> c * odd + offset (mod 2^15) is a permutation.
    std::uint64_t state = seed ^ (0xD1B54A32D192ED03ull * (static_cast<std::uint64_t>(id) + 1)) ^
                          (static_cast<std::uint64_t>(shape.p) << 40);
    const std::uint32_t odd = static_cast<std::uint32_t>(splitmix64(state) | 1u) & 0x7FFFu;
    const std::uint32_t offset = static_cast<std::uint32_t>(splitmix64(state)) & 0x7FFFu;
    for (std::uint32_t c = 0; c < 0x8000u; ++c) {
        const std::uint32_t free_bits = (c * odd + offset) & 0x7FFFu;
        const std::uint32_t a = 0x80000000u | (free_bits << 16) | id;
        Poly phi = combine(basis, a);
        if (!gf2::is_irreducible_prime_degree(phi)) continue;
        GeneratedStream g;
        g.record = make_record(shape, a);
        g.candidates = static_cast<int>(c) + 1;
        const EquidistSetup setup(g.record, std::move(phi));
        const Tempering t = search_tempering(setup);
        g.record.mask_b = t.b;
        g.record.mask_c = t.c;
        g.k = equidistribution_of(setup, t);
        g.deficit = equidistribution_deficit(shape.p, g.k);
        return g;
    }
    throw mc::Stop("no twist vector for stream id " + std::to_string(id) + " at exponent " +
                   std::to_string(shape.p) +
                   " gives a primitive polynomial (all 32768 candidates tried); use another "
                   "exponent");
}

} // namespace

GeneratedStream generate_stream(int p, std::uint32_t id, std::uint64_t seed) {
    if (id > 0xFFFFu) throw mc::Stop("stream id " + std::to_string(id) + " above 65535");
    const MtShape shape = mt_shape(p);
    return generate_with_basis(shape, char_poly_basis(shape.n, shape.m, shape.r), id, seed);
}

std::vector<GeneratedStream> generate_streams(int p, int count, std::uint64_t seed) {
    if (count < 1 || count > 65536)
        throw mc::Stop("stream count " + std::to_string(count) + " outside 1..65536");
    const MtShape shape = mt_shape(p);
    const std::vector<Poly> basis = char_poly_basis(shape.n, shape.m, shape.r);
    std::vector<GeneratedStream> out(static_cast<std::size_t>(count));
    std::vector<std::string> errors(static_cast<std::size_t>(count));
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < count; ++i) {
        try {
            out[i] = generate_with_basis(shape, basis, static_cast<std::uint32_t>(i), seed);
        } catch (const std::exception& e) {
            errors[i] = e.what();
        }
    }
    for (const std::string& e : errors)
        if (!e.empty()) throw mc::Stop(e);
    return out;
}

// ---- files -------------------------------------------------------------------------------------

void write_stream_file(const std::string& path, const std::vector<mc::MtRecord>& records) {
    mc::io::OutputFile out(path, true);
    unsigned char buf[mc::kMtRecordBytes];
    for (const mc::MtRecord& r : records) {
        mc::encode_mt_record(r, buf);
        out.write(buf, sizeof buf);
    }
    out.commit();
}

namespace {
std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}
} // namespace

void check_stream_file(const std::string& path, int draws, std::ostream& out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw mc::Stop("cannot open record file '" + path + "'");
    const auto bytes = static_cast<long long>(in.tellg());
    in.close();
    const long long count = bytes / static_cast<long long>(mc::kMtRecordBytes);
    out << "file " << path << ": " << bytes << " bytes, " << count << " records of "
        << mc::kMtRecordBytes << " bytes";
    if (bytes % static_cast<long long>(mc::kMtRecordBytes))
        out << ", " << bytes % static_cast<long long>(mc::kMtRecordBytes)
            << " trailing bytes that no reader uses";
    out << "\n";
    if (count == 0) throw mc::Stop("record file '" + path + "' holds no complete record");
    // An unusable record stops mc; name it here before reading the file the way mc does.
    {
        std::ifstream raw(path, std::ios::binary);
        unsigned char buf[mc::kMtRecordBytes];
        for (long long s = 0; s < count; ++s) {
            if (!raw.read(reinterpret_cast<char*>(buf), sizeof buf))
                throw mc::Stop("cannot read record " + std::to_string(s) + " of '" + path + "'");
            const std::string problem = mc::mt_record_problem(mc::decode_mt_record(buf));
            if (!problem.empty())
                throw mc::Stop("record " + std::to_string(s) + " of '" + path + "' is unusable (" +
                               problem + "); mc stops on it");
        }
    }

    // Read the way mc reads: load_MT, then init_state(1234) per stream.
    mc::RngSet rng;
    mc::load_MT(rng, static_cast<std::int32_t>(count), path);
    for (std::int32_t s = 0; s < rng.count; ++s) {
        const mc::MtRecord rec = rng.record(s);
        out << "\nrecord " << s << "\n"
            << "  twist_vector  " << hex32(rec.twist_vector) << "  (stream id "
            << (rec.twist_vector & 0xFFFFu) << ")\n"
            << "  middle_offset " << rec.middle_offset << "\n"
            << "  degree        " << rec.degree << "\n"
            << "  split_bits    " << rec.split_bits << "\n"
            << "  word_bits     " << rec.word_bits << "\n"
            << "  word_mask     " << hex32(rec.word_mask) << "\n"
            << "  upper_mask    " << hex32(rec.upper_mask) << "\n"
            << "  lower_mask    " << hex32(rec.lower_mask) << "\n"
            << "  shifts        " << rec.shift_0 << " " << rec.shift_1 << " " << rec.shift_b << " "
            << rec.shift_c << "  (shift_0 shift_1 shift_b shift_c)\n"
            << "  mask_b        " << hex32(rec.mask_b) << "\n"
            << "  mask_c        " << hex32(rec.mask_c) << "\n"
            << "  position      " << rec.position << "\n";

        const int r = std::popcount(rec.lower_mask);
        const bool masks_ok = rec.word_mask == 0xFFFFFFFFu &&
                              (rec.upper_mask ^ rec.lower_mask) == 0xFFFFFFFFu &&
                              rec.lower_mask == (r == 32 ? 0xFFFFFFFFu : (1u << r) - 1u);
        const int p = 32 * rec.degree - r;
        if (!masks_ok) {
            out << "  masks: upper and lower do not split a full word: no characteristic "
                   "polynomial of the usual form\n";
        } else if (!is_mersenne_exponent(p)) {
            out << "  characteristic polynomial: degree " << p
                << ", not a Mersenne exponent: primitivity not decided\n";
        } else {
            const Poly phi = characteristic_polynomial(rec);
            // An irreducible polynomial passes all p squarings anyway: no early abort.
            const bool primitive = gf2::is_irreducible_prime_degree(phi, {true, false});
            out << "  characteristic polynomial: degree " << p << ", "
                << (primitive ? "primitive (period 2^" + std::to_string(p) + " - 1)"
                              : "NOT primitive (the period is shorter than 2^" + std::to_string(p) +
                                    " - 1)")
                << "\n";
            if (primitive) {
                const auto k = equidistribution(rec, false);
                out << "  equidistribution k(v), v = 1..32:";
                for (int v = 1; v <= 32; ++v)
                    out << " " << k[v];
                out << "\n  equidistribution deficit " << equidistribution_deficit(p, k) << "\n";
            }
        }

        mc::init_state(rng, 1234u, s);
        out << "  first " << draws << " draws after seeding with 1234, tempered 32-bit:\n";
        for (int i = 0; i < draws; ++i)
            out << "    " << mc::random_cpu_u32(rng, s) << "\n";
        mc::init_state(rng, 1234u, s);
        out << "  the same draws as single-precision numbers:\n";
        for (int i = 0; i < draws; ++i) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(mc::random_cpu(rng, s)));
            out << "    " << buf << "\n";
        }
    }
}

// ---- command -----------------------------------------------------------------------------------

namespace {
const char* const kStreamsHelp =
    R"(usage: mcprep streams --count N [--exponent P] [--seed S] --out FILE
       mcprep streams --check FILE [--draws K]

Creates parameter records for N per-thread Mersenne Twister streams with ids 0..N-1 in the
72-byte record layout that mc reads from input/mt.ini (padding and trailing 8 bytes zero).
Every stream has its own recurrence: its twist vector carries the id in its low 16 bits, is
accepted only when the characteristic polynomial is primitive (period 2^P - 1), and the
tempering masks are chosen for the best equidistribution of the output bits. The same seed
gives the same records.

  --count N      number of streams, 1..65536 (mc needs at least one per thread)
  --exponent P   Mersenne exponent: 127, 521 (default), 607, 1279, 2203, 2281, 3217, 4253,
                 4423, 9689, 9941, 11213 or 19937
  --seed S       seed of the search order (default 1)
  --out FILE     record file to write (written to a temporary name, then renamed)

  --check FILE   reads FILE exactly as mc does and reports each record's fields, whether its
                 characteristic polynomial is primitive, its equidistribution k(v) and deficit,
                 and the first K draws after seeding with 1234, as tempered 32-bit integers and
                 as the single-precision numbers a draw returns
  --draws K      draws shown per stream by --check (default 10)
)";
} // namespace

int cmd_streams(const Args& args) {
    if (wants_help(args)) {
        std::cout << kStreamsHelp;
        return 0;
    }
    const Options o(args, "streams",
                    {{"count"}, {"exponent"}, {"seed"}, {"out"}, {"check"}, {"draws"}});
    if (o.has("check")) {
        for (const char* name : {"count", "exponent", "seed", "out"})
            if (o.has(name)) o.fail(std::string("--check cannot be combined with --") + name);
        const auto draws = static_cast<int>(o.integer("draws", 10, 0, 1000000));
        check_stream_file(o.required("check"), draws, std::cout);
        return 0;
    }
    if (o.has("draws")) o.fail("--draws belongs to --check");
    const auto count = static_cast<int>(o.integer("count", 0, 1, 65536));
    if (!o.has("count")) o.fail("option '--count' is required");
    const auto p = static_cast<int>(o.integer("exponent", 521, 1, 1000000));
    const auto seed = static_cast<std::uint64_t>(
        o.integer("seed", 1, 0, std::numeric_limits<std::int64_t>::max()));
    const std::string path = o.required("out");
    try {
        mt_shape(p);
    } catch (const mc::Stop& e) {
        o.fail(e.what());
    }

    mc::io::OutputFile file(path, true); // fails now, not after the search, when unwritable
    const auto start = std::chrono::steady_clock::now();
    const std::vector<GeneratedStream> streams = generate_streams(p, count, seed);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::cout << "    id  twist_vector  mask_b      mask_c      candidates  deficit\n";
    long long total_deficit = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const GeneratedStream& g = streams[i];
        char line[128];
        std::snprintf(line, sizeof line, "%6zu  %s    %s  %s  %10d  %7d\n", i,
                      hex32(g.record.twist_vector).c_str(), hex32(g.record.mask_b).c_str(),
                      hex32(g.record.mask_c).c_str(), g.candidates, g.deficit);
        std::cout << line;
        total_deficit += g.deficit;
    }
    unsigned char buf[mc::kMtRecordBytes];
    for (const GeneratedStream& g : streams) {
        mc::encode_mt_record(g.record, buf);
        file.write(buf, sizeof buf);
    }
    file.commit();
    char summary[200];
    std::snprintf(summary, sizeof summary,
                  "%d streams of exponent %d written to %s in %.2f s; mean equidistribution "
                  "deficit %.1f\n",
                  count, p, path.c_str(), seconds,
                  static_cast<double>(total_deficit) / static_cast<double>(count));
    std::cout << summary;
    return 0;
}

} // namespace mcprep
