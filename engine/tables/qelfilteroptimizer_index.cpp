// Index query items: the searches one index can answer for a filter, and the
// record lists they produce.
#include "tables/qelfilteroptimizer_index.h"

#include <algorithm>

#include "expressions/qelparserutils_opeval.h"
#include "expressions/qelparserutils_values.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"

namespace qel {

namespace {

constexpr std::string_view kMapPlace = "TIndexDataInterface.MapRelOpToSearchType";
constexpr std::string_view kSeekTypeMsg = "Unexpected seek type in Internal Find";

// These four types go through the round-trip check below instead of a plain type test.
bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftWord || t == ftInteger || t == ftAutoInc;
}

// Whether `v` converts to `type` without change (see IsSearchableValue).
bool ValueFitsField(const TVariant& v, TFieldType type) {
  // A null, empty or array value never fits a single field, so it is never searched directly.
  if (VarIsEmptyOrNull(v) || VarIsArray(v)) return false;
  try {
    switch (type) {
      case ftString:
        return VarIsStr(v);
      case ftBoolean:
        return VarIsBoolValue(v);
      case ftFloat:
      case ftCurrency:
        return VarIsNumberValue(v) || VarIsDateValue(v);
      case ftDate:
      case ftTime:
      case ftDateTime:
        // Temporal fields take numbers and dates, but only when the value is a valid date-time.
        return (VarIsNumberValue(v) || VarIsDateValue(v)) && IsValidDateTimeValue(v.AsDateTime());
      default:
        break;
    }
    // An integer field takes a number only if converting it to the field's type gives back an
    // equal value. 3.0 fits ftInteger; 3.5 becomes a different integer, so the comparison is not
    // 0.
    if (!IsIntegerType(type) || !VarIsNumberValue(v)) return false;
    TVariant converted;
    switch (type) {
      case ftSmallint:
        converted = TVariant::FromSmallint(v.AsSmallint());
        break;
      case ftWord:
        converted = TVariant::FromWord(v.AsWord());
        break;
      default:
        converted = TVariant::FromInteger(v.AsInteger());
        break;
    }
    return VarCompareValues(converted, v) == 0;
  } catch (const Exception&) {
    return false;  // out of the type's range: no stored value can equal it
  }
}

// Gives the value itself, or an array's first element, or null for an empty array. The null checks
// judge a multi-field key by its leading value.
const TVariant& FirstValue(const TVariant& value) {
  static const TVariant kNull = TVariant::Null();
  if (!VarIsArray(value)) return value;
  return value.ArrayCount() > 0 ? value.ArrayItem(0) : kNull;
}

}  // namespace

// ---- TIndexDataInterface ----

TIndexDataInterface::TIndexDataInterface(TBTree* tree, std::string indexName)
    : tree_(tree), index_name_(std::move(indexName)) {
  QEL_ASSERT(tree_ != nullptr, "Index interface without a tree");
}

// Gives ftUnknown for an index with no key fields. Search direction and null handling depend only
// on the first key field.
TFieldType TIndexDataInterface::FirstFieldType() const {
  const TKeyFields& k = tree_->GetKeyFields();
  return k.Count() > 0 ? k.GetItems(0)->GetDataType() : ftUnknown;
}

bool TIndexDataInterface::FirstFieldDescending() const {
  const TKeyFields& k = tree_->GetKeyFields();
  return k.Count() > 0 && k.GetItems(0)->GetDescending();
}

bool TIndexDataInterface::FirstFieldIsString() const {
  return FirstFieldType() == ftString;
}

bool TIndexDataInterface::FirstFieldCaseInsensitive() const {
  const TKeyFields& k = tree_->GetKeyFields();
  return k.Count() > 0 && k.GetItems(0)->GetCaseInsensitive();
}

// A single value is checked against the first key field. An array gives leading key fields in
// order; it may not be longer than the key, and none of its fields may be hidden. A 2-element
// array on a 3-field key checks fields 0 and 1.
bool TIndexDataInterface::IsSearchableValue(const TVariant& value) const {
  const TKeyFields& k = tree_->GetKeyFields();
  if (!VarIsArray(value)) return k.Count() > 0 && ValueFitsField(value, k.GetItems(0)->GetDataType());
  const int n = value.ArrayCount();
  if (n == 0 || n > k.Count()) return false;
  for (int i = 0; i < n; ++i) {
    const TKeyFieldItem* f = k.GetItems(i);
    if (f->GetHidden() || !ValueFitsField(value.ArrayItem(i), f->GetDataType())) return false;
  }
  return true;
}

// Picks the direction of the first search. A descending first field mirrors GT with LT and GE with
// LE. Equality-like operators seek with stLE, which ListRange uses to find the high end first.
TIndexSearchType TIndexDataInterface::MapRelOpToSearchType(TQelExprOperator op, bool descending) {
  switch (op) {
    case qeoISBLANK:
      return descending ? stGE : stLE;
    case qeoNOTBLANK:
    case qeoGT:
      return descending ? stLT : stGT;
    case qeoEQ:
    case qeoNE:
    case qeoIN:
    case qeoLIKE:
      return stLE;
    case qeoLT:
      return descending ? stGT : stLT;
    case qeoGE:
      return descending ? stLE : stGE;
    case qeoLE:
      return descending ? stGE : stLE;
    default:
      QelDatabaseError(kErrInternal, kMapPlace, kSeekTypeMsg);
  }
}

// Picks the flag that CreateKeyBuffer gives to the key fields after the supplied ones. Like the
// search type, it flips with a descending first field.
TFieldComparisonValue TIndexDataInterface::MapRelOpToComparisonValue(TQelExprOperator op, bool descending) {
  switch (op) {
    case qeoEQ:
    case qeoNE:
    case qeoIN:
    case qeoLIKE:
      return fcForceEOF;
    case qeoLT:
    case qeoGE:
      return descending ? fcForceEOF : fcForceBOF;
    case qeoISBLANK:
    case qeoNOTBLANK:
    case qeoGT:
    case qeoLE:
      return descending ? fcForceBOF : fcForceEOF;
    default:
      QelDatabaseError(kErrInternal, kMapPlace, kSeekTypeMsg);
  }
}

// Takes the text up to the first % or _ and removes trailing spaces: 'ab c%' gives 'ab c', 'ab %x'
// gives 'ab', and '%x' gives the empty text.
std::string TIndexDataInterface::LikePatternPrefix(const std::string& pattern) {
  std::string prefix = pattern.substr(0, std::min(pattern.size(), pattern.find_first_of("%_")));
  while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
  return prefix;
}

// An empty prefix stays empty; otherwise MakePartialKeyUpperBound gives the high bound used for
// prefix matches.
std::string TIndexDataInterface::ConvertStringForPartialMatch(TQelExprOperator op, const std::string& text) {
  const std::string prefix = op == qeoLIKE ? LikePatternPrefix(text) : text;
  return prefix.empty() ? prefix : MakePartialKeyUpperBound(prefix);
}

void TIndexDataInterface::CreateKeyBuffer(TFieldComparisonValue comparisonValue, const TVariant& value) {
  const int count = tree_->GetKeyFields().Count();
  // Leading fields are those the value supplies, at least 1. Only later fields get
  // comparisonValue: a 3-field key with a 2-element value gives fcDefault, fcDefault,
  // comparisonValue. The vector is sized for a longer array too.
  const int leading = VarIsArray(value) ? std::max(1, value.ArrayCount()) : 1;
  TFieldComparisonFlags flags(static_cast<size_t>(std::max(count, leading)), fcDefault);
  for (int i = leading; i < count; ++i) flags[static_cast<size_t>(i)] = comparisonValue;
  tree_->ConstructKeyBufFromVariants(value, &flags);
}

bool TIndexDataInterface::Search(TIndexSearchType type, TFieldComparisonValue flag, const TVariant& value) {
  CreateKeyBuffer(flag, value);
  // Success means IndexSearch returned 0; the tree's cursor then stands on the found key for the
  // walk.
  return tree_->IndexSearch(type) == 0;
}

void TIndexDataInterface::ListFromCursor(TIndexSearchType type, uint32_t endAddress, TCompoundList& list) {
  std::vector<TMatchingRecord> found;
  // Walks from the current key, ending at the record at endAddress; an stEQ walk is done as stGE.
  tree_->ListMatchingRecords(nullptr, 0, endAddress, type == stEQ ? stGE : type, true, found);
  for (const TMatchingRecord& m : found) list.Add(static_cast<std::intptr_t>(m.RecAddr), m.RecNo);
}

// Seeks the last key at or below `last`, then remembers that key and its record. It then seeks the
// first key at or above `first` and walks between the two.
void TIndexDataInterface::ListRange(const TVariant& last, const TVariant& first, TCompoundList& list) {
  if (!Search(stLE, fcForceEOF, last)) return;
  remembered_.assign(static_cast<size_t>(tree_->GetMaximumKeySize()) + 1, 0);
  tree_->CopyKey(tree_->GetCurrentKeyBuf(), remembered_.data());
  const uint32_t lastAddress = tree_->GetRecAddr();
  if (!Search(stGE, fcForceBOF, first)) return;
  // A start key sorting after the remembered end key means the range is empty, for example first =
  // 7 and last = 5 in an ascending index.
  if (tree_->CompareKeys(0, nullptr, nullptr, tree_->GetCurrentKeyBuf(), remembered_.data()) > 0) return;
  ListFromCursor(stGE, lastAddress, list);
}

void TIndexDataInterface::ListNulls(TCompoundList& list) {
  const bool desc = FirstFieldDescending();
  const TIndexSearchType type = MapRelOpToSearchType(qeoISBLANK, desc);
  if (Search(type, MapRelOpToComparisonValue(qeoISBLANK, desc), TVariant::Null()))
    ListFromCursor(type, 0, list);
}

// Tells whether a null field value satisfies `op` against `value`, so that lists gain exactly the
// null records the evaluator would accept. For IN only a null leading value matches, and only
// while nulls are not excluded.
bool TIndexDataInterface::NullsSatisfy(TQelExprOperator op, const TVariant& value) const {
  const TVariant& v = FirstValue(value);
  if (op == qeoIN) return VarIsNullValue(v) && !exclude_relop_nulls_;
  if (FirstFieldIsString() && VarIsStr(v)) {
    // The evaluator compares a null string as the empty text.
    return TQelOpEvaluator::ApplyRelop(op, VarToText(v).empty() ? 0 : -1);
  }
  // Other types follow the evaluator's null comparison with the same exclusion switch.
  return TQelOpEvaluator().EvaluateRelopExprAsBoolean(op, TVariant::Null(), v, exclude_relop_nulls_);
}

void TIndexDataInterface::GetRecordList(TQelExprOperator op, const TVariant& value, bool partial,
                                        TCompoundList& list) {
  list.Clear();
  const bool desc = FirstFieldDescending();
  // Prefix matching applies only to a string value against a string first key field.
  const bool prefix = partial && FirstFieldIsString() && VarIsStr(value);
  switch (op) {
    case qeoISBLANK:
      ListNulls(list);
      return;
    case qeoNOTBLANK: {
      const TIndexSearchType type = MapRelOpToSearchType(op, desc);
      if (Search(type, MapRelOpToComparisonValue(op, desc), TVariant::Null())) ListFromCursor(type, 0, list);
      return;
    }
    case qeoEQ:
    case qeoNE:
    case qeoIN:
    case qeoLIKE: {
      // IN with a null leading value has no key range; it can only match the null records.
      if (op == qeoIN && VarIsNullValue(FirstValue(value))) {
        if (NullsSatisfy(qeoIN, value)) ListNulls(list);
        return;
      }
      // LIKE ranges from the pattern's prefix to that prefix's upper bound. A partial value
      // changes only the high end. Otherwise both ends are the value, giving an exact key range.
      TVariant low = value, high = value;
      if (op == qeoLIKE) {
        low = TVariant(LikePatternPrefix(VarToText(value)));
        high = TVariant(ConvertStringForPartialMatch(op, VarToText(value)));
      } else if (prefix) {
        high = TVariant(ConvertStringForPartialMatch(op, VarToText(value)));
      }
      // The high end of the values lies last in an ascending index, first in a descending one.
      if (desc)
        ListRange(low, high, list);
      else
        ListRange(high, low, list);
      // EQ adds the nulls when a null equals the value; with the string value '', ApplyRelop gets
      // 0 and the nulls are added. NE adds them when a null would not satisfy it.
      if (op == qeoEQ || op == qeoNE) {
        // qeoNE lists the records the comparison does not hold for.
        const bool nullsInList = op == qeoEQ ? NullsSatisfy(qeoEQ, value) : !NullsSatisfy(qeoNE, value);
        if (nullsInList) ListNulls(list);
      }
      return;
    }
    case qeoGT:
    case qeoGE:
    case qeoLT:
    case qeoLE: {
      // For LT and LE on a prefix, the key becomes the prefix's upper bound, so texts starting
      // with the prefix fall inside the walk.
      const TVariant key = prefix && (op == qeoLT || op == qeoLE)
                               ? TVariant(ConvertStringForPartialMatch(op, VarToText(value)))
                               : value;
      const TIndexSearchType type = MapRelOpToSearchType(op, desc);
      const bool nullsIn = NullsSatisfy(op, value);
      const bool found = Search(type, MapRelOpToComparisonValue(op, desc), key);
      if (op == qeoGT || op == qeoGE) {
        // The walk ends before the nulls; they are added when they match.
        if (found) ListFromCursor(type, 0, list);
        if (nullsIn) ListNulls(list);
        return;
      }
      if (!found) return;
      if (nullsIn) {
        ListFromCursor(type, 0, list);  // the walk runs through the nulls
        return;
      }
      // A second bound stops the walk at the last value before the nulls.
      remembered_.assign(static_cast<size_t>(tree_->GetMaximumKeySize()) + 1, 0);
      tree_->CopyKey(tree_->GetCurrentKeyBuf(), remembered_.data());
      const uint32_t endAddress = tree_->GetRecAddr();
      const TIndexSearchType second = desc ? stLT : stGT;
      if (!Search(second, desc ? fcForceBOF : fcForceEOF, TVariant::Null())) return;
      const int c = tree_->CompareKeys(0, nullptr, nullptr, tree_->GetCurrentKeyBuf(), remembered_.data());
      // A start beyond the remembered key means no non-null key reaches the bound, so nothing is
      // listed.
      if (second == stGT ? c > 0 : c < 0) return;
      ListFromCursor(second, endAddress, list);
      return;
    }
    default:
      QelDatabaseError(kErrInternal, "TIndexDataInterface.GetRecordList", kSeekTypeMsg);
  }
}

// Seeks the low bound and remembers that key and its record. It then seeks the high bound from the
// other side and walks from the high key back to the low record.
void TIndexDataInterface::GetBetweenRecordList(TQelExprOperator op, const TVariant& low, const TVariant& high,
                                               TCompoundList& list) {
  list.Clear();
  const bool desc = FirstFieldDescending();
  if (Search(MapRelOpToSearchType(op, desc), desc ? fcForceEOF : fcForceBOF, low)) {
    remembered_.assign(static_cast<size_t>(tree_->GetMaximumKeySize()) + 1, 0);
    tree_->CopyKey(tree_->GetCurrentKeyBuf(), remembered_.data());
    const uint32_t endAddress = tree_->GetRecAddr();
    const TIndexSearchType second = desc ? stGE : stLE;
    if (Search(second, desc ? fcForceBOF : fcForceEOF, high)) {
      const int c = tree_->CompareKeys(0, nullptr, nullptr, tree_->GetCurrentKeyBuf(), remembered_.data());
      // An empty range shows as the high key sorting before the low one (after it when
      // descending), as in BETWEEN 9 AND 3.
      if (second == stGE ? c <= 0 : c >= 0) ListFromCursor(second, endAddress, list);
    }
  }
  // Nulls are added only when a null satisfies both GE low and LE high.
  if (NullsSatisfy(qeoGE, low) && NullsSatisfy(qeoLE, high)) ListNulls(list);
}

// ---- TIndexQueryItem / TIndexQueryMgr ----

void TIndexQueryItem::CreateIndexInterface(TBTree* tree) {
  // The item's position in the collection is passed on to its interface.
  interface_ = std::make_unique<TIndexDataInterface>(tree, index_name_);
  interface_->SetItemIndex(GetIndex());
}

// Copies the name and key fields. The source's interface is rebuilt on the same tree, not shared,
// and its null-exclusion switch is carried over. A source of another class falls back to the base
// Assign.
void TIndexQueryItem::Assign(const TCollectionItem& source) {
  const auto* s = dynamic_cast<const TIndexQueryItem*>(&source);
  if (!s) {
    TCollectionItem::Assign(source);
    return;
  }
  index_name_ = s->index_name_;
  key_fields_ = s->key_fields_;
  // Reset first, so a copy of an item without an interface has none.
  interface_.reset();
  if (s->interface_) {
    CreateIndexInterface(s->interface_->GetTree());
    interface_->SetExcludeRelopNulls(s->interface_->GetExcludeRelopNulls());
  }
}

TIndexQueryMgr::TIndexQueryMgr() : TCollection(CollectionItemClass<TIndexQueryItem>()) {}

void TIndexQueryMgr::AddIndexes(TIndexManager& indexes) {
  // The manager takes the index set's string routine; TExprOptimizerMgr::StringCompare then uses
  // it for folding.
  SetDBStringCompare(indexes.GetDBStringCompareFunction());
  for (int i = 0; i < indexes.Count(); ++i) {
    TIndexItem* index = indexes.GetItems(i);
    TIndexQueryItem* item = Add();
    item->SetIndexName(index->GetIndexName());
    // The item keeps pointers to the index's key fields and tree, so the TIndexManager's items
    // must outlive it.
    item->SetKeyFields(&index->KeyFields());
    item->CreateIndexInterface(&index->Tree());
  }
}

TIndexQueryItem* TIndexQueryMgr::FindIndexForFields(const std::vector<std::string>& names,
                                                    bool caseInsensitive) const {
  // Returns the first index whose leading key fields are exactly `names`, in order and not hidden.
  // String fields must also match the requested case-insensitivity. Key (A, B) matches names {A};
  // empty names match nothing.
  if (names.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    TIndexQueryItem* item = GetItems(i);
    const TKeyFields* keys = item->GetKeyFields();
    // Without stored key fields, the interface tree's key fields are used.
    if (!keys && item->GetIndexInterface()) keys = &item->GetIndexInterface()->GetTree()->GetKeyFields();
    if (!keys || keys->Count() < static_cast<int>(names.size())) continue;
    bool match = true;
    for (size_t n = 0; n < names.size() && match; ++n) {
      const TKeyFieldItem* k = keys->GetItems(static_cast<int>(n));
      match = !k->GetHidden() && SameText(k->GetFieldName(), names[n]) &&
              (k->GetDataType() != ftString || k->GetCaseInsensitive() == caseInsensitive);
    }
    if (match) return item;
  }
  return nullptr;
}

}  // namespace qel
