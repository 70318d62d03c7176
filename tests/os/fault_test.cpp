// Fault injection: a test can make any operation of the layer fail as the system would.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "os/os_test_support.h"
#include "platform/os/oserror.h"
#include "platform/os/osfault.h"
#include "platform/os/osfileops.h"
#include "storage/qelcommon_env.h"

namespace qel::os {
namespace {

using ostest::TempDir;

// A hook failing one operation with one error, recording what it was shown.
struct FailOne {
  // The hook fires only for this operation; for every other one it returns 0, and the tests rely
  // on that to let those operations run.
  Op op;
  int error;
  std::vector<FaultPoint>* seen = nullptr;
  int operator()(const FaultPoint& point) const {
    if (point.op != op) return 0;
    // Records only the matched points, so a test can check which path and range the layer
    // reported.
    if (seen) seen->push_back(point);
    return error;
  }
};

// Each test gets its own temporary directory holding a 100-byte data.qel, and content_ keeps its
// bytes for later checks.
class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    ostest::WritePattern(path_, 100, 9);
    content_ = ostest::ReadAll(path_);
  }
  TempDir dir_;
  // Declared after dir_, so dir_ is built first and File() has a directory to name.
  const std::string path_ = dir_.File("data.qel");
  std::string content_;
};

TEST_F(Faults, FailedFileOperationsReportTheInjectedError) {
  File file;
  ASSERT_TRUE(file.Open(path_, Access::ReadWrite, Share::Shared));
  char buffer[10];
  const struct {
    const char* name;
    Op op;
    int error;
    bool (*run)(File&, char*);
  } cases[] = {
      {"full disk", Op::Write, ENOSPC, [](File& f, char* b) { return f.WriteAt(b, 10, 0); }},
      {"read error", Op::Read, EIO, [](File& f, char* b) { return f.ReadAt(b, 10, 0) == 10; }},
      {"flush refused", Op::Flush, EIO, [](File& f, char*) { return f.Flush(); }},
      {"size unknown", Op::Size, EOVERFLOW, [](File& f, char*) { return f.Size() >= 0; }},
      {"truncate refused", Op::Truncate, EPERM, [](File& f, char*) { return f.Truncate(0); }},
      {"lock never comes", Op::Lock, EAGAIN, [](File& f, char*) { return f.Lock(0x800000, 8192); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed inside the loop, so each case's hook is gone before the next case starts.
    ScopedFaultHook hook(FailOne{c.op, c.error});
    // Clearing the error first ensures the check reads the error from this failure and not one
    // left over.
    SetLastError(0);
    std::fill(buffer, buffer + 10, 'x');
    EXPECT_FALSE(c.run(file, buffer));
    EXPECT_EQ(LastError(), c.error);
    // The message text must be the system's text for the injected code.
    EXPECT_EQ(GetOSErrorMsg(), SysErrorMessage(c.error));
  }
  // Nothing reached the file, no lock is recorded, and everything works again.
  EXPECT_EQ(ostest::ReadAll(path_), content_);
  // The failed Lock must leave no lock recorded; the same range then locks once the hooks are
  // gone.
  EXPECT_EQ(file.LockCount(), 0u);
  EXPECT_TRUE(file.Lock(0x800000, 8192));
  EXPECT_TRUE(file.WriteAt(buffer, 10, 0));
}

TEST_F(Faults, TheHookSeesTheOperationAndItsRange) {
  std::vector<FaultPoint> seen;
  File file;
  ASSERT_TRUE(file.Open(path_, Access::ReadWrite, Share::Shared));
  {
    ScopedFaultHook hook(FailOne{Op::Lock, EAGAIN, &seen});
    // An offset above 4 GiB must reach the hook as the full 64-bit value.
    EXPECT_FALSE(file.Lock(0x2000000 + 0x100000000ull, 1));
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, path_);
  EXPECT_EQ(seen[0].offset, 0x2000000 + 0x100000000ull);
  EXPECT_EQ(seen[0].length, 1u);
}

TEST_F(Faults, OpenFailuresLeaveNothingOpen) {
  {
    ScopedFaultHook hook(FailOne{Op::Open, EACCES});
    File file;
    EXPECT_FALSE(file.Open(path_, Access::ReadWrite, Share::Shared));
    EXPECT_EQ(LastError(), EACCES);
    EXPECT_FALSE(file.IsOpen());
  }
  {
    // The open itself passes; only taking the exclusive share lock fails.
    ScopedFaultHook hook(FailOne{Op::ShareLock, ENOLCK});
    File file;
    EXPECT_FALSE(file.Open(path_, Access::Read, Share::Exclusive));
    EXPECT_EQ(LastError(), ENOLCK);
    EXPECT_FALSE(file.IsOpen());
  }
  {
    // An open that fails at the truncation step must not stay open either.
    ScopedFaultHook hook(FailOne{Op::Truncate, EIO});
    File file;
    EXPECT_FALSE(file.Create(path_, Share::Exclusive, CreateMode::Truncate));
    EXPECT_FALSE(file.IsOpen());
  }
  // The refused opens took no share lock with them.
  File exclusive;
  // The exclusive open succeeds only if none of the refused opens kept a share lock.
  EXPECT_TRUE(exclusive.Open(path_, Access::ReadWrite, Share::Exclusive));
}

TEST_F(Faults, AReadOnlyHandleThatMayNotOpenForWritingCannotLock) {
  File reader;
  ASSERT_TRUE(reader.Open(path_, Access::Read, Share::Shared));
  {
    // The second, writable descriptor is refused (as for a file on a read-only medium).
    ScopedFaultHook hook(FailOne{Op::Open, EROFS});
    // A lock on a read-only handle needs a writable descriptor, so the refused open makes the lock
    // fail with that open's error.
    EXPECT_FALSE(reader.Lock(0, 1));
    EXPECT_EQ(LastError(), EROFS);
  }
  char buffer[100];
  // The handle's own descriptor still reads, and the failed lock did not close the handle.
  EXPECT_EQ(reader.ReadAt(buffer, 100, 0), 100);
  EXPECT_TRUE(reader.Lock(0, 1));  // the next attempt opens it
}

TEST_F(Faults, AFailedCopyLeavesNoDestinationAndNoTemporaryFile) {
  // A failure at any step of the copy must leave only the source in the directory, with no target
  // and no temporary file.
  for (const Op op : {Op::Create, Op::Read, Op::Write, Op::Flush, Op::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    ScopedFaultHook hook(FailOne{op, ENOSPC});
    EXPECT_FALSE(CopyFile(path_, dir_.File("copy"), true));
    EXPECT_EQ(LastError(), ENOSPC);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"data.qel"});
  }
  // With overwrite, a failed copy leaves the old destination as it was.
  ostest::WritePattern(dir_.File("copy"), 7, 1);
  {
    ScopedFaultHook hook(FailOne{Op::Write, ENOSPC});
    // A failing write while overwriting must keep the 7-byte destination, not cut it short or
    // replace it.
    EXPECT_FALSE(CopyFile(path_, dir_.File("copy"), true));
  }
  EXPECT_EQ(ostest::ReadAll(dir_.File("copy")).size(), 7u);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"copy", "data.qel"}));
}

TEST_F(Faults, SystemQueriesThatFailGiveTheirDocumentedDefaults) {
  // Each of the three queries fails under the hook and falls back to a fixed default.
  ScopedFaultHook hook(FailOne{Op::SystemInfo, ENOSYS});
  EXPECT_EQ(GetOSDetails(), "unknown");
  EXPECT_EQ(GetCurrentUser(), "");
  EXPECT_EQ(GetCurrentComputer(), "");
}

TEST_F(Faults, HooksNestAndTheOuterOneComesBack) {
  File file;
  ASSERT_TRUE(file.Open(path_, Access::ReadWrite, Share::Shared));
  {
    ScopedFaultHook outer(FailOne{Op::Write, ENOSPC});
    {
      // The inner hook takes over for the same operation while it exists.
      ScopedFaultHook inner(FailOne{Op::Write, EIO});
      EXPECT_FALSE(file.WriteAt("x", 1, 0));
      EXPECT_EQ(LastError(), EIO);
    }
    // When the inner hook ends, the outer one is active again, not cleared.
    EXPECT_FALSE(file.WriteAt("x", 1, 0));
    EXPECT_EQ(LastError(), ENOSPC);
  }
  EXPECT_TRUE(file.WriteAt("x", 1, 0));
}

}  // namespace
}  // namespace qel::os
