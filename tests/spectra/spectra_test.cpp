// The spectrum composer: gap filling, refusal of records that would index outside the tables,
// the count table, and the SEDs of an empty model, which must read the source's own
// L_nu / (4 pi d^2) in every direction and through every face.
#include "io/stop.hpp"
#include "results/results.hpp"
#include "results/results_fixture.hpp"
#include "spectra/spectra.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace resultstest;
using mc::spectra::Column;
namespace fs = std::filesystem;

std::array<double, 511> log_grid() {
    std::array<double, 511> w{};
    for (int l = 1; l <= 511; ++l)
        w[static_cast<std::size_t>(l - 1)] = 1000.0 * std::pow(10.0, -(l - 1) / 100.0);
    return w;
}

// A single zero between two counts of 100 of equal flux takes that flux and its 10 % error.
TEST(FillGaps, SingleZeroBetweenTwoCountsOf100) {
    const auto w = log_grid();
    Column f{}, n{}, err{};
    f[40] = f[42] = 2.5;
    n[40] = n[42] = 100;
    err[40] = err[42] = 0.25;
    mc::spectra::fill_gaps(f, 2, 509, w, &n, &err);
    EXPECT_NEAR(f[41], 2.5, 1e-12);
    EXPECT_NEAR(err[41], 0.25, 1e-7);
    EXPECT_EQ(f[39], 0.0); // lower neighbour zero: stays zero
    EXPECT_EQ(f[43], 0.0); // the gap to the end of the scan stays zero
}

// A longer gap follows the power law through its neighbours, and the error follows the
// interpolated relative error: 10 % at 100 counts, 5 % at 400.
TEST(FillGaps, PowerLawAcrossAGap) {
    const auto w = log_grid();
    Column f{}, n{}, err{};
    auto power = [&](int l) { return 3.0 * std::pow(w[static_cast<std::size_t>(l - 1)], -2.0); };
    f[100] = power(100);
    f[110] = power(110);
    n[100] = 100;
    n[110] = 400;
    mc::spectra::fill_gaps(f, 2, 509, w, &n, &err);
    for (int l = 101; l < 110; ++l) {
        EXPECT_NEAR(f[l] / power(l), 1.0, 1e-10) << l;
        const double rel = 0.1 + (0.05 - 0.1) * (l - 100) / 10.0; // linear in log wavelength
        EXPECT_NEAR(err[l] / f[l], rel, 1e-6) << l;
    }
    // The dust scan ends at 509: a gap reaching 510 is not bridged to 511. A face spectrum is
    // filled without errors.
    Column g{};
    g[508] = 1.0;
    g[511] = 1.0;
    mc::spectra::fill_gaps(g, 2, 509, w);
    EXPECT_EQ(g[509], 0.0);
    EXPECT_EQ(g[510], 0.0);
    g[510] = 1.0;
    mc::spectra::fill_gaps(g, 2, 509, w);
    EXPECT_NEAR(g[509], 1.0, 1e-12);
}

class Spectra : public ScratchDir {};

void write_record(const mc::spectra::SpektrumRecord& r) {
    mc::spectra::write_spektrum_file("output/pah.out_spektrum.inp", r);
}

// A record whose indices would leave the tables, or a file that is not one whole record, is
// refused with the file and the item named, and no spectrum is written.
TEST_F(Spectra, RefusesRecordsOutsideTheTables) {
    auto model = make_model(2, 2, 2, true, 100);
    const auto good = mc::spektrum_record(*model);
    using Rec = mc::spectra::SpektrumRecord;
    const struct {
        const char* item;
        void (*spoil)(Rec&);
    } cases[] = {
        {"letztd(4) = 512", [](Rec& r) { r.letztd[3] = 512; }},
        {"letztd(1) = -1", [](Rec& r) { r.letztd[0] = -1; }},
        {"letzts(9) = 256", [](Rec& r) { r.letzts[8] = 256; }},
        {"jd(7) = 0", [](Rec& r) { r.jd[6] = 0; }},
        {"jd(255) = 512", [](Rec& r) { r.jd[254] = 512; }},
        {"idim3 = 2", [](Rec& r) { r.idim3 = 2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        auto r = std::make_unique<Rec>(good);
        c.spoil(*r);
        write_record(*r);
        try {
            mc::spectra::spectra();
            ADD_FAILURE() << "accepted";
        } catch (const mc::InputError& e) {
            EXPECT_NE(
                std::string(e.what()).find("output/pah.out_spektrum.inp: " + std::string(c.item)),
                std::string::npos)
                << e.what();
        }
        EXPECT_FALSE(fs::exists("output/photoncheck.out"));
        EXPECT_FALSE(fs::exists("output/theta_1.out"));
    }
    // A file one byte short, and one whose end marker is wrong.
    write_record(good);
    fs::resize_file("output/pah.out_spektrum.inp", 85119);
    EXPECT_THROW(mc::spectra::spectra(), mc::InputError);
    write_record(good);
    {
        std::fstream f("output/pah.out_spektrum.inp",
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(85116);
        const std::uint32_t bad = 85111;
        f.write(reinterpret_cast<const char*>(&bad), 4);
    }
    EXPECT_THROW(mc::spectra::spectra(), mc::InputError);
    EXPECT_FALSE(fs::exists("output/photoncheck.out"));
}

// The program itself: a refused file ends with status 1 and the file named.
TEST_F(Spectra, ProgramExitsWithStatusOneOnAMissingFile) {
    const auto r = testsupport::run_program("spectra", fs::current_path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("STOP cannot open input file output/pah.out_spektrum.inp"),
              std::string::npos)
        << r.err;
    // Where it was looked for, and that mc makes it.
    const std::string looked = (fs::current_path() / "output/pah.out_spektrum.inp").string();
    EXPECT_NE(r.err.find("(looked for " + looked + ")"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; run mc in this directory first"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists("output/photoncheck.out"));
}

// Star counts of source bins longward of 2 um appear on the rows of their own dust index.
TEST_F(Spectra, CountTablePlacesStarsOnTheirDustRows) {
    auto model = make_model(2, 2, 2, true, 100);
    mc::Parameter& p = model->par;
    ASSERT_GT(p.krit, 3);
    ASSERT_NE(p.jd(2), 2 + 256);
    p.iphs(2, 1) = 11;
    p.iphs(200, 3) = 33;
    p.iphd(p.jd(2), 1) = 7;
    auto r = mc::spektrum_record(*model);
    write_record(r);
    console([] { mc::spectra::spectra(); });
    const auto rows = table("output/photoncheck.out", 1);
    ASSERT_EQ(rows.size(), 511u);
    for (int l = 1; l <= 511; ++l) {
        const auto& row = rows[l - 1];
        ASSERT_EQ(row.size(), 7u);
        EXPECT_EQ(row[1], l == p.jd(2) ? 11 : 0) << l;
        EXPECT_EQ(row[2], l == p.jd(2) ? 7 : 0) << l;
        EXPECT_EQ(row[5], l == p.jd(200) ? 33 : 0) << l;
    }
}

// An empty box in both modes, through mc's results output and spectra: every direction and
// every face reads L_nu / (4 pi d^2) at the source wavelengths, within the Poisson noise.
TEST_F(Spectra, DustFreeModelReadsTheSourceFluxEverywhere) {
    for (const bool three_d : {true, false}) {
        SCOPED_TRACE(three_d);
        fs::remove_all("output");
        fs::create_directories("output");
        auto model = make_model(2, 3, 4, three_d, 2000);
        dust_free_escapes(*model, three_d ? 21 : 22);
        const mc::Parameter& p = model->par;
        auto out = console([&] { mc::toutput(*model, 1); });
        ASSERT_FALSE(out.stopped) << out.text;
        out = console([] { mc::spectra::spectra(); });
        ASSERT_FALSE(out.stopped) << out.text;
        // The last line says where the SEDs went; the low faces only in 3-D.
        const std::string where = fs::absolute("output").lexically_normal().string();
        EXPECT_NE(out.text.find(" SEDs written to " + where +
                                ": theta_1.out .. theta_9.out, "
                                "sed_xmax.out, sed_ymax.out, sed_zmax.out"),
                  std::string::npos)
            << out.text;
        EXPECT_EQ(out.text.find("sed_x0.out, sed_y0.out, sed_z0.out, photoncheck.out\n") !=
                      std::string::npos,
                  three_d)
            << out.text;

        // Each bin holds 1/255 of the luminosity: L_nu = cc3 epak nzyk / dfr.
        const double cc3 = model->con.cc3, d2 = p.dist * p.dist;
        auto source_flux = [&](int k) {
            return cc3 * p.epak * p.nzyk / p.dfr(k) * 1e23 / (kFourPi * d2);
        };
        double worst = 0;
        auto check = [&](const std::string& file, std::size_t columns, double expected_count) {
            const auto rows = table("output/" + file, 1);
            ASSERT_EQ(rows.size(), 511u) << file;
            for (int k = 2; k <= 255; ++k) {
                const auto& row = rows[static_cast<std::size_t>(p.jd(k) - 1)];
                ASSERT_EQ(row.size(), columns) << file;
                EXPECT_NEAR(row[0], p.welmu(k), 1e-3 * p.welmu(k)) << file;
                const double ratio = row[1] / source_flux(k); // total = star: no dust light
                worst = std::max(worst, std::fabs(ratio - 1) * std::sqrt(expected_count));
                EXPECT_EQ(row[1], row[columns == 7 ? 3 : 2]) << file;
            }
        };
        for (int m = 1; m <= 9; ++m)
            check("theta_" + std::to_string(m) + ".out", 7, p.nzyk / 9.0);
        for (const char* face : {"xmax", "ymax", "zmax"})
            check(std::string("sed_") + face + ".out", 5, p.z_ndmax(face[0] - 'x' + 1));
        if (three_d) {
            for (const char* face : {"x0", "y0", "z0"})
                check(std::string("sed_") + face + ".out", 5, p.z_nd0(face[0] - 'x' + 1));
        } else {
            EXPECT_FALSE(fs::exists("output/sed_x0.out"));
        }
        EXPECT_LT(worst, 5.0); // largest deviation in units of its Poisson error
        EXPECT_GT(worst, 1.0);
    }
}

} // namespace
