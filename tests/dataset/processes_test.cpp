// Two real processes on one table: one scrolls with read-ahead while the
// other inserts, updates and deletes; a stale update is 8708 even with
// unchanged keys; a record lock held by one process refuses the other's
// lock with the lock code after the retries and frees when its holder dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "dataset/cursor_fixture.h"
#include "storage/qelcommon_errorcodes.h"
#include "support/error_code.h"

namespace qel::test {
namespace {

using qel::testing::ErrorCodeOf;

// A child process running `body` with a pipe to read commands from and one
// to answer on. The child exits 0 when `body` returns, 1 on an exception.
class Child {
 public:
  explicit Child(const std::function<void(Child&)>& body) {
    if (pipe(to_) != 0 || pipe(from_) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(to_[1]);
      close(from_[0]);
      int rc = 0;
      try {
        body(*this);
      } catch (...) {
        rc = 1;
      }
      _exit(rc);
    }
    close(to_[0]);
    close(from_[1]);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Parent side.
  void Send(char c) { ASSERT_EQ(write(to_[1], &c, 1), 1); }
  char Receive() {
    char c = 0;
    return read(from_[0], &c, 1) == 1 ? c : '\0';
  }
  int Kill() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Child side.
  char Command() {
    char c = 0;
    return read(to_[0], &c, 1) == 1 ? c : '\0';
  }
  void Answer(char c) {
    if (write(from_[1], &c, 1) != 1) _exit(3);
  }

 private:
  int to_[2] = {-1, -1}, from_[2] = {-1, -1};
  pid_t pid_ = -1;
};

void AddPerson(TestCursor& c, const std::string& name, int age) {
  c.NewRecord();
  c.SetNull("ID");
  c.SetStr("Name", name);
  c.SetInt("Age", age);
  c.AddRecord(true);
}

class ProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TTableDef people;
    PeopleDef(people);
    CreateDatabase(dir_.File("p.qel"), {&people});
    CatalogHost host(dir_.File("p.qel"));
    TestCursor c(&host, "people");
    for (int i = 0; i < 30; ++i) AddPerson(c, "p" + std::to_string(100 + i), i);
  }
  std::string Path() { return dir_.File("p.qel"); }
  TempDir dir_;
};

TEST_F(ProcessesTest, ScrollingProcessSeesOtherProcessChangesOnNextLock) {
  Child writer([&](Child& self) {
    CatalogHost host(Path());
    TestCursor c(&host, "people");
    for (char cmd = self.Command(); cmd != 'q' && cmd != '\0'; cmd = self.Command()) {
      if (cmd == 'c') {
        AddPerson(c, "p000", 99);  // first in ixName
        c.InternalSetIndexName("ixName");
        ASSERT_GT(c.DataSetSetRecordNo(3), 0);
        c.SetInt("Age", 77);  // not a key of ixName
        c.UpdateRecord();
        ASSERT_GT(c.DataSetSetRecordNo(5), 0);
        ASSERT_EQ(c.DeleteRecord(nullptr), 0);
      } else if (cmd == 'u') {
        c.InternalSetIndexName("ixName");
        ASSERT_TRUE(c.DataSetFirst());
        c.SetInt("Age", 55);
        c.UpdateRecord();
      }
      self.Answer('k');
    }
  });
  CatalogHost host(Path(), 20, 5);
  TestCursor c(&host, "people");
  c.InternalSetIndexName("ixName");
  c.SetReadAheadMode(raReadAheadUninitialized);
  ASSERT_TRUE(c.DataSetFirst());
  ASSERT_TRUE(c.DataSetNext());
  ASSERT_GT(c.ReadAheadCount(), 1);
  EXPECT_EQ(c.Str("Name"), "p101");
  writer.Send('c');
  ASSERT_EQ(writer.Receive(), 'k');
  // The next lock notices the changed counter: the read-ahead buffer goes.
  c.ReadLockTable();
  EXPECT_EQ(c.ReadAheadCount(), 0);
  c.UnlockTable();
  c.ReleaseReadAheadMode();
  std::vector<std::string> names;
  std::vector<int> ages;
  for (bool ok = c.DataSetFirst(); ok; ok = c.DataSetNext()) {
    names.push_back(c.Str("Name"));
    ages.push_back(c.Int("Age"));
  }
  ASSERT_EQ(names.size(), 30u);
  EXPECT_EQ(names[0], "p000");
  EXPECT_EQ(ages[2], 77);
  EXPECT_EQ(std::count(names.begin(), names.end(), "p103"), 0);  // the fifth, deleted
  // A record read before the other process updated it: 8708 although no key changes.
  ASSERT_TRUE(c.DataSetFirst());
  writer.Send('u');
  ASSERT_EQ(writer.Receive(), 'k');
  c.SetInt("Age", 1);
  EXPECT_EQ(ErrorCodeOf([&] { c.UpdateRecord(); }), 8708);
  ASSERT_TRUE(c.DataSetRefresh(nullptr, true));
  EXPECT_EQ(c.Int("Age"), 55);
  writer.Send('q');
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(FindingsText(host.Check()), "");
}

TEST_F(ProcessesTest, HeldRecordLockRefusesEditUntilHolderDies) {
  uint32_t address = 0;
  {
    CatalogHost host(Path());
    TestCursor c(&host, "people");
    ASSERT_TRUE(c.DataSetFirst());
    address = c.Address();
  }
  Child holder([&](Child& self) {
    CatalogHost host(Path());
    TestCursor c(&host, "people");
    ASSERT_TRUE(c.DataSetFirst());
    c.InternalSetRecordLock(c.Address());
    self.Answer('l');
    for (;;) pause();
  });
  ASSERT_EQ(holder.Receive(), 'l');
  CatalogHost host(Path(), 3, 5);
  TestCursor c(&host, "people");
  ASSERT_TRUE(c.DataSetFirst());
  ASSERT_EQ(c.Address(), address);
  EXPECT_EQ(ErrorCodeOf([&] { c.InternalSetRecordLock(address); }), kErrLockTimeout);
  holder.Kill();
  EXPECT_EQ(ErrorCodeOf([&] { c.InternalSetRecordLock(address); }), 0);
  c.SetInt("Age", 1000);
  c.UpdateRecord();  // releases the record lock
  ASSERT_TRUE(c.DataSetFirst());
  EXPECT_EQ(c.Int("Age"), 1000);
  EXPECT_EQ(FindingsText(host.Check()), "");
}

}  // namespace
}  // namespace qel::test
