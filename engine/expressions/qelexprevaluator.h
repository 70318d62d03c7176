// TExprEvaluator: the value of an expression tree for the current record of
// a data provider.
//
// A data provider resolves field names to field definitions once (Prepare)
// and delivers field values by field index as variants for the current
// record; string comparisons go through the provider's compare function.
// Evaluation walks the prepared tree: both operands of a node are always
// evaluated first (no short-circuit), a missing operand is Null.
//
//   node kind             value
//   field                 the provider's value; upper-cased when the node
//                         matches case-insensitively, as the compare
//                         function's sort order folds case (Null stays Null)
//   const, param          the node's Data (CURRENT_DATE/TIME/TIMESTAMP
//                         without a value: the current date, time, date-time)
//   relational            two string-typed operands: the compare function's
//                         order (Null as ''); else the operator evaluator's
//                         comparison with ExcludeRelopNulls; subqueries below
//   arithmetic, logical   the operator evaluator
//   function              SUBSTRING, UPPER, LOWER, TRIM, CAST, EXTRACT;
//                         aggregates and outer references stay unknown
//   LIKE / NOT LIKE       false for a Null value, else the pattern match
//   IN / NOT IN           the first item equal to the value (unknown is false)
//   subquery              EXISTS, or a scalar value
//
// Errors: a value that cannot be converted raises 10000 ("Cannot convert type
// <from> -> <to>"); division by zero 9985; a scalar subquery of several rows
// 9650, of several columns 9656. Messages never carry field values.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "expressions/qelparserutils_expr.h"
#include "expressions/qelparserutils_opeval.h"
#include "expressions/qelparserutils_tables.h"
#include "platform/rtl/collation.h"

namespace qel {

// The string compare function of a provider: the routine of its sort order
// (DBANSICompareStrings or DBASCIICompareStrings).
using TDBStringCompareFunc = TDBStringCompare;

using TRecordAddressList = std::vector<uint32_t>;

class TQelExprDataProvider {
 public:
  TQelExprDataProvider() = default;
  virtual ~TQelExprDataProvider() = default;

  virtual const TQelExprFields& GetProviderFields() const { return provider_fields_; }
  // The value of a field of the current record; unassigned in the base.
  virtual void GetDataAsVariant(int32_t fieldIndex, TVariant& value);
  virtual bool IsFieldNull(int32_t fieldIndex);
  virtual void GetDefaultRecordList(TRecordAddressList& /*list*/) {}
  virtual void Open() {}
  virtual void Refresh() {}
  // Makes the record at `address` current; false when it cannot.
  virtual bool MoveToRecord(uint32_t /*address*/) { return false; }
  // The field of that name in the provider's fields; nullptr when none.
  virtual const TQelExprFieldDef* FindField(const TParserToken* token, std::string_view name);
  // The provider that serves the fields of `tableName`: the provider itself.
  virtual TQelExprDataProvider* FindProvider(std::string_view /*tableName*/) { return this; }
  virtual bool PassFilterEvent(uint32_t /*address*/) { return false; }

  TQelExprFields& ProviderFields() { return provider_fields_; }
  const TDBStringCompareFunc& GetDBStringCompare() const { return db_string_compare_; }
  void SetDBStringCompare(TDBStringCompareFunc f) { db_string_compare_ = std::move(f); }
  bool GetHasPassFilterEvent() const { return has_pass_filter_event_; }
  void SetHasPassFilterEvent(bool b) { has_pass_filter_event_ = b; }
  int32_t GetBaseRecNo() const { return base_rec_no_; }
  void SetBaseRecNo(int32_t n) { base_rec_no_ = n; }

 protected:
  TQelExprFields provider_fields_;
  TDBStringCompareFunc db_string_compare_ = nullptr;
  bool has_pass_filter_event_ = false;
  int32_t base_rec_no_ = 0;
};

class TExprEvaluatorNode {
 public:
  const TQelExprNode* ExprNode = nullptr;  // not owned
  TExprEvaluatorNode* Left = nullptr;
  TExprEvaluatorNode* Right = nullptr;
  TExprEvaluatorNode* Next = nullptr;            // chain of the evaluator's nodes
  TQelExprDataProvider* DataProvider = nullptr;  // not owned
  const TQelExprFieldDef* FieldRef = nullptr;    // not owned
  std::vector<TExprEvaluatorNode*> Args;         // outside the chain; owned by the evaluator
  TVariant NodeResult;

  void SetExprNode(const TQelExprNode* n) { ExprNode = n; }
  void SetLeft(TExprEvaluatorNode* n) { Left = n; }
  void SetRight(TExprEvaluatorNode* n) { Right = n; }
  void SetNext(TExprEvaluatorNode* n) { Next = n; }
  void SetDataProvider(TQelExprDataProvider* p) { DataProvider = p; }
  void SetFieldRef(const TQelExprFieldDef* f) { FieldRef = f; }
  void SetNodeResult(const TVariant& v) { NodeResult = v; }
};

class TExprEvaluator {
 public:
  TExprEvaluator();
  ~TExprEvaluator();
  TExprEvaluator(const TExprEvaluator&) = delete;
  TExprEvaluator& operator=(const TExprEvaluator&) = delete;

  // Builds the evaluation tree and resolves every field once. `provider` and
  // the tree under `root` are not owned and must outlive the evaluator's use.
  // The provider's compare function is taken when none was set.
  void Prepare(TQelExprDataProvider* provider, const TQelExprNode* root);
  bool IsPrepared() const { return root_ != nullptr; }
  // True only when the root's value is known and true; false without a root.
  bool Evaluate();
  // The root's value (unassigned without a root).
  void EvaluateValueExpr(TVariant& value);
  // Every chained node's result := Null.
  void Reset();
  void Clear();
  void SetDBStringCompare(TDBStringCompareFunc f) { db_string_compare_ = std::move(f); }
  void SetExcludeRelopNulls(bool b) { exclude_relop_nulls_ = b; }
  bool GetExcludeRelopNulls() const { return exclude_relop_nulls_; }

 private:
  TExprEvaluatorNode* InternalCreateEvaluatorNode(const TQelExprNode* node, bool chain, int depth);
  void EvaluateNode(TExprEvaluatorNode* node, TVariant& value);
  void EvaluateOperand(TExprEvaluatorNode* node, TVariant& value);
  int EvaluateStringComparison(const TVariant& left, const TVariant& right, int leftPartial, int rightPartial,
                               bool caseInsensitive, bool leftIsField, bool rightIsField);
  void EvaluateStrFunc(TExprEvaluatorNode* node, const TVariant& left, const TVariant& right,
                       TVariant& value);
  void EvaluateCastExpr(const TQelExprNode* node, const TVariant& value, TVariant& result);
  void EvaluateExtractExpr(const TQelExprNode* node, const TVariant& value, TVariant& result);
  bool EvaluateInPredicate(const TVariant& value, TExprEvaluatorNode* node);
  TVariant EvaluateLeftSubquery(const TQelExprNode* node, const TVariant& other);
  TVariant EvaluateRightSubquery(const TQelExprNode* node, const TVariant& other);
  TVariant EvaluateDualSubqueries(const TQelExprNode* node);
  TVariant EvaluateSubqueryExists(const TQelExprNode* node);
  TVariant EvaluateSubqueryValue(const TQelExprNode* node);
  TVariant CompareWithSubqueryRows(const TQelExprNode* node, const TQelExprNode* sub, const TVariant& other,
                                   bool subOnLeft);

  TExprEvaluatorNode* root_ = nullptr;
  TExprEvaluatorNode* chain_ = nullptr;
  std::vector<std::unique_ptr<TExprEvaluatorNode>> nodes_;
  TQelExprDataProvider* provider_ = nullptr;
  TDBStringCompareFunc db_string_compare_ = nullptr;
  bool exclude_relop_nulls_ = false;
  std::unique_ptr<TQelOpEvaluator> op_evaluator_;
};

class TExprResultListGenerator {
 public:
  // Appends to `out` (cleared first) the addresses of `in`, in order, whose
  // records satisfy `root` (all of them without a root). REQUIRES: the
  // provider has a compare function (else 10065).
  void CreateResultList(TQelExprDataProvider* provider, const TQelExprNode* root,
                        const TRecordAddressList& in, TRecordAddressList& out, bool excludeNulls);
};

}  // namespace qel
