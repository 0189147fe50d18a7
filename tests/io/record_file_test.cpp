// Sequential record files: framing, byte order, round trip and damaged files.

#include "io/output_file.hpp"
#include "io/record_file.hpp"
#include "io/stop.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using mc::io::read_records;
using mc::io::RecordBuilder;
using mc::io::RecordCursor;
using mc::io::write_records;

Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_file(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The exact bytes of a small file: length 12 before and after, int4 1 and real8 1.0 in
// little-endian order, no padding; then an empty record (two zero lengths).
TEST(RecordFile, LayoutOfFramesAndItems) {
    const testsupport::TempDir dir("mc_records");
    const std::string path = dir.file("small.bin");
    // Two records go in, the second one empty, so the file must hold both frames back to back.
    write_records(path, {RecordBuilder().put<std::int32_t>(1).put(1.0).bytes(), Bytes{}});
    const Bytes want = {0x0c, 0,    0,    0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        0xf0, 0x3f, 0x0c, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(file_bytes(path), want);
}

TEST(RecordFile, RoundTripOfMixedRecords) {
    const testsupport::TempDir dir("mc_records");
    const std::string path = dir.file("mixed.bin");
    // These values are whole multiples of 0.25, which a double holds exactly, so comparing them
    // with == after the round trip is sound.
    std::vector<double> big(5000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = 0.25 * static_cast<double>(i) - 7.0;
    // The first record packs items of 2, 4, 8, 4 and 8 bytes, 26 in all. Most of them start at an
    // offset that is not a multiple of their size, so reading must not depend on alignment.
    const std::vector<Bytes> records = {
        RecordBuilder()
            .put<std::int16_t>(-2)
            .put<std::int32_t>(-123456)
            .put<std::int64_t>(1LL << 40)
            .put(3.5f)
            .put(-1e300)
            .bytes(),
        Bytes{},
        RecordBuilder().put_array(big.data(), big.size()).bytes(),
        RecordBuilder().put<std::int32_t>(0x7fffffff).bytes(),
    };
    write_records(path, records);
    const auto back = read_records(path);
    // ASSERT rather than EXPECT: the steps below index back[0], back[1] and back[2], and would run
    // out of range if fewer records came back.
    ASSERT_EQ(back, records);

    // A cursor reads items in the order they were put, each get moving past the bytes it took.
    RecordCursor c(back[0], "mixed.bin");
    EXPECT_EQ(c.get<std::int16_t>(), -2);
    EXPECT_EQ(c.get<std::int32_t>(), -123456);
    EXPECT_EQ(c.get<std::int64_t>(), 1LL << 40);
    EXPECT_EQ(c.get<float>(), 3.5f);
    EXPECT_EQ(c.get<double>(), -1e300);
    // After the 26 bytes are read nothing is left, and any further get must throw InputError
    // rather than read past the record.
    EXPECT_EQ(c.remaining(), 0u);
    EXPECT_THROW(c.get<std::int16_t>(), mc::InputError);

    std::vector<double> big_back(big.size());
    RecordCursor cb(back[2], "mixed.bin");
    // get_array takes all 5000 doubles (40000 bytes) in one call and must use up the whole record.
    cb.get_array(big_back.data(), big_back.size());
    EXPECT_EQ(big_back, big);
    EXPECT_EQ(cb.remaining(), 0u);
    RecordCursor ce(back[1], "mixed.bin");
    // The empty record has no bytes, so even its first get fails.
    EXPECT_THROW(ce.get<std::int32_t>(), mc::InputError);
}

TEST(RecordFile, EmptyFileHasNoRecords) {
    const testsupport::TempDir dir("mc_records");
    const std::string path = dir.file("empty.bin");
    // An empty list still creates a file, and reading it gives zero records.
    write_records(path, {});
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(read_records(path).empty());
}

// Damaged files are input errors, never crashes or huge allocations.
TEST(RecordFile, DamagedFilesAreInputErrors) {
    // One well-formed record of four bytes, framed by equal leading and trailing lengths. Every
    // damaged case below is cut from it or altered from it.
    const Bytes good = {4, 0, 0, 0, 1, 2, 3, 4, 4, 0, 0, 0};
    struct Damage {
        const char* what;
        Bytes bytes;
    };
    const std::vector<Damage> cases = {
        {"cut inside the leading length", Bytes(good.begin(), good.begin() + 2)},
        {"cut inside the contents", Bytes(good.begin(), good.begin() + 6)},
        {"cut inside the trailing length", Bytes(good.begin(), good.begin() + 10)},
        {"trailing length missing", Bytes(good.begin(), good.begin() + 8)},
        {"lengths disagree", {4, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}},
        {"length far beyond the file", {0xff, 0xff, 0xff, 0xf0, 1, 2, 3, 4}},
        {"second record cut", {4, 0, 0, 0, 1, 2, 3, 4, 4, 0, 0, 0, 8, 0, 0, 0, 1}},
    };
    const testsupport::TempDir dir("mc_records");
    // Every case reuses one file name; put_file truncates, so no bytes carry over from the case
    // before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("damaged.bin");
        put_file(path, c.bytes);
        try {
            read_records(path);
            // Reaching this line means read_records accepted a damaged file.
            ADD_FAILURE() << "no error";
        } catch (const mc::InputError& e) {
            // The error text must name the file, so a user can tell which input is damaged.
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    // The undamaged bytes read cleanly, which shows the errors above come from the damage and not
    // from the framing of good itself.
    put_file(dir.file("good.bin"), good);
    EXPECT_EQ(read_records(dir.file("good.bin")), (std::vector<Bytes>{{1, 2, 3, 4}}));
}

TEST(RecordFile, MissingFileIsAnInputErrorAndStaysMissing) {
    const testsupport::TempDir dir("mc_records");
    const std::string path = dir.file("absent.bin");
    EXPECT_THROW(read_records(path), mc::InputError);
    // Reading a missing file must not create it as a side effect.
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Output files appear complete or not at all.
TEST(OutputFile, ReplacesOnlyOnCommit) {
    const testsupport::TempDir dir("mc_records");
    const std::string path = dir.file("out.txt");
    {
        mc::io::OutputFile f(path);
        f << "first\n";
        // Only commit makes the written text the content of path.
        f.commit();
    }
    {
        // This file is destroyed without a commit, so the earlier content must stay.
        mc::io::OutputFile f(path);
        f << "second, never committed\n";
    }
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "first");
    // The uncommitted temporary is gone: the folder holds the file alone.
    EXPECT_FALSE(std::filesystem::exists(mc::io::temporary_name(path)));
    // Exactly one entry, out.txt itself, remains in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    {
        mc::io::OutputFile f(path);
        f << "third\n";
        f.commit();
    }
    std::ifstream in3(path);
    std::getline(in3, line);
    EXPECT_EQ(line, "third");
}

TEST(OutputFile, UncreatableFileStops) {
    const testsupport::TempDir dir("mc_records");
    // A path whose folders do not exist raises Stop, not InputError, both for an OutputFile and
    // for write_records.
    EXPECT_THROW(mc::io::OutputFile(dir.file("no/such/dir/out.txt")), mc::Stop);
    EXPECT_THROW(write_records(dir.file("no/such/dir/r.bin"), {Bytes{1}}), mc::Stop);
}

} // namespace
