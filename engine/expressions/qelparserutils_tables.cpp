// The table list: the tables and fields an expression may name, and finding them.
#include "expressions/qelparserutils_tables.h"

#include "platform/rtl/sysutils.h"

namespace qel {

// Scans in insertion order, so the first field of a duplicated name wins, unlike the last-first
// table searches.
const TQelExprFieldDef* TQelExprFields::FindField(std::string_view name) const {
  for (const TQelExprFieldDef& f : items_)
    if (SameText(f.FieldName, name)) return &f;
  return nullptr;
}

TFieldType TTableNameItem::GetFieldType(std::string_view name) const {
  const TQelExprFieldDef* f = TableFields.FindField(name);
  return f ? f->DataType : ftUnknown;
}

int32_t TTableNameItem::GetFieldSize(std::string_view name) const {
  const TQelExprFieldDef* f = TableFields.FindField(name);
  return f ? f->FieldSize : 0;
}

// Each item lives in its own unique_ptr, so a returned pointer stays valid across later Adds.
TTableNameItem* TTableList::Add() {
  items_.push_back(std::make_unique<TTableNameItem>());
  return items_.back().get();
}

TTableNameItem* TTableList::Add(const TTableNameItem& item) {
  TTableNameItem* n = Add();
  n->Assign(item);
  return n;
}

// Deep copy: every item is copied into a new item of this list.
void TTableList::Assign(const TTableList& other) {
  items_.clear();
  for (const auto& i : other.items_) Add(*i);
}

TTableNameItem* TTableList::FindTable(std::string_view name) const {
  // With several tables an empty name matches only an item whose names are empty. With one table
  // it returns that table, whatever its names.
  if (name.empty() && items_.size() == 1) return items_.front().get();
  // An item matches on its correlation name or on its table name. With tables t a and t, searching
  // "t" returns the later one.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (SameText((*it)->CorrelationName, name) || SameText((*it)->TableName, name)) return it->get();
  return nullptr;
}

TTableNameItem* TTableList::FindTableName(std::string_view name) const {
  if (name.empty() && items_.size() == 1) return items_.front().get();
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (SameText((*it)->TableName, name)) return it->get();
  return nullptr;
}

TTableNameItem* TTableList::FindTableAndCorrelationName(std::string_view table,
                                                        std::string_view correlation) const {
  // Both names must match, case-insensitively.
  if (table.empty() && items_.size() == 1) return items_.front().get();
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (SameText((*it)->TableName, table) && SameText((*it)->CorrelationName, correlation)) return it->get();
  return nullptr;
}

// There is no one-table shortcut; when two tables have the field, for example ID, the later one is
// returned.
TTableNameItem* TTableList::FindTableForField(std::string_view field) const {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if ((*it)->TableFields.FindField(field)) return it->get();
  return nullptr;
}

void TTableList::MergeLists(const TTableList& a, const TTableList& b) {
  // Built in a copy, so this list may itself be a or b. Items of a keep their own contents, and
  // duplicates within b collapse too, since each is checked against the result built so far.
  TTableList result(a);
  for (const auto& i : b.items_) {
    bool present = false;
    for (const auto& r : result.items_)
      present = present ||
                (SameText(r->TableName, i->TableName) && SameText(r->CorrelationName, i->CorrelationName));
    if (!present) result.Add(*i);
  }
  Assign(result);
}

}  // namespace qel
