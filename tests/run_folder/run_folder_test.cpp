// One run per working directory, with the programs themselves on the example model (28
// million cells, 2 packets per source bin unless a test needs a longer transport): a second
// mc in a busy folder, runs killed during the transport and during the results output, and
// an output folder that cannot be written or runs full.
#include "io/json.hpp"
#include "io/run_folder.hpp"
#include "support/mcinp_fixture.hpp"
#include "support/mt_fixture.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::slurp;

constexpr std::uintmax_t kCellFileBytes = 27928128ull * 60;

// Sets the packets per source bin (the last value of the line after the source label).
void set_nzyk(const fs::path& mcinp, int nzyk) {
    std::ifstream in(mcinp);
    std::ostringstream out;
    bool source_values = false;
    for (std::string line; std::getline(in, line);) {
        if (source_values) line = line.substr(0, line.find_last_of(' ') + 1) + std::to_string(nzyk);
        source_values = line.rfind(" iquelle", 0) == 0;
        out << line << "\n";
    }
    in.close();
    std::ofstream(mcinp) << out.str();
}

// The example working directory of mcprep with nzyk packets per source bin.
void prepare_example(const fs::path& dir, int nzyk) {
    fs::remove_all(dir);
    const auto prep =
        testsupport::run_program("mcprep", fs::temp_directory_path(), 2, "example " + dir.string());
    ASSERT_EQ(prep.status, 0) << prep.out << prep.err;
    set_nzyk(dir / "input" / "mc.inp", nzyk);
}

bool wait_for(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool alive(pid_t pid) {
    int raw = 0;
    return ::waitpid(pid, &raw, WNOHANG) == 0;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

std::set<std::string> temporaries_in(const fs::path& dir) {
    std::set<std::string> tmp;
    for (const auto& n : names_in(dir))
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) tmp.insert(n);
    return tmp;
}

mc::io::Json record_in(const fs::path& folder) {
    return mc::io::Json::parse(slurp(folder / "run.json"));
}

std::string why_untrusted(const fs::path& folder) {
    mc::io::Json r;
    return mc::io::untrusted_reason(folder.string(), r);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The results of one whole run: its record complete and its own, its photon-count record the
// one it recorded, the per-cell file whole, no temporaries, nothing in output/ that neither
// program writes.
void expect_whole_run(const fs::path& out, pid_t pid) {
    const auto r = record_in(out);
    EXPECT_EQ(r.text_of("state"), "complete");
    EXPECT_EQ(r.find("pid")->text(), std::to_string(pid));
    EXPECT_EQ(why_untrusted(out), "");
    EXPECT_EQ(fs::file_size(out / "absorbtion.bin"), kCellFileBytes);
    EXPECT_TRUE(temporaries_in(out).empty());
    for (const auto& n : names_in(out))
        EXPECT_TRUE(mc::io::is_result_file(n) || n == ".run.lock" || n == "previous") << n;
}

// A second mc in a folder where mc runs stops at once with the lock and the first run named,
// and so does spectra; the first run's results are whole and its own.
TEST(OneRunPerFolder, SecondMcIsRefusedAndTheFirstRunsToItsEnd) {
    const testsupport::TempDir tmp("mc_two_runs");
    const fs::path dir = tmp.path() / "model";
    prepare_example(dir, 2);
    const pid_t first = testsupport::start_program("mc", dir, 2, "first");
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "output" / "run.json"); }, 120));
    ASSERT_TRUE(alive(first)) << slurp(dir / "first.stderr");

    const auto t0 = std::chrono::steady_clock::now();
    const auto second = testsupport::run_program("mc", dir, 2);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto sp = testsupport::run_program("spectra", dir, 1);
    const bool overlapped = alive(first);
    const int status = testsupport::wait_program(first);
    ASSERT_TRUE(overlapped) << "the first run ended before the second one was tried";

    EXPECT_EQ(second.status, 1);
    EXPECT_LT(seconds, 10.0); // refused before any work: no optics, no grid
    EXPECT_FALSE(contains(second.out, "Start iteration")) << second.out;
    for (const auto* r : {&second, &sp}) {
        EXPECT_EQ(r->status, 1);
        for (const std::string& part :
             {std::string("output/.run.lock is locked by mc (process ") + std::to_string(first) +
                  " on host ",
              std::string(", started 20"), std::string("kill ") + std::to_string(first)})
            EXPECT_TRUE(contains(r->err, part)) << part << "\n" << r->err;
    }
    ASSERT_EQ(status, 0) << slurp(dir / "first.stderr");
    expect_whole_run(dir / "output", first);
    EXPECT_FALSE(fs::exists(dir / "output" / "previous")); // the refused run moved nothing
}

// A run killed during the transport, then one killed while it writes its per-cell file: the
// earlier results go to previous/, the dead run's files are refused by spectra (unless it is
// told to read anyway), and the next run starts clean and ends whole.
TEST(OneRunPerFolder, KilledRunsAreRefusedAndTheNextRunIsClean) {
    const testsupport::TempDir tmp("mc_killed");
    const fs::path dir = tmp.path() / "model", out = dir / "output";
    prepare_example(dir, 2);
    ASSERT_EQ(testsupport::run_program("mc", dir, 2).status, 0);
    ASSERT_EQ(testsupport::run_program("spectra", dir, 1).status, 0);

    // Killed in the transport: 200 packets per bin on one thread take seconds there.
    set_nzyk(dir / "input" / "mc.inp", 200);
    const pid_t transport = testsupport::start_program("mc", dir, 1, "transport");
    ASSERT_TRUE(wait_for([&] { return fs::exists(out / "L.Ritauz0"); }, 120)); // grid done
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(transport, SIGKILL);
    ASSERT_EQ(testsupport::wait_program(transport), -SIGKILL);
    EXPECT_FALSE(fs::exists(out / "pah.out_spektrum.inp")) << "killed after the transport";
    EXPECT_EQ(record_in(out).text_of("state"), "running");
    EXPECT_EQ(record_in(out / "previous").text_of("state"), "complete");
    EXPECT_TRUE(fs::exists(out / "previous" / "theta_1.out"));
    EXPECT_FALSE(fs::exists(out / "theta_1.out"));
    auto sp = testsupport::run_program("spectra", dir, 1);
    EXPECT_EQ(sp.status, 1);
    EXPECT_TRUE(contains(sp.err, "did not finish: its state is \"running\"")) << sp.err;

    // Killed while it writes output/absorbtion.bin, the last file: the photon-count record is
    // there, beside a stale temporary, but the run did not finish.
    set_nzyk(dir / "input" / "mc.inp", 2);
    const pid_t output = testsupport::start_program("mc", dir, 2, "output");
    const std::string cells_tmp = "absorbtion.bin." + std::to_string(output) + ".tmp";
    ASSERT_TRUE(wait_for([&] { return fs::exists(out / cells_tmp); }, 300));
    ::kill(output, SIGKILL);
    ASSERT_EQ(testsupport::wait_program(output), -SIGKILL);
    EXPECT_TRUE(fs::exists(out / "pah.out_spektrum.inp"));
    EXPECT_EQ(temporaries_in(out), std::set<std::string>{cells_tmp});
    EXPECT_EQ(record_in(out).find("pid")->text(), std::to_string(output));
    // previous/ now holds the run killed in the transport, not the complete one before it.
    EXPECT_EQ(record_in(out / "previous").find("pid")->text(), std::to_string(transport));
    EXPECT_FALSE(fs::exists(out / "previous" / "theta_1.out"));

    sp = testsupport::run_program("spectra", dir, 1);
    EXPECT_EQ(sp.status, 1);
    EXPECT_TRUE(contains(sp.err, "process " + std::to_string(output))) << sp.err;
    EXPECT_TRUE(contains(sp.err, "did not finish")) << sp.err;
    EXPECT_TRUE(contains(sp.err, "spectra --no-run-check")) << sp.err;
    EXPECT_FALSE(fs::exists(out / "theta_1.out"));
    // An expert reads the record anyway; the run record does not vouch for the SEDs.
    sp = testsupport::run_program("spectra", dir, 1, "--no-run-check");
    EXPECT_EQ(sp.status, 0) << sp.err;
    EXPECT_TRUE(fs::exists(out / "theta_1.out"));
    EXPECT_EQ(record_in(out).find("spectra"), nullptr);

    const pid_t clean = testsupport::start_program("mc", dir, 2, "clean");
    ASSERT_EQ(testsupport::wait_program(clean), 0) << slurp(dir / "clean.stderr");
    expect_whole_run(out, clean);
    EXPECT_FALSE(fs::exists(out / "theta_1.out"));
    EXPECT_TRUE(temporaries_in(out / "previous").empty());
    EXPECT_TRUE(contains(why_untrusted(out / "previous"), "did not finish"));
    sp = testsupport::run_program("spectra", dir, 1);
    EXPECT_EQ(sp.status, 0) << sp.err;
    EXPECT_EQ(record_in(out).find("spectra")->text_of("spektrum_sha256"),
              record_in(out).text_of("spektrum_sha256"));
}

// A working directory with the parameters and streams mc reads before it takes output/, and
// stand-ins for the tables it would read later.
void prepare_small(const fs::path& dir) {
    fs::create_directories(dir / "input");
    testsupport::McInp{}.write((dir / "input/mc.inp").string());
    testsupport::write_mt_records((dir / "input/mt.ini").string(), 2);
    for (const char* t : {"d.q.aCSiGr", "yDiffEq25.tab"})
        std::ofstream(dir / "input" / t) << "not read before the output folder is taken\n";
}

// A tmpfs mounted for the test and unmounted at its end.
class TmpfsMount {
  public:
    TmpfsMount(const fs::path& at, const std::string& options) : at_(at) {
        const std::string cmd =
            "mount -t tmpfs -o " + options + " tmpfs '" + at.string() + "' 2>/dev/null";
        mounted_ = ::geteuid() == 0 && std::system(cmd.c_str()) == 0;
    }
    ~TmpfsMount() {
        if (mounted_) std::system(("umount -l '" + at_.string() + "'").c_str());
    }
    bool remount(const std::string& options) {
        return std::system(("mount -o remount," + options + " '" + at_.string() + "'").c_str()) ==
               0;
    }
    bool mounted() const { return mounted_; }

  private:
    fs::path at_;
    bool mounted_ = false;
};

// An output folder that cannot be written: mc stops at once, names the file, the system's
// reason and the remedy, and leaves the earlier results as they were. The tests run as root,
// whom permission bits do not stop: the folder is a read-only mount, or mc runs as the
// unprivileged user nobody.
TEST(OneRunPerFolder, UnwritableOutputFolderIsNamedWithTheReason) {
    const struct {
        const char* name;
        const char* reason;
        const char* remedy;
    } cases[] = {
        {"read-only file system", "Read-only file system", "lies on a read-only file system"},
        {"no write permission", "Permission denied", "chmod u+w"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::TempDir tmp("mc_readonly");
        const fs::path dir = tmp.path(), out = dir / "output";
        prepare_small(dir);
        fs::create_directories(out);
        std::unique_ptr<TmpfsMount> mount;
        std::string wrapper;
        if (std::string(c.name) == "read-only file system") {
            mount = std::make_unique<TmpfsMount>(out, "size=1m");
            if (!mount->mounted()) {
                std::cout << "skipped " << c.name << ": cannot mount a tmpfs here (needs root)\n";
                continue;
            }
        }
        std::ofstream(out / "Kappa.tab") << "earlier\n";
        std::ofstream(out / "run.json") << "{}\n";
        if (mount) {
            ASSERT_TRUE(mount->remount("ro"));
        } else {
            fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
            if (::geteuid() == 0) {
                if (std::system("command -v setpriv > /dev/null") != 0) {
                    std::cout << "skipped " << c.name << ": root ignores permission bits and "
                              << "setpriv (util-linux) is missing to run mc as nobody\n";
                    continue;
                }
                wrapper = "setpriv --reuid=65534 --regid=65534 --clear-groups";
            }
        }
        const auto before = names_in(out);
        const auto r = testsupport::run_program("mc", dir, 2, "", wrapper);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "output/.run.lock: " + std::string(c.reason))) << r.err;
        EXPECT_TRUE(contains(r.err, c.remedy)) << r.err;
        EXPECT_TRUE(contains(r.err, fs::canonical(out).string())) << r.err;
        EXPECT_FALSE(contains(r.out, "Start iteration"));
        EXPECT_EQ(names_in(out), before);
        EXPECT_EQ(slurp(out / "Kappa.tab"), "earlier\n");
    }
}

// An output folder that runs full while mc writes its first result file: the stop names the
// file, "No space left on device" and the remedy; no temporary is left, the run record says
// "failed" with that reason, and spectra refuses the folder.
TEST(OneRunPerFolder, FullOutputFolderIsNamedAndTheRunRecordedAsFailed) {
    const testsupport::TempDir tmp("mc_full");
    const fs::path dir = tmp.path() / "model", out = dir / "output";
    prepare_example(dir, 2);
    // Room for the lock and the run record, not for the 54 kB opacity table.
    TmpfsMount mount(out, "size=32k");
    if (!mount.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs on output/ here (needs root and mount "
                        "permission): the full-disk case is not tested";
    const auto r = testsupport::run_program("mc", dir, 2);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "error while writing output file output/Kappa.tab: No space "
                                "left on device; the file system that holds " +
                                    fs::canonical(out).string() + " is full"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "df -h")) << r.err;
    EXPECT_TRUE(temporaries_in(out).empty());
    EXPECT_FALSE(fs::exists(out / "Kappa.tab"));
    const auto rec = record_in(out);
    EXPECT_EQ(rec.text_of("state"), "failed");
    EXPECT_TRUE(contains(rec.text_of("failure"), "No space left on device"));
    const auto sp = testsupport::run_program("spectra", dir, 1);
    EXPECT_EQ(sp.status, 1);
}

} // namespace
