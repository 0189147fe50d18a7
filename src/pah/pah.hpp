// PAH emission. A PAH molecule is too small to reach an equilibrium temperature: each absorbed
// ultraviolet photon heats it sharply and it cools by emitting in its infrared bands until the
// next photon arrives. The transport therefore only records which cell absorbed which packet
// (`pahabs`); after the transport the re-emission pass `bahnpah` turns the recorded energy of
// every cell into packets drawn from the cell's PAH emission spectrum, which follows from the
// temperature distribution of the molecules (`pahpw`, the transition-matrix method of
// Guhathakurta & Draine 1989 on an enthalpy grid).
#pragma once

#include "state/state.hpp"
#include "trace/trace.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace mc {

inline constexpr int kNtPah = 75;              // enthalpy (temperature) bins of one molecule
inline constexpr int kPahRounds = 10;          // grid adaptations of one cell at most
inline constexpr double kPahTevap = 2500.0;    // [K] molecules hotter than this fall apart
inline constexpr double kPahTstart1 = 6.0;     // [K] lower end of the first grid
inline constexpr double kPahTstart75 = 6000.0; // [K] upper end of the first grid
inline constexpr double kPahTfloor = 3.1;      // [K] the lower grid end never goes below

// The enthalpy grid of one molecule: bin temperatures and the quantities built from them.
struct PahGrid {
    FixedArray<double, kNtPah> tem;  // bin temperatures [K], equally spaced
    FixedArray<double, kNtPah> un;   // enthalpy of one PAH at tem(i) [erg]
    FixedArray<double, kNtPah> dun;  // enthalpy width of bin i [erg]
    FixedArray<double, kNtPah> dtun; // radiative cooling power of one PAH at tem(i) [erg/s]
};

// Everything the stochastic heating of one cell works on. One object per thread: the
// routines below only touch the object they are given, read the model read-only and never
// print (lines meant for the console are appended to `console`, so that a caller computing
// many cells at once can print them in cell order). About 140 kB: create it on the heap.
struct PahHeating {
    PahGrid g;
    FixedArray2<double, kNtPah, kNtPah + 1> att; // A(f,i): transition rate i -> f [1/s],
                                                 // A(i,i) minus the total rate out of i
    FixedArray2<double, kNtPah, kNtPah> bt;      // B(f,i) = sum over k >= f of A(k,i) [1/s]
    FixedArray2<double, kNtPah, kNtPah> lrate;   // L(f,i): rates summed over the absorptions
    FixedArray<double, kNtPah> x;                // unnormalised steady state
    FixedArray<double, kNtPah> pw;               // fraction of time spent in bin i (sum 1)
    double sumevap = 0;                          // probability of tem > 2500 K
    std::int32_t rounds = 0;                     // grids solved for the cell (1..10)
    // The cell: its events are ipahfr(ilpi+1) .. ipahfr(ilpi+iabspah(lp)).
    std::int32_t lp = 0;
    std::int32_t ilpi = 0;
    double pahnum = 0;                    // PAH molecules in the cell
    FixedArray<std::int32_t, kNfd> nfreq; // absorptions of the cell per dust index
    std::string console;                  // what the calculation prints, in order
};

// enth: fills tem (equally spaced from tem(1) to tem(75)), un, dun and dtun of g for the
// molecule of the run (`xatom`, `arad`, the table-grid efficiency `qpah`). Pure; any thread.
void enth(const Parameter& p, PahGrid& g);

// The first grid, 6 K .. 6000 K: the same for every cell, so a pass builds it once.
PahGrid pah_start_grid(const Parameter& p);

// transmat: adds `count` absorptions at dust index ktabs (photon energy h fd(ktabs)) to the
// summed rates; `first` starts a new cell with the cooling rates, `last` turns the sum into
// the matrices att and bt. Molecules absorb R = epak / E / pahnum photons per second each; an
// absorption in bin i is shared between the two bins around un(i) + E so that it adds E on
// average, and a cooling step i -> i-1 runs at dtun(i) / (un(i) - un(i-1)), so that the chain
// conserves energy: its steady state radiates what it absorbs. Columns of att sum to zero.
// Touches only h; a negative cooling rate throws a bare Stop after its line in h.console.
void transmat(const Parameter& p, PahHeating& h, std::int32_t ktabs, std::int32_t count, bool first,
              bool last);

// pahpw: the temperature distribution pw of the molecules of cell h.lp (inputs h.lp, h.ilpi,
// h.pahnum and the cell's events in e), on a grid adapted in up to ten rounds until it covers
// the distribution; also sumevap. Touches only h (reads p, e, start); any thread. A negative
// term of the recursion throws Stop.
void pahpw(const Parameter& p, const PahEvents& e, PahHeating& h, const PahGrid& start);

// The cell's events sorted by cell: a counting sort of the recorded events 1..ispah, stable,
// so that a one-thread run is reproducible. Serial.
void sort_pah_events(const Parameter& p, PahEvents& e);

// Number of recorded (sorted) events whose cell is below lp: the position before the cell's
// first event. Bisection; any thread.
std::int32_t pah_first_event(const PahEvents& e, std::int32_t nevents, std::int32_t lp);

// Geometry of one cell: its edge [cm] and its centre relative to the source [cm].
struct CellGeometry {
    double edge = 0;
    Vec3 centre{};   // in the grid frame
    Vec3 offset{};   // centre minus source position
    double dist = 0; // |offset|
};
// The cell's box from the grid, and its offset from the source. Pure; any thread.
CellGeometry cell_geometry(const Grid& g, std::int32_t lp);

// get_direction: isotropic direction from two uniform numbers (mu = 2 r1 - 1, phi = 2 pi r2);
// components smaller than 1e-10 in magnitude become +1e-10. Pure.
Vec3 get_direction(double r1, double r2);

// PAH emission spectrum of a cell: running sum sigma(k) over the dust grid of
// c_abs_pah(k) x (Planck function averaged over pw) x dfd(k) [erg/s/sr per gram of dust
// per unit density], sigma(1) = 0; the sum stops at the first k >= 50 whose term adds no
// more than 1e-6 of the sum. Returns the last sum (the normalising total); entries past the
// last k computed hold the total. Pure; any thread.
double pah_emission_spectrum(const Parameter& p, const PahGrid& g,
                             const FixedArray<double, kNtPah>& pw, FixedArray<double, kNfd>& sigma);

// First dust index j with c <= sigma(j) / total, 511 when there is none. Pure.
std::int32_t pah_emission_index(const FixedArray<double, kNfd>& sigma, double total, double c);

// Source bin of a dust index: the bin jjf with jd(jjf) = t, else the bin nearest in wavelength
// (exact = false). Pure.
struct SourceBin {
    std::int32_t jjf = 1;
    bool exact = true;
};
SourceBin pah_source_bin(const Parameter& p, std::int32_t t);

// What the PAHs of one cell emit: all the energy they absorbed, in the spectrum of the
// temperature distribution of the molecules (the PAH pass's result for the cell).
struct PahCellEmission {
    std::int32_t lp = 0;
    double packets = 0;               // absorbed (and emitted) energy [packets of epak]
    FixedArray<double, kNtPah> tem{}; // temperature grid of the distribution [K]
    FixedArray<double, kNtPah> pw{};  // fraction of time the molecules spend in each bin
};

// bahnpah: the PAH re-emission pass, run once after the transport when jpah = 1. Serial
// driver of two kinds of parallel regions: the temperature distributions of a batch of cells
// (one cell per thread at a time, per-thread work objects) and the re-emission of one cell's
// packets (static contiguous split). Writes the five PAH files in ./output and the summary.
// Leaves the event tables sorted by cell. The estimators in `extra` receive the events of the
// re-emitted packets beside the escape counts. emission (optional) receives the PAH emission of
// every emitting cell in cell order, for the observing pass.
void bahnpah(State& s, const std::vector<Estimator*>& extra = {},
             std::vector<PahCellEmission>* emission = nullptr);

} // namespace mc
