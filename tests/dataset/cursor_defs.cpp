// Table definitions of the cursor tests (see cursor_fixture.h for why they
// live apart).
#include "tables/catalog_fixture.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_tabledef.h"

namespace qel::test {

// The memo field needs SetUsesBlobs. Indexes are added in the order ixID, ixName, ixAge, which
// fixes their positions in the definition.
void PeopleDef(TTableDef& def) {
  def.SetTableName("people");
  CatalogFixture::DefineFields(
      def, {{"ID", ftAutoInc}, {"Name", ftString, 20}, {"Age", ftInteger}, {"Note", ftMemo}});
  def.SetUsesBlobs(true);
  TIndexBuildOptions primary;
  primary.Primary = primary.Unique = true;
  AddIndexDefinition(def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), "ixID", {"ID"},
                     primary);
  AddIndexDefinition(def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), "ixName",
                     {"Name"}, TIndexBuildOptions{});
  TIndexBuildOptions ageDown;
  // Descending applies only to the fields in DescFields, so ixAge sorts Age downward and Name
  // upward within each Age.
  ageDown.Descending = true;
  ageDown.DescFields = {"Age"};
  AddIndexDefinition(def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), "ixAge",
                     {"Age", "Name"}, ageDown);
}

void PlainDef(TTableDef& def) {
  def.SetTableName("plain");
  // No AddIndexDefinition call is made, so the table gets no user index.
  CatalogFixture::DefineFields(def, {{"A", ftInteger}, {"B", ftString, 10}});
}

}  // namespace qel::test
