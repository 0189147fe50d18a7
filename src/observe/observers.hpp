// Observers at exact directions, read from the optional file input/observers.inp: one observer
// per line, its inclination theta from the model's z axis and its azimuth phi from the x axis
// [degrees], optionally followed by an image: pixels per side, field of view [cm] (0: the
// model's full extent) and one or more image wavelengths [um]. Comments start with '#' or '!'
// and run to the end of the line; blank lines are allowed. The observers see the model at the
// distance of the parameter file.
#pragma once

#include "space/grid.hpp"

#include <array>
#include <string>
#include <vector>

namespace mc {

// An observer's image: a square of pixels x pixels on the sky plane, at chosen wavelengths.
struct ObserverImage {
    int pixels = 0;                  // pixels per side (0: no image)
    double fov = 0;                  // field of view [cm] (0: the model's full extent)
    std::vector<double> wavelengths; // [um]
};

struct Observer {
    double theta = 0; // inclination from the z axis [deg], 0..180
    double phi = 0;   // azimuth from the x axis [deg], 0..360
    int line = 0;     // line of the observers file it was read from
    ObserverImage image;
    // Unit vector from the model toward the observer. Components below the transport's
    // direction floor keep their sign but are raised to the floor: a side ray along an axis
    // plane would otherwise divide by zero in the face search.
    Vec3 direction() const;
    // The sky axes of its images: e1 = (-sin phi, cos phi, 0), e2 = (-cos theta cos phi,
    // -cos theta sin phi, sin theta) (the model's z axis points up in the image).
    std::array<Vec3, 2> sky_axes() const;
};

inline constexpr const char* kObserversFile = "input/observers.inp";

// Reads the observers file at path. InputError naming the file, the line and what was expected
// for a line that is not "theta phi [pixels fov lambda...]" with every value in range, and for
// a file without observers.
std::vector<Observer> read_observers(const std::string& path);

// The observers of a run: none when the file is absent (the run is then unchanged).
std::vector<Observer> run_observers(const std::string& path = kObserversFile);

} // namespace mc
