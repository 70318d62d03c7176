// Record lists of the optimizer tree: index searches, inversion, and the
// combination along AND and OR.
//
// Only nodes above olNone need a list, and of those only the ones that are
// not fixed: a walk from the root stops at nodes at olNone, at fixed nodes
// and at nodes that use an index (ForEachListedNode).
#include <algorithm>

#include <unordered_set>

#include "expressions/qelparserutils_values.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "tables/qelfilteroptimizer_mgr.h"

namespace qel {

namespace {

uint32_t AddressOf(std::intptr_t entry) {
  return static_cast<uint32_t>(entry);
}

std::unordered_set<uint32_t> AddressSet(const TCompoundList& list) {
  std::unordered_set<uint32_t> set;
  set.reserve(list.List1().size());
  for (std::intptr_t e : list.List1()) set.insert(AddressOf(e));
  return set;
}

// Clears `to` before copying, so `from` must be a different list; Intersect and Unite build into a
// local result first because their `out` may be one of their inputs.
void CopyList(const TCompoundList& from, TCompoundList& to) {
  to.Clear();
  to.List1() = from.List1();
  to.List2() = from.List2();
}

// The entries of `a` whose address is in `b`, walking the smaller list.
void Intersect(const TCompoundList& a, const TCompoundList& b, TCompoundList& out) {
  // On equal sizes `a` counts as the smaller. The result keeps the smaller list's order. For
  // example, with 3 entries in `a` and 5 in `b`, the 5 addresses of `b` go into a set and the 3
  // entries of `a` are tested against it.
  const TCompoundList& small = a.List1().size() <= b.List1().size() ? a : b;
  const TCompoundList& large = &small == &a ? b : a;
  const std::unordered_set<uint32_t> in = AddressSet(large);
  TCompoundList result;
  for (size_t i = 0; i < small.List1().size(); ++i)
    if (in.count(AddressOf(small.List1()[i]))) result.Add(small.List1()[i], small.List2()[i]);
  CopyList(result, out);
}

// The larger list, then every entry of the smaller one not already in it.
void Unite(const TCompoundList& a, const TCompoundList& b, TCompoundList& out) {
  // The larger list's order is kept and new entries are appended. The set also drops repeats
  // within the smaller list. For example, with large {10,20} and small {20,30,30}, the result is
  // {10,20,30}.
  const TCompoundList& small = a.List1().size() <= b.List1().size() ? a : b;
  const TCompoundList& large = &small == &a ? b : a;
  TCompoundList result;
  CopyList(large, result);
  std::unordered_set<uint32_t> in = AddressSet(large);
  for (size_t i = 0; i < small.List1().size(); ++i)
    if (in.insert(AddressOf(small.List1()[i])).second) result.Add(small.List1()[i], small.List2()[i]);
  CopyList(result, out);
}

// True only for a relational node `op` whose right operand is a constant without a partial length,
// so one exact bound of a range.
bool IsBoundOf(const TExprOptimizerNode* n, TQelExprOperator op) {
  const TQelExprNode* x = n ? n->ExprNode : nullptr;
  return x && x->Kind == enkRelOperator && x->Operator == op && x->Right && x->Right->Kind == enkConst &&
         x->Right->PartialLength <= 0;
}

// Element by element and case-insensitive. Lists of different lengths never match.
bool SameNames(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameText(a[i], b[i])) return false;
  return true;
}

}  // namespace

std::string_view OptimisationLevelName(TQelFilterOptimisationLevel level) {
  switch (level) {
    case olPartial:
      return "Partial";
    case olFull:
      return "Full";
    default:
      return "None";
  }
}

TExprOptimizerMgr::TExprOptimizerMgr() : op_evaluator_(std::make_unique<TQelOpEvaluator>()) {}
TExprOptimizerMgr::~TExprOptimizerMgr() = default;

// `nodes_` owns every optimizer node, so the root pointer is dropped together with them.
void TExprOptimizerMgr::Clear() {
  root_ = nullptr;
  expr_root_ = nullptr;
  nodes_.clear();
}

// Calls `f` on a node and then on its children, but stops at olNone nodes. It also stops below
// fixed or index nodes, whose children's lists are never used.
template <class F>
void TExprOptimizerMgr::ForEachListedNode(TExprOptimizerNode* n, F f) const {
  if (!n || n->Level == olNone) return;
  f(n);
  if (n->IsFixed() || n->IndexData) return;
  ForEachListedNode(n->Left, f);
  ForEachListedNode(n->Right, f);
}

void TExprOptimizerMgr::PrepareRecordLists() {
  Prepare(root_);
}

// A node already merged into a range on an earlier Prepare only repeats its range search.
bool TExprOptimizerMgr::PrepareBetween(TExprOptimizerNode* n) {
  if (n->IsBetween) {
    n->IndexData->GetBetweenRecordList(qeoGE, n->BetweenLow, n->BetweenHigh, n->RecordList);
    return true;
  }
  const TQelExprNode* x = n->ExprNode;
  if (x->Kind != enkLogicalOperator || x->Operator != qeoAND) return false;
  TExprOptimizerNode* a = n->Left;
  TExprOptimizerNode* b = n->Right;
  if (!a || !b || !a->IndexData || a->IndexData != b->IndexData) return false;
  // Both sides must be exact, dynamic and not inverted. Otherwise their intersection is not one
  // range.
  if (a->Level != olFull || b->Level != olFull || a->IsFixed() || b->IsFixed()) return false;
  if (a->BaseResultInverted || b->BaseResultInverted) return false;
  const TExprOptimizerNode* low = IsBoundOf(a, qeoGE) ? a : IsBoundOf(b, qeoGE) ? b : nullptr;
  const TExprOptimizerNode* high = IsBoundOf(a, qeoLE) ? a : IsBoundOf(b, qeoLE) ? b : nullptr;
  if (!low || !high || low == high) return false;
  // Both bounds must name the same field list, compared case-insensitively. Otherwise they limit
  // different fields of the same index.
  if (!SameNames(OptimizerFieldNames(low->ExprNode->Left), OptimizerFieldNames(high->ExprNode->Left)))
    return false;
  n->IsBetween = true;
  n->BetweenLow = low->ExprNode->Right->Data;
  n->BetweenHigh = high->ExprNode->Right->Data;
  n->IndexData = a->IndexData;
  // Once its children are detached, the node counts as an index node, so Combine and
  // ForEachListedNode stop at it.
  n->Left = nullptr;
  n->Right = nullptr;
  n->IndexData->GetBetweenRecordList(qeoGE, n->BetweenLow, n->BetweenHigh, n->RecordList);
  return true;
}

void TExprOptimizerMgr::Prepare(TExprOptimizerNode* n) {
  if (!n || n->Level == olNone) return;
  // Cleared even for fixed nodes, so a fixed-true root keeps an empty inverted list for
  // ResetInvertedLists.
  n->RecordList.Clear();
  if (n->IsFixed()) return;
  if (PrepareBetween(n)) return;
  if (n->IndexData) {
    const TQelExprNode* x = n->ExprNode;
    // IN runs one equality search per item and unites the results. Unknown (Empty) items match
    // nothing. Null items are searched, so the list can take in null keys. Items the index cannot
    // search for exactly can equal no stored value and are skipped.
    if (x->Operator == qeoIN) {
      TCompoundList item;
      for (const TQelExprNode* arg : x->Args) {
        if (VarIsEmptyValue(arg->Data)) continue;
        if (!VarIsNullValue(arg->Data) && !n->IndexData->IsSearchableValue(arg->Data)) continue;
        n->IndexData->GetRecordList(qeoIN, arg->Data, false, item);
        Unite(n->RecordList, item, n->RecordList);
      }
    } else if (!x->Right) {
      n->IndexData->GetRecordList(x->Operator, TVariant::Null(), false, n->RecordList);
    } else {
      n->IndexData->GetRecordList(x->Operator, x->Right->Data, x->Right->PartialLength > 0, n->RecordList);
    }
    return;
  }
  Prepare(n->Left);
  Prepare(n->Right);
}

void TExprOptimizerMgr::CombineRecordLists() {
  Combine(root_);
}

// Bottom-up, so both children's lists are final before this node's list is built. It stops at the
// same nodes as ForEachListedNode.
void TExprOptimizerMgr::Combine(TExprOptimizerNode* n) {
  if (!n || n->Level == olNone || n->IsFixed() || n->IndexData) return;
  Combine(n->Left);
  Combine(n->Right);
  const TExprOptimizerNode* a = n->Left;
  const TExprOptimizerNode* b = n->Right;
  const bool aListed = a && a->Level != olNone;
  const bool bListed = b && b->Level != olNone;
  if (a && b) {
    const TQelExprOperator op = n->ExprNode->Operator;
    if (op == qeoAND) {
      // A fixed-false child never reaches here, because CombineLevels already made this AND fixed.
      // With only one child listed, that child's list is a superset of the matches (olPartial).
      if (a->ResultType == nrFixedTrue)
        CopyList(b->RecordList, n->RecordList);
      else if (b->ResultType == nrFixedTrue)
        CopyList(a->RecordList, n->RecordList);
      else if (aListed && bListed)
        Intersect(a->RecordList, b->RecordList, n->RecordList);
      else
        CopyList(aListed ? a->RecordList : b->RecordList, n->RecordList);
    } else if (op == qeoOR) {
      // A fixed-true child made this OR fixed. If either child is at olNone, this node is at
      // olNone too and returned early, so a union always has two listed sides.
      if (a->ResultType == nrFixedFalse)
        CopyList(b->RecordList, n->RecordList);
      else if (b->ResultType == nrFixedFalse)
        CopyList(a->RecordList, n->RecordList);
      else
        Unite(a->RecordList, b->RecordList, n->RecordList);
    } else {
      // Only AND and OR nodes get children in the optimizer tree.
      QelDatabaseError(kErrInternal, "TExprOptimizerMgr.CombineRecordLists", "Invalid operator");
    }
  } else if (a || b) {
    // The other child was not built, so the node takes the list of the one it has.
    CopyList((a ? a : b)->RecordList, n->RecordList);
  }
}

int TExprOptimizerMgr::GetResultSetCount() const {
  return root_ ? root_->RecordList.Count() : 0;
}

const TCompoundList* TExprOptimizerMgr::GetResultSetList() const {
  return root_ ? &root_->RecordList : nullptr;
}

bool TExprOptimizerMgr::HasInvertedLists() const {
  bool found = false;
  ForEachListedNode(root_, [&](const TExprOptimizerNode* n) { found = found || n->BaseResultInverted; });
  return found;
}

// The addresses are sorted once and then binary-searched for each entry of `allRecords`, whose
// order the result keeps. For example, with all records at {10,20,30} and the list {20}, the
// result is {10,30}. An empty list gives every record.
void TExprOptimizerMgr::ResetInvertedLists(const TCompoundList& allRecords) {
  ForEachListedNode(root_, [&](TExprOptimizerNode* n) {
    if (!n->BaseResultInverted) return;
    std::vector<uint32_t> base;
    base.reserve(n->RecordList.List1().size());
    for (std::intptr_t e : n->RecordList.List1()) base.push_back(AddressOf(e));
    std::sort(base.begin(), base.end());
    TCompoundList result;
    for (int i = 0; i < allRecords.Count(); ++i) {
      const std::intptr_t entry = allRecords.List1()[static_cast<size_t>(i)];
      if (!std::binary_search(base.begin(), base.end(), AddressOf(entry)))
        result.Add(entry, allRecords.List2()[static_cast<size_t>(i)]);
    }
    CopyList(result, n->RecordList);
  });
}

// Walks every node, not only those under the root's listed path.
void TExprOptimizerMgr::ListIndexRequests(TStrings& lines) const {
  for (const auto& n : nodes_)
    if (n->IndexData) lines.AddObject(std::string(ExprOperatorName(n->ExprNode->Operator)), n->IndexData);
}

void TExprOptimizerMgr::AssessExprFieldLimits(TExprFieldLimits& limits) const {
  // The limits are reset first, so any early return reports the field as not met.
  limits.FieldMet = limits.LowerSet = limits.UpperSet = false;
  limits.Lower = TVariant();
  limits.Upper = TVariant();
  const TQelExprNode* x = expr_root_;
  if (!x) return;
  const auto isField = [&](const TQelExprNode* f) {
    return f && f->Kind == enkField && SameText(VarToText(f->Data), limits.FieldName);
  };
  // Only a root of the form "field op constant" counts. A partial, Empty or Null constant sets no
  // limit.
  if (x->Kind != enkRelOperator || !isField(x->Left) || !x->Right || x->Right->Kind != enkConst ||
      x->Right->PartialLength > 0 || VarIsEmptyOrNull(x->Right->Data))
    return;  // the field is not limited (or not named)
  limits.FieldMet = true;
  const TQelExprOperator op = x->Operator;
  // EQ sets both bounds. GT and GE set only Lower, and LT and LE only Upper. NE sets FieldMet
  // without any bound. For example, "f >= 5" gives Lower 5 with UpperSet false.
  if (op == qeoEQ || op == qeoGT || op == qeoGE) {
    limits.LowerSet = true;
    limits.Lower = x->Right->Data;
  }
  if (op == qeoEQ || op == qeoLT || op == qeoLE) {
    limits.UpperSet = true;
    limits.Upper = x->Right->Data;
  }
}

}  // namespace qel
