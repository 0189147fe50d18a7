/*
 * Loads per-thread Mersenne Twister parameter records from a binary file, checks them, lays the
 * streams' states out in one shared buffer, seeds them and regenerates them. initialize calls
 * load_MT, which calls read_records. read_records decodes and checks each 72-byte record and
 * accumulates padded state offsets. load_MT then sizes and aligns the state buffer, and init_state
 * seeds each stream. stream_file_problem runs the same reading into a throwaway set, so it reports
 * without stopping. regenerate_state is called by random_cpu_u32 once a stream's position reaches
 * its degree.
 */
#include "random/random_streams.hpp"

#include "io/fortran_format.hpp"
#include "io/missing_input.hpp"
#include "io/stop.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

namespace mc {

namespace {
// Writes low byte first whatever the host byte order, e.g. 0x01020304 becomes bytes 04 03 02 01.
void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t get32(const unsigned char* p) {
    // The top byte is widened to 32 bits unsigned before the shift by 24, so a byte of 0x80 or
    // more never shifts into the sign bit of int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int32_t gets32(const unsigned char* p) {
    return static_cast<std::int32_t>(get32(p));
}
} // namespace

void encode_mt_record(const MtRecord& r, unsigned char* out) {
    // Zeroing all 72 bytes first makes the bytes after the fifteenth field come out as zero.
    std::memset(out, 0, kMtRecordBytes);
    put32(out + 0, r.twist_vector);
    put32(out + 4, static_cast<std::uint32_t>(r.middle_offset));
    put32(out + 8, static_cast<std::uint32_t>(r.degree));
    put32(out + 12, static_cast<std::uint32_t>(r.split_bits));
    put32(out + 16, static_cast<std::uint32_t>(r.word_bits));
    put32(out + 20, r.word_mask);
    put32(out + 24, r.upper_mask);
    put32(out + 28, r.lower_mask);
    put32(out + 32, static_cast<std::uint32_t>(r.shift_0));
    put32(out + 36, static_cast<std::uint32_t>(r.shift_1));
    put32(out + 40, static_cast<std::uint32_t>(r.shift_b));
    put32(out + 44, static_cast<std::uint32_t>(r.shift_c));
    put32(out + 48, r.mask_b);
    put32(out + 52, r.mask_c);
    put32(out + 56, static_cast<std::uint32_t>(r.position));
}

MtRecord decode_mt_record(const unsigned char* in) {
    MtRecord r;
    r.twist_vector = get32(in + 0);
    r.middle_offset = gets32(in + 4);
    r.degree = gets32(in + 8);
    r.split_bits = gets32(in + 12);
    r.word_bits = gets32(in + 16);
    r.word_mask = get32(in + 20);
    r.upper_mask = get32(in + 24);
    r.lower_mask = get32(in + 28);
    r.shift_0 = gets32(in + 32);
    r.shift_1 = gets32(in + 36);
    r.shift_b = gets32(in + 40);
    r.shift_c = gets32(in + 44);
    r.mask_b = get32(in + 48);
    r.mask_c = get32(in + 52);
    r.position = gets32(in + 56);
    return r;
}

std::string mt_record_problem(const MtRecord& r) {
    // regenerate_state reads w[k + m] and w[m - 1], so m must lie in [1, degree - 1]. Shifting a
    // 32-bit word by 32 or more is undefined, so shifts are limited to 0..31.
    if (r.degree < 2 || r.degree > 100000) return "degree out of range";
    if (r.middle_offset < 1 || r.middle_offset >= r.degree) return "middle offset out of range";
    for (std::int32_t sh : {r.shift_0, r.shift_1, r.shift_b, r.shift_c})
        if (sh < 0 || sh > 31) return "tempering shift out of range";
    return {};
}

namespace {

// plural(1, "record") gives "1 record"; plural(0, "record") gives "0 records".
std::string plural(std::int64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The file, where it is, what is wrong with it and how to mend it.
std::string describe_problem(const std::string& path, std::int32_t n, const std::string& what) {
    std::error_code ec;
    // If the absolute path cannot be formed, the message repeats the path as given.
    const std::filesystem::path where = std::filesystem::absolute(path, ec);
    const std::string full = ec ? path : where.lexically_normal().string();
    return "random-stream file " + path + " (" + full + ") " + what +
           "; make one with enough records with: mcprep streams --count " + std::to_string(n) +
           " --out " + path + " (one record per thread; this run has " + plural(n, "thread") +
           "), and inspect a file with: mcprep streams --check " + path;
}

// Reads the first n records into rng. Empty when they serve n streams, otherwise why not.
std::string read_records(RngSet& rng, std::int32_t n, const std::string& path) {
    std::error_code ec;
    // If exists fails it sets ec and returns false, so an unreadable location is reported as a
    // missing input.
    if (!std::filesystem::exists(path, ec)) return io::missing_input_message(path);
    if (std::filesystem::is_directory(path, ec))
        return describe_problem(path, n, "is a directory, not a record file");
    // Clearing errno means a nonzero value after a failed open comes from that open.
    errno = 0;
    std::ifstream in(path, std::ios::in | std::ios::binary); // read-only: never created
    if (!in) {
        const std::string why = errno ? std::generic_category().message(errno) : "unknown error";
        return describe_problem(path, n, "cannot be opened: " + why);
    }
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
    const auto record_bytes = static_cast<std::int64_t>(kMtRecordBytes);
    // Both vectors are resized before reading, and offsets[0] is 0. On failure the set is left
    // partly filled.
    rng.records.assign(static_cast<std::size_t>(n), StreamRecord{});
    rng.offsets.assign(static_cast<std::size_t>(n) + 1, 0);
    unsigned char buf[kMtRecordBytes];
    for (std::int32_t s = 0; s < n; ++s) {
        if (!in.read(reinterpret_cast<char*>(buf), kMtRecordBytes)) {
            // Example: for a 150-byte file and n = 3, the third read fails. 150 / 72 = 2 records
            // are reported, and 150 % 72 = 6 adds the size remark.
            std::string what = "holds " + plural(bytes / record_bytes, "record") + " of " +
                               std::to_string(record_bytes) + " bytes, but " + std::to_string(n) +
                               " are needed";
            if (bytes % record_bytes != 0)
                what += "; its size, " + std::to_string(bytes) + " bytes, is not a whole number " +
                        "of records: the file is cut short or is not a record file";
            return describe_problem(path, n, what);
        }
        MtRecord& r = rng.record(s);
        r = decode_mt_record(buf);
        // A record that would make the generator index outside its state is as unusable as a
        // missing one.
        const std::string problem = mt_record_problem(r);
        if (!problem.empty())
            return describe_problem(path, n,
                                    "holds an unusable record " + std::to_string(s) + " (bytes " +
                                        std::to_string(s * record_bytes) + " .. " +
                                        std::to_string((s + 1) * record_bytes - 1) +
                                        "): " + problem);
        // Rounds the degree up to a multiple of 16 words (64 bytes), e.g. 521 becomes 528 and 624
        // stays 624, so every stream starts on a cache line once base is aligned.
        const auto padded = (static_cast<std::uint32_t>(r.degree) + 15u) & ~15u;
        rng.offsets[s + 1] = rng.offsets[s] + padded;
    }
    return {};
}

} // namespace

std::string stream_file_problem(std::int32_t n, const std::string& path) {
    RngSet scratch;
    return read_records(scratch, n, path);
}

void load_MT(RngSet& rng, std::int32_t n, const std::string& path) {
    const std::string problem = read_records(rng, n, path);
    if (!problem.empty()) {
        // The two lines the program has always printed, then what is wrong and the fix.
        std::cout << "ERROR while reading MT init file\n"
                  << "(most common not enough MT generated)" << std::endl;
        throw Stop(problem, false, 1);
    }
    // count is set only after every record has been read and checked.
    rng.count = n;
    // The 16 extra words leave room for base, which is at most 15 words.
    rng.state.assign(rng.offsets[n] + 16u, 0u);
    const auto addr = reinterpret_cast<std::uintptr_t>(rng.state.data());
    // Example: an address 8 bytes past a 64-byte boundary needs 56 bytes, so base = 14. An aligned
    // address gives base = 0.
    rng.base = ((64 - addr % 64) % 64) / sizeof(std::uint32_t);
}

void init_state(RngSet& rng, std::uint32_t seed, std::int32_t s) {
    MtRecord& r = rng.record(s);
    std::uint32_t* w = rng.words(s);
    const std::int32_t n = r.degree;
    // This is the standard Mersenne Twister seeding recurrence, computed modulo 2^32.
    w[0] = seed;
    for (std::int32_t k = 1; k < n; ++k)
        w[k] = 1812433253u * (w[k - 1] ^ (w[k - 1] >> 30)) + static_cast<std::uint32_t>(k);
    // Setting position to degree makes the first draw regenerate the state.
    r.position = n;
    // Masking happens only after the fill, so each word is derived from its unmasked predecessor.
    for (std::int32_t k = 0; k < n; ++k)
        w[k] &= r.word_mask;
}

void initialize(RngSet& rng, std::int32_t n, const std::string& path) {
    std::cout << "initialize " << n << " Random Number Generators" << std::endl;
    load_MT(rng, n, path);
    // Every stream gets the same seed; streams differ only in their parameter records.
    for (std::int32_t s = 0; s < n; ++s)
        init_state(rng, 1234u, s);
}

void regenerate_state(MtRecord& r, std::uint32_t* w) {
    const std::int32_t n = r.degree, m = r.middle_offset;
    const std::uint32_t a = r.twist_vector, U = r.upper_mask, L = r.lower_mask;
    std::int32_t k = 0;
    // The first loop uses w[k + m] without wrapping. The second loop wraps to w[k + m - n]. The
    // last word pairs with w[0]. For n = 624 and m = 397 these cover 227 words, 396 words and word
    // 623.
    for (; k < n - m; ++k) {
        // y joins the upper bits of w[k] with the lower bits of w[k + 1]; its lowest bit decides
        // whether a is XOR-ed in.
        const std::uint32_t y = (w[k] & U) | (w[k + 1] & L);
        w[k] = w[k + m] ^ (y >> 1) ^ ((y & 1u) ? a : 0u);
    }
    for (; k < n - 1; ++k) {
        const std::uint32_t y = (w[k] & U) | (w[k + 1] & L);
        w[k] = w[k + m - n] ^ (y >> 1) ^ ((y & 1u) ? a : 0u);
    }
    const std::uint32_t y = (w[n - 1] & U) | (w[0] & L);
    w[n - 1] = w[m - 1] ^ (y >> 1) ^ ((y & 1u) ? a : 0u);
    // The next draw reads w[0].
    r.position = 0;
}

} // namespace mc
