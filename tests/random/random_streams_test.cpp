#include "io/stop.hpp"
#include "random/random_streams.hpp"
#include "support/mt_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;

class StreamsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("mc_rng_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "mt.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    std::string path_;
};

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
    EXPECT_LT(equal, 5);
}

TEST_F(StreamsTest, SeedingLeavesPositionAtDegreeSoFirstDrawRegenerates) {
    testsupport::write_mt_records(path_, 1);
    mc::RngSet rng;
    mc::initialize(rng, 1, path_);
    EXPECT_EQ(rng.record(0).position, 624);
    mc::random_cpu_u32(rng, 0);
    EXPECT_EQ(rng.record(0).position, 1);
}

TEST_F(StreamsTest, TooFewRecordsPrintTwoLinesAndStopWithStatusOne) {
    testsupport::write_mt_records(path_, 2);
    mc::RngSet rng;
    testing::internal::CaptureStdout();
    try {
        mc::initialize(rng, 3, path_);
        FAIL() << "expected a stop";
    } catch (const mc::Stop& e) {
        EXPECT_EQ(e.status(), 1);
        EXPECT_TRUE(e.bare());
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
    EXPECT_EQ(buf[0], 0xDF); // little-endian twist vector
    const mc::MtRecord back = mc::decode_mt_record(buf);
    EXPECT_EQ(back.twist_vector, r.twist_vector);
    EXPECT_EQ(back.degree, 624);
    EXPECT_EQ(back.mask_c, r.mask_c);
    EXPECT_EQ(back.position, 5);
}

TEST(SharedUniform, StaysInUnitInterval) {
    mc::SharedUniform u;
    for (int i = 0; i < 10000; ++i) {
        const double v = u.next();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
    }
}

} // namespace
