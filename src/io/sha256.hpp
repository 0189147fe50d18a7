// SHA-256 (FIPS 180-4) of byte strings and files, as lowercase hex: the checksums of a run's
// input files and of its photon-count record in output/run.json. Python's hashlib.sha256 and
// the sha256sum command give the same digests, so any tool can check them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mc::io {

class Sha256 {
  public:
    Sha256();
    void update(const void* data, std::size_t bytes);
    std::string hex(); // ends the digest; the object is spent afterwards

  private:
    void block(const unsigned char* p);
    std::array<std::uint32_t, 8> h_;
    std::array<unsigned char, 64> buf_{};
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;
};

std::string sha256_hex(std::string_view bytes);
// Digest of a whole file; InputError naming the file when it cannot be opened or read.
std::string file_sha256(const std::string& path);

} // namespace mc::io
