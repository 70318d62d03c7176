// Byte-range locks that behave per handle: between handles of one process, between
// processes, through the same handle, beyond the end of file, after close and after a
// process dies.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "os/os_test_support.h"
#include "platform/os/oserror.h"
#include "platform/os/osfile.h"

namespace qel::os {
namespace {

using ostest::ChildChannel;
using ostest::ChildProcess;
using ostest::TempDir;

struct RangeCase {
  std::uint64_t offset;
  std::uint64_t length;
  bool free;  // may another handle (or the holder itself) lock it while [100, 110) is held
};

// Around a held range [100, 110): overlaps are refused, neighbours are free.
const RangeCase kAroundHeld[] = {
    {100, 10, false}, {100, 1, false}, {109, 1, false}, {95, 10, false}, {105, 10, false},
    {0, 1000, false}, {90, 10, true},  {110, 5, true},  {0, 100, true},  {110, 1, true},
};

File OpenReadWrite(const std::string& path) {
  File file;
  EXPECT_TRUE(file.Open(path, Access::ReadWrite, Share::Shared)) << SysErrorMessage(LastError());
  return file;
}

class Locks : public ::testing::Test {
 protected:
  void SetUp() override {
    File creator;
    ASSERT_TRUE(creator.Create(path_, Share::Shared, CreateMode::New));
    ASSERT_TRUE(creator.WriteAt("0123456789", 10, 0));
  }

  TempDir dir_;
  const std::string path_ = dir_.File("data.qel");
};

TEST_F(Locks, TwoHandlesInOneProcessExcludeEachOther) {
  File holder = OpenReadWrite(path_);
  File other = OpenReadWrite(path_);
  ASSERT_TRUE(holder.Lock(100, 10));
  for (const auto& c : kAroundHeld) {
    SCOPED_TRACE(testing::Message() << "range " << c.offset << "+" << c.length);
    EXPECT_EQ(other.Lock(c.offset, c.length), c.free);
    if (c.free) {
      EXPECT_TRUE(other.Unlock(c.offset, c.length));
    } else {
      EXPECT_EQ(LastError(), EAGAIN);
    }
  }
  ASSERT_TRUE(holder.Unlock(100, 10));
  EXPECT_TRUE(other.Lock(100, 10));
  EXPECT_FALSE(holder.Lock(100, 10));
}

TEST_F(Locks, HandlesInTwoProcessesExcludeEachOther) {
  ChildProcess child([&](ChildChannel& channel) {
    File file;
    if (!file.Open(path_, Access::ReadWrite, Share::Shared) || !file.Lock(100, 10)) return 1;
    channel.Send('L');
    channel.Receive();
    return 0;
  });
  ASSERT_TRUE(child.Expect('L'));
  File mine = OpenReadWrite(path_);
  for (const auto& c : kAroundHeld) {
    SCOPED_TRACE(testing::Message() << "range " << c.offset << "+" << c.length);
    EXPECT_EQ(mine.Lock(c.offset, c.length), c.free);
    if (c.free) {
      EXPECT_TRUE(mine.Unlock(c.offset, c.length));
    }
  }
  child.Send('Q');
  EXPECT_EQ(child.Join(), 0);
  EXPECT_TRUE(mine.Lock(100, 10));
}

TEST_F(Locks, TheSameHandleIsRefusedAnOverlapAndKeepsItsLockUnchanged) {
  File holder = OpenReadWrite(path_);
  ASSERT_TRUE(holder.Lock(100, 10));
  for (const auto& c : kAroundHeld) {
    SCOPED_TRACE(testing::Message() << "range " << c.offset << "+" << c.length);
    EXPECT_EQ(holder.Lock(c.offset, c.length), c.free);
    if (c.free) {
      EXPECT_TRUE(holder.Unlock(c.offset, c.length));
    } else {
      EXPECT_EQ(LastError(), EAGAIN);
    }
  }
  EXPECT_EQ(holder.LockCount(), 1u);
  // The refused attempts did not widen or shrink the system's lock: the neighbours are
  // free for another handle, and one unlock frees the whole range.
  File other = OpenReadWrite(path_);
  EXPECT_TRUE(other.Lock(95, 5));
  EXPECT_TRUE(other.Lock(110, 5));
  EXPECT_FALSE(other.Lock(100, 10));
  ASSERT_TRUE(holder.Unlock(100, 10));
  EXPECT_TRUE(other.Lock(100, 10));
}

TEST_F(Locks, UnlockReleasesOnlyTheExactRangeHeld) {
  File holder = OpenReadWrite(path_);
  File other = OpenReadWrite(path_);
  ASSERT_TRUE(holder.Lock(100, 10));
  ASSERT_TRUE(holder.Lock(200, 1));
  const struct {
    std::uint64_t offset, length;
  } wrong[] = {{100, 5}, {105, 5}, {95, 10}, {100, 20}, {100, 110}, {101, 9}, {300, 1}};
  for (const auto& w : wrong) {
    SCOPED_TRACE(testing::Message() << "range " << w.offset << "+" << w.length);
    EXPECT_FALSE(holder.Unlock(w.offset, w.length));
    EXPECT_EQ(LastError(), EINVAL);
  }
  // Nothing was released by the refused unlocks.
  EXPECT_FALSE(other.Lock(100, 1));
  EXPECT_FALSE(other.Lock(109, 1));
  EXPECT_FALSE(other.Lock(200, 1));
  EXPECT_TRUE(holder.Unlock(100, 10));
  EXPECT_FALSE(holder.Unlock(100, 10));  // no longer held
  EXPECT_TRUE(other.Lock(100, 10));
  EXPECT_FALSE(other.Lock(200, 1));
}

TEST_F(Locks, LocksBeyondTheEndOfFileAndAbove4GiB) {
  File holder = OpenReadWrite(path_);
  File other = OpenReadWrite(path_);
  const std::uint64_t k4G = 0x100000000ull;
  ASSERT_TRUE(holder.Lock(0x800000, 8192));  // far past the 10-byte file
  ASSERT_TRUE(holder.Lock(k4G + 100, 10));   // above 32 bits
  EXPECT_FALSE(other.Lock(0x800000 + 8191, 1));
  EXPECT_FALSE(other.Lock(k4G + 105, 1));
  EXPECT_TRUE(other.Lock(100, 10));                     // the same offset modulo 2^32 is a different range
  EXPECT_TRUE(other.Lock(0x7FFFFFFFFFFFFFF0ull, 0xF));  // up to the last lockable byte
  EXPECT_EQ(holder.Size(), 10);                         // locking never changes the file
}

TEST_F(Locks, InvalidRequestsAreRefused) {
  File file = OpenReadWrite(path_);
  const struct {
    std::uint64_t offset, length;
  } invalid[] = {{0, 0}, {100, 0}, {0x7FFFFFFFFFFFFFFFull, 1}, {1, 0x7FFFFFFFFFFFFFFFull}, {~0ull, 1}};
  for (const auto& r : invalid) {
    SCOPED_TRACE(testing::Message() << "range " << r.offset << "+" << r.length);
    EXPECT_FALSE(file.Lock(r.offset, r.length));
    EXPECT_EQ(LastError(), EINVAL);
  }
  File closed;
  EXPECT_FALSE(closed.Lock(0, 1));
  EXPECT_EQ(LastError(), EBADF);
  EXPECT_FALSE(closed.Unlock(0, 1));
  EXPECT_EQ(LastError(), EBADF);
}

TEST_F(Locks, LockOfAKilledProcessIsFreeAtOnce) {
  ChildProcess child([&](ChildChannel& channel) {
    File file;
    if (!file.Open(path_, Access::ReadWrite, Share::Shared) || !file.Lock(0x400000, 1) ||
        !file.Lock(0x800000, 8192))
      return 1;
    channel.Send('L');
    channel.Receive();  // held until killed
    return 0;
  });
  ASSERT_TRUE(child.Expect('L'));
  File mine = OpenReadWrite(path_);
  EXPECT_FALSE(mine.Lock(0x400000, 1));
  EXPECT_FALSE(mine.Lock(0x800000 + 17, 1));
  child.Kill();
  EXPECT_TRUE(mine.Lock(0x400000, 1));
  EXPECT_TRUE(mine.Lock(0x800000, 8192));
}

TEST_F(Locks, ClosingOneHandleKeepsTheLocksOfAnother) {
  File holder = OpenReadWrite(path_);
  ASSERT_TRUE(holder.Lock(100, 10));
  {
    // Other handles of the same file in the same process come and go.
    File reader;
    ASSERT_TRUE(reader.Open(path_, Access::Read, Share::Shared));
    ASSERT_TRUE(reader.Lock(300, 1));  // also opens its second, writable descriptor
    File writer = OpenReadWrite(path_);
    ASSERT_TRUE(writer.Lock(200, 1));
    EXPECT_TRUE(writer.Close());
    EXPECT_TRUE(reader.Close());
  }
  // Another process sees the holder's lock still there, and the closed handles' gone.
  ChildProcess child([&](ChildChannel&) {
    File file;
    if (!file.Open(path_, Access::ReadWrite, Share::Shared)) return 1;
    if (file.Lock(100, 10) || file.Lock(105, 1)) return 2;
    if (!file.Lock(200, 1) || !file.Lock(300, 1)) return 3;
    return 0;
  });
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(Locks, CloseReleasesEveryLockOfTheHandle) {
  File holder = OpenReadWrite(path_);
  File reader;
  ASSERT_TRUE(reader.Open(path_, Access::Read, Share::Shared));
  ASSERT_TRUE(holder.Lock(0, 1));
  ASSERT_TRUE(holder.Lock(0x800000, 8192));
  ASSERT_TRUE(reader.Lock(50, 5));
  EXPECT_TRUE(holder.Close());
  EXPECT_TRUE(reader.Close());
  File other = OpenReadWrite(path_);
  EXPECT_TRUE(other.Lock(0, 1));
  EXPECT_TRUE(other.Lock(0x800000, 8192));
  EXPECT_TRUE(other.Lock(50, 5));
  EXPECT_TRUE(other.UnlockAll());
  EXPECT_EQ(other.LockCount(), 0u);
  File third = OpenReadWrite(path_);
  EXPECT_TRUE(third.Lock(0, 1));
}

TEST_F(Locks, AReadOnlyHandleLocksAndExcludesOtherProcesses) {
  File reader;
  ASSERT_TRUE(reader.Open(path_, Access::Read, Share::Shared));
  ASSERT_TRUE(reader.Lock(8192, 1));
  EXPECT_TRUE(reader.HoldsLock(8192, 1));
  EXPECT_FALSE(reader.Lock(8192, 1));  // per handle, through the second descriptor too
  ChildProcess child([&](ChildChannel&) {
    File file;
    if (!file.Open(path_, Access::Read, Share::Shared)) return 1;
    if (file.Lock(8192, 1)) return 2;
    if (!file.Lock(8193, 1)) return 3;
    return 0;
  });
  EXPECT_EQ(child.Join(), 0);
  EXPECT_TRUE(reader.Unlock(8192, 1));
  File other = OpenReadWrite(path_);
  EXPECT_TRUE(other.Lock(8192, 1));
}

TEST_F(Locks, AMovedFileKeepsItsLocks) {
  File first = OpenReadWrite(path_);
  ASSERT_TRUE(first.Lock(100, 10));
  File second = std::move(first);
  EXPECT_FALSE(first.IsOpen());
  EXPECT_TRUE(second.HoldsLock(100, 10));
  File other = OpenReadWrite(path_);
  EXPECT_FALSE(other.Lock(100, 10));
  EXPECT_TRUE(second.Unlock(100, 10));
  EXPECT_TRUE(other.Lock(100, 10));
}

}  // namespace
}  // namespace qel::os
