// Several connections on one file, in one process and in real processes:
// what one commits or rolls back must never make another read stale pages or
// judge valid pages as damage. After each run the integrity check must find
// nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "storage/child_process.h"
#include "support/error_code.h"
#include "tables/items_fixture.h"

using namespace qel;

namespace {

using test::Connection;
using test::CreateItemsDatabase;
using test::ScratchDir;

TEST(Connections, ARollbackThenOneCommitByAnotherConnectionLeavesNoStalePages) {
  ScratchDir dir;
  const std::string path = dir.File("rollback.qel");
  CreateItemsDatabase(path);
  Connection a(path), b(path);
  // 300 records: ixKey has two leaves, both cached clean by A.
  for (int i = 0; i < 150; ++i) a.InsertRetrying(1, i);
  for (int i = 0; i < 150; ++i) b.InsertRetrying(2, i);
  ASSERT_EQ(a.Keys().size(), 300u);
  // A writes the table header and rolls back: its header counter in memory
  // is then one ahead of the file. Its key went into the first leaf, whose
  // page is dropped with the rollback; the last leaf stays cached.
  a.Begin();
  a.Add(1, -1);
  a.disk->DiskRollback();
  // Exactly one commit by B brings the file's counter to the same value;
  // B's key goes into the last leaf.
  b.InsertRetrying(2, 1000);
  // A must see B's record, and its next write must keep it.
  EXPECT_EQ(a.Keys().size(), 301u);
  a.InsertRetrying(2, 1001);
  EXPECT_EQ(b.Keys().size(), 302u);
  const TCheckFindings findings = a.Check();
  EXPECT_TRUE(findings.empty()) << FindingsText(findings);
}

TEST(Connections, AnUpdateInPlaceIsSeenByAConnectionThatCachedTheRecord) {
  ScratchDir dir;
  const std::string path = dir.File("update.qel");
  CreateItemsDatabase(path);
  Connection a(path), b(path);
  for (int i = 0; i < 20; ++i) a.InsertRetrying(1, i);
  TIndexItem* ixKey = b.Store().Indexes().GetItems(0);
  // B reads the first record: its record and index pages are cached.
  auto readFirst = [&](Connection& c) {
    c.disk->SetTableLock(c.TableID(), kLockRead);
    c.table->Def().GetTableHeader()->ReadHeader();
    c.Store().Indexes().ReadIndexHeaders(true);
    std::vector<uint8_t> rec = c.Store().NewRecord();
    ixKey->SetRecordNo(1);
    const uint32_t address = ixKey->GetRecordAddress();
    EXPECT_TRUE(c.Store().ReadRecord(address, rec.data()));
    c.disk->ReleaseTableLock(c.TableID());
    return std::make_pair(address, rec);
  };
  auto [address, before] = readFirst(b);
  // A changes a field in place: no block is allocated or freed, and no index
  // root moves; only the change counter tells B.
  a.Begin();
  std::vector<uint8_t> stored = a.Store().NewRecord();
  ASSERT_TRUE(a.Store().ReadRecord(address, stored.data()));
  std::vector<uint8_t> changed = stored;
  RecordSetString(changed.data(), *a.Store().Fields().FindField("Name"), "n-renamed");
  a.Store().UpdateRecord(address, stored.data(), changed.data());
  a.Store().FlushHeader();
  a.disk->DiskCommit();
  auto [again, after] = readFirst(b);
  EXPECT_EQ(again, address);
  EXPECT_EQ(RecordGetString(after.data(), *b.Store().Fields().FindField("Name")), "n-renamed");
  const TCheckFindings findings = b.Check();
  EXPECT_TRUE(findings.empty()) << FindingsText(findings);
}

TEST(Connections, AFreeBlockAppendedByAnotherConnectionAfterTheTransactionBeganIsNoDamage) {
  ScratchDir dir;
  const std::string path = dir.File("append.qel");
  CreateItemsDatabase(path);
  Connection a(path), b(path);
  a.disk->DiskStartTransaction();  // logical end of file taken here
  // B's first record appends the table's first record page; the rest of the
  // page goes onto the record free chain.
  b.InsertRetrying(2, 1);
  // A takes the table lock in its older transaction and allocates from that
  // chain.
  a.disk->SetTableLock(a.TableID(), kLockWrite);
  a.table->Def().GetTableHeader()->ReadHeader();
  EXPECT_EQ(qel::testing::ErrorCodeOf([&] { a.Add(1, 1); }), 0);
  a.disk->DiskCommit();
  EXPECT_EQ(b.Keys(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
  const TCheckFindings findings = b.Check();
  EXPECT_TRUE(findings.empty()) << FindingsText(findings);
}

// Real processes: writers insert one record per transaction under the table's
// write lock, retrying after a lock time-out with a rollback. Set
// QEL_STRESS_INSERTS for a longer run (5000 for the full size).
TEST(Connections, EightWriterProcessesLoseNothing) {
  ScratchDir dir;
  const std::string path = dir.File("writers.qel");
  CreateItemsDatabase(path);
  const char* env = ::getenv("QEL_STRESS_INSERTS");
  const int perProcess = env ? std::max(1, std::atoi(env)) : 300;
  constexpr int kProcesses = 8;
  std::vector<std::unique_ptr<qel::testing::ChildProcess>> writers;
  for (int p = 0; p < kProcesses; ++p) {
    writers.push_back(std::make_unique<qel::testing::ChildProcess>([&, p](qel::testing::Channel& ch) {
      Connection c(path, 3, 2);
      int timeouts = 0;
      ch.Send("ready");
      ch.Receive();  // start together, every connection open
      for (int i = 0; i < perProcess; ++i) timeouts += c.InsertRetrying(p, i);
      ch.Send("done " + std::to_string(timeouts));
    }));
  }
  for (auto& w : writers) ASSERT_EQ(w->Receive(), "ready");
  for (auto& w : writers) w->Send("go");
  int timeouts = 0;
  for (auto& w : writers) {
    const std::string answer = w->Receive();
    ASSERT_EQ(answer.rfind("done ", 0), 0u) << answer;
    timeouts += std::atoi(answer.c_str() + 5);
    EXPECT_EQ(w->Wait(), 0);
  }
  std::cout << "[          ] " << kProcesses << " x " << perProcess << " inserts, " << timeouts
            << " lock time-outs retried\n";
  Connection check(path);
  const auto keys = check.Keys();
  ASSERT_EQ(keys.size(), std::size_t(kProcesses) * perProcess);
  std::size_t k = 0;
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < perProcess; ++i, ++k) ASSERT_EQ(keys[k], std::make_pair(p, i));
  const TCheckFindings findings = check.Check();
  EXPECT_TRUE(findings.empty()) << FindingsText(findings);
}

}  // namespace
