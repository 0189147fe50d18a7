#include "io/output_file.hpp"

#include "io/stop.hpp"

#include <cstdio>

namespace mc::io {

OutputFile::OutputFile(std::string path, bool binary)
    : path_(std::move(path)), tmp_(path_ + ".tmp") {
    out_.open(tmp_, binary ? std::ios::out | std::ios::binary | std::ios::trunc
                           : std::ios::out | std::ios::trunc);
    if (!out_) throw Stop("cannot create output file " + path_);
}

OutputFile::~OutputFile() {
    if (!committed_) {
        out_.close();
        std::remove(tmp_.c_str());
    }
}

OutputFile& OutputFile::operator<<(std::string_view text) {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    return *this;
}

void OutputFile::write(const void* data, std::size_t bytes) {
    out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

void OutputFile::commit() {
    out_.flush();
    bool ok = static_cast<bool>(out_);
    out_.close();
    if (!ok || out_.fail()) {
        std::remove(tmp_.c_str());
        throw Stop("error while writing output file " + path_);
    }
    if (std::rename(tmp_.c_str(), path_.c_str()) != 0) {
        std::remove(tmp_.c_str());
        throw Stop("cannot move output file into place: " + path_);
    }
    committed_ = true;
}

} // namespace mc::io
