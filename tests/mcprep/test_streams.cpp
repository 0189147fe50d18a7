// Random-stream parameter records: GF(2) arithmetic, the primitivity test on polynomials with
// known answers, the characteristic polynomial against the run-time generator, the lattice
// equidistribution against a direct rank computation, generation and the record-file check.
#include "io/stop.hpp"
#include "mcprep/gf2poly.hpp"
#include "mcprep/streams.hpp"
#include "random/random_streams.hpp"
#include "support/mt_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

namespace {

using mcprep::gf2::Poly;
namespace fs = std::filesystem;

// Builds a polynomial of exactly the given degree: random words cover bits 0..degree, low_part
// keeps the terms below degree, and the XOR sets the top term; the multiplication test relies on
// this exact degree.
Poly random_poly(std::mt19937_64& rng, int degree) {
    std::vector<std::uint64_t> w(static_cast<std::size_t>(degree) / 64 + 1);
    for (auto& x : w)
        x = rng();
    Poly p(std::move(w));
    p = mcprep::gf2::low_part(p, degree);
    p ^= Poly::monomial(degree); // the top term
    return p;
}

// Product by the definition: one shifted copy of a per term of b.
Poly naive_mul(const Poly& a, const Poly& b) {
    // Adds a * t^i for every set coefficient i of b, which is the schoolbook product over GF(2).
    Poly r;
    for (int i = 0; i <= b.degree(); ++i)
        if (b.coeff(i)) r.add_shifted(a, i);
    return r;
}

TEST(Gf2Poly, ArithmeticAgreesWithDefinitions) {
    // A fixed seed makes every polynomial, and so any failure, reproducible.
    std::mt19937_64 rng(7);
    // Sizes below and above the Karatsuba threshold (24 words), unequal lengths too.
    for (auto [da, db] : {std::pair{5, 70}, {130, 129}, {1600, 1600}, {2000, 3100}, {7, 7}}) {
        const Poly a = random_poly(rng, da), b = random_poly(rng, db);
        const Poly ab = mcprep::gf2::mul(a, b);
        EXPECT_EQ(ab, naive_mul(a, b)) << da << "x" << db;
        EXPECT_EQ(ab.degree(), da + db);
        EXPECT_EQ(mcprep::gf2::sqr(a), naive_mul(a, a));
        Poly q, r;
        // Since deg t^3 < deg b, dividing a*b + t^3 by b must give quotient a and remainder t^3;
        // every listed db exceeds 3, so the mod branch only applies to smaller b.
        mcprep::gf2::divmod(ab ^ Poly::monomial(3), b, q, r);
        EXPECT_EQ(q, a);
        EXPECT_EQ(r, db > 3 ? Poly::monomial(3) : mcprep::gf2::mod(Poly::monomial(3), b));
    }
    // t^521 + t^32 + 1 is among the primitive trinomials tested below, so each a of degree
    // 400..480 is nonzero modulo f and must have an inverse.
    const Poly f = Poly::from_exponents({521, 32, 0});
    const mcprep::gf2::Modulus m(f);
    for (int i = 0; i < 5; ++i) {
        // b has degree 520, one below f, so both operands are already reduced.
        const Poly a = random_poly(rng, 400 + 20 * i), b = random_poly(rng, 520);
        EXPECT_EQ(m.mulmod(a, b), mcprep::gf2::mod(naive_mul(a, b), f));
        Poly inv;
        ASSERT_TRUE(mcprep::gf2::inverse_mod(a, f, inv));
        EXPECT_TRUE(m.mulmod(a, inv).is_one());
    }
    const Poly g = Poly::from_exponents({127, 1, 0}), h = Poly::from_exponents({13, 4, 3, 1, 0});
    // g is irreducible of degree 127 and so shares no factor with h, which gives gcd(g h, h h) =
    // h.
    EXPECT_EQ(mcprep::gf2::gcd(mcprep::gf2::mul(g, h), mcprep::gf2::mul(h, h)), h);
    Poly inv;
    // h divides the modulus g h, so no inverse exists and inverse_mod must report false.
    EXPECT_FALSE(mcprep::gf2::inverse_mod(h, mcprep::gf2::mul(g, h), inv));
}

TEST(Gf2Poly, SmallIrreducibleCountsPerDegree) {
    // Number of irreducible binary polynomials of degree 1..9 (Gauss's formula).
    const int expected[10] = {0, 2, 1, 2, 3, 6, 9, 18, 30, 56};
    int count[10] = {};
    for (std::uint32_t g : mcprep::gf2::small_irreducibles())
        ++count[31 - __builtin_clz(g)];
    for (int d = 1; d <= 9; ++d)
        EXPECT_EQ(count[d], expected[d]) << "degree " << d;
}

Poly product(std::initializer_list<Poly> factors) {
    // Starts from the constant 1 so the product of the listed factors is their plain product.
    Poly r = Poly::monomial(0);
    for (const Poly& f : factors)
        r = mcprep::gf2::mul(r, f);
    return r;
}

TEST(Primitivity, KnownPolynomialsInEveryMode) {
    const Poly t127a = Poly::from_exponents({127, 1, 0}), t127b = Poly::from_exponents({127, 7, 0}),
               t127c = Poly::from_exponents({127, 15, 0}),
               t127d = Poly::from_exponents({127, 30, 0}),
               t13 = Poly::from_exponents({13, 4, 3, 1, 0});
    struct Case {
        const char* what;
        Poly f;
        bool primitive;
    };
    // The last case has degree 2 + 3*127 + 140 = 523, and its smallest factor is t^2 + t + 1.
    const Case cases[] = {
        // Primitive trinomials of Mersenne-prime degree (Zierler's tables).
        {"t^521+t^32+1", Poly::from_exponents({521, 32, 0}), true},
        {"t^521+t^168+1", Poly::from_exponents({521, 168, 0}), true},
        {"t^607+t^105+1", Poly::from_exponents({607, 105, 0}), true},
        {"t^607+t^273+1", Poly::from_exponents({607, 273, 0}), true},
        {"t^127+t+1", t127a, true},
        // Trinomials of those degrees that are not in the tables, hence reducible.
        {"t^521+t^33+1", Poly::from_exponents({521, 33, 0}), false},
        {"t^607+t^106+1", Poly::from_exponents({607, 106, 0}), false},
        // Degree 521 without any factor of degree <= 9: only the squaring stage can tell.
        {"product of four degree-127 and one degree-13 factor",
         product({t127a, t127b, t127c, t127d, t13}), false},
        {"factor t", Poly::from_exponents({521, 32, 1}), false},
        {"factor t+1", Poly::from_exponents({521, 32, 1, 0}), false},
        {"factor t^2+t+1 (degree 523)",
         product({Poly::from_exponents({2, 1, 0}), t127a, t127b, t127c,
                  Poly::from_exponents({140, 0}) ^ t13}),
         false},
    };
    // The answer must not depend on the two options, so every case runs in all four combinations.
    for (const Case& c : cases)
        for (bool prescreen : {true, false})
            for (bool early : {true, false})
                EXPECT_EQ(mcprep::gf2::is_irreducible_prime_degree(c.f, {prescreen, early}),
                          c.primitive)
                    << c.what << " prescreen=" << prescreen << " early_abort=" << early;
}

mc::MtRecord mt19937_record() {
    // Position 624, the MT19937 word count, like position = n in output_rank, is taken here to
    // mean the state is used up, so the first draw comes after a full twist, as with std::mt19937.
    mc::MtRecord r = testsupport::mt19937_record();
    r.position = 624;
    return r;
}

// A one-stream set holding `rec`, as mc would build it from a file.
mc::RngSet single_stream(const mc::MtRecord& rec, const fs::path& dir) {
    // Writes the record and loads it through mc::load_MT, the same path the run-time takes.
    const std::string path = (dir / "one.ini").string();
    mcprep::write_stream_file(path, {rec});
    mc::RngSet rng;
    mc::load_MT(rng, 1, path);
    return rng;
}

class StreamFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random seed and the test name make the directory unique per test, and TearDown
        // removes it.
        dir_ =
            fs::temp_directory_path() /
            ("mcprep_streams_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(StreamFiles, CharacteristicPolynomialAnnihilatesRunTimeOutputs) {
    // phi(t) = sum f_k t^k must satisfy sum f_k x_(i+k) = 0 for the tempered words of the
    // run-time generator (tempering is linear and acts word by word).
    for (int p : {127, 521}) {
        const mcprep::GeneratedStream g = mcprep::generate_stream(p, 3, 11);
        const Poly phi = mcprep::characteristic_polynomial(g.record);
        ASSERT_EQ(phi.degree(), p);
        mc::RngSet rng = single_stream(g.record, dir_);
        mc::init_state(rng, 1234u, 0);
        // 3p outputs give 2p windows of p + 1 consecutive words to test the recurrence on.
        std::vector<std::uint32_t> x(3 * p);
        for (auto& v : x)
            v = mc::random_cpu_u32(rng, 0);
        for (int i = 0; i + p < static_cast<int>(x.size()); ++i) {
            std::uint32_t sum = 0;
            // The polynomial with coefficients f_k gives a linear recurrence over GF(2), so the
            // XOR of the words where f_k = 1 must vanish bit by bit.
            for (int k = 0; k <= p; ++k)
                if (phi.coeff(k)) sum ^= x[i + k];
            ASSERT_EQ(sum, 0u) << "p=" << p << " i=" << i;
        }
        // A different twist vector gives a polynomial that does not annihilate the sequence.
        mc::MtRecord other = g.record;
        // Flipping bit 20 of the twist vector changes the recurrence, so its polynomial must
        // differ.
        other.twist_vector ^= 1u << 20;
        EXPECT_NE(mcprep::characteristic_polynomial(other), phi);
    }
}

// Rank over GF(2) of a bit matrix given as rows of 64-bit words.
int rank_gf2(std::vector<std::vector<std::uint64_t>> rows, int bits) {
    int rank = 0;
    // Gaussian elimination over GF(2): for each column, find a pivot row not yet used, swap it to
    // position rank and XOR it out of every other row that has that bit; it stops after bits
    // columns or once every row is a pivot.
    for (int col = 0; col < bits && rank < static_cast<int>(rows.size()); ++col) {
        const std::size_t w = col / 64;
        const std::uint64_t m = std::uint64_t{1} << (col % 64);
        std::size_t piv = rank;
        while (piv < rows.size() && !(rows[piv][w] & m))
            ++piv;
        // A column with no pivot adds nothing to the rank.
        if (piv == rows.size()) continue;
        std::swap(rows[piv], rows[rank]);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (i != static_cast<std::size_t>(rank) && (rows[i][w] & m))
                for (std::size_t j = 0; j < rows[i].size(); ++j)
                    rows[i][j] ^= rows[rank][j];
        ++rank;
    }
    return rank;
}

// Rank of the map from the p-bit state to the top v bits of the first k outputs, by running
// the run-time generator on every unit state.
int output_rank(mc::RngSet& rng, int p, int r, int v, int k) {
    // The state holds p = 32n - r bits; for p = 521 the shape has n = 17 and r = 23, and 17*32 -
    // 23 = 521.
    const int n = rng.record(0).degree;
    const int bits = v * k;
    std::vector<std::vector<std::uint64_t>> rows;
    for (int i = 0; i < p; ++i) {
        std::uint32_t* w = rng.words(0);
        std::fill(w, w + n, 0u);
        // State bits: the upper 32-r bits of word 0, then all bits of words 1..n-1.
        const int bit = i < 32 - r ? r + i : i - (32 - r);
        const int word = i < 32 - r ? 0 : 1 + bit / 32;
        w[word] = 1u << (bit % 32);
        // Setting position to n, as mt19937_record does with 624, makes the k draws come from this
        // unit state.
        rng.record(0).position = n;
        // Bit j*v + b of the row holds bit b from the top of draw j, so one row is the image of
        // one unit state.
        std::vector<std::uint64_t> row((bits + 63) / 64, 0);
        for (int j = 0; j < k; ++j) {
            const std::uint32_t x = mc::random_cpu_u32(rng, 0);
            for (int b = 0; b < v; ++b)
                if ((x >> (31 - b)) & 1u)
                    row[(j * v + b) / 64] |= std::uint64_t{1} << ((j * v + b) % 64);
        }
        rows.push_back(std::move(row));
    }
    // The map from state to output bits is linear, so rank v*k means every pattern of those v*k
    // bits is reached by some state.
    return rank_gf2(std::move(rows), bits);
}

TEST_F(StreamFiles, LatticeEquidistributionMatchesDirectRank) {
    for (int p : {127, 521}) {
        const mcprep::GeneratedStream g = mcprep::generate_stream(p, 1, 5);
        // k[v] is indexed by the bit count v, up to 32.
        const auto k = mcprep::equidistribution(g.record);
        EXPECT_EQ(k, g.k) << "search and recomputation disagree, p=" << p;
        mc::RngSet rng = single_stream(g.record, dir_);
        const int r = g.record.split_bits;
        for (int v : {1, 2, 3, 5, 8, 13, 21, 32}) {
            // v*k output bits cannot exceed the p state bits.
            ASSERT_LE(k[v], p / v);
            EXPECT_EQ(output_rank(rng, p, r, v, k[v]), v * k[v]) << "p=" << p << " v=" << v;
            // When v(k+1) > p the rank is at most p and the shortfall holds anyway, so the costly
            // run is skipped.
            if (v * (k[v] + 1) <= p) {
                EXPECT_LT(output_rank(rng, p, r, v, k[v] + 1), v * (k[v] + 1))
                    << "p=" << p << " v=" << v;
            }
        }
    }
}

TEST(Streams, GenerationIsDeterministicDistinctAndPrimitive) {
    const int p = 521;
    const auto a = mcprep::generate_streams(p, 6, 42);
    const auto b = mcprep::generate_streams(p, 6, 42);
    const auto other_seed = mcprep::generate_streams(p, 6, 43);
    // For 521 the shape is n = 17, r = 23, m = 8.
    const mcprep::MtShape s = mcprep::mt_shape(p);
    EXPECT_EQ(s.n, 17);
    EXPECT_EQ(s.r, 23);
    EXPECT_EQ(s.m, 8);
    bool any_differs = false;
    for (std::uint32_t id = 0; id < a.size(); ++id) {
        const mc::MtRecord& r = a[id].record;
        // Same exponent, count and seed must give byte-identical records.
        EXPECT_EQ(std::memcmp(&r, &b[id].record, sizeof r), 0) << "id " << id;
        // A single stream is the same as in a run of several: ids are independent.
        const auto alone = mcprep::generate_stream(p, id, 42);
        EXPECT_EQ(alone.record.twist_vector, r.twist_vector);
        EXPECT_EQ(alone.record.mask_b, r.mask_b);
        EXPECT_EQ(alone.record.mask_c, r.mask_c);
        any_differs |= other_seed[id].record.twist_vector != r.twist_vector;
        // The low 16 bits of the twist vector carry the id and the top bit is set, so records with
        // different ids always have different twist vectors.
        EXPECT_EQ(r.twist_vector & 0xFFFFu, id);
        EXPECT_TRUE(r.twist_vector & 0x80000000u);
        EXPECT_EQ(r.degree, s.n);
        EXPECT_EQ(r.middle_offset, s.m);
        EXPECT_EQ(r.upper_mask, s.upper);
        EXPECT_EQ(r.lower_mask, s.lower);
        EXPECT_EQ(r.mask_b & 0x7Fu, 0u);
        EXPECT_EQ(r.mask_c & 0x7FFFu, 0u);
        // Both options are off here, so the full test alone decides that the degree-521 polynomial
        // is irreducible.
        EXPECT_TRUE(mcprep::gf2::is_irreducible_prime_degree(mcprep::characteristic_polynomial(r),
                                                             {false, false}));
        EXPECT_EQ(a[id].deficit, mcprep::equidistribution_deficit(p, a[id].k));
        for (int v = 1; v <= 32; ++v)
            EXPECT_LE(a[id].k[v], p / v);
    }
    EXPECT_TRUE(any_differs) << "the seed has no influence";
}

TEST_F(StreamFiles, StreamsSeededAlikeGiveDifferentSequences) {
    const auto g = mcprep::generate_streams(521, 4, 1);
    std::vector<mc::MtRecord> recs;
    for (const auto& s : g)
        recs.push_back(s.record);
    const std::string path = (dir_ / "mt.ini").string();
    mcprep::write_stream_file(path, recs);
    EXPECT_EQ(fs::file_size(path), 4 * mc::kMtRecordBytes);
    mc::RngSet rng;
    mc::load_MT(rng, 4, path);
    std::vector<std::vector<std::uint32_t>> seq(4);
    for (int s = 0; s < 4; ++s) {
        // Every stream gets the same seed 1234, so any difference between streams comes only from
        // their records.
        mc::init_state(rng, 1234u, s);
        for (int i = 0; i < 200; ++i)
            seq[s].push_back(mc::random_cpu_u32(rng, s));
    }
    for (int s = 0; s < 4; ++s)
        for (int t = s + 1; t < 4; ++t) {
            int equal = 0;
            for (int i = 0; i < 200; ++i)
                equal += seq[s][i] == seq[t][i];
            // Fewer than 3 of the 200 draws may match at the same position.
            EXPECT_LT(equal, 3) << "streams " << s << " and " << t;
        }
}

TEST_F(StreamFiles, CheckOfStandardRecordReproducesMt19937) {
    const std::string path = (dir_ / "std.ini").string();
    // Two copies of the standard record: both must be reported and both must print the same draws.
    mcprep::write_stream_file(path, {mt19937_record(), mt19937_record()});
    std::ostringstream out;
    const int draws = 12;
    mcprep::check_stream_file(path, draws, out);
    const std::string text = out.str();
    EXPECT_NE(text.find("2 records"), std::string::npos) << text;
    EXPECT_NE(text.find("degree 19937, primitive"), std::string::npos) << text;
    // The published total dimension defect of MT19937 (Matsumoto & Nishimura 1998).
    EXPECT_NE(text.find("equidistribution deficit 6750"), std::string::npos) << text;

    // Both records print the same draws: those of std::mt19937 seeded with 1234.
    std::istringstream in(text);
    std::string line;
    // Starts at -1 and counts lines beginning with "record ", so two records leave it at 1.
    int record = -1;
    while (std::getline(in, line)) {
        if (line.rfind("record ", 0) == 0) ++record;
        if (line.find("tempered 32-bit") != std::string::npos) {
            // A new reference is made for each block, so every record's draws are compared from
            // seed 1234.
            std::mt19937 reference(1234);
            for (int i = 0; i < draws; ++i) {
                ASSERT_TRUE(std::getline(in, line));
                const std::uint32_t expected = reference();
                EXPECT_EQ(std::stoul(line), expected) << "record " << record << " draw " << i;
            }
        }
        if (line.find("single-precision") != std::string::npos) {
            std::mt19937 reference(1234);
            for (int i = 0; i < draws; ++i) {
                ASSERT_TRUE(std::getline(in, line));
                // The reference draw goes through mt_to_real4, so the printed single-precision
                // value must match it exactly.
                EXPECT_EQ(std::stof(line), mc::mt_to_real4(reference())) << "draw " << i;
            }
        }
    }
    EXPECT_EQ(record, 1);
}

TEST_F(StreamFiles, CheckNamesTheUnusableRecord) {
    // Record 2 of 3 is broken in one field at a time; the check names it and the reason.
    struct Broken {
        const char* what;
        void (*spoil)(mc::MtRecord&);
        const char* reason;
    };
    const Broken cases[] = {
        {"degree 1", [](mc::MtRecord& r) { r.degree = 1; }, "degree"},
        {"middle offset = degree", [](mc::MtRecord& r) { r.middle_offset = r.degree; }, "middle"},
        {"shift 32", [](mc::MtRecord& r) { r.shift_c = 32; }, "shift"},
    };
    const std::string path = (dir_ / "broken.ini").string();
    for (const Broken& b : cases) {
        mc::MtRecord bad = mt19937_record();
        b.spoil(bad);
        // The spoiled record is third, index 2 when counting from 0, and the message must name it
        // as "record 2 ".
        mcprep::write_stream_file(path, {mt19937_record(), mt19937_record(), bad});
        std::ostringstream out;
        try {
            mcprep::check_stream_file(path, 1, out);
            ADD_FAILURE() << b.what << ": accepted";
        } catch (const mc::Stop& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find("record 2 "), std::string::npos) << b.what << ": " << msg;
            EXPECT_NE(msg.find(b.reason), std::string::npos) << b.what << ": " << msg;
        }
    }
}

TEST_F(StreamFiles, CommandWritesTheGeneratedRecords) {
    const std::string out = (dir_ / "mt.ini").string();
    // No --exponent is given, and the result must match generate_streams(521, 3, 9).
    ASSERT_EQ(mcprep::cmd_streams({"--count", "3", "--seed", "9", "--out", out}), 0);
    ASSERT_EQ(fs::file_size(out), 3 * mc::kMtRecordBytes);
    mc::RngSet rng;
    mc::load_MT(rng, 3, out);
    const auto expected = mcprep::generate_streams(521, 3, 9);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(rng.record(s).twist_vector, expected[s].record.twist_vector);
        EXPECT_EQ(rng.record(s).mask_b, expected[s].record.mask_b);
        EXPECT_EQ(rng.record(s).mask_c, expected[s].record.mask_c);
    }
}

TEST_F(StreamFiles, CommandRefusesBadRequests) {
    const std::string out = (dir_ / "x.ini").string();
    // Each list has one bad item: count 0, exponent 500 or 520, an unknown flag, a non-numeric
    // count, no --out, a missing directory, an absent file to check, or --check together with
    // --count.
    const std::vector<mcprep::Args> bad = {
        {"--count", "0", "--out", out},
        {"--count", "4", "--exponent", "500", "--out", out},
        {"--count", "4", "--exponent", "520", "--out", out},
        {"--count", "4", "--frobnicate", "--out", out},
        {"--count", "four", "--out", out},
        {"--count", "4"},
        {"--count", "2", "--out", (dir_ / "missing" / "x.ini").string()},
        {"--check", (dir_ / "absent.ini").string()},
        {"--check", out, "--count", "3"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        EXPECT_THROW(mcprep::cmd_streams(args), mc::Stop) << joined;
        // A refused request must not leave the output file behind.
        EXPECT_FALSE(fs::exists(out)) << joined;
    }
}

} // namespace
