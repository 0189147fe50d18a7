// One run per output folder: the checksums and the run record format, the folder lock, the
// move of an earlier run's results into previous/, the run record through a run's life and
// the checks spectra and the readers make before they trust a folder. The programs themselves,
// killed and refused, are tested in tests/run_folder.
#include "io/file_failure.hpp"
#include "io/json.hpp"
#include "io/output_file.hpp"
#include "io/run_folder.hpp"
#include "io/run_lock.hpp"
#include "io/sha256.hpp"
#include "io/stop.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using mc::io::Json;

void put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

Json record_in(const fs::path& folder) {
    return Json::parse(testsupport::slurp(folder / "run.json"));
}

// The published test vectors of FIPS 180-4, the million a's fed in pieces of 997 bytes so that
// blocks fill across calls.
TEST(Sha256, PublishedVectors) {
    EXPECT_EQ(mc::io::sha256_hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(mc::io::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(mc::io::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    mc::io::Sha256 h;
    const std::string chunk(997, 'a');
    std::size_t left = 1000000;
    for (; left >= chunk.size(); left -= chunk.size())
        h.update(chunk.data(), chunk.size());
    h.update(chunk.data(), left);
    EXPECT_EQ(h.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    const testsupport::TempDir dir("mc_sha");
    put(dir.path() / "f", "abc");
    EXPECT_EQ(mc::io::file_sha256(dir.file("f")), mc::io::sha256_hex("abc"));
    EXPECT_THROW(mc::io::file_sha256(dir.file("absent")), mc::InputError);
}

// A record read and written again is unchanged (member order, number literals, escapes), and
// a damaged one is refused with the place of the fault.
TEST(Json, RoundTripAndFaults) {
    Json r = Json::object();
    r.set("state", Json::string("running"));
    r.set("pid", Json::integer(1234));
    r.set("ratio", Json::number(0.1));
    r.set("nothing", Json::number(1.0 / 0.0));
    r.set("why", Json::string("line\n\"quoted\" \\ tab\t\x01 \xc3\xa9"));
    Json inner = Json::object();
    inner.set("input/mc.inp", Json::string("ab"));
    r.set("input_sha256", inner);
    r.set("state", Json::string("complete")); // replaced in place
    const std::string text = r.dump();
    EXPECT_EQ(text.find("\"state\": \"complete\""), text.find("\"state\""));
    EXPECT_LT(text.find("\"state\""), text.find("\"pid\""));
    EXPECT_NE(text.find("\"ratio\": 0.1,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"nothing\": null"), std::string::npos) << text;
    const Json back = Json::parse(text);
    EXPECT_EQ(back.dump(), text);
    EXPECT_EQ(back.text_of("why"), r.text_of("why"));
    EXPECT_EQ(back.find("input_sha256")->text_of("input/mc.inp"), "ab");
    EXPECT_EQ(Json::parse("{\"a\": [1, {\"b\": true}, null], \"u\": \"\\u00e9\"}").text_of("u"),
              "\xc3\xa9");

    for (const char* bad : {"", "{", "{\"a\" 1}", "{\"a\": 1,}", "{\"a\": tru}", "{} x",
                            "{\"a\": \"open}", "[1 2]"}) {
        SCOPED_TRACE(bad);
        try {
            Json::parse(bad);
            ADD_FAILURE() << "accepted";
        } catch (const mc::io::JsonError& e) {
            EXPECT_NE(std::string(e.what()).find("at byte"), std::string::npos) << e.what();
        }
    }
}

// A failed file operation names the file, the system's reason and a remedy for the reasons a
// user can do something about.
TEST(FileFailure, NamesTheFileTheReasonAndARemedy) {
    const std::string abs = fs::current_path().string() + "/out";
    const struct {
        int err;
        const char* remedy;
    } cases[] = {
        {ENOENT, "mkdir -p "},
        {EACCES, "chmod u+w "},
        {EROFS, "read-only file system"},
        {ENOSPC, "df -h "},
        {EDQUOT, "is full or its quota is used up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const std::string m = mc::io::file_failure("cannot create output file", "out/x.tab", c.err);
        EXPECT_EQ(
            m.rfind("cannot create output file out/x.tab: " + std::string(std::strerror(c.err)), 0),
            0u)
            << m;
        EXPECT_NE(m.find(c.remedy), std::string::npos) << m;
        EXPECT_NE(m.find(abs), std::string::npos) << m;
    }
    EXPECT_EQ(mc::io::file_failure("cannot create output file", "x", EIO),
              "cannot create output file x: " + std::string(std::strerror(EIO)));
}

// An output file in a folder that does not exist: the Stop says so and how to make it.
TEST(OutputFile, CreateFailureNamesTheFileAndTheReason) {
    const testsupport::TempDir dir("mc_outfile");
    const std::string path = dir.file("absent/x.tab");
    try {
        mc::io::OutputFile f(path);
        ADD_FAILURE() << "created";
    } catch (const mc::Stop& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("cannot create output file " + path + ": No such file or directory"),
                  std::string::npos)
            << m;
        EXPECT_NE(m.find("mkdir -p " + dir.file("absent")), std::string::npos) << m;
    }
}

// The second lock on a folder is refused at once with the holder named; the lock goes with its
// holder.
TEST(RunLock, SecondHolderIsRefusedWithTheFirstNamed) {
    const testsupport::TempDir dir("mc_lock");
    const std::string folder = dir.path().string();
    {
        mc::io::RunLock first(folder, "mc");
        const std::string lock = testsupport::slurp(dir.path() / ".run.lock");
        EXPECT_NE(lock.find("pid " + std::to_string(::getpid()) + "\n"), std::string::npos);
        try {
            mc::io::RunLock second(folder, "spectra");
            ADD_FAILURE() << "locked twice";
        } catch (const mc::Stop& e) {
            const std::string m = e.what();
            for (const std::string& part :
                 {folder + "/.run.lock is locked by mc (process " + std::to_string(::getpid()) +
                      " on host " + mc::io::host_name() + ", started 20",
                  std::string("kill ") + std::to_string(::getpid()),
                  std::string("start spectra again")})
                EXPECT_NE(m.find(part), std::string::npos) << part << "\n" << m;
        }
    }
    EXPECT_NO_THROW(mc::io::RunLock again(folder, "mc"));
    try {
        mc::io::RunLock missing(dir.file("absent"), "mc");
        ADD_FAILURE() << "locked a missing folder";
    } catch (const mc::Stop& e) {
        EXPECT_NE(std::string(e.what()).find("cannot open the lock file " + dir.file("absent") +
                                             "/.run.lock: No such file or directory"),
                  std::string::npos)
            << e.what();
    }
}

// What a dead run left goes; the earlier run's results, and only those, move to previous/,
// replacing the run before it.
TEST(RunFolder, EarlierResultsMoveToPreviousAndStaleFilesGo) {
    const testsupport::TempDir dir("mc_folder");
    const fs::path out = dir.path();
    for (const char* f : {"Kappa.tab", "absorbtion.bin", "theta_3.out", "sed_x0.out", "run.json",
                          "notes.txt", "absorbtion.bin.999.tmp"})
        put(out / f, f);
    fs::create_directories(out / "previous");
    put(out / "previous" / "grid.bin", "older run");
    fs::create_directories(out / ".previous.999");
    put(out / ".previous.999" / "L.Ttau", "half-made");

    mc::io::remove_stale_files(out.string());
    mc::io::keep_earlier_results(out.string());
    EXPECT_EQ(names_in(out), (std::set<std::string>{"notes.txt", "previous"}));
    EXPECT_EQ(names_in(out / "previous"),
              (std::set<std::string>{"Kappa.tab", "absorbtion.bin", "theta_3.out", "sed_x0.out",
                                     "run.json"}));
    EXPECT_EQ(testsupport::slurp(out / "previous" / "theta_3.out"), "theta_3.out");

    // Nothing to keep: previous/ stays as it is.
    mc::io::keep_earlier_results(out.string());
    EXPECT_EQ(names_in(out / "previous").size(), 5u);
}

class McRunRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        put(dir_.path() / "mc.inp", "parameters");
        put(dir_.path() / "mt.ini", "streams");
        fs::create_directories(out_);
        put(out_ / "Kappa.tab", "earlier");
    }
    std::vector<std::string> inputs() const { return {dir_.file("mc.inp"), dir_.file("mt.ini")}; }
    // A finished run's record with the given photon-count record.
    void finish(mc::io::McRun& run, const std::string& spektrum) {
        put(out_ / "pah.out_spektrum.inp", spektrum);
        mc::io::RunEnd end;
        end.packets_per_bin = 2;
        end.packets_launched = 510;
        end.packets_escaped = 500;
        end.luminosity_in = 1e45;
        end.luminosity_out = 0.98e45;
        run.complete(end);
    }
    std::string reason() {
        Json r;
        return mc::io::untrusted_reason(out_.string(), r);
    }
    testsupport::TempDir dir_{"mc_runrecord"};
    fs::path out_ = dir_.path() / "output";
};

// From "running" to "complete": inputs and the photon-count record by checksum, the counts,
// the luminosity ratio; the folder's lock held throughout.
TEST_F(McRunRecord, RunningThenComplete) {
    mc::io::McRun run(out_.string(), inputs(), 3);
    Json r = record_in(out_);
    EXPECT_EQ(r.text_of("state"), "running");
    EXPECT_EQ(r.find("threads")->text(), "3");
    EXPECT_EQ(r.find("pid")->text(), std::to_string(::getpid()));
    EXPECT_EQ(r.find("input_sha256")->text_of(dir_.file("mt.ini")), mc::io::sha256_hex("streams"));
    EXPECT_FALSE(fs::exists(out_ / "Kappa.tab"));
    EXPECT_EQ(testsupport::slurp(out_ / "previous" / "Kappa.tab"), "earlier");
    EXPECT_THROW(mc::io::RunLock(out_.string(), "spectra"), mc::Stop);
    EXPECT_NE(reason().find("its state is \"running\""), std::string::npos);

    finish(run, "counts");
    r = record_in(out_);
    EXPECT_EQ(r.text_of("state"), "complete");
    EXPECT_EQ(r.text_of("spektrum_sha256"), mc::io::sha256_hex("counts"));
    EXPECT_EQ(r.find("packets_escaped")->text(), "500");
    EXPECT_DOUBLE_EQ(std::stod(r.find("luminosity_ratio")->text()), 1e45 / 0.98e45);
    EXPECT_EQ(reason(), "");
}

// mc makes its output folder when there is none; a stop is recorded with its reason.
TEST_F(McRunRecord, CreatesTheFolderAndRecordsAStopAsFailed) {
    fs::remove_all(out_);
    mc::io::McRun run(out_.string(), inputs(), 1);
    EXPECT_EQ(record_in(out_).text_of("state"), "running");
    run.fail("STOP-like reason");
    const Json r = record_in(out_);
    EXPECT_EQ(r.text_of("state"), "failed");
    EXPECT_EQ(r.text_of("failure"), "STOP-like reason");
    EXPECT_NE(reason().find("\"failed\": STOP-like reason"), std::string::npos) << reason();
}

// A missing input is refused before the output folder is touched: the earlier results stay.
TEST_F(McRunRecord, MissingInputLeavesTheFolderAlone) {
    std::vector<std::string> in = inputs();
    in.push_back(dir_.file("d.q.aCSiGr"));
    EXPECT_THROW(mc::io::McRun(out_.string(), in, 1), mc::InputError);
    EXPECT_EQ(names_in(out_), std::set<std::string>{"Kappa.tab"});
}

// What spectra and the readers refuse, and why.
TEST_F(McRunRecord, UntrustedFolders) {
    const struct {
        const char* name;
        void (*spoil)(const fs::path& out);
        const char* why;
    } cases[] = {
        {"no record", [](const fs::path& o) { fs::remove(o / "run.json"); }, "holds no run record"},
        {"damaged record", [](const fs::path& o) { fs::resize_file(o / "run.json", 40); },
         "is not a readable run record"},
        {"record of another run", [](const fs::path& o) { put(o / "pah.out_spektrum.inp", "x"); },
         "is not the photon-count record of the run"},
        {"record gone", [](const fs::path& o) { fs::remove(o / "pah.out_spektrum.inp"); },
         "pah.out_spektrum.inp is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            mc::io::McRun run(out_.string(), inputs(), 1);
            finish(run, "counts");
        }
        ASSERT_EQ(reason(), "");
        c.spoil(out_);
        EXPECT_NE(reason().find(c.why), std::string::npos) << reason();
    }
}

// spectra's part: recorded only for a trusted record, withdrawn while the SEDs are rewritten.
TEST_F(McRunRecord, SpectraPartOnlyForATrustedRecord) {
    {
        mc::io::McRun run(out_.string(), inputs(), 1);
        finish(run, "counts");
    }
    {
        mc::io::SpectraRun sp(out_.string(), true);
        EXPECT_THROW(mc::io::RunLock(out_.string(), "mc"), mc::Stop);
        sp.complete();
    }
    EXPECT_EQ(record_in(out_).find("spectra")->text_of("spektrum_sha256"),
              mc::io::sha256_hex("counts"));

    put(out_ / "pah.out_spektrum.inp", "another run's counts");
    EXPECT_THROW(mc::io::SpectraRun(out_.string(), true), mc::Stop);
    {
        mc::io::SpectraRun sp(out_.string(), false); // read anyway
        EXPECT_EQ(record_in(out_).find("spectra"), nullptr);
        sp.complete();
    }
    EXPECT_EQ(record_in(out_).find("spectra"), nullptr);
    fs::remove(out_ / "pah.out_spektrum.inp");
    EXPECT_THROW(mc::io::SpectraRun(out_.string(), false), mc::InputError);
}

// mc --observe's part: refused for a run that did not complete and for an input changed since
// the run; recorded with the files it wrote, the rest of the record kept.
TEST_F(McRunRecord, ObservePartOnlyForACompleteRunWithItsInputs) {
    {
        mc::io::McRun run(out_.string(), inputs(), 1);
        run.note("scatterings", 1234);
        // killed: the record stays "running"
    }
    try {
        mc::io::ObserveRun ob(out_.string());
        ADD_FAILURE() << "a run that did not complete was observed again";
    } catch (const mc::Stop& e) {
        EXPECT_NE(std::string(e.what()).find("did not finish"), std::string::npos) << e.what();
    }
    {
        mc::io::McRun run(out_.string(), inputs(), 1);
        run.note("scatterings", 1234);
        finish(run, "counts");
    }
    {
        mc::io::ObserveRun ob(out_.string());
        EXPECT_THROW(mc::io::RunLock(out_.string(), "mc"), mc::Stop);
        ob.check_input(dir_.file("mc.inp"));
        EXPECT_EQ(ob.integer("scatterings"), 1234);
        EXPECT_THROW(ob.integer("no such number"), mc::Stop);
        put(out_ / "observer_1.sed", "an SED");
        put(dir_.path() / "observers.inp", "30 0");
        ob.complete(dir_.file("observers.inp"), 5000, {"observer_1.sed"});
    }
    const mc::io::Json r = record_in(out_);
    EXPECT_EQ(r.text_of("state"), "complete");
    EXPECT_EQ(r.text_of("spektrum_sha256"), mc::io::sha256_hex("counts"));
    const mc::io::Json* part = r.find("observe");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->find("observing_packets")->text(), "5000");
    EXPECT_EQ(part->find("outputs_sha256")->text_of("observer_1.sed"),
              mc::io::sha256_hex("an SED"));
    put(dir_.path() / "mc.inp", "other parameters");
    mc::io::ObserveRun ob(out_.string());
    EXPECT_THROW(ob.check_input(dir_.file("mc.inp")), mc::Stop);
}

} // namespace
