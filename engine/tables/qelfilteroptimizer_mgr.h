// The optimizer tree of a filter condition: which comparisons an index can
// answer, how their record lists combine along AND and OR, and how far the
// combined list can be trusted.
//
// Levels (TQelFilterOptimisationLevel) of a node's record list:
//   olNone     no list: every record may match
//   olPartial  a superset of the matching records: the condition must still
//              be evaluated on each of them
//   olFull     exactly the matching records
// A node whose value does not depend on the record is fixed (nrFixedTrue /
// nrFixedFalse, level olFull) and holds no list of its own: a parent takes
// the other side's list (AND with true, OR with false), gives no records (AND
// with false) or becomes fixed itself (OR with true). A fixed-true root is
// marked inverted with an empty list, so that ResetInvertedLists gives it
// every record.
//
// Life of one condition (TFilterOptimizer drives it):
//   1. OptimizeExprTree(root)    folds constants in the expression tree, in place
//   2. CreateOptimizerTree(root) one optimizer node per relational, arithmetic,
//                                logical and predicate node; levels decided
//   3. PrepareRecordLists        index searches (only below nodes above olNone)
//   4. ResetInvertedLists(all)   when HasInvertedLists: inverted lists become
//                                every record not in them
//   5. CombineRecordLists        bottom-up intersections and unions
// The expression tree is not owned; it must outlive the optimizer tree, and
// the index trees must be current (their roots and depths read) for step 3.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "expressions/qelparserutils_expr.h"
#include "expressions/qelparserutils_opeval.h"
#include "platform/rtl/lists.h"
#include "storage/qelcommon_containers.h"
#include "tables/qelfilteroptimizer_index.h"

namespace qel {

enum TQelFilterOptimisationLevel : uint8_t { olNone, olPartial, olFull };
enum TNodeResultType : uint8_t { nrNone, nrFixedFalse, nrFixedTrue, nrDynamic };

// "None", "Partial", "Full".
std::string_view OptimisationLevelName(TQelFilterOptimisationLevel level);

// The range a condition puts on one field (only the root comparison counts).
struct TExprFieldLimits {
  std::string FieldName;
  bool FieldMet = false;  // the root compares the field with a constant
  bool LowerSet = false;
  TVariant Lower;
  bool UpperSet = false;
  TVariant Upper;
};

class TExprOptimizerNode {
 public:
  TQelExprNode* ExprNode = nullptr;  // not owned
  TExprOptimizerNode* Left = nullptr;
  TExprOptimizerNode* Right = nullptr;
  TExprOptimizerNode* Next = nullptr;  // the manager's list of all nodes
  TNodeResultType ResultType = nrDynamic;
  TQelFilterOptimisationLevel Level = olNone;
  // The list holds the records that do not match (qeoNE), or, for a
  // fixed-true root, nothing: ResetInvertedLists turns it around.
  bool BaseResultInverted = false;
  TIndexDataInterface* IndexData = nullptr;  // not owned
  TCompoundList RecordList;                  // record address / record number
  // An AND of "f >= low" and "f <= high" on one index, listed by one range
  // search; its children are dropped.
  bool IsBetween = false;
  TVariant BetweenLow, BetweenHigh;

  bool IsFixed() const { return ResultType == nrFixedTrue || ResultType == nrFixedFalse; }
};

class TExprOptimizerMgr : public TObject {
 public:
  TExprOptimizerMgr();
  ~TExprOptimizerMgr() override;

  // Constant folding, bottom-up, in place (the nodes stay where they are):
  //  - an arithmetic node over two constants becomes a constant of its left
  //    operand's type holding the value (left as it is when the value cannot
  //    be computed: the evaluator then reports it per record);
  //  - a constant of type date, time or date-time holding a text becomes that
  //    value (an empty text: Null; 10058/10059 for a bad text); CURRENT_DATE,
  //    CURRENT_TIME and CURRENT_TIMESTAMP become their value, taken now;
  //  - a string constant of a case-insensitive node is upper-cased the way
  //    the table's sort order folds case; one of a partial-match node that
  //    ends in "*" and is longer than one character loses the "*" and its
  //    PartialLength becomes the remaining length (once: only while
  //    PartialLength < 0);
  //  - "f > c1 OR f < c2" (>= / <= alike; constants not partial) with c1 below
  //    c2 is true for every value of f: it becomes the constant TRUE, unless f
  //    is not a string and ExcludeRelopNulls is set: a null f then makes it
  //    unknown (so that NOT of it is unknown too), and it stays as it is.
  // Relational nodes over two constants are left in place; the optimizer tree
  // marks them fixed.
  void OptimizeExprTree(TQelExprNode* root);
  void CreateOptimizerTree(TQelExprNode* root);
  void PrepareRecordLists();
  void CombineRecordLists();
  int GetResultSetCount() const;
  const TCompoundList* GetResultSetList() const;
  bool HasInvertedLists() const;
  // Each inverted list becomes the entries of `allRecords` whose address it
  // does not hold.
  void ResetInvertedLists(const TCompoundList& allRecords);
  // One line per node that uses an index: the operator's name, with the
  // index's TIndexDataInterface as the line's object.
  void ListIndexRequests(TStrings& lines) const;
  void AssessExprFieldLimits(TExprFieldLimits& limits) const;
  void Clear();
  int GetNodeCount() const { return static_cast<int>(nodes_.size()); }

  TExprOptimizerNode* GetRoot() const { return root_; }
  TQelFilterOptimisationLevel GetLevel() const { return root_ ? root_->Level : olNone; }
  TIndexQueryMgr* GetIndexQueryMgr() const { return index_query_mgr_; }
  void SetIndexQueryMgr(TIndexQueryMgr* mgr) { index_query_mgr_ = mgr; }
  bool GetExcludeRelopNulls() const { return exclude_relop_nulls_; }
  void SetExcludeRelopNulls(bool b) { exclude_relop_nulls_ = b; }

 private:
  // Folding (qelfilteroptimizer_fold.cpp).
  void Fold(TQelExprNode* node, int depth);
  void PrepareConstant(TQelExprNode* node);
  void FoldArithmetic(TQelExprNode* node);
  void FoldRedundantOr(TQelExprNode* node);
  TDBStringCompare StringCompare() const;

  // Tree building (qelfilteroptimizer_tree.cpp).
  TExprOptimizerNode* Build(TQelExprNode* node, int depth);
  TExprOptimizerNode* NewNode(TQelExprNode* node);
  bool TryIndexComparison(TExprOptimizerNode* n);
  bool TryIndexIn(TExprOptimizerNode* n);
  bool TryFixed(TExprOptimizerNode* n);
  void CombineLevels(TExprOptimizerNode* n);
  TIndexDataInterface* FindIndex(const TQelExprNode* field, bool caseInsensitive) const;

  // Lists (qelfilteroptimizer_lists.cpp).
  void Prepare(TExprOptimizerNode* n);
  bool PrepareBetween(TExprOptimizerNode* n);
  void Combine(TExprOptimizerNode* n);
  template <class F>
  void ForEachListedNode(TExprOptimizerNode* n, F f) const;

  TQelExprNode* expr_root_ = nullptr;
  TExprOptimizerNode* root_ = nullptr;
  std::vector<std::unique_ptr<TExprOptimizerNode>> nodes_;
  TIndexQueryMgr* index_query_mgr_ = nullptr;
  bool exclude_relop_nulls_ = false;
  std::unique_ptr<TQelOpEvaluator> op_evaluator_;
};

// The field names of a field node: its name, or the comma-separated names it holds.
std::vector<std::string> OptimizerFieldNames(const TQelExprNode* field);

}  // namespace qel
