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
void key(FitsFile& f, const char* name, long v, const char* comment) {
    fits_update_key_lng(f.get(), name, v, comment, &f.status());
}
void comment(FitsFile& f, const char* text) {
    fits_write_comment(f.get(), text, &f.status());
}

// The sky axes. A model has no place on the sky, so the field centre is put at RA = Dec = 0
// on a gnomonic projection: offsets from the source then read directly as angles in any FITS
// viewer. Pixel x runs along e1 and is shown, as sky images are, with east to the left
// (CDELT1 < 0): e1 points west, e2 (the model's z axis projected) north.
void write_sky_axes(FitsFile& f, const ObserverImageCube& c, double pix_deg) {
    key(f, "CTYPE1", "RA---TAN", "offset along e1 = (-sin phi, cos phi, 0), west");
    key(f, "CTYPE2", "DEC--TAN", "offset along e2 (z axis projected), north");
    key(f, "CUNIT1", "deg", "");
    key(f, "CUNIT2", "deg", "");
    key(f, "CRPIX1", 0.5 * c.pixels + 0.5, "the source at the field centre");
    key(f, "CRPIX2", 0.5 * c.pixels + 0.5, "the source at the field centre");
    key(f, "CRVAL1", 0.0, "[deg] arbitrary: the model has no sky position");
    key(f, "CRVAL2", 0.0, "[deg] arbitrary: the model has no sky position");
    key(f, "CDELT1", -pix_deg, "[deg] pixel scale, east to the left");
    key(f, "CDELT2", pix_deg, "[deg] pixel scale");
    key(f, "RADESYS", "ICRS", "");
}

// The spectral axis. The image wavelengths are an irregular list, so the axis is tabular
// (WAVE-TAB): plane n has the wavelength of element n of the column WAVELENGTH of the binary
// table extension WCS-TAB.
void write_spectral_axis(FitsFile& f) {
    key(f, "CTYPE3", "WAVE-TAB", "vacuum wavelength, tabulated");
    key(f, "CUNIT3", "um", "");
    key(f, "CRPIX3", 1.0, "");
    key(f, "CRVAL3", 1.0, "plane 1 is element 1 of the table");
    key(f, "CDELT3", 1.0, "");
    key(f, "PS3_0", "WCS-TAB", "extension holding the wavelengths");
    key(f, "PS3_1", "WAVELENGTH", "column holding the wavelengths");
    key(f, "SPECSYS", "SOURCE", "wavelengths in the rest frame of the model");
}

void write_model_keywords(FitsFile& f, const ObserverImageCube& c, double pix_cm, double pix_deg,
                          double distance) {
    key(f, "PIXSCALE", pix_cm, "[cm] pixel size in the sky plane");
    key(f, "PIXARCS", pix_deg * 3600.0, "[arcsec] pixel size at the distance");
    key(f, "FOV", c.fov, "[cm] field of view");
    key(f, "THETA", c.observer.theta, "[deg] inclination from the z axis");
    key(f, "PHI", c.observer.phi, "[deg] azimuth from the x axis");
    key(f, "DISTANCE", distance, "[cm] distance");
    key(f, "NWAVE", static_cast<long>(c.wavelengths.size()), "number of wavelengths");
    for (std::size_t w = 0; w < c.wavelengths.size(); ++w) {
        const std::string name = "WAVE" + std::to_string(w + 1);
        key(f, name.c_str(), c.wavelengths[w], "[um] wavelength of plane n");
    }
}

// The binary table WCS-TAB: one row, one column WAVELENGTH [um] holding the coordinate array
// of the spectral axis, of dimensions (1, planes).
void write_wavelength_table(FitsFile& f, const std::vector<double>& wavelengths) {
    const long n = static_cast<long>(wavelengths.size());
    std::string form = std::to_string(n) + "D";
    char* ttype[] = {const_cast<char*>("WAVELENGTH")};
    char* tform[] = {form.data()};
    char* tunit[] = {const_cast<char*>("um")};
    fits_create_tbl(f.get(), BINARY_TBL, 1, 1, ttype, tform, tunit, "WCS-TAB", &f.status());
    long dims[2] = {1, n};
    fits_write_tdim(f.get(), 1, 2, dims, &f.status());
    fits_write_col(f.get(), TDOUBLE, 1, 1, 1, n, const_cast<double*>(wavelengths.data()),
                   &f.status());
}

// The error cube: an image extension ERROR of the primary's shape and axes holding the 1-sigma
// Monte Carlo error of every pixel (the spread of the packets' contributions; 0 where no
// packet was seen; the source's direct light in its own pixel is exact and adds none).
void write_error_cube(FitsFile& f, const ObserverImageCube& c, double pix_deg) {
    long axes[3] = {c.pixels, c.pixels, static_cast<long>(c.wavelengths.size())};
    fits_create_img(f.get(), DOUBLE_IMG, 3, axes, &f.status());
    key(f, "EXTNAME", "ERROR", "1-sigma Monte Carlo error of the primary image");
    key(f, "BUNIT", "Jy/pixel", "flux density per pixel at the distance");
    write_sky_axes(f, c, pix_deg);
    write_spectral_axis(f);
    f.check("cannot write the error header of");
    fits_write_img(f.get(), TDOUBLE, 1, static_cast<LONGLONG>(c.error.size()),
                   const_cast<double*>(c.error.data()), &f.status());
}

void write_cube(const std::string& path, const ObserverImageCube& c, double distance) {
    FitsFile f(path);
    long axes[3] = {c.pixels, c.pixels, static_cast<long>(c.wavelengths.size())};
    fits_create_img(f.get(), DOUBLE_IMG, 3, axes, &f.status());
    const double pix_cm = c.fov / c.pixels;
    const double pix_deg = std::atan(pix_cm / distance) * 180.0 / kPi;
    key(f, "BUNIT", "Jy/pixel", "flux density per pixel at the distance");
    write_sky_axes(f, c, pix_deg);
    write_spectral_axis(f);
    write_model_keywords(f, c, pix_cm, pix_deg, distance);
    comment(f, "Image seen by the observer at THETA, PHI. The wavelength of each plane");
    comment(f, "is in extension WCS-TAB (tabular axis WAVE-TAB) and in WAVEn.");
    if (!c.error.empty()) comment(f, "Extension ERROR holds the 1-sigma error of each pixel.");
    f.check("cannot write the header of");
    fits_write_img(f.get(), TDOUBLE, 1, static_cast<LONGLONG>(c.data.size()),
                   const_cast<double*>(c.data.data()), &f.status());
    f.check("cannot write the data of");
    write_wavelength_table(f, c.wavelengths);
    f.check("cannot write the wavelength table of");
    if (!c.error.empty()) {
        if (c.error.size() != c.data.size())
            throw Stop(" an image's error cube differs in size from its data", false, 1);
        write_error_cube(f, c, pix_deg);
        f.check("cannot write the error cube of");
    }
    f.commit();
}

} // namespace

void write_observer_images(const std::string& folder, const std::vector<ObserverImageCube>& cubes,
                           double distance) {
    for (const ObserverImageCube& c : cubes)
        write_cube(folder + "/observer_" + std::to_string(c.number) + ".fits", c, distance);
}

} // namespace mc
