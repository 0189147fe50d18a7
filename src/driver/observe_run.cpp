// mc --observe: the observers of a finished run made again, from what the run stored, by the
// observing pass. The model is rebuilt from the run's unchanged inputs (the optics and the grid
// are deterministic), the final temperatures of every cell come from output/absorbtion.bin,
// the PAH emission and the cells whose PAHs were destroyed from output/pah_emission.fits; the
// observers come from the (new or changed) input/observers.inp. Only the observer files and the
// run record's part "observe" are written: the set-up stages, which write their own tables,
// run in a scratch folder whose files are thrown away.
#include "config/read_parameter.hpp"
#include "crosssec/crosssec.hpp"
#include "driver/driver.hpp"
#include "dust/wstaub.hpp"
#include "io/fortran_format.hpp"
#include "io/run_folder.hpp"
#include "io/stop.hpp"
#include "observe/observers.hpp"
#include "observe/pah_emission_file.hpp"
#include "random/random_streams.hpp"
#include "source/source.hpp"
#include "space/space.hpp"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <omp.h>

namespace mc {

namespace fs = std::filesystem;

namespace {

// The working directory moved into a scratch folder output/.observe_setup (its input/ a link
// to the run's) for the lifetime of the object; the folder is removed at the end.
class ScratchDirectory {
  public:
    ScratchDirectory() : home_(fs::current_path()), dir_(home_ / "output" / ".observe_setup") {
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "output");
        fs::create_directory_symlink(home_ / "input", dir_ / "input");
        fs::current_path(dir_);
    }
    ~ScratchDirectory() {
        std::error_code ec;
        fs::current_path(home_, ec);
        fs::remove_all(dir_, ec);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  private:
    fs::path home_, dir_;
};

// Final temperatures of every cell from output/absorbtion.bin (one 52-byte record per cell:
// lp, i, j, k, u, v, w as 4-byte integers, tsi, tc, density as doubles, each record between
// its 4-byte length markers). The densities must be those of the rebuilt model.
void read_cell_temperatures(const std::string& path, Parameter& p) {
    constexpr std::size_t kRecord = 60;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Stop("mc --observe: cannot open " + path);
    const auto cells = static_cast<std::uintmax_t>(p.isumuw);
    if (fs::file_size(path) != cells * kRecord)
        throw Stop("mc --observe: " + path + " holds " + std::to_string(fs::file_size(path)) +
                   " bytes, not the " + std::to_string(cells * kRecord) + " of the model's " +
                   std::to_string(cells) + " cells");
    constexpr std::size_t kBatch = 1 << 16;
    std::vector<char> buf(kBatch * kRecord);
    std::int32_t lp = 0;
    while (lp < p.isumuw) {
        const std::size_t n =
            std::min<std::size_t>(kBatch, static_cast<std::size_t>(p.isumuw - lp));
        in.read(buf.data(), static_cast<std::streamsize>(n * kRecord));
        if (!in) throw Stop("mc --observe: cannot read " + path);
        for (std::size_t r = 0; r < n; ++r) {
            const char* rec = buf.data() + r * kRecord + 4;
            std::int32_t l = 0;
            double t[3];
            std::memcpy(&l, rec, 4);
            std::memcpy(t, rec + 28, sizeof t);
            if (l < 1 || l > p.isumuw || t[2] != p.dicht(l))
                throw Stop("mc --observe: " + path +
                           " does not hold the cells of the model of "
                           "input/mc.inp (record " +
                           std::to_string(lp + r + 1) + ")");
            p.tsi(l) = t[0];
            p.tc(l) = t[1];
        }
        lp += static_cast<std::int32_t>(n);
    }
}

// The number N of an observer file name observer_N.sed or observer_N.fits; 0 for any other
// name (observers are counted from 1).
std::size_t observer_file_number(const std::string& f) {
    const std::string prefix = "observer_";
    if (f.compare(0, prefix.size(), prefix) != 0) return 0;
    std::size_t i = prefix.size(), n = 0;
    const std::size_t first = i;
    for (; i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])) && i - first < 9; ++i)
        n = 10 * n + static_cast<std::size_t>(f[i] - '0');
    const std::string rest = f.substr(i);
    return i > first && (rest == ".sed" || rest == ".fits") ? n : 0;
}

// Observer files of an earlier observing beyond the new observers' count: they belong to no
// observer any more.
void remove_other_observer_files(std::size_t count) {
    for (const auto& e : fs::directory_iterator("output"))
        if (observer_file_number(e.path().filename().string()) > count) fs::remove(e.path());
}

} // namespace

void observe_finished_run(State& s, const ObservingSettings& settings) {
    const double start = omp_get_wtime();
    io::ObserveRun record("output");
    const std::vector<Observer> observers = run_observers();
    if (observers.empty())
        throw InputError(std::string(kObserversFile) +
                         " is missing: mc --observe makes the observers of that file");
    initialize(s.rng.streams, omp_get_max_threads());
    read_parameter(s);
    if (s.par.old_random == 1)
        throw Stop("mc --observe: a run with old_random = 1 cannot be rebuilt without touching "
                   "input/random.old; run mc again");
    for (const std::string& path : run_inputs(s.par, false))
        record.check_input(path);
    s.par.random_walk = record.switch_on("random_walk");
    s.par.path_length_everywhere = record.switch_on("path_length_everywhere");
    s.par.stratified_launch = record.switch_on("stratified_launch");
    {
        const ScratchDirectory scratch;
        source(s);
        wstaub(s);
        crosssec(s);
        s.par.itdisk = 1;
        space(s, 1);
    }
    const double setup = omp_get_wtime() - start;
    read_cell_temperatures("output/absorbtion.bin", s.par);
    std::vector<PahCellEmission> pah;
    if (s.par.jpah == 1) pah = read_pah_emission("output", s.par);
    const double read = omp_get_wtime() - start - setup;
    ObservingSettings set = settings;
    set.transport_scatterings = record.integer("scatterings");
    const ObservingFigures f = observe_final_state(s, observers, pah, set);
    remove_other_observer_files(observers.size());
    std::vector<std::string> outputs;
    for (std::size_t n = 1; n <= observers.size(); ++n) {
        outputs.push_back("observer_" + std::to_string(n) + ".sed");
        if (observers[n - 1].image.pixels > 0)
            outputs.push_back("observer_" + std::to_string(n) + ".fits");
    }
    record.complete(kObserversFile, f.source + f.dust + f.pah, outputs);
    std::cout << io::fmt("(a,f10.1,a,f10.1,a,f10.1)",
                         {"Model set-up [s] = ", setup, ", reading the run [s] = ", read,
                          ", observing pass [s] = ", f.seconds})
              << io::fmt("(a,f10.1)", {"Execution time [s] = ", omp_get_wtime() - start});
}

} // namespace mc
