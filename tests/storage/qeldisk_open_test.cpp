// Opening a database file from paths users get wrong, the flush at commit,
// the lock file, and the logical end of file seen by a transaction while
// another connection appends.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/os/osfault.h"
#include "platform/os/osfileops.h"
#include "storage/qeldisk_diskmgr.h"
#include "storage_test_support.h"

namespace qel {
namespace {

using testing::Channel;
using testing::ChildProcess;
using testing::TempDir;

constexpr std::uint32_t kPage = 4096;

void NewDatabase(const std::string& path) {
  TDiskMgr mgr;
  mgr.SetFileName(path);
  mgr.SetPageSize(kPage);
  mgr.CreateNewFile(true);
}

std::unique_ptr<TDiskMgr> Configured(const std::string& path, std::uint32_t flags) {
  return testing::ConfiguredDiskMgr(path, flags);
}

int CodeOf(const std::string& outcome) {
  return std::atoi(outcome.c_str());
}

TEST(OpeningPaths, EveryPathThatIsNoRegularFileIsRefusedWithoutBlocking) {
  TempDir dir;
  const std::string fifo = dir.File("pipe.qel");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string folder = dir.File("folder.qel");
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  struct Case {
    std::string path;
    std::uint32_t flags;
    int code;
    const char* text;
  } cases[] = {
      {fifo, kOpenShared, 8449, "not a regular file"},
      {fifo, kOpenWriteMask | kOpenShared, 8449, "not a regular file"},
      {fifo, kOpenWriteMask | kOpenExclusive, 8449, "not a regular file"},
      {folder, kOpenShared, 8449, "not a regular file"},
      {"/dev/null", kOpenShared, 8449, "not a regular file"},
      {dir.File("missing.qel"), kOpenShared, 11010, "missing.qel"},
      {dir.File("no/such/folder.qel"), kOpenShared, 11010, "folder.qel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " flags " + std::to_string(c.flags));
    // A blocked open is ended by the alarm: the child then sends nothing.
    ChildProcess child([&](Channel& ch) {
      ::alarm(10);
      auto db = Configured(c.path, c.flags);
      try {
        db->Open();
        ch.Send("0");
      } catch (const EQelDatabaseError& e) {
        ch.Send(std::to_string(e.GetErrorCode()) + " " + e.GetCustomMsg());
      }
    });
    const std::string outcome = child.Receive();
    ASSERT_FALSE(outcome.empty()) << "the open blocked";
    EXPECT_EQ(CodeOf(outcome), c.code) << outcome;
    EXPECT_NE(outcome.find(c.text), std::string::npos) << outcome;
    EXPECT_EQ(child.Wait(), 0);
  }
}

TEST(OpeningPaths, AFolderWithoutSearchPermissionIsAPermissionErrorNotAMissingFile) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string locked = dir.File("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  const std::string path = locked + "/db.qel";
  NewDatabase(path);
  ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);  // readable, not searchable
  // Root searches any folder: take the permissions of an ordinary user.
  ChildProcess child([&](Channel& ch) {
    ::alarm(10);
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("nobody");
      if (!pw || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) {
        ch.Send("skip");
        return;
      }
    }
    auto db = Configured(path, kOpenShared);
    try {
      db->Open();
      ch.Send("0");
    } catch (const EQelDatabaseError& e) {
      ch.Send(std::to_string(e.GetErrorCode()) + " " + e.GetCustomMsg());
    }
  });
  const std::string outcome = child.Receive();
  ::chmod(locked.c_str(), 0755);
  if (outcome == "skip") GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(CodeOf(outcome), 8449) << outcome;
  EXPECT_NE(outcome.find(::strerror(EACCES)), std::string::npos) << outcome;
}

TEST(OpeningPaths, AFileMarkedReadOnlyIsNeverOpenedForWritingWithoutLocks) {
  TempDir dir;
  const std::string path = dir.File("ro.qel");
  NewDatabase(path);
  ASSERT_TRUE(os::SetMarkedReadOnly(path, true));
  // Root may write to it, but it would do so without the lock file that
  // every other connection relies on.
  auto writer = Configured(path, kOpenWriteMask | kOpenShared);
  try {
    writer->Open();
    ADD_FAILURE() << "opened for writing";
  } catch (const EQelDatabaseError& e) {
    EXPECT_EQ(e.GetErrorCode(), 8449);
    EXPECT_NE(e.GetCustomMsg().find("read-only"), std::string::npos) << e.GetCustomMsg();
  }
  EXPECT_FALSE(writer->IsOpen());
  auto reader = Configured(path, kOpenShared);
  reader->Open();
  EXPECT_FALSE(reader->GetMultiUser());
}

TEST(Commit, FlushesTheFileOnlyWhenTheTransactionWroteSomething) {
  TempDir dir;
  const std::string path = dir.File("flush.qel");
  NewDatabase(path);
  auto db = Configured(path, kOpenWriteMask | kOpenShared);
  db->Open();
  int flushes = 0;
  os::ScopedFaultHook hook([&](const os::FaultPoint& p) {
    if (p.op == os::Op::Flush && p.path == path) ++flushes;
    return 0;
  });
  std::vector<std::uint8_t> page(kPage, 7), back(kPage);
  // Nothing done; only reads.
  db->DiskStartTransaction();
  db->DiskCommit();
  EXPECT_EQ(flushes, 0);
  const std::uint32_t address = db->WriteNewPages(3, 1, 9, 1, page.data());
  flushes = 0;
  db->DiskStartTransaction();
  db->SetTableLock(3, kLockRead);
  db->ReadPages(address, 1, 3, 1, back.data());
  db->DiskCommit();
  EXPECT_EQ(flushes, 0);
  EXPECT_EQ(back, page);
  // A write is flushed before the commit returns.
  db->DiskStartTransaction();
  page.assign(kPage, 9);
  db->WritePages(address, 1, 3, 1, page.data());
  db->DiskCommit();
  EXPECT_GE(flushes, 1);
}

TEST(LockFile, ACreationFailureIsAnEngineErrorWithThePathAndTheReason) {
  TempDir dir;
  const std::string path = dir.File("locked.qel");
  NewDatabase(path);
  const std::string lockFile = QelLockFileNameFor(path);
  struct Case {
    os::Op op;
    int error;
  } cases[] = {{os::Op::Create, EACCES}, {os::Op::Write, ENOSPC}, {os::Op::Open, EMFILE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.op)));
    os::ScopedFaultHook hook(
        [&](const os::FaultPoint& p) { return p.op == c.op && p.path == lockFile ? c.error : 0; });
    auto db = Configured(path, kOpenWriteMask | kOpenShared);
    try {
      db->Open();
      ADD_FAILURE() << "opened without its lock file";
    } catch (const EQelDatabaseError& e) {
      EXPECT_EQ(e.GetErrorCode(), 8449);
      EXPECT_NE(e.GetCustomMsg().find(lockFile), std::string::npos) << e.GetCustomMsg();
      EXPECT_NE(e.GetCustomMsg().find(::strerror(c.error)), std::string::npos) << e.GetCustomMsg();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an engine error: " << e.what();
    }
    EXPECT_FALSE(db->IsOpen());
    // A half-written lock file is not left behind for the next program.
    if (c.op == os::Op::Write) {
      EXPECT_FALSE(os::FileExists(lockFile));
    }
  }
  // Without the fault it opens.
  auto db = Configured(path, kOpenWriteMask | kOpenShared);
  db->Open();
  EXPECT_TRUE(db->GetMultiUser());
}

TEST(TransactionEnd, TheHeaderIsValidatedAgainstPagesAnotherConnectionAppended) {
  TempDir dir;
  const std::string path = dir.File("grow.qel");
  NewDatabase(path);
  auto a = Configured(path, kOpenWriteMask | kOpenShared);
  auto b = Configured(path, kOpenWriteMask | kOpenShared);
  a->Open();
  b->Open();
  a->DiskStartTransaction();  // its logical end of file is taken now
  // The other connection fills map page 0, which brings map page 1, and
  // frees a page of map page 1's range: the header now names map page 1.
  const std::uint32_t perMap = (kPage - 20) / 2;
  const std::uint32_t count = perMap + 10;
  std::vector<std::uint8_t> pages(std::size_t(count) * kPage, 1);
  const std::uint32_t first = b->WriteNewPages(4, 0, 9, count, pages.data());
  b->ReleasePages(first + (count - 2) * kPage, 1);
  ASSERT_NE(b->GetGlobalHdr().GetFirstMapPageEmpty(), 5 * kPage);
  // Taking the header lock in the old transaction sees a valid header.
  EXPECT_EQ(testing::ErrorCodeOf([&] { a->SetHeaderWriteLock(); }), 0);
  EXPECT_EQ(a->GetGlobalHdr().GetMapPageCount(), 2u);
  std::vector<std::uint8_t> page(kPage, 2);
  const std::uint32_t reused = a->WriteNewPages(5, 0, 9, 1, page.data());
  EXPECT_EQ(reused, first + (count - 2) * kPage);
  a->DiskCommit();
}

}  // namespace
}  // namespace qel
