// The grain efficiency tables: the layouts the run-time reader expects, read back with the
// project's free-format reader, and the physics a user would check them by.
#include "mcprep/commands.hpp"
#include "mcprep/dust_tables.hpp"
#include "mcprep/mie.hpp"

#include "io/text_input.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace mcprep;

const std::string kData = std::string(MC_SOURCE_DIR) + "/data";

// Index j with x(j) >= v > x(j+1) on a descending table (1-based, 0 before the first entry).
std::size_t locate_descending(const std::vector<double>& x, double v) {
    std::size_t j = 0;
    while (j < x.size() && x[j] >= v)
        ++j;
    return j;
}

const OpticalData& data() {
    static const OpticalData d = load_optical_data(kData);
    return d;
}

// One radius block of d.q.aCSiGr as the run-time reader takes it: 11 values per line.
struct MainTable {
    int nl = 0, nr = 0;
    std::vector<double> radius, lambda;
    std::vector<std::vector<double>> rows; // [radius * nl + k][11]
    const std::vector<double>& row(int i, int k) const { return rows[i * nl + k]; }
};

MainTable read_main(const std::string& path) {
    mc::io::TextReader in(path);
    MainTable t;
    in.read(t.nl, t.nr);
    t.radius.resize(t.nr);
    in.read_n(t.radius.data(), t.nr);
    for (int i = 0; i < t.nr; ++i)
        for (int k = 0; k < t.nl; ++k) {
            std::vector<double> v(11);
            in.read_n(v.data(), 11);
            if (i == 0) t.lambda.push_back(v[0]);
            t.rows.push_back(v);
        }
    EXPECT_TRUE(in.at_end());
    return t;
}

TEST(DustTables, CarbonSilicateGraphiteFileReadsBackInTheExpectedLayout) {
    testsupport::TempDir dir("dqacsigr");
    const std::string path = dir.file("d.q.aCSiGr");
    write_dust_aCSiGr(path);
    const MainTable t = read_main(path);
    ASSERT_EQ(t.nl, 881);
    ASSERT_EQ(t.nr, 12);

    // Radii in cm, ascending over the MRN range; wavelengths in cm from 1 cm down beyond the
    // shortest power-law source bin (centre 4.44e-9 cm).
    EXPECT_DOUBLE_EQ(t.radius.front(), 5e-7);
    EXPECT_DOUBLE_EQ(t.radius.back(), 2.5e-5);
    EXPECT_TRUE(std::is_sorted(t.radius.begin(), t.radius.end()));
    EXPECT_DOUBLE_EQ(t.lambda.front(), 1.0);
    EXPECT_LT(t.lambda.back(), 4.44e-9);
    for (int i = 0; i < t.nr; ++i)
        for (int k = 0; k < t.nl; ++k) {
            const auto& v = t.row(i, k);
            ASSERT_EQ(v[0], t.lambda[k]) << "block " << i << " line " << k;
            if (k > 0) {
                ASSERT_LT(v[0], t.lambda[k - 1]);
            }
            ASSERT_NEAR(v[1], v[0] * 1e4, 1e-6 * v[1]); // micrometres
            for (int s = 0; s < 3; ++s) {
                ASSERT_GE(v[2 + 3 * s], 0.0);
                ASSERT_GE(v[3 + 3 * s], 0.0);
                // The large grains scatter X-rays with g within 1e-8 of 1: never written as 1.
                ASSERT_LT(std::abs(v[4 + 3 * s]), 1.0) << "block " << i << " line " << k;
            }
        }

    // The reader's visual wavelength check: the entry at the 0.55 um search.
    const std::size_t kvis = locate_descending(t.lambda, 5.5e-5);
    ASSERT_GT(kvis, 0u);
    EXPECT_NEAR(t.lambda[kvis - 1], 5.5e-5, 0.025 * 5.5e-5);

    // Column order: carbon, silicate, graphite (Q_par + 2 Q_perp)/3, against single spheres.
    const int i = 4, k = static_cast<int>(kvis) - 1;
    const double a_um = t.radius[i] * 1e4, lam_um = t.lambda[k] * 1e4;
    const double x = 2 * M_PI * a_um / lam_um;
    const auto c = mie_sphere(carbon_index(data(), lam_um), x);
    const auto s = mie_sphere(silicate_index(data(), lam_um), x);
    const auto gpar = mie_sphere(graphite_index(data(), GraphiteAxis::Parallel, a_um, lam_um), x);
    const auto gperp =
        mie_sphere(graphite_index(data(), GraphiteAxis::Perpendicular, a_um, lam_um), x);
    const auto& v = t.row(i, k);
    const std::vector<double> expect = {c.qabs,
                                        c.qsca,
                                        c.g,
                                        s.qabs,
                                        s.qsca,
                                        s.g,
                                        (gpar.qabs + 2 * gperp.qabs) / 3,
                                        (gpar.qsca + 2 * gperp.qsca) / 3};
    for (std::size_t j = 0; j < expect.size(); ++j)
        EXPECT_NEAR(v[2 + j], expect[j], 1e-6 * std::abs(expect[j])) << "column " << 3 + j;
}

TEST(DustTables, PhysicalSignatures) {
    // Only the wavelengths that carry the signatures, for speed.
    std::vector<double> lam_um = {14.0, 11.0, 9.7, 9.0, 7.0, 0.55, 0.30, 0.2175, 0.1670};
    std::vector<double> lam_cm;
    for (double l : lam_um)
        lam_cm.push_back(l * 1e-4);
    const auto t = compute_carbon_silicate_graphite(
        data(), lam_cm, log_grid(kMainRadii, kMinRadiusUm * 1e-4, kMaxRadiusUm * 1e-4));
    auto q = [&](int species, std::size_t k) { return t.at(species, 0, k).qabs; };

    // Silicate Si-O stretching band: 9.7 um stands above both its shoulders.
    EXPECT_GT(q(1, 2), 1.5 * q(1, 0));
    EXPECT_GT(q(1, 2), 1.5 * q(1, 4));
    EXPECT_GT(q(1, 2), q(1, 1));
    // Graphite pi -> pi* resonance of small grains (2175 A bump) above 3000 and 1670 A.
    EXPECT_GT(q(2, 7), 1.5 * q(2, 6));
    EXPECT_GT(q(2, 7), 1.2 * q(2, 8));
    // Visual extinction of the MRN mixture: a few 1e4 cm^2 per gram of dust.
    const double kv = mrn_opacity(t, 5).extinction();
    EXPECT_GT(kv, 5e3);
    EXPECT_LT(kv, 8e4);
}

TEST(DustTables, SameTableOnOneAndOnSeveralThreads) {
    // Every sphere is computed on its own: the table must not depend on how the spheres are
    // shared out over the threads.
    const auto lam = log_grid(37, kLongestCm, kShortestCm);
    const auto radii = log_grid(5, kMinRadiusUm * 1e-4, kMaxRadiusUm * 1e-4);
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const auto serial = compute_carbon_silicate_graphite(data(), lam, radii);
    omp_set_num_threads(3);
    const auto parallel = compute_carbon_silicate_graphite(data(), lam, radii);
    omp_set_num_threads(threads);
    ASSERT_EQ(serial.q.size(), parallel.q.size());
    for (std::size_t j = 0; j < serial.q.size(); ++j) {
        ASSERT_EQ(serial.q[j].qabs, parallel.q[j].qabs) << j;
        ASSERT_EQ(serial.q[j].qsca, parallel.q[j].qsca) << j;
        ASSERT_EQ(serial.q[j].g, parallel.q[j].g) << j;
    }
}

TEST(DustTables, GraphiteContinuousAcrossTheSizeSwitch) {
    // Radii straddling 0.05 um use different far-infrared constants. Where the two sets agree
    // (near infrared and shorter) the efficiencies must join smoothly; beyond, they differ by
    // the free-electron contribution only.
    const std::vector<double> radii = {0.04999e-4, 0.05001e-4};
    const auto lam = log_grid(60, 1e-1, 1e-6);
    const auto t = compute_carbon_silicate_graphite(data(), lam, radii);
    bool differs = false;
    for (std::size_t k = 0; k < lam.size(); ++k) {
        const Efficiency &lo = t.at(2, 0, k), &hi = t.at(2, 1, k);
        SCOPED_TRACE(testing::Message() << "lambda = " << lam[k] * 1e4 << " um");
        const double tol = lam[k] < 5e-4 ? 0.005 : 0.5;
        EXPECT_NEAR(hi.qabs / lo.qabs, 1.0, tol);
        EXPECT_NEAR(hi.qsca / lo.qsca, 1.0, tol);
        if (std::abs(hi.qabs / lo.qabs - 1) > 0.02) differs = true;
    }
    EXPECT_TRUE(differs) << "the large-grain constants are never used";
}

TEST(DustTables, FluffyFileLayoutAndMassBookkeeping) {
    testsupport::TempDir dir("dqxreal");
    const std::string path = dir.file("d.qXreal");
    const FluffyMix mix{0.4};
    const auto t =
        compute_fluffy(data(), log_grid(kFluffyWavelengths, kLongestCm, kShortestCm),
                       log_grid(kFluffyRadii, kMinRadiusUm * 1e-4, kMaxRadiusUm * 1e-4), mix);
    write_fluffy(t, mix, path);

    mc::io::TextReader in(path);
    int nl = 0, nr = 0;
    in.read(nl, nr);
    EXPECT_EQ(nl, 308);
    EXPECT_EQ(nr, 17);
    double l2[7], vf[4];
    in.read_n(l2, 7);
    EXPECT_EQ(l2[1], 2.5);
    EXPECT_EQ(l2[2], 2.5);
    // The reader's mass normalisation without very small grains must come out as exactly 1,
    // and the silicate-to-carbon ratio must match the dust's mass fractions.
    const double x = l2[5], n = (1 + x) * 0.007608;
    const double acmass = 0.0024 / n, simass = 0.005208 / n;
    EXPECT_EQ(x * (acmass + simass) + acmass + simass + 0.0, 1.0);
    EXPECT_LT(std::abs(l2[6] - simass / acmass), 0.1);
    in.read_n(vf, 4);
    EXPECT_NEAR(vf[0] + vf[1] + vf[2] + vf[3], 1.0, 1e-12);
    EXPECT_EQ(vf[2], 0.0);
    EXPECT_EQ(vf[3], 0.4);
    EXPECT_NEAR(vf[1] / vf[0], 0.005208 / 0.0024, 1e-12);
    std::vector<double> radii(nr);
    in.read_n(radii.data(), nr);
    EXPECT_TRUE(std::is_sorted(radii.begin(), radii.end()));
    for (int i = 0; i < nr; ++i) {
        double prev = 2;
        for (int k = 0; k < nl; ++k) {
            double v[5];
            in.read_n(v, 5);
            ASSERT_LT(v[0], prev);
            prev = v[0];
            ASSERT_GE(v[2], 0.0);
            ASSERT_GE(v[3], 0.0);
            ASSERT_LT(std::abs(v[4]), 1.0) << "block " << i << " line " << k;
        }
    }
    EXPECT_TRUE(in.at_end());
}

TEST(DustTables, PorousGrainsAreOpticallySofter) {
    // More vacuum brings the mean index towards 1: a small grain of the same radius then
    // absorbs less in the visual than a compact one.
    const std::vector<double> lam = {0.55e-4, 0.3e-4};
    const std::vector<double> radius = {0.01e-4};
    const auto compact = compute_fluffy(data(), lam, radius, FluffyMix{0.0});
    const auto porous = compute_fluffy(data(), lam, radius, FluffyMix{0.6});
    for (std::size_t k = 0; k < lam.size(); ++k) {
        EXPECT_LT(porous.at(0, 0, k).qabs, compact.at(0, 0, k).qabs);
        EXPECT_LT(porous.at(0, 0, k).qsca, compact.at(0, 0, k).qsca);
    }
}

TEST(DustTables, SingleSizeTableScalings) {
    testsupport::TempDir dir("dustprop");
    const std::string path = dir.file("DustProp.out");
    const double a = 1e-5;
    const auto t = compute_single(data(), log_grid(kTestWavelengths, kLongestCm, kShortestCm), a,
                                  Material::Silicate);
    write_test_table(t, path);

    mc::io::TextReader in(path);
    // The reader takes the heading as seven list-directed character items: at least seven
    // names, none of them holding a repeat count (r*c), an end of record (/), a separator or a
    // quote.
    std::istringstream head(in.read_line("the heading"));
    std::vector<std::string> names{std::istream_iterator<std::string>(head), {}};
    EXPECT_GE(names.size(), 7u);
    for (const auto& name : names) {
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(name[0]))) << name;
        EXPECT_EQ(name.find_first_of("*/,'\""), std::string::npos) << name;
    }
    const double geometric = 3.0 / (4.0 * a * 2.5); // cm^2 per gram per unit efficiency
    double prev = 1e30;
    for (int k = 0; k < kTestWavelengths; ++k) {
        double v[8];
        in.read_n(v, 8);
        ASSERT_LT(v[1], prev); // micrometres, descending
        prev = v[1];
        // As the reader applies them: kappa_sca = c5 * 1e-4 * c3, g = c6 * 0.001.
        const double qsca = v[2], qabs = v[6];
        ASSERT_NEAR(v[3], geometric * qabs, 1e-6 * geometric * qabs);
        ASSERT_NEAR(v[4] * 1e-4 * qsca, geometric * qsca, 1e-6 * geometric * qsca);
        ASSERT_LT(std::abs(v[5] * 0.001), 1.0) << "line " << k;
        ASSERT_NEAR(v[7], qabs + qsca, 1e-6 * (qabs + qsca));
        if (std::abs(v[1] - 0.55) < 0.003) {
            const auto r = mie_sphere(silicate_index(data(), v[1]), 2 * M_PI * a * 1e4 / v[1]);
            EXPECT_NEAR(qsca, r.qsca, 1e-6 * r.qsca);
            EXPECT_NEAR(v[5] * 0.001, r.g, 1e-6);
        }
    }
    EXPECT_TRUE(in.at_end());
}

TEST(DustTables, AsymmetryParameterKeepsItsSignAndStaysBelowOne) {
    // g as computed (including |g| = 1 itself) and as the reader must find it in each layout.
    const struct {
        double g, written;
    } cases[] = {{1.0, 0.9999999},
                 {-1.0, -0.9999999},
                 {0.99999996, 0.9999999},
                 {-0.99999996, -0.9999999},
                 {0.9999999, 0.9999999},
                 {0.99999984, 0.9999998},
                 {-0.3, -0.3}};
    EfficiencyTable one;
    one.radius_cm = {2.5e-5};
    one.species = {"mix"};
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        one.lambda_cm.push_back(1e-8 / (k + 1));
        one.q.push_back({0.5, 1.5, cases[k].g});
    }
    EfficiencyTable three = one;
    three.species = {"carbon", "silicate", "graphite"};
    for (int s = 1; s < 3; ++s)
        three.q.insert(three.q.end(), one.q.begin(), one.q.end());

    testsupport::TempDir dir("gclamp");
    write_carbon_silicate_graphite(three, dir.file("d.q.aCSiGr"));
    write_fluffy(one, FluffyMix{}, dir.file("d.qXreal"));
    write_test_table(one, dir.file("DustProp.out"));
    const MainTable m = read_main(dir.file("d.q.aCSiGr"));
    mc::io::TextReader fluffy(dir.file("d.qXreal"));
    double skip[2 + 7 + 4 + 1];
    fluffy.read_n(skip, std::size(skip));
    mc::io::TextReader single(dir.file("DustProp.out"));
    single.read_line("the heading");
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].g);
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(m.row(0, static_cast<int>(k))[4 + 3 * s], cases[k].written);
        double v[8];
        fluffy.read_n(v, 5);
        EXPECT_EQ(v[4], cases[k].written);
        single.read_n(v, 8);
        EXPECT_NEAR(v[5] * 0.001, cases[k].written, 1e-15);
        EXPECT_LT(std::abs(v[5] * 0.001), 1.0);
    }
}

} // namespace
