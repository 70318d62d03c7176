#include "expressions/qelexprevaluator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "expressions/qelparserutils_convert.h"
#include "expressions/qelparserutils_values.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelcommon_routines.h"
#include "storage/qelconsts.h"

namespace qel {

namespace {

constexpr std::string_view kPlace = "TExprEvaluator.EvaluateNode";

bool IsStringType(TFieldType t) {
  return t == ftString || t == ftWideString;
}

// A text for string operations: Null and unassigned are empty.
std::string TextOf(const TVariant& v) {
  if (VarIsNullValue(v) || VarIsEmptyValue(v)) return {};
  return VarToText(v);
}

// An integer clamped into [lo, hi]; fractions round to nearest.
int64_t ClampedInt(const TVariant& v, int64_t lo, int64_t hi) {
  const double d =
      VarIsNumberValue(v) || VarIsDateValue(v) ? VarToFloat(v) : static_cast<double>(VarToInt(v));
  if (std::isnan(d)) return lo;
  const double r = std::nearbyint(d);
  if (r < static_cast<double>(lo)) return lo;
  if (r > static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(r);
}

// The date-time `value` stands for, in `dt`. A text that does not read as a
// date-time gives false with `result` set to the Null it converts to. Dates
// outside the years 1 to 9999 raise 9985.
bool ReadDateTimeOperand(const TVariant& value, double& dt, TVariant& result) {
  if (VarIsStringValue(value)) {
    TVariant parsed = TQelDataConversionValidator::ConvertStrToDateTime(VarToText(value), ftDateTime);
    if (VarIsNullValue(parsed)) {
      result = parsed;
      return false;
    }
    dt = VarToDateTime(parsed);
  } else {
    dt = VarToDateTime(value);
  }
  if (!IsValidDateTimeValue(dt)) QelDatabaseError(9985, kPlace, "Date out of range");
  return true;
}

}  // namespace

void TQelExprDataProvider::GetDataAsVariant(int32_t /*fieldIndex*/, TVariant& value) {
  value = VarEmptyValue();
}

bool TQelExprDataProvider::IsFieldNull(int32_t fieldIndex) {
  TVariant v;
  GetDataAsVariant(fieldIndex, v);
  return VarIsNullValue(v);
}

const TQelExprFieldDef* TQelExprDataProvider::FindField(const TParserToken* /*token*/,
                                                        std::string_view name) {
  return GetProviderFields().FindField(name);
}

TExprEvaluator::TExprEvaluator() : op_evaluator_(std::make_unique<TQelOpEvaluator>()) {}
TExprEvaluator::~TExprEvaluator() = default;

void TExprEvaluator::Clear() {
  root_ = nullptr;
  chain_ = nullptr;
  nodes_.clear();
}

TExprEvaluatorNode* TExprEvaluator::InternalCreateEvaluatorNode(const TQelExprNode* node, bool chain,
                                                                int depth) {
  if (!node) return nullptr;
  QEL_ASSERT(depth < 100000, "Expression tree too deep to evaluate");
  nodes_.push_back(std::make_unique<TExprEvaluatorNode>());
  TExprEvaluatorNode* e = nodes_.back().get();
  e->ExprNode = node;
  e->NodeResult = VarNullValue();
  if (chain) {
    e->Next = chain_;
    chain_ = e;
  }
  if (node->Kind == enkField) {
    const std::string name = VarToText(node->Data);
    if (node->TokenArgs.empty()) {
      e->DataProvider = provider_;
      e->FieldRef = provider_ ? provider_->FindField(nullptr, name) : nullptr;
    } else {
      const TParserToken& table = node->TokenArgs.front();
      e->DataProvider = provider_ ? provider_->FindProvider(table.Text) : nullptr;
      if (!e->DataProvider)
        AssertionFailed("The Evaluator node data provider could not be found: " + table.Text, __FILE__,
                        __LINE__);
      e->FieldRef = e->DataProvider->FindField(&table, name);
    }
    QEL_ASSERT(e->FieldRef != nullptr, "Field not found in TExprEvaluator");
  }
  for (const TQelExprNode* a : node->Args)
    e->Args.push_back(InternalCreateEvaluatorNode(a, false, depth + 1));
  e->Left = InternalCreateEvaluatorNode(node->Left, chain, depth + 1);
  e->Right = InternalCreateEvaluatorNode(node->Right, chain, depth + 1);
  return e;
}

void TExprEvaluator::Prepare(TQelExprDataProvider* provider, const TQelExprNode* root) {
  Clear();
  provider_ = provider;
  if (!db_string_compare_ && provider) db_string_compare_ = provider->GetDBStringCompare();
  root_ = InternalCreateEvaluatorNode(root, true, 0);
}

void TExprEvaluator::Reset() {
  for (TExprEvaluatorNode* n = chain_; n; n = n->Next) n->NodeResult = VarNullValue();
}

bool TExprEvaluator::Evaluate() {
  if (!root_) return false;
  const TQelExprNode* r = root_->ExprNode;
  if (r->Operator == qeoISBLANK && r->Kind == enkLogicalOperator && root_->Left && root_->Left->FieldRef &&
      root_->Left->DataProvider)
    return root_->Left->DataProvider->IsFieldNull(root_->Left->FieldRef->FieldIndex);
  TVariant v;
  EvaluateValueExpr(v);
  return VarIsTrue(v);
}

void TExprEvaluator::EvaluateValueExpr(TVariant& value) {
  if (!root_) {
    value = VarEmptyValue();
    return;
  }
  try {
    EvaluateNode(root_, value);
  } catch (const EConvertError& e) {
    QelDatabaseError(10000, kPlace, e.Message());
  }
}

void TExprEvaluator::EvaluateOperand(TExprEvaluatorNode* node, TVariant& value) {
  if (!node) {
    value = VarNullValue();
    return;
  }
  EvaluateNode(node, value);
}

void TExprEvaluator::EvaluateNode(TExprEvaluatorNode* node, TVariant& value) {
  const TQelExprNode* x = node->ExprNode;
  TVariant left, right;
  // Subquery operands of a comparison are read by the comparison itself.
  const bool relop = x->Kind == enkRelOperator;
  if (!(relop && x->Left && x->Left->Kind == enkSubquery)) EvaluateOperand(node->Left, left);
  if (!(relop && x->Right && x->Right->Kind == enkSubquery)) EvaluateOperand(node->Right, right);
  value = VarEmptyValue();
  switch (x->Kind) {
    case enkField: {
      if (!node->DataProvider || !node->FieldRef) break;
      node->DataProvider->GetDataAsVariant(node->FieldRef->FieldIndex, value);
      // Upper-cased as the sort order folds case (so that a case-insensitive
      // index and this comparison agree); a null stays null.
      if (x->CaseInsensitiveMatch && IsStringType(node->FieldRef->DataType) && !VarIsNullValue(value) &&
          !VarIsEmptyValue(value))
        value = VarFromString(
            DBUpperCase(db_string_compare_ == DBASCIICompareStrings ? soASCII : soANSI, TextOf(value)));
      break;
    }
    case enkConst:
    case enkParam:
      value = x->Data;
      if (x->Operator == qeoFUNC2 && VarIsEmptyValue(value)) {
        const double now = Now();
        switch (x->ParserToken.Token) {
          case qstCurrentDate:
            value = VarFromDate(std::floor(now));
            break;
          case qstCurrentTime:
            value = VarFromDate(now - std::floor(now));
            break;
          case qstCurrentTimestamp:
            value = VarFromDate(now);
            break;
          default:
            break;
        }
      }
      break;
    case enkRelOperator: {
      const TQelExprNode* l = x->Left;
      const TQelExprNode* r = x->Right;
      const bool subL = l && l->Kind == enkSubquery;
      const bool subR = r && r->Kind == enkSubquery;
      if (subL && !subR) {
        value = EvaluateLeftSubquery(x, right);
      } else if (subR && !subL) {
        value = EvaluateRightSubquery(x, left);
      } else if (subL && subR) {
        value = EvaluateDualSubqueries(x);
      } else if (l && r && IsStringType(l->DataType) && IsStringType(r->DataType)) {
        const int order =
            EvaluateStringComparison(left, right, l->PartialLength, r->PartialLength, x->CaseInsensitiveMatch,
                                     l->Kind == enkField, r->Kind == enkField);
        value = VarFromBool(TQelOpEvaluator::ApplyRelop(x->Operator, order));
      } else {
        value = op_evaluator_->EvaluateRelopExprAsVar(x->Operator, left, right, exclude_relop_nulls_);
      }
      break;
    }
    case enkArithOperator:
      value = op_evaluator_->EvaluateArithExprValues(x->Operator, left, right);
      break;
    case enkLogicalOperator:
      value = op_evaluator_->EvaluateLogicalExprAsVar(x->Operator, left, right);
      break;
    case enkFunc:
      switch (x->ParserToken.Token) {
        case qstStrFunc:
          EvaluateStrFunc(node, left, right, value);
          break;
        case qstCast:
          EvaluateCastExpr(x, right, value);
          break;
        case qstExtract:
          EvaluateExtractExpr(x, right, value);
          break;
        default:
          break;  // aggregates and outer references: provided by the SQL engine
      }
      break;
    case enkNonRelPredicate:
      switch (x->ParserToken.Token) {
        case qstLike:
        case qstNotLike: {
          if (VarIsNullValue(left) || VarIsEmptyValue(left)) {
            value = VarFromBool(false);
            break;
          }
          const bool match = MatchPatternedStrings(TextOf(left), TextOf(right));
          value = VarFromBool(x->ParserToken.Token == qstLike ? match : !match);
          break;
        }
        case qstIn:
          value = VarFromBool(EvaluateInPredicate(left, node));
          break;
        case qstNotIn:
          value = VarFromBool(!EvaluateInPredicate(left, node));
          break;
        default:
          break;
      }
      break;
    case enkSubquery:
      if (x->ParserToken.CustomOrdinal == qsqExists)
        value = EvaluateSubqueryExists(x);
      else if (x->ParserToken.CustomOrdinal == qsqUnspecified)
        value = EvaluateSubqueryValue(x);
      break;
    default:
      break;
  }
  node->NodeResult = value;
}

int TExprEvaluator::EvaluateStringComparison(const TVariant& left, const TVariant& right, int leftPartial,
                                             int rightPartial, bool caseInsensitive, bool leftIsField,
                                             bool rightIsField) {
  QEL_ASSERT(static_cast<bool>(db_string_compare_), "String Comparison method is not assigned");
  const std::string a = TextOf(left);
  const std::string b = TextOf(right);
  const bool partial = leftPartial > 0 || rightPartial > 0;
  int la = leftPartial > 0 ? leftPartial : static_cast<int>(a.size());
  int lb = rightPartial > 0 ? rightPartial : static_cast<int>(b.size());
  if (partial) {
    if (leftIsField)
      la = lb;
    else if (rightIsField)
      lb = la;
  }
  // A text shorter than the prefix it is compared on cannot match it: compare
  // whole texts then (the compare function never gets a length beyond its text).
  if (partial && (la > static_cast<int>(a.size()) || lb > static_cast<int>(b.size())))
    return db_string_compare_(a.data(), b.data(), static_cast<int>(a.size()), static_cast<int>(b.size()),
                              caseInsensitive, false);
  return db_string_compare_(a.data(), b.data(), la, lb, caseInsensitive, partial);
}

void TExprEvaluator::EvaluateStrFunc(TExprEvaluatorNode* node, const TVariant& left, const TVariant& right,
                                     TVariant& value) {
  const TQelExprNode* x = node->ExprNode;
  value = VarNullValue();
  switch (x->ParserToken.CustomOrdinal) {
    case qsfSubstring: {
      if (VarIsNullValue(left) || VarIsNullValue(right) || VarIsEmptyValue(left) || VarIsEmptyValue(right))
        return;
      const std::string s = TextOf(left);
      const int64_t size = static_cast<int64_t>(s.size());
      int64_t start =
          ClampedInt(right, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      int64_t length = size;
      if (!node->Args.empty() && node->Args.front()) {
        TVariant len;
        EvaluateNode(node->Args.front(), len);
        if (VarIsNullValue(len) || VarIsEmptyValue(len)) return;
        length = ClampedInt(len, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      }
      if (start < 1) start = 1;
      if (length <= 0 || start > size) {
        value = VarFromString({});
        return;
      }
      const int64_t count = std::min(length, size - start + 1);
      value = VarFromString(s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
      return;
    }
    case qsfUpper:
    case qsfLower:
      if (VarIsNullValue(right) || VarIsEmptyValue(right)) return;
      value = VarFromString(x->ParserToken.CustomOrdinal == qsfUpper ? UpperCase(TextOf(right))
                                                                     : LowerCase(TextOf(right)));
      return;
    case qsfTrim:
    case qsfTrimBoth:
    case qsfTrimLeading:
    case qsfTrimTrailing: {
      const bool rightNull = VarIsNullValue(right) || VarIsEmptyValue(right);
      const std::string trimText = rightNull ? std::string(" ") : TextOf(right);
      if (trimText.empty() || VarIsNullValue(left) || VarIsEmptyValue(left)) {
        value = VarFromString({});
        return;
      }
      const char c = trimText.front();
      std::string s = TextOf(left);
      const int kind = x->ParserToken.CustomOrdinal;
      size_t b = 0, e = s.size();
      if (kind != qsfTrimTrailing)
        while (b < e && s[b] == c) ++b;
      if (kind != qsfTrimLeading)
        while (e > b && s[e - 1] == c) --e;
      value = VarFromString(s.substr(b, e - b));
      return;
    }
    default:
      return;
  }
}

void TExprEvaluator::EvaluateCastExpr(const TQelExprNode* node, const TVariant& value, TVariant& result) {
  if (VarIsNullValue(value) || VarIsEmptyValue(value)) {
    result = value;
    return;
  }
  switch (node->DataType) {
    case ftString:
    case ftWideString: {
      std::string s = VarToText(value);
      if (node->DataSize > 0 && s.size() > static_cast<size_t>(node->DataSize))
        s.resize(static_cast<size_t>(node->DataSize));
      result = VarFromString(std::move(s));
      return;
    }
    case ftSmallint:
    case ftInteger: {
      const double d = VarIsStringValue(value) ? StrToFloat(Trim(VarToText(value))) : VarToFloat(value);
      const double r = std::nearbyint(d);
      const double lo = node->DataType == ftSmallint ? -32768.0 : -2147483648.0;
      const double hi = node->DataType == ftSmallint ? 32767.0 : 2147483647.0;
      if (!(r >= lo && r <= hi)) QelDatabaseError(9985, kPlace, "Value out of range for CAST");
      result = VarFromInt(static_cast<int64_t>(r));
      return;
    }
    case ftBoolean:
      result = VarFromBool(VarToBool(value));
      return;
    case ftFloat:
      result = VarFromFloat(VarIsStringValue(value) ? StrToFloat(Trim(VarToText(value))) : VarToFloat(value));
      return;
    case ftCurrency:
      result =
          VarFromCurrency(VarIsStringValue(value) ? StrToFloat(Trim(VarToText(value))) : VarToFloat(value));
      return;
    case ftDate:
    case ftTime:
    case ftDateTime: {
      double dt = 0;
      if (!ReadDateTimeOperand(value, dt, result)) return;
      if (node->DataType == ftDate) dt = std::trunc(dt);
      if (node->DataType == ftTime) dt = std::fabs(dt - std::trunc(dt));
      result = VarFromDate(dt);
      return;
    }
    case ftMemo:
    case ftFmtMemo:
      result = VarFromString(VarToText(value));
      return;
    default:
      QelDatabaseError(10000, kPlace, FieldTypeName(node->DataType));
  }
}

void TExprEvaluator::EvaluateExtractExpr(const TQelExprNode* node, const TVariant& value, TVariant& result) {
  if (VarIsNullValue(value) || VarIsEmptyValue(value)) {
    result = value;
    return;
  }
  double dt = 0;
  if (!ReadDateTimeOperand(value, dt, result)) return;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  DecodeDate(dt, year, month, day);
  DecodeTime(dt, hour, minute, second, ms);
  switch (node->ParserToken.CustomOrdinal) {
    case qstYear:
      result = VarFromInt(year);
      return;
    case qstMonth:
      result = VarFromInt(month);
      return;
    case qstDay:
      result = VarFromInt(day);
      return;
    case qstHour:
      result = VarFromInt(hour);
      return;
    case qstMinute:
      result = VarFromInt(minute);
      return;
    case qstSecond:
      result = VarFromFloat(second + ms / 1000.0);
      return;
    default:
      QelDatabaseError(10000, kPlace, SqelInvalidFieldinEXTRACTExpr);
  }
}

bool TExprEvaluator::EvaluateInPredicate(const TVariant& value, TExprEvaluatorNode* node) {
  const TQelExprNode* x = node->ExprNode;
  if (x->Args.size() == 1 && x->Args.front() && x->Args.front()->Kind == enkSubquery) {
    TCustomExprNodeDataProvider* sub = x->Args.front()->ExprNodeDataProvider;
    QEL_ASSERT(sub != nullptr, "ExprNodeDataProvider is not assigned");
    if (!sub->PrepareAndOpen()) return false;
    for (; !sub->Eof(); sub->Next())
      if (op_evaluator_->EvaluateRelopExprAsBoolean(qeoEQ, value, sub->FirstFieldValue(),
                                                    exclude_relop_nulls_))
        return true;
    return false;
  }
  for (TExprEvaluatorNode* item : node->Args) {
    if (!item) continue;
    TVariant v;
    EvaluateNode(item, v);
    if (op_evaluator_->EvaluateRelopExprAsBoolean(qeoEQ, value, v, exclude_relop_nulls_)) return true;
  }
  return false;
}

// Compares the rows of the subquery `sub` with `other` under node's operator.
TVariant TExprEvaluator::CompareWithSubqueryRows(const TQelExprNode* node, const TQelExprNode* sub,
                                                 const TVariant& other, bool subOnLeft) {
  TCustomExprNodeDataProvider* p = sub->ExprNodeDataProvider;
  QEL_ASSERT(p != nullptr, "ExprNodeDataProvider is not assigned");
  if (!p->PrepareAndOpen()) return VarEmptyValue();
  auto cmp = [&](const TVariant& row) {
    return subOnLeft
               ? op_evaluator_->EvaluateRelopExprAsBoolean(node->Operator, row, other, exclude_relop_nulls_)
               : op_evaluator_->EvaluateRelopExprAsBoolean(node->Operator, other, row, exclude_relop_nulls_);
  };
  switch (sub->ParserToken.CustomOrdinal) {
    case qsqAnyOrSome:
      for (p->First(); !p->Eof(); p->Next())
        if (cmp(p->FirstFieldValue())) return VarFromBool(true);
      return VarFromBool(false);
    case qsqAll:
      for (p->First(); !p->Eof(); p->Next())
        if (!cmp(p->FirstFieldValue())) return VarFromBool(false);
      return VarFromBool(true);
    default: {
      if (p->RecordCount() > 1) QelDatabaseError(9650, kPlace);
      if (p->RecordCount() == 0) return VarEmptyValue();
      p->First();
      const TVariant row = p->FirstFieldValue();
      return subOnLeft
                 ? op_evaluator_->EvaluateRelopExprAsVar(node->Operator, row, other, exclude_relop_nulls_)
                 : op_evaluator_->EvaluateRelopExprAsVar(node->Operator, other, row, exclude_relop_nulls_);
    }
  }
}

TVariant TExprEvaluator::EvaluateLeftSubquery(const TQelExprNode* node, const TVariant& other) {
  return CompareWithSubqueryRows(node, node->Left, other, true);
}

TVariant TExprEvaluator::EvaluateRightSubquery(const TQelExprNode* node, const TVariant& other) {
  return CompareWithSubqueryRows(node, node->Right, other, false);
}

TVariant TExprEvaluator::EvaluateDualSubqueries(const TQelExprNode* node) {
  TCustomExprNodeDataProvider* l = node->Left->ExprNodeDataProvider;
  TCustomExprNodeDataProvider* r = node->Right->ExprNodeDataProvider;
  QEL_ASSERT(l != nullptr, "Left ExprNodeDataProvider is not assigned");
  QEL_ASSERT(r != nullptr, "Right ExprNodeDataProvider is not assigned");
  const bool lo = l->PrepareAndOpen();
  const bool ro = r->PrepareAndOpen();
  if (!lo || !ro) return VarEmptyValue();
  if (l->RecordCount() > 1 || r->RecordCount() > 1) QelDatabaseError(9650, kPlace);
  if (l->RecordCount() != 1 || r->RecordCount() != 1) return VarEmptyValue();
  l->First();
  r->First();
  return op_evaluator_->EvaluateRelopExprAsVar(node->Operator, l->FirstFieldValue(), r->FirstFieldValue(),
                                               exclude_relop_nulls_);
}

TVariant TExprEvaluator::EvaluateSubqueryExists(const TQelExprNode* node) {
  TCustomExprNodeDataProvider* p = node->ExprNodeDataProvider;
  QEL_ASSERT(p != nullptr, "ExprNodeDataProvider is not assigned");
  if (!p->PrepareAndOpen()) return VarEmptyValue();
  return VarFromBool(p->RecordCount() > 0);
}

TVariant TExprEvaluator::EvaluateSubqueryValue(const TQelExprNode* node) {
  TCustomExprNodeDataProvider* p = node->ExprNodeDataProvider;
  QEL_ASSERT(p != nullptr, "ExprNodeDataProvider is not assigned");
  if (!p->PrepareAndOpen()) return VarEmptyValue();
  if (p->RecordCount() >= 2) QelDatabaseError(9650, kPlace);
  if (p->FieldCount() >= 2) QelDatabaseError(9656, kPlace);
  if (p->RecordCount() == 0) return VarNullValue();
  p->First();
  return p->FirstFieldValue();
}

void TExprResultListGenerator::CreateResultList(TQelExprDataProvider* provider, const TQelExprNode* root,
                                                const TRecordAddressList& in, TRecordAddressList& out,
                                                bool excludeNulls) {
  if (!provider || !provider->GetDBStringCompare())
    QelDatabaseError(10065, "TExprResultListGenerator.CreateResultList");
  out.clear();
  if (!root) {
    out = in;
    return;
  }
  TExprEvaluator evaluator;
  evaluator.SetExcludeRelopNulls(excludeNulls);
  evaluator.SetDBStringCompare(provider->GetDBStringCompare());
  evaluator.Prepare(provider, root);
  for (uint32_t address : in) {
    if (!provider->MoveToRecord(address)) continue;
    evaluator.Reset();
    if (evaluator.Evaluate()) out.push_back(address);
  }
}

}  // namespace qel
