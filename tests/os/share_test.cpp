// Share modes emulated at open: an exclusive open keeps every other open out, in this
// process and in others; shared opens coexist.
#include <gtest/gtest.h>

#include <cerrno>

#include "os/os_test_support.h"
#include "platform/os/oserror.h"
#include "platform/os/osfile.h"

namespace qel::os {
namespace {

using ostest::ChildChannel;
using ostest::ChildProcess;
using ostest::TempDir;

// Each test starts from a 4096-byte file, so a later Size of 4096 shows that a refused create did
// not truncate it.
class ShareModes : public ::testing::Test {
 protected:
  void SetUp() override { ostest::WritePattern(path_, 4096, 1); }

  TempDir dir_;
  const std::string path_ = dir_.File("data.qel");
};

// Every way a second connection can try to open the file.
struct SecondOpen {
  const char* name;
  // The table's lambdas capture nothing, so they convert to plain function pointers.
  bool (*open)(File&, const std::string&);
};
// The table covers read, read-write, both share modes, and creation with truncation.
const SecondOpen kSecondOpens[] = {
    {"shared read", [](File& f, const std::string& p) { return f.Open(p, Access::Read, Share::Shared); }},
    {"shared read-write",
     [](File& f, const std::string& p) { return f.Open(p, Access::ReadWrite, Share::Shared); }},
    {"exclusive read",
     [](File& f, const std::string& p) { return f.Open(p, Access::Read, Share::Exclusive); }},
    {"exclusive read-write",
     [](File& f, const std::string& p) { return f.Open(p, Access::ReadWrite, Share::Exclusive); }},
    {"create shared",
     [](File& f, const std::string& p) { return f.Create(p, Share::Shared, CreateMode::Truncate); }},
    {"create exclusive",
     [](File& f, const std::string& p) { return f.Create(p, Share::Exclusive, CreateMode::Truncate); }},
};

TEST_F(ShareModes, ExclusiveOpenKeepsOutEveryOtherOpenInThisProcess) {
  File holder;
  ASSERT_TRUE(holder.Open(path_, Access::ReadWrite, Share::Exclusive));
  for (const auto& second : kSecondOpens) {
    SCOPED_TRACE(second.name);
    File file;
    EXPECT_FALSE(second.open(file, path_));
    // Every kind of second open is refused with EBUSY and leaves the File closed.
    EXPECT_EQ(LastError(), EBUSY);
    EXPECT_FALSE(file.IsOpen());
  }
  // A refused create did not empty the file in use.
  EXPECT_EQ(holder.Size(), 4096);
  // Once the exclusive holder closes, another exclusive open succeeds.
  ASSERT_TRUE(holder.Close());
  File after;
  EXPECT_TRUE(after.Open(path_, Access::ReadWrite, Share::Exclusive));
}

TEST_F(ShareModes, ExclusiveOpenKeepsOutAnotherProcess) {
  File holder;
  ASSERT_TRUE(holder.Open(path_, Access::Read, Share::Exclusive));
  // The exclusive, read-only holder can still take its byte-range locks.
  ASSERT_TRUE(holder.Lock(0x0FF10000, 1000));
  // The forked child has its own copy of the test's memory, so the captured path_ stays valid
  // there.
  ChildProcess child([&](ChildChannel&) {
    int index = 0;
    for (const auto& second : kSecondOpens) {
      ++index;
      File file;
      // The child returns the 1-based index of the first case that opened or failed with another
      // error, so Join's value names it. 0 means every case got EBUSY.
      if (second.open(file, path_) || LastError() != EBUSY) return index;
    }
    return 0;
  });
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(holder.Size(), 4096);
}

TEST_F(ShareModes, SharedOpenInAnotherProcessRefusesAnExclusiveOpen) {
  ChildProcess child([&](ChildChannel& channel) {
    File file;
    if (!file.Open(path_, Access::Read, Share::Shared)) return 1;
    channel.Send('O');
    channel.Receive();
    return 0;
  });
  // The child holds its shared open until it receives a byte.
  ASSERT_TRUE(child.Expect('O'));
  File exclusive;
  // A shared holder in another process blocks an exclusive open, but a shared open still gets in.
  EXPECT_FALSE(exclusive.Open(path_, Access::ReadWrite, Share::Exclusive));
  EXPECT_EQ(LastError(), EBUSY);
  File shared;
  EXPECT_TRUE(shared.Open(path_, Access::ReadWrite, Share::Shared));
  ASSERT_TRUE(shared.Close());
  // Any byte would end the child's Receive.
  child.Send('Q');
  EXPECT_EQ(child.Join(), 0);
  // The child's exit released its shared open.
  EXPECT_TRUE(exclusive.Open(path_, Access::ReadWrite, Share::Exclusive));
}

TEST_F(ShareModes, ExclusiveHolderThatDiesLetsOthersIn) {
  ChildProcess child([&](ChildChannel& channel) {
    File file;
    if (!file.Open(path_, Access::ReadWrite, Share::Exclusive)) return 1;
    channel.Send('X');
    channel.Receive();
    return 0;
  });
  ASSERT_TRUE(child.Expect('X'));
  File mine;
  EXPECT_FALSE(mine.Open(path_, Access::Read, Share::Shared));
  // Kill reaps the child before it returns, so the open right after needs no retry.
  child.Kill();
  EXPECT_TRUE(mine.Open(path_, Access::Read, Share::Shared));
}

TEST_F(ShareModes, SharedOpensCoexist) {
  File a, b, c;
  ASSERT_TRUE(a.Open(path_, Access::Read, Share::Shared));
  ASSERT_TRUE(b.Open(path_, Access::ReadWrite, Share::Shared));
  ASSERT_TRUE(c.Open(path_, Access::Write, Share::Shared));
  // Data written through a write-only handle is read back through a read-only one.
  ASSERT_TRUE(c.WriteAt("xyz", 3, 0));
  char buffer[3] = {};
  EXPECT_EQ(a.ReadAt(buffer, 3, 0), 3);
  EXPECT_EQ(std::string(buffer, 3), "xyz");
}

}  // namespace
}  // namespace qel::os
