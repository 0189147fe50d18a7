// Density model 14: a two-phase clumpy torus around an active nucleus. Dense clouds (blocks of
// main cubes with 5^3 sub-cubes) sit in a smooth envelope whose density falls off as a power
// of the radius; a flared disk lies in the equatorial plane, and small X-ray clouds fill single
// cells next to the source. The cloud positions come from the model's own generator, restarted
// at every build, so the same parameters give the same clouds in every run.
#pragma once

#include "space/density_model.hpp"

#include <cstdint>

namespace mc {

// Sub-cubes per edge of the refined main cubes. Production runs use the defaults; the tests
// build the same model on tiny grids with small values.
struct Refinement {
    std::int32_t ngw1uw = 300; // main cubes whose centre lies within 1.1 dgw of the source
    std::int32_t ngw10uw = 10; // other main cubes within 11.1 dgw
};
// The torus fixes the main-cube edge and the outer radius as multiples of the inner radius, by
// these single-precision factors, as the doubles the arithmetic uses.
inline constexpr double kDgwPerRinner = static_cast<double>(3.3333f);      // 3.3333001136779785
inline constexpr double kRouterPerRinner = static_cast<double>(166.6667f); // 166.6667022705078
// netz of a torus-cloud cube; also the marker that identifies cloud cubes.
inline constexpr std::int32_t kCloudNetz = 5;

// The nine model parameters of the torus (p(1) .. p(9) of the parameter record).
struct TorusParams {
    double rho_cloud = 0;         // p(1): density added to every cell of a cloud cube
    std::int32_t tor_nclouds = 0; // p(2): torus clouds asked for
    double rho_env = 0;           // p(3): envelope density at the inner radius
    double alpha = 0;             // p(4): exponent of the envelope profile
    double rho_disk = 0;          // p(5): disk density scale
    std::int32_t isize = 0;       // p(6): half-width of a torus cloud in main cubes
    std::int32_t n_xray = 0;      // p(7): X-ray clouds asked for
    double rho_xray = 0;          // p(8): density added per X-ray cloud
    double beta = 0;              // p(9): exponent of the radial distribution of the clouds
    static TorusParams from(const ModelInput& in);
};

// The model's own linear congruential generator: s <- 1664525 s + 1013904223 (mod 2^32),
// r = s / 2^32 in single precision, r in [0, 1].
void random_num(double& r, std::int32_t& s);

// Places the torus clouds (netz = 5 blocks) with generator state s; returns the number placed.
std::int32_t place_torus_clouds(Grid& g, const TorusParams& tp, const Refinement& ref,
                                std::int32_t& s);

// Places the X-ray clouds into the finest main cubes around the source with generator state s,
// adding their density to single cells of dicht and their mass (times cc3) to both xray_mass
// and cl_mass; returns the number placed.
std::int32_t place_xray_clouds(const Grid& g, Array1<double>& dicht, double cc3,
                               const TorusParams& tp, const Refinement& ref, std::int32_t& s,
                               double& xray_mass, double& cl_mass);

class TorusDiskModel final : public DensityModel {
  public:
    static constexpr std::int32_t kNumber = 14;
    // The parts of the density, in the order their masses are summed.
    enum Part { kEnvelope = 0, kDisk = 1, kClouds = 2 };

    explicit TorusDiskModel(const Refinement& ref = {}) : ref_(ref) {}

    // The cube edge and the outer radius are fixed multiples of the inner radius; the cloud and
    // disk densities are given per 1e18 cm of cube edge. Stops unless rinner > 0.
    void apply_parameter_rules(Grid& g, ModelInput& in, std::ostream& out) const override;
    // The nine parameters and their report; stops unless the file gives exactly nine.
    void begin(const Grid& g, const ModelContext& ctx) override;
    // ngw1uw within 1.1 dgw of the source, ngw10uw within 11.1 dgw, otherwise 1.
    std::int32_t cube_division(const Vec3& offset) const override;
    // The torus clouds and their report.
    void shape(Grid& g, const ModelContext& ctx) override;
    int parts() const override { return 3; }
    // Envelope (rinner < r < router), disk (rinner < R < router) and cloud (cloud cubes).
    void density(const CellSite& c, PartValues& rho) override;
    // The X-ray clouds and the mass report.
    void finish(const Grid& g, Array1<double>& dicht, const MassTally& tally, double& cl_mass,
                const ModelContext& ctx) override;

    const TorusParams& params() const { return tp_; }

  private:
    // The disk's terms that depend only on the distance R from the vertical axis through the
    // source, formed once for all cells of a column that share the centre's x and y.
    struct DiskColumn {
        bool valid = false;
        double x = 0, y = 0; // cell centre [cm, grid frame] they were formed for
        double rr = 0;       // R [cm]
        bool in_disk = false;
        double rho = 0, height = 1; // mid-plane density and scale height [cm] at R
    };
    void set_column(double x, double y);

    Refinement ref_;
    TorusParams tp_;
    double dgw_ = 0, rinner_ = 0, router_ = 0;
    Vec3 source_{};
    std::int32_t seed_ = 0; // the generator state, carried from the torus to the X-ray clouds
    DiskColumn column_;
};

} // namespace mc
