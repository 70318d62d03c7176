// Regression bodies for storage shared by several connections (helper: conn_helper.h, a
// connection = TDiskMgr + TTableCatalog on a database with tables t1, t2 (ID unique index,
// Name index, Notes large value)). None of these failed on main 8b0d10d; they pin the
// behaviours fixed just before it, for plain, weak and strong encrypted tables.
#include <gtest/gtest.h>
#include <set>

#include "conn_helper.h"

// The IDs of `table` as connection `c` reads them through every index (none,
// with a failure, when the indexes disagree).
static std::set<int32_t> IdsOf(Conn& c, const std::string& table) {
  std::string why;
  auto s = c.Read(why);
  if (!s) {
    ADD_FAILURE() << why;
    return {};
  }
  std::set<int32_t> ids;
  for (const auto& row : (*s)[table]) ids.insert(row.first);
  return ids;
}

class CrossConnection : public ::testing::TestWithParam<TEncryptionLevel> {
 protected:
  std::string dir;  // a folder of this test's own: test programs run side by side
  void SetUp() override {
    gEnc = GetParam();
    std::string name = ::testing::TempDir() + "/xconnXXXXXX";
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir = name;
  }
  void TearDown() override {
    gEnc = encNone;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// A rolled back a transaction that wrote t1's header; B then commits exactly one row.
// A must see that row and its next write must keep it (no stale cached header page).
TEST_P(CrossConnection, RollbackThenOtherCommitsOneRow) {
  std::string db = dir + "/f1.qel";
  Conn::Create(db);
  Conn a(db), b(db);
  uint32_t T = TId(a, "t1");
  a.disk.DiskStartTransaction();
  a.disk.SetTableLock(T, kLockWrite);
  a.Do("t1", 'a', 1, "one", 6000);
  a.disk.DiskRollback();
  b.disk.DiskStartTransaction();
  b.disk.SetTableLock(T, kLockWrite);
  b.Do("t1", 'a', 2, "two", 30);
  b.disk.DiskCommit();
  a.disk.DiskStartTransaction();
  a.disk.SetTableLock(T, kLockWrite);
  {
    auto t = a.cat->OpenTable("t1");
    t->Store().Indexes().ReadIndexHeaders(true);
    EXPECT_NE(Conn::Find(t->Store(), 2), 0u);
  }
  a.Do("t1", 'a', 3, "three", 6000);
  a.disk.DiskCommit();
  EXPECT_EQ(IdsOf(b, "t1"), (std::set<int32_t>{2, 3}));
  EXPECT_EQ(Check(b), "");
}

// B appends pages (large values in t2) and commits while A's transaction is open on t1;
// A's appends must land past them, with no false 8451, and the file must stay sound.
TEST_P(CrossConnection, AppendByOtherInsideOpenTransaction) {
  std::string db = dir + "/f2.qel";
  Conn::Create(db);
  Conn a(db), b(db);
  uint32_t T1 = TId(a, "t1"), T2 = TId(a, "t2");
  a.disk.DiskStartTransaction();
  a.disk.SetTableLock(T1, kLockWrite);
  b.disk.DiskStartTransaction();
  b.disk.SetTableLock(T2, kLockWrite);
  for (int i = 1; i <= 6; ++i) b.Do("t2", 'a', i, "b", 20000);
  b.disk.DiskCommit();
  EXPECT_EQ(Err([&] {
              for (int i = 1; i <= 6; ++i) a.Do("t1", 'a', i, "a", 20000);
              a.Do("t1", 'd', 2, "", 0);
              a.disk.DiskCommit();
            }),
            "ok");
  EXPECT_EQ(IdsOf(b, "t1"), (std::set<int32_t>{1, 3, 4, 5, 6}));
  EXPECT_EQ(IdsOf(b, "t2"), (std::set<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Check(a), "");
}

// A lock time-out (10249, from the other connection's transaction lock) followed by a
// rollback and a retry once the other commits: no other error, both rows kept.
TEST_P(CrossConnection, LockTimeoutThenRetry) {
  std::string db = dir + "/f3.qel";
  Conn::Create(db);
  Conn a(db), b(db);
  uint32_t T = TId(a, "t1");
  b.disk.GetTransactionLockMgr()->SetLockRetryCount(1);
  b.disk.GetTransactionLockMgr()->SetLockRetryInterval(1);
  a.disk.DiskStartTransaction();
  a.disk.SetTableLock(T, kLockWrite);
  a.Do("t1", 'a', 1, "a", 6000);
  b.disk.DiskStartTransaction();
  std::string e = Err([&] { b.disk.SetTableLock(T, kLockWrite); });
  EXPECT_EQ(e.rfind("E10249", 0), 0u) << e;
  b.disk.DiskRollback();
  a.disk.DiskCommit();
  b.disk.DiskStartTransaction();
  b.disk.SetTableLock(T, kLockWrite);
  b.Do("t1", 'a', 2, "b", 6000);
  b.disk.DiskCommit();
  EXPECT_EQ(IdsOf(a, "t1"), (std::set<int32_t>{1, 2}));
  EXPECT_EQ(Check(a), "");
}
// B rolls back while A holds the header's lock: the rollback is done and says
// so (no 10249 after the fact); B reads the header at its next lock, and its
// next transaction and A's commit keep both rows.
TEST_P(CrossConnection, RollbackWhileTheHeaderIsLockedSucceeds) {
  std::string db = dir + "/f4.qel";
  Conn::Create(db);
  Conn a(db), b(db);
  uint32_t T = TId(a, "t1");
  b.disk.SetLockRetryCount(1);
  b.disk.SetLockRetryInterval(1);
  b.disk.DiskStartTransaction();
  b.disk.SetTableLock(T, kLockRead);
  a.disk.SetHeaderWriteLock();
  EXPECT_EQ(Err([&] { b.disk.DiskRollback(); }), "ok");
  a.disk.ReleaseHeaderLock();
  b.disk.DiskStartTransaction();
  b.disk.SetTableLock(T, kLockWrite);
  b.Do("t1", 'a', 2, "kept", 6000);
  b.disk.DiskCommit();
  a.disk.DiskStartTransaction();
  a.disk.SetTableLock(T, kLockWrite);
  a.Do("t1", 'a', 3, "kept too", 6000);
  a.disk.DiskCommit();
  EXPECT_EQ(IdsOf(b, "t1"), (std::set<int32_t>{2, 3}));
  EXPECT_EQ(Check(a), "");
}
// B deletes rows (their index nodes merge and give pages back) while A holds
// the header's lock: each delete either happens whole, with its pages given
// back, or fails with 10249 and leaves the row; retried after A lets go, every
// row is gone and no page is lost.
TEST_P(CrossConnection, DeletesThatFreeIndexPagesWhileTheHeaderIsLockedLoseNothing) {
  std::string db = dir + "/f5.qel";
  Conn::Create(db);
  Conn a(db), b(db);
  uint32_t T = TId(a, "t1");
  const int rows = 300;
  b.disk.DiskStartTransaction();
  b.disk.SetTableLock(T, kLockWrite);
  for (int i = 1; i <= rows; ++i) b.Do("t1", 'a', i, std::string(36, static_cast<char>('a' + i % 26)), 0);
  b.disk.DiskCommit();
  b.disk.SetLockRetryCount(1);
  b.disk.SetLockRetryInterval(1);
  a.disk.SetHeaderWriteLock();
  std::vector<int> failed;
  for (int i = 1; i <= rows; ++i) {
    const std::string e = Err([&] { b.Do("t1", 'd', i, "", 0); });
    if (e == "ok") continue;
    ASSERT_EQ(e.rfind("E10249", 0), 0u) << e;
    failed.push_back(i);
  }
  a.disk.ReleaseHeaderLock();
  EXPECT_FALSE(failed.empty());  // some deletes gave pages back
  for (int i : failed) b.Do("t1", 'd', i, "", 0);
  EXPECT_TRUE(IdsOf(a, "t1").empty());
  EXPECT_EQ(Check(a), "");
}
INSTANTIATE_TEST_SUITE_P(Enc, CrossConnection, ::testing::Values(encNone, encWeak, encStrong));
