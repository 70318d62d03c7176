// Several real processes on one database file: the user slots of the lock
// file, shared and exclusive table locks, locks inside transactions and the
// upgrade at commit, crashed processes, the last close, exclusive opens.
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "child_process.h"
#include "platform/os/osfault.h"
#include "platform/os/osfileops.h"
#include "platform/os/ossystem.h"
#include "storage/qelcommon_env.h"
#include "storage/qelconsts.h"
#include "storage/qeldisk_diskmgr.h"
#include "storage_test_support.h"

namespace qel {
namespace {

using testing::Channel;
using testing::ChildProcess;
using testing::ErrorCodeOf;
using testing::TempDir;

constexpr std::uint32_t kPage = 4096;

std::string NewDatabase(const TempDir& dir) {
  const std::string path = dir.File("shared.qel");
  TDiskMgr mgr;
  mgr.SetFileName(path);
  mgr.SetPageSize(kPage);
  mgr.CreateNewFile(true);
  return path;
}

std::unique_ptr<TDiskMgr> Connect(const std::string& path,
                                  std::uint32_t flags = kOpenWriteMask | kOpenShared) {
  auto mgr = std::make_unique<TDiskMgr>();
  mgr->SetFileName(path);
  mgr->SetPageSize(kPage);
  mgr->SetOpenFlags(flags);
  mgr->SetLockRetryCount(3);
  mgr->SetLockRetryInterval(5);
  mgr->Open();
  mgr->GetTransactionLockMgr()->SetLockRetryCount(2);
  return mgr;
}

// The engine error code raised by `f`, as a line for the channel.
std::string Outcome(const std::function<void()>& f) {
  return std::to_string(ErrorCodeOf(f));
}

TEST(MultiProcess, UsersRegisterAreCountedAndDeadSlotsAreSwept) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  const std::string lockFile = QelLockFileNameFor(path);
  auto me = Connect(path);
  ASSERT_TRUE(os::FileExists(lockFile));
  TDBUserMonitor* monitor = me->GetUserMonitor();
  EXPECT_EQ(monitor->GetCurrentConnectionCount(), 1);

  // The same user from the same computer: one slot, two connection bytes.
  ChildProcess sameUser([&](Channel& ch) {
    auto db = Connect(path);
    ch.Send("open");
    ch.Receive();
  });
  ASSERT_EQ(sameUser.Receive(), "open");
  EXPECT_EQ(monitor->GetCurrentConnectionCount(), 2);
  EXPECT_EQ(monitor->GetCurrentUserCount(), 1);

  // Another user: a slot of its own.
  ChildProcess ghost([&](Channel& ch) {
    TQelFile parent;
    const std::string key(kQelDefaultLightCipherKey);
    parent.SetXORKeyBuf(key.data(), static_cast<std::uint32_t>(key.size()));
    parent.OpenQelFile(path);
    TDBUserMonitor m(&parent, lockFile);
    m.Open("ghost user", "other,host");
    ch.Send("open");
    ch.Receive();
  });
  ASSERT_EQ(ghost.Receive(), "open");
  EXPECT_EQ(monitor->GetCurrentUserCount(), 2);
  EXPECT_EQ(monitor->GetCurrentConnectionCount(), 3);
  std::vector<std::string> users;
  me->GetCurrentUsers(users);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0], QelCommaText({GetCurrentComputer(), GetCurrentUser()}));
  EXPECT_EQ(users[1], "\"other,host\",\"ghost user\"");

  // Killed: its connection is gone at once, its slot text stays...
  ghost.Kill();
  EXPECT_EQ(monitor->GetCurrentUserCount(), 1);
  me->GetCurrentUsers(users);
  EXPECT_EQ(users[1], "\"other,host\",\"ghost user\"");
  // ...until another connection closes and sweeps it.
  sameUser.Send("close");
  EXPECT_EQ(sameUser.Wait(), 0);
  me->GetCurrentUsers(users);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1], "");
  EXPECT_EQ(monitor->GetCurrentConnectionCount(), 1);
  EXPECT_TRUE(os::FileExists(lockFile));
  // The last close deletes the lock file.
  me.reset();
  EXPECT_FALSE(os::FileExists(lockFile));
}

TEST(MultiProcess, ReadLocksAreSharedAndAWriterFailsAfterItsRetries) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  std::vector<std::unique_ptr<ChildProcess>> readers;
  for (int i = 0; i < 2; ++i) {
    readers.push_back(std::make_unique<ChildProcess>([&](Channel& ch) {
      auto db = Connect(path);
      ch.Send(std::to_string(db->SetTableLock(7, kLockRead)));
      ch.Receive();
      db->ReleaseTableLock(7);
      ch.Send("released");
      ch.Receive();
    }));
  }
  for (auto& r : readers) ASSERT_EQ(r->Receive(), "1");

  auto me = Connect(path);
  const std::uint64_t region = kTableLockBase + 7 * kTableLockRegion;
  std::atomic<int> writeAttempts{0};
  {
    const std::string lockFile = QelLockFileNameFor(path);
    os::ScopedFaultHook count([&](const os::FaultPoint& p) {
      if (p.op == os::Op::Lock && p.path == lockFile && p.offset == region && p.length == kTableLockRegion) {
        ++writeAttempts;
      }
      return 0;
    });
    const std::uint64_t pausesBefore = QelLockRetryPauses();
    try {
      me->SetTableLock(7, kLockWrite);
      ADD_FAILURE() << "the write lock was granted";
    } catch (const EQelDatabaseError& e) {
      EXPECT_EQ(e.GetErrorCode(), 10249);
      EXPECT_EQ(e.GetCustomMsg(), SqelTableWriteLockErr);
    }
    EXPECT_EQ(QelLockRetryPauses() - pausesBefore, 2u);
  }
  // Three attempts at least (the waits between are polled), two pauses.
  EXPECT_GE(writeAttempts.load(), 3);
  // A third reader is welcome.
  EXPECT_EQ(me->SetTableLock(7, kLockRead), kLockRead);
  me->ReleaseTableLock(7);
  for (auto& r : readers) {
    r->Send("release");
    ASSERT_EQ(r->Receive(), "released");
  }
  EXPECT_EQ(me->SetTableLock(7, kLockWrite), kLockWrite);
  // Now the others can neither read nor write it.
  ChildProcess late([&](Channel& ch) {
    auto db = Connect(path);
    ch.Send(Outcome([&] { db->SetTableLock(7, kLockRead); }));
    ch.Send(Outcome([&] { db->SetTableLock(7, kLockWrite); }));
  });
  EXPECT_EQ(late.Receive(), "10249");
  EXPECT_EQ(late.Receive(), "10249");
  EXPECT_EQ(late.Wait(), 0);
  for (auto& r : readers) r->Send("end");
}

// Processes that take and free a table lock in a tight loop (a program
// posting record after record outside a transaction does just that) must not
// keep another process out until its retries run out: a connection asking
// afresh waits in turn behind one that is already waiting.
TEST(MultiProcess, ALockTakenInALoopDoesNotStarveAWaitingProcess) {
  struct Case {
    const char* name;
    int loopKind;     // what the looping processes take
    int loopers;      // how many loop (two readers overlap: one always holds)
    int requestKind;  // what this process asks for
  };
  for (const Case c : {Case{"writer loop, writer waits", kLockWrite, 1, kLockWrite},
                       Case{"writer loop, reader waits", kLockWrite, 1, kLockRead},
                       Case{"overlapping readers, writer waits", kLockRead, 2, kLockWrite}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = NewDatabase(dir);
    const std::string stop = dir.File("stop");
    // The waiting process may wait a second: enough on a loaded machine,
    // while without fair waiting the overlapping readers keep it out for
    // good and a looping writer almost always.
    auto waitSettings = [](TDiskMgr& db, int retries) {
      db.GetTableLockMgr()->SetLockRetryCount(retries);
      db.GetTableLockMgr()->SetLockRetryInterval(20);
    };
    std::vector<std::unique_ptr<ChildProcess>> loopers;
    for (int i = 0; i < c.loopers; ++i) {
      loopers.push_back(std::make_unique<ChildProcess>([&](Channel& ch) {
        auto db = Connect(path);
        waitSettings(*db, 50);
        db->SetTableLock(7, c.loopKind);
        ch.Send("looping");
        int rounds = 0, timeouts = 0;
        while (!os::FileExists(stop)) {
          db->ReleaseTableLock(7);
          if (ErrorCodeOf([&] { db->SetTableLock(7, c.loopKind); }) != 0) ++timeouts;
          if (c.loopKind == kLockRead) os::SleepMs(1);  // readers hold a while, overlapping
          ++rounds;
        }
        ch.Send(std::to_string(rounds) + " " + std::to_string(timeouts));
      }));
    }
    for (auto& l : loopers) ASSERT_EQ(l->Receive(), "looping");
    auto me = Connect(path);
    waitSettings(*me, 50);
    int refused = 0;
    for (int i = 0; i < 40; ++i) {
      if (ErrorCodeOf([&] { me->SetTableLock(7, c.requestKind); }) != 0) {
        ++refused;
        continue;
      }
      os::SleepMs(1);
      me->ReleaseTableLock(7);
    }
    EXPECT_EQ(refused, 0);
    std::ofstream(stop) << "stop";
    for (auto& l : loopers) {
      const std::string figures = l->Receive();
      EXPECT_EQ(figures.substr(figures.find(' ') + 1), "0") << figures;  // the loopers got their turns too
      EXPECT_EQ(l->Wait(), 0);
    }
  }
}

// A waiting process may be waiting for a lock that one connection of this
// process holds; a second connection of this process asking for the same
// table does not queue behind it (its thread would wait for itself).
TEST(MultiProcess, ASecondConnectionOfAHolderDoesNotQueueBehindAWaiter) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  auto first = Connect(path);
  auto second = Connect(path);
  first->SetTableLock(7, kLockRead);
  ChildProcess writer([&](Channel& ch) {
    auto db = Connect(path);
    db->GetTableLockMgr()->SetLockRetryCount(100);
    db->GetTableLockMgr()->SetLockRetryInterval(20);
    ch.Send("asking");
    ch.Send(Outcome([&] { db->SetTableLock(7, kLockWrite); }));
  });
  ASSERT_EQ(writer.Receive(), "asking");
  os::SleepMs(100);  // the writer is waiting now
  EXPECT_EQ(Outcome([&] { second->SetTableLock(7, kLockRead); }), "0");
  // Another table of the same file is not held here: a fresh request for it
  // has no waiter to yield to and goes through as before.
  EXPECT_EQ(Outcome([&] { second->SetTableLock(8, kLockRead); }), "0");
  second->ReleaseTableLock(8);
  second->ReleaseTableLock(7);
  first->ReleaseTableLock(7);
  EXPECT_EQ(writer.Receive(), "0");
  EXPECT_EQ(writer.Wait(), 0);
}

TEST(MultiProcess, ATransactionHoldsReadLocksUntilCommitUpgradesThem) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  auto me = Connect(path);
  me->DiskStartTransaction();
  EXPECT_EQ(me->SetTableLock(7, kLockWrite), kLockRead);
  EXPECT_EQ(me->QueryTableLockStatus(7), kLockRead);
  const std::vector<std::uint8_t> page(kPage, 0x5C);
  const std::uint32_t address = me->WriteNewPages(7, kAccessCached, kUsageRecords, 1, page.data());

  ChildProcess other([&](Channel& ch) {
    auto db = Connect(path);
    ch.Send(Outcome([&] { db->SetTableLock(7, kLockRead); }));   // readers still welcome
    ch.Send(Outcome([&] { db->SetTableLock(8, kLockWrite); }));  // other tables are free
    db->ReleaseTableLock(8);
    db->ReleaseTableLock(7);
    ch.Send(Outcome([&] { db->SetTableLock(7, kLockWrite); }));  // no writer
    db->DiskStartTransaction();
    try {
      db->SetTableLock(7, kLockRead);
      ch.Send("0");
    } catch (const EQelDatabaseError& e) {
      ch.Send(std::to_string(e.GetErrorCode()) + " " + e.GetCustomMsg());
    }
    db->DiskRollback();
    ch.Send(Outcome([&] { db->SetTableLock(7, kLockRead); }));  // reads while the other commits
    ch.Receive();
    db->ReleaseTableLock(7);
    ch.Send("released");
    ch.Receive();
    std::vector<std::uint8_t> back(kPage);
    db->ReadPages(address, 1, 7, kAccessCached, back.data());
    ch.Send(back == page ? "committed content" : "old content");
  });
  EXPECT_EQ(other.Receive(), "0");
  EXPECT_EQ(other.Receive(), "0");
  EXPECT_EQ(other.Receive(), "10249");
  EXPECT_EQ(other.Receive(), std::string("10249 ") + std::string(SqelTransactionLockErr));
  EXPECT_EQ(other.Receive(), "0");
  // A commit that changed the table must wait for its readers.
  EXPECT_EQ(ErrorCodeOf([&] { me->DiskCommit(); }), 10249);
  EXPECT_TRUE(me->IsTransactionActive());
  other.Send("release");
  ASSERT_EQ(other.Receive(), "released");
  me->DiskCommit();
  EXPECT_FALSE(me->IsTransactionActive());
  EXPECT_EQ(me->GetTableLockMgr()->GetLockCount(), 0);
  other.Send("read");
  EXPECT_EQ(other.Receive(), "committed content");
  EXPECT_EQ(other.Wait(), 0);
}

TEST(MultiProcess, AReadOnlyTransactionCommitsBesideReaders) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  ChildProcess reader([&](Channel& ch) {
    auto db = Connect(path);
    ch.Send(std::to_string(db->SetTableLock(7, kLockRead)));
    ch.Receive();
  });
  ASSERT_EQ(reader.Receive(), "1");
  auto me = Connect(path);
  me->DiskStartTransaction();
  me->SetTableLock(7, kLockRead);
  std::uint8_t b;
  me->ReadCustomSize(0, 1, 0, 0, &b);
  me->DiskCommit();  // nothing changed: no upgrade, no wait
  EXPECT_FALSE(me->IsTransactionActive());
  reader.Send("end");
}

TEST(MultiProcess, AKilledProcessFreesItsLocksAtOnce) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  auto me = Connect(path);
  ChildProcess holder([&](Channel& ch) {
    auto db = Connect(path);
    db->SetTableLock(7, kLockWrite);
    db->SetRecordLock(12345, 7);
    db->SetHeaderWriteLock();
    ch.Send("held");
    ch.Receive();
  });
  ASSERT_EQ(holder.Receive(), "held");
  EXPECT_EQ(ErrorCodeOf([&] { Connect(path); }), 10249);  // the header is write-locked
  EXPECT_EQ(ErrorCodeOf([&] { me->SetTableLock(7, kLockRead); }), 10249);
  EXPECT_EQ(ErrorCodeOf([&] { me->SetRecordLock(12345, 7); }), 10249);
  holder.Kill();
  me->SetLockRetryCount(1);  // no second chance needed
  EXPECT_EQ(me->SetTableLock(7, kLockWrite), kLockWrite);
  EXPECT_EQ(me->SetRecordLock(12345, 7), kLockWrite);
  EXPECT_EQ(me->QueryRecordLockStatus(12345), kLockWrite);
  me->SetHeaderWriteLock();
  me->ReleaseHeaderLock();
  me.reset();
  EXPECT_FALSE(os::FileExists(QelLockFileNameFor(path)));
}

TEST(MultiProcess, AnExclusiveOpenRefusesEveryOtherConnection) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  {
    auto me = Connect(path, kOpenWriteMask | kOpenExclusive);
    ChildProcess other([&](Channel& ch) {
      ch.Send(Outcome([&] { Connect(path); }));
      ch.Send(Outcome([&] { Connect(path, kOpenShared); }));
    });
    EXPECT_EQ(other.Receive(), "8449");
    EXPECT_EQ(other.Receive(), "8449");
    EXPECT_EQ(other.Wait(), 0);
  }
  ChildProcess shared([&](Channel& ch) {
    auto db = Connect(path);
    ch.Send("open");
    ch.Receive();
  });
  ASSERT_EQ(shared.Receive(), "open");
  EXPECT_EQ(ErrorCodeOf([&] { Connect(path, kOpenWriteMask | kOpenExclusive); }), 8449);
  shared.Send("end");
  EXPECT_EQ(shared.Wait(), 0);
  EXPECT_EQ(ErrorCodeOf([&] { Connect(path, kOpenWriteMask | kOpenExclusive); }), 0);
}

TEST(MultiProcess, AnOpenRacingTheLastCloseNeverLocksADeletedLockFile) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  const std::string lockFile = QelLockFileNameFor(path);
  auto last = Connect(path);
  std::unique_ptr<TDiskMgr> late;
  {
    // The newcomer has opened the lock file; before it takes byte 0 the last
    // connection closes and deletes the file.
    bool fired = false;
    os::ScopedFaultHook race([&](const os::FaultPoint& p) {
      if (!fired && p.op == os::Op::Lock && p.path == lockFile && p.offset == 0 && last) {
        fired = true;
        last.reset();
      }
      return 0;
    });
    late = Connect(path);
    EXPECT_TRUE(fired);
  }
  ASSERT_TRUE(os::FileExists(lockFile));
  // A third connection meets the newcomer in the same lock file.
  auto third = Connect(path);
  EXPECT_EQ(third->GetUserMonitor()->GetCurrentConnectionCount(), 2);
  EXPECT_EQ(late->SetTableLock(9, kLockWrite), kLockWrite);
  EXPECT_EQ(ErrorCodeOf([&] { third->SetTableLock(9, kLockRead); }), 10249);
}

TEST(MultiProcess, ALockFileGrownTooLargeRefusesNewConnections) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  {
    os::File f;
    ASSERT_TRUE(f.Create(QelLockFileNameFor(path), os::Share::Shared, os::CreateMode::Truncate));
    ASSERT_TRUE(f.Truncate(kLockFileMaxSize + 1));
  }
  EXPECT_EQ(ErrorCodeOf([&] { Connect(path); }), 9486);
}

}  // namespace
}  // namespace qel
