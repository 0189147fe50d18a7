// The line on the error stream that follows each row of the transport's progress table (elapsed
// time, an estimate of the time left and the share of the packets launched) and the closing
// line with the transport's duration.
#include "trace/progress_time.hpp"
#include "trace/trace.hpp"
#include "trace_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tracefix;

TEST(ProgressTime, LineStatesElapsedTimeTimeLeftShareLaunchedAndSpread) {
    struct Case {
        double elapsed;
        mc::TimeLeft left;
        std::int64_t launched, total;
        const char* line;
    };
    const Case cases[] = {
        {0.02, {}, 0, 5100, " transport: elapsed       0.0 s, time left not yet known\n"},
        {10.0,
         {30.0, 20.0, 45.0},
         25,
         100,
         " transport: elapsed      10.0 s, time left about      30.0 s =   0.01 h;  25.0 % of the "
         "packets launched; at the recent rates seen      20.0 ..      45.0 s\n"},
        {7200.0,
         {14400.0, 14400.0, 14400.0},
         1,
         3,
         " transport: elapsed    7200.0 s, time left about   14400.0 s =   4.00 h;  33.3 % of the "
         "packets launched; at the recent rates seen   14400.0 ..   14400.0 s\n"},
        {3.5,
         {0.0, 0.0, 0.0},
         7,
         7,
         " transport: elapsed       3.5 s, time left about       0.0 s =   0.00 h; 100.0 % of the "
         "packets launched; at the recent rates seen       0.0 ..       0.0 s\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mc::time_left_line(c.elapsed, c.left, c.launched, c.total), c.line);
}

// A synthetic run of 100 bins of 1000 packets whose speed [packets/s] changes from bin to bin
// as a machine's load would change it: the estimator is fed the moment each bin ends, and at
// chosen bins its time left is compared with the time the rest of the run really takes.
struct SyntheticRun {
    static constexpr int kBins = 100;
    static constexpr std::int64_t kPerBin = 1000, kTotal = kBins * kPerBin;
    std::vector<double> end; // end[b]: the moment bin b (1-based) ends [s]; end[0] = 0
    explicit SyntheticRun(double (*speed)(int bin)) : end(kBins + 1, 0.0) {
        for (int b = 1; b <= kBins; ++b)
            end[b] = end[b - 1] + kPerBin / speed(b);
    }
    double truly_left(int bin) const { return end[kBins] - end[bin]; }
    // The estimate printed after `bin` bins, from the mean rate since the start.
    double mean_rate_left(int bin) const {
        return end[bin] * static_cast<double>(kTotal - bin * kPerBin) / (bin * kPerBin);
    }
};

TEST(ProgressTime, TimeLeftFollowsAChangingSpeedAndItsSpreadHoldsTheTruth) {
    struct Case {
        const char* name;
        double (*speed)(int bin);
        std::vector<int> checked; // bins after which the estimate is judged
        double tolerance;         // allowed relative error of the estimate
        bool mean_misses;         // the mean rate is off by more than 20 % at the checked bins
    };
    const Case cases[] = {
        {"steady", [](int) { return 1000.0; }, {10, 50, 90}, 1e-9, false},
        {"loaded from bin 41 on: 2.5 times slower",
         [](int b) { return b <= 40 ? 1000.0 : 400.0; },
         {60, 80},
         0.01,
         true},
        {"load gone from bin 41 on: 3 times faster",
         [](int b) { return b <= 40 ? 300.0 : 900.0; },
         {60, 80},
         0.01,
         true},
        // The late bins cost more per packet, the cost rising along the run: no rate of the
        // past foretells that, but the recent rate lags less than the mean (28 % and 14 % short
        // of the truth after bins 50 and 80, where the mean is 46 % and 40 % short).
        {"cost rising bin by bin",
         [](int b) { return 2000.0 / (1.0 + 0.03 * b); },
         {50, 80},
         0.3,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SyntheticRun run(c.speed);
        mc::TimeLeftEstimator clock;
        EXPECT_FALSE(clock.estimate(SyntheticRun::kTotal).known()); // nothing launched yet
        for (int b = 1; b <= SyntheticRun::kBins; ++b) {
            clock.record(run.end[b], b * SyntheticRun::kPerBin);
            if (std::find(c.checked.begin(), c.checked.end(), b) == c.checked.end()) continue;
            SCOPED_TRACE("after bin " + std::to_string(b));
            const mc::TimeLeft t = clock.estimate(SyntheticRun::kTotal);
            const double truth = run.truly_left(b);
            ASSERT_TRUE(t.known());
            EXPECT_NEAR(t.left, truth, c.tolerance * truth);
            EXPECT_LE(t.low, t.left);
            EXPECT_GE(t.high, t.left);
            EXPECT_LE(t.low, truth * (1 + 1e-9));
            EXPECT_GE(t.high, truth * (1 - c.tolerance));
            const double mean_error = std::fabs(run.mean_rate_left(b) - truth) / truth;
            if (c.mean_misses) {
                EXPECT_GT(mean_error, 0.2);
            }
            // The recent rate never does worse than the mean since the start.
            EXPECT_LE(std::fabs(t.left - truth) / truth, mean_error + 1e-9);
        }
        EXPECT_EQ(clock.estimate(SyntheticRun::kTotal).left, 0.0); // all launched
    }
}

// Speed that swings between busy and idle phases of the machine, ten bins each: the spread
// covers what the rest of the run takes, and it narrows to nothing on a steady run.
TEST(ProgressTime, SpreadCoversASwingingSpeed) {
    const SyntheticRun swinging([](int b) { return ((b - 1) / 10) % 2 == 0 ? 1000.0 : 250.0; });
    mc::TimeLeftEstimator clock;
    for (int b = 1; b <= SyntheticRun::kBins; ++b) {
        clock.record(swinging.end[b], b * SyntheticRun::kPerBin);
        if (b < 30 || b % 10 != 5) continue;
        const mc::TimeLeft t = clock.estimate(SyntheticRun::kTotal);
        const double truth = swinging.truly_left(b);
        EXPECT_LE(t.low, truth) << "after bin " << b;
        EXPECT_GE(t.high, truth) << "after bin " << b;
        EXPECT_GE(t.high, 1.5 * t.low) << "after bin " << b; // the swing shows
    }
    const SyntheticRun steady([](int) { return 500.0; });
    mc::TimeLeftEstimator calm;
    for (int b = 1; b <= 50; ++b)
        calm.record(steady.end[b], b * SyntheticRun::kPerBin);
    const mc::TimeLeft t = calm.estimate(SyntheticRun::kTotal);
    EXPECT_NEAR(t.low, 100.0, 1e-6);
    EXPECT_NEAR(t.high, 100.0, 1e-6);
}

// Packets absorbed, scattered and re-emitted in a dusty octant: enough work per bin that the
// transport takes a measurable time.
ModelSetup dusty_model() {
    ModelSetup sp;
    sp.n = 4;
    sp.dgw = 3.3333e18;
    sp.optics = {200.0, 150.0, 0.5, 0.6};
    sp.density = [](double x, double y, double z) {
        const double r = std::sqrt(x * x + y * y + z * z) / 3.3333e18;
        return r < 1.0 ? 3e-21 : 3e-22 / (r * r);
    };
    sp.nzyk = 200;
    sp.streams = 1;
    return sp;
}

struct TimeLine {
    double elapsed, left, share, low, high;
};

// Whether the whole line l matches the scanf format (which ends in %n), filling the values.
template <class... T> bool whole_match(const std::string& l, const char* format, T*... values) {
    int end = -1;
    const int n = std::sscanf(l.c_str(), format, values..., &end);
    return n == static_cast<int>(sizeof...(T)) && end == static_cast<int>(l.size());
}

TEST(ProgressTime, EveryProgressRowIsFollowedByAPlausibleTimeLine) {
    auto m = make_model(dusty_model());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    mc::traceopenmp(*m->s);
    const double measured = mc::seconds_since(start);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    // Standard output keeps its table alone.
    EXPECT_EQ(out.find("elapsed"), std::string::npos) << out;
    std::istringstream lines(err);
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first, " transport: elapsed       0.0 s, time left not yet known") << err;
    std::vector<TimeLine> rows;
    double took = -1;
    for (std::string l; std::getline(lines, l);) {
        double seconds = 0;
        if (took < 0 && whole_match(l, " transport: done in %lf s%n", &seconds)) {
            took = seconds;
            continue;
        }
        ASSERT_LT(took, 0) << "a line after the closing one: " << l;
        TimeLine row{};
        double hours = 0;
        ASSERT_TRUE(whole_match(l,
                                " transport: elapsed %lf s, time left about %lf s = %lf h; %lf %% "
                                "of the packets launched; at the recent rates seen %lf .. %lf s%n",
                                &row.elapsed, &row.left, &hours, &row.share, &row.low, &row.high))
            << l;
        rows.push_back(row);
    }
    // Fourteen more rows: before bins 254..251 (one to four bins done), then before every 25th
    // bin from 250 down to 25.
    ASSERT_EQ(rows.size(), 14u) << err;
    // The closing line gives the whole duration, within the time measured around the call.
    EXPECT_GE(took, rows.back().elapsed);
    EXPECT_LE(took, measured + 0.05);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int before = r < 4 ? 254 - static_cast<int>(r) : 25 * (14 - static_cast<int>(r));
        EXPECT_NEAR(rows[r].share, 100.0 * (255 - before) / 255, 0.051) << r;
        if (r > 0) {
            EXPECT_GE(rows[r].elapsed, rows[r - 1].elapsed) << r;
        }
        EXPECT_LE(rows[r].low, rows[r].left) << r;
        EXPECT_GE(rows[r].high, rows[r].left) << r;
    }
    // The bins cost alike here: halfway and at the end, elapsed plus left foretell the
    // transport's whole duration.
    ASSERT_GT(took, 0.3) << "too short a run to judge the estimate";
    for (const std::size_t r : {std::size_t{8}, rows.size() - 1}) {
        const double foretold = rows[r].elapsed + rows[r].left;
        EXPECT_NEAR(foretold, took, 0.1 + 0.3 * took) << "row " << r << "\n" << err;
    }
}

} // namespace

// The progress table's count of unheated cells, kept as bits between counts, must agree with a
// full recount after every round of deposits, first flights kept apart included.
TEST(UntouchedCells, LaterCountsAgreeWithAFullRecount) {
    constexpr std::int32_t kCells = 200; // four bit words, the last one partly used
    mc::CellFields f;
    for (auto* a : {&f.nabssi, &f.nabsc})
        a->allocate(kCells);
    f.dicht.allocate(kCells);
    f.inopah.allocate(kCells);
    for (std::int32_t l = 1; l <= kCells; ++l)
        f.dicht(l) = l % 7 == 0 ? 0.0 : 1e-20; // every seventh cell without dust
    mc::EscapeCounts esc;
    mc::RunMonitors mon;
    mc::PahEvents ev;
    mc::TransportShared sh(f, esc, mon, ev);
    mc::FirstFlightCounters ff(kCells);
    sh.keep_first_flights_apart(&ff);
    const auto recount = [&](double simass, double acmass) {
        std::int64_t u = 0;
        for (std::int32_t l = 1; l <= kCells; ++l)
            u += (sh.nabssi(l) == 0 && f.dicht(l) * simass != 0) +
                 (sh.nabsc(l) == 0 && f.dicht(l) * acmass != 0);
        return u;
    };
    for (const double acmass : {0.3, 0.0}) { // a model without carbon counts silicate only
        mc::UntouchedCells cells;
        std::fill(f.nabssi.v.begin(), f.nabssi.v.end(), 0);
        std::fill(f.nabsc.v.begin(), f.nabsc.v.end(), 0);
        EXPECT_EQ(cells.count(sh, f, kCells, 0.7, acmass), recount(0.7, acmass));
        // Rounds of deposits into scattered cells, into either counter or a first flight.
        for (std::int32_t round = 1; round <= 4; ++round) {
            for (std::int32_t l = round; l <= kCells; l += 3 * round + 1) {
                if (l % 2 == 0) sh.add_nabssi(l, 5);
                if (l % 3 == 0) sh.add_first_flight_c(l, 2);
                if (l % 5 == 0) sh.add_first_flight_si(l, 1);
                if (l % 4 == 1) sh.add_nabsc(l, 1);
            }
            const std::int64_t expected = recount(0.7, acmass);
            EXPECT_EQ(cells.count(sh, f, kCells, 0.7, acmass), expected)
                << "round " << round << ", carbon " << acmass;
        }
    }
}
