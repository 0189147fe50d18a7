// Photon transport: the parallel launcher of the source packets, the path of one packet from
// sub-cube face to sub-cube face, its interactions (scattering, absorption with immediate
// re-emission after Bjorkman & Wood, the path-length deposit of Lucy in every cell, the
// modified random walk in thick cells, PAH absorption events) and its escape.
//
// Structure. A packet is a `Packet` value; its path (`go_trace`) is a short loop over named
// steps: escape test, advance to the cell exit (the grid's ray step), decide the interaction,
// random walk, scatter, absorb and re-emit. Each event that sends light in a new direction or
// out of the model is reported through `PathEvents` to the estimators attached to the run (the
// escape counts per direction bin and face are the first of them); events, never cell
// crossings, reach the estimators.
//
// Data separation. While packets fly, the model (grid, densities, opacity and temperature
// tables) is read-only and reached through `TransportModel`, a set of const references to the
// parts it reads. Everything the threads change goes through `TransportShared`, whose every
// member says how it may be touched: atomically from any thread, or only inside the one
// process-wide critical section (the unnamed `omp critical` of the temperature updates and the
// PAH test).
//
// Order of the draws of one packet (each from the calling thread's own stream, so that a run
// with one thread is reproducible bit for bit), with the path-length estimate in every cell:
//   run start:         thread 0 draws eight numbers, the shift of the launch sequence
//   launch:            none: the direction is the sequence's point (stratified launches)
//   every cell step:   [gas r, only with gas on] -> interaction r
//   no interaction:    [unless gas took the packet, step tau >= 1e-9, tau_a > 0: silicate
//                          and carbon rounding r of the deposit of the whole step]
//   on an interaction: random walk (when switched on) in a region thick over the distance to
//                          the nearest side of its box of similar cells: diffusion-time r,
//                          then for every cell the sphere overlaps (one pair where the sphere
//                          lies in one cell; in the order of walk_deposit_shares) silicate and
//                          carbon rounding r, then species r1, re-emission r2, direction r3, r4;
//                      otherwise [step tau >= 1e-9, tau_a > 0: silicate and carbon rounding r
//                          of the deposit up to the interaction point], r2 (scatter or
//                          absorb), then
//                        scattering: [i_iso > 0: ra, rb, rc (species of g)]
//                        absorption: r3 (PAH test), r4 (species), r5 (re-emission),
//                                    [i_iso > 0: r1, r2 new direction]
//                      then [i_iso = 0: r1, r2 isotropic new direction]
// With the earlier estimator (mc --discrete-thick-cells) the run start draws nothing, each
// launch draws r1 (cos theta) and r2 (azimuth), no step has those deposit draws; instead every cell
// step of a thin cell (tau_c <= 0.01, tau >= 1e-9) draws, right after the interaction r, the
// silicate then carbon rounding r of its deposit, each only for a species that absorbs.
#pragma once

#include "random/sobol.hpp"
#include "state/state.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

namespace mc {

// Constants of the transport, single-precision values as the model has always used them.
inline constexpr double kDirFloor = static_cast<double>(1e-10f); // smallest |u| component
inline constexpr double kThinCell = static_cast<double>(0.01f);  // thin-cell threshold tau_c
inline constexpr double kTauMin = static_cast<double>(1e-9f);    // smallest interacting tau
inline constexpr double kGIso = static_cast<double>(1e-20f);     // |g| below: isotropic

namespace detail {
template <class T> inline T fetch_add(T& x, T v) {
    return std::atomic_ref<T>(x).fetch_add(v, std::memory_order_relaxed) + v;
}
template <class T> inline T load(const T& x) {
    return std::atomic_ref<T>(const_cast<T&>(x)).load(std::memory_order_relaxed);
}
template <class T> inline void store(T& x, T v) {
    std::atomic_ref<T>(x).store(v, std::memory_order_relaxed);
}
} // namespace detail

// Path-length deposits of the source packets' first flights (the path from the source to the
// first interaction) during the transport, per cell and species, in the units of the cell
// counters (W packets), kept apart so that their expectation can take their place afterwards
// (trace_direct_heating). Index lp = 1..cells (0 unused). Written through TransportShared.
// A cell's two counters lie side by side: a first flight's deposit touches one cache line.
class FirstFlightCounters {
  public:
    explicit FirstFlightCounters(std::int32_t cells)
        : cells_(static_cast<std::size_t>(cells < 0 ? 0 : cells) + 1) {}
    std::int64_t& si(std::int32_t l) { return cells_[static_cast<std::size_t>(l)].si; }
    std::int64_t& c(std::int32_t l) { return cells_[static_cast<std::size_t>(l)].c; }
    std::int64_t si(std::int32_t l) const { return cells_[static_cast<std::size_t>(l)].si; }
    std::int64_t c(std::int32_t l) const { return cells_[static_cast<std::size_t>(l)].c; }
    const void* address(std::int32_t l) const { return &cells_[static_cast<std::size_t>(l)]; }

  private:
    // No member initialisers: the pairs start as the zeros of the fresh block (CellVector).
    struct alignas(16) Cell {
        std::int64_t si, c;
    };
    CellVector<Cell> cells_;
};

// Everything the transport threads update in the shared state, with the only ways to do it.
// Cells are numbered 1..isumuw.
class TransportShared {
  public:
    TransportShared(CellFields& cells, EscapeCounts& escapes, RunMonitors& monitors,
                    PahEvents& events);
    explicit TransportShared(State& s);

    // Adds w to cell l's silicate / carbon counter [weighted packets]; any thread (atomic).
    // Returns the counter after the addition.
    std::int64_t add_nabssi(std::int32_t l, std::int64_t w) {
        return detail::fetch_add(c_.nabssi(l), w);
    }
    std::int64_t add_nabsc(std::int32_t l, std::int64_t w) {
        return detail::fetch_add(c_.nabsc(l), w);
    }
    // What cell l's silicate / carbon has absorbed so far [weighted packets]: its counter and,
    // while first flights are kept apart, their deposits; any thread (atomic loads).
    std::int64_t nabssi(std::int32_t l) const {
        const std::int64_t n = detail::load(c_.nabssi(l));
        return ff_ ? n + detail::load(ff_->si(l)) : n;
    }
    std::int64_t nabsc(std::int32_t l) const {
        const std::int64_t n = detail::load(c_.nabsc(l));
        return ff_ ? n + detail::load(ff_->c(l)) : n;
    }
    // Keeps the first flights' deposits apart in ff from now on (nullptr: back in the cell
    // counters). Serial code between parallel regions only.
    void keep_first_flights_apart(FirstFlightCounters* ff) { ff_ = ff; }
    // Adds w to cell l's first-flight deposit of silicate / carbon (into the cell counter when
    // they are not kept apart); any thread (atomic).
    void add_first_flight_si(std::int32_t l, std::int64_t w) {
        if (ff_)
            detail::fetch_add(ff_->si(l), w);
        else
            add_nabssi(l, w);
    }
    void add_first_flight_c(std::int32_t l, std::int64_t w) {
        if (ff_)
            detail::fetch_add(ff_->c(l), w);
        else
            add_nabsc(l, w);
    }
    // Addresses of cell l's two counters, for a prefetch only (never dereferenced through
    // these); any thread.
    const std::int64_t* nabssi_address(std::int32_t l) const { return &c_.nabssi(l); }
    const std::int64_t* nabsc_address(std::int32_t l) const { return &c_.nabsc(l); }
    // Address of cell l's first-flight deposits while they are kept apart, else nullptr; for a
    // prefetch only. Any thread.
    const void* first_flight_address(std::int32_t l) const {
        return ff_ ? ff_->address(l) : nullptr;
    }
    // Counts one absorption / scattering event in cell l; any thread (atomic).
    void count_iabs(std::int32_t l) { detail::fetch_add(c_.iabs(l), 1); }
    void count_isca(std::int32_t l) { detail::fetch_add(c_.isca(l), 1); }
    // Species temperatures of cell l [K]. Loads: any thread (atomic). Stores: inside the
    // critical section only (atomic store, so that readers outside it see whole values).
    double tsi(std::int32_t l) const { return detail::load(c_.tsi(l)); }
    double tc(std::int32_t l) const { return detail::load(c_.tc(l)); }
    void set_tsi(std::int32_t l, double t) { detail::store(c_.tsi(l), t); }
    void set_tc(std::int32_t l, double t) { detail::store(c_.tc(l), t); }
    // PAH marker of cell l (non-zero: no PAHs); any thread (atomic load).
    bool no_pah(std::int32_t l) const { return any_no_pah_ && detail::load(c_.inopah(l)) != 0; }
    bool any_no_pah() const { return any_no_pah_; }
    // Address of cell l's PAH marker, for a prefetch only; any thread.
    const std::int16_t* no_pah_address(std::int32_t l) const { return &c_.inopah(l); }
    // Marks cell l as holding no PAHs (destroyed). Serial code between parallel regions only:
    // the flag below is read by every thread without synchronisation while packets fly.
    void mark_no_pah(std::int32_t l) {
        c_.inopah(l) = 1;
        any_no_pah_ = true;
    }
    // One packet absorbed by gas; any thread (atomic).
    void count_gas();
    // One packet whose position became NaN; any thread (atomic).
    void count_lost();
    // An escape counted in the escape spectra; any thread (atomic). star: the iphs family with
    // row = source bin, otherwise the iphd family with row = dust wavelength index. low/high:
    // whether the packet left through the low / high face of each axis.
    void count_escape(bool star, std::int32_t row, std::int32_t bin, const std::array<bool, 3>& low,
                      const std::array<bool, 3>& high);
    // Adds a context's cell steps to the run's total; any thread (atomic).
    void count_crossings(std::int64_t n);
    // Highest temperature so far [K]; inside the critical section only.
    void raise_tmax(double t);
    // PAH absorption events recorded so far; inside the critical section, or serial code.
    std::int32_t pah_events_recorded() const { return mon_.ispah; }
    // Records a PAH absorption at dust wavelength index jf in cell l: the event tables, the
    // cell's PAH counter and, at its first event, the list of cells. Inside the critical section
    // only. Stops with " ispah= mpabs" when the tables are full (and writes nothing then).
    void record_pah_event(std::int32_t l, std::int32_t jf);

  private:
    CellFields& c_;
    EscapeCounts& esc_;
    RunMonitors& mon_;
    PahEvents& e_;
    FirstFlightCounters* ff_ = nullptr;
    // Whether any cell is marked: as long as none is, the per-step test of a cell's PAH marker
    // needs no load from the 2-byte-per-cell array (one cache miss per step fewer).
    bool any_no_pah_ = false;
};

// The first failure (a Stop or any other exception) raised by a thread in a parallel region.
// No exception may leave an OpenMP region or critical section: each thread runs its work
// through `run`, which keeps the first exception and tells the other threads to stop early;
// the serial code after the region calls `rethrow`.
class RegionErrors {
  public:
    template <class F> void run(F&& f) noexcept {
        try {
            f();
        } catch (...) {
            keep(std::current_exception());
        }
    }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    void rethrow();
    void keep(std::exception_ptr e) noexcept;

  private:
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::exception_ptr first_;
};

// The read-only model the transport reads while packets fly: const references to the parts
// of the state, and the PAH switches of this transport (in the transport of a model with PAHs
// their extinction and their absorption events are on; in the PAH re-emission pass both are
// off: its packets neither see the PAHs again nor record new PAH events).
struct TransportModel {
    const Grid& grid;             // geometry [cm]
    const CellFields& cells;      // dicht [g/cm^3] (the updated fields through TransportShared)
    const DustGrid& dust;         // dust wavelength grid, source bin -> dust index jd
    const DustOptics& optics;     // cross-sections per gram [cm^2/g], temperature tables
    const SourceSpectrum& source; // epak [erg/s]
    const EscapeCounts& bins; // dirthet: direction bin edges (the counts through TransportShared)
    const RunSwitches& sw;    // i_iso, jgas, iter_luci, ibug, random_walk
    const Constants& con;     // y_mrw
    bool pah_opacity = false; // PAH absorption adds to the extinction of cells with PAHs
    bool pah_events = false;  // a packet's first absorption may be taken by a PAH
    double per_dgw = 0;       // 1 / dgw [1/cm], formed once for the per-step cube index
    // The observing pass from the converged state: packets only carry light to the observers.
    // No counter, temperature or monitor is touched, no walk is taken, and an absorption ends
    // the packet (its energy is already part of the absorbing cell's emission).
    bool observing = false;
    // The source's direct heating is computed afterwards without counting noise
    // (trace_direct_heating): the source packets' first flights deposit apart (into the first-
    // flight counters, while TransportShared keeps them apart) and never start a random walk, so
    // that the expectation of what they deposit is exactly what the rays compute.
    bool first_flights_apart = false;
};
// The model of the main transport of state s (PAHs as the parameter file says).
TransportModel transport_model(const State& s);

struct Packet;
class PathEvents;

// What one worker thread needs to trace packets: the read-only model, the shared updates, the
// estimators, its own random stream.
struct TraceContext {
    TraceContext(const TransportModel& model, TransportShared& shared,
                 const PathEvents& path_events, RandomSource& random, int thread)
        : m(model), sh(shared), events(path_events), rng(random), tid(thread) {}
    TransportModel m; // a copy: a handful of references
    TransportShared& sh;
    const PathEvents& events;
    RandomSource& rng;
    int tid;                    // thread number (counted from 0): the random stream drawn from
    std::int64_t crossings = 0; // cell steps traced by this context
    double draw() { return rng.get_random(tid); }
};

// --- interactions --------------------------------------------------------------------------

// New direction after a Henyey-Greenstein scattering with asymmetry g; ra, rb uniform.
// Pure; stops with "g outside allowed range" for |g| >= 1.
Vec3 get_sca_dir(double ra, double rb, const Vec3& u, double g);
// Isotropic direction from two uniform numbers; components below the floor become +floor.
Vec3 isotropic_direction(double r1, double r2);

// Result of a temperature update: the interpolation interval A and weight needed by the
// re-emission search afterwards.
struct TemperatureUpdate {
    bool silicate = true; // species whose temperature changed
    std::int32_t a = 1;   // temperature interval td(a) .. td(a+1)
    double t = 0;         // new temperature [K]
};

// Stores the temperature at which the species emits e [erg s^-1 g^-1 sr^-1] in cell l
// (linear interpolation in its qb table, extrapolated beyond the ends). Inside the critical
// section.
TemperatureUpdate update_temperature(TraceContext& t, std::int32_t l, bool silicate, double e);
// Weight W of one absorbed packet in the counters of a cell whose absorption depth across one
// edge at the wavelength of strongest absorption is tau_c: a counter holds absorbed packets
// times W. With the path-length estimate in every cell (path_length_everywhere): W =
// int(kPathLengthScale/tau_c), at least kMinWeight = 1 (cells with tau_c > 1e6) and at most
// kMaxWeight (cells with tau_c < 1e-9, where the quotient exceeds it; below 1.1e-13 it would
// also leave the 8-byte range).
// Otherwise (the earlier estimator): int(1000/tau_c) in thin cells (tau_c <= 0.01), 1 in thick
// ones.
//
// Why 1e6 and not 1000: a passage at the wavelength of strongest absorption adds about the
// scale times its path in cell edges, but the infrared packets that heat the cold outer dust
// absorb 1e3-1e4 times more weakly, and on a scale of 1000 their passages add a fraction of one
// unit each, rounded to 0 or 1. The rounding is unbiased, yet a cold cell's temperature at
// the moment it re-emits then rests on a handful of units (often none), and its re-emission is
// drawn at that temperature: on the example the SED lost 4 % between 30 and 100 um at 1,500
// packets per bin (1.5 % at 13-30 um), a bias that shrank only as the packets grew. On 1e6
// such passages add hundreds of units.
//
// Range of the 8-byte counters: one passage adds W tau_a, where tau_a is the absorption depth
// of the path travelled in the cell. Across a whole cell tau_a <= sqrt(3) tau_c, so W tau_a
// <= 1e6 sqrt(3); where W = 1 (tau_c > 1e6) the path ends at an interaction after an
// extinction depth of at most -ln(r) <= 37 (r >= 2^-53). A passage thus adds at most 1.8e6 to
// a counter, and a counter overflows (9.2e18) only after 5.3e12 passages through one cell:
// 5,300 per packet at 1e9 packets, whatever the number of cells (216 million in the largest
// grid). A random walk adds W times its share of the diffusion deposit, the absorptions its
// diffusion stands for: a counter holds W times the packets the cell absorbs, and overflows
// only when a cell of tau_c <= 1e6 absorbs 9.2e12 tau_c packets (at 1e9 packets 9,200 tau_c
// absorptions of every packet in that one cell), one of tau_c > 1e6 9.2e18.
inline constexpr double kPathLengthScale = 1e6;
inline constexpr std::int64_t kMinWeight = 1;
inline constexpr std::int64_t kMaxWeight = 1'000'000'000'000'000;
std::int64_t absorption_weight(double tau_c, bool path_length_everywhere);
// Discrete absorption: species by r1, temperature update from the cell's counter. Inside the
// critical section. Where the cell collects path-length deposits (every cell by default, thin
// cells with the earlier estimator) the event adds nothing: the deposits already estimate
// the absorbed energy, the packet's own path up to this point included. Elsewhere it adds one
// packet (W = 1) and the temperature follows from n - 0.5 packets.
TemperatureUpdate absorption_update(TraceContext& t, std::int32_t jf, double mass, double r1,
                                    std::int32_t l, double tau_c);
// Re-emission index drawn with r2 from kappa_nu dB_nu/dT at the updated temperature. Reads
// only read-only tables: any thread, outside the critical section.
std::int32_t reemission_index(const DustOptics& o, const TemperatureUpdate& up, double r2);
// The probabilities with which reemission_index picks each dust row after the update `up`:
// prob[j] for j = 1..kNfd (prob[0] untouched), the share of r2 in [0, 1) that lands on row j.
// Pure (read-only tables): any thread. prob must hold kNfd + 1 values.
void reemission_probabilities(const DustOptics& o, const TemperatureUpdate& up, double* prob);
// The full update followed by the re-emission (both steps, for callers that hold the section).
void absorption(TraceContext& t, std::int32_t& jf, double mass, double r1, double r2,
                std::int32_t l, double tau_c);
// Path-length deposit of one passage through a thin cell with the earlier estimator: W times
// the absorbed fraction 1 - exp(-tau_a) of the whole step to the cell exit, drawn before the
// interaction is known. Any thread (atomic counters).
void absorb_lucy(TraceContext& t, std::int32_t jf, std::int32_t l, double tau_c, double tau_a,
                 double mass);
// Path-length deposit of the path actually travelled in cell l: W times its absorption depth
// tau_a (the unbiased estimate of the absorbed share of the packet, also where the path is
// thick), split between the species by their absorption at the packet's wavelength and
// rounded without bias (two draws). Any thread (atomic counters).
// first_flight: the deposit of a source packet's first flight (to the first-flight counters
// while they are kept apart).
void deposit_path_length(TraceContext& t, std::int32_t jf, std::int32_t l, double tau_c,
                         double tau_a, bool first_flight = false);
// Adds an absorbed energy of `packets` packets to cell l, the share f_si to the silicate
// counter, the rest to carbon, each in units of the cell's weight and rounded without bias
// (two draws). Any thread (atomic counters).
struct AddedUnits {
    std::int64_t si = 0, c = 0; // what was added to the silicate and carbon counters
};
AddedUnits add_absorbed_packets(TraceContext& t, std::int32_t l, double tau_c, double packets,
                                double f_si, bool first_flight = false);
// tau_c of a cell: absorption depth across one edge [cm] at the wavelength of strongest
// absorption, for dust density rho [g/cm^3].
inline double thin_cell_measure(const DustOptics& o, double rho, double edge) {
    return (o.c_abs_si(o.iabs_max) + o.c_abs_ac(o.iabs_max)) * rho * edge;
}
// Path-length (Lucy) mode absorption: counter +1, re-emission at the current temperature.
// Inside the critical section.
void absorption_iter(TraceContext& t, std::int32_t& jf, double mass, double r1, double r2,
                     std::int32_t l);
// Unbiased integer rounding of a non-negative share with a uniform number r in (0, 1]: up with
// probability of the fractional part. Inline: it runs on nearly every crossing of packets and
// rays.
inline std::int64_t round_share(double share, double r) {
    const double n = std::floor(share);
    if (n == share) return static_cast<std::int64_t>(n);
    return static_cast<std::int64_t>(r > (n + 1.0) - share ? n + 1.0 : n);
}

// Modified random walk in a Rosseland-thick region. Returns true (the walk flag) when the
// packet was moved (and re-emitted at a new jf); false leaves everything unchanged. Any
// thread: the deposits are atomic, the temperature update (of cell l, the packet's cell)
// enters the critical section itself. mass [g]: dust mass of cell l; cell: the sub-cube the
// packet is in. The walk's sphere stays inside the box of similar cells around it
// (walk_region) and its deposit is spread over the cells it overlaps (walk_deposit_shares).
// emitted (optional): receives the temperature update whose spectrum drew the new jf.
bool mrw(TraceContext& t, std::int32_t l, std::int32_t& jf, CubePos& c, double mass,
         const CellBox& cell, Vec3& p, Vec3& u, TemperatureUpdate* emitted = nullptr);
// Distance [cm] from p to the nearest face of the cell: 0 on a face (or, by rounding, beyond).
double distance_to_faces(const Vec3& p, const CellBox& cell);

// Relative tolerance of the dust density within which a neighbouring cell counts as the same
// medium for the walk: the opacities per gram are the same everywhere, so cells of equal
// density have equal Rosseland and Planck opacities at equal temperature, and a sphere inside
// such cells diffuses as in a uniform medium. 1e-3 keeps the diffusion time within 0.1 % of
// the uniform sphere's, far below the Monte Carlo noise of any cell. The walk takes the
// temperature of the packet's cell for the whole sphere, as it took it for the whole cell when
// the sphere stayed in one; the cap below keeps the sphere within a few cells of it.
inline constexpr double kWalkDensityTolerance = 1e-3;
// Largest number of cell layers the walk's box grows beyond the packet's cell on each side.
// The search reads up to (2k+1)^3 densities while the jump grows about k-fold, so the number
// of walk steps across a thick region falls about k^2-fold. Measured on WalkBenchmark (50^3
// uniform cells, one thread): k = 2 about 370 packets/s, k = 4 about 620, k = 8 about 700,
// whatever the depth per cell. The returns fall off beyond 4, while a larger sphere takes the
// temperature of the packet's cell over more cells and spreads its deposit's points thinner.
inline constexpr int kWalkLayers = 4;

// The box of whole cells around a packet's cell in which the medium is uniform for the walk:
// every cell of it has the packet cell's sub-cube edge (main cubes of the same refinement)
// and a density within kWalkDensityTolerance of the packet cell's, and it lies in the grid
// (the octant mode's mirror planes included). Cells are addressed by their global sub-cube
// index along each axis, g = (main cube - 1) n + (sub-cube - 1), counted from 0.
struct WalkRegion {
    std::int32_t n = 0;                     // sub-cubes per main-cube edge of the box's cells
    double edge = 0;                        // their edge [cm]
    std::array<std::int32_t, 3> lo{}, hi{}; // first and last global index along each axis
    std::array<double, 3> low_face{};       // low face of the box along each axis [cm]
    double radius = 0;                      // distance from p to the nearest box face [cm]
};
// Grows the box from the packet's cell one layer at a time, always on the side nearest to p
// (the one that limits the sphere), until that side meets a cell of another density or edge,
// the grid's boundary or kWalkLayers layers; the sphere's radius is then p's distance to that
// side (0 for a packet on a face shared with a different cell). cell: the sub-cube the packet
// is in; p may lie on its faces. Reads only the read-only model: any thread.
WalkRegion walk_region(const TransportModel& m, const Vec3& p, const CellBox& cell);
// Cell number of the box cell with global sub-cube indices g (inside the box).
std::int32_t walk_region_cell(const Grid& g, const WalkRegion& w,
                              const std::array<std::int32_t, 3>& gi);

// The share of the walk's deposit each cell of the box receives: the mean time a packet
// diffusing from the centre p of a sphere of radius R spends at distance s before it first
// reaches the surface is the Green's function of the sphere, G(s) ~ 1/s - 1/R (its integral
// over the sphere, R^2/(6D), is the mean escape time); a cell receives the integral of G over
// its part of the sphere. The integral is taken on kWalkPoints fixed points of equal weight
// (shells at the mid-points of equal shares of G's radial distribution, 3x^2 - 2x^3, each
// with a spiral set of directions turned from shell to shell); a sphere inside one cell gives
// all to that cell. Fills `out` in the order of the points (first the cell of the innermost
// point), every cell once; returns the number of cells. Any thread.
inline constexpr int kWalkShells = 4;
inline constexpr int kWalkDirections = 32;
inline constexpr int kWalkPoints = kWalkShells * kWalkDirections;
struct WalkShare {
    std::int32_t l = 0; // cell
    double share = 0;   // its share of the deposit (the shares sum to 1)
};
int walk_deposit_shares(const Grid& g, const WalkRegion& w, const Vec3& p,
                        std::array<WalkShare, kWalkPoints>& out);

// PAH test of the first absorption of a packet in cell iuw; inside the critical section.
// Sets pah_flag when the absorption is taken by a PAH and records the event.
void pahabs(TransportShared& sh, const DustOptics& o, std::int32_t jf, std::int32_t iuw, double r,
            std::int32_t& pah_flag);

// --- the packet and its events ------------------------------------------------------------

// What the light of a packet is now. Source light stays source light through scatterings; an
// absorption by grains (or a random walk) turns it into dust emission.
enum class Light : std::uint8_t {
    Direct,    // from the source, never scattered
    Scattered, // source light after at least one scattering
    Dust,      // re-emitted by grains
    Pah,       // emitted by PAHs (the re-emission pass)
};

// One packet: where it is, where it goes, at which wavelength, and what happened to it.
struct Packet {
    Ray ray;                     // position [cm, grid frame], unit direction, main-cube position
    std::int32_t jf = 0;         // dust wavelength index (1..511)
    std::int32_t ifr = 0;        // source bin it was launched in (0: not launched from the source)
    Light light = Light::Direct; // what the light is now
    std::int32_t nscat = 0;      // scatterings
    std::int32_t nabs = 0;       // discrete absorptions (the PAH test looks at the first one)
    std::int32_t reemitted = 0;  // new wavelengths from absorptions and random walks
    std::int32_t steps = 0;      // escape tests passed (the outer steps of the path)
    double tau_v = 0;            // visual extinction depth travelled (the gas test reads it)
    double weight = 1;           // energy in units of the packet energy epak (the observing
                                 // pass's packets carry unequal energies; 1 in the transport)
    bool ended = false;          // absorbed by gas or by a PAH (or, observing, by anything)
    // The temperature update whose kappa_nu dB_nu/dT spectrum drew jf at the last re-emission
    // after an absorption or a walk (emitted_known: such an update drew it; false after a
    // re-emission in path-length mode, which draws from other tables). Estimators read it to
    // use the whole re-emission spectrum instead of the one row drawn from it.
    TemperatureUpdate emitted;
    bool emitted_known = false;
    Vec3& p() { return ray.p; }
    Vec3& u() { return ray.u; }
    const Vec3& p() const { return ray.p; }
    const Vec3& u() const { return ray.u; }
    // A packet counted in the source spectra when it escapes: never re-emitted and launched
    // from the source.
    bool star() const { return reemitted <= 0 && ifr != 0; }
};

// A packet as it leaves the source (or, in the PAH pass, a cell) at position p in direction u.
Packet make_packet(const Vec3& p, const Vec3& u, std::int32_t jf, std::int32_t ifr, Light light);

// How a scattering sent the packet on: the phase function it was drawn from.
struct Scattering {
    Vec3 u_in{};           // direction before the scattering
    double g = 0;          // Henyey-Greenstein asymmetry of the scattering species
    bool isotropic = true; // i_iso = 0: the new direction is isotropic whatever g
};

// An estimator: receives the events of every packet's path. Called on the tracing thread (any
// thread, concurrently: an estimator keeps per-thread accumulators or updates shared sums
// atomically); it must draw no random number and must not change the packet. The position of
// an event is the packet's position after it (the interaction point), its direction the new
// one where already drawn. Energies are the packet energy epak [erg/s].
class Estimator {
  public:
    virtual ~Estimator() = default;
    // A packet leaves the source isotropically (directed: toward a cell, in the PAH pass).
    virtual void source_emission(int tid, const Packet& pk, bool directed) {}
    // A scattering at pk's position; the new direction is not yet known to the estimator.
    virtual void scattering(int tid, const Packet& pk, const Scattering& how) {}
    // An absorption by grains at pk's position, re-emitted isotropically at pk.jf.
    virtual void reemission(int tid, const Packet& pk) {}
    // A random walk ended at pk's position; the packet leaves isotropically at pk.jf.
    virtual void walk_exit(int tid, const Packet& pk) {}
    // PAH emission: a packet leaves a cell centre isotropically at pk.jf.
    virtual void pah_reemission(int tid, const Packet& pk) {}
    // The packet leaves the model through the faces flagged in low / high.
    virtual void escape(int tid, const Packet& pk, const std::array<bool, 3>& low,
                        const std::array<bool, 3>& high) {}
};

// The one place where the path reports its events: a list of estimators, called in the order
// they were added. Attach before the transport starts; the list is read-only while packets fly.
class PathEvents {
  public:
    void add(Estimator& e) { list_.push_back(&e); }
    void source_emission(int tid, const Packet& pk, bool directed) const {
        for (Estimator* e : list_)
            e->source_emission(tid, pk, directed);
    }
    void scattering(int tid, const Packet& pk, const Scattering& how) const {
        for (Estimator* e : list_)
            e->scattering(tid, pk, how);
    }
    void reemission(int tid, const Packet& pk) const {
        for (Estimator* e : list_)
            e->reemission(tid, pk);
    }
    void walk_exit(int tid, const Packet& pk) const {
        for (Estimator* e : list_)
            e->walk_exit(tid, pk);
    }
    void pah_reemission(int tid, const Packet& pk) const {
        for (Estimator* e : list_)
            e->pah_reemission(tid, pk);
    }
    void escape(int tid, const Packet& pk, const std::array<bool, 3>& low,
                const std::array<bool, 3>& high) const {
        for (Estimator* e : list_)
            e->escape(tid, pk, low, high);
    }

  private:
    std::vector<Estimator*> list_;
};

// The escape counts: every escaping packet in its |cos theta| direction bin and through the
// faces it left by, in the source spectra (star packets, row = source bin) or the dust spectra
// (row = dust wavelength index). Any thread (atomic counters).
class EscapeBins final : public Estimator {
  public:
    EscapeBins(const EscapeCounts& bins, TransportShared& sh) : bins_(bins), sh_(sh) {}
    void escape(int tid, const Packet& pk, const std::array<bool, 3>& low,
                const std::array<bool, 3>& high) override;

  private:
    const EscapeCounts& bins_; // dirthet
    TransportShared& sh_;
};

// --- path and escape -----------------------------------------------------------------------

// Escape step: when the packet lies on or beyond the outer boundary, reports its escape and
// returns true.
bool icheck_leave(TraceContext& t, const Packet& pk);

// Follows one packet until it escapes or is absorbed by gas or PAHs (or is lost). Any thread,
// each with its own context; it enters the critical section for every discrete absorption.
void go_trace(TraceContext& t, Packet& pk);
// Follows one packet of the observing pass (t.m.observing) until it leaves the model or is
// absorbed, reporting each scattering to t.events. Writes nothing shared; any thread, each
// with its own context.
void fly_observing_packet(TraceContext& t, Packet& pk);

// Direction of the run's source packet number `index` (counted from 0 in launch order) from
// the Sobol' sequence with the run's random shift: uniform over the sphere (over the first
// octant in octant mode), and spread over the sky far more evenly than independent
// directions. Pure; any thread.
Vec3 stratified_direction(std::uint64_t index, const DigitalShift& shift, bool octant);

// The count of the transport's progress table: dusty cells that a grain species has not
// absorbed in yet (a cell untouched by both counts twice), counting the first flights kept
// apart. During a transport the counters only grow, so a cell once touched stays touched: the
// first count passes over every cell and keeps the untouched ones as bits (one per cell and
// species: 7 MB for 28 million cells), and each later count looks at those alone. Use one
// object per transport, between its parallel regions (the count itself runs on the thread
// team; the counters must not be written meanwhile).
class UntouchedCells {
  public:
    std::int64_t count(const TransportShared& sh, const CellFields& m, std::int32_t ncells,
                       double simass, double acmass);

  private:
    std::vector<std::uint64_t> si_, c_; // bit l - 1: cell l untouched (after the first count)
    bool counted_ = false;
};

// Emits all source packets, bin after bin, on the thread team, with the progress table and
// the summary lines; the escape counts and any further estimators in `extra` receive the
// events. Stops raised by any thread end the run after the region. Main thread, outside any
// parallel region.
void traceopenmp(State& s, const std::vector<Estimator*>& extra = {});

// Refuses dust tables that the scattering would stop on hours into a run: with i_iso = 1
// every asymmetry parameter must satisfy |g| < 1.
void check_asymmetry_parameters(const DustOptics& o, const DustGrid& d, const RunSwitches& sw);

// Number of worker threads the transport runs with: what OpenMP offers, at most the number
// of random streams (with the shared generator, whatever OpenMP offers).
int transport_threads(const RandomSource& rng);

} // namespace mc
