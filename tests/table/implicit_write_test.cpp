// Changes posted through a table without a transaction: each one reaches the
// file all or nothing. A writer killed at any moment leaves a sound file that
// every later writer can change, and a change whose write fails leaves the
// table as it was and raises the error.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/db/fielddefs.h"
#include "platform/os/osfault.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qellockmgrunit.h"
#include "support/temp_dir.h"
#include "table/qeltable.h"

using namespace qel;

namespace {

void CreateTable(const std::string& path, const char* name = "w", bool createFile = true) {
  TQelDataBase db;
  db.SetDataBaseName(path);
  if (createFile) db.CreateDatabase();
  db.Open();
  TQelTable t;
  t.SetDataBase(&db);
  t.SetTableName(name);
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("G", ftInteger);
  t.IndexDefs().Add("ixID", "ID", {ixUnique});
  t.IndexDefs().Add("ixG", "G", {});
  t.CreateTable();
}

void Append(TQelTable& t, int id) {
  t.Append();
  t.FieldByName("ID")->SetAsInteger(id);
  t.FieldByName("G")->SetAsInteger(id % 37);
  t.Post();
}

// Opens the database at `path`, waiting for locks up to 100 × 20 ms.
void ConnectPatiently(TQelDataBase& db, const std::string& path) {
  db.SetDataBaseName(path);
  db.SetLockRetryInterval(20);
  db.SetLockRetryMaximum(100);
  db.Open();
}

// Opens the table `name` of an open database.
void OpenTable(TQelDataBase& db, TQelTable& t, const char* name = "w") {
  t.SetDataBase(&db);
  t.SetTableName(name);
  t.Open();
}

// The ids in the order of each index, sorted: both indexes must agree.
std::vector<int> IdsThroughIndex(TQelTable& t, const char* index) {
  t.SetIndexName(index);
  std::vector<int> ids;
  for (t.First(); !t.GetEOF(); t.Next()) ids.push_back(t.FieldByName("ID")->GetAsInteger());
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Two connections to the database at `path`, each with table "w" open.
struct TwoConnections {
  explicit TwoConnections(const std::string& path) {
    ConnectPatiently(a, path);
    ConnectPatiently(b, path);
    OpenTable(a, ta);
    OpenTable(b, tb);
  }
  TQelDataBase a, b;
  TQelTable ta, tb;
};

std::string Findings(TQelDataBase& db) {
  std::string out;
  for (const auto& f : db.CheckDatabase()) out += f.Text + "\n";
  return out;
}

// The engine error code `f` raises (0 when none).
int CodeOfCall(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQelDatabaseError& e) {
    return e.GetErrorCode();
  }
  return 0;
}

// Appends records `first`..`last` to table "w" through a connection of its own.
void AppendRange(const std::string& path, int first, int last) {
  TQelDataBase db;
  db.SetDataBaseName(path);
  db.Open();
  TQelTable t;
  OpenTable(db, t);
  for (int i = first; i <= last; ++i) Append(t, i);
}

// Writes one byte to the pipe `fd` for the parent to read; a child that
// cannot exits with 1.
void Signal(int fd) {
  const char c = 1;
  if (::write(fd, &c, 1) != 1) ::_exit(1);
}

// Forks a process that opens the database at `path` on a connection of its
// own and runs `body` with it and the write end of a pipe to Signal on; the
// child exits 0 when `body` returns and 2 when it raises. Returns the child
// (-1 when it could not start) and the pipe's read end in `signals`.
pid_t ForkConnection(const std::string& path, int& signals,
                     const std::function<void(TQelDataBase&, int)>& body) {
  int fd[2];
  if (::pipe(fd) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(fd[0]);
    try {
      TQelDataBase db;
      db.SetDataBaseName(path);
      db.Open();
      body(db, fd[1]);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(fd[1]);
  signals = fd[0];
  return pid;
}

// Runs `steps` on a connection of its own in a child process; once they are
// done runs `meanwhile` here while the child still lives, then kills the
// child (SIGKILL). False when the child failed before its steps were done.
bool RunThenKill(const std::string& path, const std::function<void(TQelDataBase&)>& steps,
                 const std::function<void()>& meanwhile = {}) {
  int signals = -1;
  const pid_t pid = ForkConnection(path, signals, [&](TQelDataBase& db, int fd) {
    steps(db);
    Signal(fd);
    for (;;) ::pause();
  });
  if (pid < 0) return false;
  char done = 0;
  const bool ran = ::read(signals, &done, 1) == 1;
  if (ran && meanwhile) meanwhile();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(signals);
  return ran;
}

int EnvCount(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

TEST(ImplicitWrites, WriterKilledBetweenPostsLeavesASoundTable) {
  qel::testing::TempDir dir;
  const std::string path = dir.File("t.qel");
  CreateTable(path);
  const int kills = EnvCount("QEL_IMPLICIT_KILLS", 4);
  std::mt19937 rng(20261213);
  int acknowledged = 0;  // posts reported done by every writer so far
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    int signals = -1;
    const pid_t pid = ForkConnection(path, signals, [&](TQelDataBase& db, int signal) {
      TQelTable t;
      OpenTable(db, t);
      for (int i = 1000000 * (kill + 1);; ++i) {
        Append(t, i);
        Signal(signal);
      }
    });
    ASSERT_GE(pid, 0);
    const int acks = 5 + static_cast<int>(rng() % 120);
    int got = 0;
    for (; got < acks; ++got) {
      char c;
      if (::read(signals, &c, 1) != 1) break;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(got, acks) << "the writer stopped by itself";
    // The writer may have run ahead of the reader: its acknowledgements still
    // in the pipe are posts done too.
    for (char c; ::read(signals, &c, 1) == 1;) ++got;
    ::close(signals);
    acknowledged += got;

    TQelDataBase db;
    db.SetDataBaseName(path);
    db.Open();
    ASSERT_EQ(Findings(db), "");
    TQelTable t;
    OpenTable(db, t);
    const std::vector<int> byId = IdsThroughIndex(t, "ixID");
    ASSERT_EQ(IdsThroughIndex(t, "ixG"), byId);
    // Every acknowledged post is in the file; at most the one in flight more.
    ASSERT_GE(static_cast<int>(byId.size()), acknowledged);
    ASSERT_LE(static_cast<int>(byId.size()), acknowledged + 1);
    acknowledged = static_cast<int>(byId.size());
    ASSERT_NO_THROW(Append(t, -1 - kill));
    ++acknowledged;
    ASSERT_EQ(Findings(db), "");
  }
}

TEST(ImplicitWrites, PostsUnderAKeptTableLockReachTheFileOneByOne) {
  qel::testing::TempDir dir;
  const std::string path = dir.File("t.qel");
  CreateTable(path);
  CreateTable(path, "v", false);
  constexpr int kPosts = 10;
  int signals = -1;
  const pid_t pid = ForkConnection(path, signals, [&](TQelDataBase& db, int signal) {
    TQelTable t;
    OpenTable(db, t);
    t.LockTable();
    for (int i = 1; i <= kPosts; ++i) {
      Append(t, i);
      Signal(signal);
    }
    for (;;) ::pause();
  });
  ASSERT_GE(pid, 0);
  int got = 0;
  for (char c; got < kPosts && ::read(signals, &c, 1) == 1;) ++got;
  ASSERT_EQ(got, kPosts);
  {
    // The writer keeps its table lock, not the header's: another connection
    // can still add pages for another table.
    TQelDataBase db;
    db.SetDataBaseName(path);
    db.SetLockRetryMaximum(3);
    db.Open();
    TQelTable v;
    OpenTable(db, v, "v");
    EXPECT_NO_THROW(Append(v, 1));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(signals);
  TQelDataBase db;
  db.SetDataBaseName(path);
  db.Open();
  EXPECT_EQ(Findings(db), "");
  TQelTable t;
  OpenTable(db, t);
  std::vector<int> expected;
  for (int i = 1; i <= kPosts; ++i) expected.push_back(i);
  EXPECT_EQ(IdsThroughIndex(t, "ixID"), expected);
  EXPECT_EQ(IdsThroughIndex(t, "ixG"), expected);
}

// Processes that each read a counter and post it plus one, over and over
// (Edit, then Post; with and without transactions): Edit takes the record
// lock before it reads the record, so every increment works on the value
// the previous one left and none is refused or lost.
TEST(ImplicitWrites, EditsOfOneRecordByManyProcessesAreSerialised) {
  for (const bool inTransactions : {false, true}) {
    SCOPED_TRACE(inTransactions ? "in transactions" : "without transactions");
    qel::testing::TempDir dir;
    const std::string path = dir.File("t.qel");
    CreateTable(path);
    {
      TQelDataBase db;
      db.SetDataBaseName(path);
      db.Open();
      TQelTable t;
      OpenTable(db, t);
      Append(t, 1);
    }
    constexpr int kProcesses = 4, kEdits = 40;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid != 0) {
        pids.push_back(pid);
        continue;
      }
      int status = 0;
      try {
        TQelDataBase db;
        ConnectPatiently(db, path);
        TQelTable t;
        OpenTable(db, t);
        for (int k = 0; k < kEdits; ++k) {
          if (inTransactions) db.StartTransaction();
          if (!t.FindKey({TVariant::FromInteger(1)})) ::_exit(3);
          t.Edit();
          t.FieldByName("G")->SetAsInteger(t.FieldByName("G")->GetAsInteger() + 1);
          t.Post();
          if (inTransactions) db.Commit();
        }
      } catch (...) {
        status = 2;
      }
      ::_exit(status);
    }
    for (pid_t pid : pids) {
      int status = -1;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process failed: " << status;
    }
    TQelDataBase db;
    db.SetDataBaseName(path);
    db.Open();
    EXPECT_EQ(Findings(db), "");
    TQelTable t;
    OpenTable(db, t);
    ASSERT_TRUE(t.FindKey({TVariant::FromInteger(1)}));
    EXPECT_EQ(t.FieldByName("G")->GetAsInteger(), 1 % 37 + kProcesses * kEdits);
  }
}

// Work of the cases below: a transaction appending record 100, committed or
// rolled back, and with `postAfter` record 101 posted after it.
std::function<void(TQelDataBase&, TQelTable&, TQelTable&)> InTransaction(bool commit, bool postAfter) {
  return [=](TQelDataBase& db, TQelTable& t, TQelTable&) {
    db.StartTransaction();
    Append(t, 100);
    if (commit)
      db.Commit();
    else
      db.Rollback();
    if (postAfter) Append(t, 101);
  };
}

// A table lock the application takes stays until it gives it up: posts,
// deletes, refreshes and other datasets of the connection working on the
// table under it do not release it, and another connection stays out.
TEST(ImplicitWrites, AnApplicationTableLockOutlivesTheWorkDoneUnderIt) {
  enum class Lock { Dataset, Database, DatabaseRead, DatasetRead, Kept };
  struct Case {
    const char* name;
    Lock lock;
    std::function<void(TQelDataBase& db, TQelTable& locker, TQelTable& sibling)> work;
  };
  const std::vector<Case> cases = {
      {"dataset lock, post", Lock::Dataset, [](TQelDataBase&, TQelTable& t, TQelTable&) { Append(t, 100); }},
      {"database lock, post", Lock::Database,
       [](TQelDataBase&, TQelTable& t, TQelTable&) { Append(t, 100); }},
      {"dataset lock, refresh", Lock::Dataset, [](TQelDataBase&, TQelTable& t, TQelTable&) { t.Refresh(); }},
      {"dataset lock, delete", Lock::Dataset,
       [](TQelDataBase&, TQelTable& t, TQelTable&) {
         t.First();
         t.Delete();
       }},
      {"dataset lock, another dataset posts and reads", Lock::Dataset,
       [](TQelDataBase&, TQelTable&, TQelTable& s) {
         Append(s, 101);
         s.First();
         s.Last();
       }},
      {"database lock, another dataset deletes", Lock::Database,
       [](TQelDataBase&, TQelTable&, TQelTable& s) {
         s.Last();
         s.Delete();
       }},
      // A transaction of the connection ends with the locks it took; the
      // application's lock from before stays, and inside it the
      // transaction may write the table.
      {"dataset lock, transaction committed", Lock::Dataset, InTransaction(true, false)},
      {"database lock, transaction rolled back", Lock::Database, InTransaction(false, false)},
      {"database read lock, transaction committed", Lock::DatabaseRead, InTransaction(true, false)},
      {"kept lock, transaction committed, then a post", Lock::Kept, InTransaction(true, true)},
      {"dataset read lock, transaction committed, then a post", Lock::DatasetRead, InTransaction(true, true)},
      {"dataset read lock, transaction rolled back, then a post", Lock::DatasetRead,
       InTransaction(false, true)},
      {"kept lock, post", Lock::Kept, [](TQelDataBase&, TQelTable& t, TQelTable&) { Append(t, 100); }},
      // A read lock raised by the post stays raised until the application
      // gives its lock up.
      {"dataset read lock, post", Lock::DatasetRead,
       [](TQelDataBase&, TQelTable& t, TQelTable&) { Append(t, 100); }},
      {"dataset read lock, delete", Lock::DatasetRead,
       [](TQelDataBase&, TQelTable& t, TQelTable&) {
         t.First();
         t.Delete();
       }},
      {"dataset read lock, table emptied", Lock::DatasetRead,
       [](TQelDataBase&, TQelTable& t, TQelTable&) { t.EmptyTable(); }},
      {"database read lock, post", Lock::DatabaseRead,
       [](TQelDataBase&, TQelTable& t, TQelTable&) { Append(t, 100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel::testing::TempDir dir;
    const std::string path = dir.File("t.qel");
    CreateTable(path);
    TQelDataBase mine, theirs;
    for (TQelDataBase* db : {&mine, &theirs}) {
      db->SetDataBaseName(path);
      db->SetLockRetryInterval(5);
      db->SetLockRetryMaximum(3);
      db->Open();
    }
    TQelTable locker, sibling, other;
    OpenTable(mine, locker);
    OpenTable(mine, sibling);
    OpenTable(theirs, other);
    for (int i = 1; i <= 5; ++i) Append(locker, i);
    if (c.lock == Lock::Dataset) locker.LockTable();
    if (c.lock == Lock::Database) mine.LockTable(locker.TableDef(), kLockWrite);
    if (c.lock == Lock::DatabaseRead) mine.LockTable(locker.TableDef(), kLockRead);
    if (c.lock == Lock::DatasetRead) locker.ReadLockTable();
    if (c.lock == Lock::Kept) locker.SetLocked(true);
    auto code = [](const std::function<void()>& f) {
      try {
        f();
      } catch (const EQelDatabaseError& e) {
        return e.GetErrorCode();
      }
      return 0;
    };
    c.work(mine, locker, sibling);
    if (c.lock != Lock::DatabaseRead && c.lock != Lock::DatasetRead) {
      EXPECT_EQ(code([&] { other.First(); }), kErrLockTimeout);
    }
    EXPECT_EQ(code([&] {
                other.Append();
                other.FieldByName("ID")->SetAsInteger(200);
                try {
                  other.Post();
                } catch (...) {
                  other.Cancel();
                  throw;
                }
              }),
              kErrLockTimeout);
    if (c.lock == Lock::Dataset || c.lock == Lock::DatasetRead) locker.UnlockTable();
    if (c.lock == Lock::Database || c.lock == Lock::DatabaseRead) mine.UnLockTable(locker.TableDef());
    if (c.lock == Lock::Kept) locker.SetLocked(false);
    EXPECT_EQ(code([&] { Append(other, 300); }), 0);
    EXPECT_EQ(Findings(theirs), "");
  }
}

// Edit of a record another connection deleted fails with 8708 and changes
// nothing: it must not carry on with a neighbour of the deleted record.
TEST(ImplicitWrites, EditOfARecordDeletedElsewhereFailsAndChangesNothing) {
  qel::testing::TempDir dir;
  const std::string path = dir.File("t.qel");
  CreateTable(path);
  TQelDataBase mine, theirs;
  for (TQelDataBase* db : {&mine, &theirs}) {
    db->SetDataBaseName(path);
    db->Open();
  }
  TQelTable t, o;
  OpenTable(mine, t);
  OpenTable(theirs, o);
  for (int i = 1; i <= 4; ++i) Append(t, i);
  ASSERT_TRUE(t.FindKey({TVariant::FromInteger(2)}));
  ASSERT_TRUE(o.FindKey({TVariant::FromInteger(2)}));
  o.Delete();
  // The freed block may go to the next record appended: a new record, not
  // the one to edit.
  Append(o, 50);
  int code = 0;
  try {
    t.Edit();
    t.FieldByName("G")->SetAsInteger(99);
    t.Post();
  } catch (const EQelDatabaseError& e) {
    code = e.GetErrorCode();
  }
  if (t.GetState() != dsBrowse) t.Cancel();
  EXPECT_EQ(code, kErrRecordChanged);
  t.Refresh();
  std::vector<int> gs;
  for (t.First(); !t.GetEOF(); t.Next()) gs.push_back(t.FieldByName("G")->GetAsInteger());
  EXPECT_EQ(gs, (std::vector<int>{1, 3, 4, 50 % 37}));
  // The record lock of the failed edit is not left behind.
  ASSERT_TRUE(o.FindKey({TVariant::FromInteger(3)}));
  o.Edit();
  o.FieldByName("G")->SetAsInteger(30);
  EXPECT_NO_THROW(o.Post());
  EXPECT_EQ(Findings(mine), "");
}

// A process holding a table lock commits a transaction on the table and is
// killed before it gives the lock up: the file holds what it committed (and
// what it posted before), and is sound.
TEST(ImplicitWrites, ProcessKilledAfterACommitUnderItsTableLockLeavesTheCommit) {
  for (const bool kept : {false, true}) {
    for (const int postsBefore : {0, 4}) {
      SCOPED_TRACE(std::string(kept ? "SetLocked" : "LockTable") + ", posts before " +
                   std::to_string(postsBefore));
      qel::testing::TempDir dir;
      const std::string path = dir.File("t.qel");
      CreateTable(path);
      ASSERT_TRUE(RunThenKill(path, [&](TQelDataBase& db) {
        TQelTable t;
        OpenTable(db, t);
        if (kept)
          t.SetLocked(true);
        else
          t.LockTable();
        for (int i = 1; i <= postsBefore; ++i) Append(t, i);
        db.StartTransaction();
        for (int i = 100; i < 140; ++i) Append(t, i);
        db.Commit();
      }));
      TQelDataBase db;
      db.SetDataBaseName(path);
      db.Open();
      EXPECT_EQ(Findings(db), "");
      TQelTable t;
      OpenTable(db, t);
      std::vector<int> expected;
      for (int i = 1; i <= postsBefore; ++i) expected.push_back(i);
      for (int i = 100; i < 140; ++i) expected.push_back(i);
      EXPECT_EQ(IdsThroughIndex(t, "ixID"), expected);
      EXPECT_EQ(IdsThroughIndex(t, "ixG"), expected);
    }
  }
}

// Transactions and changes around table locks the application holds, each
// followed by a kill of the process: what the calls that returned did is in
// the file, the rest is not, and the file is sound.
TEST(ImplicitWrites, ChangesAroundHeldLocksSurviveAKillOnceTheirCallReturned) {
  struct Case {
    const char* name;
    std::function<void(TQelDataBase& db, TQelTable& k, TQelTable& l)> steps;
    std::vector<int> expected;  // in K afterwards, besides 1..4
    bool emptied;
    bool kFree;  // the process no longer holds K
  };
  const std::vector<Case> cases = {
      {"lock taken inside a transaction, commit, post",
       [](TQelDataBase& db, TQelTable& k, TQelTable&) {
         db.StartTransaction();
         k.LockTable();
         for (int i = 100; i < 105; ++i) Append(k, i);
         db.Commit();
         Append(k, 105);
       },
       {100, 101, 102, 103, 104, 105},
       false,
       false},
      {"rollback under a held lock, then a post",
       [](TQelDataBase& db, TQelTable& k, TQelTable&) {
         k.LockTable();
         db.StartTransaction();
         Append(k, 200);
         db.Rollback();
         Append(k, 201);
       },
       {201},
       false,
       false},
      {"lock given up inside a transaction",
       [](TQelDataBase& db, TQelTable& k, TQelTable&) {
         db.LockTable(k.TableDef(), kLockWrite);
         db.StartTransaction();
         Append(k, 300);
         db.UnLockTable(k.TableDef());
         db.Commit();
       },
       {300},
       false,
       true},
      {"table emptied while another table is locked",
       [](TQelDataBase&, TQelTable& k, TQelTable& l) {
         l.LockTable();
         k.EmptyTable();
       },
       {},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel::testing::TempDir dir;
    const std::string path = dir.File("t.qel");
    CreateTable(path);
    CreateTable(path, "v", false);
    AppendRange(path, 1, 4);
    const bool ran = RunThenKill(
        path,
        [&](TQelDataBase& db) {
          TQelTable k, l;
          OpenTable(db, k);
          OpenTable(db, l, "v");
          c.steps(db, k, l);
        },
        [&] {
          if (!c.kFree) return;
          // The table the process no longer holds is open to others at once.
          EXPECT_EQ(CodeOfCall([&] {
                      TQelDataBase other;
                      other.SetDataBaseName(path);
                      other.SetLockRetryMaximum(3);
                      other.SetLockRetryInterval(5);
                      other.Open();
                      TQelTable k;
                      OpenTable(other, k);
                      k.First();
                    }),
                    0);
        });
    EXPECT_TRUE(ran) << "the process failed before its steps were done";
    TQelDataBase db;
    db.SetDataBaseName(path);
    db.Open();
    EXPECT_EQ(Findings(db), "");
    TQelTable k;
    OpenTable(db, k);
    std::vector<int> expected;
    if (!c.emptied)
      for (int i = 1; i <= 4; ++i) expected.push_back(i);
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(IdsThroughIndex(k, "ixID"), expected);
    EXPECT_EQ(IdsThroughIndex(k, "ixG"), expected);
  }
}

// A Delete waits for the record lock of another process's Edit. That process
// then cancels and deletes the record itself: whichever Delete gets the record
// lock first deletes record 2, the other fails with 8708 and deletes nothing
// else (never the record the cursor moved on to).
TEST(ImplicitWrites, DeleteWaitsForAnEditAndFailsWhenTheRecordWentMeanwhile) {
  qel::testing::TempDir dir;
  const std::string path = dir.File("t.qel");
  CreateTable(path);
  AppendRange(path, 1, 4);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  int signals = -1;
  const pid_t pid = ForkConnection(path, signals, [&](TQelDataBase& db, int signal) {
    ::close(go[1]);
    TQelTable t;
    OpenTable(db, t);
    char g = 0;
    if (::read(go[0], &g, 1) != 1) ::_exit(3);
    if (!t.FindKey({TVariant::FromInteger(2)})) ::_exit(3);
    t.Edit();
    Signal(signal);
    ::usleep(300000);  // the other process waits in Delete meanwhile
    t.Cancel();
    // Exit status 0: deleted; 4: refused with 8708; else something else.
    const int code = CodeOfCall([&] { t.Delete(); });
    ::_exit(code == 0 ? 0 : code == kErrRecordChanged ? 4 : 5);
  });
  ASSERT_GE(pid, 0);
  ::close(go[0]);
  // On the record before the other process edits it (it waits for the go):
  // a slow start must not find the record deleted already.
  TQelDataBase db;
  ConnectPatiently(db, path);
  TQelTable t;
  OpenTable(db, t);
  const bool onRecord = t.FindKey({TVariant::FromInteger(2)});
  Signal(go[1]);
  ::close(go[1]);
  ASSERT_TRUE(onRecord);
  char c = 0;
  ASSERT_EQ(::read(signals, &c, 1), 1);
  ::close(signals);
  const int code = CodeOfCall([&] { t.Delete(); });
  int status = -1;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  const int child = WEXITSTATUS(status);
  // The other process deleted the record and this Delete failed, or this
  // Delete came first and the other one failed.
  EXPECT_TRUE((code == kErrRecordChanged && child == 0) || (code == 0 && child == 4))
      << "this Delete: " << code << ", the other process's exit status: " << child;
  t.Refresh();
  EXPECT_EQ(IdsThroughIndex(t, "ixID"), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(IdsThroughIndex(t, "ixG"), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(Findings(db), "");
}

// The record shown was deleted by another connection: Delete fails with 8708
// and deletes nothing else, whether the other connection is idle or still
// holds its lock state, and whether this one was already on the record when
// the other edited it.
TEST(ImplicitWrites, DeleteOfARecordAnotherConnectionDeletedDeletesNothingElse) {
  for (const bool editedFirst : {false, true}) {
    SCOPED_TRACE(editedFirst);
    qel::testing::TempDir dir;
    const std::string path = dir.File("t.qel");
    CreateTable(path);
    AppendRange(path, 1, 4);
    TwoConnections two(path);
    TQelTable& ta = two.ta;
    TQelTable& tb = two.tb;
    ASSERT_TRUE(ta.FindKey({TVariant::FromInteger(2)}));
    ASSERT_TRUE(tb.FindKey({TVariant::FromInteger(2)}));
    if (editedFirst) {
      tb.Edit();
      tb.Cancel();
    }
    tb.Delete();
    EXPECT_EQ(CodeOfCall([&] { ta.Delete(); }), kErrRecordChanged);
    ta.Refresh();
    EXPECT_EQ(IdsThroughIndex(ta, "ixID"), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(Findings(two.a), "");
  }
}

// The record shown was changed by another connection, in the key of the
// index in use, in another index's key or in a field of no index: Delete
// fails with 8708 and deletes nothing: not the changed record, which this
// connection never showed. Found again and shown as it is now, the record is
// deleted. A record no one else changed is deleted: also when another
// connection changed a neighbour, and after this connection's own change.
TEST(ImplicitWrites, DeleteOfARecordAnotherConnectionChangedDeletesNothing) {
  enum class By { Other, Self, Nobody };
  struct Case {
    const char* what;
    By by;
    int id;  // the record changed
    const char* field;
    int value;
  };
  const Case cases[] = {
      {"key of the index in use", By::Other, 2, "ID", 20},
      {"key of another index", By::Other, 2, "G", 30},
      {"field of no index", By::Other, 2, "N", 7},
      {"a neighbour changed", By::Other, 3, "N", 7},
      {"a neighbour's key changed", By::Other, 1, "ID", 10},
      {"changed by this connection", By::Self, 2, "N", 7},
      {"nothing changed", By::Nobody, 2, "N", 0},
  };
  // One case; a failed assertion ends only that case.
  const auto run = [](const Case& c, bool editedFirst) {
    qel::testing::TempDir dir;
    const std::string path = dir.File("t.qel");
    {
      TQelDataBase db;
      db.SetDataBaseName(path);
      db.CreateDatabase();
      db.Open();
      TQelTable t;
      t.SetDataBase(&db);
      t.SetTableName("w");
      t.FieldDefs().Add("ID", ftInteger);
      t.FieldDefs().Add("G", ftInteger);
      t.FieldDefs().Add("N", ftInteger);
      t.IndexDefs().Add("ixID", "ID", {ixUnique});
      t.IndexDefs().Add("ixG", "G", {});
      t.CreateTable();
      t.Open();
      for (int i = 1; i <= 4; ++i) {
        t.Append();
        t.FieldByName("ID")->SetAsInteger(i);
        t.FieldByName("G")->SetAsInteger(i);
        t.FieldByName("N")->SetAsInteger(i);
        t.Post();
      }
    }
    TwoConnections two(path);
    TQelTable& ta = two.ta;
    TQelTable& tb = two.tb;
    ta.SetIndexName("ixID");
    tb.SetIndexName("ixID");
    ASSERT_TRUE(ta.FindKey({TVariant::FromInteger(2)}));
    if (editedFirst) {
      ta.Edit();
      ta.Cancel();
    }
    if (c.by != By::Nobody) {
      TQelTable& changer = c.by == By::Other ? tb : ta;
      ASSERT_TRUE(changer.FindKey({TVariant::FromInteger(c.id)}));
      changer.Edit();
      changer.FieldByName(c.field)->SetAsInteger(c.value);
      changer.Post();
    }
    const bool changed = c.by == By::Other && c.id == 2;
    const bool keyChanged = c.by == By::Other && c.field == std::string("ID");
    // The ID of record 2 when A deletes it.
    const int deletedId = changed && keyChanged ? c.value : 2;
    // A still shows record 2 as it read it.
    ASSERT_EQ(ta.FieldByName("G")->GetAsInteger(), 2);
    const int code = CodeOfCall([&] { ta.Delete(); });
    std::vector<int> ids = {1, 2, 3, 4};
    if (keyChanged) std::replace(ids.begin(), ids.end(), c.id, c.value);
    std::sort(ids.begin(), ids.end());
    if (changed) {
      EXPECT_EQ(code, kErrRecordChanged);
      ta.Refresh();
      EXPECT_EQ(IdsThroughIndex(ta, "ixID"), ids);
      EXPECT_EQ(IdsThroughIndex(ta, "ixG"), ids);
      // The record stays as the other connection left it.
      ta.SetIndexName("ixG");
      ASSERT_TRUE(ta.FindKey({TVariant::FromInteger(c.field == std::string("G") ? c.value : 2)}));
      EXPECT_EQ(ta.FieldByName(c.field)->GetAsInteger(), c.value);
      // Shown now, the changed record is the one deleted.
      EXPECT_EQ(CodeOfCall([&] { ta.Delete(); }), 0);
    } else {
      EXPECT_EQ(code, 0);
    }
    ids.erase(std::find(ids.begin(), ids.end(), deletedId));
    tb.Refresh();
    EXPECT_EQ(IdsThroughIndex(tb, "ixID"), ids);
    EXPECT_EQ(IdsThroughIndex(tb, "ixG"), ids);
    EXPECT_EQ(Findings(two.a), "");
  };
  for (const Case& c : cases)
    for (const bool editedFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (editedFirst ? ", after an Edit and Cancel" : ""));
      run(c, editedFirst);
    }
}

// Two connections on record 2, one of them editing it; the editing one
// cancels and deletes the record, the other deletes it. Each sequence is run
// whole at every lock request (and release) of the other in turn, so every
// order of the two that the locks allow is met. Exactly one Delete deletes
// record 2; the other fails with 8708 (or, run where the other connection
// holds the record lock, waits in vain) and deletes nothing else.
TEST(ImplicitWrites, DeleteRacingAnotherConnectionsCancelAndDeleteDeletesOnlyThatRecord) {
  for (const bool editorOutside : {false, true})
    for (int at = 1;; ++at) {
      SCOPED_TRACE(std::string(editorOutside ? "deleting" : "editing") +
                   " connection run at lock operation " + std::to_string(at));
      qel::testing::TempDir dir;
      const std::string path = dir.File("t.qel");
      CreateTable(path);
      AppendRange(path, 1, 4);
      TQelDataBase a, b;
      for (TQelDataBase* db : {&a, &b}) {
        db->SetDataBaseName(path);
        db->SetLockRetryInterval(1);
        db->SetLockRetryMaximum(3);
        db->Open();
      }
      TQelTable deleting, editing;
      OpenTable(a, deleting);
      OpenTable(b, editing);
      ASSERT_TRUE(deleting.FindKey({TVariant::FromInteger(2)}));
      ASSERT_TRUE(editing.FindKey({TVariant::FromInteger(2)}));
      editing.Edit();
      int deletingCode = -1, editingCode = -1;
      const std::function<void()> runDeleting = [&] {
        deletingCode = CodeOfCall([&] { deleting.Delete(); });
      };
      const std::function<void()> runEditing = [&] {
        editing.Cancel();
        editingCode = CodeOfCall([&] { editing.Delete(); });
      };
      const std::function<void()>& outside = editorOutside ? runEditing : runDeleting;
      const std::function<void()>& inside = editorOutside ? runDeleting : runEditing;
      int seen = 0;
      bool ran = false, running = false;
      {
        os::ScopedFaultHook hook([&](const os::FaultPoint& p) {
          if (running || ran || (p.op != os::Op::Lock && p.op != os::Op::Unlock) || ++seen != at) return 0;
          running = true;
          inside();
          running = false;
          ran = true;
          return 0;
        });
        outside();
      }
      if (!ran) break;  // the sequence has fewer lock operations: every point was tried
      const int insideCode = editorOutside ? deletingCode : editingCode;
      const int outsideCode = editorOutside ? editingCode : deletingCode;
      EXPECT_TRUE((insideCode == 0 && outsideCode == kErrRecordChanged) ||
                  (outsideCode == 0 && (insideCode == kErrRecordChanged || insideCode == kErrLockTimeout)))
          << "Delete run inside: " << insideCode << ", outside: " << outsideCode;
      deleting.Refresh();
      EXPECT_EQ(IdsThroughIndex(deleting, "ixID"), (std::vector<int>{1, 3, 4}));
      EXPECT_EQ(IdsThroughIndex(deleting, "ixG"), (std::vector<int>{1, 3, 4}));
      EXPECT_EQ(Findings(a), "");
    }
}

enum class Change { Append, Edit, Delete };

// What may fail: the n-th write or the n-th flush of the change.
struct FaultCase {
  os::Op op;
  int err;
};

TEST(ImplicitWrites, FailedWriteLeavesTheTableAsBeforeAndRaises) {
  const FaultCase faults[] = {{os::Op::Write, ENOSPC}, {os::Op::Flush, EIO}};
  for (const FaultCase& fault : faults)
    for (Change change : {Change::Append, Change::Edit, Change::Delete})
      for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE("change " + std::to_string(static_cast<int>(change)) + ", failing " +
                     (fault.op == os::Op::Write ? "write " : "flush ") + std::to_string(failAt));
        qel::testing::TempDir dir;
        const std::string path = dir.File("t.qel");
        CreateTable(path);
        TQelDataBase db;
        db.SetDataBaseName(path);
        db.Open();
        TQelTable t;
        OpenTable(db, t);
        // Enough rows that the index trees have split.
        db.StartTransaction();
        for (int id = 1; id <= 300; ++id) Append(t, id);
        db.Commit();
        const std::vector<int> before = IdsThroughIndex(t, "ixID");
        t.SetIndexName("ixID");
        t.First();
        t.Next();
        int calls = 0;
        bool raised = false;
        {
          os::ScopedFaultHook hook(
              [&](const os::FaultPoint& p) { return p.op == fault.op && ++calls == failAt ? fault.err : 0; });
          try {
            if (change == Change::Append) {
              Append(t, 5000);
            } else if (change == Change::Edit) {
              t.Edit();
              t.FieldByName("ID")->SetAsInteger(6000);
              t.FieldByName("G")->SetAsInteger(7);
              t.Post();
            } else {
              t.Delete();
            }
          } catch (const EQelDatabaseError&) {
            raised = true;
          }
        }
        if (!raised) {
          // The change needs fewer writes (flushes) than failAt: every case was run.
          ASSERT_GT(failAt, 1) << "the change wrote nothing";
          break;
        }
        if (t.GetState() != dsBrowse) t.Cancel();
        EXPECT_EQ(IdsThroughIndex(t, "ixID"), before);
        EXPECT_EQ(IdsThroughIndex(t, "ixG"), before);
        EXPECT_EQ(Findings(db), "");
        // The table takes the change afterwards, also after a reopen.
        EXPECT_NO_THROW(Append(t, 9000));
        t.Close();
        db.Close();
        db.Open();
        t.Open();
        std::vector<int> expected = before;
        expected.push_back(9000);
        EXPECT_EQ(IdsThroughIndex(t, "ixG"), expected);
        EXPECT_EQ(Findings(db), "");
        if (::testing::Test::HasFailure()) return;
      }
}

}  // namespace
