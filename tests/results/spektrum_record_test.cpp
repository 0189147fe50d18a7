// The photon-count spectra record: every item at its byte offset, little-endian, arrays with
// their first index fastest, framed by two length markers; and back again.
#include "spectra/spektrum_record.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using mc::spectra::SpektrumRecord;

// The memcpy reads below take the bytes in host order, so they match the little-endian record only
// on a little-endian host.
static_assert(std::endian::native == std::endian::little, "the offsets below read host order");

// Every item gets values that differ from those of every other item and position.
std::unique_ptr<SpektrumRecord> numbered_record() {
    // Each item starts at its own multiple of 1e6 and has fewer than 1e6 elements, so a value
    // identifies both its item and its position. The cast to the element type lets the same lambda
    // fill both the int and the double arrays.
    auto r = std::make_unique<SpektrumRecord>();
    auto fill = [](auto& a, double base) {
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = static_cast<std::remove_reference_t<decltype(a[0])>>(base + i);
    };
    fill(r->dirthet, 0.5e6);
    fill(r->wel, 1e6);
    fill(r->welmu, 2e6);
    fill(r->dfr, 3e6);
    fill(r->weld, 4e6);
    fill(r->welmud, 5e6);
    fill(r->fd, 6e6);
    fill(r->dfd, 7e6);
    fill(r->cc4, 8e6);
    r->epak = 9e6;
    r->reserved = 10000000;
    fill(r->jd, 11e6);
    fill(r->iphd, 12e6);
    fill(r->iphs, 13e6);
    fill(r->letztd, 14e6);
    fill(r->letzts, 15e6);
    r->krit = 16000000;
    r->kugelsym = 17e6;
    fill(r->iphd0, 18e6);
    fill(r->iphs0, 19e6);
    fill(r->iphdmax, 20e6);
    fill(r->iphsmax, 21e6);
    fill(r->ang_section0, 22e6);
    fill(r->ang_sectionmax, 23e6);
    r->idim3 = 24000000;
    return r;
}

TEST(SpektrumRecord, ItemsSitAtTheirOffsets) {
    const auto r = numbered_record();
    const std::vector<unsigned char> b = mc::spectra::encode(*r);
    ASSERT_EQ(b.size(), 85112u);
    auto real = [&](std::size_t off) {
        double v;
        std::memcpy(&v, b.data() + off, 8);
        return v;
    };
    auto int4 = [&](std::size_t off) {
        std::int32_t v;
        std::memcpy(&v, b.data() + off, 4);
        return v;
    };
    // First and last element of each real item.
    const struct {
        std::size_t first, last;
        double base;
        int count;
    } reals[] = {{0, 72, 0.5e6, 10},       {80, 2112, 1e6, 255},     {2120, 4152, 2e6, 255},
                 {4160, 6192, 3e6, 255},   {6200, 10280, 4e6, 511},  {10288, 14368, 5e6, 511},
                 {14376, 18456, 6e6, 511}, {18464, 22544, 7e6, 511}, {22552, 22616, 8e6, 9},
                 {22624, 22624, 9e6, 1},   {60524, 60524, 17e6, 1},  {85060, 85076, 22e6, 3},
                 {85084, 85100, 23e6, 3}};
    for (const auto& it : reals) {
        SCOPED_TRACE(it.first);
        EXPECT_EQ(real(it.first), it.base);
        EXPECT_EQ(real(it.last), it.base + it.count - 1);
    }
    const struct {
        std::size_t first, last;
        std::int32_t base;
        int count;
    } ints[] = {{22632, 22632, 10000000, 1},    {22636, 23652, 11000000, 255},
                {23656, 42048, 12000000, 4599}, {42052, 60444, 13000000, 4599},
                {60448, 60480, 14000000, 9},    {60484, 60516, 15000000, 9},
                {60520, 60520, 16000000, 1},    {60532, 66660, 18000000, 1533},
                {66664, 72792, 19000000, 1533}, {72796, 78924, 20000000, 1533},
                {78928, 85056, 21000000, 1533}, {85108, 85108, 24000000, 1}};
    for (const auto& it : ints) {
        SCOPED_TRACE(it.first);
        EXPECT_EQ(int4(it.first), it.base);
        EXPECT_EQ(int4(it.last), it.base + it.count - 1);
    }
    // Dust row fastest: iphd(2,1) follows iphd(1,1), iphd(1,2) starts the next 511 rows.
    EXPECT_EQ(int4(23656 + 4), r->dust(2, 1));
    EXPECT_EQ(int4(23656 + 511 * 4), r->dust(1, 2));
    EXPECT_EQ(r->dust(1, 2), 12000000 + 511);
    // The 1-based element (8, 4) sits (8 - 1) + 511 × (4 - 1) ints after the start of the star
    // counts.
    EXPECT_EQ(int4(42052 + 4 * (7 + 511 * 3)), r->star(8, 4));
}

TEST(SpektrumRecord, FileIsOneFramedRecordThatReadsBack) {
    const testsupport::TempDir dir("mc_spektrum_record");
    const auto r = numbered_record();
    const std::string path = dir.file("pah.out_spektrum.inp");
    mc::spectra::write_spektrum_file(path, *r);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    const std::string raw = o.str();
    // The file holds a 4-byte length marker, the 85112-byte payload and the same marker again, so
    // 85120 bytes.
    ASSERT_EQ(raw.size(), 85120u);
    std::uint32_t head, tail;
    std::memcpy(&head, raw.data(), 4);
    std::memcpy(&tail, raw.data() + 85116, 4);
    EXPECT_EQ(head, 85112u);
    EXPECT_EQ(tail, 85112u);
    EXPECT_EQ(std::memcmp(raw.data() + 4, mc::spectra::encode(*r).data(), 85112), 0);

    // The file is read into a fresh record and encoded again, which must give the original bytes
    // exactly.
    auto back = std::make_unique<SpektrumRecord>();
    mc::spectra::read_spektrum_file(path, *back);
    EXPECT_EQ(mc::spectra::encode(*back), mc::spectra::encode(*r));
    EXPECT_EQ(back->iphsmax, r->iphsmax);
    EXPECT_EQ(back->kugelsym, r->kugelsym);
}

} // namespace
