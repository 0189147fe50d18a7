// Per-thread random number streams: one Mersenne Twister per worker thread, each with its own
// recurrence (parameter record from input/mt.ini), all seeded with 1234. A thread draws from
// its own stream by passing its thread number, so no locking is needed.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace mc {

// One 72-byte parameter record of input/mt.ini (little-endian; padding and the trailing 8
// bytes of the producer's state pointer are ignored on reading and written as zero).
struct MtRecord {
    std::uint32_t twist_vector = 0; // a
    std::int32_t middle_offset = 0; // m
    std::int32_t degree = 0;        // n, state words
    std::int32_t split_bits = 0;    // r (not used by the generator)
    std::int32_t word_bits = 0;     // w (not used by the generator)
    std::uint32_t word_mask = 0;
    std::uint32_t upper_mask = 0;
    std::uint32_t lower_mask = 0;
    std::int32_t shift_0 = 0, shift_1 = 0, shift_b = 0, shift_c = 0;
    std::uint32_t mask_b = 0, mask_c = 0;
    std::int32_t position = 0;
};

inline constexpr std::size_t kMtRecordBytes = 72;

// Encoding and decoding of the 72-byte layout.
void encode_mt_record(const MtRecord& r, unsigned char* out72);
MtRecord decode_mt_record(const unsigned char* in72);
// Structural check of a record read from a file (degree, offsets, shifts); empty when usable,
// otherwise the reason.
std::string mt_record_problem(const MtRecord& r);

// The stream set `rng_h`: records, state offsets and the common state buffer.
// Each stream's record sits on its own cache line and each stream's state words start on a
// cache line of their own (offsets rounded up to 16 words), so threads drawing at the same
// time never write to a shared cache line.
struct alignas(64) StreamRecord {
    MtRecord rec;
};
struct RngSet {
    std::int32_t count = 0;
    std::vector<StreamRecord> records;
    std::vector<std::uint32_t> offsets; // count + 1 entries, relative to base
    std::vector<std::uint32_t> state;   // degree words per stream, streams one after another
    std::size_t base = 0;               // first 64-byte aligned word of `state`
    std::uint32_t* words(std::int32_t s) { return state.data() + base + offsets[s]; }
    MtRecord& record(std::int32_t s) { return records[s].rec; }
};

// Reads the first n records of `path` into rng and fills the offsets. When the file cannot
// serve n streams (missing, unreadable, too few records, an unusable record) prints the two
// error lines and throws Stop with status 1, whose message names the file, its full path,
// what is wrong and the commands that make and inspect a record file.
void load_MT(RngSet& rng, std::int32_t n, const std::string& path = "input/mt.ini");
// The message load_MT would stop with for n streams, or empty when the file serves them.
std::string stream_file_problem(std::int32_t n, const std::string& path = "input/mt.ini");
// Seeds stream s.
void init_state(RngSet& rng, std::uint32_t seed, std::int32_t s);
// Prints the start line, creates n streams from input/mt.ini and seeds each with 1234.
void initialize(RngSet& rng, std::int32_t n, const std::string& path = "input/mt.ini");
// Regenerates the whole state of one stream (the twist of the recurrence); position = 0.
void regenerate_state(MtRecord& r, std::uint32_t* w);

// The next tempered 32-bit output of stream s. Inline: it is the transport's innermost call.
inline std::uint32_t random_cpu_u32(RngSet& rng, std::int32_t s) {
    MtRecord& r = rng.record(s);
    std::uint32_t* w = rng.words(s);
    if (r.position >= r.degree) regenerate_state(r, w);
    std::uint32_t x = w[r.position++];
    x ^= x >> r.shift_0;
    x ^= (x << r.shift_b) & r.mask_b;
    x ^= (x << r.shift_c) & r.mask_c;
    x ^= x >> r.shift_1;
    return x;
}
// Conversion of a tempered output to the single-precision number returned by a draw:
// (x rounded to real4, plus 1) / 2^32, in [2^-32, 1].
inline float mt_to_real4(std::uint32_t x) {
    return (static_cast<float>(x) + 1.0f) / 4294967296.0f;
}
// One draw of stream s in single precision.
inline float random_cpu(RngSet& rng, std::int32_t s) {
    return mt_to_real4(random_cpu_u32(rng, s));
}

// The shared generator used instead of the streams when old_random = 1: one state for all
// threads, behind a lock; reals in [0, 1).
class SharedUniform {
  public:
    double next() {
        std::lock_guard<std::mutex> lock(mutex_);
        return dist_(engine_);
    }

  private:
    std::mutex mutex_;
    std::mt19937_64 engine_; // default start state
    std::uniform_real_distribution<double> dist_{0.0, 1.0};
};

// Where a thread gets its numbers: its own stream, or the shared generator (old_random = 1).
struct RandomSource {
    RngSet streams;
    SharedUniform shared;
    bool use_shared = false;
    // The next number for thread s, widened to double.
    double get_random(std::int32_t s) {
        return use_shared ? shared.next() : static_cast<double>(random_cpu(streams, s));
    }
};

} // namespace mc
