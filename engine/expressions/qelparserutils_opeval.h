// TQelOpEvaluator: how values combine under the expression operators.
//
// Values are variants. Null is the SQL null value; "unknown" is the
// unassigned (empty) variant, the third truth value.
//
// Arithmetic (qeoMINUS … qeoDIV): Null when an operand is Null, else unknown
//   when an operand is unknown; otherwise the variant arithmetic (two strings
//   added concatenate; a date plus or minus a number is a date, a date minus
//   a date a number of days; integers stay integers, qeoDIV divides as reals).
//   Division by zero, a result beyond its type (no finite number, currency
//   overflow) and a date beyond the years 1 to 9999 raise 9985.
// Comparison (qeoEQ … qeoLE, qeoLIKE):
//   - an unknown operand gives unknown;
//   - with exclude-nulls, a Null operand gives unknown;
//   - without it, Null left and a non-null right give true for <>, <, <= and
//     false otherwise; all other pairs compare with Null before every value
//     (Null = Null is true). qeoLIKE here is equality.
// Logic (three-valued): IS NULL / IS NOT NULL test for Null only (unknown is
//   not Null); NOT, AND, OR treat Null and unknown operands as unknown:
//   NOT unknown = unknown; false AND unknown = false, true AND unknown =
//   unknown; true OR unknown = true, false OR unknown = unknown.
// The boolean forms are true only when the result is known and true.
#pragma once

#include "expressions/qelparserutils_expr.h"

namespace qel {

class TQelOpEvaluator {
 public:
  TVariant EvaluateArithExprValues(TQelExprOperator op, const TVariant& a, const TVariant& b) const;
  TVariant EvaluateRelopExprAsVar(TQelExprOperator op, const TVariant& a, const TVariant& b,
                                  bool excludeNulls) const;
  bool EvaluateRelopExprAsBoolean(TQelExprOperator op, const TVariant& a, const TVariant& b,
                                  bool excludeNulls) const;
  TVariant EvaluateLogicalExprAsVar(TQelExprOperator op, const TVariant& a, const TVariant& b) const;
  bool EvaluateLogicalExprAsBoolean(TQelExprOperator op, const TVariant& a, const TVariant& b) const;
  // Applies a comparison operator to an order (-1, 0, 1): order op 0.
  static bool ApplyRelop(TQelExprOperator op, int order);

 private:
  // The variant arithmetic of two known, non-null operands.
  static TVariant Apply(TQelExprOperator op, const TVariant& a, const TVariant& b);
};

// True when the variant is the boolean true.
bool VarIsTrue(const TVariant& v);

}  // namespace qel
