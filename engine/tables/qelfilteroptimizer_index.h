// The indexes a filter may be served by: one TIndexQueryItem per index of the
// table (TIndexQueryMgr), each with a TIndexDataInterface that lists the
// records matching one comparison by searching the index's B-tree.
//
// Search keys. A value (or the elements of a variant array, one per leading
// key field) fills the leading key fields; every further key field gets one
// comparison flag, so that the key sorts before (fcForceBOF) or after
// (fcForceEOF) every key that agrees on the leading fields. Search types and
// flags by operator (ascending first key field / descending first key field):
//
//   operator                   ascending        descending
//   qeoISBLANK                 stLE  EOF        stGE  BOF
//   qeoNOTBLANK                stGT  EOF        stLT  BOF
//   qeoEQ qeoNE qeoIN qeoLIKE  stLE  EOF        stLE  EOF   (a range: see below)
//   qeoGT                      stGT  EOF        stLT  BOF
//   qeoLT                      stLT  BOF        stGT  EOF
//   qeoGE                      stGE  BOF        stLE  EOF
//   qeoLE                      stLE  EOF        stGE  BOF
//
// A range (EQ, NE, IN, LIKE) is searched twice: stLE with flag EOF for its
// last key in index order, then stGE with flag BOF for its first; it is empty
// unless the first lies at or before the last. The records are listed by
// walking the leaf chain from the cursor (backwards for stLT/stLE) up to and
// including the remembered record, without comparing keys.
//
// Partial strings. A prefix P (a constant whose trailing "*" was removed, or
// the text of a LIKE pattern before its first "%" or "_", trailing blanks
// removed) covers the keys from P up to MakePartialKeyUpperBound(P) (P with
// byte 0xFF appended, which sorts after every text starting with P under both
// sort orders). The upper bound in value order is used where the search looks
// for the high end of the values: LT, LE, and the high end of a range.
//
// Nulls. The index order puts null keys before every value (after them on a
// descending first field). A list holds exactly the records for which the
// evaluator finds the comparison true (qeoNE: for which it is not true, the
// list is inverted later), so null keys are taken in or left out by the
// evaluator's rule (qelexprevaluator.h): for a string field a null compares as
// the empty text, whatever ExcludeRelopNulls says; for other fields a null is
// below every value (Null < c and Null <> c are true) unless ExcludeRelopNulls
// makes every comparison with a null unknown. IN compares with variant
// equality: a null key matches only a null item, and only without
// ExcludeRelopNulls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "expressions/qelparserutils_expr.h"
#include "platform/rtl/collection.h"
#include "platform/rtl/variant.h"
#include "storage/qelcommon_containers.h"
#include "tables/qelindexunit_btree.h"
#include "tables/qelindexunit_indexmgr.h"

namespace qel {

class TIndexDataInterface : public TObject {
 public:
  // `tree` is not owned and must outlive the interface.
  TIndexDataInterface(TBTree* tree, std::string indexName);

  TBTree* GetTree() const { return tree_; }
  const std::string& GetIndexName() const { return index_name_; }
  bool GetExcludeRelopNulls() const { return exclude_relop_nulls_; }
  void SetExcludeRelopNulls(bool b) { exclude_relop_nulls_ = b; }
  int GetItemIndex() const { return item_index_; }
  void SetItemIndex(int i) { item_index_ = i; }

  // The first key field (ftUnknown for an index without key fields).
  TFieldType FirstFieldType() const;
  bool FirstFieldDescending() const;
  bool FirstFieldIsString() const;
  bool FirstFieldCaseInsensitive() const;

  // Whether `value` can be searched for exactly in the leading key fields: a
  // text for a string field, a number for a numeric field, a number or date
  // for a date field, a boolean for a boolean field, converting to the
  // field's stored type without change (3.5 is no integer). A variant array
  // is checked element by element. Never raises.
  bool IsSearchableValue(const TVariant& value) const;

  // Replaces `list` by the records (address, record number) for which the
  // comparison `field op value` holds (qeoNE: does not hold), in index
  // order; ISBLANK/NOTBLANK take no value. `partial`: the value is a prefix
  // (a string constant with a partial length). qeoLIKE: `value` is the
  // pattern; the list is a superset of the matches. REQUIRES: the value is
  // searchable (IsSearchableValue) or Null (only for qeoIN), and the index's
  // root and depth are current.
  void GetRecordList(TQelExprOperator op, const TVariant& value, bool partial, TCompoundList& list);
  // Replaces `list` by the records with low <= field <= high. `op` is the
  // operator of the lower side (qeoGE).
  void GetBetweenRecordList(TQelExprOperator op, const TVariant& low, const TVariant& high,
                            TCompoundList& list);
  // Builds the tree's search key from `value` with `comparisonValue` on every
  // key field after the ones the value fills.
  void CreateKeyBuffer(TFieldComparisonValue comparisonValue, const TVariant& value);
  // The search type of the table above; 8581 "Unexpected seek type in
  // Internal Find" for an operator without one.
  static TIndexSearchType MapRelOpToSearchType(TQelExprOperator op, bool descending);
  // The flag of the further key fields for `op` (table above).
  static TFieldComparisonValue MapRelOpToComparisonValue(TQelExprOperator op, bool descending);
  // The high end of the values a prefix covers: for qeoLIKE the pattern's
  // text before its first "%" or "_" with trailing blanks removed, for other
  // operators the text itself; then, unless empty, byte 0xFF appended.
  static std::string ConvertStringForPartialMatch(TQelExprOperator op, const std::string& text);
  // The prefix of a LIKE pattern: its text before the first "%" or "_",
  // trailing blanks removed.
  static std::string LikePatternPrefix(const std::string& pattern);

 private:
  // Searches `value` (flag for the further fields) with `type`; true when found.
  bool Search(TIndexSearchType type, TFieldComparisonValue flag, const TVariant& value);
  // Appends the records from the cursor in the direction of `type` up to and
  // including `endAddress` (0: to the end of the chain).
  void ListFromCursor(TIndexSearchType type, uint32_t endAddress, TCompoundList& list);
  // The records whose keys lie between `first` and `last` (in index order).
  void ListRange(const TVariant& last, const TVariant& first, TCompoundList& list);
  // The records whose first key field is null.
  void ListNulls(TCompoundList& list);
  // Whether a null key satisfies `field op value` for the evaluator.
  bool NullsSatisfy(TQelExprOperator op, const TVariant& value) const;

  TBTree* tree_;
  std::string index_name_;
  bool exclude_relop_nulls_ = false;
  int item_index_ = -1;
  std::vector<uint8_t> remembered_;
};

class TIndexQueryItem : public TCollectionItem {
 public:
  const std::string& GetIndexName() const { return index_name_; }
  void SetIndexName(const std::string& name) { index_name_ = name; }
  // The index's key fields (not owned).
  const TKeyFields* GetKeyFields() const { return key_fields_; }
  void SetKeyFields(const TKeyFields* keyFields) { key_fields_ = keyFields; }
  // A new interface over `tree` (not owned), replacing any earlier one.
  void CreateIndexInterface(TBTree* tree);
  TIndexDataInterface* GetIndexInterface() const { return interface_.get(); }
  // Name, key fields and an interface over the same tree.
  void Assign(const TCollectionItem& source) override;

 private:
  std::string index_name_;
  const TKeyFields* key_fields_ = nullptr;
  std::unique_ptr<TIndexDataInterface> interface_;
};

class TIndexQueryMgr : public TCollection {
 public:
  TIndexQueryMgr();

  TIndexQueryItem* Add() { return static_cast<TIndexQueryItem*>(TCollection::Add()); }
  TIndexQueryItem* GetItems(int i) const { return static_cast<TIndexQueryItem*>(TCollection::GetItems(i)); }
  void SetItems(int i, const TIndexQueryItem& item) { TCollection::SetItems(i, item); }
  // One item per index of `indexes`, in order, over the indexes' own trees;
  // takes the manager's string routine.
  void AddIndexes(TIndexManager& indexes);
  // The first index, in order, with at least as many key fields as `names`,
  // whose leading key fields bear the names in order (compared
  // case-insensitively) and whose string key fields among them have
  // CaseInsensitive == `caseInsensitive`; nullptr when none.
  TIndexQueryItem* FindIndexForFields(const std::vector<std::string>& names, bool caseInsensitive) const;
  // The string routine of the table's sort order (DBANSICompareStrings when
  // unset).
  TDBStringCompare GetDBStringCompare() const { return string_compare_; }
  void SetDBStringCompare(TDBStringCompare f) { string_compare_ = f ? f : DBANSICompareStrings; }

 private:
  TDBStringCompare string_compare_ = DBANSICompareStrings;
};

}  // namespace qel
