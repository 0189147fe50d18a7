// Photon transport: the parallel launcher of the source packets, the path of one packet from
// sub-cube face to sub-cube face, its interactions (scattering, absorption with immediate
// re-emission after Bjorkman & Wood, the path-length deposit of Lucy in thin cells, the
// modified random walk in thick cells, PAH absorption events) and its escape.
//
// Data separation. While packets fly, the model (grid, densities, opacity and temperature
// tables, the run record) is read-only and reached through `const Parameter&`. Everything the
// threads change goes through `TransportShared`, whose every member says how it may be touched:
// atomically from any thread, or only inside the one process-wide critical section (the
// unnamed `omp critical` of the temperature updates and the PAH test).
//
// Order of the draws of one packet (each from the calling thread's own stream, so that a run
// with one thread is reproducible bit for bit):
//   launch:            r1 (cos theta), r2 (azimuth)
//   every cell step:   [gas r, only with gas on] -> interaction r
//                      -> [thin cell, tau >= 1e-9: silicate then carbon rounding r of the
//                          path-length deposit, each only for a species that absorbs]
//   on an interaction: random walk in a thick cell: diffusion-time r, silicate and carbon
//                          rounding r, species r1, re-emission r2, direction r3, r4;
//                      otherwise r2 (scatter or absorb), then
//                        scattering: [i_iso > 0: ra, rb, rc (species of g)]
//                        absorption: r3 (PAH test), r4 (species), r5 (re-emission),
//                                    [i_iso > 0: r1, r2 new direction]
//                      then [i_iso = 0: r1, r2 isotropic new direction]
#pragma once

#include "state/state.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

namespace mc {

using Vec3 = std::array<double, 3>;

// Constants of the transport, single-precision values as the model has always used them.
inline constexpr double kDirFloor = static_cast<double>(1e-10f);   // smallest |u| component
inline constexpr double kStepFrac = static_cast<double>(0.99999f); // a: escape test, short steps
inline constexpr double kLowFrac = 1.0013580322265625e-5;          // b = 1 - a
inline constexpr double kThinCell = static_cast<double>(0.01f);    // thin-cell threshold tau_c
inline constexpr double kTauMin = static_cast<double>(1e-9f);      // smallest interacting tau
inline constexpr double kPlaneTol = static_cast<double>(1e-5f);    // plane tolerance [cm]
inline constexpr double kSubTol = 1e-5;                            // sub-cube face tolerance
inline constexpr double kGIso = static_cast<double>(1e-20f);       // |g| below: isotropic

// Position of a packet relative to the main-cube planes.
struct CubePos {
    std::array<std::int32_t, 3> idx{1, 1, 1};  // main cube (i, j, k)
    std::array<std::int32_t, 3> flag{0, 0, 0}; // 1: snapped onto a plane normal to that axis
};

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

// Everything the transport threads update in the shared state, with the only ways to do it.
// The per-cell pointers are 1-based views (element l of cell l).
class TransportShared {
  public:
    explicit TransportShared(State& s);

    // Adds w to cell l's silicate / carbon counter [weighted packets]; any thread (atomic).
    // Returns the counter after the addition.
    std::int64_t add_nabssi(std::int32_t l, std::int64_t w) {
        return detail::fetch_add(p_.nabssi(l), w);
    }
    std::int64_t add_nabsc(std::int32_t l, std::int64_t w) {
        return detail::fetch_add(p_.nabsc(l), w);
    }
    // Current counter of cell l [weighted packets]; any thread (atomic load).
    std::int64_t nabssi(std::int32_t l) const { return detail::load(p_.nabssi(l)); }
    std::int64_t nabsc(std::int32_t l) const { return detail::load(p_.nabsc(l)); }
    // Addresses of cell l's two counters, for a prefetch only (never dereferenced through
    // these); any thread.
    const std::int64_t* nabssi_address(std::int32_t l) const { return &p_.nabssi(l); }
    const std::int64_t* nabsc_address(std::int32_t l) const { return &p_.nabsc(l); }
    // Counts one absorption / scattering event in cell l; any thread (atomic).
    void count_iabs(std::int32_t l) { detail::fetch_add(p_.iabs(l), 1); }
    void count_isca(std::int32_t l) { detail::fetch_add(p_.isca(l), 1); }
    // Species temperatures of cell l [K]. Loads: any thread (atomic). Stores: inside the
    // critical section only (atomic store, so that readers outside it see whole values).
    double tsi(std::int32_t l) const { return detail::load(p_.tsi(l)); }
    double tc(std::int32_t l) const { return detail::load(p_.tc(l)); }
    void set_tsi(std::int32_t l, double t) { detail::store(p_.tsi(l), t); }
    void set_tc(std::int32_t l, double t) { detail::store(p_.tc(l), t); }
    // PAH marker of cell l (non-zero: no PAHs); any thread (atomic load).
    bool no_pah(std::int32_t l) const { return any_no_pah_ && detail::load(p_.inopah(l)) != 0; }
    bool any_no_pah() const { return any_no_pah_; }
    // Marks cell l as holding no PAHs (destroyed). Serial code between parallel regions only:
    // the flag below is read by every thread without synchronisation while packets fly.
    void mark_no_pah(std::int32_t l) {
        p_.inopah(l) = 1;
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

    // PAH event tables, inside the critical section only.
    Parameter& pah_counts() { return p_; }
    PahEvents& pah_events() { return e_; }

  private:
    Parameter& p_;
    PahEvents& e_;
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

// What one worker thread needs to trace packets: the read-only model, the shared updates,
// its own random stream and its own copy of the run record.
struct TraceContext {
    TraceContext(State& s, const RunRecord& rr, int tid, TransportShared& sh);
    const Parameter& m;   // read-only while threads run
    const Constants& con; // read-only (y_mrw, cc3)
    TransportShared& sh;
    RandomSource& rng;
    RunRecord rr;               // the thread's own copy
    int tid;                    // thread number (counted from 0): the random stream drawn from
    std::int64_t crossings = 0; // cell steps traced by this context
    double draw() { return rng.get_random(tid); }
};

// --- cell face geometry -------------------------------------------------------------------
// Pure functions of the grid and their arguments; any thread.

// Finds the main cube of p and snaps a coordinate lying within the plane tolerance of a
// main-cube boundary plane onto it (flag 1 for the first such axis only).
void check_near_border_gw(Vec3& p, CubePos& c, const RunRecord& rr);
// Exit point e of the straight path from the current sub-cube; may snap p onto a sub-cube face.
void get_ep(Vec3& p, Vec3& e, const Vec3& u, const CubePos& c, const RunRecord& rr,
            const Parameter& m);
// Octant mode: reflects the packet at the planes x = 0, y = 0, z = 0.
void mirror(Vec3& p, Vec3& u, const RunRecord& rr, CubePos& c);
// Distance from p to the nearest face of its sub-cube [cm].
double get_r0diff(Vec3& p, const CubePos& c, const RunRecord& rr, const Parameter& m);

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
// Weight of one absorbed packet in a cell of thin-cell measure tau_c: int(1000/tau_c) for
// thin cells, 1 otherwise. 8-byte: thin cells reach 1e12.
std::int64_t absorption_weight(double tau_c);
// Discrete absorption: species by r1, counter and temperature update. Inside the critical
// section. Thin cells (tau_c <= 0.01) add no weight: their counter holds the path-length
// deposits, which already estimate the absorbed energy.
TemperatureUpdate absorption_update(TraceContext& t, std::int32_t jf, double mass, double r1,
                                    std::int32_t l, double tau_c);
// Re-emission index drawn with r2 from kappa_nu dB_nu/dT at the updated temperature. Reads
// only read-only tables: any thread, outside the critical section.
std::int32_t reemission_index(const Parameter& m, const RunRecord& rr, const TemperatureUpdate& up,
                              double r2);
// The full update followed by the re-emission (both steps, for callers that hold the section).
void absorption(TraceContext& t, std::int32_t& jf, double mass, double r1, double r2,
                std::int32_t l, double tau_c);
// Path-length deposit of one passage through a thin cell; any thread (atomic counters).
void absorb_lucy(TraceContext& t, std::int32_t jf, std::int32_t l, double tau_c, double tau_a,
                 double mass);
// Path-length (Lucy) mode absorption: counter +1, re-emission at the current temperature.
// Inside the critical section.
void absorption_iter(TraceContext& t, std::int32_t& jf, double mass, double r1, double r2,
                     std::int32_t l);
// Unbiased integer rounding of a non-negative share with a uniform number r in (0, 1].
std::int64_t round_share(double share, double r);

// Modified random walk in a Rosseland-thick cell. Returns true (the walk flag) when the
// packet was moved (and re-emitted at a new jf); false leaves everything unchanged. Any
// thread: the deposits are atomic, the temperature update enters the critical section itself.
// mass [g], d (the straight path through the cell) [cm].
bool mrw(TraceContext& t, std::int32_t l, std::int32_t& jf, CubePos& c, double mass, double d,
         Vec3& p, Vec3& u);

// PAH test of the first absorption of a packet in cell iuw; inside the critical section.
// Sets pah_flag when the absorption is taken by a PAH and records the event.
void pahabs(TransportShared& sh, const Parameter& m, std::int32_t jf, std::int32_t iuw, double r,
            std::int32_t& pah_flag);

// --- path and escape -----------------------------------------------------------------------

// Counts an escaped packet (atomically; any thread) and returns true when p lies on or beyond
// the outer boundary.
// reemitted: the number of times the packet got a new wavelength (absorption or walk);
// only a packet never re-emitted and launched from the source (ifr != 0) is a star packet.
bool icheck_leave(TraceContext& t, const Vec3& p, const Vec3& u, std::int32_t reemitted,
                  std::int32_t jf, std::int32_t ifr);

// Follows one packet until it escapes or is absorbed by gas or PAHs (or is lost). Any thread,
// each with its own context; it enters the critical section for every discrete absorption.
void go_trace(TraceContext& t, std::int32_t& jf, std::int32_t ifr, Vec3& p, Vec3& u,
              std::int32_t& nscat);

// Emits all source packets, bin after bin, on the thread team, with the progress table and
// the summary lines. Stops raised by any thread end the run after the region. Main thread,
// outside any parallel region.
void traceopenmp(State& s, const RunRecord& rr);

// Refuses dust tables that the scattering would stop on hours into a run: with i_iso = 1
// every asymmetry parameter must satisfy |g| < 1.
void check_asymmetry_parameters(const Parameter& m);

// Number of worker threads the transport runs with: what OpenMP offers, at most the number
// of random streams (with the shared generator, whatever OpenMP offers).
int transport_threads(const State& s);

} // namespace mc
