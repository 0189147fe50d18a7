// The iteration banner of the driver, to the character: two free-format lines (each with its
// leading blank), a blank one and a row of stars, then the iteration number in five places.
#include "driver/driver.hpp"

#include <gtest/gtest.h>

namespace {

TEST(IterationBanner, ExactLines) {
    const std::pair<int, const char*> cases[] = {
        {1, "  \n   ***********************************\n  *** Start iteration:     1 ***\n"},
        {12345, "  \n   ***********************************\n  *** Start iteration: 12345 ***\n"},
    };
    for (auto [iter, text] : cases) {
        testing::internal::CaptureStdout();
        mc::print_iteration_banner(iter);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), text);
    }
}

} // namespace
