// Table definitions and the catalog on a real database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>

#include "catalog_fixture.h"
#include "storage/qelcommon_errors.h"
#include "support/error_code.h"

using namespace qel;
using qel::test::CatalogFixture;

namespace {

// Same wrapper as in the B-tree tests: it returns the code ErrorCodeOf reports for fn.
int CodeOf(const std::function<void()>& fn) {
  return qel::testing::ErrorCodeOf(fn);
}

// customers(ID integer, Name string(30), Notes memo) with a unique index on ID
// and a case-insensitive descending index on Name.
void CustomersDef(TTableDef& def, const std::string& name = "customers") {
  def.SetTableName(name);
  // DefineFields adds one byte to a declared string length, so Name's field size is 31.
  CatalogFixture::DefineFields(def, {{"ID", ftInteger}, {"Name", ftString, 30}, {"Notes", ftMemo}});
  TIndexBuildOptions unique;
  unique.Primary = unique.Unique = true;
  // ixID is defined first and takes slot 0, the index that IdsInOrder(store, 0) and FindById walk.
  AddIndexDefinition(def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), "ixID", {"ID"},
                     unique);
  TIndexBuildOptions byName;
  // Both flags on one index: names compare without regard to case and are listed in descending
  // order.
  byName.CaseInsensitive = byName.Descending = true;
  AddIndexDefinition(def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), "ixName",
                     {"Name"}, byName);
}

// Returns the ID of each record in the order of the given index. The headers are reread first, so
// the count and the root include changes made through another store on the same table.
std::vector<int32_t> IdsInOrder(TTableStore& store, int index) {
  std::vector<int32_t> ids;
  TIndexItem* idx = store.Indexes().GetItems(index);
  store.Indexes().ReadIndexHeaders(true);
  if (idx->GetRecordCount(true) == 0) return ids;
  std::vector<uint8_t> rec = store.NewRecord();
  idx->SetRecordNo(1);
  do {
    // A failed read is recorded as a test failure, but the walk goes on, so one bad record does
    // not hide the rest.
    EXPECT_TRUE(store.ReadRecord(idx->GetRecordAddress(), rec.data()));
    ids.push_back(RecordGetInt32(rec.data(), *store.Fields().FindField("ID")));
  } while (idx->NextKey());
  return ids;
}

uint32_t AddCustomer(TTableStore& store, int32_t id, const std::string& name,
                     const TBlobValues* blobs = nullptr) {
  std::vector<uint8_t> rec = store.NewRecord();
  RecordSetInt32(rec.data(), *store.Fields().FindField("ID"), id);
  RecordSetString(rec.data(), *store.Fields().FindField("Name"), name);
  const uint32_t addr = store.AddRecord(rec.data(), blobs);
  // The header is flushed after every add, before any later reopen or byte comparison looks at the
  // file.
  store.FlushHeader();
  return addr;
}

}  // namespace

TEST(TableDefinition, TextFormRoundTrip) {
  TTableDef def;
  CustomersDef(def);
  def.GetInternalFields().Open();
  // The record size stored with the definition comes from the laid-out fields; the damaged-text
  // test shows that a size not matching the fields is refused.
  def.SetRecordSize(def.GetInternalFields().GetRecordSize());
  // A quote, a non-ASCII letter and a tab in the alternate name, and a creation date with many
  // digits, must survive the text form exactly, since both are compared for equality after reading
  // back.
  def.SetAltName("Customers of 'Ütopia'\t2");
  def.SetCreationDate(46000.123456789012);
  def.SetSortOrder(soASCII);
  def.SetEncryptionLevel(encWeak);
  def.SetEncrypted(true);
  def.SetUsesBlobs(true);
  def.SetTableID(7);
  def.SetPassword("secret-word");
  const std::string text = def.WriteDefinitionText();
  EXPECT_EQ(text.find("secret-word"), std::string::npos);      // never written in the clear
  EXPECT_EQ(text.find("DefaultBlobSize"), std::string::npos);  // equal to its default

  TTableDef back;
  back.ReadDefinitionText(text);
  // Writing the parsed definition again yields the same text, so a round trip loses and reorders
  // nothing.
  EXPECT_EQ(back.WriteDefinitionText(), text);
  EXPECT_EQ(back.GetAltName(), def.GetAltName());
  EXPECT_EQ(back.GetCreationDate(), def.GetCreationDate());
  EXPECT_EQ(back.GetSortOrder(), soASCII);
  EXPECT_EQ(back.GetEncryptionLevel(), encWeak);
  // DefaultBlobSize was left out of the text, yet it reads back as 512, its default.
  EXPECT_EQ(back.GetDefaultBlobSize(), 512);
  ASSERT_EQ(back.GetInternalFields().Count(), 3);
  EXPECT_EQ(back.GetInternalFields().GetIndex(1)->GetFieldGeneratorID(),
            def.GetInternalFields().GetIndex(1)->GetFieldGeneratorID());
  // The key fields hold a hidden record-number entry after ID and Name, and the Name entry is the
  // descending one.
  EXPECT_EQ(back.GetKeyFields().Count(), 3);  // ID, Name and the hidden record number
  EXPECT_TRUE(back.GetKeyFields().GetItems(2)->GetHidden());
  EXPECT_TRUE(back.GetKeyFields().GetItems(1)->GetDescending());
}

TEST(Catalog, EncipheredTablesKeepTheirTextOutOfTheFile) {
  const std::string marker = "MARKER-Zebulon-Quixote";
  // Each level gets a fresh file. The names carry the marker, which shows up in the raw bytes only
  // when the table is not enciphered.
  for (TEncryptionLevel level : {encNone, encWeak, encStrong}) {
    SCOPED_TRACE(static_cast<int>(level));
    CatalogFixture fx;
    TTableDef def;
    CustomersDef(def);
    def.SetEncryptionLevel(level);
    def.SetEncrypted(level != encNone);
    fx.Catalog().CreateTable(def);
    {
      auto t = fx.Catalog().OpenTable("customers");
      for (int i = 0; i < 50; ++i) AddCustomer(t->Store(), i, marker + std::to_string(i));
    }
    // The table was closed at the end of the scope, and ForceToDisk runs before the raw bytes are
    // read back from the path.
    fx.Disk().ForceToDisk();
    const std::vector<uint8_t> bytes = fx.FileBytes();
    const bool plain = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()) != bytes.end();
    EXPECT_EQ(plain, level == encNone);

    fx.Reopen();
    auto t = fx.Catalog().OpenTable("customers");
    TTableStore& store = t->Store();
    EXPECT_EQ(IdsInOrder(store, 0).size(), 50u);
    std::vector<uint8_t> rec = store.NewRecord();
    TIndexItem* idx = store.Indexes().GetItems(0);
    // IDs 0 to 49 sort so that record number 8 is ID 7, whose name ends in "7". Its name reads
    // back in full after the reopen at every level.
    idx->SetRecordNo(8);
    ASSERT_TRUE(store.ReadRecord(idx->GetRecordAddress(), rec.data()));
    EXPECT_EQ(RecordGetString(rec.data(), *store.Fields().FindField("Name")), marker + "7");
  }
}

TEST(TableDefinition, DamagedTextIsCorruption) {
  TTableDef def;
  CustomersDef(def);
  def.SetRecordSize(def.GetInternalFields().GetRecordSize());
  const std::string text = def.WriteDefinitionText();
  // Each case replaces one fragment of the written text. EXPECT_NE fails the test if the fragment
  // is absent, instead of quietly testing undamaged text.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  const std::string cases[] = {
      text.substr(0, text.size() / 2),                         // truncated
      replaced("RecordSize = 62", "RecordSize = 962"),         // record size beyond the fields
      replaced("DataOffset = 17", "DataOffset = 99999"),       // offset outside the record
      replaced("FieldSize = 31", "FieldSize = 70000"),         // string size beyond any record
      replaced("MaximumKeySize = 15", "MaximumKeySize = 16"),  // key size that does not match
      replaced("DataType = ftInteger", "DataType = ftBytes"),  // a type that cannot be stored
      replaced("IndexSequence = 1", "IndexSequence = 0"),      // two indexes in one slot
      replaced("NullFlagOffset = 14", "NullFlagOffset = -3"),  // negative offset
      replaced("TableName = 'customers'", "TableName = ''"),   // no name
      replaced("RecBufOffset = 23", "RecBufOffset = 4000"),    // key field beyond the record
      replaced("RecBufOffset = 23", "RecBufOffset = 24"),      // key field not on its field
      std::string("garbage"),
  };
  // Every damaged form, whether truncated, inconsistent or not a definition at all, is refused
  // with the same code, 8451.
  for (const std::string& t : cases) {
    TTableDef back;
    EXPECT_EQ(CodeOf([&] { back.ReadDefinitionText(t); }), 8451) << t.substr(0, 60);
  }
}

TEST(Catalog, CreateFindAndNameRules) {
  CatalogFixture fx;
  TTableDef def;
  CustomersDef(def);
  fx.Catalog().CreateTable(def);
  // The first user table gets ID 1, and CreateTable fills in the owner flag and version shown.
  EXPECT_EQ(def.GetTableID(), 1);
  EXPECT_EQ(def.GetOwnerFlag(), 16u);
  EXPECT_EQ(def.GetVersion(), "1.43.02");

  TTableDef found;
  // The lookup ignores case, while the stored name keeps the spelling it was created with.
  fx.Catalog().GetTableDef("CUSTOMERS", found);
  EXPECT_EQ(found.GetTableName(), "customers");
  EXPECT_EQ(found.GetTableID(), 1);

  TTableDef twin;
  CustomersDef(twin, "Customers");
  // A second table whose name differs only in case is refused with 13060.
  EXPECT_EQ(CodeOf([&] { fx.Catalog().CreateTable(twin); }), 13060);

  // A name of 41 characters is refused before anything is written.
  fx.Disk().ForceToDisk();
  // The snapshot is taken after a ForceToDisk and compared after another, so an unchanged file
  // means the refused creates wrote nothing.
  const std::vector<uint8_t> before = fx.FileBytes();
  TTableDef longName;
  CustomersDef(longName, std::string(41, 'n'));
  EXPECT_EQ(CodeOf([&] { fx.Catalog().CreateTable(longName); }), 10039);
  TTableDef empty;
  CustomersDef(empty, "");
  // An empty name is refused with the same code as the 41-character one.
  EXPECT_EQ(CodeOf([&] { fx.Catalog().CreateTable(empty); }), 10039);
  fx.Disk().ForceToDisk();
  EXPECT_EQ(fx.FileBytes(), before);

  // A name beginning with "$" lives in the system set.
  TTableDef sys;
  CustomersDef(sys, "$SYSTBL_TEST");
  fx.Catalog().CreateTable(sys);
  // System tables take IDs from 1024 up. TableNames(true) lists only those, and TableNames(false)
  // lists only user tables.
  EXPECT_GE(sys.GetTableID(), 1024);
  EXPECT_TRUE(fx.Catalog().TableExists("$systbl_test"));
  EXPECT_EQ(fx.Catalog().TableNames(true), std::vector<std::string>{"$SYSTBL_TEST"});
  EXPECT_EQ(fx.Catalog().TableNames(false), std::vector<std::string>{"customers"});
  EXPECT_EQ(CodeOf([&] { fx.Catalog().GetTableDef("nothing", found); }), 10024);
}

TEST(Catalog, DefinitionSurvivesReopen) {
  CatalogFixture fx;
  TTableDef def;
  CustomersDef(def);
  fx.Catalog().CreateTable(def);
  {
    auto t = fx.Catalog().OpenTable("customers");
    for (int i = 0; i < 300; ++i) AddCustomer(t->Store(), i, "name" + std::to_string(i));
  }
  TTableDef stored;
  fx.Catalog().GetTableDef("customers", stored);
  fx.Reopen();
  TTableDef reread;
  fx.Catalog().GetTableDef("Customers", reread);
  // The definition read after reopening writes out to exactly the text read before it, with 300
  // records already stored.
  EXPECT_EQ(reread.WriteDefinitionText(), stored.WriteDefinitionText());
  auto t = fx.Catalog().OpenTable("customers");
  EXPECT_EQ(IdsInOrder(t->Store(), 0).size(), 300u);
}

TEST(Catalog, SeveralCursorsRenameAndDrop) {
  CatalogFixture fx;
  TTableDef def;
  CustomersDef(def);
  fx.Catalog().CreateTable(def);
  auto a = fx.Catalog().OpenTable("customers");
  auto b = fx.Catalog().OpenTable("CUSTOMERS");
  // Both opens, under different spellings, share one table header, and the user manager counts two
  // users of the table.
  EXPECT_EQ(a->Def().GetTableHeader(), b->Def().GetTableHeader());
  EXPECT_EQ(fx.Catalog().UserMgr().CheckTableUserCount("customers"), 2);
  AddCustomer(a->Store(), 1, "bob");
  AddCustomer(b->Store(), 2, "Alice");
  AddCustomer(a->Store(), 3, "carol");
  // The duplicate is refused through b although ID 1 was added through a, since both stores search
  // the same ID index.
  EXPECT_EQ(CodeOf([&] { AddCustomer(b->Store(), 1, "again"); }), 9729);
  EXPECT_EQ(IdsInOrder(b->Store(), 0), (std::vector<int32_t>{1, 2, 3}));
  // Names bob (1), Alice (2) and carol (3), sorted descending without regard to case, give carol,
  // bob, Alice: IDs 3, 1, 2.
  EXPECT_EQ(IdsInOrder(a->Store(), 1), (std::vector<int32_t>{3, 1, 2}));  // names descending, ignoring case

  // In use: neither dropped nor renamed, and still intact.
  EXPECT_EQ(CodeOf([&] { fx.Catalog().DropTable("customers"); }), 8578);
  EXPECT_EQ(CodeOf([&] { fx.Catalog().RenameTable("customers", "clients"); }), 8578);
  EXPECT_EQ(IdsInOrder(a->Store(), 0).size(), 3u);
  a->Close();
  b->Close();
  // Once both stores are closed, the user manager holds no master entries.
  EXPECT_EQ(fx.Catalog().UserMgr().MasterCount(), 0);

  TTableDef other;
  CustomersDef(other, "orders");
  fx.Catalog().CreateTable(other);
  // Renaming onto an existing name that differs only in case is refused like a duplicate create.
  EXPECT_EQ(CodeOf([&] { fx.Catalog().RenameTable("customers", "ORDERS"); }), 13060);
  fx.Catalog().RenameTable("customers", "clients");
  EXPECT_FALSE(fx.Catalog().TableExists("customers"));
  // Opening under "Clients" finds the renamed table, whose stored name is spelt as passed to
  // RenameTable.
  auto c = fx.Catalog().OpenTable("Clients");
  EXPECT_EQ(c->Def().GetTableName(), "clients");
  EXPECT_EQ(IdsInOrder(c->Store(), 0), (std::vector<int32_t>{1, 2, 3}));
  c->Close();

  // Dropping frees the table's pages: the file does not grow when a table of
  // the same size is made again, and its identifier is reused.
  fx.Catalog().DropTable("clients");
  EXPECT_FALSE(fx.Catalog().TableExists("clients"));
  const uint64_t size = fx.Disk().GetFileSize();
  TTableDef again;
  CustomersDef(again, "clients");
  fx.Catalog().CreateTable(again);
  EXPECT_EQ(again.GetTableID(), 1);
  auto d = fx.Catalog().OpenTable("clients");
  for (int i = 0; i < 3; ++i) AddCustomer(d->Store(), i, "x");
  EXPECT_EQ(fx.Disk().GetFileSize(), size);
}

TEST(Catalog, LargeValuesReadBackAndFreeTheirBlocks) {
  CatalogFixture fx;
  TTableDef def;
  CustomersDef(def);
  fx.Catalog().CreateTable(def);
  auto t = fx.Catalog().OpenTable("customers");
  TTableStore& s = t->Store();
  // Notes is addressed by its field index in both TBlobValues and ReadBlob.
  const int32_t notes = s.Fields().FindField("Notes")->GetFieldIndex();
  auto bytes = [](size_t n, int seed) {
    std::vector<uint8_t> v(n);
    // The bytes follow a pattern taken mod 251, with a seed per record, so a value read from
    // another record's blocks would not compare equal.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed) % 251);
    return v;
  };
  const size_t perBlock = 512 - 8;
  // The sizes cover empty, 1 byte, exactly perBlock (504), one past it, 10000 bytes, and 3 MiB
  // plus 17.
  const size_t sizes[] = {0, 1, perBlock, perBlock + 1, 10000, 3 * 1024 * 1024 + 17};
  std::vector<uint32_t> addrs;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    TBlobValues v{{notes, bytes(sizes[i], static_cast<int>(i))}};
    addrs.push_back(AddCustomer(s, static_cast<int32_t>(i), "n", &v));
  }
  fx.Reopen();
  t = fx.Catalog().OpenTable("customers");
  std::vector<uint8_t> rec = t->Store().NewRecord();
  for (size_t i = 0; i < std::size(sizes); ++i) {
    ASSERT_TRUE(t->Store().ReadRecord(addrs[i], rec.data()));
    EXPECT_EQ(t->Store().ReadBlob(rec.data(), notes), bytes(sizes[i], static_cast<int>(i))) << sizes[i];
    // Only the empty value leaves Notes null.
    EXPECT_EQ(RecordFieldIsNull(rec.data(), *t->Store().Fields().FindField("Notes")), sizes[i] == 0);
  }
  // Replacing a value by a smaller one, then deleting records, frees blocks
  // that the next values reuse: the file does not grow.
  const uint64_t size = fx.Disk().GetFileSize();
  std::vector<uint8_t> stored = t->Store().NewRecord();
  ASSERT_TRUE(t->Store().ReadRecord(addrs[5], stored.data()));
  std::vector<uint8_t> changed = stored;
  TBlobValues smaller{{notes, bytes(5000, 9)}};
  // changed starts as a copy of stored, so only the Notes value differs in this update.
  t->Store().UpdateRecord(addrs[5], stored.data(), changed.data(), &smaller);
  EXPECT_EQ(t->Store().ReadBlob(changed.data(), notes), bytes(5000, 9));
  ASSERT_EQ(t->Store().DeleteRecord(addrs[4]), 0);
  TBlobValues big{{notes, bytes(3 * 1024 * 1024 - 8000, 3)}};
  // Worked numbers: shrinking 3 MiB + 17 to 5000 bytes releases about 3 MiB − 4983, and deleting
  // the 10000-byte record releases 10000 more, about 3 MiB + 5017 in all. The new values need 3
  // MiB − 8000 + 9000 = 3 MiB + 1000, which fits inside what was released.
  const uint32_t again = AddCustomer(t->Store(), 100, "again", &big);
  TBlobValues mid{{notes, bytes(9000, 4)}};
  AddCustomer(t->Store(), 101, "mid", &mid);
  EXPECT_EQ(fx.Disk().GetFileSize(), size);
  ASSERT_TRUE(t->Store().ReadRecord(again, rec.data()));
  EXPECT_EQ(t->Store().ReadBlob(rec.data(), notes), bytes(3 * 1024 * 1024 - 8000, 3));
  // Emptying a value makes it null.
  std::vector<uint8_t> cleared = rec;
  TBlobValues none{{notes, {}}};
  t->Store().UpdateRecord(again, rec.data(), cleared.data(), &none);
  EXPECT_TRUE(RecordFieldIsNull(cleared.data(), *t->Store().Fields().FindField("Notes")));
}

TEST(Catalog, DamagedFileBytesAreCorruption) {
  struct Damage {
    const char* what;
    const char* marker;  // bytes to find in the file
    std::function<void(std::vector<uint8_t>&, size_t at)> apply;
    std::function<void(TTableCatalog&)> read;
  };
  // readRecords walks every record in ID order, readNotes reads the single record's Notes value,
  // and readDef parses the stored definition text.
  auto readRecords = [](TTableCatalog& c) {
    auto t = c.OpenTable("customers");
    IdsInOrder(t->Store(), 0);
  };
  auto readNotes = [](TTableCatalog& c) {
    auto t = c.OpenTable("customers");
    TIndexItem* idx = t->Store().Indexes().GetItems(0);
    idx->SetRecordNo(1);
    std::vector<uint8_t> rec = t->Store().NewRecord();
    t->Store().ReadRecord(idx->GetRecordAddress(), rec.data());
    t->Store().ReadBlob(rec.data(), t->Store().Fields().FindField("Notes")->GetFieldIndex());
  };
  auto readDef = [](TTableCatalog& c) {
    TTableDef def;
    c.GetTableDef("customers", def);
  };
  // Each damage is placed relative to its marker: two bytes before the record's name, four bytes
  // before the blob text, and bytes 4 to 7 after the 31 name bytes. The definition damage writes
  // the two characters after "DataOffset = " (13 characters), turning 17 into 99, and another
  // overwrites the start of "InternalFields".
  const Damage damages[] = {
      {"record length marker", "RECORDNAME",
       [](std::vector<uint8_t>& f, size_t at) { PutLE16(f.data() + at - 2, 200); }, readRecords},
      {"blob byte count", "BLOBDATA",
       [](std::vector<uint8_t>& f, size_t at) { PutLE32(f.data() + at - 4, 100000); }, readNotes},
      {"blob length in record", "RECORDNAME",
       // The Notes reference follows the 31 name bytes: bytes 4-7 are its length.
       [](std::vector<uint8_t>& f, size_t at) { PutLE32(f.data() + at + 31 + 4, 7); }, readNotes},
      {"definition offset", "DataOffset = 17",
       [](std::vector<uint8_t>& f, size_t at) { std::memcpy(f.data() + at + 13, "99", 2); }, readDef},
      {"definition text", "InternalFields",
       [](std::vector<uint8_t>& f, size_t at) { std::memcpy(f.data() + at, "??", 2); }, readDef},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    CatalogFixture fx;
    TTableDef def;
    CustomersDef(def);
    fx.Catalog().CreateTable(def);
    {
      auto t = fx.Catalog().OpenTable("customers");
      std::string blob = "BLOBDATA" + std::string(100, 'b');
      TBlobValues v{{t->Store().Fields().FindField("Notes")->GetFieldIndex(), {blob.begin(), blob.end()}}};
      AddCustomer(t->Store(), 1, "RECORDNAME", &v);
    }
    // Everything is closed before the bytes are read and written back, so no open handle writes
    // over the damage. Open then restarts the disk manager and the catalog on the damaged file.
    fx.CloseAll();
    std::vector<uint8_t> bytes = fx.FileBytes();
    // The marker's first occurrence; for the record's name, the one inside a
    // live record of table 1 (the index on Name holds a copy too).
    const std::string m = d.marker;
    auto it = std::search(bytes.begin(), bytes.end(), m.begin(), m.end());
    while (m == "RECORDNAME" && it != bytes.end()) {
      // The record is taken to start 23 bytes before the name. A copy counts only where that start
      // byte is 1 and the word at start + 2 equals TableMark(1); the copy held by the Name index
      // fails that check and is skipped.
      const size_t start = static_cast<size_t>(it - bytes.begin()) - 23;
      if (bytes[start] == 1 && GetLE32(bytes.data() + start + 2) == TableMark(1)) break;
      it = std::search(it + 1, bytes.end(), m.begin(), m.end());
    }
    ASSERT_NE(it, bytes.end());
    d.apply(bytes, static_cast<size_t>(it - bytes.begin()));
    fx.WriteFileBytes(bytes);
    fx.Open();
    fx.Catalog().Open(false, soANSI);
    // Each damage is reported with 8451 once the affected part is read.
    EXPECT_EQ(CodeOf([&] { d.read(fx.Catalog()); }), 8451);
  }
}

TEST(Catalog, ReopeningATableInATransactionKeepsItsChanges) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    CatalogFixture fx;
    TTableDef def;
    CustomersDef(def);
    fx.Catalog().CreateTable(def);
    {
      auto t = fx.Catalog().OpenTable("customers");
      AddCustomer(t->Store(), 1, "before");
    }
    fx.Disk().DiskStartTransaction();
    {
      auto t = fx.Catalog().OpenTable("customers");
      // Records 2 to 400 are added inside the transaction, and the table is closed at the end of
      // the scope.
      for (int i = 2; i <= 400; ++i) AddCustomer(t->Store(), i, "in transaction");
    }
    {
      // Closed and opened again inside the transaction: nothing is lost.
      auto t = fx.Catalog().OpenTable("customers");
      EXPECT_EQ(IdsInOrder(t->Store(), 0).size(), 400u);
      AddCustomer(t->Store(), 401, "after reopen");
    }
    if (commit) {
      fx.Disk().DiskCommit();
    } else {
      fx.Disk().DiskRollback();
    }
    fx.Reopen();
    auto t = fx.Catalog().OpenTable("customers");
    // A commit keeps all 401 records, while a rollback leaves only the one added before the
    // transaction began.
    EXPECT_EQ(IdsInOrder(t->Store(), 0).size(), commit ? 401u : 1u);
  }
}

TEST(Catalog, AutoIncrementValues) {
  CatalogFixture fx;
  TTableDef def;
  def.SetTableName("numbered");
  // Only AutoID and Name are defined, and no index is defined.
  CatalogFixture::DefineFields(def, {{"AutoID", ftAutoInc}, {"Name", ftString, 10}});
  fx.Catalog().CreateTable(def);
  auto t = fx.Catalog().OpenTable("numbered");
  TTableStore& s = t->Store();
  const TInternalFieldItem& id = *s.Fields().FindField("AutoID");
  auto add = [&](std::optional<int32_t> value) {
    std::vector<uint8_t> rec = s.NewRecord();
    if (value) RecordSetInt32(rec.data(), id, *value);
    s.AddRecord(rec.data());
    // The value is read back from the caller's buffer, so AddRecord writes the assigned number
    // into that buffer.
    return RecordGetInt32(rec.data(), id);
  };
  EXPECT_EQ(add(std::nullopt), 1);
  EXPECT_EQ(add(std::nullopt), 2);
  EXPECT_EQ(add(10), 10);
  // An explicit value is stored as given. The higher value 10 moves the counter, so the next
  // automatic value is 11, while the lower 5 leaves it, so the next is 12.
  EXPECT_EQ(add(std::nullopt), 11);
  EXPECT_EQ(add(5), 5);
  EXPECT_EQ(add(std::nullopt), 12);
  // The table got the hidden index ordering records by logical number.
  EXPECT_EQ(t->Def().GetInternalIndexDefs().GetItems(0)->GetIndexName(), "_LogicalRecNo");
  s.Header()->SetRecordAutoIncVal(INT32_MAX);
  // With the counter at INT32_MAX, an automatic value is refused with 8581, but an explicit value
  // is still accepted.
  EXPECT_EQ(CodeOf([&] { add(std::nullopt); }), 8581);
  EXPECT_EQ(add(7), 7);
}

TEST(Catalog, TablesStillOpenAreClosedWithTheCatalog) {
  CatalogFixture fx;
  TTableDef def;
  CustomersDef(def);
  fx.Catalog().CreateTable(def);
  auto t = fx.Catalog().OpenTable("customers");
  AddCustomer(t->Store(), 1, "kept");
  // Reopen resets the catalog while t still holds the table. That table is then reported as
  // closed, and adding to or reading from its store raises 8576.
  fx.Reopen();
  EXPECT_FALSE(t->IsOpen());
  EXPECT_EQ(CodeOf([&] { AddCustomer(t->Store(), 2, "refused"); }), 8576);
  std::vector<uint8_t> rec = t->Store().NewRecord();
  EXPECT_EQ(CodeOf([&] { t->Store().ReadRecord(4096, rec.data()); }), 8576);
  t.reset();
  auto again = fx.Catalog().OpenTable("customers");
  // Opening the table afresh shows that the record added before the reopen was kept.
  EXPECT_EQ(IdsInOrder(again->Store(), 0), std::vector<int32_t>{1});
}
