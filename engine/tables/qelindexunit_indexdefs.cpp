// Building index descriptions and their key fields from index options.
#include "tables/qelindexunit_indexdefs.h"

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelconsts.h"

namespace qel {

namespace {
// Case-insensitive membership test for the per-field option lists. An empty list gives false, so
// callers check emptiness first and fall back to the blanket flag.
bool Named(const std::vector<std::string>& list, const std::string& name) {
  for (const auto& s : list)
    if (AnsiSameText(s, name)) return true;
  return false;
}
}  // namespace

TInternalIndexDef* AddIndexDefinition(const TInternalFields& fields, TInternalIndexDefs& indexDefs,
                                      TKeyFields& keyFields, const std::string& name,
                                      const std::vector<std::string>& fieldNames, const TIndexBuildOptions& o) {
  const char* place = "AddIndexDefinition";
  // Only the named fields are counted here; the hidden field added below for non-unique indexes
  // can make one more key field.
  if (static_cast<int>(fieldNames.size()) > kMaxKeyFields)
    QelDatabaseErrorFmt(kErrKeyTooLarge, place, SqelValueInvalidFmt, nullptr, {name});
  // Key fields are built in a local collection first. An unknown field, an unindexable type or an
  // oversize key then throws before indexDefs or keyFields is touched.
  TKeyFields mine;
  int keyIndex = 0;
  for (const std::string& fn : fieldNames) {
    const TInternalFieldItem* f = fields.FindField(fn);
    if (!f) QelDatabaseError(kErrNoSuchField, place, fn);
    if (!IsIndexableFieldType(f->GetDataType()))
      QelDatabaseError(kErrFieldNotIndexable, place, FieldTypeName(f->GetDataType()));
    TKeyFieldItem* k = mine.Add();
    k->SetFieldName(f->GetFieldName());
    k->SetDataType(f->GetDataType());
    k->SetFieldSize(f->GetFieldSize());
    k->SetIsVariable(f->GetIsVariable());
    k->SetRecBufOffset(f->GetDataOffset());
    k->SetNullFlagOffset(f->GetNullFlagOffset());
    k->SetSizeMarkerOffset(f->GetSizeMarkerOffset());
    k->SetPhysicalFieldNo(f->GetFieldNo());
    k->SetIndexName(name);
    k->SetKeyIndex(keyIndex++);
    // An empty DescFields applies the blanket Descending to every field. Otherwise only listed
    // fields descend: DescFields {"Name"} makes Name descending and the others ascending, whatever
    // Descending says.
    k->SetDescending(o.DescFields.empty() ? o.Descending : Named(o.DescFields, fn));
    // Only ftString fields can be case-insensitive; the options are ignored for any other type.
    k->SetCaseInsensitive(f->GetDataType() == ftString &&
                          (o.CaseInsFields.empty() ? o.CaseInsensitive : Named(o.CaseInsFields, fn)));
  }
  // Per the header, this is the hidden record-number field of a non-unique index. It is a 4-byte
  // integer key appended after the named fields, and it follows the blanket Descending.
  if (!o.Unique && !o.Primary) {
    TKeyFieldItem* k = mine.Add();
    k->SetFieldName("");
    k->SetHidden(true);
    k->SetDataType(ftInteger);
    k->SetFieldSize(4);
    k->SetRecBufOffset(6);
    k->SetNullFlagOffset(0);
    k->SetPhysicalFieldNo(-1);
    k->SetIndexName(name);
    k->SetKeyIndex(keyIndex++);
    k->SetDescending(o.Descending);
  }
  // TIndexItem::PrepareTree recomputes this same sum from the key fields and reports the index as
  // damaged if it differs. Both calculations must stay in step.
  const int32_t d = KeyDataOffsetFor(mine.Count());
  const int32_t mks = kKeyHeaderSize + d + CalculateMaximumKeySize(mine);
  if (mks > kMaxKeySizeLimit)
    QelDatabaseErrorFmt(kErrKeyTooLarge, place, SqelValueInvalidFmt, nullptr, {name});
  TInternalIndexDef* def = indexDefs.Add();
  // The sequence is the definition's position in indexDefs. The index manager uses it as the
  // table-header slot for this index's root and depth.
  def->SetIndexSequence(indexDefs.Count() - 1);
  def->SetIndexName(name);
  def->SetUnique(o.Unique);
  def->SetPrimary(o.Primary);
  def->SetHidden(o.Hidden);
  def->SetMaintained(true);
  def->SetMaximumKeySize(mks);
  def->SetKeyDataOffset(d);
  def->SetIndexPageSize(4096);
  def->SetIndexKeyType(o.KeyType);
  for (int i = 0; i < mine.Count(); ++i) keyFields.Add()->Assign(*mine.GetItems(i));
  return def;
}

}  // namespace qel
