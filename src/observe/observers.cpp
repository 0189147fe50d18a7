/*
 * Parses the observers file into Observer records and turns an observer's angles into its viewing
 * direction and image axes. read_observers works line by line: words_of strips the comment and
 * splits the words, the word count tells a bare direction (2) from one with an image (5 or more),
 * and angle, positive and image_of check each value, a bad one going through refuse as an
 * InputError naming file and line. run_observers returns an empty list when the file is absent, so
 * only a present file is parsed.
 */
#include "observe/observers.hpp"

#include "io/stop.hpp"
#include "io/text_input.hpp"
#include "state/physical_constants.hpp"
#include "trace/trace.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mc {

namespace {

// The line without its comment, split into blank- or comma-separated words.
std::vector<std::string> words_of(const std::string& line) {
    // With no comment sign find_first_of gives npos, and substr(0, npos) keeps the whole line.
    const std::string text = line.substr(0, line.find_first_of("#!"));
    std::vector<std::string> words;
    std::string w;
    std::istringstream in(text);
    while (in >> w) {
        std::size_t start = 0;
        // A word is cut at each comma: "10,20" gives "10" and "20", while the empty parts of ",,"
        // or a trailing comma are dropped.
        for (std::size_t c = w.find(',');; c = w.find(',', start)) {
            const std::string part = w.substr(start, c == std::string::npos ? c : c - start);
            if (!part.empty()) words.push_back(part);
            if (c == std::string::npos) break;
            start = c + 1;
        }
    }
    return words;
}

[[noreturn]] void refuse(const std::string& path, int line, const std::string& what) {
    throw InputError(path + ", line " + std::to_string(line) + ": " + what);
}

double angle(const std::string& path, int line, const std::string& word, const char* name,
             double hi) {
    double v = 0;
    if (!io::parse_real(word, v) || !std::isfinite(v))
        refuse(path, line,
               std::string(name) + " = '" + word + "' is not a number; expected " +
                   "'theta phi' in degrees");
    // Both ends are accepted: theta 0..180, phi 0..360.
    if (v < 0 || v > hi)
        refuse(path, line,
               std::string(name) + " = " + word + " is outside 0.." +
                   std::to_string(static_cast<int>(hi)) + " degrees");
    return v;
}

double positive(const std::string& path, int line, const std::string& word, const char* name,
                double lo, double hi, const char* range) {
    double v = 0;
    // isfinite rejects NaN and infinities, which would otherwise slip past the range comparisons.
    if (!io::parse_real(word, v) || !std::isfinite(v) || v < lo || v > hi)
        refuse(path, line, std::string(name) + " = '" + word + "' is outside " + range);
    return v;
}

// The image part of a line: pixels per side, field of view, wavelengths.
ObserverImage image_of(const std::string& path, int line, const std::vector<std::string>& w) {
    ObserverImage im;
    const double n = positive(path, line, w[2], "pixels", 1, 4096, "1..4096 (a whole number)");
    // The range check passes reals, so "12.5" is caught only here.
    if (n != std::floor(n)) refuse(path, line, "pixels = '" + w[2] + "' is no whole number");
    im.pixels = static_cast<int>(n);
    im.fov = positive(path, line, w[3], "fov", 0, 1e30, "0 (the model's full extent) .. 1e30 cm");
    // Every word from the fifth on is a wavelength; the count check guarantees at least one.
    for (std::size_t i = 4; i < w.size(); ++i)
        im.wavelengths.push_back(
            positive(path, line, w[i], "lambda", 1e-3, 1e5, "1e-3..1e5 micrometres"));
    return im;
}

} // namespace

std::array<Vec3, 2> Observer::sky_axes() const {
    const double t = theta * kPi / 180.0, f = phi * kPi / 180.0;
    // Both axes are perpendicular to direction(): for theta = 90, phi = 0 the view is along +x, e1
    // = (0,1,0) and e2 = (0,0,1).
    return {Vec3{-std::sin(f), std::cos(f), 0.0},
            Vec3{-std::cos(t) * std::cos(f), -std::cos(t) * std::sin(f), std::sin(t)}};
}

Vec3 Observer::direction() const {
    const double t = theta * kPi / 180.0, f = phi * kPi / 180.0;
    Vec3 k{std::sin(t) * std::cos(f), std::sin(t) * std::sin(f), std::cos(t)};
    // For theta = 0 the x and y components are exactly 0 and become +kDirFloor, since signbit is
    // false for +0.
    for (double& c : k)
        if (std::fabs(c) < kDirFloor) c = std::signbit(c) ? -kDirFloor : kDirFloor;
    return k;
}

std::vector<Observer> read_observers(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw InputError(path + ": cannot be opened for reading");
    std::vector<Observer> list;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        const std::vector<std::string> w = words_of(text);
        if (w.empty()) continue;
        // Three or four words are refused: an image needs pixels, fov and at least one wavelength.
        if (w.size() != 2 && w.size() < 5)
            refuse(path, line,
                   std::to_string(w.size()) + " values where 2 or at least 5 were expected: " +
                       "'theta phi' in degrees, optionally followed by 'pixels fov lambda...' " +
                       "(pixels per side, field of view [cm], wavelengths [um])");
        Observer o;
        o.theta = angle(path, line, w[0], "theta", 180.0);
        o.phi = angle(path, line, w[1], "phi", 360.0);
        o.line = line;
        if (w.size() >= 5) o.image = image_of(path, line, w);
        list.push_back(o);
    }
    // A file of only comments or blank lines is refused as well.
    if (list.empty()) throw InputError(path + ": no observer; expected lines 'theta phi' [deg]");
    return list;
}

std::vector<Observer> run_observers(const std::string& path) {
    // Only absence is tolerated; a file that exists but cannot be opened fails in read_observers.
    if (!std::filesystem::exists(path)) return {};
    return read_observers(path);
}

} // namespace mc
