// A FITS file written whole or not at all: created under a temporary name, renamed into place
// by commit(), removed when its scope ends without one. Failures are Stops naming the file and
// cfitsio's reason. One object per file; not shared between threads.
#pragma once

#include "io/output_file.hpp"
#include "io/stop.hpp"

#include <filesystem>
#include <fitsio.h>
#include <string>

namespace mc {

class FitsFile {
  public:
    explicit FitsFile(std::string path) : path_(std::move(path)), tmp_(io::temporary_name(path_)) {
        std::filesystem::remove(tmp_);
        fits_create_file(&f_, tmp_.c_str(), &status_);
        check("cannot create");
    }
    ~FitsFile() {
        int s = 0;
        if (f_) fits_close_file(f_, &s);
        if (!committed_) std::filesystem::remove(tmp_);
    }
    fitsfile* get() { return f_; }
    void check(const char* what) {
        if (status_ == 0) return;
        char text[FLEN_STATUS] = {};
        fits_get_errstatus(status_, text);
        throw Stop(std::string(what) + " FITS file " + path_ + ": " + text);
    }
    int& status() { return status_; }
    void commit() {
        fits_close_file(f_, &status_);
        f_ = nullptr;
        check("cannot write");
        std::error_code ec;
        std::filesystem::rename(tmp_, path_, ec);
        if (ec) throw Stop("cannot rename " + tmp_ + " to " + path_ + ": " + ec.message());
        committed_ = true;
    }

  private:
    std::string path_, tmp_;
    fitsfile* f_ = nullptr;
    int status_ = 0;
    bool committed_ = false;
};

} // namespace mc
