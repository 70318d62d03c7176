// Random damage to a database file: every read of the table layer ends with
// an engine error or a result, never with a crash, a hang or an over-read
// (the sanitizer build checks the last).
#include <gtest/gtest.h>

#include <random>

#include "catalog_fixture.h"
#include "storage/qelcommon_errors.h"

using namespace qel;
using qel::test::CatalogFixture;

namespace {

// Reads everything the table layer can reach: the catalog, the definition,
// both indexes in both directions, every record and its large value.
void ReadEverything(TTableCatalog& catalog) {
  for (const std::string& name : catalog.TableNames(false)) (void)name;
  auto t = catalog.OpenTable("items");
  TTableStore& s = t->Store();
  std::vector<uint8_t> rec = s.NewRecord();
  const int32_t notes = s.Fields().FindField("Notes")->GetFieldIndex();
  for (int ix = 0; ix < s.Indexes().Count(); ++ix) {
    TIndexItem* idx = s.Indexes().GetItems(ix);
    s.Indexes().ReadIndexHeaders(true);
    const int32_t n = idx->GetRecordCount(true);
    if (n <= 0) continue;
    idx->SetRecordNo(1);
    int guard = 0;
    do {
      if (s.ReadRecord(idx->GetRecordAddress(), rec.data())) s.ReadBlob(rec.data(), notes);
    } while (idx->NextKey() && ++guard < 100000);
    idx->SetRecordNo(n);
    guard = 0;
    while (idx->PriorKey() && ++guard < 100000) {
    }
  }
}

}  // namespace

TEST(Damage, RandomBytesInTheFileGiveErrorsNotCrashes) {
  CatalogFixture fx;
  TTableDef def;
  def.SetTableName("items");
  CatalogFixture::DefineFields(def, {{"ID", ftInteger}, {"Name", ftString, 20}, {"Notes", ftMemo}});
  TIndexBuildOptions unique;
  unique.Unique = true;
  AddIndexDefinition(def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), "ixID", {"ID"},
                     unique);
  AddIndexDefinition(def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), "ixName",
                     {"Name"}, {});
  fx.Catalog().CreateTable(def);
  {
    auto t = fx.Catalog().OpenTable("items");
    TTableStore& s = t->Store();
    const int32_t notes = s.Fields().FindField("Notes")->GetFieldIndex();
    for (int i = 0; i < 1500; ++i) {
      std::vector<uint8_t> rec = s.NewRecord();
      RecordSetInt32(rec.data(), *s.Fields().FindField("ID"), i);
      RecordSetString(rec.data(), *s.Fields().FindField("Name"), "name" + std::to_string(i % 97));
      TBlobValues v{{notes, std::vector<uint8_t>(static_cast<size_t>(i % 7) * 300, static_cast<uint8_t>(i))}};
      s.AddRecord(rec.data(), &v);
    }
    s.FlushHeader();
  }
  fx.CloseAll();
  const std::vector<uint8_t> good = fx.FileBytes();
  std::mt19937 rng(77);
  int errors = 0, clean = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = good;
    // A few bytes past the fixed pages (the database definition block and the
    // global header are the database component's to check).
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int f = 0; f < flips; ++f) {
      const size_t at = 4096 + rng() % (bytes.size() - 4096);
      bytes[at] = static_cast<uint8_t>(rng());
    }
    fx.WriteFileBytes(bytes);
    try {
      fx.Open();
      fx.Catalog().Open(false, soANSI);
      ReadEverything(fx.Catalog());
      ++clean;
    } catch (const EQelDatabaseError&) {
      ++errors;
    } catch (const EAssertionFailed&) {
      ++errors;
    }
    fx.CloseAll();
  }
  EXPECT_GT(errors, 0);
  EXPECT_GT(clean + errors, 0);
}
