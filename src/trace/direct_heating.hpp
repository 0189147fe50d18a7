// The source's direct heating without counting noise.
//
// The unscattered light of the point source is absorbed along straight rays, and the dust
// mixture (silicate, carbon and, in the transport of a model with PAHs, the PAHs' extinction) is
// the same in every cell. Along any ray the share of the source's light that species s absorbs
// between the dust columns S0 and S1 [g/cm^2] from the source is therefore F_s(S0) - F_s(S1)
// with one function of the column,
//     F_s(S) = sum_j w_j (kappa_abs,s,j / kappa_ext,j) exp(-kappa_ext,j S),
// where w_j is the share of the source luminosity at frequency j (the source's spectrum sampled
// finely, see source_light_table) and kappa_ext,j the extinction per gram of dust. A fine set of
// rays from the source then gives every lit cell its direct heating without the randomness of where
// each packet interacts; what remains is the sampling of the cells by the rays (at the example's
// inner radius 4.5 rays cross each cell edge; in optically thin cells a ray's deposit scatters with
// its chord as a first flight's does, so at more packets than rays the counted first flights are
// the smoother).
//
// How this replaces the transport's counting without changing the energy balance: every source
// packet still flies, interacts, is absorbed and re-emitted as before, so the packets carry
// exactly the energy they always did. What changes is only the estimate of the energy each cell
// absorbed: the path-length deposits of the source packets' first flights (the path from the
// source to the first interaction) are collected apart during the transport
// (`FirstFlightCounters`, read together with the cell counters by the temperature updates while
// packets fly), and afterwards the rays' direct heating takes their place in the counters. With
// the launched light (launched_light_table) the expectation of a first flight's deposit in a
// cell is exactly F_s(S0) - F_s(S1) per unit of its energy, so the counters stay unbiased
// estimates of what the packets absorbed while the direct heating no longer depends on the
// packet count; the tests check the rays against the first flights that way. For this to hold
// the transport lets no first flight start a random walk (a walk stands in for the path to the
// interaction point and would make the first flight's deposit depend on the cell's temperature).
// A run uses the source's own spectrum (source_light_table) instead: the counters then hold the
// direct heating of the light the source emits rather than of its 255 bins, and the energy the
// packets carried differs from what the counters hold by the difference of the two absorbed
// shares (0.1 % of the luminosity on the shared exact shells). The observers see the direct
// light from the source's own spectrum too, so their total is closer to the luminosity this way:
// what the bins' light wrongly passes through the dust is the far ultraviolet that the true
// spectrum deposits at the wall.
#pragma once

#include "trace/trace.hpp"

#include <cstdint>
#include <vector>

namespace mc {

// The functions of the dust column S [g/cm^2] that the rays need, for one dust mixture:
// F_si(S), F_c(S) (the share of the source's light silicate / carbon absorb beyond S), the
// share T(S) still unscattered and unabsorbed, and the absorption per unit column relative to
// its value at S = 0, H(S) = -(dF_si/dS + dF_c/dS) / (the same at 0).
struct DirectAbsorption {
    double beyond_si = 0, beyond_c = 0, transmitted = 0, heating = 0;
};

// DirectAbsorption as a function of the column, tabulated on a logarithmic grid with the
// derivatives (cubic Hermite interpolation: relative errors below 1e-7 in the values, 1e-5 in a
// thin segment's difference), a Taylor series below the first node, 0 beyond the last.
// Read-only after construction: any thread.
class DirectAbsorptionTable {
  public:
    // shares[j] (j = 1..n, [0] unused): share of the source luminosity in row j, a dust row or
    // a sample of the spectrum (they are normalised here to sum to 1); kappa_ext[j], kappa_si[j],
    // kappa_c[j]: extinction and the two species' absorption per gram of dust [cm^2/g].
    DirectAbsorptionTable(const std::vector<double>& shares, const std::vector<double>& kappa_ext,
                          const std::vector<double>& kappa_si, const std::vector<double>& kappa_c);
    DirectAbsorption at(double sigma) const;

  private:
    static constexpr int kFunctions = 4;
    static constexpr int kPerDecade = 128;
    static constexpr double kMinDepth = 1e-6; // kappa_max S at the first node
    static constexpr double kMaxDepth = 60.0; // kappa_min S at the last node
    double sigma_lo_ = 0, log_lo_ = 0, per_step_ = 0;
    int nodes_ = 0;
    // Per function: the values and d/d(ln S) at each node; the Taylor terms at S = 0.
    std::vector<double> f_[kFunctions], df_[kFunctions];
    double f0_[kFunctions]{}, f1_[kFunctions]{}, f2_[kFunctions]{};
};

// The table of the light the transport launches: the extinction of the mixture (PAHs included
// when m.pah_opacity) and the dust rows' shares of the luminosity as the packets carry it (the
// packets of each source bin at its dust row). Rays with this table give exactly the
// expectation of the first flights' deposits.
DirectAbsorptionTable launched_light_table(const TransportModel& m);

// The table of the source's own light: L_nu (source_lnu) at every frequency the efficiency
// table t covers, with the grains' cross-sections interpolated between the table's points
// linearly in frequency (as the dust rows' are formed, so at each dust row they are the
// transport's) and the PAHs' between the dust rows (beyond them from the table). Why this and
// not the launched light: each source bin launches all its light at one wavelength, and the
// bluest bin holds the whole far-ultraviolet tail (a 5,800 K star's light shortward of about
// 0.22 um, 0.4 % of it) at 0.2218 um, where silicate absorbs 3-10 times less than at 0.1-0.17
// um; the lit inner dust then absorbs about 3.5 % too little and is 0.7 % too cold. The direct
// heating is deterministic, so it can take the spectrum as it is, as the observers' direct
// light does. The table carries the whole spectrum: the rays scale it to the packets launched,
// which is right when every bin launches its share, as runs do (where only some bins launch,
// the rays would add light that never flew). Light outside the efficiency table's range (none for
// the example's and the shells' tables, 0.4 Angstrom to 1 cm) is left out and the rest scaled up.
DirectAbsorptionTable source_light_table(const TransportModel& m, const GrainTables& t);

// How finely the rays cover the sky: (first_rays 2^level)^2 rays in equal patches of the
// direction square.
struct DirectRaySettings {
    int first_rays = 64; // rays per side of the direction square at level 0
    int level = 3;       // the rays' level (each level four times as many)
    int max_level = 3;   // the finest level affordable_ray_level gives
    // Where the direct light's absorption per unit column has fallen below this share of its
    // unattenuated value, the rays thin out again (the roulette in RayTracer::trace_ray).
    double thin_heating = 1e-2;
    double stop_transmitted = 1e-12; // a ray ends when its light falls below this share
};

// The finest level a run of `packets` source packets affords: no more rays than packets (the
// rays then cost at most what the first flights do), at most set.max_level. At the example's
// 1,500 packets per bin, level 3: 262,144 rays, 4.5 across a cell edge at its inner radius.
int affordable_ray_level(std::int64_t packets, const DirectRaySettings& set);

// What the direct heating found.
struct DirectHeatingFigures {
    std::int64_t rays = 0;      // rays traced
    std::int64_t crossings = 0; // cell steps of all rays
    double absorbed = 0;        // share of the source light absorbed by dust on the rays
    double counted = 0;         // the same share from the first flights' deposits it replaced
};

// Computes the direct heating of every cell from the light of `tab` and adds it to the cell
// counters (rounded without bias by a hash of ray and cell, so that the result does not depend
// on the threads' order), in place of the first flights' deposits collected apart in ff, which
// it only sums for the figures. `packets`: the source packets the transport launched (the rays
// carry their total energy). Thread team inside; call from serial code after the transport.
DirectHeatingFigures trace_direct_heating(const TransportModel& m, TransportShared& sh,
                                          const FirstFlightCounters& ff, std::int64_t packets,
                                          const DirectAbsorptionTable& tab,
                                          const DirectRaySettings& set = {});

// The direction of the point (r1, r2) of the unit square, area for area: the whole sphere
// (cos theta = 2 r1 - 1) or, in octant mode, the first octant (cos theta = r1, azimuth r2
// times a right angle). Components below the floor become +floor. Pure; any thread.
Vec3 square_direction(double r1, double r2, bool octant);

} // namespace mc
