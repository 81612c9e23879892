// HugePageAllocator: small blocks from operator new, large ones mapped on a 2 MiB boundary; every
// block holds what is written to all of it, and vectors grow, copy and move through it.
#include "tabsift/profile/huge_page_allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tabsift {
namespace {

TEST(HugePageAllocator, BlocksOfEverySizeHoldTheirValues) {
  constexpr size_t kWords = kHugePageBytes / sizeof(uint64_t);
  for (const size_t n : {size_t{1}, size_t{1000}, kWords - 1, kWords, kWords + 1, 3 * kWords + 5}) {
    SCOPED_TRACE(n);
    HugePageAllocator<uint64_t> allocator;
    uint64_t* p = allocator.allocate(n);
    if (n >= kWords) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHugePageBytes, 0u);
    }
    for (size_t i = 0; i < n; ++i) p[i] = i * 7 + 1;
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], i * 7 + 1) << i;
    allocator.deallocate(p, n);
  }
}

TEST(HugePageAllocator, VectorsOfOverAlignedValues) {
  struct alignas(32) Slot {
    uint64_t words[4];
  };
  std::vector<Slot, HugePageAllocator<Slot>> slots;
  const size_t n = 3 * kHugePageBytes / sizeof(Slot) + 17;  // grows through both kinds of block
  for (size_t i = 0; i < n; ++i) {
    slots.push_back(Slot{{i, i + 1, i + 2, i + 3}});
    ASSERT_EQ(reinterpret_cast<uintptr_t>(slots.data()) % alignof(Slot), 0u);
  }
  const auto copy = slots;
  auto moved = std::move(slots);
  ASSERT_EQ(copy.size(), n);
  ASSERT_EQ(moved.size(), n);
  for (size_t i = 0; i < n; i += 997) {
    EXPECT_EQ(copy[i].words[3], i + 3);
    EXPECT_EQ(moved[i].words[0], i);
  }
  moved.resize(10);
  moved.shrink_to_fit();
  EXPECT_EQ(moved[9].words[1], 10u);
}

}  // namespace
}  // namespace tabsift
