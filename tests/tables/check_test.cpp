// The integrity check: clean databases give no finding; each kind of damage
// is found at its address; random damage never makes the check raise.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "support/error_code.h"
#include "tables/items_fixture.h"

using namespace qel;
using test::Connection;
using test::ScratchDir;

namespace {

// Reads the whole file as raw bytes, so a case can damage a copy in memory and write it back.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates before writing, so the file ends up exactly the damaged copy and no longer.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// True if any finding's text contains `text` as a substring, so a case needs only a distinctive
// phrase rather than the full message.
bool Mentions(const TCheckFindings& findings, const std::string& text) {
  for (const TCheckFinding& f : findings)
    if (f.Text.find(text) != std::string::npos) return true;
  return false;
}

// True if any finding is reported at exactly `address`; combined with Mentions, this pins each
// kind of damage to the block it hit.
bool At(const TCheckFindings& findings, uint32_t address) {
  for (const TCheckFinding& f : findings)
    if (f.Address == address) return true;
  return false;
}

// Where things are in the sample database, read through the engine.
struct Layout {
  uint32_t keyRoot = 0;      // ixKey root (internal)
  uint32_t firstLeaf = 0;    // ixKey first leaf
  uint32_t secondLeaf = 0;   // ixKey second leaf
  uint32_t record = 0;       // a live record of items
  uint32_t itemsHeader = 0;  // items table header block
  uint32_t recordPage = 0;   // the page holding `record`
  uint32_t noteRecord = 0;   // a live record of notes
  uint32_t noteBlob = 0;     // the first block of its large value
  int32_t keyLength = 0;     // ixKey's fixed key length
  int32_t procOffset = 0;    // where the Proc value lies in an items record
};

// items: 400 records (ixKey two levels deep); notes: 20 records with a
// 1500-byte memo each.
Layout MakeSample(const std::string& path) {
  test::CreateItemsDatabase(path);
  Layout l;
  {
    Connection c(path);
    for (int i = 0; i < 400; ++i) c.InsertRetrying(1, i);
    TTableDef notes;
    notes.SetTableName("notes");
    test::CatalogFixture::DefineFields(notes, {{"ID", ftInteger}, {"Text", ftMemo}});
    TIndexBuildOptions unique;
    unique.Primary = unique.Unique = true;
    AddIndexDefinition(notes.GetInternalFields(), notes.GetInternalIndexDefs(), notes.GetKeyFields(), "ixID",
                       {"ID"}, unique);
    c.catalog->CreateTable(notes);
    auto t = c.catalog->OpenTable("notes");
    TTableStore& s = t->Store();
    for (int i = 0; i < 20; ++i) {
      std::vector<uint8_t> rec = s.NewRecord();
      RecordSetInt32(rec.data(), *s.Fields().FindField("ID"), i);
      TBlobValues values{
          {s.Fields().FindField("Text")->GetFieldIndex(), std::vector<uint8_t>(1500, uint8_t('a' + i))}};
      const uint32_t addr = s.AddRecord(rec.data(), &values);
      s.FlushHeader();
      // Only the eighth note (ID 7) is remembered, so the large-value cases have one fixed record
      // and blob to damage.
      if (i == 7) {
        l.noteRecord = addr;
        s.ReadRecord(addr, rec.data());
        // The Text field's slot in the stored record holds the address of the large value's first
        // block, read here as a little-endian 32-bit value.
        l.noteBlob = GetLE32(rec.data() + s.Fields().FindField("Text")->GetDataOffset());
      }
    }
    TIndexItem* idx = c.Store().Indexes().GetItems(0);
    c.Store().Indexes().ReadIndexHeaders(true);
    l.keyRoot = idx->GetRoot();
    l.keyLength = idx->GetMaximumKeySize();
    l.procOffset = c.Store().Fields().FindField("Proc")->GetDataOffset();
    // Depth 2 makes the root internal with at least two leaf children, which the link and
    // entry-count cases need.
    EXPECT_EQ(idx->GetDepth(), 2);
    // Record number 1 is the first key in ixKey order, so `record` is the record behind the first
    // leaf's first key.
    idx->SetRecordNo(1);
    l.record = idx->GetRecordAddress();
    l.itemsHeader = c.table->Def().GetTableHeader()->GetBaseAddress();
    // Rounds down to the start of the 4096-byte page; for example, 13000 / 4096 * 4096 = 3 * 4096
    // = 12288.
    l.recordPage = l.record / 4096 * 4096;
    // The undamaged sample must check clean; otherwise a case's findings could come from the
    // sample rather than from its damage.
    const TCheckFindings findings = c.Check();
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
  }
  // Read after the Connection has closed, so the bytes are the file as the engine left it.
  const std::vector<uint8_t> bytes = ReadAll(path);
  const uint8_t* root = bytes.data() + l.keyRoot;
  // The root's entries begin 16 bytes into the block, and the child address lies 6 bytes into an
  // entry.
  l.firstLeaf = GetLE32(root + 16 + 6);
  // The 16-bit value at an entry's start is taken as its length, so the second entry begins at 16
  // + that length, and its child is the second leaf.
  l.secondLeaf = GetLE32(root + 16 + GetLE16(root + 16) + 6);
  return l;
}

TCheckFindings CheckFile(const std::string& path) {
  Connection c(path);
  return c.Check();
}

TEST(IntegrityCheck, FindsEachKindOfDamageAtItsAddress) {
  ScratchDir dir;
  const std::string path = dir.File("sample.qel");
  const Layout l = MakeSample(path);
  const std::vector<uint8_t> clean = ReadAll(path);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* text;
    uint32_t address;
  } cases[] = {
      {"internal entry count",
       [&](auto& b) { PutLE32(&b[l.keyRoot + 16 + 2], GetLE32(&b[l.keyRoot + 16 + 2]) + 1); },
       "its child holds", l.keyRoot},
      {"leaf prior link", [&](auto& b) { PutLE32(&b[l.firstLeaf + 12], l.secondLeaf); }, "prior link",
       l.firstLeaf},
      {"leaf next link", [&](auto& b) { PutLE32(&b[l.firstLeaf + 8], 0); }, "next link", l.firstLeaf},
      {"keys swapped",
       [&](auto& b) {
         // Exchanges the first two fixed-length keys of the first leaf, which begin at offset 16,
         // so the leaf's order breaks without any other byte changing.
         std::swap_ranges(b.begin() + l.firstLeaf + 16, b.begin() + l.firstLeaf + 16 + l.keyLength,
                          b.begin() + l.firstLeaf + 16 + l.keyLength);
       },
       "out of order", l.firstLeaf},
      {"record no longer live", [&](auto& b) { b[l.record] = 0; }, "neither a live record nor free",
       l.record},
      {"key of a dead record", [&](auto& b) { b[l.record] = 0; }, "no live record", l.firstLeaf},
      {"record value changed under its key", [&](auto& b) { b[l.record + l.procOffset] ^= 0x40; },
       "differs from the record", l.firstLeaf},
      {"free chain into a live record", [&](auto& b) { PutLE32(&b[l.itemsHeader + 12], l.record); },
       "not free", l.record},
      {"page marked free off the chain",
       [&](auto& b) {
         // In the map page at 5 * 4096, entries start at byte 20 and take two bytes per page,
         // indexed by page number; setting the top bit marks the record's page free.
         uint8_t* e = &b[5 * 4096 + 20 + 2 * (l.recordPage / 4096)];
         PutLE16(e, GetLE16(e) | 0x8000);
       },
       "not on its map page's free chain", l.recordPage},
      {"large value chain meets itself", [&](auto& b) { PutLE32(&b[l.noteBlob], l.noteBlob); }, "used twice",
       l.noteBlob},
      {"large value length", [&](auto& b) { PutLE32(&b[l.noteBlob + 4], 10); }, "the record says",
       l.noteRecord},
      {"map page count", [&](auto& b) { PutLE32(&b[1024 + 24], 2); }, "map page count", 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the clean copy, so the damage from earlier cases never piles up.
    std::vector<uint8_t> bytes = clean;
    c.damage(bytes);
    WriteAll(path, bytes);
    TCheckFindings findings;
    // Some damage is caught when the catalog or table is opened; it is accepted only with this
    // error code, and the address check is then skipped.
    try {
      findings = CheckFile(path);
    } catch (const EQelDatabaseError& e) {
      // Damage the open itself refuses is reported by the open.
      EXPECT_EQ(e.GetErrorCode(), 8451) << e.GetCustomMsg();
      continue;
    }
    // Both the text and the address must match, but they may come from different findings.
    EXPECT_TRUE(Mentions(findings, c.text)) << FindingsText(findings);
    EXPECT_TRUE(At(findings, c.address)) << FindingsText(findings);
  }
  // Restoring the clean bytes and checking again shows that the findings came from the damage and
  // not from earlier rounds.
  WriteAll(path, clean);
  const TCheckFindings findings = CheckFile(path);
  EXPECT_TRUE(findings.empty()) << FindingsText(findings);
}

TEST(IntegrityCheck, RandomDamageNeverMakesTheCheckRaiseOrWrite) {
  ScratchDir dir;
  const std::string path = dir.File("random.qel");
  MakeSample(path);
  const std::vector<uint8_t> clean = ReadAll(path);
  // A fixed seed makes every run damage the same bytes, so a failing round can be repeated.
  std::mt19937 rng(20261213);
  int found = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> bytes = clean;
    // Between 1 and 8 byte changes per round.
    const int changes = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < changes; ++k) {
      // Mostly in the data pages, sometimes the header maps and map page.
      const size_t from = rng() % 4 == 0 ? 4096 : 6 * 4096;
      // The offset stays inside the file because it is `from` plus a remainder below `bytes.size()
      // - from`.
      bytes[from + rng() % (bytes.size() - from)] = static_cast<uint8_t>(rng());
    }
    WriteAll(path, bytes);
    try {
      Connection c(path);
      const TCheckFindings findings = c.Check();
      if (!findings.empty()) ++found;
    } catch (const EQelDatabaseError&) {
      // The open (catalog, table) refused the damage: fine.
      ++found;
    }
    // The file must be byte-for-byte what was written, so neither the open nor the check may write
    // to a damaged file.
    EXPECT_EQ(ReadAll(path), bytes) << "round " << round;
  }
  // At least one round must be detected, or the test would pass even if the check found nothing.
  EXPECT_GT(found, 0);
}

}  // namespace
