// The observers' images as FITS cubes output/observer_N.fits: axes x, y (the sky axes e1, e2 of
// the observer, the source at the centre) and wavelength, flux per pixel in Jy at the model's
// distance, with the pixel scale in degrees (CDELT1/2), in cm (PIXSCALE) and in arcsec
// (PIXARCS), the wavelengths (WAVE1..n, um), theta, phi and the distance in the header.
#pragma once

#include "observe/peel_off.hpp"

#include <string>
#include <vector>

namespace mc {

// Writes one FITS file per cube into folder, each whole or not at all (a temporary renamed into
// place); a failure is a Stop naming the file and cfitsio's reason.
void write_observer_images(const std::string& folder, const std::vector<ObserverImageCube>& cubes,
                           double distance);

} // namespace mc
