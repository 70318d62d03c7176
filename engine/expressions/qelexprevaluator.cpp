// TExprEvaluator: the value of an expression tree for the current record of a
// data provider, with functions, CAST, LIKE and bounded depth.
#include "expressions/qelexprevaluator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "expressions/qelparserutils_convert.h"
#include "expressions/qelparserutils_values.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/utf8.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelcommon_routines.h"
#include "storage/qelconsts.h"

namespace qel {

namespace {

// The place name given to every error raised while evaluating, by the helpers below as well as by
// the evaluator methods.
constexpr std::string_view kPlace = "TExprEvaluator.EvaluateNode";

// Only these two types take the string comparison path in EvaluateNode and the upper-casing of
// fields; memo types do not.
bool IsStringType(TFieldType t) {
  return t == ftString || t == ftWideString;
}

// A text for string operations: Null and unassigned are empty.
std::string TextOf(const TVariant& v) {
  // So LIKE, TRIM and SUBSTRING see a Null as "". Callers that must give Null test for it before
  // calling this.
  if (VarIsNullValue(v) || VarIsEmptyValue(v)) return {};
  return VarToText(v);
}

// An integer clamped into [lo, hi]; fractions round to nearest.
int64_t ClampedInt(const TVariant& v, int64_t lo, int64_t hi) {
  // Numbers and dates are read as floats and everything else through VarToInt, then rounded with
  // nearbyint under the current rounding mode. For example, 3.7 gives 4, and 1e12 with the int32
  // bounds gives 2147483647.
  const double d =
      VarIsNumberValue(v) || VarIsDateValue(v) ? VarToFloat(v) : static_cast<double>(VarToInt(v));
  // NaN fails both bound comparisons below, so it is mapped to `lo` here instead of reaching the
  // cast.
  if (std::isnan(d)) return lo;
  const double r = std::nearbyint(d);
  if (r < static_cast<double>(lo)) return lo;
  if (r > static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(r);
}

// The text of an expression tree as an error names it: operators between
// their operands as written, a function as NAME(operands). Deeper than a few
// dozen levels the rest is "...".
std::string ExpressionText(const TQelExprNode* n, int depth) {
  // An absent operand gives "", which the function case below skips, so no empty slots appear
  // between commas.
  if (n == nullptr) return {};
  // Caps the recursion on very deep trees; the cut-off part reads "...".
  if (depth > 32) return "...";
  // Operands are listed Left, Right, then Args in that order. For example, a function node with
  // token text T, Left A, Right 2 and one Arg 3 gives " T(A, 2, 3)". A name whose text is empty
  // adds nothing.
  if (n->Kind == enkFunc) {
    std::string args;
    auto add = [&](const TQelExprNode* part) {
      const std::string text = Trim(ExpressionText(part, depth + 1));
      if (text.empty()) return;
      if (!args.empty()) args += ", ";
      args += text;
    };
    add(n->Left);
    add(n->Right);
    for (const TQelExprNode* a : n->Args) add(a);
    return " " + Trim(n->ParserToken.RawTokenText) + "(" + args + ")";
  }
  // Infix form with no separators of its own: any spaces come from the raw token texts, which is
  // why the callers Trim the result.
  return ExpressionText(n->Left, depth + 1) + n->ParserToken.RawTokenText +
         ExpressionText(n->Right, depth + 1);
}

// How an error names a CAST or EXTRACT operand: the field, or the
// expression's own text; never the value it holds.
std::string DescribeOperand(const TQelExprNode* operand) {
  // A field operand is named by its Data text (the field name), so the record's value never
  // appears in the message.
  if (operand && operand->Kind == enkField) return "Field " + VarToText(operand->Data);
  std::string text = Trim(ExpressionText(operand, 0));
  if (text.empty()) return "The expression";
  // Cut by characters, not bytes, so a multi-byte character is never split. A 75-character text
  // keeps its first 60 characters plus "...".
  if (Utf8CharCount(text) > 60) text = text.substr(0, Utf8PrefixBytes(text, 60)) + "...";
  return "The expression " + text;
}

// The number a text stands for; 10000 naming the operand when it is none
// (NaN and infinity texts are no numbers).
double NumberOfText(const std::string& text, const TQelExprNode* operand, TFieldType target) {
  double d = 0;
  // The Trim lets " 12 " read as 12. The isfinite test also rejects infinity or NaN texts that the
  // parse itself accepts. The message is "<operand> is not a valid <FieldTypeName(target)> value".
  if (!TryStrToFloat(Trim(text), d) || !std::isfinite(d))
    QelDatabaseError(
        kErrInvalidFieldType, kPlace,
        DescribeOperand(operand) + " is not a valid " + std::string(FieldTypeName(target)) + " value");
  return d;
}

// The number a value stands for, for a CAST to a numeric type.
double NumberOfValue(const TVariant& value, const TQelExprNode* operand, TFieldType target) {
  // Strings go through NumberOfText so that a bad text is reported with the operand's name; any
  // other value is converted directly.
  if (VarIsStringValue(value)) return NumberOfText(VarToText(value), operand, target);
  return VarToFloat(value);
}

// The date-time `value` stands for, in `dt`, a text read as `type` (a time
// text for ftTime, a date with an optional time otherwise), or failing that
// as a date-time. An empty text gives false with `result` set to Null. A text
// that is neither raises 10059 (10058 for ftTime) naming the operand; dates
// outside the years 1 to 9999 raise 9985.
bool ReadDateTimeOperand(const TVariant& value, TFieldType type, const TQelExprNode* operand, double& dt,
                         TVariant& result) {
  if (VarIsStringValue(value)) {
    const std::string text = VarToText(value);
    TVariant parsed;
    std::string message;
    int code = 0;
    // First the requested type is tried. If that fails and the type is not already ftDateTime, a
    // second try reads the text as a date-time. Only when both fail is the error raised.
    if (!TQelDataConversionValidator::TryConvertStrToDateTime(text, type, parsed, message, code) &&
        (type == ftDateTime ||
         !TQelDataConversionValidator::TryConvertStrToDateTime(text, ftDateTime, parsed, message, code))) {
      QelDatabaseError(
          type == ftTime ? kErrInvalidTime : kErrInvalidDate, kPlace,
          DescribeOperand(operand) + (type == ftTime ? " is not a valid time" : " is not a valid date"));
    }
    // The converter yields Null for an empty text; that Null becomes the caller's result and the
    // caller stops.
    if (VarIsNullValue(parsed)) {
      result = parsed;
      return false;
    }
    dt = VarToDateTime(parsed);
  } else {
    dt = VarToDateTime(value);
  }
  // Checked for string and non-string operands alike.
  if (!IsValidDateTimeValue(dt)) QelDatabaseError(kErrOutOfRange, kPlace, "Date out of range");
  return true;
}

// Byte length of the character that starts at `i` (an invalid byte is one).
size_t CharLenAt(std::string_view s, size_t i) {
  // Always at least one byte per the rule above, so every loop that advances with it makes
  // progress.
  return DecodeUtf8Char(s.data() + i, s.data() + s.size()).length;
}

// Byte offset of the character `chars` characters after `from` (the end when
// the text is shorter).
size_t Utf8Advance(std::string_view s, size_t from, int64_t chars) {
  // Stops at s.size(), so a count larger than the text ends at the end of the text.
  size_t i = from;
  for (int64_t k = 0; k < chars && i < s.size(); ++k) i += CharLenAt(s, i);
  return i;
}

// LIKE with an escape character: a pattern element is "%" (any run), "_"
// (one character) or one literal character; the escape character makes the
// character after it literal.
struct TLikeElement {
  // `text` is used only by kLiteral elements; kAnyRun and kOneChar leave it empty.
  enum Kind { kAnyRun, kOneChar, kLiteral } kind;
  std::string_view text;  // the literal's bytes
};

// Returns whether `value` matches `pattern`, with `escape` as the ESCAPE text.
bool MatchLikeWithEscape(std::string_view value, std::string_view pattern, std::string_view escape) {
  // The escape text must be exactly one UTF-8 character; an empty escape or one of two or more
  // characters raises an error.
  if (Utf8CharCount(escape) != 1)
    QelDatabaseError(kErrInvalidExpression, kPlace,
                     "The ESCAPE character of LIKE must be a single character");
  // A pattern that never contains the escape character is left to MatchPatternedStrings, so the
  // element matcher below runs only when escapes appear.
  if (pattern.find(escape) == std::string_view::npos) return MatchPatternedStrings(value, pattern);
  std::vector<TLikeElement> p;
  // The pattern is split into elements one character at a time. With escape "!", the pattern
  // "a!%b" gives the literals a, %, b, and "!!" gives a literal "!".
  for (size_t j = 0; j < pattern.size();) {
    const size_t len = CharLenAt(pattern, j);
    const std::string_view c = pattern.substr(j, len);
    j += len;
    if (c == escape) {
      // An escape with nothing after it is an error rather than a literal.
      if (j >= pattern.size())
        QelDatabaseError(kErrInvalidExpression, kPlace, "The LIKE pattern ends with its ESCAPE character");
      const size_t next = CharLenAt(pattern, j);
      p.push_back({TLikeElement::kLiteral, pattern.substr(j, next)});
      j += next;
    } else if (c == "%") {
      p.push_back({TLikeElement::kAnyRun, {}});
    } else if (c == "_") {
      p.push_back({TLikeElement::kOneChar, {}});
    } else {
      p.push_back({TLikeElement::kLiteral, c});
    }
  }
  // Greedy match with one backtrack point (the last "%"): time at most
  // proportional to len(value) * len(pattern).
  size_t i = 0, j = 0, starJ = std::string_view::npos, starI = 0;
  // `i` walks the value's bytes and `j` walks the elements. A mismatch returns to the last "%",
  // lets it absorb one more character, and retries. Example: value "abcbd" against "a%bd": after
  // the first "b" the next character "c" fails, the "%" grows over "bc", and the second "b" and
  // "d" then match, giving true.
  while (i < value.size()) {
    // A later "%" replaces the backtrack point. Runs of "%" simply move it forward.
    if (j < p.size() && p[j].kind == TLikeElement::kAnyRun) {
      starJ = j++;
      starI = i;
      continue;
    }
    if (j < p.size()) {
      const size_t vl = CharLenAt(value, i);
      // "_" consumes one whole UTF-8 character. A literal must equal the value's next character
      // byte for byte, so case is significant.
      if (p[j].kind == TLikeElement::kOneChar || value.substr(i, vl) == p[j].text) {
        i += vl;
        ++j;
        continue;
      }
    }
    // With no "%" seen yet, nothing can absorb the mismatch, so the match fails.
    if (starJ == std::string_view::npos) return false;
    starI += CharLenAt(value, starI);
    i = starI;
    j = starJ + 1;
  }
  while (j < p.size() && p[j].kind == TLikeElement::kAnyRun) ++j;
  return j == p.size();
}

}  // namespace

// The base provider has no data: every field reads as unassigned (Empty).
void TQelExprDataProvider::GetDataAsVariant(int32_t /*fieldIndex*/, TVariant& value) {
  value = VarEmptyValue();
}

// Only a Null counts here; an Empty value, as the base provider returns, is not null.
bool TQelExprDataProvider::IsFieldNull(int32_t fieldIndex) {
  TVariant v;
  GetDataAsVariant(fieldIndex, v);
  return VarIsNullValue(v);
}

// The token is ignored; the name is looked up among the provider's own fields.
const TQelExprFieldDef* TQelExprDataProvider::FindField(const TParserToken* /*token*/,
                                                        std::string_view name) {
  return GetProviderFields().FindField(name);
}

// The evaluator owns its operator evaluator for its whole lifetime.
TExprEvaluator::TExprEvaluator() : op_evaluator_(std::make_unique<TQelOpEvaluator>()) {}
TExprEvaluator::~TExprEvaluator() = default;

// root_ and chain_ point into nodes_, so all three are reset together.
void TExprEvaluator::Clear() {
  root_ = nullptr;
  chain_ = nullptr;
  nodes_.clear();
}

// Builds an evaluator node for each expression node, owned by nodes_. The root has depth 0, and a
// node at depth kQelMaxExprDepth raises the too-deep error before anything is allocated for it.
TExprEvaluatorNode* TExprEvaluator::InternalCreateEvaluatorNode(const TQelExprNode* node, bool chain,
                                                                int depth) {
  if (!node) return nullptr;
  if (depth >= kQelMaxExprDepth)
    QelDatabaseError(kErrInvalidExpression, "TExprEvaluator.Prepare", SqelExprTooDeep);
  nodes_.push_back(std::make_unique<TExprEvaluatorNode>());
  TExprEvaluatorNode* e = nodes_.back().get();
  e->ExprNode = node;
  e->NodeResult = VarNullValue();
  // Only nodes reached from the root through Left and Right join the chain, and each is pushed on
  // its front. Args subtrees are built with chain false, so Reset never clears their cached
  // results.
  if (chain) {
    e->Next = chain_;
    chain_ = e;
  }
  if (node->Kind == enkField) {
    const std::string name = VarToText(node->Data);
    // An unqualified field resolves against provider_. A qualified one (TokenArgs holds the table)
    // resolves through FindProvider. A missing provider or field fails an assertion.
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
  // Args are built before Left and Right; the order matters only for the chain's order.
  for (const TQelExprNode* a : node->Args)
    e->Args.push_back(InternalCreateEvaluatorNode(a, false, depth + 1));
  e->Left = InternalCreateEvaluatorNode(node->Left, chain, depth + 1);
  e->Right = InternalCreateEvaluatorNode(node->Right, chain, depth + 1);
  return e;
}

void TExprEvaluator::Prepare(TQelExprDataProvider* provider, const TQelExprNode* root) {
  Clear();
  provider_ = provider;
  // The compare function comes from the provider only when none was set, so a function set before
  // Prepare wins.
  if (!db_string_compare_ && provider) db_string_compare_ = provider->GetDBStringCompare();
  try {
    root_ = InternalCreateEvaluatorNode(root, true, 0);
  } catch (...) {
    // Drops the half-built nodes so that root_ never points into an incomplete tree, then
    // rethrows.
    Clear();
    throw;
  }
}

void TExprEvaluator::Reset() {
  // Clears the cached result of every chained node; it is called before each record in
  // CreateResultList.
  for (TExprEvaluatorNode* n = chain_; n; n = n->Next) n->NodeResult = VarNullValue();
}

bool TExprEvaluator::Evaluate() {
  // With no prepared tree, no record matches.
  if (!root_) return false;
  const TQelExprNode* r = root_->ExprNode;
  // IS BLANK on a resolved field asks the provider directly through IsFieldNull instead of
  // evaluating the tree.
  if (r->Operator == qeoISBLANK && r->Kind == enkLogicalOperator && root_->Left && root_->Left->FieldRef &&
      root_->Left->DataProvider)
    return root_->Left->DataProvider->IsFieldNull(root_->Left->FieldRef->FieldIndex);
  TVariant v;
  // Only a value that VarIsTrue accepts counts as a match; Null and Empty results reject the
  // record.
  EvaluateValueExpr(v);
  return VarIsTrue(v);
}

void TExprEvaluator::EvaluateValueExpr(TVariant& value) {
  if (!root_) {
    value = VarEmptyValue();
    return;
  }
  try {
    // Only EConvertError is translated here; every other exception reaches the caller unchanged.
    EvaluateNode(root_, value);
  } catch (const EConvertError&) {
    // The conversion's own text names the value: not passed on.
    QelDatabaseError(kErrInvalidFieldType, kPlace,
                     "A value of the expression cannot be converted to the type it needs");
  }
}

void TExprEvaluator::EvaluateOperand(TExprEvaluatorNode* node, TVariant& value) {
  // A missing operand evaluates to Null.
  if (!node) {
    value = VarNullValue();
    return;
  }
  EvaluateNode(node, value);
}

// Operands are evaluated first and the node afterwards; the node's value is then cached in
// NodeResult.
void TExprEvaluator::EvaluateNode(TExprEvaluatorNode* node, TVariant& value) {
  const TQelExprNode* x = node->ExprNode;
  TVariant left, right;
  // Subquery operands of a comparison are read by the comparison itself.
  const bool relop = x->Kind == enkRelOperator;
  // A subquery side of a comparison is skipped here and opened by the subquery methods below.
  if (!(relop && x->Left && x->Left->Kind == enkSubquery)) EvaluateOperand(node->Left, left);
  if (!(relop && x->Right && x->Right->Kind == enkSubquery)) EvaluateOperand(node->Right, right);
  // Empty is the result of any kind or token that sets nothing below.
  value = VarEmptyValue();
  switch (x->Kind) {
    case enkField: {
      // A field with no provider or definition stays Empty.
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
      // A CURRENT_DATE, CURRENT_TIME or CURRENT_TIMESTAMP node with no stored value is read from
      // Now() on each evaluation. With now = 45000.75, the date is 45000 and the time is 0.75.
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
      // Exactly one subquery side compares the other side's value with the subquery's rows; two
      // subquery sides compare their single rows.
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
        // Every other comparison, with its Null handling set by exclude_relop_nulls_.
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
      // Only string functions, CAST and EXTRACT are computed here; CAST and EXTRACT take their
      // operand from the right side.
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
          // A Null or Empty left side gives false for both LIKE and NOT LIKE, because the break
          // skips the negation.
          if (VarIsNullValue(left) || VarIsEmptyValue(left)) {
            value = VarFromBool(false);
            break;
          }
          bool match = false;
          // The ESCAPE expression is the first Arg. A Null escape also gives false for both forms.
          if (!node->Args.empty() && node->Args.front()) {
            TVariant escape;
            EvaluateNode(node->Args.front(), escape);
            if (VarIsNullValue(escape) || VarIsEmptyValue(escape)) {
              value = VarFromBool(false);
              break;
            }
            match = MatchLikeWithEscape(TextOf(left), TextOf(right), TextOf(escape));
          } else {
            match = MatchPatternedStrings(TextOf(left), TextOf(right));
          }
          value = VarFromBool(x->ParserToken.Token == qstLike ? match : !match);
          break;
        }
        // IN is true when any list item or subquery row equals the left value.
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
      // Only EXISTS and plain scalar subqueries are handled here; ANY, SOME and ALL are handled
      // through comparisons.
      if (x->ParserToken.CustomOrdinal == qsqExists)
        value = EvaluateSubqueryExists(x);
      else if (x->ParserToken.CustomOrdinal == qsqUnspecified)
        value = EvaluateSubqueryValue(x);
      break;
    default:
      break;
  }
  // Kept until Reset or the next evaluation of this node.
  node->NodeResult = value;
}

// Compares two texts with db_string_compare_, where a positive partial length means comparing on a
// prefix of that many bytes. Returns the compare function's order, which ApplyRelop maps to a
// boolean.
int TExprEvaluator::EvaluateStringComparison(const TVariant& left, const TVariant& right, int leftPartial,
                                             int rightPartial, bool caseInsensitive, bool leftIsField,
                                             bool rightIsField) {
  QEL_ASSERT(static_cast<bool>(db_string_compare_), "String Comparison method is not assigned");
  const std::string a = TextOf(left);
  const std::string b = TextOf(right);
  // When one side is a field, its compare length follows the other side's. For example, left
  // field, leftPartial 0, rightPartial 3: la = lb = 3, so the field's first 3 bytes are compared
  // with the other text's first 3.
  bool partial = leftPartial > 0 || rightPartial > 0;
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
  if (partial && (la > static_cast<int>(a.size()) || lb > static_cast<int>(b.size()))) {
    la = static_cast<int>(a.size());
    lb = static_cast<int>(b.size());
    partial = false;
  }
  // The soANSI routine reads at most kMaxANSICompareBytes of each text (the
  // longest stored string); longer values compare whole, in the same order.
  if (db_string_compare_ == DBANSICompareStrings &&
      (la > kMaxANSICompareBytes || lb > kMaxANSICompareBytes)) {
    // The compared prefixes are converted to UTF-16 and passed to DBCompareWideStrings with the
    // same case and partial flags.
    const std::u16string wa = Utf8ToUtf16(std::string_view(a).substr(0, static_cast<size_t>(la)));
    const std::u16string wb = Utf8ToUtf16(std::string_view(b).substr(0, static_cast<size_t>(lb)));
    return DBCompareWideStrings(wa.data(), wb.data(), static_cast<int>(wa.size()),
                                static_cast<int>(wb.size()), caseInsensitive, partial);
  }
  return db_string_compare_(a.data(), b.data(), la, lb, caseInsensitive, partial);
}

// Computes a string function chosen by CustomOrdinal. Unknown ordinals, and Null operands where
// noted, give Null.
void TExprEvaluator::EvaluateStrFunc(TExprEvaluatorNode* node, const TVariant& left, const TVariant& right,
                                     TVariant& value) {
  const TQelExprNode* x = node->ExprNode;
  value = VarNullValue();
  switch (x->ParserToken.CustomOrdinal) {
    // SUBSTRING: left is the text, right the start, and the first Arg an optional length. A Null
    // text, start or length gives Null.
    case qsfSubstring: {
      if (VarIsNullValue(left) || VarIsNullValue(right) || VarIsEmptyValue(left) || VarIsEmptyValue(right))
        return;
      // Positions and lengths count characters.
      const std::string s = TextOf(left);
      const int64_t size = static_cast<int64_t>(Utf8CharCount(s));
      int64_t start =
          ClampedInt(right, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      int64_t length = size;
      if (!node->Args.empty() && node->Args.front()) {
        TVariant len;
        EvaluateNode(node->Args.front(), len);
        if (VarIsNullValue(len) || VarIsEmptyValue(len)) return;
        length = ClampedInt(len, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      }
      // A start below 1 counts from the first character. For "abcdef": start 0 with length 3 gives
      // "abc", start 5 with length 10 gives "ef", and start 9 gives "".
      if (start < 1) start = 1;
      if (length <= 0 || start > size) {
        value = VarFromString({});
        return;
      }
      // The count is capped at the characters left from the start, and character counts are turned
      // into byte offsets by walking the UTF-8 text.
      const int64_t count = std::min(length, size - start + 1);
      const size_t b = Utf8Advance(s, 0, start - 1);
      const size_t e = Utf8Advance(s, b, count);
      value = VarFromString(s.substr(b, e - b));
      return;
    }
    case qsfUpper:
    case qsfLower:
      // UPPER and LOWER act on the right operand, and a Null there gives Null.
      if (VarIsNullValue(right) || VarIsEmptyValue(right)) return;
      value = VarFromString(x->ParserToken.CustomOrdinal == qsfUpper ? UpperCase(TextOf(right))
                                                                     : LowerCase(TextOf(right)));
      return;
    case qsfTrim:
    case qsfTrimBoth:
    case qsfTrimLeading:
    case qsfTrimTrailing: {
      // A Null trim text means a blank, but an empty trim text or a Null source gives an empty
      // string rather than Null.
      const bool rightNull = VarIsNullValue(right) || VarIsEmptyValue(right);
      const std::string trimText = rightNull ? std::string(" ") : TextOf(right);
      if (trimText.empty() || VarIsNullValue(left) || VarIsEmptyValue(left)) {
        value = VarFromString({});
        return;
      }
      // The trim character is the first character (all of its bytes).
      const std::string_view c = std::string_view(trimText).substr(0, CharLenAt(trimText, 0));
      const std::string s = TextOf(left);
      const std::string_view v = s;
      const int kind = x->ParserToken.CustomOrdinal;
      size_t b = 0, e = s.size();
      if (kind != qsfTrimTrailing)
        while (e - b >= c.size() && v.substr(b, c.size()) == c) b += c.size();
      if (kind != qsfTrimLeading)
        while (e - b >= c.size() && v.substr(e - c.size(), c.size()) == c) e -= c.size();
      value = VarFromString(s.substr(b, e - b));
      return;
    }
    default:
      return;
  }
}

void TExprEvaluator::EvaluateCastExpr(const TQelExprNode* node, const TVariant& value, TVariant& result) {
  // A Null or unassigned operand keeps its value whatever the target type.
  if (VarIsNullValue(value) || VarIsEmptyValue(value)) {
    result = value;
    return;
  }
  const TQelExprNode* operand = node->Right;
  switch (node->DataType) {
    case ftString:
    case ftWideString: {
      // CHAR(n) keeps at most n bytes and never cuts a character in two.
      std::string s = VarToText(value);
      if (node->DataSize > 0 && s.size() > static_cast<size_t>(node->DataSize))
        s.resize(Utf8PrefixBytes(s, static_cast<size_t>(node->DataSize)));
      result = VarFromString(std::move(s));
      return;
    }
    case ftSmallint:
    case ftInteger: {
      // Rounded to nearest, then range-checked. 32767.6 becomes 32768 and fails for SMALLINT; a
      // NaN fails the negated test as well.
      const double r = std::nearbyint(NumberOfValue(value, operand, node->DataType));
      const double lo = node->DataType == ftSmallint ? -32768.0 : -2147483648.0;
      const double hi = node->DataType == ftSmallint ? 32767.0 : 2147483647.0;
      if (!(r >= lo && r <= hi)) QelDatabaseError(kErrOutOfRange, kPlace, "Value out of range for CAST");
      result = VarFromInt(static_cast<int64_t>(r));
      return;
    }
    case ftBoolean:
      // Converted by VarToBool without reading the text through NumberOfText.
      result = VarFromBool(VarToBool(value));
      return;
    case ftFloat:
      result = VarFromFloat(NumberOfValue(value, operand, ftFloat));
      return;
    case ftCurrency: {
      const double d = NumberOfValue(value, operand, ftCurrency);
      // The negated form also rejects NaN.
      if (!(std::fabs(d) < 922337203685477.0))
        QelDatabaseError(kErrOutOfRange, kPlace, "Value out of range for CAST");
      result = VarFromCurrency(d);
      return;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
      double dt = 0;
      if (!ReadDateTimeOperand(value, node->DataType, operand, dt, result)) return;
      // DATE keeps the whole part, and TIME keeps the absolute fraction. 45000.25 gives the date
      // 45000 and the time 0.25; -1.25 also gives the time 0.25.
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
      // Any other target type raises an error naming the type.
      QelDatabaseError(kErrInvalidFieldType, kPlace, FieldTypeName(node->DataType));
  }
}

// The operand is read as a date-time and fully decoded, then CustomOrdinal picks the part; a Null
// operand stays as it is.
void TExprEvaluator::EvaluateExtractExpr(const TQelExprNode* node, const TVariant& value, TVariant& result) {
  if (VarIsNullValue(value) || VarIsEmptyValue(value)) {
    result = value;
    return;
  }
  double dt = 0;
  if (!ReadDateTimeOperand(value, ftDateTime, node->Right, dt, result)) return;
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
      // SECOND includes the milliseconds: 12 s and 500 ms give 12.5.
      result = VarFromFloat(second + ms / 1000.0);
      return;
    default:
      QelDatabaseError(kErrInvalidFieldType, kPlace, SqelInvalidFieldinEXTRACTExpr);
  }
}

bool TExprEvaluator::EvaluateInPredicate(const TVariant& value, TExprEvaluatorNode* node) {
  const TQelExprNode* x = node->ExprNode;
  // A single subquery Arg is scanned row by row, comparing its first field for equality and
  // stopping at the first match. A subquery that does not open gives false, so NOT IN then gives
  // true.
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
  // List items are evaluated one at a time, stopping at the first equal item, so later items may
  // never be evaluated.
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
  // A subquery that does not open makes the comparison Empty.
  TCustomExprNodeDataProvider* p = sub->ExprNodeDataProvider;
  QEL_ASSERT(p != nullptr, "ExprNodeDataProvider is not assigned");
  if (!p->PrepareAndOpen()) return VarEmptyValue();
  auto cmp = [&](const TVariant& row) {
    // subOnLeft keeps the written operand order, so `x < (sub)` compares x with each row and not
    // the reverse.
    return subOnLeft
               ? op_evaluator_->EvaluateRelopExprAsBoolean(node->Operator, row, other, exclude_relop_nulls_)
               : op_evaluator_->EvaluateRelopExprAsBoolean(node->Operator, other, row, exclude_relop_nulls_);
  };
  switch (sub->ParserToken.CustomOrdinal) {
    // ANY or SOME is true at the first row that satisfies the comparison; with no rows it is
    // false.
    case qsqAnyOrSome:
      for (p->First(); !p->Eof(); p->Next())
        if (cmp(p->FirstFieldValue())) return VarFromBool(true);
      return VarFromBool(false);
    // ALL is false at the first row that fails; with no rows it is true.
    case qsqAll:
      for (p->First(); !p->Eof(); p->Next())
        if (!cmp(p->FirstFieldValue())) return VarFromBool(false);
      return VarFromBool(true);
    default: {
      // A plain subquery must give at most one row. No rows gives Empty and one row is compared as
      // a value.
      if (p->RecordCount() > 1) QelDatabaseError(kErrMultipleRows, kPlace);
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
  // Both subqueries are opened before either result is checked.
  const bool lo = l->PrepareAndOpen();
  const bool ro = r->PrepareAndOpen();
  if (!lo || !ro) return VarEmptyValue();
  // More than one row on either side is an error, and a side with no rows makes the comparison
  // Empty.
  if (l->RecordCount() > 1 || r->RecordCount() > 1) QelDatabaseError(kErrMultipleRows, kPlace);
  if (l->RecordCount() != 1 || r->RecordCount() != 1) return VarEmptyValue();
  l->First();
  r->First();
  return op_evaluator_->EvaluateRelopExprAsVar(node->Operator, l->FirstFieldValue(), r->FirstFieldValue(),
                                               exclude_relop_nulls_);
}

TVariant TExprEvaluator::EvaluateSubqueryExists(const TQelExprNode* node) {
  TCustomExprNodeDataProvider* p = node->ExprNodeDataProvider;
  QEL_ASSERT(p != nullptr, "ExprNodeDataProvider is not assigned");
  // A subquery that does not open gives Empty, not false.
  if (!p->PrepareAndOpen()) return VarEmptyValue();
  return VarFromBool(p->RecordCount() > 0);
}

TVariant TExprEvaluator::EvaluateSubqueryValue(const TQelExprNode* node) {
  TCustomExprNodeDataProvider* p = node->ExprNodeDataProvider;
  QEL_ASSERT(p != nullptr, "ExprNodeDataProvider is not assigned");
  if (!p->PrepareAndOpen()) return VarEmptyValue();
  // Too many rows is checked before too many columns. No rows gives Null, whereas a failed open
  // gives Empty.
  if (p->RecordCount() >= 2) QelDatabaseError(kErrMultipleRows, kPlace);
  if (p->FieldCount() >= 2) QelDatabaseError(kErrMultipleColumns, kPlace);
  if (p->RecordCount() == 0) return VarNullValue();
  p->First();
  return p->FirstFieldValue();
}

// Keeps the addresses of `in` whose records satisfy `root`, in their input order.
void TExprResultListGenerator::CreateResultList(TQelExprDataProvider* provider, const TQelExprNode* root,
                                                const TRecordAddressList& in, TRecordAddressList& out,
                                                bool excludeNulls) {
  // A provider with a compare function is required before anything is done.
  if (!provider || !provider->GetDBStringCompare())
    QelDatabaseError(kErrInvalidProcedure, "TExprResultListGenerator.CreateResultList");
  out.clear();
  // With no expression every address is kept.
  if (!root) {
    out = in;
    return;
  }
  TExprEvaluator evaluator;
  evaluator.SetExcludeRelopNulls(excludeNulls);
  // Set before Prepare so that Prepare keeps this function.
  evaluator.SetDBStringCompare(provider->GetDBStringCompare());
  evaluator.Prepare(provider, root);
  for (uint32_t address : in) {
    // Records the provider cannot move to are left out of `out`.
    if (!provider->MoveToRecord(address)) continue;
    // Cached node results from the previous record are cleared before each evaluation.
    evaluator.Reset();
    if (evaluator.Evaluate()) out.push_back(address);
  }
}

}  // namespace qel
