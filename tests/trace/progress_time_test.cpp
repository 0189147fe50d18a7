// The line on the error stream that follows each row of the transport's progress table (elapsed
// time, an estimate of the time left and the share of the packets launched) and the closing
// line with the transport's duration.
#include "trace/progress_time.hpp"
#include "trace_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tracefix;

TEST(ProgressTime, LineStatesElapsedTimeTimeLeftAndShareLaunched) {
    struct Case {
        double elapsed;
        std::int64_t launched, total;
        const char* line;
    };
    const Case cases[] = {
        {0.02, 0, 5100, " transport: elapsed       0.0 s, time left not yet known\n"},
        {10.0, 25, 100,
         " transport: elapsed      10.0 s, time left about      30.0 s =   0.01 h;  25.0 % of the "
         "packets launched\n"},
        {7200.0, 1, 3,
         " transport: elapsed    7200.0 s, time left about   14400.0 s =   4.00 h;  33.3 % of the "
         "packets launched\n"},
        {3.5, 7, 7,
         " transport: elapsed       3.5 s, time left about       0.0 s =   0.00 h; 100.0 % of the "
         "packets launched\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mc::time_left_line(c.elapsed, c.launched, c.total), c.line);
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
    double elapsed, left, share;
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
                                "of the packets launched%n",
                                &row.elapsed, &row.left, &hours, &row.share))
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
