// Definitions given by a caller are refused with the codes of the definition
// checks, before anything is stored; 8451 stays the answer for a definition
// read damaged from the file.
#include <gtest/gtest.h>

#include <functional>

#include "catalog_fixture.h"
#include "support/error_code.h"

using namespace qel;
using qel::test::CatalogFixture;

namespace {

// One refused definition: a label shown through SCOPED_TRACE, a builder that fills the empty
// definition, and the code CreateTable must raise for it.
struct DefCase {
  const char* what;
  std::function<void(TTableDef&)> build;
  int code;
};

// Forwards layOut unchanged to DefineFields, so the case builders stay one line long.
void Fields(TTableDef& def, const std::vector<CatalogFixture::FieldDesc>& fields, bool layOut = true) {
  CatalogFixture::DefineFields(def, fields, layOut);
}

// Adds an index with default build options, so it is not unique.
void Index(TTableDef& def, const std::string& name, const std::vector<std::string>& fields) {
  AddIndexDefinition(def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), name, fields,
                     {});
}

TEST(TableDefinitionChecks, BadDefinitionsAreRefusedWithTheirCodesAndNothingIsStored) {
  const DefCase cases[] = {
      {"no field", [](TTableDef& d) { Fields(d, {}, false); }, 9492},
      {"256 fields",
       [](TTableDef& d) {
         std::vector<CatalogFixture::FieldDesc> f;
         for (int i = 0; i < 256; ++i) f.push_back({"F" + std::to_string(i), ftInteger});
         // The same code as a table with no field at all, so 9492 stands for both ends of the
         // field count.
         Fields(d, f, false);
       },
       9492},
      {"record above 65536 bytes",
       [](TTableDef& d) {
         std::vector<CatalogFixture::FieldDesc> f;
         // If laid out as in the record-layout tests (a 14-byte start, then per string a null
         // flag, a 2-byte marker and 256 data bytes), 254 strings of 255 need 14 + 254 * 259 =
         // 65800 bytes.
         for (int i = 0; i < 254; ++i) f.push_back({"S" + std::to_string(i), ftString, 255});
         Fields(d, f, false);
       },
       9606},
      {"string of length 0",
       [](TTableDef& d) {
         Fields(d, {{"S", ftString, 0}}, false);
       },
       9606},
      {"string of length 256",
       [](TTableDef& d) {
         // With length 0 also refused, the accepted string lengths are 1 to 255; the good
         // definition below uses 255.
         Fields(d, {{"S", ftString, 256}}, false);
       },
       9606},
      {"35 indexes",
       [](TTableDef& d) {
         Fields(d, {{"K", ftInteger}});
         // All 35 indexes cover the same field, so only their count can be the cause of 9604.
         for (int i = 0; i < 35; ++i) Index(d, "ix" + std::to_string(i), {"K"});
       },
       9604},
      {"indexes ix and IX",
       [](TTableDef& d) {
         Fields(d, {{"K", ftInteger}});
         Index(d, "ix", {"K"});
         // Index names compare without regard to case.
         Index(d, "IX", {"K"});
       },
       10027},
      {"field name of 41 characters",
       [](TTableDef& d) {
         // A 40-character name goes in at the end, so 41 is the first refused length.
         Fields(d, {{std::string(41, 'n'), ftInteger}}, false);
       },
       10038},
      {"field name of 5000 characters",
       [](TTableDef& d) {
         Fields(d, {{std::string(5000, 'n'), ftInteger}}, false);
       },
       10038},
      {"empty field name",
       [](TTableDef& d) {
         Fields(d, {{"", ftInteger}}, false);
       },
       10038},
      {"fields x and X",
       [](TTableDef& d) {
         // Field names compare without regard to case, whatever the field types.
         Fields(d, {{"x", ftInteger}, {"X", ftString, 5}}, false);
       },
       8580},
  };
  // One database serves every case, which only works because each refused case must leave the file
  // as it was.
  CatalogFixture db;
  for (const DefCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTableDef def;
    def.SetTableName("t");
    c.build(def);
    // Comparing the whole file afterwards shows the refusal comes before any write, not after a
    // write that was then undone.
    const std::vector<uint8_t> before = db.FileBytes();
    EXPECT_EQ(qel::testing::ErrorCodeOf([&] { db.Catalog().CreateTable(def); }), c.code);
    EXPECT_FALSE(db.Catalog().TableExists("t"));
    EXPECT_EQ(db.FileBytes(), before);
  }
  // The largest good definition still goes in.
  TTableDef good;
  good.SetTableName("t");
  // Each bound at its largest accepted value at once: a 40-character name, a 255-character string,
  // and an index on that string.
  Fields(good, {{std::string(40, 'n'), ftInteger}, {"S", ftString, 255}});
  Index(good, "ix", {"S"});
  // ErrorCodeOf gives 0 when the call raises nothing.
  EXPECT_EQ(qel::testing::ErrorCodeOf([&] { db.Catalog().CreateTable(good); }), 0);
  EXPECT_TRUE(db.Catalog().TableExists("t"));
}

}  // namespace
