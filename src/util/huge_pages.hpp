// util/huge_pages.hpp: an allocator for the large tables that the scan reads at random.
//
// Owns:     HugePageAllocator, HugePageVector, HugePageArray.
// Uses:     the C library and, on Linux, madvise (nothing of dunal).
// Threads:  stateless, safe from any thread.
//
// The diagonal positions and the seed key indexes are read at random offsets over tens of
// megabytes, one or two cache lines per seed hit; with 4 KiB pages nearly every read also
// misses the address translation cache. Arrays of at least 1 MiB (the key index's first
// entries of an 18-bit weight: 1 MiB read at random, two words a text position) are
// aligned to 2 MiB and rounded up to whole huge pages, and the kernel is asked to back
// them with huge pages where it allows that (transparent huge pages in "madvise" or
// "always" mode); elsewhere they are ordinary allocations. Failure throws std::bad_alloc
// like the default allocator.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace dunal {

template <class T>
struct HugePageAllocator {
    using value_type = T;

    static constexpr std::size_t kHugePage = std::size_t{2} << 20;
    static constexpr std::size_t kThreshold = std::size_t{1} << 20;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        void* p = nullptr;
        if (bytes >= kThreshold) {
            const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            p = std::aligned_alloc(kHugePage, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
            if (p != nullptr) (void)madvise(p, rounded, MADV_HUGEPAGE);  // a hint: refusal is harmless
#endif
        } else {
            p = std::malloc(bytes == 0 ? 1 : bytes);
        }
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const {
        return true;
    }
};

template <class T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

// An array of n cells of a trivially destructible type, left unconstructed.
struct FreeCells {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using HugePageArray = std::unique_ptr<T[], FreeCells>;

template <class T>
HugePageArray<T> allocate_huge_page_array(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    return HugePageArray<T>(HugePageAllocator<T>().allocate(n));
}

}  // namespace dunal
