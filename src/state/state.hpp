// The shared simulation state of `mc`: the module `parameter` as parts named for what they hold
// (grid geometry, per-cell fields, spectral grids, dust optics, escape counts, results, run
// monitors and switches), `constants`, `source_parameter` and the PAH event tables. Every stage
// receives the parts it reads by reference (the driver hands the whole `State` only to the
// stages that fill many parts); there are no hidden globals, so a test can build a tiny model
// and run one routine on it.
#pragma once

#include "random/random_streams.hpp"
#include "space/grid.hpp"
#include "state/arrays.hpp"

#include <cstdint>
#include <memory>

namespace mc {

// Fixed capacities of the model.
inline constexpr int kNf = 255;              // source frequency bins
inline constexpr int kNfd = 511;             // dust wavelength grid points
inline constexpr int kNtd = 512;             // temperature grid points
inline constexpr int kNdir = 9;              // escape direction bins (|cos theta|)
inline constexpr int kNmrw = 1000;           // random-walk diffusion table
inline constexpr int kNgas = 881;            // gas opacity table
inline constexpr int kNpar = 22;             // model parameters of the density model
inline constexpr int kNpahEvents = 30000000; // PAH absorption event tables

// Density model number and its parameters, as read from the parameter file.
struct ModelInput {
    std::int32_t model = 0;      // density model number
    std::int32_t npar = 0;       // number of model parameters
    FixedArray<double, kNpar> p; // p(1) .. p(22)
};

// --- The model's state, in parts named for what they hold -------------------------------
// Each stage takes only the parts it reads, `const` where it only reads them; `Parameter`
// below owns them all (it is the one object the driver builds) and converts to any of them.

// Per-cell fields (allocspace), 54 bytes per cell, indexed by the cell number lp = 1..isumuw.
struct CellFields {
    Array1<double> tsi;           // silicate grain temperature [K]
    Array1<double> tc;            // carbon grain temperature [K]
    Array1<std::int64_t> nabsc;   // weighted packet count absorbed by carbon
    Array1<std::int64_t> nabssi;  // weighted packet count absorbed by silicate
    Array1<std::int32_t> iabs;    // absorption events
    Array1<std::int32_t> isca;    // scattering events
    Array1<std::int32_t> iabspah; // PAH absorption events
    Array1<double> dicht;         // dust mass density [g/cm^3]
    Array1<std::int16_t> inopah;  // 1: PAHs destroyed in this cell
    bool cells_allocated = false; // allocspace has run (it may run once only)
};

// Source spectrum and its packets.
struct SourceSpectrum {
    std::int32_t iquelle = 0;             // source kind
    double lquelle = 0;                   // luminosity [erg/s]
    double tstar = 0;                     // source temperature [K]
    double dist = 0;                      // observer distance (pc in the file, cm after reading)
    std::int32_t nzyk = 0;                // packets per source bin
    FixedArray<std::int32_t, kNf> ivnzyk; // packets of each source bin
    double epak = 0;                      // energy of one packet [erg/s]
    FixedArray<double, kNf> fr, dfr, wel, welmu; // frequency [Hz], width [Hz], wavelength [cm, um]
};

// Dust wavelength grid (decreasing wavelength).
struct DustGrid {
    FixedArray<double, kNfd> fd, fd3, dfd, weld, welmud;
    FixedArray<std::int32_t, kNf> jd; // dust grid index of each source bin
    std::int32_t krit = 0;
};

// Dust optics on the dust grid (cross-sections per gram of dust [cm^2/g]) and the temperature
// tables of the two grain species.
struct DustOptics {
    FixedArray<double, kNfd> c_abs_ac, c_abs_si, c_ext_ac, c_ext_si, c_sca_ac, c_sca_si;
    FixedArray<double, kNfd> c_gas, g_ac, g_si, c_abs_pah, qpahd;
    std::int32_t ivisd = 0;    // dust grid index of the visual wavelength
    std::int32_t iabs_max = 0; // dust grid index of the largest absorption cross-section
    double cext_v = 0;         // visual extinction cross-section per gram of dust
    FixedArray<double, kNgas> k_gas, wel_gas;
    FixedArray<double, kNtd> td, qbc, qbsi, qsbc, qsbsi, c_planck, c_ross;
    FixedArray2<float, kNtd, kNfd> sumqsbc, sumqsbsi; // temperature index first
    double qmrn = 3.5; // size-distribution exponent (lowered by 1 on reading)
    double acmass = 0, simass = 0, vsgmass = 0, pahmass = 0; // mass fractions of the dust
};

// Efficiency tables of the grain model (table grid, decreasing wavelength).
struct GrainTables {
    std::int32_t mm = 0;                         // wavelengths of the efficiency table
    std::int32_t lr = 0;                         // grain radii of the efficiency table
    std::int32_t kvis = 0;                       // table index next to 0.55 micrometres
    Array1<double> amrn;                         // grain radii [cm], 1..lr
    Array1<double> welmrn, frmrn, fr3mrn;        // table wavelength [cm], frequency, its cube
    Array1<double> dfrmrn;                       // frequency width of each table point [Hz]
    Array1<double> k_abs_ac, k_sca_ac, g_ac_mrn; // size-averaged carbon opacities, mean g
    Array1<double> k_abs_si, k_sca_si, g_si_mrn; // the same for silicate
    Array1<double> qpah, k_abs_pah;              // PAH efficiency and opacity on the table grid
};

// The PAH molecule.
struct PahMolecule {
    double zhpah = 0; // hydrogen atoms of one PAH
    double xatom = 0; // atoms of one PAH
    double ecr = 0;   // energy proportional to the carbon atoms [erg]
    double arad = 0;  // PAH radius [cm]
};

// Escape counts of the packets per wavelength, direction bin and grid face.
struct EscapeCounts {
    FixedArray2<std::int32_t, kNfd, kNdir> iphs, iphd;
    FixedArray2<std::int32_t, kNfd, 3> iphs0, iphsmax, iphd0, iphdmax;
    std::int32_t nphot = 0;
    FixedArray<double, kNdir + 1> dirthet; // direction bin edges in |cos theta|
    std::int32_t jth = 0;
    FixedArray<double, kNdir> cc4; // flux scale factor of each direction bin
};

// Results output (written once by toutput on the main thread, after the transport).
struct ResultsSummary {
    FixedArray<std::int32_t, kNdir> letztd; // last dust row with escapes per direction bin, or 0
    FixedArray<std::int32_t, kNdir> letzts; // last source bin with star escapes per bin, or 0
    // Per low / high face: first the fraction of the sky the face covers seen from the source,
    // then its flux factor [Jy per (erg/s/Hz)]: F = N epak factor / dnu.
    FixedArray<double, 3> ang_section0, ang_sectionmax;
    FixedArray<double, 3> z_nd0, z_ndmax; // dust-free star packets per source bin through a face
    FixedArray<double, kNdir> z_ndthet;   // dust-free star packets per source bin and direction
    // Effective optical depth -ln(N / N_dust-free) per source bin (rows 1..255) and face or
    // direction bin.
    FixedArray2<double, kNfd, 3> tau_eff0, tau_effmax;
    FixedArray2<double, kNfd, kNdir> tau_eff;
};

// Run monitors.
struct RunMonitors {
    double tmax = 0;          // highest dust temperature so far [K]
    std::int32_t iabsgas = 0; // packets absorbed by gas
    std::int32_t ispah = 0;   // PAH absorption events
    std::int32_t itdisk = 0;  // iteration flag read by the results output
    std::int64_t nlost = 0;   // packets ended because their position became NaN
    std::int64_t ncross = 0;  // cell steps of all packets traced so far (performance figure)
};

// Switches and settings from the parameter file, and the model's totals.
struct RunSwitches {
    std::int32_t ibug = 0, iblack = 0;
    ModelInput input;
    std::int32_t lac = 0, lec = 0, lasi = 0, lesi = 0, jmrn = 0, i_iso = 0;
    std::int32_t jpah = 0, jvsg = 0, jgas = 0;
    double zcpah = 0, hydpah = 0, abupah = 0, abuvsg = 0;
    std::int32_t klump = 0, nklump = 0;
    std::int32_t old_random = 0, iter_luci = 0, n_luci = 0;
    double cl_mass = 0; // total dust mass of the model [g]
    double rhomin = 0;  // density threshold of the results output [g/cm^3]
    // Modified random walk in Rosseland-thick cells; off (mc --no-random-walk) every packet
    // takes ordinary steps, the exact and slow transport a thick model is validated against.
    bool random_walk = true;
    // Where the path-length estimate of the absorbed energy is collected. On (the default):
    // in every cell, from every passage of every packet, so that a cell's temperature follows
    // from all the packets that cross it. Off (mc --discrete-thick-cells): only in cells whose
    // absorption depth across one edge at the wavelength of strongest absorption is at most
    // 0.01; thicker cells then count their discrete absorptions only. That earlier estimator
    // makes a cell that catches one or two packets re-emit at a one-packet temperature, far
    // too hot, and the SED of an optically thick model then depends on the packet count; it
    // is kept for comparison.
    bool path_length_everywhere = true;
    // Source packets leave in the directions of a randomly shifted Sobol' sequence over the
    // whole run (the default) rather than in independently drawn ones: a small patch of the
    // sky then receives nearly its exact share of packets from bins spread evenly over the
    // spectrum, and the few cells of the lit inner wall get temperatures far less noisy.
    // mc --discrete-thick-cells runs the earlier transport whole and turns it off.
    bool stratified_launch = true;
    // The source's direct heating of every cell is computed by rays from the source after the
    // transport, in place of the path-length deposits of the source packets' first flights,
    // whose counting noise (a few dozen packets per cell of the lit inner wall) it removes.
    // Needs the path-length estimate in every cell and no gas absorption (whose test depends on
    // each step's boundaries); off (mc --counted-direct-heating) the first flights count as
    // before.
    bool traced_direct_heating = true;
};

// Whether the transport of a model with these switches computes the direct heating by rays.
inline bool direct_heating_traced(const RunSwitches& sw) {
    return sw.traced_direct_heating && sw.path_length_everywhere && sw.jgas != 1;
}

// Module `parameter`: the owner of all parts. Stages should take the parts they read rather
// than the whole; a `Parameter&` converts to a reference to any of its parts.
struct Parameter : Grid,
                   CellFields,
                   SourceSpectrum,
                   DustGrid,
                   DustOptics,
                   GrainTables,
                   PahMolecule,
                   EscapeCounts,
                   ResultsSummary,
                   RunMonitors,
                   RunSwitches {};

// Module `constants`.
struct Constants {
    double cc3 = 0;                 // copies of the computed volume in the whole model
    FixedArray<float, kNmrw> y_mrw; // random-walk diffusion table
};

// Module `source_parameter`: scratch values of the source spectrum set-up.
struct SourceParameter {
    double xalt = 0;
    double quant = 0;
};

// PAH absorption events recorded during the transport, in the order of recording (1-based
// tables of capacity mpabs). Written only inside the transport's critical section; read by the
// PAH re-emission pass. The tables are allocated once, untouched (their pages are only mapped
// as events arrive), when the first transport with PAHs starts.
struct PahEvents {
    std::int32_t mpabs = kNpahEvents;           // capacity of each table
    std::int32_t iwp = 0;                       // distinct cells with at least one PAH absorption
    std::unique_ptr<std::int32_t[]> lp_zu_iwp_; // cells in the order of their first event
    std::unique_ptr<std::int32_t[]> ipahlp_;    // cell of event n
    std::unique_ptr<std::int32_t[]> ipahfr_;    // dust wavelength index of event n
    bool allocated() const { return ipahlp_ != nullptr; }
    void allocate() {
        if (allocated()) return;
        const auto n = static_cast<std::size_t>(mpabs);
        lp_zu_iwp_ = std::make_unique_for_overwrite<std::int32_t[]>(n);
        ipahlp_ = std::make_unique_for_overwrite<std::int32_t[]>(n);
        ipahfr_ = std::make_unique_for_overwrite<std::int32_t[]>(n);
    }
    std::int32_t& lp_zu_iwp(std::int32_t i) { return lp_zu_iwp_[static_cast<std::size_t>(i - 1)]; }
    std::int32_t& ipahlp(std::int32_t n) { return ipahlp_[static_cast<std::size_t>(n - 1)]; }
    std::int32_t& ipahfr(std::int32_t n) { return ipahfr_[static_cast<std::size_t>(n - 1)]; }
    std::int32_t lp_zu_iwp(std::int32_t i) const {
        return lp_zu_iwp_[static_cast<std::size_t>(i - 1)];
    }
    std::int32_t ipahlp(std::int32_t n) const { return ipahlp_[static_cast<std::size_t>(n - 1)]; }
    std::int32_t ipahfr(std::int32_t n) const { return ipahfr_[static_cast<std::size_t>(n - 1)]; }
};

// The whole process-wide state. Large (a few MB of fixed tables): create it on the heap.
struct State {
    Parameter par;
    Constants con;
    SourceParameter spar;
    PahEvents pah;    // PAH absorption events of the transport
    RandomSource rng; // the per-thread streams (or the shared generator when old_random = 1)
};

} // namespace mc
