// Test fixtures: parameter records of the standard 32-bit Mersenne Twister (MT19937).
#pragma once

#include "io/output_file.hpp"
#include "random/random_streams.hpp"

#include <string>

namespace testsupport {

inline mc::MtRecord mt19937_record() {
    mc::MtRecord r;
    r.twist_vector = 0x9908B0DFu;
    r.middle_offset = 397;
    r.degree = 624;
    r.split_bits = 31;
    r.word_bits = 32;
    r.word_mask = 0xFFFFFFFFu;
    r.upper_mask = 0x80000000u;
    r.lower_mask = 0x7FFFFFFFu;
    r.shift_0 = 11;
    r.shift_1 = 18;
    r.shift_b = 7;
    r.shift_c = 15;
    r.mask_b = 0x9D2C5680u;
    r.mask_c = 0xEFC60000u;
    return r;
}

// Writes n records to path; record 0 is MT19937, record s > 0 has another twist vector and
// other tempering masks (distinct streams, good enough for tests that need several).
inline void write_mt_records(const std::string& path, int n) {
    mc::io::OutputFile out(path, true);
    for (int s = 0; s < n; ++s) {
        mc::MtRecord r = mt19937_record();
        const auto u = static_cast<std::uint32_t>(s);
        r.twist_vector ^= u << 16;
        r.mask_b ^= u * 0x12345678u;
        r.mask_c ^= (u * 0x9ABC0000u) & 0xFFFF8000u;
        unsigned char buf[mc::kMtRecordBytes];
        mc::encode_mt_record(r, buf);
        out.write(buf, sizeof buf);
    }
    out.commit();
}

} // namespace testsupport
