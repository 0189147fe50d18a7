// Memory for the per-cell arrays: tens of millions of cells, read and written at random by the
// transport. With ordinary 4 KiB pages nearly every cell step misses the translation buffer
// (it covers a few MiB) and waits for a page-table walk on top of the cache miss; on 2 MiB
// pages the whole of a 1 GiB array needs 512 translations, which the buffer holds. Linux
// gives an allocation huge pages when it asks for them (transparent huge pages in "madvise"
// mode, the usual default) before its pages are first touched, so large blocks are aligned to
// 2 MiB and advised here. Small blocks come from the ordinary heap. The advice is a hint: where
// the kernel has no huge pages to give (or another system) the memory is the same as before.
//
// Every block is handed out filled with zeros, and an element of a trivial type made without
// a value is left as it is, so a CellVector<T>(n) of an arithmetic type is all zero
// without a pass that writes 28 million cells: a large block is fresh anonymous memory, whose
// pages the kernel zeroes when they are first touched, by the thread that touches them. A
// vector that shrank and grows again within its capacity would get its old values back in
// the regrown part; per-cell vectors are made once at their size and never resized.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace mc {

namespace detail {
constexpr std::size_t kHugePage = std::size_t{2} << 20; // 2 MiB
// Blocks from this size on are placed on huge pages.
constexpr std::size_t kLargeBlock = std::size_t{4} << 20;
// A zero-filled block of at least `bytes` bytes aligned to kHugePage; freed with the same size.
void* allocate_large_block(std::size_t bytes);
void free_large_block(void* p, std::size_t bytes) noexcept;
} // namespace detail

// Allocator of std::vector for per-cell arrays: blocks of at least kLargeBlock bytes on huge
// pages where the system offers them. Stateless; any thread.
template <class T> struct LargeArrayAllocator {
    using value_type = T;
    LargeArrayAllocator() = default;
    template <class U> LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < detail::kLargeBlock) {
            void* p = ::operator new (bytes, std::align_val_t{alignof(T)});
            std::memset(p, 0, bytes);
            return static_cast<T*>(p);
        }
        return static_cast<T*>(detail::allocate_large_block(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < detail::kLargeBlock)
            ::operator delete (p, std::align_val_t{alignof(T)});
        else
            detail::free_large_block(p, n * sizeof(T));
    }
    // An element made without a value keeps the zeros of its fresh block: an element of a
    // trivial type (numbers, plain pairs of them) already lives in the storage the block was
    // allocated and cleared as, with those zeros as its value, so nothing is done; any other
    // type is value-initialised.
    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        if constexpr (std::is_trivially_default_constructible_v<U> &&
                      std::is_trivially_destructible_v<U>)
            (void)p;
        else
            ::new (static_cast<void*>(p)) U();
    }
    template <class U, class... A> void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    template <class U> bool operator==(const LargeArrayAllocator<U>&) const noexcept {
        return true;
    }
};

// A vector of per-cell values; CellVector<T>(n) of an arithmetic type holds n zeros.
template <class T> using CellVector = std::vector<T, LargeArrayAllocator<T>>;

} // namespace mc
