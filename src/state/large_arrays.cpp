// Huge-page blocks for the per-cell arrays (see large_arrays.hpp).
#include "state/large_arrays.hpp"

#include <sys/mman.h>

namespace mc::detail {

void* allocate_large_block(std::size_t bytes) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // A hint only: without huge pages the block is ordinary memory.
    (void)madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}

void free_large_block(void* p) noexcept {
    std::free(p);
}

} // namespace mc::detail
