// TIndexDefs: a dataset's index definitions and finding an index for fields.
#include "platform/db/indexdefs.h"

#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/dbconsts.h"
#include "platform/rtl/collation.h"

namespace qel {

namespace {
// The names of a ";"-separated list, trimmed and upper-cased (ASCII), blanks dropped.
std::vector<std::string> SplitNames(const std::string& names) {
  // Trace for "Name;;city ": the segments are "Name", "" and "city ", giving ["NAME", "CITY"]. An
  // empty or all-blank string gives an empty list.
  std::vector<std::string> out;
  size_t start = 0;
  // The test is <= rather than < so that the segment after the last ";" (or the only segment when
  // there is none) is still read. After the final segment, start passes the size and the loop
  // ends.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = AnsiUpperCase(Trim(names.substr(start, end - start)));
    if (!name.empty()) out.push_back(std::move(name));
    start = end + 1;
  }
  return out;
}

// The comparison is exact, so both lists must already be upper-cased by SplitNames.
bool Contains(const std::vector<std::string>& list, const std::string& name) {
  for (const std::string& s : list)
    if (s == name) return true;
  return false;
}
}  // namespace

TIndexDefs* TIndexDef::Defs() const {
  return static_cast<TIndexDefs*>(GetCollection());
}

void TIndexDef::SetName(const std::string& name) {
  // An exact repeat returns before the duplicate check and without a change notification.
  if (name == name_) return;
  // Empty names and definitions outside a collection skip the duplicate check, so several unnamed
  // indexes may coexist.
  if (TIndexDefs* defs = Defs(); defs && !name.empty()) {
    const int other = defs->IndexOf(name);
    // IndexOf may find this same item when only the case changes, as with "Idx" to "IDX". That is
    // not a duplicate.
    if (other >= 0 && other != GetIndex()) DatabaseErrorFmt(SDuplicateIndexName, {name});
  }
  name_ = name;
  Changed(false);
}

void TIndexDef::SetFields(const std::string& fields) {
  fields_ = fields;
  Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions options) {
  options_ = options;
  Changed(false);
}

void TIndexDef::SetCaseInsFields(const std::string& fields) {
  case_ins_fields_ = fields;
  Changed(false);
}

void TIndexDef::SetDescFields(const std::string& fields) {
  desc_fields_ = fields;
  Changed(false);
}

void TIndexDef::SetExpression(const std::string& expression) {
  expression_ = expression;
  Changed(false);
}

void TIndexDef::SetSource(const std::string& source) {
  source_ = source;
  Changed(false);
}

void TIndexDef::Assign(const TCollectionItem& source) {
  const auto* def = dynamic_cast<const TIndexDef*>(&source);
  if (!def) {
    TCollectionItem::Assign(source);
    return;
  }
  // Members are copied directly rather than through the setters. This skips the duplicate-name
  // check and gives one Changed call instead of seven.
  name_ = def->name_;
  fields_ = def->fields_;
  options_ = def->options_;
  case_ins_fields_ = def->case_ins_fields_;
  desc_fields_ = def->desc_fields_;
  expression_ = def->expression_;
  source_ = def->source_;
  Changed(false);
}

TIndexDefs::TIndexDefs(TDataSet* dataset)
    : TCollection(CollectionItemClass<TIndexDef>(), dataset), dataset_(dataset) {}

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  // The check runs before TCollection::Add, so a duplicate raises before any item is created.
  if (!name.empty() && IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, {name});
  BeginUpdate();
  TIndexDef* def;
  try {
    def = static_cast<TIndexDef*>(TCollection::Add());
    def->SetName(name);
    def->SetFields(fields);
    def->SetOptions(options);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

int TIndexDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiSameText(GetItem(i)->GetName(), name)) return i;
  return -1;
}

TIndexDef* TIndexDefs::FindIndexDef(const std::string& name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : GetItem(i);
}

TIndexDef* TIndexDefs::Find(const std::string& name) const {
  TIndexDef* def = FindIndexDef(name);
  if (!def) DatabaseErrorFmt(SIndexNotFound, {name}, dataset_);
  return def;
}

// Take fields "city;name": an index on "CITY;NAME;ZIP" is kept as the leading match, a later one
// on "City;Name" is returned at once, and without that one the first is returned.
TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) const {
  const std::vector<std::string> wanted = SplitNames(fields);
  if (wanted.empty()) return nullptr;
  TIndexDef* leading = nullptr;
  for (int i = 0; i < Count(); ++i) {
    TIndexDef* def = GetItem(i);
    if (def->GetOptions().Contains(ixExpression)) continue;
    const std::vector<std::string> have = SplitNames(def->GetFields());
    // An index with fewer fields than requested cannot cover them.
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (size_t k = 0; k < wanted.size() && match; ++k) match = have[k] == wanted[k];
    if (!match) continue;
    // An index with ixCaseInsensitive covers every field. Otherwise each requested field must
    // appear in its CaseInsFields.
    if (caseInsensitive && !def->GetOptions().Contains(ixCaseInsensitive)) {
      const std::vector<std::string> ci = SplitNames(def->GetCaseInsFields());
      bool all = true;
      for (const std::string& name : wanted) all = all && Contains(ci, name);
      if (!all) continue;
    }
    // An exact-length match wins even over an earlier prefix match.
    if (have.size() == wanted.size()) return def;
    if (!leading) leading = def;
  }
  return leading;
}

void TIndexDefs::Update() {
  if (!updated_ && dataset_) {
    // While the count is positive, Update(TCollectionItem*) ignores changes. This keeps the
    // dataset's own rebuild from clearing updated_ and calling DefChanged again.
    ++internal_update_;
    try {
      dataset_->UpdateIndexDefs();
    } catch (...) {
      // The count is restored on failure, and updated_ stays false so a later Update retries.
      --internal_update_;
      throw;
    }
    --internal_update_;
    updated_ = true;
  }
}

void TIndexDefs::Update(TCollectionItem*) {
  if (internal_update_ > 0) return;
  updated_ = false;
  if (dataset_) dataset_->DefChanged(this);
}

}  // namespace qel
