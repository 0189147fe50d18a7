// Huge-page blocks for the per-cell arrays (see large_arrays.hpp).
#include "state/large_arrays.hpp"

#include <cstdint>
#include <sys/mman.h>

namespace mc::detail {

namespace {
std::size_t whole_huge_pages(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}
} // namespace

// Fresh anonymous memory (zero-filled by the kernel), one huge page more than asked so that
// an aligned block fits; the unaligned head and the tail are given back at once.
void* allocate_large_block(std::size_t bytes) {
    const std::size_t rounded = whole_huge_pages(bytes);
    const std::size_t span = rounded + kHugePage;
    void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    const std::size_t head = aligned - start, tail = span - head - rounded;
    if (head > 0) munmap(m, head);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // A hint only: without huge pages the block is ordinary memory.
    (void)madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}

void free_large_block(void* p, std::size_t bytes) noexcept {
    munmap(p, whole_huge_pages(bytes));
}

} // namespace mc::detail
