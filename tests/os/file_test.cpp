// Opening, creating, positioned reads and writes, size and truncation of one File.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os/os_test_support.h"
#include "platform/os/oserror.h"
#include "platform/os/osfile.h"

namespace qel::os {
namespace {

using ostest::ChildChannel;
using ostest::ChildProcess;
using ostest::TempDir;

// Bytes 5..9 are never written, so they read as zeros, and the file is 15 bytes long.
TEST(FileIO, PositionedWritesLeaveZeroGapsAndReadsStopAtTheEnd) {
  TempDir dir;
  File file;
  ASSERT_TRUE(file.Create(dir.File("f"), Share::Shared, CreateMode::New));
  ASSERT_TRUE(file.WriteAt("hello", 5, 0));
  ASSERT_TRUE(file.WriteAt("world", 5, 10));
  EXPECT_EQ(file.Size(), 15);

  const struct {
    std::uint64_t offset;
    std::size_t length;
    std::int64_t count;
    std::string bytes;
  } reads[] = {
      {0, 5, 5, "hello"}, {3, 4, 4, std::string("lo\0\0", 4)},
      {12, 10, 3, "rld"},                  // short read at the end of file: the count read
      {14, 1, 1, "d"},    {15, 4, 0, ""},  // at the end
      {100, 4, 0, ""},                     // past the end
      {0, 0, 0, ""},
  };
  // For example, offset 12 with length 10 finds only 3 bytes before the end at 15, so the call
  // returns 3 and "rld"; offsets at or past the end return 0.
  for (const auto& r : reads) {
    SCOPED_TRACE(testing::Message() << "read " << r.offset << "+" << r.length);
    std::string buffer(r.length, '#');
    EXPECT_EQ(file.ReadAt(buffer.data(), r.length, r.offset), r.count);
    // Only the reported count is compared; the rest of the buffer keeps its '#' fill.
    EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(r.count)), r.bytes);
  }
}

TEST(FileIO, OffsetsAbove4GiBAreNotCut) {
  TempDir dir;
  File file;
  ASSERT_TRUE(file.Create(dir.File("sparse"), Share::Shared, CreateMode::New));
  const std::uint64_t offset = 0x140000000ull;  // 5 GiB, a sparse file
  ASSERT_TRUE(file.WriteAt("far", 3, offset));
  EXPECT_EQ(file.Size(), static_cast<std::int64_t>(offset + 3));
  char buffer[4] = {};
  EXPECT_EQ(file.ReadAt(buffer, 4, offset), 3);
  EXPECT_STREQ(buffer, "far");
  // The same offset modulo 2^32 holds nothing.
  EXPECT_EQ(file.ReadAt(buffer, 3, offset & 0xFFFFFFFFull), 3);
  EXPECT_EQ(std::memcmp(buffer, "\0\0\0", 3), 0);
  ASSERT_TRUE(file.Truncate(0));
}

TEST(FileIO, SizeAndTruncate) {
  TempDir dir;
  File file;
  ASSERT_TRUE(file.Create(dir.File("t"), Share::Shared, CreateMode::New));
  EXPECT_EQ(file.Size(), 0);
  // The sizes grow, shrink, drop to empty and then grow from empty.
  for (const std::uint64_t size : {4096ull, 100ull, 0ull, 24576ull}) {
    ASSERT_TRUE(file.Truncate(size));
    EXPECT_EQ(file.Size(), static_cast<std::int64_t>(size));
  }
  char byte = 1;
  // The byte starts as 1, so reading 0 shows that the grown region reads back as zeros.
  EXPECT_EQ(file.ReadAt(&byte, 1, 24575), 1);
  EXPECT_EQ(byte, 0);
  EXPECT_TRUE(file.Flush());
}

TEST(FileIO, CreateModes) {
  TempDir dir;
  const std::string path = dir.File("c");
  ostest::WritePattern(path, 100, 3);
  File file;
  // New refuses an existing file with EEXIST and leaves its 100 bytes untouched.
  EXPECT_FALSE(file.Create(path, Share::Shared, CreateMode::New));
  EXPECT_EQ(LastError(), EEXIST);
  EXPECT_EQ(ostest::ReadAll(path).size(), 100u);
  // Truncate mode empties the existing file and opens it for reading and writing.
  ASSERT_TRUE(file.Create(path, Share::Shared, CreateMode::Truncate));
  EXPECT_EQ(file.Size(), 0);
  EXPECT_EQ(file.GetAccess(), Access::ReadWrite);
  ASSERT_TRUE(file.Close());
  ASSERT_TRUE(file.Create(dir.File("new"), Share::Exclusive, CreateMode::Truncate));
  EXPECT_EQ(file.GetShare(), Share::Exclusive);
}

TEST(FileIO, OpenFailuresLeaveTheFileClosed) {
  TempDir dir;
  const struct {
    const char* name;
    std::string path;
    int error;
  } cases[] = {
      {"missing", dir.File("missing"), ENOENT},
      {"directory", dir.Path(), EISDIR},
      {"missing folder", dir.File("no/such"), ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    File file;
    EXPECT_FALSE(file.Open(c.path, Access::Read, Share::Shared));
    EXPECT_EQ(LastError(), c.error);
    EXPECT_FALSE(file.IsOpen());
    // A closed File reports handle -1.
    EXPECT_EQ(file.Handle(), -1);
  }
  File file;
  EXPECT_FALSE(file.Create(dir.Path(), Share::Shared, CreateMode::Truncate));
  EXPECT_EQ(LastError(), EISDIR);
}

TEST(FileIO, OperationsOnAClosedFileFailWithBadHandle) {
  File file;
  char buffer[1];
  // Every operation on a File that was never opened fails with EBADF; the error is cleared between
  // calls so each check sees its own failure.
  EXPECT_EQ(file.ReadAt(buffer, 1, 0), -1);
  EXPECT_EQ(LastError(), EBADF);
  SetLastError(0);
  EXPECT_FALSE(file.WriteAt(buffer, 1, 0));
  EXPECT_EQ(LastError(), EBADF);
  SetLastError(0);
  EXPECT_FALSE(file.Flush());
  EXPECT_EQ(LastError(), EBADF);
  SetLastError(0);
  EXPECT_EQ(file.Size(), -1);
  EXPECT_EQ(LastError(), EBADF);
  SetLastError(0);
  EXPECT_FALSE(file.Truncate(0));
  EXPECT_EQ(LastError(), EBADF);
  // Closing a File that is not open still reports success.
  EXPECT_TRUE(file.Close());
}

TEST(FileIO, ReadOnlyAccessRefusesWrites) {
  TempDir dir;
  const std::string path = dir.File("r");
  ostest::WritePattern(path, 10, 0);
  File file;
  ASSERT_TRUE(file.Open(path, Access::Read, Share::Shared));
  // The write fails with EBADF and leaves the file at 10 bytes.
  EXPECT_FALSE(file.WriteAt("x", 1, 0));
  EXPECT_EQ(LastError(), EBADF);
  EXPECT_EQ(ostest::ReadAll(path).size(), 10u);
}

TEST(FileIO, DescriptorsAreCloseOnExecAndNeverStandardStreams) {
  TempDir dir;
  const std::string path = dir.File("d");
  ostest::WritePattern(path, 10, 0);
  File file;
  ASSERT_TRUE(file.Open(path, Access::ReadWrite, Share::Shared));
  EXPECT_GE(file.Handle(), 3);
  // FD_CLOEXEC keeps the descriptor out of programs started by exec.
  EXPECT_NE(::fcntl(file.Handle(), F_GETFD) & FD_CLOEXEC, 0);

  // A process without standard streams (as under CI) still gets handles above 2, and a
  // read-only handle's locking descriptor does not take a standard slot either.
  ChildProcess child([&](ChildChannel&) {
    ::close(0);
    ::close(1);
    ::close(2);
    // With 0, 1 and 2 closed, a plain open would take descriptor 0, so each File must place its
    // descriptor at 3 or above.
    File a, b;
    if (!a.Open(path, Access::ReadWrite, Share::Shared)) return 1;
    if (a.Handle() < 3) return 2;
    if (!b.Create(path + ".new", Share::Shared, CreateMode::New) || b.Handle() < 3) return 3;
    File r;
    // Lock on a read-only handle opens its extra locking descriptor here, which must also stay
    // above 2.
    if (!r.Open(path, Access::Read, Share::Shared) || r.Handle() < 3 || !r.Lock(0, 1)) return 4;
    // Standard slots stay free: the next plain open gets descriptor 0.
    const int probe = ::open(path.c_str(), O_RDONLY);
    if (probe != 0) return 5;
    // Each nonzero exit code names the step that failed.
    return 0;
  });
  EXPECT_EQ(child.Join(), 0);
}

}  // namespace
}  // namespace qel::os
