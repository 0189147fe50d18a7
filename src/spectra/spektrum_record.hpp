// The photon-count spectra file output/pah.out_spektrum.inp: the one file that passes from mc
// to spectra. It is a sequential record file holding a single record of 85,112 bytes (85,120
// with its two length markers): the spectral grids, the flux factors, and the escaped packet
// counts per wavelength, direction bin and grid face. Items follow each other without padding,
// little-endian, two-dimensional arrays with their first index fastest; several reals sit at
// offsets that are not 8-byte aligned, so the record is assembled item by item into a byte
// buffer, never overlaid with a struct.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mc::spectra {

inline constexpr int kBins = 255; // source frequency bins
inline constexpr int kDust = 511; // dust wavelength grid points
inline constexpr int kDirs = 9;   // direction bins in |cos theta|
inline constexpr int kFaces = 3;  // faces per side (x, y, z)

// The record's contents. Arrays are 0-based here; the accessors take the 1-based indices of
// the physics (dust row l = 1..511, source bin k = 1..255, direction bin m = 1..9, axis 1..3).
struct SpektrumRecord {
    std::array<double, kDirs + 1> dirthet{};        // direction bin edges in |cos theta|
    std::array<double, kBins> wel{};                // source wavelengths [cm]
    std::array<double, kBins> welmu{};              // source wavelengths [um]
    std::array<double, kBins> dfr{};                // source bin widths [Hz]
    std::array<double, kDust> weld{};               // dust grid wavelengths [cm]
    std::array<double, kDust> welmud{};             // dust grid wavelengths [um]
    std::array<double, kDust> fd{};                 // dust grid frequencies [Hz]
    std::array<double, kDust> dfd{};                // dust grid frequency widths [Hz]
    std::array<double, kDirs> cc4{};                // flux factors of the direction bins
    double epak = 0;                                // energy per packet [erg/s]
    std::int32_t reserved = 0;                      // carries no meaning
    std::array<std::int32_t, kBins> jd{};           // dust grid index of each source bin
    std::array<std::int32_t, kDust * kDirs> iphd{}; // dust packets (l, m)
    std::array<std::int32_t, kDust * kDirs> iphs{}; // star packets (k, m), rows 256..511 zero
    std::array<std::int32_t, kDirs> letztd{};       // last non-empty dust row per direction bin
    std::array<std::int32_t, kDirs> letzts{};       // last non-empty star row per direction bin
    std::int32_t krit = 0;                          // source wavelengths of at least 2 um
    double kugelsym = 0;                            // spherical-symmetry switch
    std::array<std::int32_t, kDust * kFaces> iphd0{}, iphs0{};     // low faces (l or k, axis)
    std::array<std::int32_t, kDust * kFaces> iphdmax{}, iphsmax{}; // high faces
    std::array<double, kFaces> ang_section0{};   // flux factors of the low faces [Jy/(erg/s/Hz)]
    std::array<double, kFaces> ang_sectionmax{}; // flux factors of the high faces
    std::int32_t idim3 = 0;                      // 1: 3-D model, 0: octant model

    static std::size_t at(int row, int col, int rows) {
        return static_cast<std::size_t>(row - 1) + static_cast<std::size_t>(col - 1) * rows;
    }
    std::int32_t& dust(int l, int m) { return iphd[at(l, m, kDust)]; }
    std::int32_t dust(int l, int m) const { return iphd[at(l, m, kDust)]; }
    std::int32_t& star(int k, int m) { return iphs[at(k, m, kDust)]; }
    std::int32_t star(int k, int m) const { return iphs[at(k, m, kDust)]; }
};

// Byte offsets of the items from the start of the record's contents.
namespace offset {
inline constexpr std::size_t dirthet = 0, wel = 80, welmu = 2120, dfr = 4160, weld = 6200,
                             welmud = 10288, fd = 14376, dfd = 18464, cc4 = 22552, epak = 22624,
                             reserved = 22632, jd = 22636, iphd = 23656, iphs = 42052,
                             letztd = 60448, letzts = 60484, krit = 60520, kugelsym = 60524,
                             iphd0 = 60532, iphs0 = 66664, iphdmax = 72796, iphsmax = 78928,
                             ang_section0 = 85060, ang_sectionmax = 85084, idim3 = 85108;
} // namespace offset
inline constexpr std::size_t kRecordBytes = 85112;
inline constexpr std::size_t kFileBytes = kRecordBytes + 8;

// The record's contents, kRecordBytes long.
std::vector<unsigned char> encode(const SpektrumRecord& r);
// Reads the contents back; `bytes` must hold kRecordBytes.
void decode(const unsigned char* bytes, SpektrumRecord& r);

// Writes the framed record to path (temporary name, then rename: all or nothing).
void write_spektrum_file(const std::string& path, const SpektrumRecord& r);
// Reads the framed record. An InputError names the file when it is missing, is not exactly
// kFileBytes long, or a length marker is not kRecordBytes. Values are not checked here.
void read_spektrum_file(const std::string& path, SpektrumRecord& r);

} // namespace mc::spectra
