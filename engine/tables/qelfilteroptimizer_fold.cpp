// Constant folding of a condition before it is optimised and evaluated
// (TExprOptimizerMgr::OptimizeExprTree; the rules are in the header).
#include <cmath>

#include "expressions/qelparserutils_convert.h"
#include "expressions/qelparserutils_values.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "tables/qelfilteroptimizer_mgr.h"

namespace qel {

namespace {

// Only ftString and ftWideString count as strings; FoldRedundantOr uses this to pick the string
// comparison path.
bool IsStringType(TFieldType t) {
  return t == ftString || t == ftWideString;
}

// PrepareConstant converts string constants of these three types to date-time values once, before
// any evaluation.
bool IsTemporalType(TFieldType t) {
  return t == ftDate || t == ftTime || t == ftDateTime;
}

// Any routine other than the ASCII one maps to the ANSI sort order, so uppercasing follows the
// table's string comparison.
TSortOrder SortOrderOf(TDBStringCompare cmp) {
  return cmp == DBASCIICompareStrings ? soASCII : soANSI;
}

// "field op constant" with op one of > >= < <=, the constant not partial and not null.
bool IsBoundComparison(const TQelExprNode* n) {
  if (!n || n->Kind != enkRelOperator) return false;
  if (n->Operator != qeoGT && n->Operator != qeoGE && n->Operator != qeoLT && n->Operator != qeoLE)
    return false;
  // Only the form field-then-constant qualifies, so a reversed comparison such as 5 < f is never
  // folded.
  return n->Left && n->Left->Kind == enkField && n->Right && n->Right->Kind == enkConst &&
         n->Right->PartialLength <= 0 && !VarIsEmptyOrNull(n->Right->Data);
}

// Two field nodes are the same field when their names (Data) and first token arguments match
// case-insensitively; a missing token argument counts as the empty text.
bool SameField(const TQelExprNode* a, const TQelExprNode* b) {
  if (!SameText(VarToText(a->Data), VarToText(b->Data))) return false;
  const std::string ta = a->TokenArgs.empty() ? std::string() : a->TokenArgs.front().Text;
  const std::string tb = b->TokenArgs.empty() ? std::string() : b->TokenArgs.front().Text;
  return SameText(ta, tb);
}

}  // namespace

TDBStringCompare TExprOptimizerMgr::StringCompare() const {
  // Without an index query manager the ANSI routine is used, so folding still works for a table
  // without indexes.
  return index_query_mgr_ ? index_query_mgr_->GetDBStringCompare() : DBANSICompareStrings;
}

void TExprOptimizerMgr::OptimizeExprTree(TQelExprNode* root) {
  Fold(root, 0);
}

void TExprOptimizerMgr::Fold(TQelExprNode* node, int depth) {
  if (!node) return;
  // Raises once nesting reaches kQelMaxExprDepth, which bounds the recursion.
  if (depth >= kQelMaxExprDepth)
    QelDatabaseError(kErrInvalidExpression, "TExprOptimizerMgr.OptimizeExprTree", SqelExprTooDeep);
  // Children are folded first, so an arithmetic node sees its operands already folded: in (1 + 2)
  // * 3 the inner node is the constant 3 before the outer one is checked.
  Fold(node->Left, depth + 1);
  Fold(node->Right, depth + 1);
  for (TQelExprNode* arg : node->Args) Fold(arg, depth + 1);
  switch (node->Kind) {
    case enkConst:
      PrepareConstant(node);
      break;
    case enkArithOperator:
      FoldArithmetic(node);
      break;
    case enkLogicalOperator:
      if (node->Operator == qeoOR) FoldRedundantOr(node);
      break;
    default:
      break;
  }
}

void TExprOptimizerMgr::PrepareConstant(TQelExprNode* node) {
  // The current date, time or timestamp is filled in only while Data is still empty, so every
  // evaluation sees one instant: now = 45000.75 gives date 45000.0 and time 0.75.
  if (node->Operator == qeoFUNC2 && VarIsEmptyValue(node->Data)) {
    const double now = Now();
    switch (node->ParserToken.Token) {
      case qstCurrentDate:
        node->Data = VarFromDate(std::floor(now));
        break;
      case qstCurrentTime:
        node->Data = VarFromDate(now - std::floor(now));
        break;
      case qstCurrentTimestamp:
        node->Data = VarFromDate(now);
        break;
      default:
        break;
    }
  }
  // The early return keeps temporal constants out of the uppercasing and partial-match steps
  // below.
  if (IsTemporalType(node->DataType) && VarIsStr(node->Data)) {
    node->Data = TQelDataConversionValidator::ConvertStrToDateTime(VarToText(node->Data), node->DataType);
    return;
  }
  if (!VarIsStr(node->Data)) return;
  std::string text = VarToText(node->Data);
  if (node->CaseInsensitiveMatch) text = DBUpperCase(SortOrderOf(StringCompare()), text);
  // A trailing '*' on a partial constant whose length is still unset becomes a prefix length:
  // 'ab*' gives text 'ab' and PartialLength 2. A lone '*' is kept, and a second fold leaves the
  // text alone because the length is now set.
  if (node->PartialMatch && node->PartialLength < 0 && text.size() > 1 && text.back() == '*') {
    text.pop_back();
    node->PartialLength = static_cast<int32_t>(text.size());
  }
  node->Data = VarFromString(std::move(text));
}

void TExprOptimizerMgr::FoldArithmetic(TQelExprNode* node) {
  const TQelExprNode* l = node->Left;
  const TQelExprNode* r = node->Right;
  // Only a node whose two operands are both constants, after their own folding, is replaced.
  if (!l || !r || l->Kind != enkConst || r->Kind != enkConst) return;
  TVariant value;
  try {
    value = op_evaluator_->EvaluateArithExprValues(node->Operator, l->Data, r->Data);
  } catch (const Exception&) {
    return;  // left to the evaluator, which reports it where it evaluates
  }
  node->Kind = enkConst;
  node->Operator = qeoCONST2;
  node->ScopeKind = qskConst;
  // The result takes the left operand's type; a string result's size is the length of its text.
  node->DataType = l->DataType;
  node->DataSize = VarIsStr(value) ? static_cast<int32_t>(VarToText(value).size()) : l->DataSize;
  node->Data = value;
  node->PartialLength = -1;
  node->Left = nullptr;
  node->Right = nullptr;
}

void TExprOptimizerMgr::FoldRedundantOr(TQelExprNode* node) {
  TQelExprNode* a = node->Left;
  TQelExprNode* b = node->Right;
  // Folds 'f > c1 OR f < c2', with either bound inclusive and in either order, to TRUE when c1 is
  // below c2. Every value is then above c1 or below c2: f > 5 OR f < 10 covers all f.
  if (!IsBoundComparison(a) || !IsBoundComparison(b) || !SameField(a->Left, b->Left)) return;
  const bool aLower = a->Operator == qeoGT || a->Operator == qeoGE;
  const bool bLower = b->Operator == qeoGT || b->Operator == qeoGE;
  // Two lower bounds or two upper bounds do not cover every value, so they stay.
  if (aLower == bLower) return;
  const TQelExprNode* lower = aLower ? a : b;  // f > c1
  const TQelExprNode* upper = aLower ? b : a;  // f < c2
  const TVariant& c1 = lower->Right->Data;
  const TVariant& c2 = upper->Right->Data;
  const bool fieldIsString = IsStringType(lower->Left->DataType);
  const bool strings =
      fieldIsString && IsStringType(lower->Right->DataType) && IsStringType(upper->Right->DataType);
  bool below = false;
  if (strings) {
    // Compared as the evaluator compares them: the table's string routine.
    if (!VarIsStr(c1) || !VarIsStr(c2)) return;
    const std::string s1 = VarToText(c1), s2 = VarToText(c2);
    below = StringCompare()(s1.data(), s2.data(), static_cast<int>(s1.size()), static_cast<int>(s2.size()),
                            lower->CaseInsensitiveMatch, false) < 0;
  } else {
    // Mixed string and non-string operands are not folded, nor are string or array constants on
    // the non-string path.
    if (fieldIsString || IsStringType(lower->Right->DataType) || IsStringType(upper->Right->DataType)) return;
    if (VarIsStr(c1) || VarIsStr(c2) || VarIsArray(c1) || VarIsArray(c2)) return;
    try {
      // Values that VarCompareValues cannot order raise, and the OR is then left unchanged.
      below = VarCompareValues(c1, c2) < 0;
    } catch (const Exception&) {
      return;
    }
  }
  // A string null compares as the empty text, which is below c2: the OR is
  // true for it too. Another null makes it true unless nulls are excluded;
  // then it is unknown (not false: NOT must stay unknown too), so the OR stays.
  if (!below || (!strings && exclude_relop_nulls_)) return;
  // The OR node becomes the boolean constant TRUE and no longer reaches either comparison.
  node->Kind = enkConst;
  node->Operator = qeoCONST2;
  node->ScopeKind = qskConst;
  node->Data = VarFromBool(true);
  node->Left = nullptr;
  node->Right = nullptr;
  node->DataType = ftBoolean;
}

}  // namespace qel
