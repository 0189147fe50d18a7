/*
 * Converts the photon-count record between a SpektrumRecord and its little-endian byte image, and
 * frames that image on disk between two 4-byte length markers. One walk visits the items in layout
 * order and checks each against its fixed offset. encode and decode hand it a lambda that stores
 * or loads the bytes at each position. write_spektrum_file builds the whole framed file in memory
 * before writing it, and read_spektrum_file refuses a file of the wrong size or with wrong markers
 * before decoding.
 */
#include "spectra/spektrum_record.hpp"

#include "io/missing_input.hpp"
#include "io/output_file.hpp"
#include "io/stop.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>

namespace mc::spectra {

namespace {

// Little-endian item access at a byte position, whatever the host's byte order.
template <class T> void put(unsigned char* at, T v) {
    std::memcpy(at, &v, sizeof(T));
    // On a big-endian host the native bytes are reversed so the file stays little-endian; for
    // example the marker 85112 (0x00014C78) is stored as 78 4C 01 00.
    if constexpr (std::endian::native == std::endian::big) std::reverse(at, at + sizeof(T));
}
template <class T> T get(const unsigned char* at) {
    unsigned char b[sizeof(T)];
    // Copying into a local buffer first leaves the caller's bytes unreordered and reads items at
    // unaligned offsets without a misaligned load.
    std::memcpy(b, at, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

// Walks the items of the record in their order, checking each against its fixed offset, and
// hands every item's bytes and its value to `item`. Writing and reading share this one walk,
// so the two can never disagree on the layout.
template <class Rec, class Item> void walk(Rec& r, Item&& item) {
    std::size_t pos = 0;
    auto one = [&](std::size_t expected, auto& value) {
        // The sizes of the preceding items must add up to the expected offset; for example, after
        // the ten doubles of dirthet pos is 80, which is offset::wel.
        if (pos != expected)
            throw Stop("pah.out_spektrum.inp layout broken before offset " +
                       std::to_string(expected));
        item(pos, value);
        pos += sizeof(value);
    };
    auto many = [&](std::size_t expected, auto& values) {
        if (pos != expected)
            throw Stop("pah.out_spektrum.inp layout broken before offset " +
                       std::to_string(expected));
        for (auto& v : values) {
            // Arrays advance pos by the size of each element, not the whole array, so every
            // element gets its own byte position.
            item(pos, v);
            pos += sizeof(v);
        }
    };
    many(offset::dirthet, r.dirthet);
    many(offset::wel, r.wel);
    many(offset::welmu, r.welmu);
    many(offset::dfr, r.dfr);
    many(offset::weld, r.weld);
    many(offset::welmud, r.welmud);
    many(offset::fd, r.fd);
    many(offset::dfd, r.dfd);
    many(offset::cc4, r.cc4);
    one(offset::epak, r.epak);
    one(offset::reserved, r.reserved);
    many(offset::jd, r.jd);
    many(offset::iphd, r.iphd);
    many(offset::iphs, r.iphs);
    many(offset::letztd, r.letztd);
    many(offset::letzts, r.letzts);
    one(offset::krit, r.krit);
    one(offset::kugelsym, r.kugelsym);
    many(offset::iphd0, r.iphd0);
    many(offset::iphs0, r.iphs0);
    many(offset::iphdmax, r.iphdmax);
    many(offset::iphsmax, r.iphsmax);
    many(offset::ang_section0, r.ang_section0);
    many(offset::ang_sectionmax, r.ang_sectionmax);
    one(offset::idim3, r.idim3);
    // The last item must end exactly at kRecordBytes, so an unlisted trailing item cannot go
    // unnoticed.
    if (pos != kRecordBytes) throw Stop("pah.out_spektrum.inp layout has the wrong length");
}

} // namespace

std::vector<unsigned char> encode(const SpektrumRecord& r) {
    std::vector<unsigned char> bytes(kRecordBytes);
    walk(r, [&](std::size_t pos, const auto& v) { put(bytes.data() + pos, v); });
    return bytes;
}

void decode(const unsigned char* bytes, SpektrumRecord& r) {
    walk(r, [&](std::size_t pos, auto& v) {
        // The target type is deduced from each field, so every item is read at its declared width.
        v = get<std::remove_reference_t<decltype(v)>>(bytes + pos);
    });
}

void write_spektrum_file(const std::string& path, const SpektrumRecord& r) {
    std::vector<unsigned char> file(kFileBytes);
    // The head marker fills bytes 0..3, the contents start at 4, and the tail marker follows the
    // contents.
    put(file.data(), static_cast<std::uint32_t>(kRecordBytes));
    const std::vector<unsigned char> contents = encode(r);
    std::memcpy(file.data() + 4, contents.data(), kRecordBytes);
    put(file.data() + 4 + kRecordBytes, static_cast<std::uint32_t>(kRecordBytes));
    io::OutputFile out(path, true);
    out.write(file.data(), file.size());
    out.commit();
}

void read_spektrum_file(const std::string& path, SpektrumRecord& r) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) throw InputError(io::missing_input_message(path));
    // Reading one byte beyond kFileBytes lets a longer file show up as a byte count that does not
    // match.
    std::vector<unsigned char> file(kFileBytes + 1);
    in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got != kFileBytes)
        throw InputError(path + ": file holds " +
                         (got > kFileBytes ? "more" : std::to_string(got)) +
                         " bytes, expected one record of " + std::to_string(kFileBytes));
    const auto head = get<std::uint32_t>(file.data());
    const auto tail = get<std::uint32_t>(file.data() + 4 + kRecordBytes);
    if (head != kRecordBytes || tail != kRecordBytes)
        throw InputError(path + ": record length markers " + std::to_string(head) + " and " +
                         std::to_string(tail) + ", expected " + std::to_string(kRecordBytes));
    // Skips the 4-byte head marker.
    decode(file.data() + 4, r);
}

} // namespace mc::spectra
