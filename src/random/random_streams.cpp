#include "random/random_streams.hpp"

#include "io/fortran_format.hpp"
#include "io/missing_input.hpp"
#include "io/stop.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace mc {

namespace {
void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t get32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int32_t gets32(const unsigned char* p) {
    return static_cast<std::int32_t>(get32(p));
}
} // namespace

void encode_mt_record(const MtRecord& r, unsigned char* out) {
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
    if (r.degree < 2 || r.degree > 100000) return "degree out of range";
    if (r.middle_offset < 1 || r.middle_offset >= r.degree) return "middle offset out of range";
    for (std::int32_t sh : {r.shift_0, r.shift_1, r.shift_b, r.shift_c})
        if (sh < 0 || sh > 31) return "tempering shift out of range";
    return {};
}

namespace {
// The two lines say that too few records could be read. When the file is not there at all,
// the stop message adds which file, where it was looked for and how to make it: it is the
// first input mc reads, so a run in an empty directory ends here.
[[noreturn]] void mt_file_error(const std::string& path) {
    std::cout << "ERROR while reading MT init file\n"
              << "(most common not enough MT generated)" << std::endl;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw Stop(io::missing_input_message(path), false, 1);
    throw Stop("", true, 1);
}
} // namespace

void load_MT(RngSet& rng, std::int32_t n, const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary); // read-only: never created
    if (!in) mt_file_error(path);
    rng.records.assign(n, StreamRecord{});
    rng.offsets.assign(static_cast<std::size_t>(n) + 1, 0);
    unsigned char buf[kMtRecordBytes];
    for (std::int32_t s = 0; s < n; ++s) {
        if (!in.read(reinterpret_cast<char*>(buf), kMtRecordBytes)) mt_file_error(path);
        MtRecord& r = rng.record(s);
        r = decode_mt_record(buf);
        // A record that would make the generator index outside its state is as unusable as a
        // missing one.
        if (!mt_record_problem(r).empty()) mt_file_error(path);
        const auto padded = (static_cast<std::uint32_t>(r.degree) + 15u) & ~15u;
        rng.offsets[s + 1] = rng.offsets[s] + padded;
    }
    rng.count = n;
    rng.state.assign(rng.offsets[n] + 16u, 0u);
    const auto addr = reinterpret_cast<std::uintptr_t>(rng.state.data());
    rng.base = ((64 - addr % 64) % 64) / sizeof(std::uint32_t);
}

void init_state(RngSet& rng, std::uint32_t seed, std::int32_t s) {
    MtRecord& r = rng.record(s);
    std::uint32_t* w = rng.words(s);
    const std::int32_t n = r.degree;
    w[0] = seed;
    for (std::int32_t k = 1; k < n; ++k)
        w[k] = 1812433253u * (w[k - 1] ^ (w[k - 1] >> 30)) + static_cast<std::uint32_t>(k);
    r.position = n;
    for (std::int32_t k = 0; k < n; ++k)
        w[k] &= r.word_mask;
}

void initialize(RngSet& rng, std::int32_t n, const std::string& path) {
    std::cout << "initialize " << n << " Random Number Generators" << std::endl;
    load_MT(rng, n, path);
    for (std::int32_t s = 0; s < n; ++s)
        init_state(rng, 1234u, s);
}

void regenerate_state(MtRecord& r, std::uint32_t* w) {
    const std::int32_t n = r.degree, m = r.middle_offset;
    const std::uint32_t a = r.twist_vector, U = r.upper_mask, L = r.lower_mask;
    std::int32_t k = 0;
    for (; k < n - m; ++k) {
        const std::uint32_t y = (w[k] & U) | (w[k + 1] & L);
        w[k] = w[k + m] ^ (y >> 1) ^ ((y & 1u) ? a : 0u);
    }
    for (; k < n - 1; ++k) {
        const std::uint32_t y = (w[k] & U) | (w[k + 1] & L);
        w[k] = w[k + m - n] ^ (y >> 1) ^ ((y & 1u) ? a : 0u);
    }
    const std::uint32_t y = (w[n - 1] & U) | (w[0] & L);
    w[n - 1] = w[m - 1] ^ (y >> 1) ^ ((y & 1u) ? a : 0u);
    r.position = 0;
}

} // namespace mc
