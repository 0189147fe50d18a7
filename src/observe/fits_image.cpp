#include "observe/fits_image.hpp"

#include "io/stop.hpp"
#include "observe/fits_file.hpp"
#include "state/physical_constants.hpp"

#include <cmath>

namespace mc {

namespace {

void key(FitsFile& f, const char* name, double v, const char* comment) {
    fits_update_key_dbl(f.get(), name, v, -10, comment, &f.status());
}
void key(FitsFile& f, const char* name, const char* v, const char* comment) {
    fits_update_key_str(f.get(), name, v, comment, &f.status());
}

void write_cube(const std::string& path, const ObserverImageCube& c, double distance) {
    FitsFile f(path);
    long axes[3] = {c.pixels, c.pixels, static_cast<long>(c.wavelengths.size())};
    fits_create_img(f.get(), DOUBLE_IMG, 3, axes, &f.status());
    const double pix_cm = c.fov / c.pixels;
    const double pix_deg = std::atan(pix_cm / distance) * 180.0 / kPi;
    key(f, "BUNIT", "Jy/pixel", "flux density per pixel at the distance");
    key(f, "CTYPE1", "OFFSET-X", "sky axis e1 = (-sin phi, cos phi, 0)");
    key(f, "CTYPE2", "OFFSET-Y", "sky axis e2: the model's z axis points up");
    key(f, "CTYPE3", "WAVE-IDX", "index of the wavelengths WAVEn");
    key(f, "CUNIT1", "deg", "");
    key(f, "CUNIT2", "deg", "");
    key(f, "CRPIX1", 0.5 * c.pixels + 0.5, "the source at the field centre");
    key(f, "CRPIX2", 0.5 * c.pixels + 0.5, "the source at the field centre");
    key(f, "CRVAL1", 0.0, "");
    key(f, "CRVAL2", 0.0, "");
    key(f, "CDELT1", pix_deg, "pixel scale [deg]");
    key(f, "CDELT2", pix_deg, "pixel scale [deg]");
    key(f, "CRPIX3", 1.0, "");
    key(f, "CRVAL3", 1.0, "");
    key(f, "CDELT3", 1.0, "");
    key(f, "PIXSCALE", pix_cm, "pixel size [cm]");
    key(f, "PIXARCS", pix_deg * 3600.0, "pixel size [arcsec] at the distance");
    key(f, "FOV", c.fov, "field of view [cm]");
    key(f, "THETA", c.observer.theta, "inclination from the z axis [deg]");
    key(f, "PHI", c.observer.phi, "azimuth from the x axis [deg]");
    key(f, "DISTANCE", distance, "distance [cm]");
    long nwave = static_cast<long>(c.wavelengths.size());
    fits_update_key_lng(f.get(), "NWAVE", nwave, "number of wavelengths", &f.status());
    for (std::size_t w = 0; w < c.wavelengths.size(); ++w) {
        const std::string name = "WAVE" + std::to_string(w + 1);
        key(f, name.c_str(), c.wavelengths[w], "wavelength of plane n [um]");
    }
    f.check("cannot write the header of");
    fits_write_img(f.get(), TDOUBLE, 1, static_cast<LONGLONG>(c.data.size()),
                   const_cast<double*>(c.data.data()), &f.status());
    f.check("cannot write the data of");
    f.commit();
}

} // namespace

void write_observer_images(const std::string& folder, const std::vector<ObserverImageCube>& cubes,
                           double distance) {
    for (const ObserverImageCube& c : cubes)
        write_cube(folder + "/observer_" + std::to_string(c.number) + ".fits", c, distance);
}

} // namespace mc
