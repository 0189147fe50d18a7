/*
 * Manages the output folder around one run of mc and the later passes over it. McRun hashes the
 * inputs, prepares the folder, moves earlier results into previous/ and keeps the run record up to
 * date from start to end. SpectraRun and ObserveRun use untrusted_reason to check that the record
 * describes one finished run whose photon-count file is unchanged. They then replace their own
 * part of the record. Each constructor creates a RunLock for the folder, and every record write
 * goes through OutputFile, so run.json is always replaced as a whole.
 */
#include "io/run_folder.hpp"

#include "io/code_version.hpp"
#include "io/file_failure.hpp"
#include "io/missing_input.hpp"
#include "io/output_file.hpp"
#include "io/sha256.hpp"
#include "io/stop.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace mc::io {

namespace fs = std::filesystem;

namespace {

// Every file mc and spectra write into output/.
const char* const kResultFiles[] = {
    // mc: optics, grid, PAH pass, results output
    "Kappa.tab", "L.Extin_wd", "L.Extin_mrn", "L.Rosseland", "L.Ritauz0", "pah_lpTpw.out",
    "Lpah.info", "Lpah.wo", "Lpah.eva", "Lpah.emis", "pah.out_spektrum.inp", "L.taueff",
    "L.taueff_theta", "L.Ttau", "grid.bin", "absorbtion.bin", "pah_emission.fits",
    // spectra
    "photoncheck.out", "theta_1.out", "theta_2.out", "theta_3.out", "theta_4.out", "theta_5.out",
    "theta_6.out", "theta_7.out", "theta_8.out", "theta_9.out", "sed_xmax.out", "sed_ymax.out",
    "sed_zmax.out", "sed_x0.out", "sed_y0.out", "sed_z0.out",
    // the run record
    kRunRecord};

// Earlier results are kept in this subfolder. It is replaced as a whole by keep_earlier_results.
constexpr const char* kPrevious = "previous";
// For example, ".previous.4711" for process 4711. remove_stale_files deletes every folder with
// this prefix.
constexpr const char* kStaging = ".previous."; // + process id: previous/ being made

// This advice ends every reason that untrusted_reason returns.
const char* const kRetry = "run mc again in this working directory";

// The path is plain concatenation: in("output", "run.json") gives "output/run.json".
std::string in(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

std::string now_text() {
    return local_time_text(std::time(nullptr));
}

bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The message names both paths and the system's reason taken from errno.
void rename_or_stop(const fs::path& from, const fs::path& to, const char* what) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw Stop(file_failure(what, from.string(), errno) + " (to " + to.string() + ")");
}

// An existing folder is not an error for create_directory. The second check catches a plain file
// that has the folder's name.
void create_folder(const std::string& folder) {
    std::error_code ec;
    fs::create_directory(folder, ec);
    if (ec) throw Stop(file_failure("cannot create the output folder", folder, ec.value()));
    if (!fs::is_directory(folder))
        throw Stop(folder + " exists but is not a folder: mc writes its results into " + folder +
                   "/; rename or remove that file");
}

// OutputFile makes the record write atomic, so a reader never sees half of a run.json.
void write_record(const std::string& folder, const Json& record) {
    OutputFile out(in(folder, kRunRecord));
    out << record.dump();
    out.commit();
}

// A file that cannot be opened yields an empty string, not an error.
std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

// "(process P on host H, started T)" of a run record.
std::string run_description(const Json& r) {
    // pid is stored as a number, so text() gives its literal. A record without a pid shows "?".
    const Json* pid = r.find("pid");
    return "(process " + (pid ? pid->text() : std::string("?")) + " on host " + r.text_of("host") +
           ", started " + r.text_of("started") + ")";
}

} // namespace

// Matches the fixed names of kResultFiles exactly, plus observer_<digits>.sed and
// observer_<digits>.fits. For example, "observer_12.sed" matches. "observer_.sed" does not,
// because the name must be longer than prefix plus suffix, and "observer_1a.fits" fails the digit
// test.
bool is_result_file(const std::string& name) {
    for (const char* f : kResultFiles)
        if (name == f) return true;
    // The observer SEDs observer_<N>.sed and images observer_<N>.fits.
    const std::string head = "observer_";
    for (const std::string tail : {".sed", ".fits"})
        if (name.size() > head.size() + tail.size() && starts_with(name, head.c_str()) &&
            ends_with(name, tail)) {
            // n is the part between "observer_" and the suffix: "observer_12.fits" gives "12".
            const std::string n = name.substr(head.size(), name.size() - head.size() - tail.size());
            return n.find_first_not_of("0123456789") == std::string::npos;
        }
    return false;
}

// Deletes left-over temporaries (*.tmp files) and staging folders. It runs only after the folder's
// RunLock is taken. A folder that cannot be listed is skipped, because the iterator's error is not
// checked.
void remove_stale_files(const std::string& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code ignored;
        // What cannot be removed (a folder without write permission) does no harm here; the
        // first file written there names the real problem.
        if (ends_with(name, ".tmp") && entry.is_regular_file(ignored))
            fs::remove(entry.path(), ignored);
        else if (starts_with(name, kStaging) && entry.is_directory(ignored))
            fs::remove_all(entry.path(), ignored);
    }
}

// Moves every result file of the last run into previous/. The earlier previous/ is lost, so only
// one generation is kept.
void keep_earlier_results(const std::string& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (is_result_file(entry.path().filename().string())) found.push_back(entry.path());
    // A listing error is reported only after the loop, through ec.
    if (ec) throw Stop(file_failure("cannot list the folder", folder, ec.value()));
    // With nothing to keep, an existing previous/ stays as it is.
    if (found.empty()) return;
    // The files gather in a staging folder that replaces previous/ only when complete: a run
    // killed while moving leaves previous/ whole and a staging folder the next run removes.
    const fs::path staging = in(folder, kStaging + std::to_string(::getpid()));
    // mkdir fails if the staging folder exists. McRun runs remove_stale_files first so that this
    // does not happen.
    if (::mkdir(staging.c_str(), 0777) != 0)
        throw Stop(file_failure("cannot keep the earlier results: cannot create", staging.string(),
                                errno));
    for (const fs::path& f : found)
        rename_or_stop(f, staging / f.filename(), "cannot move the earlier result");
    const fs::path previous = in(folder, kPrevious);
    // A previous/ that does not exist is not an error here.
    fs::remove_all(previous, ec);
    if (ec)
        throw Stop(
            file_failure("cannot remove the older results in", previous.string(), ec.value()));
    // After the removal, previous/ no longer exists, so the whole staging folder becomes previous/
    // in one rename.
    rename_or_stop(staging, previous, "cannot move the earlier results");
}

McRun::McRun(std::string folder, const std::vector<std::string>& inputs, int threads,
             const std::vector<std::pair<std::string, bool>>& switches)
    : folder_(std::move(folder)) {
    // Inputs first: a run that cannot start leaves the earlier results where they are.
    Json sums = Json::object();
    // Sums are keyed by each path exactly as given. ObserveRun::check_input looks them up with the
    // same string.
    for (const std::string& path : inputs)
        sums.set(path, Json::string(file_sha256(path)));
    create_folder(folder_);
    // The lock is taken before any files in the folder are removed or moved.
    lock_ = std::make_unique<RunLock>(folder_, "mc");
    remove_stale_files(folder_);
    keep_earlier_results(folder_);

    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    record_ = Json::object();
    record_.set("record", Json::string("torusmc run record 1"));
    record_.set("state", Json::string("running"));
    record_.set("program", Json::string("mc"));
    record_.set("code_version", Json::string(code_version()));
    record_.set("host", Json::string(host_name()));
    record_.set("pid", Json::integer(::getpid()));
    record_.set("threads", Json::integer(threads));
    // Each switch becomes a top-level true/false member, which ObserveRun::switch_on reads back.
    for (const auto& [name, on] : switches)
        record_.set(name, Json::boolean(on));
    record_.set("working_directory", Json::string(ec ? "" : cwd.string()));
    record_.set("started", Json::string(now_text()));
    record_.set("input_sha256", std::move(sums));
    // The first write records the state "running". Until complete() or fail() writes again, any
    // crash leaves that state behind.
    write();
}

void McRun::write() {
    write_record(folder_, record_);
}

// The value is only kept in memory until the next write().
void McRun::note(const std::string& name, std::int64_t value) {
    record_.set(name, Json::integer(value));
}

void McRun::complete(const RunEnd& end) {
    record_.set("state", Json::string("complete"));
    record_.set("ended", Json::string(now_text()));
    record_.set("packets_per_bin", Json::integer(end.packets_per_bin));
    record_.set("packets_launched", Json::integer(end.packets_launched));
    record_.set("packets_escaped", Json::integer(end.packets_escaped));
    record_.set("luminosity_in", Json::number(end.luminosity_in));
    record_.set("luminosity_out", Json::number(end.luminosity_out));
    // Input over output, as the luminosity check prints it; null when nothing escaped.
    record_.set("luminosity_ratio", Json::number(end.luminosity_in / end.luminosity_out));
    // This hash ties the record to this exact photon-count file. untrusted_reason compares it
    // later.
    record_.set("spektrum_sha256", Json::string(file_sha256(in(folder_, kSpektrumFile))));
    write();
}

// Being noexcept, fail() can run while a stop is already unwinding. Any error while writing is
// swallowed.
void McRun::fail(const std::string& why) noexcept {
    try {
        record_.set("state", Json::string("failed"));
        record_.set("ended", Json::string(now_text()));
        record_.set("failure", Json::string(why.empty() ? "stopped; the reason is in the "
                                                          "console output"
                                                        : why));
        write();
    } catch (...) {
        // The record keeps "running", which every reader refuses as well.
    }
}

// Returns "" when the folder holds a completed run whose photon-count file still has the recorded
// hash. Otherwise it returns the first reason found, checked in this order: no record, unreadable
// record, unfinished state, missing file, differing hash. record is filled whenever parsing
// succeeds.
std::string untrusted_reason(const std::string& folder, Json& record) {
    const std::string path = in(folder, kRunRecord);
    if (!fs::exists(path))
        return folder + "/ holds no run record (" + path +
               "): its files are not known to come from one finished run of mc (a run older "
               "than the run record, or files copied in); " +
               kRetry;
    try {
        record = Json::parse(read_text(path));
    } catch (const JsonError& e) {
        return path + " is not a readable run record (" + e.what() + "); " + kRetry;
    }
    const std::string state = record.text_of("state");
    if (state != "complete") {
        std::string why = "the mc run recorded in " + path + " " + run_description(record) +
                          " did not finish: its state is \"" + state + "\"";
        // A record stuck at "running" while this caller holds the lock means the writing process
        // is gone.
        if (state == "running") why += " (it was killed or crashed; no program holds the folder)";
        if (state == "failed") why += ": " + record.text_of("failure");
        return why + "; its results are incomplete: " + kRetry;
    }
    const std::string spektrum = in(folder, kSpektrumFile);
    if (!fs::exists(spektrum))
        return spektrum + " is missing although the run in " + path + " completed; " + kRetry;
    if (file_sha256(spektrum) != record.text_of("spektrum_sha256"))
        return spektrum + " is not the photon-count record of the run in " + path + " " +
               run_description(record) +
               ": its SHA-256 differs from the one mc recorded at the end of that run; " + kRetry;
    return "";
}

SpectraRun::SpectraRun(std::string folder, bool check) : folder_(std::move(folder)) {
    const std::string spektrum = in(folder_, kSpektrumFile);
    if (!fs::is_directory(folder_)) throw InputError(missing_input_message(spektrum));
    lock_ = std::make_unique<RunLock>(folder_, "spectra");
    started_ = now_text();
    remove_stale_files(folder_);
    const std::string reason = untrusted_reason(folder_, record_);
    // A run that died before it wrote the record says more than the missing record does.
    const bool recorded = fs::exists(in(folder_, kRunRecord));
    // If the photon-count file is missing, the plain missing-input message is used unless check is
    // set and a record exists. In that case the record's reason, such as a failed state, is thrown
    // just below.
    if (!fs::exists(spektrum) && (!check || !recorded))
        throw InputError(missing_input_message(spektrum));
    if (!reason.empty() && check)
        throw Stop(reason + " (spectra --no-run-check composes the SEDs anyway)");
    // With --no-run-check the SEDs are still composed, but only a trusted folder gets a spectra
    // part in the record.
    trusted_ = reason.empty();
    // An old spectra part is removed at once. The record then shows none until complete() adds
    // this run's part.
    if (record_.find("spectra")) {
        record_.erase("spectra");
        write_record(folder_, record_);
    }
}

void SpectraRun::complete() {
    // For an untrusted folder the record is left untouched.
    if (!trusted_) return;
    Json part = Json::object();
    part.set("pid", Json::integer(::getpid()));
    part.set("code_version", Json::string(code_version()));
    part.set("started", Json::string(started_));
    part.set("ended", Json::string(now_text()));
    part.set("spektrum_sha256", Json::string(record_.text_of("spektrum_sha256")));
    record_.set("spectra", std::move(part));
    write_record(folder_, record_);
}

ObserveRun::ObserveRun(std::string folder) : folder_(std::move(folder)) {
    if (!fs::is_directory(folder_))
        throw Stop(folder_ + "/ does not exist: mc --observe observes the finished run of this "
                             "directory again; run mc first");
    lock_ = std::make_unique<RunLock>(folder_, "mc --observe");
    started_ = now_text();
    const std::string reason = untrusted_reason(folder_, record_);
    if (!reason.empty()) throw Stop("mc --observe: " + reason);
    // This does the same for an old observe part, which complete() replaces with this pass's part.
    if (record_.find("observe")) {
        record_.erase("observe");
        write_record(folder_, record_);
    }
}

// Refuses an input that the recorded mc run did not hash, or one whose contents have changed
// since.
void ObserveRun::check_input(const std::string& path) const {
    const Json* sums = record_.find("input_sha256");
    const Json* sum = sums ? sums->find(path) : nullptr;
    if (!sum)
        throw Stop("mc --observe: the run recorded in " + in(folder_, kRunRecord) +
                   " did not read " + path + ": it was made with other settings; run mc again");
    if (file_sha256(path) != sum->text())
        throw Stop("mc --observe: " + path + " changed since the run recorded in " +
                   in(folder_, kRunRecord) + " " + run_description(record_) +
                   ": its results belong to the earlier file; run mc again");
}

bool ObserveRun::switch_on(const std::string& name) const {
    const Json* v = record_.find(name);
    // Json booleans keep "true" or "false" as text. A missing switch reads as off.
    return v && v->text() == "true";
}

std::int64_t ObserveRun::integer(const std::string& name) const {
    const Json* v = record_.find(name);
    if (!v || v->kind() != Json::Kind::Number)
        throw Stop("mc --observe: the run recorded in " + in(folder_, kRunRecord) + " " +
                   run_description(record_) + " has no \"" + name +
                   "\" (a run of an earlier version); run mc again");
    // Numbers keep their literal text, so stoll turns it back into an integer.
    return std::stoll(v->text());
}

void ObserveRun::complete(const std::string& observers_file, std::int64_t packets,
                          const std::vector<std::string>& outputs) {
    Json part = Json::object();
    part.set("pid", Json::integer(::getpid()));
    part.set("code_version", Json::string(code_version()));
    part.set("started", Json::string(started_));
    part.set("ended", Json::string(now_text()));
    part.set("observers_sha256", Json::string(file_sha256(observers_file)));
    part.set("observing_packets", Json::integer(packets));
    Json files = Json::object();
    for (const std::string& f : outputs)
        files.set(f, Json::string(file_sha256(in(folder_, f))));
    part.set("outputs_sha256", std::move(files));
    record_.set("observe", std::move(part));
    write_record(folder_, record_);
}

} // namespace mc::io
