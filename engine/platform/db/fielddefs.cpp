#include "platform/db/fielddefs.h"

#include "platform/db/dataset.h"
#include "platform/db/dbconsts.h"
#include "platform/db/fields.h"

namespace qel {

TFieldDef::TFieldDef(TFieldDefs* owner, const std::string& name, TFieldType type, int size, bool required,
                     int field_no)
    : owner_(owner), name_(name), data_type_(type), size_(size), required_(required), field_no_(field_no) {}

void TFieldDef::Changed() {
  if (owner_) owner_->Changed();
}

void TFieldDef::SetName(const std::string& name) {
  if (name == name_) return;
  if (owner_) {
    const int other = owner_->IndexOf(name);
    if (other >= 0 && other != GetIndex()) DatabaseErrorFmt(SDuplicateFieldName, {name});
  }
  name_ = name;
  Changed();
}

void TFieldDef::SetDataType(TFieldType type) {
  data_type_ = type;
  Changed();
}

void TFieldDef::SetSize(int size) {
  size_ = size;
  Changed();
}

void TFieldDef::SetRequired(bool value) {
  required_ = value;
  Changed();
}

void TFieldDef::SetFieldNo(int value) {
  field_no_ = value;
  Changed();
}

void TFieldDef::SetPrecision(int value) {
  precision_ = value;
  Changed();
}

int TFieldDef::GetIndex() const {
  if (!owner_) return -1;
  for (int i = 0; i < owner_->Count(); ++i)
    if (owner_->items_[static_cast<size_t>(i)].get() == this) return i;
  return -1;
}

TField* TFieldDef::CreateField(TComponent* owner) const {
  TField* field = NewFieldOfType(data_type_, owner, name_);
  try {
    field->SetFieldName(name_);
    if (data_type_ == ftString) field->SetSize(size_);
    field->SetRequired(required_);
    if (precision_ > 0) {
      if (auto* f = dynamic_cast<TFloatField*>(field)) f->SetPrecision(precision_);
    }
    if (owner_ && owner_->GetDataSet()) field->SetDataSet(owner_->GetDataSet());
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

TFieldDefs::TFieldDefs(TDataSet* dataset) : dataset_(dataset) {}

TFieldDefs::~TFieldDefs() = default;

TFieldDef* TFieldDefs::GetItem(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  return items_[static_cast<size_t>(index)].get();
}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  if (name.empty()) DatabaseError(SFieldNameMissing);
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {name});
  items_.push_back(std::make_unique<TFieldDef>(this, name, type, size, required, Count() + 1));
  Changed();
  return items_.back().get();
}

void TFieldDefs::Delete(int index) {
  GetItem(index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TFieldDefs::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(items_[static_cast<size_t>(i)]->GetName(), name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::FindDef(const std::string& name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  TFieldDef* def = FindDef(name);
  if (!def) DatabaseErrorFmt(SFieldNotFound, {name}, dataset_);
  return def;
}

void TFieldDefs::Assign(const TFieldDefs& source) {
  if (&source == this) return;
  BeginUpdate();
  items_.clear();
  for (const auto& def : source.items_) {
    auto copy = std::make_unique<TFieldDef>(this, def->GetName(), def->GetDataType(), def->GetSize(),
                                            def->GetRequired(), def->GetFieldNo());
    copy->SetPrecision(def->GetPrecision());
    items_.push_back(std::move(copy));
  }
  Changed();
  EndUpdate();
}

void TFieldDefs::Update() {
  if (!updated_ && dataset_) dataset_->InitFieldDefs();
}

void TFieldDefs::EndUpdate() {
  if (update_count_ > 0 && --update_count_ == 0 && pending_change_) {
    pending_change_ = false;
    if (dataset_) dataset_->DefChanged(this);
  }
}

void TFieldDefs::Changed() {
  if (internal_update_ > 0) return;
  updated_ = false;
  if (update_count_ > 0) {
    pending_change_ = true;
    return;
  }
  if (dataset_) dataset_->DefChanged(this);
}

}  // namespace qel
