// TDataSet: field definitions, creating and binding fields, calculated
// fields and the record filter helper.
#include <algorithm>

#include "platform/db/dataset.h"
#include "platform/db/dbconsts.h"
#include "platform/db/fielddefs.h"

namespace qel {

// The definitions object is created on first access and then reused, so callers never get a null
// reference.
TFieldDefs& TDataSet::FieldDefs() {
  if (!field_defs_) field_defs_ = std::make_unique<TFieldDefs>(this);
  return *field_defs_;
}

void TDataSet::InitFieldDefs() {
  TFieldDefs& defs = FieldDefs();
  // The update counter is raised around InternalInitFieldDefs and lowered on both the normal and
  // the exception path, so a failure cannot leave it raised; SetUpdated(true) is reached only
  // after success.
  ++defs.internal_update_;
  try {
    InternalInitFieldDefs();
  } catch (...) {
    --defs.internal_update_;
    throw;
  }
  --defs.internal_update_;
  defs.SetUpdated(true);
}

void TDataSet::CreateFields() {
  TFieldDefs& defs = FieldDefs();
  // Each definition creates its own field against this dataset, in definition order.
  for (int i = 0; i < defs.Count(); ++i) defs[i]->CreateField(this);
}

void TDataSet::BindFields(bool binding) {
  // The calculated area is measured again from zero on every call; after unbinding it stays 0.
  calc_fields_size_ = 0;
  for (int i = 0; i < fields_.Count(); ++i) {
    TField* field = fields_[i];
    if (!binding) {
      field->field_no_ = 0;
      continue;
    }
    // A lookup field needs a lookup dataset, key fields, lookup key fields and a result field, and
    // may not look up in its own dataset.
    if (field->GetFieldKind() == fkLookup &&
        (!field->GetLookupDataSet() || field->GetKeyFields().empty() || field->GetLookupKeyFields().empty() ||
         field->GetLookupResultField().empty()))
      DatabaseErrorFmt(SLookupInfoError, {field->GetDisplayName()}, this);
    if (field->GetFieldKind() == fkLookup && field->GetLookupDataSet() == this)
      DatabaseError(SCircularDataLink, this);
    // Calculated and lookup fields get field number -1 and an offset into the calculated area,
    // each taking its data size plus one byte; sizes 4 and 8 give offsets 0 and 5 and a total of
    // 14.
    if (field->GetFieldKind() == fkCalculated || field->GetFieldKind() == fkLookup) {
      field->field_no_ = -1;
      field->offset_ = calc_fields_size_;
      calc_fields_size_ += field->GetDataSize() + 1;
      continue;
    }
    // Data fields are matched by name to a definition, which must exist and have the same type;
    // string fields take their size from the definition.
    TFieldDef* def = FieldDefs().FindDef(field->GetFieldName());
    if (!def) DatabaseErrorFmt(SFieldNotFound, {field->GetDisplayName()}, this);
    if (def->GetDataType() != field->GetDataType())
      DatabaseErrorFmt(
          SFieldTypeMismatch,
          {field->GetDisplayName(), FieldTypeName(field->GetDataType()), FieldTypeName(def->GetDataType())},
          this);
    field->field_no_ = def->GetFieldNo();
    if (def->GetDataType() == ftString) field->size_ = def->GetSize();
  }
}

void TDataSet::DestroyFields() {
  // The list is copied and cleared before any deletion, so the loop walks a snapshot. Fields owned
  // by the dataset are deleted; the others are only detached.
  const std::vector<TField*> fields = fields_.list_;
  fields_.list_.clear();
  calc_fields_size_ = 0;
  for (TField* field : fields) {
    field->dataset_ = nullptr;
    if (field->GetOwner() == this) delete field;
  }
}

void TDataSet::GetFieldList(std::vector<TField*>& list, const std::string& names) const {
  list.clear();
  size_t start = 0;
  // The loop uses <= so that the last segment is read. For "A;B" it reads "A", then "B", and stops
  // at start 4. Empty and blank segments are skipped, so "" yields an empty list.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    const std::string name = Trim(names.substr(start, end - start));
    if (!name.empty()) list.push_back(FieldByName(name));
    start = end + 1;
  }
}

void TDataSet::GetFieldNames(std::vector<std::string>& names) const {
  names.clear();
  // Existing field objects win; the definitions' names are used only when there are no fields.
  if (fields_.Count() > 0) {
    for (int i = 0; i < fields_.Count(); ++i) names.push_back(fields_[i]->GetFieldName());
  } else if (field_defs_) {
    for (int i = 0; i < field_defs_->Count(); ++i) names.push_back((*field_defs_)[i]->GetName());
  }
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  // When there is no calculated area or no buffer, nothing is computed.
  if (calc_fields_size_ <= 0 || !buffer) return;
  TDataSetTempState calc(this, dsCalcFields);
  CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // The buffer is set first so the steps that follow work on it. Lookup values are filled before
  // OnCalcFields, so the handler can read them.
  calc_buffer_ = buffer;
  ClearCalcFields(buffer);
  CalculateLookupFields();
  DoOnCalcFields();
}

bool TDataSet::FilterRecord(TRecordBuffer buffer) {
  // With no handler every record passes. The handler starts with accept set to true and may clear
  // it.
  if (!on_filter_record_) return true;
  TDataSetFilterScope filter(this, buffer);
  bool accept = true;
  on_filter_record_(this, accept);
  return accept;
}

}  // namespace qel
