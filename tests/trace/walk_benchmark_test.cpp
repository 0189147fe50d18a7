// Cost of the transport in thick regions: packets per second leaving a uniform cube of 50^3
// cells of grey absorbers at an optical depth of 10, 100 and 1000 per cell, the source in its
// centre. A benchmark, not run by default. With the walk confined to single cells every packet
// crossed each cell face by ordinary steps (about 26 packets/s at 10 per cell, 1 per second at
// 100, 8 packets at 1000 per cell a quarter of an hour or more); with the sphere reaching over
// the box of similar cells around the packet's cell the cost hardly depends on the depth, and
// every source bin runs at 1000 per cell too. The source sits on the corner of eight cells; the
// last run, at 1e5 per cell, is the case of a packet that took about 4 s to leave such a
// corner when the sphere stayed in single cells.
//   test_trace --gtest_also_run_disabled_tests --gtest_filter='*WalkBenchmark*'
#include "trace_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace tracefix;

TEST(WalkBenchmark, DISABLED_PacketsPerSecondFromAUniformThickCube) {
    const struct {
        double tau;
        int packets; // launched from the first bins, one each
    } runs[] = {{10.0, mc::kNf}, {100.0, mc::kNf}, {1000.0, mc::kNf}, {1e5, mc::kNf}};
    for (const auto& run : runs) {
        const double tau = run.tau;
        ModelSetup sp;
        sp.n = 5;
        sp.dgw = 1e17;
        sp.three_d = true;
        sp.netz = [](int, int, int) { return 10; };
        sp.optics = {100.0, 0.0, 0.0, 0.5};
        sp.nzyk = 1;
        const double rho = tau / (100.0 * sp.dgw / 10);
        sp.density = [rho](double, double, double) { return rho; };
        auto m = make_model(sp);
        for (int k = run.packets + 1; k <= mc::kNf; ++k)
            m->p().ivnzyk(k) = 0;
        const auto start = std::chrono::steady_clock::now();
        run_transport(*m);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const mc::Parameter& p = m->p();
        EXPECT_EQ(p.nphot, run.packets);
        EXPECT_EQ(p.nlost, 0);
        std::printf("tau %6.0f per cell: %d packets in %8.2f s = %10.2f packets/s\n", tau, p.nphot,
                    s, p.nphot / s);
    }
}

} // namespace
