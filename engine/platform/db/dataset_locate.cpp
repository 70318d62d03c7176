// TDataSet: values of several fields, the framework's Locate and Lookup, and
// lookup fields.
#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/dbconsts.h"
#include "platform/rtl/collation.h"

namespace qel {

namespace {

// The values for `count` fields: the value itself for one field, the array's
// elements for several.
std::vector<TVariant> SplitValues(const TVariant& values, size_t count, const TComponent* owner) {
  std::vector<TVariant> out;
  // A scalar is accepted only as a single value. An array gives its elements, so a one-element
  // array also fits one field.
  if (count == 1 && !VarIsArray(values)) {
    out.push_back(values);
  } else if (VarIsArray(values)) {
    for (int i = 0; i < values.ArrayCount(); ++i) out.push_back(values.ArrayItem(i));
  } else {
    out.push_back(values);
  }
  // With two fields and a scalar, out has 1 entry, and the error reports (1) against (2).
  if (out.size() != count)
    DatabaseErrorFmt(SFieldValueCount, {static_cast<int>(out.size()), static_cast<int>(count)}, owner);
  return out;
}

bool IsTextField(const TField* field) {
  const TFieldType t = field->GetDataType();
  // These types are compared as strings, so case and partial-key options apply only to them.
  return t == ftString || t == ftMemo || t == ftFmtMemo || t == ftFixedChar || t == ftWideString;
}

bool FieldMatches(TField* field, const TVariant& value, TLocateOptions options) {
  // An empty or null key matches only a null field. A null field never matches a non-null key.
  // Other types need exact VarCompare equality, and loPartialKey does not apply to them.
  if (VarIsEmptyOrNull(value)) return field->GetIsNull();
  if (field->GetIsNull()) return false;
  if (!IsTextField(field)) return VarCompare(field->GetAsVariant(), value) == 0;
  const bool ci = options.Contains(loCaseInsensitive);
  std::string have = field->GetAsString();
  std::string want = VarToStr(value);
  if (ci) {
    // Upper-casing keeps byte lengths (collation.h), so prefixes stay prefixes.
    have = AnsiUpperCase(have);
    want = AnsiUpperCase(want);
  }
  // A partial key is a prefix test: "Smith" with key "sm" and loCaseInsensitive becomes "SMITH"
  // against "SM" and matches. A value shorter than the key never matches.
  if (options.Contains(loPartialKey)) return have.compare(0, want.size(), want) == 0;
  return have == want;
}

}  // namespace

TVariant TDataSet::GetFieldValues(const std::string& names) {
  std::vector<TField*> fields;
  GetFieldList(fields, names);
  // One field gives its value as is, and several give an array in name order; this is the shape
  // SplitValues accepts back.
  if (fields.size() == 1) return fields[0]->GetAsVariant();
  std::vector<TVariant> values;
  for (TField* f : fields) values.push_back(f->GetAsVariant());
  return TVariant::FromArray(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& names, const TVariant& value) {
  std::vector<TField*> fields;
  GetFieldList(fields, names);
  const std::vector<TVariant> values = SplitValues(value, fields.size(), this);
  for (size_t i = 0; i < fields.size(); ++i) fields[i]->SetAsVariant(values[i]);
}

bool TDataSet::LocateRecord(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  // The scan runs from the first record into TempBuffer, under the same filter scope FilterRecord
  // uses. It stops at the first record where every key field matches, checking fields in order and
  // quitting at the first mismatch.
  CheckBrowseMode();
  std::vector<TField*> fields;
  GetFieldList(fields, keyFields);
  const std::vector<TVariant> values = SplitValues(keyValues, fields.size(), this);
  CursorPosChanged();
  TRecordBuffer buffer = TempBuffer();
  TDataSetFilterScope filter(this, buffer);
  InternalFirst();
  while (GetRecord(buffer, gmNext) == grOK) {
    bool match = true;
    for (size_t i = 0; i < fields.size() && match; ++i) match = FieldMatches(fields[i], values[i], options);
    if (match) return true;
  }
  return false;
}

bool TDataSet::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  // BeforeScroll fires even when nothing is found. Resync and AfterScroll follow only a match.
  DoBeforeScroll();
  const bool found = LocateRecord(keyFields, keyValues, options);
  if (found) {
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

TVariant TDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues,
                          const std::string& resultFields) {
  // Lookup passes no options, so its match is exact and case-sensitive, and a miss returns Null.
  // Calculated fields are computed on the temporary buffer, so resultFields may name calculated or
  // lookup fields.
  if (!LocateRecord(keyFields, keyValues, {})) return TVariant::Null();
  TDataSetTempState calc(this, dsCalcFields);
  CalculateFields(TempBuffer());
  return GetFieldValues(resultFields);
}

void TDataSet::CalculateLookupFields() {
  for (TField* field : fields_.list_) {
    if (field->GetFieldKind() != fkLookup) continue;
    TDataSet* source = field->GetLookupDataSet();
    // A lookup is skipped when there is no open source, when any key value is null, or when there
    // are no key fields; the field then keeps whatever ClearCalcFields left.
    if (!source || !source->GetActive()) continue;
    std::vector<TField*> keys;
    GetFieldList(keys, field->GetKeyFields());
    std::vector<TVariant> values;
    bool nullKey = false;
    for (TField* key : keys) {
      values.push_back(key->GetAsVariant());
      nullKey = nullKey || VarIsNull(values.back());
    }
    if (nullKey || values.empty()) continue;
    // One key is passed as a scalar and several as an array in KeyFields order, which must line up
    // with LookupKeyFields. A miss stores Null.
    const TVariant key = values.size() == 1 ? values[0] : TVariant::FromArray(std::move(values));
    field->SetAsVariant(source->Lookup(field->GetLookupKeyFields(), key, field->GetLookupResultField()));
  }
}

}  // namespace qel
