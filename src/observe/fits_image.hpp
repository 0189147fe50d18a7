// The observers' images as FITS cubes output/observer_N.fits: axes x, y (the sky axes e1, e2 of
// the observer, the source at the centre) and wavelength, flux per pixel in Jy at the model's
// distance (BUNIT). The axes carry a standard world coordinate system: a gnomonic sky
// projection centred on RA = Dec = 0 with the pixel scale in degrees, and a tabular wavelength
// axis (WAVE-TAB) whose values [um] are in the binary table extension WCS-TAB. The header also
// holds the pixel size in cm (PIXSCALE) and arcsec (PIXARCS), the wavelengths again as WAVE1..n
// [um] with their number NWAVE, the field of view FOV [cm], THETA, PHI [deg] and DISTANCE [cm].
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
