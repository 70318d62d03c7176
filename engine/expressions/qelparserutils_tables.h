// The table list: which tables (and their fields) an expression may name.
//
// Searches are case-insensitive and scan from the last item to the first;
// the first hit wins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/fieldtypes.h"

namespace qel {

// What the expression layer needs to know of a field: the table and dataset
// layers fill these from their own field definitions.
struct TQelExprFieldDef {
  std::string FieldName;
  TFieldType DataType = ftUnknown;
  // Writeable size: the declared length of a string, the data width otherwise.
  int32_t FieldSize = 0;
  // The field's logical position, the index by which a data provider reads it.
  int32_t FieldIndex = 0;
};

class TQelExprFields {
 public:
  void Add(TQelExprFieldDef def) { items_.push_back(std::move(def)); }
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  const TQelExprFieldDef& operator[](int i) const { return items_[static_cast<size_t>(i)]; }
  // The first field of that name (case-insensitive), or nullptr.
  const TQelExprFieldDef* FindField(std::string_view name) const;

 private:
  std::vector<TQelExprFieldDef> items_;
};

struct TTableNameItem {
  std::string CorrelationName;
  std::string TableName;
  TQelExprFields TableFields;
  bool Memory = false;
  bool MemorySpecified = false;
  bool InCorrelatedSubquery = false;
  int32_t CorrelatedSubqueryID = 0;

  void Assign(const TTableNameItem& source) { *this = source; }
  // ftUnknown / 0 when the field is unknown.
  TFieldType GetFieldType(std::string_view name) const;
  int32_t GetFieldSize(std::string_view name) const;
};

class TTableList {
 public:
  TTableList() = default;
  TTableList(const TTableList& other) { Assign(other); }
  TTableList& operator=(const TTableList& other) {
    if (this != &other) Assign(other);
    return *this;
  }

  TTableNameItem* Add();
  TTableNameItem* Add(const TTableNameItem& item);
  void Assign(const TTableList& other);
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  TTableNameItem* GetItems(int i) const { return items_[static_cast<size_t>(i)].get(); }
  void SetItems(int i, const TTableNameItem& item) { items_[static_cast<size_t>(i)]->Assign(item); }
  TTableNameItem* Last() const { return items_.empty() ? nullptr : items_.back().get(); }

  // Empty name and one table: that table; else the last item whose
  // correlation name or table name equals `name`.
  TTableNameItem* FindTable(std::string_view name) const;
  TTableNameItem* FindTableName(std::string_view name) const;
  TTableNameItem* FindTableAndCorrelationName(std::string_view table, std::string_view correlation) const;
  // The last item whose fields contain `field`.
  TTableNameItem* FindTableForField(std::string_view field) const;
  // This list := a, plus every item of b whose (table, correlation) pair is not yet present.
  void MergeLists(const TTableList& a, const TTableList& b);

 private:
  std::vector<std::unique_ptr<TTableNameItem>> items_;
};

}  // namespace qel
