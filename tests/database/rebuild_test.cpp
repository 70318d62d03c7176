// Rebuilding a whole database: every table, record (large values included),
// index and user generator comes through; the backup and the log are left
// in the folder; a damaged source fails and leaves the original file and the
// backup as they were.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "db_fixture.h"
#include "platform/os/osfileops.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qeldisk_diskmgr.h"
#include "tables/qeltablemgrunit_catalog.h"

namespace qel::test {
namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so
// comparisons against a missing file fail rather than throw.
std::string Bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bool parameter chooses an encrypted file (true) or a plain one (false). Each test runs once
// per instantiation at the end.
class Rebuild : public ::testing::TestWithParam<bool> {
 protected:
  TempDir dir;
  std::string path;
  // This key is reused by Configure for every connection, and the rebuild log is checked not to
  // contain it.
  const std::string key = "rebuild-key-42";
  void SetUp() override {
    path = dir.File("shop.qel");
    TQelDataBase db;
    Configure(db);
    // Encryption is switched on only here, at creation. Later connections get only the key and the
    // login handler from Configure.
    db.SetUseEncryption(GetParam());
    db.CreateDatabase();
    db.Open();
    CreateItemsTable(db, "customers");
    CreateItemsTable(db, "orders");
    CreateItemsTable(db, "empty");
    db.StartTransaction();
    // 151 is prime, so i*7 % 151 for i = 1..150 yields each ID from 1 to 150 exactly once in
    // scrambled order (i=1 gives 7, i=22 gives 3), which the unique ixID accepts. Names repeat
    // c0..c12, giving ixName duplicates. Every third row gets a note of i*97 characters (i=150
    // gives 14550 'u's).
    for (int i = 1; i <= 150; ++i)
      AddItem(db, "customers", i * 7 % 151, "c" + std::to_string(i % 13),
              i % 3 == 0 ? std::string(static_cast<size_t>(i * 97), static_cast<char>('a' + i % 26)) : "");
    for (int i = 1; i <= 40; ++i)
      AddItem(db, "orders", i, "o" + std::to_string(i), "order " + std::to_string(i));
    db.Commit();
    // Two values are drawn from Invoices (start 100, step 5) and none from Down, giving the
    // "Invoices=110/5" and "Down=0/-1" that the first test asserts.
    db.CreateGenerator("Invoices", 100, 5);
    db.GetGeneratorValue("Invoices");
    db.GetGeneratorValue("Invoices");
    db.CreateGenerator("Down", 0, -1);
  }
  // Both the master key and a BeforeLogin handler are set for the encrypted variant. The handler
  // captures this, so the connection must not outlive the fixture.
  void Configure(TQelDataBase& db) {
    db.SetDataBaseName(path);
    if (GetParam()) {
      db.SetMasterKey(key);
      db.BeforeLogin = [this](TObject*, std::string&, std::string&, std::string& k) { k = key; };
    }
  }
  // Holds table names with each table's rows and index names at the same position. The defaulted
  // == compares all four lists.
  struct Snapshot {
    std::vector<std::string> tables;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<std::string>> indexes;
    std::vector<std::string> generators;
    bool operator==(const Snapshot&) const = default;
  };
  // Uses its own connection, so the snapshot reflects the file as stored. The integrity check is
  // folded in, so every snapshot also asserts that the file is sound.
  Snapshot Take() {
    TQelDataBase db;
    Configure(db);
    db.Open();
    Snapshot s;
    db.GetTableNames(s.tables);
    for (const std::string& t : s.tables) {
      s.rows.push_back(Items(db, t));
      TTableDef def;
      db.QueryTableDef(t, false, def);
      std::vector<std::string> idx;
      for (int i = 0; i < def.GetInternalIndexDefs().Count(); ++i)
        idx.push_back(def.GetInternalIndexDefs().GetItems(i)->GetIndexName());
      s.indexes.push_back(idx);
    }
    std::vector<std::string> names;
    db.GetGeneratorNames(names);
    for (const std::string& g : names) {
      std::int32_t v = 0, st = 0;
      db.QueryGenerator(g, v, st);
      s.generators.push_back(g + "=" + std::to_string(v) + "/" + std::to_string(st));
    }
    EXPECT_EQ(CheckText(db), "");
    return s;
  }
};

TEST_P(Rebuild, GivesTheSameTablesRecordsIndexesAndGeneratorsAndLeavesBackupAndLog) {
  const Snapshot before = Take();
  ASSERT_EQ(before.rows[0].size(), 150u);
  ASSERT_EQ(before.generators, (std::vector<std::string>{"Down=0/-1", "Invoices=110/5"}));
  // Captured before the rebuild, so it can be compared byte for byte with the backup the rebuild
  // leaves.
  const std::string original = Bytes(path);
  TQelDataBase db;
  Configure(db);
  db.RebuildDatabase();
  EXPECT_FALSE(db.GetConnected());
  // The rebuild must leave no temporary privilege behind and no open connection.
  EXPECT_EQ(db.GetTempPrivilegeStatus(), 0u);
  EXPECT_EQ(Take(), before);
  EXPECT_EQ(Bytes(dir.File("shop.qrb")), original);
  const std::string log = Bytes(dir.File("dblog.txt"));
  for (const char* line :
       {"Rebuild database start", "Backup database created -", "Opening Source database",
        "Creating table customers", "Copying data from source table orders", "Rebuild database complete"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(log.find(key), std::string::npos);
  // A successful rebuild leaves no .qrn file. A failed one does, as the third test checks.
  EXPECT_FALSE(os::FileExists(dir.File("shop.qrn")));
  // The rebuilt file is a database like any other: it takes new tables.
  TQelDataBase again;
  Configure(again);
  again.Open();
  // The definition records only the file's name, not the folder.
  EXPECT_EQ(again.GetDefinition().Name, "shop.qel");
  CreateItemsTable(again, "later");
  EXPECT_EQ(CheckText(again), "");
}

TEST_P(Rebuild, DamagedSourceFailsAndKeepsTheOriginalAndTheGoodBackup) {
  {
    TQelDataBase db;
    Configure(db);
    // The first rebuild succeeds and leaves the backup that the failing attempts below must not
    // overwrite.
    db.RebuildDatabase();  // a good backup now exists
  }
  const std::string goodBackup = Bytes(dir.File("shop.qrb"));
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    // Overwrites one byte near the start of the file. Each attempt below then expects
    // kErrCorruptHeader.
    f.seekp(10);
    f.put('X');
  }
  const std::string damaged = Bytes(path);
  // Each pass checks that neither the damaged file nor the earlier backup is changed by the failed
  // rebuild.
  for (int attempt = 0; attempt < 2; ++attempt) {  // a retry must not lose the backup either
    TQelDataBase db;
    Configure(db);
    EXPECT_EQ(CodeOf([&] { db.RebuildDatabase(); }), kErrCorruptHeader);
    EXPECT_FALSE(db.GetConnected());
    // A failed rebuild must also drop the exclusive mode it may have taken.
    EXPECT_EQ(db.GetExclusive(), false);
    EXPECT_EQ(Bytes(path), damaged);
    EXPECT_EQ(Bytes(dir.File("shop.qrb")), goodBackup);
  }
}

TEST_P(Rebuild, ATableWhoseRecordsCannotBeCopiedIsAnErrorAndTheOriginalStays) {
  std::uint32_t id = 0;
  {
    TQelDataBase db;
    Configure(db);
    db.Open();
    id = TableIdOf(db, "orders");
  }
  {
    // Zero the record pages of "orders": its index then names dead records.
    TDiskMgr disk;
    disk.SetFileName(path);
    disk.SetPageSize(4096);
    disk.SetOpenFlags(kOpenWriteMask | kOpenExclusive);
    disk.Open();
    std::vector<std::uint32_t> pages = disk.ListPagesUsedByOwner(id, 9, true);
    ASSERT_FALSE(pages.empty());
    disk.Close();
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::string zeros(4096, '\0');
    // Each listed value is used directly as the byte offset of a 4096-byte block to zero, matching
    // the page size set above.
    for (std::uint32_t p : pages) {
      f.seekp(p);
      f.write(zeros.data(), 4096);
    }
  }
  const std::string damaged = Bytes(path);
  TQelDataBase db;
  Configure(db);
  try {
    db.RebuildDatabase();
    ADD_FAILURE() << "reported as rebuilt";
  } catch (const EQelDatabaseError& e) {
    EXPECT_EQ(e.GetErrorCode(), kErrCorruption);
    // The message must name the damaged table and not the intact one.
    EXPECT_NE(std::string(e.what()).find("orders"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("customers"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Bytes(path), damaged);
  // After this failure the .qrn file and the backup both remain, unlike after a successful
  // rebuild.
  EXPECT_TRUE(os::FileExists(dir.File("shop.qrn")));
  EXPECT_TRUE(os::FileExists(dir.File("shop.qrb")));
}

TEST_P(Rebuild, RebuildTableAndTransferRecordBuffersReadTheRecordsOfAnotherFile) {
  TQelDataBase source;
  Configure(source);
  // Takes the copy before the extra row is added, so the copy still holds exactly the 40 original
  // orders.
  source.CopyDatabase(dir.File("copy.qel"), false);
  TQelDataBase db;
  Configure(db);
  db.SetExclusive(true);
  db.Open();
  AddItem(db, "orders", 1000, "extra");  // replaced by the source's records
  // RebuildTable returns 0 on success. The row count below shows the table now matches the copy,
  // without row 1000.
  EXPECT_EQ(db.RebuildTable("orders", dir.File("copy.qel")), 0);
  const std::vector<std::string> rows = Items(db, "orders");
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows[0], "1|o1|order 1");
  std::uint32_t size = 0;
  const std::uint32_t id = TableIdOf(db, "orders", &size);
  // TransferRecordBuffers is called after Close, reading the records with only the table ID and
  // the record size.
  db.Close();
  int seen = 0, total = -1;
  // The callback receives the buffer length, a position counting from 0 and a count. Clearing cont
  // after the fifth call stops the transfer, so seen ends at 5. count only has to be at least the
  // 40 records.
  db.TransferRecordBuffers(id, size,
                           [&](const std::uint8_t*, std::uint32_t n, int no, int count, bool& cont) {
                             EXPECT_EQ(n, size);
                             EXPECT_EQ(no, seen);
                             total = count;
                             if (++seen == 5) cont = false;
                           });
  EXPECT_EQ(seen, 5);
  EXPECT_GE(total, 40);
}

INSTANTIATE_TEST_SUITE_P(Plain, Rebuild, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Encrypted, Rebuild, ::testing::Values(true));

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// An application logs on to a secured database only with a valid user and
// password (here a first "administrator" logon with a password other than the
// setting) and cannot switch its security off; only the engine's own rebuild
// opens it unsecured.
TEST(SecuredDatabase, RefusesApplicationsAndOnlyTheRebuildOpensIt) {
  TempDir dir;
  const std::string key = "secured-key";
  TQelDataBase db;
  db.SetDataBaseName(dir.File("guarded.qel"));
  db.SetEnforceSecurity(true);
  // Enforcing security turns encryption on by itself, which is why a master key is set before
  // creation.
  EXPECT_TRUE(db.GetUseEncryption());
  db.SetMasterKey(key);
  db.CreateDatabase();
  int asked = 0;
  db.BeforeLogin = [&](TObject*, std::string& user, std::string& password, std::string& k) {
    ++asked;
    user = "administrator";
    password = "anything";
    k = key;
  };
  // The logon is refused with code 10036 after the handler has been asked once. Nothing is left
  // open, not even a disk manager.
  EXPECT_EQ(CodeOf([&] { db.Open(); }), 10036);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(db.GetConnected());
  EXPECT_EQ(db.GetDiskMgr(), nullptr);
  // The same connection can still rebuild the file that refused its logon, and the rebuild leaves
  // no temporary privilege or connection behind.
  db.RebuildDatabase();
  EXPECT_EQ(db.GetTempPrivilegeStatus(), 0u);
  EXPECT_FALSE(db.GetConnected());
  // The rebuilt file still refuses the application logon, and the rebuild left its backup.
  EXPECT_EQ(CodeOf([&] { db.Open(); }), 10036);
  EXPECT_TRUE(os::FileExists(dir.File("guarded.qrb")));
}

}  // namespace
}  // namespace qel::test
