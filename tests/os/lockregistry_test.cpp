// The per-handle record of locked ranges.
#include <gtest/gtest.h>

#include "platform/os/oslockregistry.h"
#include "platform/rtl/sysutils.h"

namespace qel::os {
namespace {

// The registry holds [100, 110), [200, 201) and [2^32, 2^32 + 8192). Overlaps is true when a case
// shares any byte with a held range, and Holds only when it matches one exactly. For example,
// {110, 90} covers [110, 200) and ends just below 200, but {110, 91} reaches byte 200.
TEST(LockRegistry, OverlapAndExactHolding) {
  LockRegistry registry;
  registry.Add(100, 10);
  registry.Add(200, 1);
  registry.Add(0x100000000ull, 8192);
  const struct {
    std::uint64_t offset, length;
    bool overlaps, holds;
  } cases[] = {
      {100, 10, true, true},
      {100, 9, true, false},
      {99, 2, true, false},
      {109, 1, true, false},
      {90, 10, false, false},
      {110, 90, false, false},
      {110, 91, true, false},
      {0, ~0ull >> 1, true, false},
      {200, 1, true, true},
      {201, 1, false, false},
      {0x100000000ull + 8191, 1, true, false},
      {0x100000000ull - 1, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    EXPECT_EQ(registry.Overlaps(c.offset, c.length), c.overlaps);
    EXPECT_EQ(registry.Holds(c.offset, c.length), c.holds);
  }
  // Remove accepts only an exact held range. A second removal of the same range is refused because
  // it is already gone, which leaves two entries.
  EXPECT_FALSE(registry.Remove(100, 9));
  EXPECT_TRUE(registry.Remove(100, 10));
  EXPECT_FALSE(registry.Remove(100, 10));
  EXPECT_FALSE(registry.Overlaps(100, 10));
  EXPECT_EQ(registry.Count(), 2u);
}

// The cases accept a range only when its length is nonzero and offset + length does not pass
// kMaxLockEnd. (~0, ~0) would wrap around in 64-bit arithmetic and is still refused.
TEST(LockRegistry, ValidRanges) {
  EXPECT_TRUE(LockRegistry::ValidRange(0, 1));
  EXPECT_TRUE(LockRegistry::ValidRange(kMaxLockEnd - 1, 1));
  EXPECT_FALSE(LockRegistry::ValidRange(kMaxLockEnd, 1));
  EXPECT_FALSE(LockRegistry::ValidRange(5, 0));
  EXPECT_FALSE(LockRegistry::ValidRange(1, kMaxLockEnd));
  EXPECT_FALSE(LockRegistry::ValidRange(~0ull, ~0ull));
}

TEST(LockRegistry, AddingAnOverlapIsAConsistencyStop) {
  LockRegistry registry;
  registry.Add(10, 10);
  // Overlapping and empty ranges stop with EAssertionFailed instead of being stored, so the count
  // stays 1.
  EXPECT_THROW(registry.Add(15, 1), EAssertionFailed);
  EXPECT_THROW(registry.Add(0, 0), EAssertionFailed);
  EXPECT_EQ(registry.Count(), 1u);
}

}  // namespace
}  // namespace qel::os
