// Memory, string and file streams.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/rtl/streams.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

// Copies exactly GetSize() bytes from Memory(), so embedded zero bytes survive into the
// comparison.
std::string Content(TMemoryStream& s) {
  return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

TEST(TMemoryStream, ReadWriteSeekAndSize) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.GetPosition(), 5);
  // From the end of a 5-byte stream, -2 lands at 3, and Seek returns that new position.
  EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 3);
  char buf[8] = {};
  // Read returns the count it managed, here the 2 bytes left of the 8 asked. buf was zeroed, so
  // the result is a terminated string.
  EXPECT_EQ(s.Read(buf, 8), 2);  // only what is left
  EXPECT_STREQ(buf, "lo");
  EXPECT_EQ(s.Read(buf, 8), 0);
  s.SetPosition(8);  // past the end
  // Writing at position 8 of a 5-byte stream fills the gap with zeros and grows the size to 9.
  s.WriteBuffer("!", 1);
  EXPECT_EQ(Content(s), std::string("hello\0\0\0!", 9));
  s.SetSize(3);
  // Shrinking the size below the position pulls the position back to the new size.
  EXPECT_EQ(s.GetPosition(), 3);
  EXPECT_EQ(Content(s), "hel");
  s.Clear();
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.GetPosition(), 0);
}

TEST(TMemoryStream, ShortReadsAndBadPositionsRaise) {
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  s.SetPosition(1);
  char buf[4];
  try {
    // Unlike Read, ReadBuffer raises when fewer bytes remain than asked: from position 1 only 2 of
    // the 3 are there.
    s.ReadBuffer(buf, 3);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  EXPECT_THROW(s.Seek(-10, TSeekOrigin::soEnd), EStreamError);
  // INT64_MAX past the end of a 3-byte stream cannot be represented, and the seek must raise
  // rather than wrap.
  EXPECT_THROW(s.Seek(INT64_MAX, TSeekOrigin::soEnd), EStreamError);
  EXPECT_THROW(s.SetSize(-1), EStreamError);
  EXPECT_THROW(s.ReadBuffer(buf, -1), EReadError);
}

TEST(TStringStream, HoldsAString) {
  TStringStream s("abc");
  // After reading two bytes the position is 2, so WriteString overwrites "c" and extends the text
  // to "abXYZ".
  EXPECT_EQ(s.ReadString(2), "ab");
  s.WriteString("XYZ");
  EXPECT_EQ(s.DataString(), "abXYZ");
  s.SetPosition(1);
  EXPECT_EQ(s.ReadString(100), "bXYZ");
  // A negative count reads nothing.
  EXPECT_EQ(s.ReadString(-1), "");
}

TEST(TStream, CopyFrom) {
  TStringStream source("0123456789");
  TMemoryStream dest;
  source.SetPosition(7);
  // A count of 0 copies the whole source from its start, ignoring its position 7, and returns 10.
  EXPECT_EQ(dest.CopyFrom(source, 0), 10);  // 0: the whole source from its start
  EXPECT_EQ(Content(dest), "0123456789");
  source.SetPosition(2);
  dest.Clear();
  // A nonzero count copies from the source's current position, here bytes 2 to 4.
  EXPECT_EQ(dest.CopyFrom(source, 3), 3);
  EXPECT_EQ(Content(dest), "234");
  // Asking for more than the source holds raises instead of copying a partial block.
  EXPECT_THROW(dest.CopyFrom(source, 100), EReadError);
}

TEST(TFileStream, CreateWriteReopenRead) {
  testing::TempDir dir;
  const std::string path = dir.File("data.bin");
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer("0123456789", 10);
    // SetSize(4) truncates the file to "0123", and the reopened stream then appends "ab" at its
    // end.
    f.SetSize(4);
    EXPECT_EQ(f.GetSize(), 4);
  }
  {
    TFileStream f(path, fmOpenReadWrite | fmShareExclusive);
    EXPECT_EQ(f.Seek(0, TSeekOrigin::soEnd), 4);
    f.WriteBuffer("ab", 2);
  }
  TFileStream f(path, fmOpenRead);
  EXPECT_EQ(f.FileName(), path);
  char buf[16] = {};
  f.ReadBuffer(buf, 6);
  EXPECT_STREQ(buf, "0123ab");
  // After 6 bytes the file is at its end, so even one more byte raises.
  EXPECT_THROW(f.ReadBuffer(buf, 1), EReadError);
  EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);  // opened for reading only
  const int flags = fcntl(f.Handle(), F_GETFD);
  // The descriptor is expected to carry close-on-exec, so it does not pass into programs started
  // by exec.
  EXPECT_TRUE(flags & FD_CLOEXEC);

  TMemoryStream m;
  m.LoadFromFile(path);
  EXPECT_EQ(Content(m), "0123ab");
  m.SaveToFile(dir.File("copy.bin"));
  TMemoryStream again;
  again.LoadFromFile(dir.File("copy.bin"));
  EXPECT_EQ(Content(again), "0123ab");
}

TEST(TFileStream, OpenFailuresCarryTheSystemText) {
  testing::TempDir dir;
  struct Case {
    std::string path;
    unsigned mode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir.File("missing"), fmOpenRead,
       "Cannot open file \"" + dir.File("missing") + "\". " + std::strerror(ENOENT)},
      {dir.File("no/such/dir"), fmCreate,
       "Cannot create file \"" + dir.File("no/such/dir") + "\". " + std::strerror(ENOENT)},
      {dir.Path(), fmOpenRead, "Cannot open file \"" + dir.Path() + "\". " + std::strerror(EISDIR)},
  };
  for (const auto& c : cases) {
    try {
      TFileStream f(c.path, c.mode);
      // ADD_FAILURE, unlike FAIL, lets the remaining cases still run.
      ADD_FAILURE() << c.path << " opened";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(TFileStream, NeverTakesTheStandardDescriptors) {
  testing::TempDir dir;
  const std::string path = dir.File("f");
  // Descriptor 0 is closed in a forked child so the test process keeps its own standard input.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(0);  // the lowest free number is now 0
    int code = 0;
    try {
      TFileStream f(path, fmCreate);
      code = f.Handle() >= 3 ? 0 : 1;
    } catch (...) {
      code = 2;
    }
    // Exit code 0 means a descriptor of 3 or more, 1 a standard one, and 2 that opening threw.
    // _exit skips the child's destructors and exit handlers, so the child does not remove the
    // parent's temporary directory.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal fails here rather than being read as an exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qel
