// A table with several indexes in a temporary database, a row provider over
// its records, and the two ways of answering a filter condition: evaluating it
// on every record, and the optimizer's index searches followed by the
// evaluation of whatever the level leaves open.
//
// Table "items" (one per sort order), every field but ID nullable:
//   ID Integer  Age Integer  Name String(12)  Code String(8)  Price Float
//   Born Date   Qty Integer (no index)
// Indexes, in this order:
//   ixID        ID, primary unique
//   ixAge       Age
//   ixName      Name
//   ixNameCI    Name, case-insensitive, keys of minimal length
//   ixCodeDesc  Code, descending
//   ixCodeAgeCI Code case-insensitive, Age descending
//   ixPriceDesc Price, descending
//   ixBorn      Born
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "expressions/qelexprevaluator.h"
#include "expressions/qelexprparser.h"
#include "expressions/qelparserutils_preparser.h"
#include "storage/qeldisk_diskmgr.h"
#include "tables/qelfilteroptimizer.h"
#include "tables/qeltablemgrunit_catalog.h"

namespace qel::test {

struct ItemRow {
  int32_t id = 0;
  std::optional<int32_t> age;
  std::optional<std::string> name;
  std::optional<std::string> code;
  std::optional<double> price;
  std::optional<double> born;  // date number
  std::optional<int32_t> qty;
};

// Eleven rows with nulls in every nullable field, empty texts, texts that
// differ only in case, and texts continuing a prefix with a Cyrillic letter,
// a "~", a "ÿ", a blank and a "_":
//   ID Age  Name    Code   Price Born (days after 2020-01-01) Qty
//   1  3    Smith   ab     1.5   0   1
//   2  10   SMITH   AB     2.0   4   2
//   3  15   smyth   abc    null  31  null
//   4  20   A       b      -1.0  null 3
//   5  null abж     abж    3.0   2   4
//   6  30   ''      ''     0.5   1   5
//   7  null null    null   null  null null
//   8  30   ab~     ab_x   2.5   60  6
//   9  5    abÿ     ab x   1.0   0   7
//   10 12   Ab      Ab     2.0   3   8
//   11 25   b       null   4.0   5   9
const std::vector<ItemRow>& SmallItemRows();

// Field values by FieldIndex from cached record images.
class TImageProvider : public TQelExprDataProvider {
 public:
  TImageProvider(const TInternalFields& fields, TDBStringCompare cmp);
  void GetDataAsVariant(int32_t fieldIndex, TVariant& value) override;
  bool MoveToRecord(uint32_t address) override;
  void SetRecords(const std::map<uint32_t, std::vector<uint8_t>>* records) { records_ = records; }

 private:
  const TInternalFields& fields_;
  const std::map<uint32_t, std::vector<uint8_t>>* records_ = nullptr;
  const uint8_t* current_ = nullptr;
};

// A database file in a fresh temporary folder (removed afterwards) with the
// table "items" of one sort order.
class ItemsTable {
 public:
  explicit ItemsTable(TSortOrder order);
  ~ItemsTable();

  uint32_t Add(const ItemRow& row);
  // Reads every record back into the cache the provider serves.
  void Load();

  TSortOrder Order() const { return order_; }
  TTableStore& Store() { return table_->Store(); }
  TImageProvider& Provider() { return *provider_; }
  const TTableList& Tables() const { return tables_; }
  // Every record: address and its position in ixID.
  const TCompoundList& AllRecords() const { return all_; }
  std::vector<uint32_t> AllAddresses() const;

 private:
  TSortOrder order_;
  std::string dir_;
  std::unique_ptr<TDiskMgr> disk_;
  std::unique_ptr<TTableCatalog> catalog_;
  std::unique_ptr<TCatalogTable> table_;
  std::map<uint32_t, std::vector<uint8_t>> records_;
  std::unique_ptr<TImageProvider> provider_;
  TTableList tables_;
  TCompoundList all_;
};

// Adds the rows, loads the table, and returns the ID of every record address.
std::map<uint32_t, int32_t> AddRows(ItemsTable& table, const std::vector<ItemRow>& rows);

struct FilterSwitches {
  bool caseInsensitive = false;
  bool partial = false;  // a string constant ending in "*" is a prefix
  bool excludeNulls = false;
};

// One parsed condition (the parser owns the tree).
class ParsedCondition {
 public:
  ParsedCondition(const ItemsTable& table, const std::string& text, const FilterSwitches& sw);
  bool Ok() const { return ok_; }
  std::string Error() const { return parser_.GetErrorMsg(); }
  TQelExprNode* Root() const { return parser_.GetRoot(); }

 private:
  TQelPreParser pp_;
  TQelExprParser parser_;
  bool ok_ = false;
};

// What one way of answering a condition gave.
struct FilterAnswer {
  TQelFilterOptimisationLevel level = olNone;
  std::vector<uint32_t> indexList;    // the optimizer's list (olPartial, olFull)
  std::vector<uint32_t> rows;         // the records that pass, sorted
  std::vector<std::string> requests;  // "operator index" per index search
};

// Evaluates the condition on every record. String constants are prepared as
// the evaluator expects (upper-cased by the sort order's case folding for a
// case-insensitive filter; a trailing "*" taken as a prefix for a partial one).
std::vector<uint32_t> ScanAnswer(ItemsTable& table, const std::string& text, const FilterSwitches& sw);
// The optimizer's answer, driven as a filter drives it.
FilterAnswer OptimizedAnswer(ItemsTable& table, const std::string& text, const FilterSwitches& sw);

}  // namespace qel::test
