/*
 * Writes the PAH re-emission results, one row per emitting cell plus the list of cells whose PAHs
 * are destroyed, to a FITS file of two binary tables under header keywords EPAK and NCELLS, and
 * reads them back through CFITSIO. Each CFITSIO call keeps a shared status and does nothing once
 * it is nonzero, so a group of calls can be checked once at its end. Reading refuses a file made
 * for another cell count or packet energy, and marks p.inopah for the destroyed cells it lists.
 */
#include "observe/pah_emission_file.hpp"

#include "io/stop.hpp"
#include "observe/fits_file.hpp"

#include <cmath>

namespace mc {

namespace {

// A status of 0 returns; any other becomes a Stop naming the action, the file and CFITSIO's own
// text for that status.
void check_status(int status, const std::string& path, const char* what) {
    if (status == 0) return;
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    throw Stop(std::string(what) + " " + path + ": " + text);
}

} // namespace

void write_pah_emission(const std::string& folder, const std::vector<PahCellEmission>& pah,
                        const Parameter& p) {
    FitsFile f(folder + "/" + kPahEmissionFile);
    int& st = f.status();
    // An empty primary image with no axes only carries the header keywords, since FITS tables can
    // only follow a primary HDU.
    fits_create_img(f.get(), BYTE_IMG, 0, nullptr, &st);
    // Fifteen significant digits let the reader's 1e-12 relative comparison of EPAK match after
    // the round trip.
    fits_update_key_dbl(f.get(), "EPAK", p.epak, -15, "packet energy [erg/s]", &st);
    long ncells = p.isumuw;
    fits_update_key_lng(f.get(), "NCELLS", ncells, "cells of the grid", &st);
    {
        // TEM and PW hold kNtPah doubles per row; for 75 temperatures the form is "75D".
        const std::string tem = std::to_string(kNtPah) + "D";
        char* names[] = {const_cast<char*>("LP"), const_cast<char*>("PACKETS"),
                         const_cast<char*>("TEM"), const_cast<char*>("PW")};
        char* forms[] = {const_cast<char*>("1J"), const_cast<char*>("1D"),
                         const_cast<char*>(tem.c_str()), const_cast<char*>(tem.c_str())};
        char* units[] = {const_cast<char*>(""), const_cast<char*>("epak"), const_cast<char*>("K"),
                         const_cast<char*>("")};
        fits_create_tbl(f.get(), BINARY_TBL, 0, 4, names, forms, units, "PAH_EMISSION", &st);
        for (std::size_t r = 0; r < pah.size(); ++r) {
            const PahCellEmission& e = pah[r];
            // FITS rows count from 1, so vector entry r goes to row r + 1.
            const auto row = static_cast<LONGLONG>(r + 1);
            int lp = e.lp;
            double packets = e.packets;
            fits_write_col(f.get(), TINT, 1, row, 1, 1, &lp, &st);
            fits_write_col(f.get(), TDOUBLE, 2, row, 1, 1, &packets, &st);
            fits_write_col(f.get(), TDOUBLE, 3, row, 1, kNtPah, const_cast<double*>(e.tem.data()),
                           &st);
            fits_write_col(f.get(), TDOUBLE, 4, row, 1, kNtPah, const_cast<double*>(e.pw.data()),
                           &st);
        }
    }
    {
        char* names[] = {const_cast<char*>("LP")};
        char* forms[] = {const_cast<char*>("1J")};
        char* units[] = {const_cast<char*>("")};
        fits_create_tbl(f.get(), BINARY_TBL, 0, 1, names, forms, units, "PAH_DESTROYED", &st);
        // Only destroyed cells add a row, so the table has as many rows as cells with inopah
        // nonzero, and none without PAHs.
        LONGLONG row = 0;
        for (std::int32_t l = 1; l <= p.isumuw; ++l)
            if (p.inopah(l) != 0) {
                int lp = l;
                fits_write_col(f.get(), TINT, 1, ++row, 1, 1, &lp, &st);
            }
    }
    f.check("cannot write");
    f.commit();
}

std::vector<PahCellEmission> read_pah_emission(const std::string& folder, Parameter& p) {
    const std::string path = folder + "/" + kPahEmissionFile;
    fitsfile* f = nullptr;
    int st = 0;
    fits_open_file(&f, path.c_str(), READONLY, &st);
    check_status(st, path, "cannot open");
    std::vector<PahCellEmission> pah;
    try {
        double epak = 0;
        long ncells = 0;
        fits_read_key(f, TDOUBLE, "EPAK", &epak, nullptr, &st);
        fits_read_key(f, TLONG, "NCELLS", &ncells, nullptr, &st);
        check_status(st, path, "cannot read the header of");
        if (ncells != p.isumuw || std::fabs(epak - p.epak) > 1e-12 * std::fabs(p.epak))
            throw Stop(path + " was written for another model (" + std::to_string(ncells) +
                       " cells) than that of input/mc.inp (" + std::to_string(p.isumuw) +
                       " cells)");
        fits_movnam_hdu(f, BINARY_TBL, const_cast<char*>("PAH_EMISSION"), 0, &st);
        LONGLONG rows = 0;
        fits_get_num_rowsll(f, &rows, &st);
        check_status(st, path, "cannot read PAH_EMISSION of");
        // Sizing the vector first lets each column be read straight into its element's fields; tem
        // and pw must already hold kNtPah values.
        pah.resize(static_cast<std::size_t>(rows));
        for (LONGLONG r = 0; r < rows; ++r) {
            PahCellEmission& e = pah[static_cast<std::size_t>(r)];
            int lp = 0;
            fits_read_col(f, TINT, 1, r + 1, 1, 1, nullptr, &lp, nullptr, &st);
            fits_read_col(f, TDOUBLE, 2, r + 1, 1, 1, nullptr, &e.packets, nullptr, &st);
            fits_read_col(f, TDOUBLE, 3, r + 1, 1, kNtPah, nullptr, e.tem.data(), nullptr, &st);
            fits_read_col(f, TDOUBLE, 4, r + 1, 1, kNtPah, nullptr, e.pw.data(), nullptr, &st);
            e.lp = lp;
        }
        fits_movnam_hdu(f, BINARY_TBL, const_cast<char*>("PAH_DESTROYED"), 0, &st);
        fits_get_num_rowsll(f, &rows, &st);
        check_status(st, path, "cannot read PAH_DESTROYED of");
        for (LONGLONG r = 0; r < rows; ++r) {
            int lp = 0;
            fits_read_col(f, TINT, 1, r + 1, 1, 1, nullptr, &lp, nullptr, &st);
            // An LP outside 1..isumuw is skipped; marks are only set, so cells already marked stay
            // marked.
            if (lp >= 1 && lp <= p.isumuw) p.inopah(lp) = 1;
        }
        // With the status carried from call to call, this one check catches a failed read in any
        // row.
        check_status(st, path, "cannot read");
    } catch (...) {
        // The close gets its own status so that it cannot replace the error being rethrown.
        int ignored = 0;
        fits_close_file(f, &ignored);
        throw;
    }
    fits_close_file(f, &st);
    return pah;
}

} // namespace mc
