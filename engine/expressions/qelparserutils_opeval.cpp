#include "expressions/qelparserutils_opeval.h"

#include <cmath>

#include "expressions/qelparserutils_values.h"
#include "storage/qelcommon_errors.h"

namespace qel {

namespace {

// Known truth value of an operand: 1 true, 0 false, -1 unknown. Booleans
// are themselves, numbers are true when non-zero; Null, unknown and every
// other value are unknown.
int Truth(const TVariant& v) {
  if (VarIsBoolValue(v)) return VarToBool(v) ? 1 : 0;
  if (VarIsNumberValue(v)) return VarToFloat(v) != 0 ? 1 : 0;
  return -1;
}

TVariant FromTruth(int t) {
  return t < 0 ? VarEmptyValue() : VarFromBool(t == 1);
}

}  // namespace

bool VarIsTrue(const TVariant& v) {
  return VarIsBoolValue(v) && VarToBool(v);
}

bool TQelOpEvaluator::ApplyRelop(TQelExprOperator op, int order) {
  switch (op) {
    case qeoEQ:
    case qeoLIKE:
      return order == 0;
    case qeoNE:
      return order != 0;
    case qeoGT:
      return order > 0;
    case qeoLT:
      return order < 0;
    case qeoGE:
      return order >= 0;
    case qeoLE:
      return order <= 0;
    default:
      return false;
  }
}

TVariant TQelOpEvaluator::EvaluateArithExprValues(TQelExprOperator op, const TVariant& a,
                                                  const TVariant& b) const {
  if (op < qeoMINUS || op > qeoDIV) return VarEmptyValue();
  if (VarIsNullValue(a) || VarIsNullValue(b) || VarIsEmptyValue(a) || VarIsEmptyValue(b))
    return VarEmptyValue();
  if (op == qeoADD && VarIsStringValue(a) && VarIsStringValue(b))
    return VarFromString(VarToText(a) + VarToText(b));
  const bool dateA = VarIsDateValue(a);
  const bool dateB = VarIsDateValue(b);
  if ((dateA || dateB) && (op == qeoADD || op == qeoSUB || op == qeoMINUS)) {
    const double x = VarToDateTime(a);
    const double y = VarToDateTime(b);
    const double r = op == qeoADD ? x + y : x - y;
    if (dateA && dateB && op != qeoADD) return VarFromFloat(r);
    if (!IsValidDateTimeValue(r))
      QelDatabaseError(9985, "TQelOpEvaluator.EvaluateArithExprValues", "Date out of range");
    return dateA || op == qeoADD ? VarFromDate(r) : VarFromFloat(r);
  }
  const double x = VarToFloat(a);
  const double y = VarToFloat(b);
  double r = 0;
  switch (op) {
    case qeoADD:
      r = x + y;
      break;
    case qeoSUB:
    case qeoMINUS:
      r = x - y;
      break;
    case qeoMUL:
      r = x * y;
      break;
    case qeoDIV:
      if (y == 0) QelDatabaseError(9985, "TQelOpEvaluator.EvaluateArithExprValues", "Division by zero");
      r = x / y;
      break;
    default:
      return VarEmptyValue();
  }
  if (!std::isfinite(r))
    QelDatabaseError(9985, "TQelOpEvaluator.EvaluateArithExprValues", "Arithmetic overflow");
  return VarFromFloat(r);
}

TVariant TQelOpEvaluator::EvaluateRelopExprAsVar(TQelExprOperator op, const TVariant& a, const TVariant& b,
                                                 bool excludeNulls) const {
  if (VarIsEmptyValue(a) || VarIsEmptyValue(b)) return VarEmptyValue();
  const bool nullA = VarIsNullValue(a);
  const bool nullB = VarIsNullValue(b);
  if (excludeNulls && (nullA || nullB)) return VarEmptyValue();
  if (nullA && !nullB) return VarFromBool(op == qeoNE || op == qeoLT || op == qeoLE);
  return VarFromBool(ApplyRelop(op, VarCompareValues(a, b)));
}

bool TQelOpEvaluator::EvaluateRelopExprAsBoolean(TQelExprOperator op, const TVariant& a, const TVariant& b,
                                                 bool excludeNulls) const {
  return VarIsTrue(EvaluateRelopExprAsVar(op, a, b, excludeNulls));
}

TVariant TQelOpEvaluator::EvaluateLogicalExprAsVar(TQelExprOperator op, const TVariant& a,
                                                   const TVariant& b) const {
  switch (op) {
    case qeoISBLANK:
      return VarFromBool(VarIsNullValue(a));
    case qeoNOTBLANK:
      return VarFromBool(!VarIsNullValue(a));
    case qeoNOT: {
      const int t = Truth(a);
      return t < 0 ? VarEmptyValue() : VarFromBool(t == 0);
    }
    case qeoAND: {
      const int x = Truth(a), y = Truth(b);
      if (x == 0 || y == 0) return VarFromBool(false);
      return FromTruth(x < 0 || y < 0 ? -1 : 1);
    }
    case qeoOR: {
      const int x = Truth(a), y = Truth(b);
      if (x == 1 || y == 1) return VarFromBool(true);
      return FromTruth(x < 0 || y < 0 ? -1 : 0);
    }
    default:
      return VarEmptyValue();
  }
}

bool TQelOpEvaluator::EvaluateLogicalExprAsBoolean(TQelExprOperator op, const TVariant& a,
                                                   const TVariant& b) const {
  return VarIsTrue(EvaluateLogicalExprAsVar(op, a, b));
}

}  // namespace qel
