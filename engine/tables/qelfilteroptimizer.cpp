// The filter optimizer's entry points: preparing a condition, choosing indexes
// and building the result record list.
#include "tables/qelfilteroptimizer.h"

namespace qel {

TFilterOptimizer::TFilterOptimizer(TIndexQueryMgr* indexQueryMgr)
    : index_query_mgr_(indexQueryMgr), mgr_(std::make_unique<TExprOptimizerMgr>()) {
  mgr_->SetIndexQueryMgr(indexQueryMgr);
}

TFilterOptimizer::~TFilterOptimizer() = default;

void TFilterOptimizer::SetIndexQueryMgr(TIndexQueryMgr* mgr) {
  index_query_mgr_ = mgr;
  mgr_->SetIndexQueryMgr(mgr);
}

void TFilterOptimizer::AnalyzeExpr() {
  mgr_->Clear();
  if (!expr_root_) return;
  mgr_->OptimizeExprTree(expr_root_);
  mgr_->CreateOptimizerTree(expr_root_);
}

const TCompoundList& TFilterOptimizer::GetResultSetList() const {
  const TCompoundList* list = mgr_->GetResultSetList();
  return list ? *list : empty_;
}

void TFilterOptimizer::Clear() {
  mgr_->Clear();
  expr_root_ = nullptr;
}

}  // namespace qel
