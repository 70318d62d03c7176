// The filter optimizer: turns the parts of a filter or WHERE condition that
// the table's indexes can answer into index searches, and says how far the
// resulting list of records can be trusted (olNone, olPartial, olFull; see
// qelfilteroptimizer_mgr.h).
//
// The caller's order:
//   SetExprRoot(root); AnalyzeExpr();
//   if (GetBaseOptimisationLevel() != olNone) {
//     PrepareResultLists();
//     if (HasInvertedLists()) ResetInvertedLists(every record the cursor sees);
//     CombineResultLists();
//     GetResultSetList();   // olFull: the records; olPartial: the candidates
//   }
// AnalyzeExpr folds constants of the expression tree in place (string
// constants of case-insensitive and partial-match nodes are prepared there),
// so the tree must go through AnalyzeExpr before it is evaluated, whatever the
// level. REQUIRES for PrepareResultLists: the indexes' roots and depths are
// current (the cursor holds its read lock and has read the index headers).
#pragma once

#include <memory>

#include "tables/qelfilteroptimizer_index.h"
#include "tables/qelfilteroptimizer_mgr.h"

namespace qel {

class TFilterOptimizer : public TObject {
 public:
  // `indexQueryMgr` (not owned) may be null: then no index is used.
  explicit TFilterOptimizer(TIndexQueryMgr* indexQueryMgr);
  ~TFilterOptimizer() override;

  // The condition's root (not owned; it must outlive the optimizer's use).
  void SetExprRoot(TQelExprNode* root) { expr_root_ = root; }
  TQelExprNode* GetExprRoot() const { return expr_root_; }
  TIndexQueryMgr* GetIndexQueryMgr() const { return index_query_mgr_; }
  void SetIndexQueryMgr(TIndexQueryMgr* mgr);
  // Comparisons with a null are unknown (the evaluator's switch of the same name).
  void SetExcludeRelopNulls(bool b) { mgr_->SetExcludeRelopNulls(b); }
  bool GetExcludeRelopNulls() const { return mgr_->GetExcludeRelopNulls(); }

  void AnalyzeExpr();
  void PrepareResultLists() { mgr_->PrepareRecordLists(); }
  void CombineResultLists() { mgr_->CombineRecordLists(); }
  bool HasInvertedLists() const { return mgr_->HasInvertedLists(); }
  void ResetInvertedLists(const TCompoundList& allRecords) { mgr_->ResetInvertedLists(allRecords); }
  // The root's level; olNone without a root.
  TQelFilterOptimisationLevel GetBaseOptimisationLevel() const { return mgr_->GetLevel(); }
  // The root's list (record address, record number); empty without a root.
  const TCompoundList& GetResultSetList() const;
  int GetResultSetCount() const { return mgr_->GetResultSetCount(); }
  void AssessExprFieldLimits(TExprFieldLimits& limits) const { mgr_->AssessExprFieldLimits(limits); }
  void Clear();

  TExprOptimizerMgr& GetOptimizerMgr() { return *mgr_; }

 private:
  TIndexQueryMgr* index_query_mgr_;
  TQelExprNode* expr_root_ = nullptr;
  std::unique_ptr<TExprOptimizerMgr> mgr_;
  TCompoundList empty_;
};

}  // namespace qel
