// TFieldDefs: column definitions and the default fields made from them.
#include "platform/db/fielddefs.h"

#include "platform/db/dataset.h"
#include "platform/db/dbconsts.h"
#include "platform/db/fields.h"
#include "platform/rtl/collation.h"

namespace qel {

// Reads the owning collection as TFieldDefs. Defs() is checked before each use below, so a
// definition outside any collection skips the name check and the dataset binding.
TFieldDefs* TFieldDef::Defs() const {
  return static_cast<TFieldDefs*>(GetCollection());
}

// An exact repeat of the name returns before Changed, so nothing is reported. IndexOf compares
// without case, and the `other != GetIndex()` test lets a definition change only the case of its
// own name. The check runs before `name_` is written, so a duplicate leaves the old name in place.
void TFieldDef::SetName(const std::string& name) {
  if (name == name_) return;
  if (TFieldDefs* defs = Defs()) {
    const int other = defs->IndexOf(name);
    if (other >= 0 && other != GetIndex()) DatabaseErrorFmt(SDuplicateFieldName, {name});
  }
  name_ = name;
  Changed(false);
}

// Each setter reports through Changed(false), which reaches Update(TCollectionItem*): the
// definitions stop counting as Updated and the dataset's DefChanged runs, unless a BeginUpdate
// bracket or an internal fill is open.
void TFieldDef::SetDataType(TFieldType type) {
  data_type_ = type;
  Changed(false);
}

void TFieldDef::SetSize(int size) {
  size_ = size;
  Changed(false);
}

void TFieldDef::SetRequired(bool value) {
  required_ = value;
  Changed(false);
}

void TFieldDef::SetFieldNo(int value) {
  field_no_ = value;
  Changed(false);
}

void TFieldDef::SetPrecision(int value) {
  precision_ = value;
  Changed(false);
}

// Copies the members directly, not through the setters, so the whole copy makes one Changed call
// and the duplicate-name check is skipped. A source that is not a TFieldDef goes to the base
// Assign.
void TFieldDef::Assign(const TCollectionItem& source) {
  const auto* def = dynamic_cast<const TFieldDef*>(&source);
  if (!def) {
    TCollectionItem::Assign(source);
    return;
  }
  name_ = def->name_;
  data_type_ = def->data_type_;
  size_ = def->size_;
  required_ = def->required_;
  field_no_ = def->field_no_;
  precision_ = def->precision_;
  Changed(false);
}

// Size is copied only for ftString because the other types have a fixed DataSize. Precision is
// applied only when the new field is a TFloatField, which includes TCurrencyField. If any step
// raises, the field is deleted before the exception goes on, so no half-built field stays with
// `owner`. SetDataSet can raise when the dataset is open or already has a field of that name.
TField* TFieldDef::CreateField(TComponent* owner) const {
  TField* field = NewFieldOfType(data_type_, owner, name_);
  try {
    field->SetFieldName(name_);
    if (data_type_ == ftString) field->SetSize(size_);
    field->SetRequired(required_);
    if (precision_ > 0) {
      if (auto* f = dynamic_cast<TFloatField*>(field)) f->SetPrecision(precision_);
    }
    if (Defs() && Defs()->GetDataSet()) field->SetDataSet(Defs()->GetDataSet());
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

TFieldDefs::TFieldDefs(TDataSet* dataset)
    : TCollection(CollectionItemClass<TFieldDef>(), dataset), dataset_(dataset) {}

// Both checks run before anything is added, so a bad name leaves the collection unchanged. The
// BeginUpdate bracket merges the five setter changes into one DefChanged, and the catch closes the
// bracket on failure. FieldNo is Count() after the add, so numbering starts at 1: the first
// definition added to an empty list gets 1.
TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  if (name.empty()) DatabaseError(SFieldNameMissing);
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {name});
  BeginUpdate();
  TFieldDef* def;
  try {
    def = static_cast<TFieldDef*>(TCollection::Add());
    def->SetName(name);
    def->SetDataType(type);
    def->SetSize(size);
    def->SetRequired(required);
    def->SetFieldNo(Count());
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

// A linear search without regard to case. It returns the first match.
int TFieldDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiSameText(GetItem(i)->GetName(), name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::FindDef(const std::string& name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : GetItem(i);
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  TFieldDef* def = FindDef(name);
  if (!def) DatabaseErrorFmt(SFieldNotFound, {name}, dataset_);
  return def;
}

// Re-reads the source only while the definitions are stale and a dataset exists.
void TFieldDefs::Update() {
  if (!updated_ && dataset_) dataset_->InitFieldDefs();
}

// `internal_update_` is above 0 while the dataset fills the definitions itself, so that fill
// neither marks them stale nor calls DefChanged.
void TFieldDefs::Update(TCollectionItem*) {
  if (internal_update_ > 0) return;
  updated_ = false;
  if (dataset_) dataset_->DefChanged(this);
}

}  // namespace qel
