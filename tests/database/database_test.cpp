// The database component on one connection: creating, connecting, the
// definition block's checks, tables, generators, the "MEMORY" database,
// copying, and the code of every operation called in the wrong state.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "db_fixture.h"
#include "platform/os/osfileops.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qeldisk_diskmgr.h"
#include "tables/qeltablemgrunit_catalog.h"

namespace qel::test {
namespace {

class DataBase : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path;
  void SetUp() override { path = dir.File("main.qel"); }
  // Call this before Open: the test of wrong states shows SetExclusive and SetDataBaseName throw
  // kErrConnected on a connected database.
  void Configure(TQelDataBase& db, bool exclusive = false) {
    db.SetDataBaseName(path);
    db.SetExclusive(exclusive);
    db.SetLockRetryMaximum(5);
    db.SetLockRetryInterval(5);
  }
  // The connection ends with this scope, so each test that calls it opens a file that holds an
  // "items" table with two rows and no connection left behind.
  void CreateWithItems() {
    TQelDataBase db;
    Configure(db);
    db.CreateDatabase();
    db.Open();
    CreateItemsTable(db, "items");
    AddItem(db, "items", 1, "one", "first note");
    AddItem(db, "items", 2, "two");
  }
  // If the file is shorter than the block, the bytes not read stay zero from the vector's
  // initialisation.
  std::vector<std::uint8_t> ReadBlock() {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> b(kDBDefinitionSize);
    in.read(reinterpret_cast<char*>(b.data()), kDBDefinitionSize);
    return b;
  }
  // Opening with in|out does not truncate, so only the leading block is overwritten and the rest
  // of the file stays.
  void WriteBlock(const std::vector<std::uint8_t>& b) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
};

TEST_F(DataBase, CreatedDatabaseKeepsTablesRecordsAndItsDefinitionAcrossConnections) {
  CreateWithItems();
  TQelDataBase db;
  Configure(db);
  db.Open();
  ASSERT_TRUE(db.GetConnected());
  std::vector<std::string> names;
  db.GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"items"});
  db.GetSystemTableNames(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "$SYSTBL_INTGENERATOR"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "$SYSTBL_OBJECTIDREF"), names.end());
  // Rows read back in id order as "id|name|note", and an empty note shows as "-".
  EXPECT_EQ(Items(db, "items"), (std::vector<std::string>{"1|one|first note", "2|two|-"}));
  EXPECT_EQ(db.GetDataFileVersion(), "1.43.02");
  // Name holds only the file-name part, not the directory of path.
  EXPECT_EQ(db.GetDefinition().Name, "main.qel");
  EXPECT_EQ(db.GetDefinition().SecurityLevel, slNone);
  EXPECT_GT(db.GetDateCreated(), 40000.0);
  EXPECT_EQ(CheckText(db), "");
  // Close clears the version string and releases the disk manager.
  db.Close();
  EXPECT_EQ(db.GetDataFileVersion(), "");
  EXPECT_EQ(db.GetDiskMgr(), nullptr);
}

TEST_F(DataBase, DefinitionBlockRoundTripsAndSplitsItsVersion) {
  TQelDBDefinition d;
  d.Name = "Zürich-Ω";
  d.OS = "Linux";
  d.Created = 45000.25;
  d.Owner = std::string(40, 'o');  // cut to 29 characters
  d.SortOrder = soASCII;
  d.Version = "1.43.02";
  d.SecurityLevel = slEncrypted;
  std::uint8_t b[kDBDefinitionSize];
  d.Encode(b);
  TQelDBDefinition r;
  ASSERT_TRUE(r.Decode(b));
  EXPECT_EQ(r.Name, d.Name);
  EXPECT_EQ(r.Owner, std::string(30, 'o'));
  EXPECT_EQ(r.Created, 45000.25);
  EXPECT_EQ(r.SortOrder, soASCII);
  EXPECT_EQ(r.SecurityLevel, slEncrypted);
  // "1.43.02" is split on its dots into major 1, minor 43 and disk format 2.
  EXPECT_EQ(r.MajorVersion(), 1);
  EXPECT_EQ(r.MinorVersion(), 43);
  EXPECT_EQ(r.DiskFormat(), 2);
}

// One changed byte anywhere in the block fails the checksum: 8961, and the
// database stays disconnected with nothing open.
TEST_F(DataBase, OneChangedByteOfTheDefinitionBlockRefusesTheConnection) {
  CreateWithItems();
  const std::vector<std::uint8_t> good = ReadBlock();
  // Each pass starts again from the good copy, so exactly one byte differs, flipped in its lowest
  // bit.
  for (std::uint32_t offset : {0u, 2u, 64u, 126u, 134u, 196u, 200u, 204u, 246u, 250u, 253u}) {
    SCOPED_TRACE(offset);
    std::vector<std::uint8_t> bad = good;
    bad[offset] ^= 0x01;
    WriteBlock(bad);
    TQelDataBase db;
    Configure(db);
    try {
      db.Open();
      ADD_FAILURE() << "connected";
    } catch (const EQelDatabaseError& e) {
      EXPECT_EQ(e.GetErrorCode(), kErrCorruptHeader);
      EXPECT_EQ(e.GetErrorContext(), "Corrupt Header");
    }
    EXPECT_FALSE(db.GetConnected());
    EXPECT_EQ(db.GetDiskMgr(), nullptr);
    EXPECT_EQ(db.GetCatalog(), nullptr);
  }
  WriteBlock(good);
  TQelDataBase db;
  Configure(db, true);  // an exclusive open proves no handle was left behind
  db.Open();
  EXPECT_TRUE(db.GetConnected());
}

// Each case re-encodes a decoded block, so the stored block stays well formed and only the version
// string decides. A third part above 2, a missing part or an unparsable string is refused, while
// "1.43.01" and "1.43.02" connect.
TEST_F(DataBase, DiskFormatAboveTwoIsRefusedWith12041) {
  CreateWithItems();
  struct Case {
    const char* version;
    int code;
  };
  for (const Case& c : {Case{"1.43.03", kErrHigherVersion}, Case{"1.43.99", kErrHigherVersion},
                        Case{"1.43", kErrHigherVersion}, Case{"garbage", kErrHigherVersion},
                        Case{"1.43.02", 0}, Case{"1.43.01", 0}}) {
    SCOPED_TRACE(c.version);
    std::vector<std::uint8_t> b = ReadBlock();
    TQelDBDefinition d;
    ASSERT_TRUE(d.Decode(b.data()));
    d.Version = c.version;
    d.Encode(b.data());
    WriteBlock(b);
    TQelDataBase db;
    Configure(db);
    // CodeOf gives 0 when the call throws nothing, which is how the accepted versions are checked.
    EXPECT_EQ(CodeOf([&] { db.Open(); }), c.code);
    EXPECT_EQ(db.GetConnected(), c.code == 0);
  }
}

TEST_F(DataBase, GeneratorsFollowTheirNameRulesAndSteps) {
  CreateWithItems();
  TQelDataBase db;
  Configure(db);
  db.Open();
  struct Case {
    std::string name;
    int code;
  };
  // Byte counts decide the length: the two-byte UTF-8 sequence plus 18 'e' makes 20 and fits,
  // while 10 'x' plus six two-byte sequences makes 22 and is refused.
  for (const Case& c :
       {Case{"$X", kErrInvalidGeneratorName}, Case{"", kErrInvalidGeneratorName},
        Case{"$INTGEN_OBJID", kErrInvalidGeneratorName}, Case{std::string(21, 'g'), kErrNameLength},
        Case{std::string(20, 'g'), 0},
        // Twenty bytes of UTF-8 fit; more are refused as too long,
        // never as an internal error.
        Case{"\xc3\xa9" + std::string(18, 'e'), 0},
        Case{std::string(10, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", kErrNameLength}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf([&] { db.CreateGenerator(c.name, 1, 1); }), c.code);
  }
  db.CreateGenerator("Orders", 100, 5);
  // Names compare case-insensitively, so "ORDERS" clashes with "Orders" and "orders" reads the
  // same generator.
  EXPECT_EQ(CodeOf([&] { db.CreateGenerator("ORDERS", 1, 1); }), kErrObjectExists);
  // Start 100 and step 5: the first call issues 100 and stores 105, and the next issues 105 and
  // stores 110. Passing true returns the stored 110 without advancing, so calling it twice gives
  // 110 both times.
  EXPECT_EQ(db.GetGeneratorValue("Orders"), 100);
  EXPECT_EQ(db.GetGeneratorValue("orders"), 105);
  EXPECT_EQ(db.GetGeneratorValue("Orders", true), 110);
  EXPECT_EQ(db.GetGeneratorValue("Orders", true), 110);
  std::int32_t value = 0, step = 0;
  EXPECT_TRUE(db.QueryGenerator("Orders", value, step));
  EXPECT_EQ(value, 110);
  EXPECT_EQ(step, 5);
  // QueryGenerator reports a missing generator by returning false, whereas GetGeneratorValue
  // throws kErrObjectNotFound.
  EXPECT_FALSE(db.QueryGenerator("Missing", value, step));
  EXPECT_EQ(CodeOf([&] { db.GetGeneratorValue("Missing"); }), kErrObjectNotFound);
  std::vector<std::string> names;
  db.GetGeneratorNames(names);  // the engine's own "$INTGEN_OBJID" is not listed
  EXPECT_EQ(names,
            (std::vector<std::string>{"\xc3\xa9" + std::string(18, 'e'), std::string(20, 'g'), "Orders"}));
  db.DeleteGenerator("\xc3\xa9" + std::string(18, 'e'));
  db.DeleteGenerator("Orders");
  // Deleting a generator that is already gone is not an error.
  db.DeleteGenerator("Orders");  // absent: nothing happens
  db.GetGeneratorNames(names);
  EXPECT_EQ(names, std::vector<std::string>{std::string(20, 'g')});
  // Values are stored: a new connection goes on from there.
  db.CreateGenerator("Kept", -3, -2);
  EXPECT_EQ(db.GetGeneratorValue("Kept"), -3);
  db.Close();
  db.Open();
  EXPECT_EQ(db.GetGeneratorValue("Kept"), -5);
  // A generator never wraps around: the call that would pass the limit is
  // refused and the generator keeps its value.
  struct Limit {
    std::string name;
    std::int32_t start, step;
    std::vector<std::int32_t> issued;
  };
  // "Up" issues MAX-2 and MAX-1 and then holds MAX. Issuing MAX would need the stored value to
  // become MAX+1, so that call is refused and MAX is never handed out. "Big" fails on its first
  // call, since 5 + INT32_MAX overflows.
  for (const Limit& l :
       {Limit{"Up", INT32_MAX - 2, 1, {INT32_MAX - 2, INT32_MAX - 1}},
        Limit{"Down", INT32_MIN + 2, -1, {INT32_MIN + 2, INT32_MIN + 1}}, Limit{"Big", 5, INT32_MAX, {}}}) {
    SCOPED_TRACE(l.name);
    db.CreateGenerator(l.name, l.start, l.step);
    for (std::int32_t v : l.issued) EXPECT_EQ(db.GetGeneratorValue(l.name), v);
    const std::int32_t last = db.GetGeneratorValue(l.name, true);
    EXPECT_EQ(CodeOf([&] { db.GetGeneratorValue(l.name); }), kErrOutOfRange);
    EXPECT_EQ(db.GetGeneratorValue(l.name, true), last);
  }
  EXPECT_EQ(CheckText(db), "");
}

// "MEMORY" as the name opens an in-memory database. The shared connection is non-exclusive,
// "unnamed" never gets a name, and "missing" points at a file that does not exist.
TEST_F(DataBase, EveryOperationInTheWrongStateGivesItsCode) {
  CreateWithItems();
  TQelDataBase closed;
  Configure(closed);
  TQelDataBase shared;
  Configure(shared);
  shared.Open();
  TQelDataBase memory;
  memory.SetDataBaseName("MEMORY");
  memory.Open();
  TQelDataBase unnamed;
  TQelDataBase missing;
  missing.SetDataBaseName(dir.File("missing.qel"));
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
  };
  std::vector<std::string> list;
  std::int32_t v = 0, s = 0;
  const std::vector<Case> cases = {
      {"StartTransaction disconnected", [&] { closed.StartTransaction(); }, kErrNotConnected},
      {"StartTransaction on MEMORY", [&] { memory.StartTransaction(); }, kErrMemoryDatabase},
      {"CreateGenerator disconnected", [&] { closed.CreateGenerator("g", 1, 1); }, kErrNotConnected},
      {"CreateGenerator on MEMORY", [&] { memory.CreateGenerator("g", 1, 1); }, kErrMemoryDatabase},
      {"QueryGenerator on MEMORY", [&] { memory.QueryGenerator("g", v, s); }, kErrMemoryDatabase},
      {"GetTableNames disconnected", [&] { closed.GetTableNames(list); }, kErrNotConnected},
      {"Locked disconnected", [&] { closed.SetLocked(true); }, kErrNotConnected},
      {"Locked on MEMORY", [&] { memory.SetLocked(true); }, kErrMemoryDatabase},
      {"CheckDatabase on MEMORY", [&] { memory.CheckDatabase(); }, kErrMemoryDatabase},
      {"FlushBuffers disconnected", [&] { closed.FlushBuffers(); }, kErrNotConnected},
      {"GetCurrentUsers on MEMORY", [&] { memory.GetCurrentUsers(list); }, kErrReadOnly},
      {"SetExclusive connected", [&] { shared.SetExclusive(true); }, kErrConnected},
      {"SetReadOnly connected", [&] { shared.SetReadOnly(true); }, kErrConnected},
      {"SetDirectory connected", [&] { shared.SetDirectory("/tmp"); }, kErrConnected},
      {"SetDataBaseName connected", [&] { shared.SetDataBaseName("x.qel"); }, kErrConnected},
      {"SetMasterKey connected", [&] { shared.SetMasterKey("abcdef"); }, kErrConnected},
      {"SetEnforceSecurity connected", [&] { shared.SetEnforceSecurity(true); }, kErrConnected},
      {"SetDBOwner connected", [&] { shared.SetDBOwner("x"); }, kErrConnected},
      {"SetDefaultSortOrder connected", [&] { shared.SetDefaultSortOrder(soASCII); }, kErrConnected},
      {"CreateDatabase connected", [&] { shared.CreateDatabase(); }, kErrConnected},
      {"RebuildDatabase connected", [&] { shared.RebuildDatabase(); }, kErrConnected},
      {"TransferRecordBuffers connected",
       [&] {
         shared.TransferRecordBuffers(1, 64, [](const std::uint8_t*, std::uint32_t, int, int, bool&) {});
       },
       kErrConnected},
      {"DeleteTable shared", [&] { shared.DeleteTable("items"); }, kErrNotExclusive},
      {"RenameTable shared", [&] { shared.RenameTable("items", "other"); }, kErrNotExclusive},
      {"ResetDBHeader shared", [&] { shared.ResetDBHeader(); }, kErrNotExclusive},
      {"RebuildTable shared", [&] { shared.RebuildTable("items", path); }, kErrNotExclusive},
      {"Connect without a name", [&] { unnamed.Open(); }, kErrInvalidDatabaseName},
      {"CreateDatabase without a name", [&] { unnamed.CreateDatabase(); }, kErrInvalidDatabaseName},
      {"CreateDatabase of MEMORY",
       [&] {
         // Cases that need fresh settings build their own object, so nothing they set leaks into
         // the shared objects used by other cases.
         TQelDataBase m;
         m.SetDataBaseName("MEMORY");
         m.CreateDatabase();
       },
       kErrMemoryDatabase},
      {"Connect to a missing file", [&] { missing.Open(); }, kErrFileNotFound},
      {"CopyDatabase of a missing file", [&] { missing.CopyDatabase(dir.File("copy.qel"), true); },
       kErrFileNotFound},
      {"UseEncryption off while secured",
       [&] {
         TQelDataBase d;
         d.SetEnforceSecurity(true);
         d.SetUseEncryption(false);
       },
       kErrWrongTableType},
      {"MasterKey too short",
       [&] {
         // A key of 3 characters and one of 101 are both refused with the same code. The
         // 6-character key above fails only because that database is connected.
         TQelDataBase d;
         d.SetMasterKey("abc");
       },
       kErrKeyTooLarge},
      {"MasterKey too long",
       [&] {
         TQelDataBase d;
         d.SetMasterKey(std::string(101, 'k'));
       },
       kErrKeyTooLarge},
      {"Encrypted database without a key",
       [&] {
         TQelDataBase d;
         d.SetDataBaseName(dir.File("e.qel"));
         d.SetUseEncryption(true);
         d.CreateDatabase();
       },
       kErrInvalidLogin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CodeOf(c.call), c.code);
  }
  // A failed connect leaves the object disconnected, and the refused encrypted create leaves no
  // file behind.
  EXPECT_FALSE(missing.GetConnected());
  EXPECT_FALSE(os::FileExists(dir.File("e.qel")));
  // The shared database stays consistent after every refused call.
  EXPECT_EQ(CheckText(shared), "");
}

TEST_F(DataBase, TablesAreCreatedRenamedAndDeletedWithTheirInUseChecks) {
  CreateWithItems();
  TQelDataBase db;
  // Exclusive mode is needed here because delete and rename are refused on a shared connection.
  Configure(db, true);
  db.Open();
  CreateItemsTable(db, "second");
  EXPECT_EQ(CodeOf([&] { CreateItemsTable(db, "SECOND"); }), kErrTableExists);
  {
    // The open table counts as one local user until the handle is destroyed at the end of the
    // block. Until then, delete and rename are refused as in use.
    std::unique_ptr<TCatalogTable> open = db.OpenTable("second");
    EXPECT_EQ(db.GetLocalConnectedUserCount("second"), 1);
    EXPECT_EQ(CodeOf([&] { db.DeleteTable("second"); }), kErrTableDeleteInUse);
    EXPECT_EQ(CodeOf([&] { db.RenameTable("second", "third"); }), kErrTableRenameInUse);
  }
  db.RenameTable("second", "third");
  std::vector<std::string> names;
  db.GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"items", "third"}));
  AddItem(db, "third", 7, "seven", std::string(5000, 'x'));
  // Dropped or renamed in a transaction that is rolled back: the connection
  // finds the table again under its old name, with its row (also on a
  // connection that did nothing with the table before).
  for (const bool rename : {false, true}) {
    SCOPED_TRACE(rename);
    db.Close();
    Configure(db, true);
    db.Open();
    db.StartTransaction();
    if (rename) {
      db.RenameTable("third", "fourth");
    } else {
      db.DeleteTable("third");
    }
    db.Rollback();
    EXPECT_TRUE(db.TableExists("third"));
    EXPECT_FALSE(db.TableExists("fourth"));
    db.GetTableNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"items", "third"}));
    EXPECT_EQ(CodeOf([&] { CreateItemsTable(db, "third"); }), kErrTableExists);
    EXPECT_EQ(CodeOf([&] { db.OpenTable("fourth"); }), kErrNoSuchTable);
    EXPECT_EQ(Items(db, "third").size(), 1u);
  }
  EXPECT_EQ(CheckText(db), "");
  db.DeleteTable("third");
  db.GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"items"});
  EXPECT_EQ(CodeOf([&] { db.DeleteTable("third"); }), kErrNoSuchTable);
  EXPECT_EQ(CheckText(db), "");
  // The system-change lock is held while Locked is set.
  db.SetLocked(true);
  EXPECT_TRUE(db.GetLocked());
  // Creating a table while Locked is set leaves the lock in place.
  CreateItemsTable(db, "underlock");
  EXPECT_TRUE(db.GetLocked());
  db.SetLocked(false);
  EXPECT_FALSE(db.GetLocked());
}

TEST_F(DataBase, CacheSizeAppliesAtConnectAndAtOnceAndATransactionKeepsItsChanges) {
  CreateWithItems();
  TQelDataBase db;
  Configure(db);
  // The cache size is set before Open, and the disk manager picks it up when the connection is
  // made.
  db.SetCacheSize(3);
  db.Open();
  EXPECT_EQ(db.GetCacheSize(), 3u);
  EXPECT_EQ(db.GetDiskMgr()->GetCacheSize(), 3u);
  std::vector<std::string> want = Items(db, "items");
  // A transaction far larger than the cache; the size changes inside it.
  db.StartTransaction();
  // This adds 390 rows, and every seventh id (14, 21, …) gets a 5000-character note. At id 200 the
  // cache drops from 3 pages to 2 while the transaction is still open.
  for (int id = 10; id < 400; ++id) {
    AddItem(db, "items", id, "name " + std::to_string(id), id % 7 == 0 ? std::string(5000, 'n') : "");
    if (id == 200) db.SetCacheSize(2);
  }
  db.Commit();
  for (int id = 10; id < 400; ++id)
    want.push_back(std::to_string(id) + "|name " + std::to_string(id) + "|" +
                   (id % 7 == 0 ? std::string(5000, 'n') : "-"));
  EXPECT_EQ(Items(db, "items"), want);
  // A smaller cache applies at once on a live connection, and reading back still gives every
  // committed row.
  db.SetCacheSize(1);
  EXPECT_EQ(Items(db, "items"), want);
  EXPECT_EQ(CheckText(db), "");
  TQelDataBase other;
  Configure(other);
  // More pages than a file can have are refused and change nothing; the
  // largest size takes no memory until pages are used.
  EXPECT_EQ(CodeOf([&] { other.SetCacheSize(TQelDataBase::kMaxCachePages + 1); }), kErrOutOfRange);
  EXPECT_EQ(CodeOf([&] { other.SetCacheSize(UINT32_MAX); }), kErrOutOfRange);
  // The refused sizes left "other" at its initial 0.
  EXPECT_EQ(other.GetCacheSize(), 0u);
  other.SetCacheSize(TQelDataBase::kMaxCachePages);
  other.Open();
  EXPECT_EQ(Items(other, "items"), want);
}

TEST_F(DataBase, MemoryDatabaseHoldsMemoryTablesOnly) {
  TQelDataBase db;
  db.SetDataBaseName("MEMORY");
  db.Open();
  EXPECT_TRUE(db.GetConnected());
  EXPECT_EQ(db.GetDiskMgr(), nullptr);
  CreateItemsTable(db, "scratch");
  AddItem(db, "scratch", 3, "three", "memo");
  AddItem(db, "scratch", 1, "one");
  EXPECT_EQ(Items(db, "scratch"), (std::vector<std::string>{"1|one|-", "3|three|memo"}));
  std::vector<std::string> names;
  // The second argument chooses memory tables (true) or disk tables (false), and a memory database
  // has no disk tables.
  db.GetTableNames(names, true);
  EXPECT_EQ(names, std::vector<std::string>{"scratch"});
  db.GetTableNames(names, false);
  EXPECT_TRUE(names.empty());
  // Renaming a memory table is refused as the wrong table type, whereas deleting it works when
  // true is passed.
  EXPECT_EQ(CodeOf([&] { db.RenameTable("scratch", "other"); }), kErrWrongTableType);
  db.DeleteTable("scratch", true);
  db.GetTableNames(names, true);
  EXPECT_TRUE(names.empty());
  db.Close();
  db.Open();  // memory tables live only as long as the connection
  db.GetTableNames(names, true);
  EXPECT_TRUE(names.empty());
}

TEST_F(DataBase, CopyRefusesTheSameFileUnderAnotherNameAndAnExistingDestination) {
  CreateWithItems();
  TQelDataBase db;
  Configure(db);
  std::filesystem::create_symlink(path, dir.File("link.qel"));
  // The same file is refused whether named directly, through a symlink or through a "./" path,
  // even with the second argument true.
  EXPECT_EQ(CodeOf([&] { db.CopyDatabase(path, true); }), kErrFileCopy);
  EXPECT_EQ(CodeOf([&] { db.CopyDatabase(dir.File("link.qel"), true); }), kErrFileCopy);
  EXPECT_EQ(CodeOf([&] { db.CopyDatabase(dir.Path() + "/./main.qel", true); }), kErrFileCopy);
  // Copying works while disconnected. With false, a destination that already exists is refused
  // with kErrFileExists.
  db.CopyDatabase(dir.File("copy.qel"), false);
  EXPECT_EQ(CodeOf([&] { db.CopyDatabase(dir.File("copy.qel"), false); }), kErrFileExists);
  db.SetExclusive(true);
  db.Open();  // an exclusive connection copies through its own handle
  db.CopyDatabase(dir.File("copy2.qel"), false);
  db.Close();
  // Both copies open on their own with the original two rows and pass the check.
  for (const char* name : {"copy.qel", "copy2.qel"}) {
    TQelDataBase copy;
    copy.SetDataBaseName(dir.File(name));
    copy.Open();
    EXPECT_EQ(Items(copy, "items"), (std::vector<std::string>{"1|one|first note", "2|two|-"}));
    EXPECT_EQ(CheckText(copy), "");
  }
}

}  // namespace
}  // namespace qel::test
