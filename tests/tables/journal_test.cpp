// Crash-safe commit: a writer killed (a real child process, SIGKILL from the
// OS fault hook) or failing at any write or flush of a commit leaves the
// database holding exactly the old or the new state, read back through every
// index of every table; a second connection recovers a dead writer's journal
// at its next lock and reads nothing of the mixed file.
//
// QEL_JOURNAL_KILLS=<n> runs the long random-kill test with n kills (default
// a short run).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "platform/os/osfault.h"
#include "storage/child_process.h"
#include "storage/qeldisk_diskmgr.h"
#include "storage/qeldisk_journal.h"
#include "storage/storage_test_support.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_catalog.h"
#include "tables/qeltables_check.h"

using namespace qel;
using qel::testing::ChildProcess;
using qel::testing::TempDir;

namespace {

using qel::test::CatalogFixture;

struct Row {
  std::string name;
  std::vector<uint8_t> notes;
  bool operator==(const Row&) const = default;
};
// table name -> id -> row
using State = std::map<std::string, std::map<int32_t, Row>>;

const char* const kTables[] = {"alpha", "beta"};

std::vector<uint8_t> Notes(int32_t id, size_t size) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(id * 31 + i * 7);
  return v;
}

// One change of a transaction; applied both to the database and to a model.
struct Change {
  enum Kind { Add, Update, Delete } kind;
  std::string table;
  int32_t id;
  std::string name;
  size_t notes = 0;
};
using Txn = std::vector<Change>;

void ApplyToModel(State& s, const Txn& t) {
  for (const Change& c : t) {
    auto& rows = s[c.table];
    if (c.kind == Change::Delete) {
      rows.erase(c.id);
    } else {
      rows[c.id] = Row{c.name, Notes(c.id, c.notes)};
    }
  }
}

// A connection: disk manager and catalog on one file.
class Db {
 public:
  Db(const std::string& path, uint32_t flags = kOpenWriteMask | kOpenShared) {
    disk_.SetFileName(path);
    disk_.SetPageSize(4096);
    disk_.SetOpenFlags(flags);
    disk_.SetLockRetryCount(50);
    disk_.SetLockRetryInterval(20);
    disk_.Open();
    catalog_ = std::make_unique<TTableCatalog>(&disk_);
    catalog_->Open(false, soANSI);
  }
  static void Create(const std::string& path) {
    TDiskMgr disk;
    disk.SetFileName(path);
    disk.SetPageSize(4096);
    disk.CreateNewFile(true);
    disk.SetOpenFlags(kOpenWriteMask | kOpenShared);
    disk.Open();
    TTableCatalog catalog(&disk);
    catalog.CreateMasterTables(false, soANSI);
    catalog.Open(false, soANSI);
    for (const char* name : kTables) {
      TTableDef def;
      def.SetTableName(name);
      CatalogFixture::DefineFields(def, {{"ID", ftInteger}, {"Name", ftString, 60}, {"Notes", ftMemo}});
      TInternalFields& f = def.GetInternalFields();
      TIndexBuildOptions unique;
      unique.Unique = true;
      AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), "ixID", {"ID"}, unique);
      AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), "ixName", {"Name"}, {});
      catalog.CreateTable(def);
    }
  }
  ~Db() {
    catalog_.reset();
    disk_.Close();
  }
  TDiskMgr& Disk() { return disk_; }

  void Run(const Txn& t) {
    disk_.DiskStartTransaction();
    Apply(t);
  }
  void Apply(const Txn& t) {
    std::map<std::string, std::unique_ptr<TCatalogTable>> open;
    for (const Change& c : t) {
      auto& table = open[c.table];
      if (!table) table = catalog_->OpenTable(c.table);
      TTableStore& s = table->Store();
      s.Indexes().ReadIndexHeaders(true);
      const TInternalFieldItem& idF = *s.Fields().FindField("ID");
      const TInternalFieldItem& nameF = *s.Fields().FindField("Name");
      const int32_t notesIx = s.Fields().FindField("Notes")->GetFieldIndex();
      std::vector<uint8_t> rec = s.NewRecord();
      TBlobValues v{{notesIx, Notes(c.id, c.notes)}};
      if (c.kind == Change::Add) {
        RecordSetInt32(rec.data(), idF, c.id);
        RecordSetString(rec.data(), nameF, c.name);
        s.AddRecord(rec.data(), &v);
      } else {
        const uint32_t address = Find(s, c.id);
        std::vector<uint8_t> old = s.NewRecord();
        ASSERT_TRUE(s.ReadRecord(address, old.data()));
        if (c.kind == Change::Delete) {
          ASSERT_EQ(s.DeleteRecord(address, old.data()), 0);
        } else {
          rec = old;
          RecordSetString(rec.data(), nameF, c.name);
          s.UpdateRecord(address, old.data(), rec.data(), &v);
        }
      }
    }
    for (auto& [name, table] : open) table->Store().FlushHeader();
  }

  // Every record of every table, read through each index in turn; nullopt
  // (with the reason) when the indexes disagree with each other, with the
  // record count or with the records.
  std::optional<State> Read(std::string& why) {
    State state;
    for (const char* name : kTables) {
      auto table = catalog_->OpenTable(name);
      TTableStore& s = table->Store();
      s.Indexes().ReadIndexHeaders(true);
      const TInternalFieldItem& idF = *s.Fields().FindField("ID");
      const TInternalFieldItem& nameF = *s.Fields().FindField("Name");
      const int32_t notesIx = s.Fields().FindField("Notes")->GetFieldIndex();
      std::optional<std::map<int32_t, Row>> first;
      for (int ix = 0; ix < s.Indexes().Count(); ++ix) {
        TIndexItem* idx = s.Indexes().GetItems(ix);
        std::map<int32_t, Row> rows;
        const int32_t n = idx->GetRecordCount(true);
        int32_t seen = 0;
        if (n > 0) {
          idx->SetRecordNo(1);
          do {
            std::vector<uint8_t> rec = s.NewRecord();
            if (!s.ReadRecord(idx->GetRecordAddress(), rec.data())) {
              why = std::string(name) + ": an index key points at no record";
              return std::nullopt;
            }
            rows[RecordGetInt32(rec.data(), idF)] =
                Row{RecordGetString(rec.data(), nameF), s.ReadBlob(rec.data(), notesIx)};
            ++seen;
          } while (idx->NextKey() && seen <= n);
        }
        if (seen != n || static_cast<int32_t>(rows.size()) != n) {
          why = std::string(name) + ": index walk and record count differ";
          return std::nullopt;
        }
        if (first && *first != rows) {
          why = std::string(name) + ": two indexes hold different records";
          return std::nullopt;
        }
        first = std::move(rows);
      }
      state[name] = first ? *first : std::map<int32_t, Row>{};
    }
    if (!disk_.DebugCheckStatus()) {
      why = "map page count and file size disagree";
      return std::nullopt;
    }
    const TCheckFindings findings = CheckDatabase(disk_, *catalog_);
    if (!findings.empty()) {
      why = "integrity check: " + FindingsText(findings);
      return std::nullopt;
    }
    return state;
  }

 private:
  static uint32_t Find(TTableStore& s, int32_t id) {
    const uint32_t address = CatalogFixture::FindById(s, id);
    if (address == 0) throw std::runtime_error("record not found");
    return address;
  }

  TDiskMgr disk_;
  std::unique_ptr<TTableCatalog> catalog_;
};

std::string Name(int32_t id, int variant = 0) {
  return "n" + std::to_string((id * 7919 + variant * 104729) % 1000003) +
         std::string(static_cast<size_t>(id % 40), 'x');
}

Txn InitialRows() {
  Txn t;
  for (int32_t i = 1; i <= 60; ++i)
    t.push_back({Change::Add, "alpha", i, Name(i), static_cast<size_t>(i % 5) * 700});
  for (int32_t i = 1; i <= 150; ++i)
    t.push_back({Change::Add, "beta", i, Name(i), static_cast<size_t>(i % 3) * 50});
  return t;
}

// The commits under test, each touching other structures.
struct Scenario {
  const char* name;
  Txn txn;
};

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> out;
  {
    Txn t;
    for (int32_t i : {3, 17, 42}) t.push_back({Change::Update, "alpha", i, Name(i, 1), 300});
    for (int32_t i = 100; i < 105; ++i) t.push_back({Change::Add, "alpha", i, Name(i), 0});
    out.push_back({"records", t});
  }
  {
    Txn t;
    t.push_back({Change::Add, "alpha", 200, Name(200), 20000});
    t.push_back({Change::Add, "alpha", 201, Name(201), 12000});
    t.push_back({Change::Update, "alpha", 4, Name(4, 2), 9000});
    t.push_back({Change::Delete, "alpha", 9, "", 0});
    out.push_back({"large values", t});
  }
  {
    Txn t;
    for (int32_t i = 1000; i < 1400; ++i) t.push_back({Change::Add, "beta", i, Name(i), 0});
    out.push_back({"index splits and new pages", t});
  }
  {
    Txn t;
    for (int32_t i = 2; i <= 150; i += 5) t.push_back({Change::Delete, "beta", i, "", 0});
    for (int32_t i = 20; i <= 60; i += 4) t.push_back({Change::Delete, "alpha", i, "", 0});
    for (int32_t i = 300; i < 305; ++i) {
      t.push_back({Change::Add, "alpha", i, Name(i), 5000});
      t.push_back({Change::Add, "beta", i, Name(i), 10});
    }
    out.push_back({"several tables, freed pages", t});
  }
  return out;
}

bool Mutating(os::Op op) {
  return op == os::Op::Write || op == os::Op::Flush || op == os::Op::Truncate || op == os::Op::Delete;
}

// Opens the file in this process (recovering any journal) and reads it.
std::optional<State> ReadFile(const std::string& path, std::string& why) {
  try {
    Db db(path);
    return db.Read(why);
  } catch (const EQelDatabaseError& e) {
    why = "engine error " + std::to_string(e.GetErrorCode()) + ": " + e.GetCustomMsg();
  } catch (const EAssertionFailed& e) {
    why = std::string("consistency stop: ") + e.what();
  }
  return std::nullopt;
}

class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("j.qel");
    Db::Create(path_);
    {
      Db db(path_);
      db.Run(InitialRows());
      db.Disk().DiskCommit();
    }
    ApplyToModel(initial_, InitialRows());
    pristine_ = qel::testing::ReadWholeFile(path_);
  }
  void Restore() {
    std::filesystem::remove(TQelJournal::PathFor(path_));
    qel::testing::WriteWholeFile(path_, pristine_);
  }
  // Old or new, and a following transaction commits and reads back.
  void ExpectOldOrNewAndUsable(const State& oldState, const State& newState, const std::string& where) {
    std::string why;
    std::optional<State> got = ReadFile(path_, why);
    ASSERT_TRUE(got) << where << ": " << why;
    ASSERT_TRUE(*got == oldState || *got == newState) << where << ": a mix of old and new";
    EXPECT_FALSE(std::filesystem::exists(TQelJournal::PathFor(path_))) << where;
    Txn next{{Change::Add, "alpha", 5000, Name(5000), 6000}, {Change::Add, "beta", 5000, Name(5000), 0}};
    State expected = *got;
    ApplyToModel(expected, next);
    {
      Db db(path_);
      db.Run(next);
      db.Disk().DiskCommit();
    }
    got = ReadFile(path_, why);
    ASSERT_TRUE(got) << where << " after the next transaction: " << why;
    EXPECT_TRUE(*got == expected) << where << ": the next transaction did not read back";
  }

  TempDir dir_;
  std::string path_;
  State initial_;
  std::vector<uint8_t> pristine_;
};

}  // namespace

// The child is killed just before write or flush n of the commit, for every n
// until the commit completes.
TEST_F(Journal, WriterKilledBeforeEveryWriteAndFlushLeavesOldOrNewState) {
  for (const Scenario& sc : Scenarios()) {
    State newState = initial_;
    ApplyToModel(newState, sc.txn);
    int killed = 0;
    for (int n = 1;; ++n) {
      Restore();
      ChildProcess child([&](qel::testing::Channel& ch) {
        Db db(path_);
        db.Run(sc.txn);
        int count = 0;
        os::ScopedFaultHook hook([&](const os::FaultPoint& p) {
          if (Mutating(p.op) && ++count == n) ::kill(::getpid(), SIGKILL);
          return 0;
        });
        db.Disk().DiskCommit();
        ch.Send("committed");
      });
      ASSERT_TRUE(child.Started());
      const std::string said = child.Receive();
      const int status = child.Wait();
      const std::string where = std::string(sc.name) + ", kill before write/flush " + std::to_string(n);
      ExpectOldOrNewAndUsable(initial_, newState, where);
      if (HasFatalFailure()) return;
      if (status == -SIGKILL) {
        ++killed;
        continue;
      }
      ASSERT_EQ(status, 0) << where << ": " << said;
      ASSERT_EQ(said, "committed");
      Restore();
      break;
    }
    // Journal write, its flush, the database writes, their flush, the
    // invalidation: a commit has several points to die at.
    EXPECT_GE(killed, 4) << sc.name;
  }
}

// The same loop with a failing write or flush instead of a kill: the commit
// reports the error, the file holds the old state, and the same connection's
// next transaction works.
TEST_F(Journal, FailedWriteOrFlushDuringCommitLeavesOldStateAndConnectionWorks) {
  for (const Scenario& sc : Scenarios()) {
    State newState = initial_;
    ApplyToModel(newState, sc.txn);
    for (int n = 1;; ++n) {
      Restore();
      const std::string where = std::string(sc.name) + ", failure at write/flush " + std::to_string(n);
      bool failed = false;
      {
        Db db(path_);
        db.Run(sc.txn);
        {
          int count = 0;
          os::ScopedFaultHook hook(
              [&](const os::FaultPoint& p) { return Mutating(p.op) && ++count == n ? EIO : 0; });
          try {
            db.Disk().DiskCommit();
          } catch (const EQelDatabaseError&) {
            failed = true;
          }
        }
        std::string why;
        if (failed) {
          // What the same connection and a fresh one see: the old state.
          std::optional<State> same = db.Read(why);
          ASSERT_TRUE(same) << where << ": " << why;
          EXPECT_TRUE(*same == initial_) << where << ": the failing connection does not see the old state";
          std::optional<State> fresh = ReadFile(path_, why);
          ASSERT_TRUE(fresh) << where << ": " << why;
          ASSERT_TRUE(*fresh == initial_) << where << ": the file does not hold the old state";
          Txn next{{Change::Add, "alpha", 7000, Name(7000), 4500}};
          db.Run(next);
          db.Disk().DiskCommit();
        }
      }
      std::string why;
      std::optional<State> got = ReadFile(path_, why);
      ASSERT_TRUE(got) << where << ": " << why;
      State expected = failed ? initial_ : newState;
      if (failed) ApplyToModel(expected, {{Change::Add, "alpha", 7000, Name(7000), 4500}});
      ASSERT_TRUE(*got == expected) << where;
      if (!failed) break;
    }
  }
}

// A connected reader finds the dead writer's journal at its next lock, rolls
// it back and reads the old state.
TEST_F(Journal, ConnectedReaderRecoversDeadWritersJournalAtItsNextLock) {
  const Scenario sc = Scenarios()[3];
  // Kill after the journal and the first database writes: the file is mixed.
  int killAt = 0;
  {
    // Count the points of a full commit: journal write, flush, folder flush,
    // then the database writes.
    Restore();
    Db db(path_);
    db.Run(sc.txn);
    int count = 0;
    os::ScopedFaultHook hook([&](const os::FaultPoint& p) {
      if (Mutating(p.op)) ++count;
      return 0;
    });
    db.Disk().DiskCommit();
    killAt = count - 2;  // before the last database write
  }
  ASSERT_GT(killAt, 3);
  Restore();
  ChildProcess writer([&](qel::testing::Channel& ch) {
    Db db(path_);
    ch.Receive();
    db.Run(sc.txn);
    int count = 0;
    os::ScopedFaultHook hook([&](const os::FaultPoint& p) {
      if (Mutating(p.op) && ++count == killAt) ::kill(::getpid(), SIGKILL);
      return 0;
    });
    db.Disk().DiskCommit();
    ch.Send("committed");
  });
  Db reader(path_);
  std::string why;
  std::optional<State> before = reader.Read(why);
  ASSERT_TRUE(before) << why;
  ASSERT_TRUE(*before == initial_);
  writer.Send("go");
  ASSERT_EQ(writer.Wait(), -SIGKILL);
  const std::vector<uint8_t> mixed = qel::testing::ReadWholeFile(path_);
  ASSERT_NE(mixed, pristine_) << "the writer died before touching the database";
  ASSERT_GT(std::filesystem::file_size(TQelJournal::PathFor(path_)), 0u);

  reader.Disk().SetHeaderReadLock();
  EXPECT_FALSE(std::filesystem::exists(TQelJournal::PathFor(path_)));
  EXPECT_EQ(qel::testing::ReadWholeFile(path_), pristine_);
  std::optional<State> after = reader.Read(why);
  reader.Disk().ReleaseHeaderLock();
  ASSERT_TRUE(after) << why;
  EXPECT_TRUE(*after == initial_);
}

// A journal whose writer is alive (it holds the journal lock) is left alone:
// a second connection taking a lock waits for the commit to end and then
// reads the new state.
TEST_F(Journal, LiveWritersJournalIsNeverApplied) {
  const Scenario sc = Scenarios()[0];
  State newState = initial_;
  ApplyToModel(newState, sc.txn);
  Restore();
  ChildProcess writer([&](qel::testing::Channel& ch) {
    Db db(path_);
    db.Run(sc.txn);
    bool paused = false;
    os::ScopedFaultHook hook([&](const os::FaultPoint& p) {
      // Pause at the first database write, the journal already flushed.
      if (!paused && p.op == os::Op::Write && p.path == path_) {
        paused = true;
        ch.Send("paused");
        ::usleep(300 * 1000);
      }
      return 0;
    });
    db.Disk().DiskCommit();
    ch.Send("committed");
  });
  ASSERT_EQ(writer.Receive(), "paused");
  ASSERT_GT(std::filesystem::file_size(TQelJournal::PathFor(path_)), 0u);
  Db other(path_);  // opening takes the header lock: it waits for the commit
  std::string why;
  std::optional<State> got = other.Read(why);
  ASSERT_TRUE(got) << why;
  EXPECT_TRUE(*got == newState);
  EXPECT_EQ(writer.Receive(), "committed");
  EXPECT_EQ(writer.Wait(), 0);
}

// A hot journal and a connection that cannot write: a clear error, never the
// mixed file. Once write access is possible the old state comes back.
TEST_F(Journal, ReadOnlyConnectionWithHotJournal) {
  const Scenario sc = Scenarios()[2];
  Restore();
  {
    ChildProcess writer([&](qel::testing::Channel& ch) {
      Db db(path_);
      db.Run(sc.txn);
      int count = 0;
      os::ScopedFaultHook hook([&](const os::FaultPoint& p) {
        // Die at the database's flush: everything written, nothing invalidated.
        if (p.op == os::Op::Flush && p.path == path_ && ++count == 1) ::kill(::getpid(), SIGKILL);
        return 0;
      });
      db.Disk().DiskCommit();
      ch.Send("committed");
    });
    ASSERT_EQ(writer.Wait(), -SIGKILL);
  }
  const std::vector<uint8_t> mixed = qel::testing::ReadWholeFile(path_);
  ASSERT_NE(mixed, pristine_);
  // Marked read-only: no lock file, no writing.
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  EXPECT_EQ(qel::testing::ErrorCodeOf([&] { Db db(path_, 0); }), 10250);
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  EXPECT_EQ(qel::testing::ReadWholeFile(path_), mixed);
  // A read-only connection of a writable file rolls back through a second
  // descriptor.
  {
    Db db(path_, 0);
    std::string why;
    std::optional<State> got = db.Read(why);
    ASSERT_TRUE(got) << why;
    EXPECT_TRUE(*got == initial_);
  }
  EXPECT_EQ(qel::testing::ReadWholeFile(path_), pristine_);
  EXPECT_FALSE(std::filesystem::exists(TQelJournal::PathFor(path_)));
}

// Journals that must not be applied: torn in the header, or written for
// another file (a copy of the database with the original's journal beside
// it). Neither changes the database; both are removed.
TEST_F(Journal, TornOrForeignJournalIsNotApplied) {
  const Scenario sc = Scenarios()[1];
  Restore();
  {
    ChildProcess writer([&](qel::testing::Channel& ch) {
      Db db(path_);
      db.Run(sc.txn);
      os::ScopedFaultHook hook([&](const os::FaultPoint& p) {
        if (p.op == os::Op::Flush && p.path == path_) ::kill(::getpid(), SIGKILL);
        return 0;
      });
      db.Disk().DiskCommit();
      ch.Send("committed");
    });
    ASSERT_EQ(writer.Wait(), -SIGKILL);
  }
  const std::vector<uint8_t> mixed = qel::testing::ReadWholeFile(path_);
  const std::vector<uint8_t> journal = qel::testing::ReadWholeFile(TQelJournal::PathFor(path_));
  ASSERT_GT(journal.size(), kJournalHeaderSize);

  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> damage;
    bool copy;  // the database is a copy (another inode) of the mixed file
  };
  const Case cases[] = {
      {"header checksum",
       [](std::vector<uint8_t> j) {
         j[41] ^= 0x40;
         return j;
       },
       false},
      {"magic",
       [](std::vector<uint8_t> j) {
         j[0] = 'X';
         return j;
       },
       false},
      {"shorter than its header",
       [](std::vector<uint8_t> j) {
         j.resize(40);
         return j;
       },
       false},
      {"another file", [](std::vector<uint8_t> j) { return j; }, true},
  };
  for (const Case& c : cases) {
    const std::string target = dir_.File(std::string("case.qel"));
    std::filesystem::remove(target);
    qel::testing::WriteWholeFile(target, mixed);
    qel::testing::WriteWholeFile(TQelJournal::PathFor(target), c.damage(journal));
    if (!c.copy) {
      // The journal names the file by identity: rewrite the original in place.
      qel::testing::WriteWholeFile(path_, mixed);
      std::filesystem::remove(target);
      qel::testing::WriteWholeFile(TQelJournal::PathFor(path_), c.damage(journal));
    }
    const std::string& opened = c.copy ? target : path_;
    {
      TDiskMgr disk;
      disk.SetFileName(opened);
      disk.SetOpenFlags(kOpenWriteMask | kOpenShared);
      disk.Open();
    }
    EXPECT_EQ(qel::testing::ReadWholeFile(opened), mixed) << c.name;
    EXPECT_FALSE(std::filesystem::exists(TQelJournal::PathFor(opened))) << c.name;
    std::filesystem::remove(TQelJournal::PathFor(target));
  }
  // The genuine journal restores the original.
  qel::testing::WriteWholeFile(path_, mixed);
  qel::testing::WriteWholeFile(TQelJournal::PathFor(path_), journal);
  std::string why;
  std::optional<State> got = ReadFile(path_, why);
  ASSERT_TRUE(got) << why;
  EXPECT_TRUE(*got == initial_);
}

// Random moments: a writer runs multi-record transactions and is killed by
// SIGKILL, in turn at a random time (from the parent) and just before a
// random write or flush (from the fault hook, so that kills land inside
// commits often); every reopened database holds every transaction
// the writer reported committed, and at most the one in flight besides.
TEST_F(Journal, WriterKilledAtRandomMoments) {
  const char* env = std::getenv("QEL_JOURNAL_KILLS");
  const int kills = env ? std::atoi(env) : 12;
  // Transaction i: adds 3..8 alpha records (some with large values), deletes
  // records of transaction i-4 and renames one of transaction i-1.
  const auto txnOf = [](int i) {
    std::mt19937 rng(static_cast<unsigned>(i));
    Txn t;
    const int adds = 3 + static_cast<int>(rng() % 6);
    for (int j = 0; j < adds; ++j) {
      t.push_back({Change::Add, j % 2 ? "alpha" : "beta", 10000 + i * 10 + j, Name(i * 10 + j),
                   static_cast<size_t>(rng() % 4 == 0 ? rng() % 15000 : rng() % 200)});
    }
    if (i > 4) {
      std::mt19937 prev(static_cast<unsigned>(i - 4));
      const int prevAdds = 3 + static_cast<int>(prev() % 6);
      for (int j = 0; j < prevAdds; j += 2)
        t.push_back({Change::Delete, j % 2 ? "alpha" : "beta", 10000 + (i - 4) * 10 + j, "", 0});
    }
    if (i > 1) t.push_back({Change::Update, "beta", 10000 + (i - 1) * 10, Name(i, 3), 77});
    return t;
  };
  const auto stateAfter = [&](int committed) {
    State s = initial_;
    for (int i = 1; i <= committed; ++i) ApplyToModel(s, txnOf(i));
    return s;
  };
  Restore();
  int committed = 0;
  int damaged = 0, inFlightKept = 0;
  std::mt19937 rng(2024);
  State current = initial_;
  for (int k = 0; k < kills; ++k) {
    const int killAtWrite = k % 2 ? 1 + static_cast<int>(rng() % 80) : 0;
    ChildProcess writer([&](qel::testing::Channel& ch) {
      Db db(path_);
      int count = 0;
      os::ScopedFaultHook hook([&](const os::FaultPoint& p) {
        if (killAtWrite > 0 && Mutating(p.op) && ++count == killAtWrite) ::kill(::getpid(), SIGKILL);
        return 0;
      });
      for (int i = committed + 1;; ++i) {
        db.Run(txnOf(i));
        db.Disk().DiskCommit();
        ch.Send(std::to_string(i));
      }
    });
    if (killAtWrite == 0) {
      ::usleep(static_cast<useconds_t>(5000 + rng() % 60000));
      writer.Kill();
    } else {
      writer.Wait();
    }
    // Every line the writer sent before it died.
    int reported = committed;
    for (std::string line = writer.Receive(); !line.empty(); line = writer.Receive())
      reported = std::stoi(line);
    std::string why;
    std::optional<State> got = ReadFile(path_, why);
    if (!got) {
      ++damaged;
      ADD_FAILURE() << "kill " << k << ": " << why;
      break;
    }
    State reportedState = stateAfter(reported);
    if (*got == reportedState) {
      committed = reported;
    } else {
      State next = reportedState;
      ApplyToModel(next, txnOf(reported + 1));
      if (*got == next) {
        committed = reported + 1;
        ++inFlightKept;
      } else {
        ++damaged;
        ADD_FAILURE() << "kill " << k
                      << ": neither the committed state nor it plus the transaction in flight";
        break;
      }
    }
  }
  std::printf(
      "random kills: %d, damaged databases: %d, transactions committed: %d, "
      "committed but not yet reported at the kill: %d\n",
      kills, damaged, committed, inFlightKept);
  EXPECT_EQ(damaged, 0);
}
