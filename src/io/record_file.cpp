/*
 * Writes and reads whole files of framed records. write_records puts each record between two
 * copies of its 4-byte little-endian length and commits the file through OutputFile. read_records
 * checks every frame against the file size and the end marker, and returns the contents in file
 * order. RecordCursor::need guards each read inside one record.
 */
#include "io/record_file.hpp"

#include "io/output_file.hpp"
#include "io/stop.hpp"

#include <fstream>

namespace mc::io {

void RecordCursor::need(std::size_t n) const {
    // For example, an 8-byte read at position 4 of a 10-byte record needs 12 bytes and throws.
    if (pos_ + n > bytes_.size()) throw InputError(what_ + ": record shorter than expected");
}

static void put_u32le(std::string& s, std::uint32_t v) {
    // The least significant byte goes first: 300 becomes 0x2C 0x01 0x00 0x00.
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void write_records(const std::string& path,
                   const std::vector<std::vector<unsigned char>>& records) {
    OutputFile out(path, true);
    for (const auto& r : records) {
        std::string frame;
        // The same 4-byte frame string is written before and after the contents. read_records
        // compares the two copies.
        put_u32le(frame, static_cast<std::uint32_t>(r.size()));
        out << frame;
        out.write(r.data(), r.size());
        out << frame;
    }
    out.commit();
}

static bool get_u32le(std::ifstream& in, std::uint32_t& v) {
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
    // b[3] is widened to 32 bits before its shift by 24, because a promoted int with the top bit
    // set would overflow. b[1] and b[2] shifted by 8 and 16 still fit in an int.
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

std::vector<std::vector<unsigned char>> read_records(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) throw InputError("cannot open input file " + path);
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0, std::ios::beg);
    std::uint64_t pos = 0;
    std::vector<std::vector<unsigned char>> records;
    for (;;) {
        std::uint32_t head = 0, tail = 0;
        if (!get_u32le(in, head)) {
            // If no byte was read, the file ended cleanly between records. A partial length counts
            // as a damaged frame.
            if (in.gcount() == 0) break;
            throw InputError(path + ": truncated record frame");
        }
        // A damaged length must not turn into a huge allocation: the record and its end
        // marker have to fit into what is left of the file.
        if (static_cast<std::uint64_t>(head) + 8 > size - pos)
            throw InputError(path + ": record " + std::to_string(records.size() + 1) +
                             " is truncated");
        // pos covers the contents and both markers: 10 bytes of contents occupy 18 bytes of the
        // file.
        pos += static_cast<std::uint64_t>(head) + 8;
        std::vector<unsigned char> r(head);
        // A zero-length record skips the read and stays empty.
        if (head && !in.read(reinterpret_cast<char*>(r.data()), head))
            throw InputError(path + ": record " + std::to_string(records.size() + 1) +
                             " is truncated");
        // A missing end marker, or one that differs from the leading length, means the frame is
        // broken.
        if (!get_u32le(in, tail) || tail != head)
            throw InputError(path + ": record " + std::to_string(records.size() + 1) +
                             " has a broken end marker");
        records.push_back(std::move(r));
    }
    return records;
}

} // namespace mc::io
