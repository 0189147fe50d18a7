/*
 * Checks the Mersenne Twister stream set: initialize reads fixed-size 72-byte parameter records
 * from a binary init file, seeds one stream per record, and random_cpu_u32 draws from a chosen
 * stream. Each fixture test works on its own file in a scratch directory. Draws are compared with
 * std::mt19937 for the standard record and with a small modular reference for other degrees.
 * Further tests fix the record's byte layout, the float conversion's end points, and the stop
 * raised when the file is too short or missing.
 */
#include "io/stop.hpp"
#include "random/random_streams.hpp"
#include "support/mt_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The directory name joins gtest's random seed and the test's name, so two tests never write the
// same mt.ini.
class StreamsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("mc_rng_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "mt.ini").string();
    }
    // remove_all deletes the directory together with the init file written into it.
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    std::string path_;
};

// 2000 draws pass more than three regenerations of the 624-word state (2000 / 624 ≈ 3.2), so the
// twist is checked as well as the first block.
TEST_F(StreamsTest, StandardParametersReproduceMt19937) {
    testsupport::write_mt_records(path_, 1);
    mc::RngSet rng;
    mc::initialize(rng, 1, path_);
    std::mt19937 ref(1234);
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t expect = ref();
        ASSERT_EQ(mc::random_cpu_u32(rng, 0), expect) << "draw " << i;
    }
}

// With the standard comparison still holding for stream 0, this shows that draws from streams 1
// and 2 between its draws do not move its position.
TEST_F(StreamsTest, DifferentRecordsGiveDifferentSequencesAndStreamsAreIndependent) {
    testsupport::write_mt_records(path_, 3);
    mc::RngSet rng;
    mc::initialize(rng, 3, path_);
    std::mt19937 ref(1234);
    int equal = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::uint32_t a = mc::random_cpu_u32(rng, 0);
        // Interleaved draws of other streams do not disturb stream 0.
        const std::uint32_t b = mc::random_cpu_u32(rng, 1);
        mc::random_cpu_u32(rng, 2);
        ASSERT_EQ(a, ref());
        equal += a == b;
    }
    // Two independent 32-bit streams agree on a draw with probability 2^-32, so even 5 equal draws
    // out of 1000 would point to shared state.
    EXPECT_LT(equal, 5);
}

// Seeding sets position to the degree, 624, so the first draw regenerates the whole state and
// returns word 0, after which position is 1.
TEST_F(StreamsTest, SeedingLeavesPositionAtDegreeSoFirstDrawRegenerates) {
    testsupport::write_mt_records(path_, 1);
    mc::RngSet rng;
    mc::initialize(rng, 1, path_);
    EXPECT_EQ(rng.record(0).position, 624);
    mc::random_cpu_u32(rng, 0);
    EXPECT_EQ(rng.record(0).position, 1);
}

// Two records are 144 bytes, and 3 streams need 216. The same file then serves a request for 2
// streams, which shows that the failed call did not alter it.
TEST_F(StreamsTest, TooFewRecordsPrintTwoLinesAndStopWithStatusOne) {
    testsupport::write_mt_records(path_, 2);
    mc::RngSet rng;
    testing::internal::CaptureStdout();
    try {
        mc::initialize(rng, 3, path_);
        FAIL() << "expected a stop";
    } catch (const mc::Stop& e) {
        EXPECT_EQ(e.status(), 1);
        // After the two lines, the stop says how many records the file holds and needs.
        EXPECT_FALSE(e.bare());
        EXPECT_NE(std::string(e.what()).find("holds 2 records of 72 bytes, but 3 are needed"),
                  std::string::npos)
            << e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR while reading MT init file\n(most common not enough MT generated)"),
              std::string::npos);
    mc::RngSet ok;
    testing::internal::CaptureStdout();
    mc::initialize(ok, 2, path_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "initialize 2 Random Number Generators\n");
}

TEST_F(StreamsTest, MissingFileIsNotCreated) {
    mc::RngSet rng;
    testing::internal::CaptureStdout();
    EXPECT_THROW(mc::initialize(rng, 1, path_), mc::Stop);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(path_));
}

// A reference generator written from the recurrence itself, with modular indices and one
// state word per step (no split of the twist into three loops), for records whose degree and
// middle offset differ from MT19937's.
class ModularReference {
  public:
    // The seeding chain runs on unmasked words, and the word mask is applied to all of them only
    // afterwards, so masked-off bits still feed the later words.
    explicit ModularReference(const mc::MtRecord& r, std::uint32_t seed) : r_(r), w_(r.degree) {
        w_[0] = seed;
        for (int k = 1; k < r.degree; ++k)
            w_[k] = 1812433253u * (w_[k - 1] ^ (w_[k - 1] >> 30)) + static_cast<std::uint32_t>(k);
        for (auto& v : w_)
            v &= r.word_mask;
    }
    std::uint32_t next() {
        const int n = r_.degree;
        if (i_ == n) {
            for (int k = 0; k < n; ++k) {
                // The update is in place, so for k near the end, (k + 1) % n and (k +
                // middle_offset) % n already hold new words, as the recurrence requires.
                const std::uint32_t y = (w_[k] & r_.upper_mask) | (w_[(k + 1) % n] & r_.lower_mask);
                w_[k] = w_[(k + r_.middle_offset) % n] ^ (y >> 1) ^ (y & 1u ? r_.twist_vector : 0u);
            }
            i_ = 0;
        }
        std::uint32_t x = w_[i_++];
        x ^= x >> r_.shift_0;
        x ^= (x << r_.shift_b) & r_.mask_b;
        x ^= (x << r_.shift_c) & r_.mask_c;
        x ^= x >> r_.shift_1;
        return x;
    }

  private:
    mc::MtRecord r_;
    std::vector<std::uint32_t> w_;
    // This initializer reads w_, which is declared before i_ and so is already built; i_ == degree
    // makes the first next() regenerate.
    int i_ = static_cast<int>(w_.size());
};

// Records of small Mersenne exponents (521: 17 words of which 23 bits of the first are unused;
// 607: 19 words) with tempering parameters of their own, including a word mask below 32 bits.
TEST_F(StreamsTest, OtherDegreesFollowTheRecurrence) {
    // 17 words of 32 bits give 544 bits, 23 more than 521, so the upper mask keeps 9 bits. For b,
    // 19 × 32 = 608 is one more than 607, so only one bit lies below the split.
    mc::MtRecord a = testsupport::mt19937_record();
    a.degree = 17;
    a.middle_offset = 8;
    a.twist_vector = 0xB3D4E5F6u;
    a.upper_mask = 0xFF800000u;
    a.lower_mask = 0x007FFFFFu;
    a.shift_0 = 12;
    a.shift_1 = 18;
    a.shift_b = 7;
    a.shift_c = 15;
    a.mask_b = 0x7B5A1C80u;
    a.mask_c = 0xDF6E0000u;
    mc::MtRecord b = a;
    b.degree = 19;
    b.middle_offset = 1;
    b.upper_mask = 0xFFFFFFFEu; // only the lowest bit below the split
    b.lower_mask = 0x00000001u;
    b.word_mask = 0x7FFFFFFFu;
    b.twist_vector = 0x6A1F7C35u;
    {
        // The block ends the writer before initialize opens the file.
        mc::io::OutputFile out(path_, true);
        unsigned char buf[mc::kMtRecordBytes];
        for (const auto& r : {a, b}) {
            mc::encode_mt_record(r, buf);
            out.write(buf, sizeof buf);
        }
        out.commit();
    }
    testing::internal::CaptureStdout();
    mc::RngSet rng;
    mc::initialize(rng, 2, path_);
    testing::internal::GetCapturedStdout();
    // Seeding runs the whole chain first and masks afterwards.
    ModularReference ra(a, 1234), rb(b, 1234);
    // Word 0 is the seed itself, and each later word follows from the unmasked previous one, then
    // is masked to 31 bits.
    std::uint32_t chain = 1234;
    for (int k = 0; k < 19; ++k) {
        if (k > 0) chain = 1812433253u * (chain ^ (chain >> 30)) + static_cast<std::uint32_t>(k);
        ASSERT_EQ(rng.words(1)[k], chain & 0x7FFFFFFFu) << "word " << k;
    }
    // 200 draws cover about eleven regenerations of the 17-word state and ten of the 19-word
    // state.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(mc::random_cpu_u32(rng, 0), ra.next()) << "stream 0, draw " << i;
        ASSERT_EQ(mc::random_cpu_u32(rng, 1), rb.next()) << "stream 1, draw " << i;
    }
}

// The record fields sit at their fixed byte offsets, little-endian; bytes 60..71 are ignored.
TEST(StreamRecord, FieldsAtTheirOffsets) {
    // The 0xEE fill shows that bytes 60..71, beyond the 15 four-byte fields, do not reach any
    // decoded field.
    unsigned char raw[mc::kMtRecordBytes];
    for (std::size_t i = 0; i < sizeof raw; ++i)
        raw[i] = 0xEE;
    auto put = [&](int offset, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            raw[offset + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    // Field f gets bytes 0x0f+f, 0x03, 0x02, 0x01, lowest first. Each field's value differs from
    // every other, so a swapped offset fails.
    for (int f = 0; f < 15; ++f)
        put(4 * f, 0x01020300u + static_cast<std::uint32_t>(f)); // field f holds ...03f
    const mc::MtRecord r = mc::decode_mt_record(raw);
    const std::uint32_t got[15] = {r.twist_vector,
                                   static_cast<std::uint32_t>(r.middle_offset),
                                   static_cast<std::uint32_t>(r.degree),
                                   static_cast<std::uint32_t>(r.split_bits),
                                   static_cast<std::uint32_t>(r.word_bits),
                                   r.word_mask,
                                   r.upper_mask,
                                   r.lower_mask,
                                   static_cast<std::uint32_t>(r.shift_0),
                                   static_cast<std::uint32_t>(r.shift_1),
                                   static_cast<std::uint32_t>(r.shift_b),
                                   static_cast<std::uint32_t>(r.shift_c),
                                   r.mask_b,
                                   r.mask_c,
                                   static_cast<std::uint32_t>(r.position)};
    for (int f = 0; f < 15; ++f)
        EXPECT_EQ(got[f], 0x01020300u + static_cast<std::uint32_t>(f)) << "field " << f;
}

// The single-precision result is never 0 (input 0 gives 2^-32) but can be exactly 1.0f: every
// input from 4294967168 (2^32 - 128) up rounds to 1.
TEST(StreamConversion, SinglePrecisionEnds) {
    EXPECT_EQ(mc::mt_to_real4(0u), 1.0f / 4294967296.0f);
    EXPECT_FLOAT_EQ(mc::mt_to_real4(0u), 2.3283064e-10f);
    EXPECT_EQ(mc::mt_to_real4(4294967295u), 1.0f);
    EXPECT_EQ(mc::mt_to_real4(4294967168u), 1.0f);
    EXPECT_LT(mc::mt_to_real4(4294967167u), 1.0f);
}

TEST(StreamRecord, EncodeDecodeRoundTripWithZeroPadding) {
    mc::MtRecord r = testsupport::mt19937_record();
    r.position = 5;
    unsigned char buf[mc::kMtRecordBytes];
    mc::encode_mt_record(r, buf);
    for (int i = 60; i < 72; ++i)
        EXPECT_EQ(buf[i], 0);
    // 0xDF is the low byte of MT19937's twist vector 0x9908B0DF.
    EXPECT_EQ(buf[0], 0xDF); // little-endian twist vector
    const mc::MtRecord back = mc::decode_mt_record(buf);
    EXPECT_EQ(back.twist_vector, r.twist_vector);
    EXPECT_EQ(back.degree, 624);
    EXPECT_EQ(back.mask_c, r.mask_c);
    EXPECT_EQ(back.position, 5);
}

// Every value drawn from SharedUniform must lie in [0, 1).
TEST(SharedUniform, StaysInUnitInterval) {
    mc::SharedUniform u;
    for (int i = 0; i < 10000; ++i) {
        const double v = u.next();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
    }
}

} // namespace
