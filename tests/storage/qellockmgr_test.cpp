// The lock managers' bookkeeping and rules over an in-memory lock space
// shared by several managers (each one a handle): read bytes, write regions,
// upgrades, retries.
#include "storage/qellockmgrunit.h"

#include <gtest/gtest.h>

#include <vector>

#include "storage/qelconsts.h"
#include "storage_test_support.h"

namespace qel {
namespace {

using testing::ErrorCodeOf;

// Stands in for byte-range locks on one file: every manager built over the same space conflicts
// with any range another holds, so several managers act like several handles.
struct LockSpace {
  struct Range {
    const void* owner;
    std::uint64_t offset, length;
  };
  std::vector<Range> held;
};

// Routes the base class's lock primitives through a LockSpace, counting each lock attempt and each
// retry pause, and takes its random read bytes from the scripted nextRandom list.
class SpaceLockMgr : public TBaseLockMgr {
 public:
  SpaceLockMgr(LockSpace& space, std::uint64_t base, std::uint64_t region)
      : TBaseLockMgr(base, region), space_(space) {
    // Four attempts per request, so a refused request makes four attempts with three pauses
    // between them, as the writer test checks.
    SetLockRetryCount(4);
    SetReadLockErrMsg(std::string(SqelTableReadLockErr));
    SetWriteLockErrMsg(std::string(SqelTableWriteLockErr));
  }
  // Each RandomOffset call pops the front value; once the list is empty it returns 0, and the
  // value must stay below the range it is asked for.
  std::vector<std::uint64_t> nextRandom;  // offsets handed out in order, then 0
  int attempts = 0;
  int pauses = 0;

 protected:
  bool InternalLockFile(std::uint64_t offset, std::uint64_t size, int) override {
    ++attempts;
    for (const auto& r : space_.held) {
      // Half-open overlap test against all held ranges, the caller's own included, so a handle
      // cannot lock a byte inside a region it already holds.
      if (offset < r.offset + r.length && r.offset < offset + size) return false;  // any handle, this one too
    }
    space_.held.push_back({this, offset, size});
    return true;
  }
  void InternalReleaseFileLock(std::uint64_t offset, std::uint64_t size) override {
    for (auto it = space_.held.begin(); it != space_.held.end(); ++it) {
      // Only an exact match of owner, offset and length is released; anything else is reported as
      // a failure rather than ignored.
      if (it->owner == this && it->offset == offset && it->length == size) {
        space_.held.erase(it);
        return;
      }
    }
    ADD_FAILURE() << "unlock of a range not held";
  }
  bool HandleValid() const override { return true; }
  void RetryPause() override { ++pauses; }
  std::uint64_t RandomOffset(std::uint64_t n) override {
    std::uint64_t v = 0;
    if (!nextRandom.empty()) {
      v = nextRandom.front();
      nextRandom.erase(nextRandom.begin());
    }
    EXPECT_LT(v, n);
    return v;
  }

 private:
  LockSpace& space_;
};

constexpr std::uint64_t kBase = 0x800000;
constexpr std::uint64_t kRegion = 8192;

TEST(LockManager, UpgradeLocksThePartsAroundTheReadByte) {
  struct Case {
    std::uint64_t readByte;
    int items;
  };
  // A read byte inside the region leaves a part before and a part after it to lock on upgrade (3
  // items); at the first or last byte one part is empty, giving 2.
  for (const Case c : {Case{100, 3}, Case{0, 2}, Case{kRegion - 1, 2}}) {
    LockSpace space;
    SpaceLockMgr a(space, kBase, kRegion);
    a.nextRandom = {c.readByte};
    EXPECT_EQ(a.SetReadLock(7, 1), kLockRead);
    EXPECT_EQ(a.QueryLockType(7), kLockRead);
    EXPECT_EQ(a.SetWriteLock(7, 0), kLockWrite);
    EXPECT_EQ(a.GetLockCount(), c.items) << c.readByte;
    EXPECT_EQ(a.QueryLockType(7), kLockWrite);
    // The whole region is now held.
    SpaceLockMgr b(space, kBase, kRegion);
    b.SetLockRetryCount(1);
    // With one attempt each, probing the first byte, the read byte and the last byte shows the
    // upgrade covers the whole region.
    for (std::uint64_t at : {std::uint64_t(0), c.readByte, kRegion - 1}) {
      b.nextRandom = {at};
      EXPECT_EQ(ErrorCodeOf([&] { b.SetReadLock(7, 1); }), 10249);
    }
    a.ReleaseLock(7);
    EXPECT_TRUE(space.held.empty());
    EXPECT_EQ(a.GetLockCount(), 0);
  }
}

TEST(LockManager, ReadersShareAndAWriterRetriesThenFails) {
  LockSpace space;
  SpaceLockMgr r1(space, kBase, kRegion), r2(space, kBase, kRegion), w(space, kBase, kRegion);
  r1.nextRandom = {10};
  // Byte 10 is already held by r1, so r2 pauses twice on the two draws of 10 and succeeds with 11.
  r2.nextRandom = {10, 10, 11};  // a collision is simply retried with another byte
  r1.SetReadLock(7);
  r2.SetReadLock(7);
  EXPECT_EQ(r2.pauses, 2);
  try {
    w.SetWriteLock(7);
    FAIL();
  } catch (const EQelDatabaseError& e) {
    EXPECT_EQ(e.GetErrorCode(), 10249);
    EXPECT_EQ(e.GetCustomMsg(), SqelTableWriteLockErr);
  }
  EXPECT_EQ(w.attempts, 4);
  EXPECT_EQ(w.pauses, 3);
  // Another table is free.
  EXPECT_EQ(w.SetWriteLock(8), kLockWrite);
  // Table 8 lies at 0x800000 + 8 × 8192 = 0x810000.
  EXPECT_EQ(w.GetCalculatedLockAddr(8), kBase + 8 * kRegion);
}

TEST(LockManager, AFailedUpgradeGivesBackTheFirstPart) {
  LockSpace space;
  SpaceLockMgr a(space, kBase, kRegion), b(space, kBase, kRegion);
  a.nextRandom = {100};
  b.nextRandom = {5000};
  a.SetReadLock(7);
  b.SetReadLock(7);
  // Byte 5000 held by the other reader blocks the upgrade around byte 100; whatever part was taken
  // is given back and the read lock stays.
  EXPECT_EQ(ErrorCodeOf([&] { a.SetWriteLock(7); }), 10249);
  EXPECT_EQ(a.GetLockCount(), 1);
  EXPECT_EQ(a.QueryLockType(7), kLockRead);
  ASSERT_EQ(space.held.size(), 2u);  // the two read bytes only
  // A read request while only a write lock is held cannot succeed.
  LockSpace space2;
  SpaceLockMgr c(space2, kBase, kRegion);
  c.SetWriteLock(3);
  c.nextRandom = {1, 2, 3, 4};
  // Every drawn read byte falls inside c's own write region, so all four attempts are refused.
  EXPECT_EQ(ErrorCodeOf([&] { c.SetReadLock(3); }), 10249);
}

TEST(LockManager, RegionOfOneByteAndUpgradeOfAllReadLocks) {
  LockSpace space;
  SpaceLockMgr records(space, 0x2000000, 1);
  // 0x2000000 + 0xFFFFFFFF is 0x101FFFFFF, which needs more than 32 bits.
  EXPECT_EQ(records.GetCalculatedLockAddr(0xFFFFFFFFu), 0x2000000ull + 0xFFFFFFFFull);  // 64-bit sum
  EXPECT_EQ(records.SetWriteLock(0xFFFFFFFFu), kLockWrite);
  EXPECT_EQ(space.held.back().offset, 0x2000000ull + 0xFFFFFFFFull);
  SpaceLockMgr tables(space, kBase, kRegion);
  tables.nextRandom = {1, 2};
  tables.SetReadLock(4);
  tables.SetReadLock(5);
  tables.SetWriteLock(6);
  // Tables 4 and 5 go from read to write; 6, already written, stays a write lock.
  tables.UpgradeReadLocks();
  EXPECT_EQ(tables.QueryLockType(4), kLockWrite);
  EXPECT_EQ(tables.QueryLockType(5), kLockWrite);
  EXPECT_EQ(tables.QueryLockType(6), kLockWrite);
  tables.ReleaseAllLocks();
  records.ReleaseAllLocks();
  EXPECT_TRUE(space.held.empty());
  EXPECT_THROW(tables.SetWriteLock(1, kRegion + 1), EAssertionFailed);
  EXPECT_THROW(tables.SetReadLock(1, kRegion + 1), EAssertionFailed);
}

TEST(LockManager, TheBaseClassHasNoHandle) {
  TBaseLockMgr base(kBase, kRegion);
  // Without a handle a read request fails with 8449 and a write request with 8450.
  EXPECT_EQ(ErrorCodeOf([&] { base.SetReadLock(1); }), 8449);
  EXPECT_EQ(ErrorCodeOf([&] { base.SetWriteLock(1); }), 8450);
  EXPECT_THROW(GetLockManager(nullptr, kBase, kRegion), EAssertionFailed);
}

}  // namespace
}  // namespace qel
