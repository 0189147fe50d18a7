// Per-cell arrays come zero-filled without a pass that writes them: a large block must be
// fresh memory, never a reused one that still holds an earlier run's counters.
#include "state/arrays.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

template <class T> bool all_zero(const mc::CellVector<T>& v) {
    return std::all_of(v.begin(), v.end(), [](T x) { return x == T{}; });
}

TEST(CellVector, LargeAndSmallBlocksStartAsZerosEvenWhenTheirMemoryWasUsedBefore) {
    // 8 MiB (a large block) and 4 KiB (ordinary heap), each made, filled and freed a few times
    // over: a heap allocator hands such blocks back once it has seen them freed.
    for (const std::size_t n : {std::size_t{1} << 20, std::size_t{512}}) {
        mc::Array1<std::int64_t> kept;
        for (int round = 0; round < 4; ++round) {
            mc::Array1<std::int64_t> a;
            a.allocate(n);
            ASSERT_TRUE(all_zero(a.v)) << n << " elements, round " << round;
            std::fill(a.v.begin(), a.v.end(), std::int64_t{-7});
            kept.allocate(n); // made again after use
            ASSERT_TRUE(all_zero(kept.v)) << n << " elements, round " << round;
            std::fill(kept.v.begin(), kept.v.end(), std::int64_t{3});
        }
    }
}

TEST(CellVector, LargeBlocksLieOnHugePageBoundaries) {
    mc::CellVector<double> v(std::size_t{3} << 20);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % mc::detail::kHugePage, 0u);
    v.back() = 1.0; // the last element is inside the block
    EXPECT_EQ(v.back(), 1.0);
}

} // namespace
