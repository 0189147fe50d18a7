// The output folder of a working directory holds the results of exactly one run.
//
// mc, at its start: checksums its input files (a missing one is refused before output/ is
// touched), creates output/ when missing, takes the folder's lock (io/run_lock.hpp), removes
// what a dead run left (temporaries *.tmp, a half-made previous/), moves the result files of
// the earlier run, its run record included, into output/previous/ (replacing what was there),
// and writes the run record output/run.json with state "running". As its very last step it
// rewrites the record with state "complete", the packet counts, the luminosity check and the
// SHA-256 of the photon-count record pah.out_spektrum.inp; a run that stops writes "failed"
// and the reason, and a killed run leaves "running".
//
// spectra, under the same lock, composes SEDs only from a photon-count record whose checksum
// is the one the complete run record holds, and then adds its own part "spectra" to the record
// (the checksum of the record it read). The Python readers check the same two things. The
// photon-count record itself keeps its fixed binary layout; the checksum is the link.
#pragma once

#include "io/json.hpp"
#include "io/run_lock.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mc::io {

inline constexpr const char* kRunRecord = "run.json";
inline constexpr const char* kSpektrumFile = "pah.out_spektrum.inp";

// True for the names of the files mc and spectra write into output/ (and run.json): what a new
// run moves aside. Files of other names are the user's and are left alone.
bool is_result_file(const std::string& name);

// Removes the temporaries (*.tmp) and half-made previous/ folders of dead processes. Only
// under the folder's lock, when no live process can be writing them.
void remove_stale_files(const std::string& folder);

// Moves the result files found in folder into folder/previous/, replacing its contents.
void keep_earlier_results(const std::string& folder);

// What the end of an mc run records.
struct RunEnd {
    std::int64_t packets_per_bin = 0, packets_launched = 0, packets_escaped = 0;
    double luminosity_in = 0, luminosity_out = 0;
};

// The run record of one mc run; holds the folder's lock from construction to destruction.
class McRun {
  public:
    // Start of the run (see the file comment); inputs are the paths of the files the run reads.
    // switches: the run's options as named booleans (recorded as given).
    McRun(std::string folder, const std::vector<std::string>& inputs, int threads,
          const std::vector<std::pair<std::string, bool>>& switches = {});
    void complete(const RunEnd& end); // the very last step of a successful run
    void note(const std::string& name, std::int64_t value); // recorded at complete()
    void fail(const std::string& why) noexcept; // best effort: the first failure is the news

  private:
    void write();
    std::string folder_;
    std::unique_ptr<RunLock> lock_;
    Json record_;
};

// Why the files of folder cannot pass for the results of one finished run of mc, or "" when
// they can: the run record is missing or unreadable, its run did not complete, or the
// photon-count record is not the one the run recorded. `record` receives the run record when
// it could be read.
std::string untrusted_reason(const std::string& folder, Json& record);

// spectra's part of the run record. Construction takes the lock and checks the folder:
// a missing photon-count record is an InputError, an untrusted folder a Stop with the reason,
// unless `check` is false (an expert reading the file anyway). The SED files about to be
// rewritten lose the record's "spectra" part until complete() gives it back; complete()
// records it only for a checked record.
class SpectraRun {
  public:
    SpectraRun(std::string folder, bool check);
    void complete();

  private:
    std::string folder_;
    std::unique_ptr<RunLock> lock_;
    Json record_;
    bool trusted_ = false;
    std::string started_;
};

// mc --observe's part of the run record: the observers of a finished run made again from its
// stored state. Construction takes the folder's lock and refuses (Stop with the reason) a
// folder whose run is not complete; check_input refuses an input file whose checksum is not
// the one the run recorded (the observers file may differ: that is the point). complete()
// records the part "observe" (observers file checksum, packets, the files written) and keeps
// the rest of the record as it was. Until then the record loses an earlier "observe" part: the
// observer files about to be rewritten no longer belong to it.
class ObserveRun {
  public:
    explicit ObserveRun(std::string folder);
    void check_input(const std::string& path) const;
    // Whether the run recorded the switch `name` as on.
    bool switch_on(const std::string& name) const;
    // The whole number the run recorded as `name`; Stop when it recorded none.
    std::int64_t integer(const std::string& name) const;
    void complete(const std::string& observers_file, std::int64_t packets,
                  const std::vector<std::string>& outputs);

  private:
    std::string folder_;
    std::unique_ptr<RunLock> lock_;
    Json record_;
    std::string started_;
};

} // namespace mc::io
