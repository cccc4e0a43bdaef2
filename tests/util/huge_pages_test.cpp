#include "util/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

namespace dunal {
namespace {

// Large arrays start on a 2 MiB boundary (so that whole huge pages can back them), small
// ones are ordinary allocations; contents survive growth from one kind to the other, and
// a request too large to count fails as std::bad_alloc does for any vector.
TEST(HugePages, LargeArraysAlignedContentsKept) {
    HugePageVector<std::uint16_t> v(100, 7);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint16_t>(i);
    v.resize(std::size_t{3} << 20);  // 6 MiB
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % (std::size_t{2} << 20), 0u);
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(v[i], i);
    EXPECT_EQ(v.back(), 0u);

    HugePageArray<std::int64_t> a = allocate_huge_page_array<std::int64_t>(std::size_t{1} << 20);  // 8 MiB
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.get()) % (std::size_t{2} << 20), 0u);
    a[(std::size_t{1} << 20) - 1] = 5;
    EXPECT_EQ(a[(std::size_t{1} << 20) - 1], 5);

    EXPECT_THROW(HugePageAllocator<std::int64_t>().allocate(static_cast<std::size_t>(-1) / 4), std::bad_alloc);
}

}  // namespace
}  // namespace dunal
