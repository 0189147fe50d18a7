// The peel-off (next-event) estimator of the flux that observers at exact directions receive.
// At every event that sends a packet in a new direction -- emission by the source, scattering,
// re-emission after an absorption or a random walk, PAH emission -- each observer receives the
// packet's energy (epak times its weight) times the probability per steradian of leaving toward it,
// times exp(-tau) along the straight ray from the event to the model boundary (the extinction the
// packet would meet there: dust, PAHs in cells that hold them, gas beyond a visual depth of 1 as
// the transport applies it). Every event contributes, not only the packets that happen to escape
// into a direction bin, so the noise is far below that of the binned SEDs.
//
// Octant mode: a packet in the computed octant stands for its eight mirror images. Image s
// (signs s_i = +-1 per axis) sees the observer at k along the mirrored direction s k, and its
// ray is the octant ray along s k reflected at the mirror planes; each image carries the
// octant's packet energy epak. Either all eight are summed (exact, eight rays per event and
// observer), or one image per event is chosen uniformly and weighted eightfold (unbiased, one
// ray, somewhat more noise). The choice is a hash of the thread's event count, not a draw from
// the packet's random stream. The source's own rays are computed once per transport, all eight.
//
// Re-emission after an absorption or a random walk: the packet's wavelength is one draw from
// the cell's emission spectrum kappa_nu dB_nu/dT at its new temperature. The observers take the
// expectation over that draw instead -- every row of the spectrum with its probability -- which
// is unbiased and removes the noise of the draw, the largest part of an infrared SED's noise.
// One march serves all rows: the dust mixture is the same in every cell, so a ray's depth at
// any wavelength follows from its column densities (all dust; dust in cells whose PAHs absorb;
// dust beyond a visual depth of 1, where the gas absorbs) and the cross-sections per gram.
//
// Direct source light needs no packets at all: the source is a point of known spectrum L_nu,
// and its light reaches an observer attenuated by exp(-tau_nu) along the one line of sight
// from the source (in octant mode the eight mirrored lines). So every observer gets
// F_nu = L_nu exp(-tau_nu) / (4 pi d^2) at every dust wavelength, from the source's own
// spectrum rather than from the wide bins that carry its packets; the transport's launches
// only say how much of each bin the source has emitted (all of it in a complete run).
//
// The estimator draws no random number and changes no packet: the binned results and the
// reproducibility of a run are the same with and without observers. Each thread accumulates
// into its own sums; finish() merges them after the transports.
//
// Errors: the contributions of one packet are summed first (its events are correlated), and
// the variance of a sum over N packets is sum X^2 - (sum X)^2 / N, with N the packets that
// could reach that wavelength (of its source bin for scattered source light, all packets
// otherwise). Direct source light has no Monte Carlo error.
#pragma once

#include "observe/observers.hpp"
#include "state/state.hpp"
#include "trace/trace.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mc {

// The parts of the model the side rays and the flux conversion read.
struct PeelModel {
    const Grid& grid;
    const CellFields& cells;      // dicht, inopah
    const DustOptics& optics;     // extinction per gram, PAH and gas cross-sections
    const DustGrid& dust;         // dfd, welmud, jd
    const SourceSpectrum& source; // spectrum, bins, epak, dist
    const RunSwitches& sw;        // jgas
};
PeelModel peel_model(const Parameter& p);

// What light an observer SED separates (the packet's Light at the event).
inline constexpr int kComponents = 4; // direct, scattered, dust, PAH

// Flux densities of one observer on the dust wavelength grid (index 1..511, longest first).
struct ObserverSed {
    Observer observer;
    std::vector<double> lambda; // [um]
    // [component][row]: F_nu [Jy] and its Monte Carlo error; direct light on every row,
    // scattered source light on the rows jd(k) and interpolated between them
    std::array<std::vector<double>, kComponents> flux, error;
    // Scattered source light: 1 a source bin's row, 2 interpolated, 0 none.
    std::vector<std::int8_t> source_row;
    std::vector<double> total() const;
    std::vector<double> total_error() const;
};

// One observer's image cube: pixels x pixels on the sky plane (axes e1, e2 of the observer,
// centred on the source) at each image wavelength, flux per pixel [Jy].
struct ObserverImageCube {
    Observer observer;
    int number = 0; // the observer's number (from 1, in the order of the observers file)
    int pixels = 0;
    double fov = 0;                  // side of the field [cm]
    std::vector<double> wavelengths; // the dust grid wavelengths nearest the asked ones [um]
    std::vector<double> data;        // [wavelength][row y][column x], x fastest
    std::vector<double> error;       // 1-sigma Monte Carlo error of data [Jy], same layout
    double& at(std::size_t w, int y, int x) {
        return data[(w * pixels + static_cast<std::size_t>(y)) * pixels + x];
    }
};

// Figures of the side rays (performance).
struct PeelFigures {
    std::int64_t rays = 0;  // side rays marched
    std::int64_t cells = 0; // cells they crossed
};

// How the octant mode treats the mirror images of an event.
enum class MirrorImages { All, OnePerEvent };

// How a re-emission after an absorption or a walk reaches the observers: with every row of the
// emission spectrum it was drawn from, weighted by its probability (less noise), or with the one
// row drawn (for comparison; also what re-emissions without a known spectrum always do).
enum class Reemission { Spectrum, DrawnRow };

class PeelOff final : public Estimator {
  public:
    // nthreads: the most threads the transports run with (tid < nthreads).
    PeelOff(const PeelModel& m, std::vector<Observer> observers, int nthreads,
            MirrorImages images = MirrorImages::OnePerEvent,
            Reemission reemission = Reemission::Spectrum);
    ~PeelOff() override;

    // Serial, before each transport: whether cells holding PAHs add their absorption to the
    // extinction (on in the main transport of a PAH model, off in the PAH re-emission pass).
    void begin_transport(bool pah_opacity);

    void source_emission(int tid, const Packet& pk, bool directed) override;
    void scattering(int tid, const Packet& pk, const Scattering& how) override;
    void reemission(int tid, const Packet& pk) override;
    void walk_exit(int tid, const Packet& pk) override;
    void pah_reemission(int tid, const Packet& pk) override;
    // A new packet emitted isotropically at pk's position by a cell of the converged model
    // (the observing pass), its wavelength drawn from the row probabilities prob[1..kNfd]
    // (summing to 1): every row is peeled off with its probability. pk.light is Dust or Pah.
    void emission(int tid, const Packet& pk, const double* prob);

    // Serial, after all transports: merges the threads' sums into the observer SEDs.
    std::vector<ObserverSed> finish();
    // Serial, after all transports: the image cubes of the observers that asked for one (the
    // direct light in the source's pixel of every slice).
    std::vector<ObserverImageCube> images();
    PeelFigures figures() const;

  private:
    struct ThreadSums;
    // Column densities [g cm^-2] of a side ray: all dust, the dust of cells whose PAHs absorb,
    // the dust beyond a visual depth of 1 (where the gas absorbs).
    struct Columns {
        double dust = 0, pah = 0, gas = 0;
    };
    // Extinction per gram of dust [cm^2 g^-1] of one dust row: of the grains, of the PAHs (0
    // when they do not absorb in this transport), of the gas (0 without gas).
    struct Extinction {
        double dust = 0, pah = 0, gas = 0;
        double tau(const Columns& n) const { return dust * n.dust + pah * n.pah + gas * n.gas; }
    };
    Columns ray_columns(ThreadSums& t, const Vec3& p, const Vec3& u, double tau_v,
                        const Extinction& stop) const;
    void peel_spectrum(ThreadSums& t, const Packet& pk, const double* prob);
    ThreadSums& sums(int tid);
    void start_packet(ThreadSums& t, const Packet& pk);
    template <class Phase> void peel(ThreadSums& t, const Packet& pk, Phase&& phase);
    double ray_depth(ThreadSums& t, const Vec3& p, const Vec3& u, std::int32_t jf,
                     double tau_v) const;
    void prepare_extinction();
    void prepare_dust_radius();
    void prepare_direct();
    void prepare_source_spectrum();
    void add_direct_light();
    void prepare_images();
    bool source_row(std::int32_t l) const;
    void add_pixel(ThreadSums& t, std::size_t o, std::int32_t row, const Vec3& r, double v) const;
    std::ptrdiff_t pixel(std::size_t o, std::int32_t row, const Vec3& r) const;
    std::size_t index(std::size_t o, int comp, std::int32_t row) const;

    PeelModel m_;
    std::vector<Observer> obs_;
    std::vector<std::vector<Vec3>> images_; // per observer: the directions s k of its images
    std::vector<double> direct_;            // per observer and jf: sum over images exp(-tau)/4pi
    // Per dust row: the source's L_nu [erg/s/Hz] and the source bin of its frequency.
    std::vector<double> lnu_;
    std::vector<std::int32_t> bin_of_row_;
    // Per observer and dust row: the direct light of the transports so far, d^2 F_nu
    // [erg/s/Hz/sr] (exp(-tau)/4pi times L_nu per image, times the share of the source emitted).
    std::vector<double> direct_light_;
    bool pah_opacity_ = false;
    // All dust lies within dust_radius_ [cm] of the source: a side ray ends where it leaves
    // that sphere (infinite: no such bound is used).
    double dust_radius_ = 0;
    std::vector<Extinction> ext_; // per dust row, for the current transport
    Extinction ext_min_;          // the smallest of each part over all rows
    MirrorImages mode_;
    bool spectrum_; // Reemission::Spectrum
    // Images: per observer its dust-row -> image-slice table (-1: none; a row asked for twice
    // keeps its first slice), the offset of its cube
    // in a thread's image sums, its sky axes and field [cm].
    std::vector<std::vector<int>> slot_;
    std::vector<std::vector<std::int32_t>> plane_row_; // per observer: each plane's dust row
    std::vector<std::size_t> img_offset_;
    std::vector<std::array<Vec3, 2>> axes_;
    std::vector<double> fov_;
    std::size_t img_size_ = 0;
    std::vector<std::unique_ptr<ThreadSums>> threads_;
};

// Writes output/observer_N.sed for every observer (N counted from 1 in file order), each file
// whole or not at all.
void write_observer_seds(const std::string& folder, const std::vector<ObserverSed>& seds,
                         double distance);

} // namespace mc
