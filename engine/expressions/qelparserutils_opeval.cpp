// TQelOpEvaluator: the result types and values of the operators over variants.
#include "expressions/qelparserutils_opeval.h"

#include <cmath>

#include "expressions/qelparserutils_values.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"

namespace qel {

namespace {

// Known truth value of an operand: 1 true, 0 false, -1 unknown. Booleans
// are themselves, numbers are true when non-zero; Null, unknown and every
// other value are unknown.
int Truth(const TVariant& v) {
  // Booleans are tested before numbers, so a boolean variant never goes through the float
  // conversion; a number such as 0.5 counts as true and 0 as false.
  if (VarIsBoolValue(v)) return VarToBool(v) ? 1 : 0;
  if (VarIsNumberValue(v)) return VarToFloat(v) != 0 ? 1 : 0;
  return -1;
}

// Maps the combined truth of AND and OR back to a variant: -1 gives the unknown (empty) variant, 1
// true and 0 false.
TVariant FromTruth(int t) {
  return t < 0 ? VarEmptyValue() : VarFromBool(t == 1);
}

}  // namespace

// Unlike Truth, a non-zero number gives false here, and so do Null and unknown.
bool VarIsTrue(const TVariant& v) {
  return VarIsBoolValue(v) && VarToBool(v);
}

// The order is read by its sign only. For example, order -1 with qeoLE gives -1 <= 0, which is
// true. qeoLIKE counts as equality, and any non-comparison operator gives false.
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
  constexpr std::string_view kPlace = "TQelOpEvaluator.EvaluateArithExprValues";
  // Relies on the enum order: qeoMINUS, qeoADD, qeoSUB, qeoMUL and qeoDIV are contiguous, so
  // qeoMOD, qeoREM and the aggregates fall outside and give unknown.
  if (op < qeoMINUS || op > qeoDIV) return VarEmptyValue();
  // A Null operand gives Null (so that `a + b IS NULL` holds); an unknown one unknown.
  if (VarIsNullValue(a) || VarIsNullValue(b)) return VarNullValue();
  if (VarIsEmptyValue(a) || VarIsEmptyValue(b)) return VarEmptyValue();
  // Computed before Apply so that a conversion error can be sorted: only between numbers or dates
  // does it mean overflow.
  const bool numbers =
      (VarIsNumberValue(a) || VarIsDateValue(a)) && (VarIsNumberValue(b) || VarIsDateValue(b));
  TVariant r;
  try {
    r = Apply(op, a, b);
  } catch (const EConvertError&) {
    // Between numbers the only failure is a result beyond the type (currency).
    if (numbers) QelDatabaseError(kErrOutOfRange, kPlace, "Arithmetic overflow");
    // For an operand pair that is not both numbers or dates, such as a string and a number, the
    // conversion error propagates unchanged.
    throw;
  }
  // Catches real results with no finite value, for example 1e308 * 10. For qeoDIV any non-finite
  // result is reported as division by zero, which also covers a string divisor that Apply's zero
  // check skips.
  if (r.VarType() == varDouble && !std::isfinite(VarToFloat(r))) {
    if (op == qeoDIV) QelDatabaseError(kErrOutOfRange, kPlace, "Division by zero");
    QelDatabaseError(kErrOutOfRange, kPlace, "Arithmetic overflow");
  }
  // A date result, for example a date plus a very large number of days, is checked against the
  // valid date range.
  if (VarIsDateValue(r) && !IsValidDateTimeValue(VarToFloat(r)))
    QelDatabaseError(kErrOutOfRange, kPlace, "Date out of range");
  return r;
}

// qeoMINUS shares VarSub with qeoSUB, so both compute a minus b.
TVariant TQelOpEvaluator::Apply(TQelExprOperator op, const TVariant& a, const TVariant& b) {
  constexpr std::string_view kPlace = "TQelOpEvaluator.EvaluateArithExprValues";
  TVariant r;
  switch (op) {
    case qeoADD:
      r = VarAdd(a, b);
      break;
    case qeoSUB:
    case qeoMINUS:
      r = VarSub(a, b);
      break;
    case qeoMUL:
      r = VarMul(a, b);
      break;
    case qeoDIV:
      // The zero check runs before VarDiv, so 5 / 0 raises an error for integers and reals alike
      // instead of giving an infinite result; string divisors are left to VarDiv.
      if (!VarIsStringValue(b) && VarToFloat(b) == 0)
        QelDatabaseError(kErrOutOfRange, kPlace, "Division by zero");
      r = VarDiv(a, b);
      break;
    default:
      return VarEmptyValue();
  }
  return r;
}

TVariant TQelOpEvaluator::EvaluateRelopExprAsVar(TQelExprOperator op, const TVariant& a, const TVariant& b,
                                                 bool excludeNulls) const {
  // Unknown is tested first, so an unknown operand gives unknown whatever excludeNulls is.
  if (VarIsEmptyValue(a) || VarIsEmptyValue(b)) return VarEmptyValue();
  const bool nullA = VarIsNullValue(a);
  const bool nullB = VarIsNullValue(b);
  if (excludeNulls && (nullA || nullB)) return VarEmptyValue();
  // Null sorts before every value, so NULL < 5 is true and NULL = 5 is false. Null on the right
  // falls through to VarCompareValues.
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
      // Only the first operand is read; an unknown operand is not Null, so it gives false.
      return VarFromBool(VarIsNullValue(a));
    case qeoNOTBLANK:
      return VarFromBool(!VarIsNullValue(a));
    case qeoNOT: {
      const int t = Truth(a);
      // NOT keeps unknown; a number 0 gives true.
      return t < 0 ? VarEmptyValue() : VarFromBool(t == 0);
    }
    case qeoAND: {
      const int x = Truth(a), y = Truth(b);
      // False wins before unknown is looked at: false AND Null gives false, while true AND Null
      // gives -1, which is unknown.
      if (x == 0 || y == 0) return VarFromBool(false);
      return FromTruth(x < 0 || y < 0 ? -1 : 1);
    }
    case qeoOR: {
      const int x = Truth(a), y = Truth(b);
      // True wins before unknown is looked at: Null OR true gives true, and false OR false gives
      // 0, which is false.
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
