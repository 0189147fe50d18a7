// The random walk against the exact transport: a dense clump beside the source, traced with
// the walk on and with it off, must come out with the same absorption counters and
// temperatures within the Monte Carlo noise. A walk whose sphere reached past the face a packet
// had just entered through put the packet behind that face half of the time and heated the
// clump's front layers 2 to 3 times too much.
#include "results/results.hpp"
#include "trace_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace tracefix;

constexpr int kSub = 4;      // sub-cubes per edge of the clump
constexpr int kBatches = 16; // independent runs of each transport

// Per-layer results of the clump (layer 1 faces the source), one value per batch.
struct LayerSamples {
    std::vector<std::vector<double>> counts{kSub}, temps{kSub};
};

// The model: 3 x 3 x 3 main cubes in 3-D mode, the source in the empty central cube, and its
// +x neighbour a clump of 4^3 sub-cubes of grey absorbers at optical depth tau per sub-cube.
std::unique_ptr<Model> clump_model(double tau) {
    return clump_beside_source(tau, kSub);
}

// Runs kBatches independent transports of the model (counters and temperatures cleared before
// each) and collects the clump's layer sums of the counters and layer means of the temperature
// the results report: the one of each cell's counters after the transport. (A walk spreads its
// deposit over the cells its sphere overlaps but updates the temperature of the packet's cell
// only; a cell that received shares catches up at its next own event, so the temperatures
// during the transport lag behind the counters in cells that host few events.)
LayerSamples run_batches(Model& m, bool walk) {
    mc::Parameter& p = m.p();
    p.random_walk = walk;
    LayerSamples out;
    for (int b = 0; b < kBatches; ++b) {
        mc::clear_counters(p, p.isumuw);
        for (std::int32_t l = 1; l <= p.isumuw; ++l)
            p.tsi(l) = p.tc(l) = 0;
        run_transport(m);
        std::vector<double> n(kSub, 0.0);
        for (int u = 1; u <= kSub; ++u)
            for (int v = 1; v <= kSub; ++v)
                for (int w = 1; w <= kSub; ++w) {
                    const std::int32_t l = p.get_lp(3, 2, 2, u, v, w);
                    n[u - 1] += static_cast<double>(p.nabssi(l) + p.nabsc(l));
                }
        mc::temperatures_from_counts(*m.s); // turns the counters into packets
        for (int u = 1; u <= kSub; ++u) {
            double t = 0;
            for (int v = 1; v <= kSub; ++v)
                for (int w = 1; w <= kSub; ++w) {
                    const std::int32_t l = p.get_lp(3, 2, 2, u, v, w);
                    t += 0.5 * (p.tsi(l) + p.tc(l)) / (kSub * kSub);
                }
            out.counts[u - 1].push_back(n[u - 1]);
            out.temps[u - 1].push_back(t);
        }
    }
    return out;
}

struct MeanError {
    double mean = 0, se = 0; // mean over the batches and its standard error
};

MeanError mean_error(const std::vector<double>& x) {
    MeanError r;
    for (double v : x)
        r.mean += v / x.size();
    double var = 0;
    for (double v : x)
        var += (v - r.mean) * (v - r.mean) / (x.size() - 1);
    r.se = std::sqrt(var / x.size());
    return r;
}

// Walk on and off agree when their means differ by less than 5 combined standard errors.
void expect_agreement(const std::vector<double>& on, const std::vector<double>& off,
                      const char* what, int layer, double tau) {
    const MeanError a = mean_error(on), b = mean_error(off);
    const double sigma = std::sqrt(a.se * a.se + b.se * b.se);
    std::printf("tau %5.0f layer %d %-11s walk on %12.4g +- %9.3g  off %12.4g +- %9.3g  "
                "ratio %6.3f\n",
                tau, layer, what, a.mean, a.se, b.mean, b.se, b.mean > 0 ? a.mean / b.mean : 0.0);
    EXPECT_LE(std::fabs(a.mean - b.mean), 5 * sigma)
        << what << " of layer " << layer << " at tau " << tau;
}

TEST(RandomWalkValidation, ClumpAgreesWithTheExactTransport) {
    for (double tau : {20.0, 50.0, 100.0}) {
        SCOPED_TRACE(tau);
        auto m = clump_model(tau);
        const LayerSamples off = run_batches(*m, false);
        const LayerSamples on = run_batches(*m, true);
        // The front layer is measured well enough to see a fault of a few tens of per cent.
        const MeanError front = mean_error(off.counts[0]);
        ASSERT_GT(front.mean, 0);
        ASSERT_LT(front.se / front.mean, 0.05);
        for (int u = 0; u < kSub; ++u) {
            expect_agreement(on.counts[u], off.counts[u], "counter", u + 1, tau);
            expect_agreement(on.temps[u], off.temps[u], "temperature", u + 1, tau);
        }
    }
}

} // namespace
