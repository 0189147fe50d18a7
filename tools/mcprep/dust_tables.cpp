/*
 * Builds grain efficiency tables by Mie theory and writes them in the fixed text layouts described
 * in the header. Each compute function checks the grids and turns each material into a
 * refractive-index function of radius and wavelength. It passes that list to spheres, which
 * returns one radius-by-wavelength block per material in the [species][radius][wavelength] order
 * that EfficiencyTable::at reads. Graphite is computed along both crystal axes, and
 * graphite_average folds the two blocks into one. The write functions walk the table radius by
 * radius, then wavelength by wavelength, passing each value through clean and each g through
 * table_g before formatting.
 */
#include "mcprep/dust_tables.hpp"

#include "io/fortran_format.hpp"
#include "io/output_file.hpp"
#include "io/stop.hpp"
#include "mcprep/bruggeman.hpp"
#include "mcprep/commands.hpp"
#include "mcprep/mie.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace mcprep {

namespace {

using cplx = std::complex<double>;

// Refractive index of one homogeneous sphere material at (radius [um], wavelength [um]).
using IndexAt = std::function<cplx(double radius_um, double lambda_um)>;

// Mie efficiencies of every material on every (radius, wavelength) pair, as
// [material][radius][wavelength]. The refractive indices are interpolated first (serially,
// cheap); the spheres are then shared out over the threads in a static round-robin, which
// balances the load because neighbouring items cost nearly the same.
std::vector<Efficiency> spheres(const std::vector<IndexAt>& materials,
                                const std::vector<double>& lambda_cm,
                                const std::vector<double>& radius_cm) {
    // n counts every sphere: the main table has 4 materials (graphite counted twice), 12 radii and
    // 881 wavelengths, which gives 42,288 spheres.
    const std::size_t nl = lambda_cm.size(), nr = radius_cm.size();
    const std::size_t n = materials.size() * nr * nl;
    std::vector<cplx> m(n);
    std::vector<double> x(n);
    std::size_t j = 0;
    // j advances in the same [material][radius][wavelength] order as EfficiencyTable::q, so
    // callers can slice the result into per-material blocks without reordering it.
    for (const auto& index : materials)
        for (std::size_t i = 0; i < nr; ++i)
            for (std::size_t k = 0; k < nl; ++k, ++j) {
                // The index functions take micrometres while the grids are in cm, hence the factor
                // 1e4. They are called here, outside the parallel region, so they run on one
                // thread only.
                m[j] = index(radius_cm[i] * 1e4, lambda_cm[k] * 1e4);
                // Size parameter x = 2 pi a / lambda with both lengths in cm. For example, a =
                // 2.5e-5 cm and lambda = 1e-4 cm give x of about 1.57.
                x[j] = 2 * M_PI * radius_cm[i] / lambda_cm[k];
            }

    std::vector<Efficiency> out(n);
    std::string error;
    // The OpenMP loop runs on a signed index, so the size is converted once here.
    const long count = static_cast<long>(n);
#pragma omp parallel for schedule(static, 1)
    // schedule(static, 1) deals item jj to thread jj mod the thread count.
    for (long jj = 0; jj < count; ++jj) {
        // An exception must not escape an OpenMP parallel region, so each sphere's failure is
        // caught inside the loop body.
        try {
            const MieResult r = mie_sphere(m[jj], x[jj]);
            out[jj] = {r.qabs, r.qsca, r.g};
        } catch (const std::exception& e) {
#pragma omp critical(mcprep_sphere_error)
            // Only the first message is kept, and the named critical section serialises the writes
            // to error. The remaining spheres are still computed.
            if (error.empty()) error = e.what();
        }
    }
    // The error is rethrown only after the parallel loop has ended on all threads.
    if (!error.empty()) throw mc::Stop(error);
    return out;
}

// Randomly oriented graphite: one third of the grains see the field along the c-axis, two
// thirds in the basal plane. g is the scattering-weighted mean.
Efficiency graphite_average(const Efficiency& par, const Efficiency& perp) {
    Efficiency e;
    e.qabs = (par.qabs + 2 * perp.qabs) / 3;
    e.qsca = (par.qsca + 2 * perp.qsca) / 3;
    // For example, a parallel axis with qsca 1 and g 0.5 and a perpendicular axis with qsca 0.5
    // and g 0.8 give w = 2 and g = (0.5 + 0.8) / 2 = 0.65.
    const double w = par.qsca + 2 * perp.qsca;
    // When neither axis scatters, w is 0 and g is set to 0 instead of dividing by zero.
    e.g = w > 0 ? (par.qsca * par.g + 2 * perp.qsca * perp.g) / w : 0.0;
    return e;
}

// These lambdas capture d by reference, so the OpticalData must outlive every IndexAt built from
// it. Carbon and silicate ignore the radius; graphite passes it on.
IndexAt carbon(const OpticalData& d) {
    return [&d](double, double lam) { return carbon_index(d, lam); };
}
IndexAt silicate(const OpticalData& d) {
    return [&d](double, double lam) { return silicate_index(d, lam); };
}
IndexAt graphite(const OpticalData& d, GraphiteAxis axis) {
    return [&d, axis](double a, double lam) { return graphite_index(d, axis, a, lam); };
}

// The grids need at least two wavelengths and one radius. The negated comparisons also reject NaN
// entries.
void check_grids(const std::vector<double>& lambda_cm, const std::vector<double>& radius_cm) {
    if (lambda_cm.size() < 2 || radius_cm.empty()) throw mc::Stop("dust table: empty grid");
    for (std::size_t k = 1; k < lambda_cm.size(); ++k)
        if (!(lambda_cm[k] < lambda_cm[k - 1]))
            throw mc::Stop("dust table: wavelengths must decrease strictly");
    for (std::size_t i = 0; i < radius_cm.size(); ++i)
        if (!(radius_cm[i] > 0) || (i > 0 && !(radius_cm[i] > radius_cm[i - 1])))
            throw mc::Stop("dust table: radii must be positive and increase strictly");
}

// Every table value is written in 1PE14.6; the magnitudes that would need a three-digit
// exponent only occur for efficiencies that are physically zero.
double clean(double v) {
    // For example, 3e-120 is written as 0, while 1e-99 is kept.
    return std::abs(v) < 1e-99 ? 0.0 : v;
}

// Large grains at X-ray wavelengths scatter almost straight forward, g = 1 - 1e-8 and closer,
// which seven digits round to 1.000000 (or 1000 x g to 1.000000E+03). The transport cannot
// scatter with |g| = 1 (the Henyey-Greenstein phase function degenerates) and stops on it, so
// the tables keep g strictly inside (-1, 1): the largest magnitude written is 0.9999999.
constexpr double kMaxTableG = 0.9999999;

double table_g(double g) {
    // For example, g = 0.99999999 becomes 0.9999999 and g = -1 becomes -0.9999999.
    return std::clamp(g, -kMaxTableG, kMaxTableG);
}

// Only clean is applied here; callers pass g through table_g themselves.
std::vector<mc::io::FArg> args(std::initializer_list<double> values) {
    std::vector<mc::io::FArg> a;
    a.reserve(values.size());
    for (double v : values)
        a.emplace_back(clean(v));
    return a;
}

std::string real_line(const std::vector<double>& values) {
    std::vector<mc::io::FArg> a;
    for (double v : values)
        a.emplace_back(clean(v));
    // The format is built from the value count, so 12 radii give "(1p12e14.6)" and all radii land
    // on one record.
    return mc::io::fmt("(1p" + std::to_string(values.size()) + "e14.6)", a);
}

} // namespace

// Rounds through text: "%.6e" keeps one digit before the point and six after, seven significant
// digits as in 1PE14.6. For example, 1.23456789e-5 becomes 1.234568e-5.
double round_to_table(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6e", v);
    return std::strtod(buf, nullptr);
}

std::vector<double> log_grid(int n, double first, double last) {
    // n must be at least 2 because the step divides by n - 1. Non-positive or NaN ends are
    // refused.
    if (n < 2 || !(first > 0) || !(last > 0)) throw mc::Stop("log_grid: invalid grid");
    std::vector<double> g(static_cast<std::size_t>(n));
    // The step is in the natural logarithm and is negative when last < first, which yields the
    // descending wavelength grid. For example, n = 3, first = 1, last = 100 gives 1, 10, 100.
    const double step = std::log(last / first) / (n - 1);
    for (int i = 0; i < n; ++i)
        g[i] = round_to_table(first * std::exp(step * i));
    // Both ends are set again so that rounding in exp and log cannot shift them off the requested
    // values.
    g.front() = round_to_table(first);
    g.back() = round_to_table(last);
    return g;
}

EfficiencyTable compute_carbon_silicate_graphite(const OpticalData& d,
                                                 const std::vector<double>& lambda_cm,
                                                 const std::vector<double>& radius_cm) {
    check_grids(lambda_cm, radius_cm);
    EfficiencyTable t;
    t.lambda_cm = lambda_cm;
    t.radius_cm = radius_cm;
    t.species = {"amorphous carbon", "silicate", "graphite"};
    // The four blocks are 0 carbon, 1 silicate, 2 graphite parallel and 3 graphite perpendicular.
    const auto q = spheres({carbon(d), silicate(d), graphite(d, GraphiteAxis::Parallel),
                            graphite(d, GraphiteAxis::Perpendicular)},
                           lambda_cm, radius_cm);
    const std::size_t block = lambda_cm.size() * radius_cm.size();
    // The carbon and silicate blocks become species 0 and 1 unchanged. The loop below averages the
    // two graphite blocks element by element into species 2.
    t.q.assign(q.begin(), q.begin() + 2 * block);
    for (std::size_t j = 0; j < block; ++j)
        t.q.push_back(graphite_average(q[2 * block + j], q[3 * block + j]));
    return t;
}

EfficiencyTable compute_fluffy(const OpticalData& d, const std::vector<double>& lambda_cm,
                               const std::vector<double>& radius_cm, const FluffyMix& mix) {
    check_grids(lambda_cm, radius_cm);
    // A vacuum fraction below 1 keeps some solid in the grain; NaN also fails this test.
    if (!(mix.vacuum >= 0 && mix.vacuum < 1))
        throw mc::Stop("fluffy grains: vacuum fraction must lie in [0, 1)");
    EfficiencyTable t;
    t.lambda_cm = lambda_cm;
    t.radius_cm = radius_cm;
    t.species = {"porous carbon-silicate composite"};
    // The Bruggeman rule mixes dielectric functions eps = m^2, with vacuum as eps = 1. The
    // fractions sum to 1 because the two mass fractions add up to 1. The complex square root
    // returns the principal branch.
    IndexAt composite = [&d, mix](double, double lam) {
        const cplx mcarb = carbon_index(d, lam), msil = silicate_index(d, lam);
        const cplx eps = bruggeman({mcarb * mcarb, msil * msil, cplx(1.0)},
                                   {mix.carbon(), mix.silicate(), mix.vacuum});
        return std::sqrt(eps);
    };
    t.q = spheres({composite}, lambda_cm, radius_cm);
    return t;
}

Material material_from_name(const std::string& name) {
    if (name == "carbon") return Material::Carbon;
    if (name == "silicate") return Material::Silicate;
    if (name == "graphite") return Material::Graphite;
    throw mc::Stop("unknown grain material '" + name + "' (carbon, silicate or graphite)");
}

EfficiencyTable compute_single(const OpticalData& d, const std::vector<double>& lambda_cm,
                               double radius_cm, Material material) {
    // The single radius is wrapped in a one-element grid so that check_grids and spheres apply
    // unchanged.
    const std::vector<double> radii{radius_cm};
    check_grids(lambda_cm, radii);
    EfficiencyTable t;
    t.lambda_cm = lambda_cm;
    t.radius_cm = radii;
    switch (material) {
    case Material::Carbon:
        t.species = {"amorphous carbon"};
        t.q = spheres({carbon(d)}, lambda_cm, radii);
        break;
    case Material::Silicate:
        t.species = {"silicate"};
        t.q = spheres({silicate(d)}, lambda_cm, radii);
        break;
    case Material::Graphite: {
        t.species = {"graphite"};
        const auto q =
            spheres({graphite(d, GraphiteAxis::Parallel), graphite(d, GraphiteAxis::Perpendicular)},
                    lambda_cm, radii);
        // With one radius, each material's block is n wavelengths long, so q[k] and q[n + k] are
        // the two graphite axes at the same wavelength.
        const std::size_t n = lambda_cm.size();
        for (std::size_t k = 0; k < n; ++k)
            t.q.push_back(graphite_average(q[k], q[n + k]));
        break;
    }
    }
    return t;
}

MixtureOpacity mrn_opacity(const EfficiencyTable& t, std::size_t k) {
    // Only the species count is checked; species 0 is read as carbon and species 1 as silicate.
    if (t.species.size() < 2) throw mc::Stop("mrn_opacity: table has no carbon-silicate pair");
    // dn/da ~ a^-3.5: the grains of radius a_i number N a_i^-2.5 on the discrete grid. The mass
    // N (4 pi/3) rho sum a_i^0.5 equals the component's mass fraction.
    double s = 0;
    for (double a : t.radius_cm)
        s += std::sqrt(a);
    // n0 makes (4 pi / 3) rho n0 sum a_i^0.5 equal 1 gram. Each radius holds n0 a^-2.5 grains of
    // mass (4 pi / 3) rho a^3, which gives the a^0.5 terms.
    const double n0 = 3.0 / (4.0 * M_PI * kGrainDensity) / s;
    MixtureOpacity o;
    for (std::size_t i = 0; i < t.radius_cm.size(); ++i) {
        // For example, a = 1e-5 cm gives w = pi n0 / 3.162e-3, so the smallest radii carry the
        // largest weights.
        const double w = M_PI * n0 / std::sqrt(t.radius_cm[i]); // pi a^2 N a^-2.5
        const Efficiency& c = t.at(0, i, k);
        const Efficiency& si = t.at(1, i, k);
        // Each component's cross-sections are scaled by its mass fraction, so the four sums
        // together give cm^2 per gram of the whole dust.
        o.carbon_abs += kCarbonMassFraction * w * c.qabs;
        o.carbon_sca += kCarbonMassFraction * w * c.qsca;
        o.silicate_abs += kSilicateMassFraction * w * si.qabs;
        o.silicate_sca += kSilicateMassFraction * w * si.qsca;
    }
    return o;
}

void write_carbon_silicate_graphite(const EfficiencyTable& t, const std::string& path) {
    if (t.species.size() != 3) throw mc::Stop("d.q.aCSiGr needs carbon, silicate and graphite");
    mc::io::OutputFile out(path);
    out << mc::io::list_line(
        {static_cast<int>(t.lambda_cm.size()), static_cast<int>(t.radius_cm.size())});
    out << real_line(t.radius_cm);
    const mc::io::Format row("(1p11e14.6)");
    // The outer loop runs over radii and the inner loop over wavelengths, so each radius forms one
    // block of rows.
    for (std::size_t i = 0; i < t.radius_cm.size(); ++i)
        for (std::size_t k = 0; k < t.lambda_cm.size(); ++k) {
            const Efficiency &c = t.at(0, i, k), &s = t.at(1, i, k), &g = t.at(2, i, k);
            // The second column is the wavelength in micrometres (cm x 1e4).
            out << row(args({t.lambda_cm[k], t.lambda_cm[k] * 1e4, c.qabs, c.qsca, table_g(c.g),
                             s.qabs, s.qsca, table_g(s.g), g.qabs, g.qsca, table_g(g.g)}));
        }
    out.commit();
}

void write_fluffy(const EfficiencyTable& t, const FluffyMix& mix, const std::string& path) {
    if (t.species.size() != 1) throw mc::Stop("d.qXreal holds one composite grain material");
    // For example, vacuum 0.5 gives 0.5 x 2.5 = 1.25 g/cm^3.
    const double porous_density = (1 - mix.vacuum) * kGrainDensity;
    mc::io::OutputFile out(path);
    out << mc::io::list_line(
        {static_cast<int>(t.lambda_cm.size()), static_cast<int>(t.radius_cm.size())});
    // The last item is the silicate-to-carbon mass ratio, 0.005208 / 0.0024, about 2.17.
    out << mc::io::list_line({porous_density, kGrainDensity, kGrainDensity, kCarbonMassFraction,
                              kSilicateMassFraction, 0.0,
                              kSilicateMassFraction / kCarbonMassFraction});
    out << mc::io::list_line({mix.carbon(), mix.silicate(), 0.0, mix.vacuum});
    out << real_line(t.radius_cm);
    const mc::io::Format row("(1p5e14.6)");
    for (std::size_t i = 0; i < t.radius_cm.size(); ++i)
        for (std::size_t k = 0; k < t.lambda_cm.size(); ++k) {
            const Efficiency& e = t.at(0, i, k);
            out << row(args({t.lambda_cm[k], t.lambda_cm[k] * 1e4, e.qabs, e.qsca, table_g(e.g)}));
        }
    out.commit();
}

void write_test_table(const EfficiencyTable& t, const std::string& path) {
    if (t.species.size() != 1 || t.radius_cm.size() != 1)
        throw mc::Stop("DustProp.out holds one material of one grain size");
    const double a = t.radius_cm[0];
    // Geometric cross-section per gram of grains: pi a^2 / (4/3 pi a^3 rho).
    const double geometric = 3.0 / (4.0 * a * kGrainDensity);
    mc::io::OutputFile out(path);
    // The reader takes the heading as list-directed character items, so the names are plain
    // words: a name such as 1000*g would read as a repeat count.
    out << " index lambda_um Qsca kappa_abs kappa_geo_x1e4 g_x1000 Qabs Qext\n";
    const mc::io::Format row("(i7,1p7e14.6)");
    for (std::size_t k = 0; k < t.lambda_cm.size(); ++k) {
        const Efficiency& e = t.at(0, 0, k);
        // The index column starts at 1.
        std::vector<mc::io::FArg> v{static_cast<int>(k + 1)};
        // g is clamped before scaling, so its column never exceeds 999.9999 in magnitude.
        for (double x : {t.lambda_cm[k] * 1e4, e.qsca, geometric * e.qabs, 1e4 * geometric,
                         1000 * table_g(e.g), e.qabs, e.qabs + e.qsca})
            v.emplace_back(clean(x));
        out << row(v);
    }
    out.commit();
}

void write_dust_aCSiGr(const std::string& out_path) {
    // The wavelength grid runs from 1 cm down to 4e-9 cm, and the radius grid runs from 0.005 to
    // 0.25 um, converted to cm.
    const OpticalData data = load_optical_data(default_data_dir());
    const auto table = compute_carbon_silicate_graphite(
        data, log_grid(kMainWavelengths, kLongestCm, kShortestCm),
        log_grid(kMainRadii, kMinRadiusUm * 1e-4, kMaxRadiusUm * 1e-4));
    write_carbon_silicate_graphite(table, out_path);
}

} // namespace mcprep
