// Building the optimizer tree: which nodes an index serves, which are fixed,
// and the level of every node (TExprOptimizerMgr::CreateOptimizerTree).
//
// Per node, in this order:
//   1. an index comparison: "field op constant" (op = .. <> > < >= <=),
//      "field IS [NOT] NULL", or "field LIKE 'prefix...'" (a constant string
//      pattern of at least 2 characters not beginning with "%" or "_" whose
//      text before the first wildcard, trailing blanks removed, is not
//      empty), on an index matched for the node's case-insensitivity whose
//      first key field is not a string or has that case-insensitivity, with
//      a constant the index can search for exactly; level olFull, olPartial
//      for a partial constant or LIKE; qeoNE lists the non-matching records
//      (BaseResultInverted);
//   2. a comparison or LIKE of two constants: evaluated once, fixed, olFull;
//   3. "field IN (constants)": for a string field of a case-insensitive node
//      a case-insensitive index (olPartial); otherwise an index matched
//      case-sensitively (olFull), else, for a string field, a
//      case-insensitive one (olPartial). Items that no stored value can equal
//      (3.5 for an integer field, an unknown value) are skipped; an item of
//      another kind than the field (a text for a number) leaves the node to
//      the evaluator;
//   4. IS NULL over a logical node: fixed false; IS NOT NULL over one: fixed
//      true; NOT over one: olNone (evaluated per record);
//   5. AND / OR: children built, then combined (CombineLevels); a boolean
//      constant standing as a condition (the root, or an AND/OR operand) is
//      fixed by its value (Null: false);
//   6. anything else: olNone.
#include "expressions/qelexprevaluator.h"

#include "expressions/qelparserutils_values.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "tables/qelfilteroptimizer_mgr.h"

namespace qel {

namespace {

bool IsStringType(TFieldType t) {
  return t == ftString || t == ftWideString;
}

bool IsOptimizerKind(TQelExprNodeKind k) {
  return k == enkRelOperator || k == enkArithOperator || k == enkLogicalOperator || k == enkNonRelPredicate;
}

bool IsFixedTrue(const TExprOptimizerNode* n) {
  return n && n->ResultType == nrFixedTrue;
}

bool IsFixedFalse(const TExprOptimizerNode* n) {
  return n && n->ResultType == nrFixedFalse;
}

TQelFilterOptimisationLevel LevelOf(const TExprOptimizerNode* n) {
  return n ? n->Level : olNone;
}

// Level and result type of `from`, or olNone when absent.
void TakeOver(TExprOptimizerNode* n, const TExprOptimizerNode* from) {
  n->Level = LevelOf(from);
  n->ResultType = from && from->Level != olNone ? from->ResultType : nrDynamic;
}

// How an IN item is searched.
enum class TItemUse { Search, Skip, Refuse };

TItemUse InItemUse(const TIndexDataInterface& index, const TVariant& v) {
  if (VarIsNullValue(v)) return TItemUse::Search;
  if (VarIsEmptyValue(v)) return TItemUse::Skip;  // unknown: equal to nothing
  if (index.IsSearchableValue(v)) return TItemUse::Search;
  const bool numberKind = VarIsNumberValue(v) || VarIsDateValue(v);
  switch (index.FirstFieldType()) {
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
      // A number no stored value can equal (a fraction, out of range).
      return numberKind ? TItemUse::Skip : TItemUse::Refuse;
    default:
      return TItemUse::Refuse;
  }
}

}  // namespace

std::vector<std::string> OptimizerFieldNames(const TQelExprNode* field) {
  std::vector<std::string> names;
  if (!field || field->Kind != enkField) return names;
  const std::string text = VarToText(field->Data);
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    std::string name =
        Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (name.empty()) return {};
    names.push_back(std::move(name));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

void TExprOptimizerMgr::CreateOptimizerTree(TQelExprNode* root) {
  Clear();
  expr_root_ = root;
  root_ = Build(root, 0);
  // A condition true for every record lists them all: an empty inverted list.
  if (root_ && root_->ResultType == nrFixedTrue) root_->BaseResultInverted = true;
}

TExprOptimizerNode* TExprOptimizerMgr::NewNode(TQelExprNode* node) {
  nodes_.push_back(std::make_unique<TExprOptimizerNode>());
  TExprOptimizerNode* n = nodes_.back().get();
  n->ExprNode = node;
  if (nodes_.size() > 1) nodes_[nodes_.size() - 2]->Next = n;
  return n;
}

TIndexDataInterface* TExprOptimizerMgr::FindIndex(const TQelExprNode* field, bool caseInsensitive) const {
  if (!index_query_mgr_) return nullptr;
  const std::vector<std::string> names = OptimizerFieldNames(field);
  if (names.empty()) return nullptr;
  TIndexQueryItem* item = index_query_mgr_->FindIndexForFields(names, caseInsensitive);
  TIndexDataInterface* index = item ? item->GetIndexInterface() : nullptr;
  if (!index) return nullptr;
  if (index->FirstFieldIsString() && index->FirstFieldCaseInsensitive() != caseInsensitive) return nullptr;
  index->SetExcludeRelopNulls(exclude_relop_nulls_);
  return index;
}

TExprOptimizerNode* TExprOptimizerMgr::Build(TQelExprNode* node, int depth) {
  if (!node) return nullptr;
  if (depth >= kQelMaxExprDepth)
    QelDatabaseError(kErrInvalidExpression, "TExprOptimizerMgr.CreateOptimizerTree", SqelExprTooDeep);
  if (node->Kind == enkConst) {
    // Only a condition position reaches here (the root or an AND/OR operand).
    const bool isBool = VarIsBoolValue(node->Data);
    if (!isBool && !VarIsEmptyOrNull(node->Data)) return nullptr;
    TExprOptimizerNode* n = NewNode(node);
    n->Level = olFull;
    n->ResultType = isBool && VarToBool(node->Data) ? nrFixedTrue : nrFixedFalse;
    return n;
  }
  if (!IsOptimizerKind(node->Kind)) return nullptr;
  TExprOptimizerNode* n = NewNode(node);
  if (TryIndexComparison(n) || TryFixed(n) || TryIndexIn(n)) return n;
  if (node->Kind == enkLogicalOperator && node->Left && !node->Right &&
      node->Left->Kind == enkLogicalOperator) {
    // A logical value is never Null; NOT of a condition is left to the evaluator.
    if (node->Operator == qeoISBLANK || node->Operator == qeoNOTBLANK) {
      n->Level = olFull;
      n->ResultType = node->Operator == qeoISBLANK ? nrFixedFalse : nrFixedTrue;
    }
    return n;
  }
  if (node->Kind == enkLogicalOperator && (node->Operator == qeoAND || node->Operator == qeoOR)) {
    n->Left = Build(node->Left, depth + 1);
    n->Right = Build(node->Right, depth + 1);
    CombineLevels(n);
  }
  return n;
}

bool TExprOptimizerMgr::TryIndexComparison(TExprOptimizerNode* n) {
  const TQelExprNode* x = n->ExprNode;
  const TQelExprNode* field = x->Left;
  const TQelExprNode* value = x->Right;
  if (!field || field->Kind != enkField) return false;
  const bool blank =
      x->Kind == enkLogicalOperator && (x->Operator == qeoISBLANK || x->Operator == qeoNOTBLANK) && !value;
  const bool relop = x->Kind == enkRelOperator && x->Operator >= qeoEQ && x->Operator <= qeoLE && value &&
                     value->Kind == enkConst;
  bool like = false;
  // A pattern with an ESCAPE character (Args[0]) is read by the evaluator only.
  if (x->Kind == enkNonRelPredicate && x->Operator == qeoLIKE && x->ParserToken.Token == qstLike &&
      x->Args.empty() && value && value->Kind == enkConst && IsStringType(field->DataType) &&
      VarIsStr(value->Data)) {
    const std::string pattern = VarToText(value->Data);
    like = pattern.size() >= 2 && pattern[0] != '%' && pattern[0] != '_' &&
           !TIndexDataInterface::LikePatternPrefix(pattern).empty();
  }
  if (!blank && !relop && !like) return false;
  TIndexDataInterface* index = FindIndex(field, x->CaseInsensitiveMatch);
  if (!index) return false;
  if (relop) {
    // The evaluator compares two strings with the string routine and anything
    // else by value: the index must order the values the same way.
    if (index->FirstFieldIsString() != (IsStringType(field->DataType) && IsStringType(value->DataType)))
      return false;
    if (!index->IsSearchableValue(value->Data)) return false;
    // Keys hold at most kMaxANSICompareBytes of a string; a longer constant
    // is compared whole by the evaluator.
    if (VarIsStr(value->Data) && VarToText(value->Data).size() > static_cast<size_t>(kMaxANSICompareBytes))
      return false;
  }
  if (like && !index->FirstFieldIsString()) return false;
  n->IndexData = index;
  n->BaseResultInverted = x->Operator == qeoNE;
  n->Level = like || (relop && value->PartialLength > 0) ? olPartial : olFull;
  return true;
}

bool TExprOptimizerMgr::TryFixed(TExprOptimizerNode* n) {
  const TQelExprNode* x = n->ExprNode;
  if (!x->Left || !x->Right || x->Left->Kind != enkConst || x->Right->Kind != enkConst) return false;
  const bool relop = x->Kind == enkRelOperator && x->Operator >= qeoEQ && x->Operator <= qeoLE;
  const bool like = x->Kind == enkNonRelPredicate && x->Operator == qeoLIKE;
  if (!relop && !like) return false;
  TVariant result;
  try {
    TExprEvaluator evaluator;
    evaluator.SetExcludeRelopNulls(exclude_relop_nulls_);
    evaluator.SetDBStringCompare(StringCompare());
    evaluator.Prepare(nullptr, x);
    evaluator.EvaluateValueExpr(result);
  } catch (const Exception&) {
    return false;  // the evaluator reports it where it evaluates
  }
  n->Level = olFull;
  n->ResultType = VarIsTrue(result) ? nrFixedTrue : nrFixedFalse;
  return true;
}

bool TExprOptimizerMgr::TryIndexIn(TExprOptimizerNode* n) {
  const TQelExprNode* x = n->ExprNode;
  const TQelExprNode* field = x->Left;
  if (x->Kind != enkNonRelPredicate || x->Operator != qeoIN || x->ParserToken.Token != qstIn) return false;
  if (!field || field->Kind != enkField || x->Right || x->Args.empty()) return false;
  for (const TQelExprNode* item : x->Args)
    if (!item || item->Kind != enkConst) return false;
  const bool isString = IsStringType(field->DataType);
  TIndexDataInterface* index = nullptr;
  TQelFilterOptimisationLevel level = olFull;
  if (isString && x->CaseInsensitiveMatch) {
    index = FindIndex(field, true);
    level = olPartial;
  } else {
    index = FindIndex(field, false);
    if (!index && isString) {
      index = FindIndex(field, true);
      level = olPartial;
    }
  }
  if (!index || index->FirstFieldIsString() != isString) return false;
  for (const TQelExprNode* item : x->Args)
    if (InItemUse(*index, item->Data) == TItemUse::Refuse) return false;
  n->IndexData = index;
  n->Level = level;
  return true;
}

void TExprOptimizerMgr::CombineLevels(TExprOptimizerNode* n) {
  const TExprOptimizerNode* a = n->Left;
  const TExprOptimizerNode* b = n->Right;
  n->ResultType = nrDynamic;
  n->Level = olNone;
  const bool bothListed = LevelOf(a) != olNone && LevelOf(b) != olNone;
  if (n->ExprNode->Operator == qeoAND) {
    if (IsFixedFalse(a) || IsFixedFalse(b)) {
      n->Level = olFull;
      n->ResultType = nrFixedFalse;
    } else if (IsFixedTrue(a)) {
      TakeOver(n, b);
    } else if (IsFixedTrue(b)) {
      TakeOver(n, a);
    } else if (bothListed) {
      n->Level = LevelOf(a) == olFull && LevelOf(b) == olFull ? olFull : olPartial;
    } else if (LevelOf(a) != olNone || LevelOf(b) != olNone) {
      n->Level = olPartial;
    }
    return;
  }
  // OR
  if (IsFixedTrue(a) || IsFixedTrue(b)) {
    n->Level = olFull;
    n->ResultType = nrFixedTrue;
  } else if (IsFixedFalse(a)) {
    TakeOver(n, b);
  } else if (IsFixedFalse(b)) {
    TakeOver(n, a);
  } else if (bothListed) {
    n->Level = LevelOf(a) == olFull && LevelOf(b) == olFull ? olFull : olPartial;
  }
}

}  // namespace qel
