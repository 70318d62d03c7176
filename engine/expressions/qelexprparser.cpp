// TQelExprParser: search conditions and value expressions from a token stack to
// an expression tree, with field checks and type rules.
#include "expressions/qelexprparser.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "expressions/qelmiscparsers_datatype.h"
#include "expressions/qelparserutils_convert.h"
#include "expressions/qelparserutils_values.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelconsts.h"

namespace qel {

namespace {

// One level of the parser's recursion for as long as it lives.
class TNestingLevel {
 public:
  // Increments the shared nesting counter; the destructor decrements it on every way out of the
  // scope, so early returns in ParseExpr and ParseExpr7 leave depth_ balanced.
  explicit TNestingLevel(int& depth) : depth_(depth) { ++depth_; }
  ~TNestingLevel() { --depth_; }
  TNestingLevel(const TNestingLevel&) = delete;
  TNestingLevel& operator=(const TNestingLevel&) = delete;
  // True once the counter is above kQelMaxParseNesting. Callers test it right after construction,
  // so the level that crosses the limit is the one that reports the error.
  bool TooDeep() const { return depth_ > kQelMaxParseNesting; }

 private:
  int& depth_;
};

// The operator a comparison or arithmetic token stands for.
TQelExprOperator OperatorOfText(std::string_view text) {
  // Both + and || give qeoADD, so addition and concatenation share one operator and
  // TypeCheckArithOp separates them by operand types. Any text not listed gives qeoNOTDEFINED.
  if (text == "<") return qeoLT;
  if (text == "<=") return qeoLE;
  if (text == "=") return qeoEQ;
  if (text == ">=") return qeoGE;
  if (text == ">") return qeoGT;
  if (text == "<>") return qeoNE;
  if (text == "+" || text == "||") return qeoADD;
  if (text == "-") return qeoSUB;
  if (text == "*") return qeoMUL;
  if (text == "/") return qeoDIV;
  return qeoNOTDEFINED;
}

TQelExprOperator Mirror(TQelExprOperator op) {
  // The operator that keeps a comparison's meaning when its two operands trade places: 5 < a
  // becomes a > 5. EQ, NE and every other operator map to themselves.
  switch (op) {
    case qeoGT:
      return qeoLT;
    case qeoLT:
      return qeoGT;
    case qeoGE:
      return qeoLE;
    case qeoLE:
      return qeoGE;
    default:
      return op;
  }
}

bool IsBlobOrBytes(TFieldType t) {
  // Types that CheckComparisonOperands refuses as comparison operands; the memo types are in this
  // set and in IsCharacter too.
  return t == ftBytes || t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo;
}

bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

// A copy of `token` that contributes no raw text (for nodes the parser adds
// beside the written ones).
TParserToken Silent(const TParserToken* token) {
  // A null token gives a default-constructed token, so the caller always gets a valid copy to pass
  // on.
  TParserToken t = token ? *token : TParserToken{};
  t.RawTokenText.clear();
  return t;
}

}  // namespace

// Unless entries are added later, only qstEnd counts as a valid end for AtValidEnd.
TQelExprParser::TQelExprParser() : valid_end_tokens_({qstEnd}) {}
TQelExprParser::~TQelExprParser() = default;

bool TQelExprParser::IsNumeric(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftFloat || t == ftCurrency || t == ftBCD ||
         t == ftAutoInc || t == ftLargeint;
}

bool TQelExprParser::IsTemporal(TFieldType t) {
  return t == ftDate || t == ftTime || t == ftDateTime;
}

bool TQelExprParser::IsCharacter(TFieldType t) {
  return t == ftString || t == ftWideString || t == ftMemo || t == ftFmtMemo;
}

void TQelExprParser::Clear() {
  // Releases the owned expression as well, so nodes built by an earlier Execute must not be used
  // after this.
  TBaseParser::Clear();
  owned_expr_.reset();
  expr_ = nullptr;
  root_ = nullptr;
  heights_.clear();
  depth_ = 0;
  in_aggregate_ = false;
}

void TQelExprParser::Error(const TParserToken* token, std::string_view message) {
  // Only the first message is copied to the expression; later errors leave the stored message as
  // it is.
  SetError(token, message);
  if (expr_ && expr_->GetErrorMsg().empty()) expr_->SetErrorMsg(GetErrorText());
}

bool TQelExprParser::Expect(TQelSQLToken type, std::string_view message) {
  // Consumes the token only when it matches. Once an error is set it neither consumes nor reports,
  // so the first error and its place are kept.
  if (HasParseError()) return false;
  if (CurrentTokenType() != type) {
    ErrorHere(message);
    return false;
  }
  NextToken();
  return true;
}

int TQelExprParser::HeightOf(const TQelExprNode* node) const {
  // A null node counts 0. A node Make never recorded counts 1, the same as a leaf.
  if (!node) return 0;
  auto it = heights_.find(node);
  return it == heights_.end() ? 1 : it->second;
}

TQelExprNode* TQelExprParser::Make(TQelExprNodeKind kind, TQelExprOperator op, const TVariant& data,
                                   TQelExprNode* left, TQelExprNode* right, const TParserToken* token) {
  // Nothing is built after an error or without a target expression, so callers get null and stop.
  // The height is one more than the taller child: a + b over two leaves gives 1 + max(1, 1) = 2.
  // The height is recorded even when it is over the limit, and the node stays in the expression.
  if (HasParseError() || !expr_) return nullptr;
  TQelExprNode* n = expr_->NewNode(kind, op, data, left, right, token);
  if (!n) return nullptr;
  const int h = 1 + std::max(HeightOf(left), HeightOf(right));
  heights_[n] = h;
  if (h > kQelMaxExprDepth) {
    Error(token, SqelExprTooDeep);
    return nullptr;
  }
  return n;
}

void TQelExprParser::CheckNothingAfterEnd() {
  // Runs only when parsing stopped on an end token with a stack present. Any stacked token that is
  // neither an end nor a comment is text after the expression and is reported at that token.
  if (HasParseError() || !HasCurrentToken() || CurrentTokenType() != qstEnd || !stack_) return;
  for (int i = 0; i < stack_->Count(); ++i) {
    const TParserToken* t = stack_->PeekAt(i);
    if (t && t->Token != qstEnd && t->Token != qstComment) {
      Error(t, SqelExprTerminatedIncorrectly);
      return;
    }
  }
}

bool TQelExprParser::NoteArgHeight(TQelExprNode* node, const TQelExprNode* arg) {
  // Args are neither Left nor Right, so Make did not count them. The node's height becomes at
  // least one more than the argument's, and going over kQelMaxExprDepth fails here.
  const int h = std::max(HeightOf(node), HeightOf(arg) + 1);
  heights_[node] = h;
  if (h > kQelMaxExprDepth) {
    Error(&node->ParserToken, SqelExprTooDeep);
    return false;
  }
  return true;
}

bool TQelExprParser::AtValidEnd() const {
  // True at the end of input or on any token in the valid-end set.
  return AtEndToken() || valid_end_tokens_.Contains(CurrentTokenType());
}

bool TQelExprParser::Begin(TQelParserOptions options, TParserStack* stack) {
  // Resets the state the recursion depends on for each run: root, height map, nesting counter and
  // aggregate flag. Always returns true.
  TBaseParser::Execute(options, stack);
  root_ = nullptr;
  heights_.clear();
  depth_ = 0;
  in_aggregate_ = false;
  return true;
}

bool TQelExprParser::Execute(TQelParserOptions options, TParserStack* stack) {
  // Each run gets a fresh owned expression that carries this parser's case and partial-comparison
  // settings, and the previous result's nodes are released here. An empty input succeeds with no
  // root.
  owned_expr_ = std::make_unique<TQelExpr>();
  owned_expr_->SetCaseInsensitiveMatch(case_insensitive_);
  owned_expr_->SetPartialStringComparisons(partial_);
  expr_ = owned_expr_.get();
  Begin(options, stack);
  if (AtEndToken()) return !HasParseError();
  root_ = ParseExpr();
  // A leftover field name is reported as an invalid token; any other leftover as an expression
  // that ended wrongly.
  if (!HasParseError() && !AtValidEnd())
    ErrorHere(CurrentTokenType() == qstFieldName ? SqelInvalidToken : SqelExprTerminatedIncorrectly);
  CheckNothingAfterEnd();
  // On failure the root is cleared, so IsPrepared-style checks on the result see no tree.
  if (HasParseError()) {
    root_ = nullptr;
    return false;
  }
  if (root_) expr_->SetAsFirstNode(root_);
  return true;
}

bool TQelExprParser::ExecuteExternalExpr(TQelExpr* expr, TQelParserOptions options, TParserStack* stack) {
  // Builds into the caller's expression, which the parser does not own. expr_ is set back to null
  // at the end, so later Make calls return null rather than add to it. Unlike Execute, a run with
  // no current token left skips the valid-end check.
  owned_expr_.reset();
  expr_ = expr;
  Begin(options, stack);
  if (!AtEndToken()) root_ = ParseExpr();
  if (!HasParseError() && HasCurrentToken() && !AtValidEnd()) ErrorHere(SqelExprTerminatedIncorrectly);
  CheckNothingAfterEnd();
  if (!HasParseError() && root_) expr_->SetAsFirstNode(root_);
  const bool ok = !HasParseError();
  if (!ok) root_ = nullptr;
  expr_ = nullptr;
  return ok;
}

bool TQelExprParser::ExecuteExternalValueExpr(TQelExpr* expr, TQelParserOptions options,
                                              TParserStack* stack) {
  owned_expr_.reset();
  expr_ = expr;
  Begin(options, stack);
  // Parses a value expression (additive level) rather than a search condition, so AND, OR and
  // predicates are not read here.
  if (!AtEndToken()) root_ = ParseValueExpr();
  if (!HasParseError() && HasCurrentToken() && !AtValidEnd()) ErrorHere(SqelExprTerminatedIncorrectly);
  CheckNothingAfterEnd();
  const bool ok = !HasParseError();
  if (ok) {
    if (root_) expr_->SetAsFirstNode(root_);
    // Drops the lookahead token from the parsed text before storing it, so the stored text covers
    // only the value expression.
    RemoveCurrentTokenFromParsedText();
    expr_->SetParsedText(GetParsedText());
  } else {
    root_ = nullptr;
  }
  expr_ = nullptr;
  return ok;
}

void TQelExprParser::CloneFromExpr(const TQelExpr& expr, bool replace, TQelExprOperator op) {
  // Reuses the owned expression when there is one; otherwise creates it with the parser's case and
  // partial-comparison settings.
  if (!owned_expr_) {
    owned_expr_ = std::make_unique<TQelExpr>();
    owned_expr_->SetCaseInsensitiveMatch(case_insensitive_);
    owned_expr_->SetPartialStringComparisons(partial_);
  }
  expr_ = owned_expr_.get();
  if (replace) {
    // Replacing empties the target first, then copies the whole source tree as the new root.
    expr_->Clear();
    root_ = expr_->CloneFromTree(expr.FirstNode());
    return;
  }
  QEL_ASSERT(op == qeoAND || op == qeoOR, "Unsupported Expr assign operator");
  // The copy becomes the left operand and the existing root the right: combining B into root A
  // with qeoAND gives B AND A. An empty copy leaves the root unchanged, and with no root the copy
  // simply becomes the root.
  TQelExprNode* clone = expr_->CloneSubTree(expr.FirstNode());
  if (!root_) {
    root_ = clone;
  } else if (clone) {
    // The token is built by hand so the new logical node carries its keyword text with surrounding
    // spaces. The node comes from NewNode directly, so Make's height bookkeeping does not run for
    // it.
    TParserToken t;
    t.Token = op == qeoAND ? qstAnd : qstOr;
    t.Text = op == qeoAND ? "AND" : "OR";
    t.RawTokenText = op == qeoAND ? " AND " : " OR ";
    TQelExprNode* n = expr_->NewNode(enkLogicalOperator, op, VarEmptyValue(), clone, root_, &t);
    if (n) {
      n->DataType = ftBoolean;
      root_ = n;
    }
  }
  if (root_) expr_->SetAsFirstNode(root_);
}

// condition := conjunction { OR conjunction }
TQelExprNode* TQelExprParser::ParseExpr() {
  // One nesting level per call. Nesting that is too deep fails before any token is read.
  const TNestingLevel level(depth_);
  if (level.TooDeep()) {
    ErrorHere(SqelExprTooDeep);
    return nullptr;
  }
  TQelExprNode* left = ParseExpr2();
  // Left-associative: a OR b OR c builds (a OR b) OR c. A missing operand on either side is
  // reported at the OR token.
  while (!HasParseError() && CurrentTokenType() == qstOr) {
    const TParserToken tok = *CurrentToken();
    NextToken();
    TQelExprNode* right = ParseExpr2();
    if (HasParseError()) break;
    if (!left || !right) {
      Error(&tok, SqelExprTypeMismatch);
      break;
    }
    TQelExprNode* n = Make(enkLogicalOperator, qeoOR, VarEmptyValue(), left, right, &tok);
    if (!n) break;
    n->DataType = ftBoolean;
    GetScopeKind(n, left, right);
    left = n;
  }
  return HasParseError() ? nullptr : left;
}

// conjunction := negation { AND negation }
TQelExprNode* TQelExprParser::ParseExpr2() {
  // Each operand of ParseExpr's loop is a whole run of ANDs, so AND binds tighter than OR: a OR b
  // AND c parses as a OR (b AND c).
  TQelExprNode* left = ParseExpr3();
  while (!HasParseError() && CurrentTokenType() == qstAnd) {
    const TParserToken tok = *CurrentToken();
    NextToken();
    TQelExprNode* right = ParseExpr3();
    if (HasParseError()) return nullptr;
    if (!left || !right) {
      Error(&tok, SqelExprTypeMismatch);
      return nullptr;
    }
    TQelExprNode* n = Make(enkLogicalOperator, qeoAND, VarEmptyValue(), left, right, &tok);
    if (!n) return nullptr;
    n->DataType = ftBoolean;
    GetScopeKind(n, left, right);
    left = n;
  }
  return HasParseError() ? nullptr : left;
}

// negation := [NOT] predicate
TQelExprNode* TQelExprParser::ParseExpr3() {
  if (CurrentTokenType() != qstNot) return ParseExpr4();
  const TParserToken tok = *CurrentToken();
  NextToken();
  // Only one NOT is accepted per predicate; NOT NOT x fails at the second NOT.
  if (CurrentTokenType() == qstNot) {
    ErrorHere(SqelInvalidToken);
    return nullptr;
  }
  TQelExprNode* operand = ParseExpr4();
  if (HasParseError()) return nullptr;
  if (!operand) {
    Error(&tok, SqelExprTypeMismatch);
    return nullptr;
  }
  TQelExprNode* n = Make(enkLogicalOperator, qeoNOT, VarEmptyValue(), operand, nullptr, &tok);
  if (!n) return nullptr;
  n->DataType = ftBoolean;
  n->ScopeKind = operand->ScopeKind;
  return n;
}

// predicate := additive [ comparison | IS [NOT] NULL | [NOT] LIKE | [NOT] BETWEEN | [NOT] IN ]
TQelExprNode* TQelExprParser::ParseExpr4() {
  TQelExprNode* left = ParseExpr5();
  if (HasParseError()) return nullptr;
  switch (CurrentTokenType()) {
    case qstCompOperator:
      // A comparison token whose text maps to no operator, or to one ordered after qeoLE in the
      // enum, ends the predicate without being consumed.
      if (OperatorOfText(TokenName()) == qeoNOTDEFINED || OperatorOfText(TokenName()) > qeoLE) return left;
      return ParseComparison(left);
    case qstIsNull:
    case qstIsNotNull: {
      const TParserToken tok = *CurrentToken();
      if (!left) {
        Error(&tok, SqelExprTypeMismatch);
        return nullptr;
      }
      NextToken();
      // The operand is required; IS NULL becomes qeoISBLANK and IS NOT NULL qeoNOTBLANK, both with
      // the operand on the left.
      TQelExprNode* n = Make(enkLogicalOperator, tok.Token == qstIsNull ? qeoISBLANK : qeoNOTBLANK,
                             VarEmptyValue(), left, nullptr, &tok);
      if (!n) return nullptr;
      n->DataType = ftBoolean;
      n->ScopeKind = left->ScopeKind;
      return n;
    }
    case qstLike:
    case qstNotLike:
      return ParseLike(left);
    case qstBetween:
    case qstNotBetween:
      return ParseBetween(left);
    case qstIn:
    case qstNotIn:
      return ParseIn(left);
    default:
      return left;
  }
}

bool TQelExprParser::CheckComparisonOperands(TQelExprNode* a, TQelExprNode* b, const TParserToken* token) {
  // Both operands must exist and neither may be a blob or bytes type. Field/constant conversions
  // run first, and then a string constant facing a temporal operand is parsed into that temporal
  // type.
  if (HasParseError()) return false;
  if (!a || !b || IsBlobOrBytes(a->DataType) || IsBlobOrBytes(b->DataType)) {
    Error(token, SqelExprTypeMismatch);
    return false;
  }
  CheckDataConversions(a, b);
  if (HasParseError()) return false;
  // A string constant compared with a temporal value becomes that temporal value.
  if (IsTemporal(a->DataType) && b->Kind == enkConst &&
      (b->DataType == ftString || b->DataType == ftWideString))
    ConvertStringValueToTemporal(b, a->DataType);
  else if (IsTemporal(b->DataType) && a->Kind == enkConst &&
           (a->DataType == ftString || a->DataType == ftWideString))
    ConvertStringValueToTemporal(a, b->DataType);
  return !HasParseError();
}

TQelExprNode* TQelExprParser::ParseComparison(TQelExprNode* left) {
  // NULL directly after the operator is rejected, so a = NULL fails; IS NULL is the form that
  // tests for Null.
  const TParserToken tok = *CurrentToken();
  TQelExprOperator op = OperatorOfText(tok.Text);
  NextToken();
  if (CurrentTokenType() == qstNull) {
    ErrorHere(SqelExprTypeMismatch);
    return nullptr;
  }
  TQelExprNode* right = ParseExpr5();
  if (HasParseError()) return nullptr;
  if (!CheckComparisonOperands(left, right, &tok)) return nullptr;
  // Puts a field on the left when only the right side is one, mirroring the operator: 5 < a
  // becomes a > 5. Two fields, or two non-fields, keep their order.
  if (right->Kind == enkField && left->Kind != enkField) {
    std::swap(left, right);
    op = Mirror(op);
  }
  TQelExprNode* n = Make(enkRelOperator, op, VarEmptyValue(), left, right, &tok);
  if (!n) return nullptr;
  n->DataType = ftBoolean;
  GetScopeKind(n, left, right);
  return n;
}

TQelExprNode* TQelExprParser::ParseLike(TQelExprNode* left) {
  const TParserToken tok = *CurrentToken();
  if (!left) {
    Error(&tok, SqelExprTypeMismatch);
    return nullptr;
  }
  NextToken();
  // The pattern, and the escape when present, must be character-valued expressions, so LIKE 5
  // fails in ParseCharacterValueExpr.
  TQelExprNode* pattern = ParseCharacterValueExpr();
  if (HasParseError()) return nullptr;
  TQelExprNode* escape = nullptr;
  if (CurrentTokenType() == qstEscape) {
    NextToken();
    escape = ParseCharacterValueExpr();
    if (HasParseError()) return nullptr;
  }
  TQelExprNode* n = Make(enkNonRelPredicate, qeoLIKE, VarEmptyValue(), left, pattern, &tok);
  if (!n) return nullptr;
  // The escape character belongs to the predicate: Args[0] of the LIKE node.
  if (escape) {
    n->Args.push_back(escape);
    if (!NoteArgHeight(n, escape)) return nullptr;
  }
  n->DataType = ftBoolean;
  GetScopeKind(n, left, pattern);
  return n;
}

// BETWEEN builds (L >= low) AND (L' <= high); NOT BETWEEN (L < low) OR (L' > high),
// where L' is a second node with L's fields.
TQelExprNode* TQelExprParser::ParseBetween(TQelExprNode* left) {
  // For x BETWEEN 1 AND 5 the tree is (x >= 1) AND (x' <= 5); for NOT BETWEEN it is (x < 1) OR (x'
  // > 5). The AND keyword is required between the bounds.
  const TParserToken tok = *CurrentToken();
  const bool negated = tok.Token == qstNotBetween;
  if (!left) {
    Error(&tok, SqelExprTypeMismatch);
    return nullptr;
  }
  NextToken();
  TQelExprNode* low = ParseExpr5();
  if (HasParseError()) return nullptr;
  if (CurrentTokenType() != qstAnd) {
    ErrorHere(SqelBetweenPredErr);
    return nullptr;
  }
  const TParserToken andTok = *CurrentToken();
  NextToken();
  TQelExprNode* high = ParseExpr5();
  if (HasParseError()) return nullptr;
  const TParserToken silent = Silent(&tok);
  // Make supplies a new node under the height check, and its contents are then overwritten with
  // those of left; the subtrees below left are shared by both nodes, not copied.
  TQelExprNode* left2 = Make(left->Kind, left->Operator, left->Data, left->Left, left->Right, &silent);
  if (!left2) return nullptr;
  TQelExprNode* keepNext = left2->Next;
  // AssignNode overwrites left2 completely, so the Next link it got when it was made is saved and
  // put back, along with empty raw text so it adds nothing to the parsed text.
  left2->AssignNode(*left);
  left2->Next = keepNext;
  left2->ParserToken.RawTokenText.clear();
  // Make measured left2 from left's children; giving it left's own height keeps the two copies
  // equal.
  heights_[left2] = HeightOf(left);
  if (!CheckComparisonOperands(left, low, &tok) || !CheckComparisonOperands(left2, high, &andTok))
    return nullptr;
  TQelExprNode* lowCmp = Make(enkRelOperator, negated ? qeoLT : qeoGE, VarEmptyValue(), left, low, &tok);
  TQelExprNode* highCmp =
      Make(enkRelOperator, negated ? qeoGT : qeoLE, VarEmptyValue(), left2, high, &silent);
  if (!lowCmp || !highCmp) return nullptr;
  lowCmp->DataType = highCmp->DataType = ftBoolean;
  GetScopeKind(lowCmp, left, low);
  GetScopeKind(highCmp, left2, high);
  TQelExprNode* n =
      Make(enkLogicalOperator, negated ? qeoOR : qeoAND, VarEmptyValue(), lowCmp, highCmp, &andTok);
  if (!n) return nullptr;
  n->DataType = ftBoolean;
  GetScopeKind(n, lowCmp, highCmp);
  return n;
}

// The list must be in parentheses and must not be empty; IN () fails at the closing parenthesis.
TQelExprNode* TQelExprParser::ParseIn(TQelExprNode* left) {
  const TParserToken tok = *CurrentToken();
  if (!left) {
    Error(&tok, SqelExprTypeMismatch);
    return nullptr;
  }
  NextToken();
  if (!Expect(qstLParen, SqelLParenMissing)) return nullptr;
  std::vector<TQelExprNode*> items;
  // A SELECT becomes the single item, parsed through ParseExpr down to ParseSubquery; it needs the
  // subquery option.
  if (CurrentTokenType() == qstSelect) {
    if (!HasOption(qpoSubqueries)) {
      ErrorHere(SqelExprSubqueriesNotSupported);
      return nullptr;
    }
    TQelExprNode* sub = ParseExpr();
    if (HasParseError()) return nullptr;
    items.push_back(sub);
  } else if (CurrentTokenType() == qstRParen) {
    ErrorHere(SqelEmptyINList);
    return nullptr;
  } else {
    for (;;) {
      TQelExprNode* item = ParseExpr();
      if (HasParseError()) return nullptr;
      if (!item) {
        ErrorHere(SqelInvalidToken);
        return nullptr;
      }
      // For a temporal left side, a string constant is parsed into that type and any other item
      // simply takes the type, without conversion.
      if (IsTemporal(left->DataType)) {
        if (item->Kind == enkConst && item->DataType == ftString)
          ConvertStringValueToTemporal(item, left->DataType);
        else
          item->DataType = left->DataType;
      } else {
        // Each item is converted as the right side of `left = item` would be.
        CheckDataConversions(left, item);
      }
      if (HasParseError()) return nullptr;
      items.push_back(item);
      const TQelSQLToken t = CurrentTokenType();
      if (t == qstComma) {
        NextToken();
        continue;
      }
      // The loop also stops at the end of input, so a missing ) is reported by the Expect that
      // follows.
      if (t == qstRParen || t == qstEnd || !HasCurrentToken()) break;
      ErrorHere(SqelExprNoRParenOrComma);
      return nullptr;
    }
  }
  if (!Expect(qstRParen, SqelRParenMissing)) return nullptr;
  TQelExprNode* n = Make(enkNonRelPredicate, qeoIN, VarEmptyValue(), left, nullptr, &tok);
  if (!n) return nullptr;
  n->Args = items;
  n->DataType = ftBoolean;
  n->ScopeKind = left->ScopeKind;
  // Items are Args, not children, so the node's height is raised to one more than its tallest item
  // and checked against kQelMaxExprDepth.
  int h = HeightOf(n);
  for (const TQelExprNode* i : items) h = std::max(h, HeightOf(i) + 1);
  heights_[n] = h;
  if (h > kQelMaxExprDepth) {
    Error(&tok, SqelExprTooDeep);
    return nullptr;
  }
  return n;
}

// additive := multiplicative { (+ | || | -) multiplicative }
TQelExprNode* TQelExprParser::ParseExpr5() {
  return ParseArithRun(&TQelExprParser::ParseExpr6, true);
}

// multiplicative := primary { (* | /) primary }
TQelExprNode* TQelExprParser::ParseExpr6() {
  return ParseArithRun(&TQelExprParser::ParseExpr7, false);
}

// A left-associative run of the additive (+, ||, -) or multiplicative (*, /)
// operators over operands read by `operand`.
TQelExprNode* TQelExprParser::ParseArithRun(TQelExprNode* (TQelExprParser::*operand)(), bool additive) {
  // Left-associative: a - b - c builds (a - b) - c. Any arithmetic operator needs the
  // extended-syntax option, or the first one fails.
  TQelExprNode* left = (this->*operand)();
  for (;;) {
    if (HasParseError()) return nullptr;
    const TQelSQLToken t = CurrentTokenType();
    const bool isOp =
        additive ? (t == qstAdd || t == qstSub || t == qstConcatenate) : (t == qstMult || t == qstDiv);
    if (!isOp) return left;
    const TParserToken tok = *CurrentToken();
    if (!HasOption(qpoExtSyntax)) {
      Error(&tok, SqelExprArithNotSupported);
      return nullptr;
    }
    NextToken();
    TQelExprNode* right = (this->*operand)();
    if (HasParseError()) return nullptr;
    if (!left || !right) {
      Error(&tok, SqelExprTypeMismatch);
      return nullptr;
    }
    // Subtraction gives qeoSUB, multiplication qeoMUL, and division qeoDIV; both + and || give
    // qeoADD.
    const TQelExprOperator op = additive ? (t == qstSub ? qeoSUB : qeoADD) : (t == qstMult ? qeoMUL : qeoDIV);
    TQelExprNode* n = Make(enkArithOperator, op, VarEmptyValue(), left, right, &tok);
    if (!n) return nullptr;
    TypeCheckArithOp(n, left, right);
    n->DataSize = GetArithResultSize(n, left, right);
    GetScopeKind(n, left, right);
    left = n;
  }
}

TQelExprNode* TQelExprParser::ParseFieldRef() {
  std::string tableName;
  std::optional<TParserToken> tableTok;
  // A table qualifier must be followed by a field name. Without one, the table is found from the
  // field name alone.
  if (CurrentTokenType() == qstTableName) {
    tableTok = *CurrentToken();
    tableName = tableTok->Text;
    NextToken();
    if (CurrentTokenType() != qstFieldName) {
      ErrorHere(SqelInvalidToken);
      return nullptr;
    }
  }
  const TParserToken fieldTok = *CurrentToken();
  NextToken();
  const TTableNameItem* item = nullptr;
  if (table_list_)
    item = tableTok ? table_list_->FindTable(tableName) : table_list_->FindTableForField(fieldTok.Text);
  // Without a table list, or with no matching table, the field stays ftUnknown with size 0.
  TFieldType type = item ? item->GetFieldType(fieldTok.Text) : ftUnknown;
  int32_t size = item ? item->GetFieldSize(fieldTok.Text) : 0;
  TQelExprNode* n = Make(enkField, qeoFIELD2, VarFromString(fieldTok.Text), nullptr, nullptr, &fieldTok);
  if (!n) return nullptr;
  n->DataType = type;
  n->DataSize = size;
  n->ScopeKind = qskField;
  if (tableTok) n->TokenArgs.push_back(*tableTok);
  if (item) {
    n->TableList = std::make_unique<TTableList>();
    n->TableList->Add(*item);
  }
  const bool tableMissing = tableTok && !item;
  const bool fieldMissing = type == ftUnknown;
  // No table was found for the field. Inside a subquery, the owner is asked whether the name
  // refers to an outer statement; on yes, the pending error is cleared and the node becomes a
  // qeoOUTERFIELD function node whose type comes from the table list, when there is one.
  if ((tableMissing || (!tableTok && !item)) && is_subquery_ && notify_) {
    // Perhaps a column of an enclosing statement: ask the owner.
    TVariant answer = VarEmptyValue();
    if (notify_(pntFindTableRef, this, stack_, n, answer)) {
      ClearError();
      if (expr_) expr_->SetErrorMsg({});
      n->Operator = qeoOUTERFIELD;
      n->Kind = enkFunc;
      if (n->TableList && n->TableList->Count() > 0) {
        n->DataType = n->TableList->GetItems(0)->GetFieldType(fieldTok.Text);
        n->DataSize = n->TableList->GetItems(0)->GetFieldSize(fieldTok.Text);
      }
      return n;
    }
  }
  // Only with validation on does an unresolved table or an unknown field type become an error;
  // otherwise the unresolved node is returned.
  if (validate_fields_) {
    if (tableMissing) {
      Error(&fieldTok, std::string(SqelTableOrFieldNotFound) + " (" + tableName + "." + fieldTok.Text + ")");
      return nullptr;
    }
    if (fieldMissing) {
      Error(&fieldTok, SqelFieldNotFound);
      return nullptr;
    }
  }
  return n;
}

TQelExprNode* TQelExprParser::ParseSubquery(TQelSubqueryType type) {
  if (!HasOption(qpoSubqueries)) {
    ErrorHere(SqelExprSubqueriesNotSupported);
    return nullptr;
  }
  // The subquery type is written into the stacked SELECT token itself, so the owner's handler sees
  // it. The node's data is that token's text.
  TParserToken* select = CurrentTokenMutable();
  select->CustomOrdinal = type;
  const TParserToken tok = *select;
  TQelExprNode* n = Make(enkSubquery, qeoSUBQUERY, VarFromString(tok.Text), nullptr, nullptr, &tok);
  if (!n) return nullptr;
  if (!notify_) {
    Error(&tok, SqelExprSubqueriesNotSupported);
    return nullptr;
  }
  TVariant answer = VarEmptyValue();
  // The handler's return value is ignored; failure shows only through the parser's error state,
  // checked next.
  notify_(pntSubquery, this, stack_, n, answer);
  if (HasParseError()) return nullptr;
  return n;
}

TQelExprNode* TQelExprParser::ParseExpr7() {
  if (HasParseError()) return nullptr;
  // Every recursion of the grammar passes through here or ParseExpr.
  const TNestingLevel level(depth_);
  if (level.TooDeep()) {
    ErrorHere(SqelExprTooDeep);
    return nullptr;
  }
  if (!HasCurrentToken()) {
    ErrorHere(SqelExprTerminatedIncorrectly);
    return nullptr;
  }
  const TParserToken tok = *CurrentToken();
  switch (tok.Token) {
    case qstTableName:
    case qstFieldName:
      return ParseFieldRef();
    case qstSelect:
      return ParseSubquery(qsqUnspecified);
    case qstStringLiteral:
    case qstValue: {
      NextToken();
      TQelExprNode* n = Make(enkConst, qeoCONST2, VarFromString(tok.Text), nullptr, nullptr, &tok);
      if (!n) return nullptr;
      n->SetAndConvertDataType(ftString);
      n->ScopeKind = qskConst;
      return n;
    }
    case qstNumber: {
      double v = 0;
      // Every number becomes a float constant. Text that fails to parse, or that parses to
      // infinity or NaN (for example 1e999), is an invalid token.
      if (!TryStrToFloat(tok.Text, v) || !std::isfinite(v)) {
        Error(&tok, SqelInvalidToken);
        return nullptr;
      }
      NextToken();
      TQelExprNode* n = Make(enkConst, qeoCONST2, VarFromFloat(v), nullptr, nullptr, &tok);
      if (!n) return nullptr;
      n->DataType = ftFloat;
      n->ScopeKind = qskConst;
      return n;
    }
    case qstLParen: {
      NextToken();
      TQelExprNode* inner = ParseExpr();
      if (HasParseError()) return nullptr;
      if (!Expect(qstRParen, SqelRParenMissing)) return nullptr;
      return inner;
    }
    case qstAggFunc:
      // Without the extended-syntax option an aggregate gives null without setting an error, and
      // the caller reports the missing operand.
      if (!HasOption(qpoExtSyntax)) return nullptr;
      return ParseSetFunctionExpr();
    case qstParameter: {
      if (!HasOption(qpoParameters)) {
        Error(&tok, SqelParamsNotSupported);
        return nullptr;
      }
      NextToken();
      // A parameter is its marker token followed by a name token. The name token, not the marker,
      // becomes the node's token and data.
      if (!HasCurrentToken() || CurrentTokenType() == qstEnd || CurrentTokenType() == qstUnknown) {
        Error(&tok, SqelParamNotFound);
        return nullptr;
      }
      const TParserToken name = *CurrentToken();
      NextToken();
      TQelExprNode* n = Make(enkParam, qeoPARAMETER, VarFromString(name.Text), nullptr, nullptr, &name);
      if (!n) return nullptr;
      n->ScopeKind = qskConst;
      return n;
    }
    case qstCast:
      return ParseCastExpr();
    case qstNull: {
      NextToken();
      // NULL is a qeoISBLANK constant with Null data; its DataType is not set here.
      TQelExprNode* n = Make(enkConst, qeoISBLANK, VarNullValue(), nullptr, nullptr, &tok);
      if (n) n->ScopeKind = qskConst;
      return n;
    }
    case qstTrue:
    case qstFalse: {
      NextToken();
      TQelExprNode* n = Make(enkConst, qeoCONST2, VarFromBool(tok.Token == qstTrue), nullptr, nullptr, &tok);
      if (!n) return nullptr;
      n->DataType = ftBoolean;
      n->ScopeKind = qskConst;
      return n;
    }
    case qstStrFunc:
      if (!HasOption(qpoExtSyntax)) {
        Error(&tok, SqelInvalidToken);
        return nullptr;
      }
      return ParseStrFunc();
    case qstExtract:
      return ParseExtractExpr();
    case qstCurrentDate:
    case qstCurrentTime:
    case qstCurrentTimestamp: {
      NextToken();
      // Empty data tells the evaluator to use the current date, time or date-time at evaluation
      // time; the node's type follows the keyword.
      TQelExprNode* n = Make(enkConst, qeoFUNC2, VarEmptyValue(), nullptr, nullptr, &tok);
      if (!n) return nullptr;
      n->DataType = tok.Token == qstCurrentDate ? ftDate : tok.Token == qstCurrentTime ? ftTime : ftDateTime;
      n->ScopeKind = qskConst;
      return n;
    }
    case qstAll:
    case qstExists:
    case qstAny:
    case qstSome: {
      if (!HasOption(qpoSubqueries)) {
        Error(&tok, SqelExprSubqueriesNotSupported);
        return nullptr;
      }
      NextToken();
      if (!Expect(qstLParen, SqelLParenMissing)) return nullptr;
      if (CurrentTokenType() != qstSelect) {
        ErrorHere(SqelSelectTokenMissing);
        return nullptr;
      }
      // EXISTS, ALL and ANY/SOME require (SELECT ...); ANY and SOME share one subquery type.
      const TQelSubqueryType type = tok.Token == qstExists ? qsqExists
                                    : tok.Token == qstAll  ? qsqAll
                                                           : qsqAnyOrSome;
      TQelExprNode* n = ParseSubquery(type);
      if (HasParseError()) return nullptr;
      if (!Expect(qstRParen, SqelRParenMissing)) return nullptr;
      return n;
    }
    case qstEnd:
      Error(&tok, SqelExprTerminatedIncorrectly);
      return nullptr;
    default:
      Error(&tok, SqelInvalidToken);
      return nullptr;
  }
}

// charvalue := primary { (+ | ||) primary }, of a character type. A
// parenthesised first operand is an ordinary primary: `(a) || b` goes on
// after its closing parenthesis.
TQelExprNode* TQelExprParser::ParseCharacterValueExpr() {
  if (HasParseError()) return nullptr;
  // An empty pair of parentheses is reported at the closing one. The starting token is kept so a
  // non-character result is reported where the expression began.
  if (CurrentTokenType() == qstLParen && PeekAtTokenType(1) == qstRParen) {
    NextToken();
    ErrorHere(SqelEmptyExpr);
    return nullptr;
  }
  const TParserToken* startTok = ErrorPlaceToken();
  const TParserToken start = startTok ? *startTok : TParserToken{};
  TQelExprNode* left = ParseExpr7();
  if (HasParseError()) return nullptr;
  while (CurrentTokenType() == qstAdd || CurrentTokenType() == qstConcatenate) {
    const TParserToken tok = *CurrentToken();
    if (!HasOption(qpoExtSyntax)) {
      Error(&tok, SqelExprArithNotSupported);
      return nullptr;
    }
    NextToken();
    TQelExprNode* right = ParseExpr7();
    if (HasParseError()) return nullptr;
    if (!left || !right) {
      Error(&tok, SqelExprTypeMismatch);
      return nullptr;
    }
    TQelExprNode* n = Make(enkArithOperator, qeoADD, VarEmptyValue(), left, right, &tok);
    if (!n) return nullptr;
    TypeCheckArithOp(n, left, right);
    if (HasParseError()) return nullptr;
    n->DataSize = GetArithResultSize(n, left, right);
    GetScopeKind(n, left, right);
    left = n;
  }
  if (!left) {
    Error(&start, SqelCharExprInvalidExprDataType);
    return nullptr;
  }
  // A parameter used as a character value is a string.
  if (left->Kind == enkParam && left->DataType == ftUnknown) left->DataType = ftString;
  if (!IsCharacter(left->DataType)) {
    Error(&start, SqelCharExprInvalidExprDataType);
    return nullptr;
  }
  return left;
}

TQelExprNode* TQelExprParser::ParseValueExpr() {
  if (HasParseError()) return nullptr;
  if (CurrentTokenType() == qstLParen && PeekAtTokenType(1) == qstRParen) {
    NextToken();
    ErrorHere(SqelEmptyExpr);
    return nullptr;
  }
  return ParseExpr5();
}

// aggregate := name [DISTINCT] ( [DISTINCT | ALL] ( * | value ) )
TQelExprNode* TQelExprParser::ParseSetFunctionExpr() {
  TParserToken tok = *CurrentToken();
  // An aggregate inside another aggregate's argument is rejected, since in_aggregate_ is set only
  // while an argument is parsed.
  if (in_aggregate_) {
    Error(&tok, SqelInvalidToken);  // an aggregate inside an aggregate
    return nullptr;
  }
  // The parsed text already ends with this token's raw text, so its length minus that text
  // (clamped at 0) is where the aggregate's text begins.
  const size_t textStart = GetParsedText().size() - std::min(GetParsedText().size(), tok.RawTokenText.size());
  NextToken();
  bool distinct = false;
  if (CurrentTokenType() == qstDistinct || TokenSymbolIs("DISTINCT")) {
    distinct = true;
    NextToken();
  }
  const bool paren = CurrentTokenType() == qstLParen;
  if (paren) NextToken();
  // DISTINCT is accepted before or inside the parenthesis; ALL inside is consumed with no effect.
  if (CurrentTokenType() == qstDistinct || TokenSymbolIs("DISTINCT")) {
    distinct = true;
    NextToken();
  } else if (CurrentTokenType() == qstAll) {
    NextToken();
  }
  TQelExprNode* arg = nullptr;
  if (CurrentTokenType() == qstMult) {
    // * is accepted only for COUNT, and COUNT(*) has no argument node.
    if (tok.CustomOrdinal != qafCount) {
      ErrorHere(SqelInvalidToken);
      return nullptr;
    }
    NextToken();
  } else {
    in_aggregate_ = true;
    arg = ParseValueExpr();
    in_aggregate_ = false;
    if (HasParseError()) return nullptr;
    if (!arg) {
      ErrorHere(SqelInvalidToken);
      return nullptr;
    }
  }
  size_t textEnd = GetParsedText().size();
  if (paren) {
    if (CurrentTokenType() != qstRParen) {
      ErrorHere(SqelRParenMissing);
      return nullptr;
    }
    NextToken();
    // The lookahead token's raw text is already in the parsed text, so it is subtracted to end the
    // span at the aggregate's last token.
    textEnd = GetParsedText().size() - (CurrentToken() ? CurrentToken()->RawTokenText.size() : 0);
  } else if (CurrentToken()) {
    textEnd -= std::min(textEnd, CurrentToken()->RawTokenText.size());
  }
  // With the extract option, the node's raw text becomes the trimmed source of the whole
  // aggregate.
  if (HasOption(qpoExtractAggFuncExprText) && textEnd >= textStart)
    tok.RawTokenText = Trim(std::string_view(GetParsedText()).substr(textStart, textEnd - textStart));
  // The node's Data holds the DISTINCT flag; the argument, when present, is Args[0].
  TQelExprNode* n = Make(enkFunc, qeoFUNC2, VarFromBool(distinct), nullptr, nullptr, &tok);
  if (!n) return nullptr;
  if (arg) {
    n->Args.push_back(arg);
    if (!NoteArgHeight(n, arg)) return nullptr;
  }
  // COUNT is an integer, AVG a float, and SUM a float over integer arguments and otherwise the
  // argument's type. Any other aggregate takes the argument's type and size, or unknown and -1
  // without an argument.
  switch (tok.CustomOrdinal) {
    case qafCount:
      n->DataType = ftInteger;
      break;
    case qafAvg:
      n->DataType = ftFloat;
      break;
    case qafSum:
      n->DataType = arg && IsIntegerType(arg->DataType) ? ftFloat : arg ? arg->DataType : ftUnknown;
      break;
    default:
      n->DataType = arg ? arg->DataType : ftUnknown;
      n->DataSize = arg ? arg->DataSize : -1;
      break;
  }
  n->ScopeKind = qskField;
  return n;
}

TQelExprNode* TQelExprParser::ParseStrFunc() {
  TParserToken tok = *CurrentToken();
  NextToken();
  switch (tok.CustomOrdinal) {
    // Accepts SUBSTRING(s FROM start FOR length) or the comma form. The string is Left, the start
    // is Right, and the optional length is Args[0].
    case qsfSubstring: {
      if (!Expect(qstLParen, SqelLParenMissing)) return nullptr;
      TQelExprNode* str = ParseCharacterValueExpr();
      if (HasParseError()) return nullptr;
      if (CurrentTokenType() != qstFrom && CurrentTokenType() != qstComma) {
        ErrorHere(SqelSUBSTRINGInvalid);
        return nullptr;
      }
      NextToken();
      TQelExprNode* start = ParseValueExpr();
      if (HasParseError()) return nullptr;
      TQelExprNode* length = nullptr;
      if (CurrentTokenType() == qstFor || CurrentTokenType() == qstComma) {
        NextToken();
        length = ParseValueExpr();
        if (HasParseError()) return nullptr;
      }
      if (!start || (length == nullptr && (CurrentTokenType() == qstFor))) {
        ErrorHere(SqelInvalidToken);
        return nullptr;
      }
      if (!Expect(qstRParen, SqelRParenMissing)) return nullptr;
      TQelExprNode* n = Make(enkFunc, qeoFUNC2, VarFromString(tok.Text), str, start, &tok);
      if (!n) return nullptr;
      if (length) {
        n->Args.push_back(length);
        if (!NoteArgHeight(n, length)) return nullptr;
      }
      n->DataType = ftString;
      n->DataSize = str->DataSize;
      n->ScopeKind = str->ScopeKind;
      return n;
    }
    case qsfTrim: {
      if (!Expect(qstLParen, SqelLParenMissing)) return nullptr;
      // The trim side defaults to both; LEADING, TRAILING or BOTH written first sets it, and it is
      // stored in the token's CustomOrdinal for the evaluator.
      tok.CustomOrdinal = qsfTrimBoth;
      if (TokenSymbolIs("LEADING")) {
        tok.CustomOrdinal = qsfTrimLeading;
        NextToken();
      } else if (TokenSymbolIs("TRAILING")) {
        tok.CustomOrdinal = qsfTrimTrailing;
        NextToken();
      } else if (TokenSymbolIs("BOTH")) {
        NextToken();
      }
      TQelExprNode* a = ParseCharacterValueExpr();
      if (HasParseError()) return nullptr;
      TQelExprNode* str = a;
      TQelExprNode* trimChar = nullptr;
      // In TRIM(x FROM s) the first expression is the character to trim and the second the string.
      // The string is Left; the trim character, or null, is Right.
      if (CurrentTokenType() == qstFrom) {
        NextToken();
        str = ParseCharacterValueExpr();
        if (HasParseError()) return nullptr;
        trimChar = a;
      }
      if (!Expect(qstRParen, SqelRParenMissing)) return nullptr;
      TQelExprNode* n = Make(enkFunc, qeoFUNC2, VarFromString(tok.Text), str, trimChar, &tok);
      if (!n) return nullptr;
      n->DataType = ftString;
      n->DataSize = str->DataSize;
      n->ScopeKind = str->ScopeKind;
      return n;
    }
    case qsfUpper:
    case qsfLower: {
      // The function's own parentheses, when written, close the argument:
      // UPPER(a) || b is UPPER(a) followed by || b.
      const bool paren = CurrentTokenType() == qstLParen;
      if (paren) {
        NextToken();
        if (CurrentTokenType() == qstRParen) {
          ErrorHere(SqelEmptyExpr);
          return nullptr;
        }
      }
      TQelExprNode* arg = ParseCharacterValueExpr();
      if (HasParseError()) return nullptr;
      if (paren && !Expect(qstRParen, SqelRParenMissing)) return nullptr;
      // The argument is the Right child with Left null; the result is a string of the argument's
      // size.
      TQelExprNode* n = Make(enkFunc, qeoFUNC2, VarFromString(tok.Text), nullptr, arg, &tok);
      if (!n) return nullptr;
      n->DataType = ftString;
      n->DataSize = arg->DataSize;
      n->ScopeKind = arg->ScopeKind;
      return n;
    }
    default:
      Error(&tok, SqelInvalidToken);
      return nullptr;
  }
}

// CAST [(] value AS type [)]
TQelExprNode* TQelExprParser::ParseCastExpr() {
  const TParserToken tok = *CurrentToken();
  NextToken();
  // The parentheses are optional, but when ( is written a matching ) is required after the type.
  const bool paren = CurrentTokenType() == qstLParen;
  if (paren) NextToken();
  TQelExprNode* value = ParseValueExpr();
  if (HasParseError()) return nullptr;
  if (!value) {
    ErrorHere(SqelInvalidToken);
    return nullptr;
  }
  if (CurrentTokenType() != qstAS) {
    ErrorHere(SqelMissingASOperatorInCASTExpr);
    return nullptr;
  }
  NextToken();
  // On the heap: this frame recurs once per nesting level of CAST.
  const auto types = std::make_unique<TQelDataTypeParser>();
  // The type parser continues from this parser's current token. Afterwards the token position and
  // the parsed text are taken back, so parsing resumes after the type.
  types->TakeCurrentToken(*this);
  types->Execute(GetOptions(), stack_);
  const bool ok = types->ParseDataType();
  TakeCurrentToken(*types);
  AppendParsedText(types->GetParsedText());
  if (!ok) {
    Error(types->GetErrorToken() ? &*types->GetErrorToken() : nullptr, types->GetErrorText());
    return nullptr;
  }
  const TFieldType target = types->GetDataType();
  // An operand of unknown type skips the check. Otherwise a conversion the validator refuses
  // fails, with both type names in the message.
  if (value->DataType != ftUnknown &&
      !TQelDataConversionValidator::CheckDataConversionValid(value->DataType, target)) {
    Error(&tok, std::string(SqelTypeConversionErr) + " " + std::string(FieldTypeName(value->DataType)) +
                    " -> " + std::string(FieldTypeName(target)));
    return nullptr;
  }
  if (paren && !Expect(qstRParen, SqelRParenMissing)) return nullptr;
  TQelExprNode* n = Make(enkFunc, qeoFUNC2, VarFromString("CAST"), nullptr, value, &tok);
  if (!n) return nullptr;
  n->DataType = target;
  n->DataSize = types->GetFieldSize();
  n->ScopeKind = value->ScopeKind;
  return n;
}

// EXTRACT [(] field FROM value [)]
TQelExprNode* TQelExprParser::ParseExtractExpr() {
  TParserToken tok = *CurrentToken();
  NextToken();
  const bool paren = CurrentTokenType() == qstLParen;
  if (paren) NextToken();
  const TQelSQLToken field = CurrentTokenType();
  // Only the tokens ordered from qstYear to qstSecond are valid fields to extract.
  if (field < qstYear || field > qstSecond) {
    ErrorHere(SqelInvalidFieldinEXTRACTExpr);
    return nullptr;
  }
  tok.CustomOrdinal = field;
  NextToken();
  if (CurrentTokenType() != qstFrom) {
    ErrorHere(SqelMissingFROMinEXTRACTExpr);
    return nullptr;
  }
  NextToken();
  const TParserToken* valueStart = ErrorPlaceToken();
  const TParserToken valueTok = valueStart ? *valueStart : tok;
  TQelExprNode* value = ParseValueExpr();
  if (HasParseError()) return nullptr;
  // HOUR, MINUTE and SECOND need a time-bearing value, so extracting them from a date fails,
  // reported at the value's first token.
  const bool timeField = field == qstHour || field == qstMinute || field == qstSecond;
  if (!value || !IsTemporal(value->DataType) || (timeField && value->DataType == ftDate)) {
    Error(&valueTok, SqelInvalidValeExprInEXTRACTExpr);
    return nullptr;
  }
  if (paren && !Expect(qstRParen, SqelRParenMissing)) return nullptr;
  TQelExprNode* n = Make(enkFunc, qeoFUNC2, VarFromString("EXTRACT"), nullptr, value, &tok);
  if (!n) return nullptr;
  // SECOND is a float and every other field an integer. The field is kept in the token's
  // CustomOrdinal.
  n->DataType = field == qstSecond ? ftFloat : ftInteger;
  n->ScopeKind = value->ScopeKind;
  return n;
}

void TQelExprParser::GetScopeKind(TQelExprNode* node, TQelExprNode* a, TQelExprNode* b) {
  // Mixing a field with an aggregate is an error: a + SUM(b) fails. Two constants give a constant;
  // any aggregate makes the node aggregate-scoped, as in COUNT(*) + 1; otherwise the node is
  // field-scoped.
  if (HasParseError() || !node || !a || !b) return;
  if ((a->ScopeKind == qskField && b->ScopeKind == qskAgg) ||
      (a->ScopeKind == qskAgg && b->ScopeKind == qskField)) {
    Error(&node->ParserToken, SqelExprBadScope);
    return;
  }
  if (a->ScopeKind == qskConst && b->ScopeKind == qskConst)
    node->ScopeKind = qskConst;
  else if (a->ScopeKind == qskAgg || b->ScopeKind == qskAgg)
    node->ScopeKind = qskAgg;
  else
    node->ScopeKind = qskField;
}

void TQelExprParser::TypeCheckArithOp(TQelExprNode* node, TQelExprNode* a, TQelExprNode* b) {
  // Skipped when type checks are off, when both operands are parameters, or when either is a
  // subquery.
  if (ignore_type_checks_ || HasParseError() || !node || !a || !b) return;
  if (a->Kind == enkParam && b->Kind == enkParam) return;
  if (a->Kind == enkSubquery || b->Kind == enkSubquery) return;
  // A parameter takes the other operand's type. Because of the earlier return, at most one operand
  // is a parameter here.
  if (a->Kind == enkParam) a->DataType = b->DataType;
  if (b->Kind == enkParam) b->DataType = a->DataType;
  const TFieldType ta = a->DataType, tb = b->DataType;
  const TQelExprOperator op = node->Operator;
  const bool isString = (ta == ftString || ta == ftWideString) && (tb == ftString || tb == ftWideString);
  // Numbers give a float; string + string gives a string; temporal + number gives a date-time;
  // temporal - number keeps the temporal type; temporal - temporal gives a float. A string minus a
  // temporal value is converted to that type first and also gives a float; anything else is a type
  // mismatch.
  if (IsNumeric(ta) && IsNumeric(tb)) {
    node->DataType = ftFloat;
  } else if (op == qeoADD && isString) {
    node->DataType = ftString;
  } else if (op == qeoADD && IsTemporal(ta) && IsNumeric(tb)) {
    node->DataType = ftDateTime;
  } else if (op == qeoSUB && IsTemporal(ta) && IsNumeric(tb)) {
    node->DataType = ta;
  } else if (op == qeoSUB && IsTemporal(ta) && IsTemporal(tb)) {
    node->DataType = ftFloat;
  } else if (op == qeoSUB && (ta == ftString || ta == ftWideString) && IsTemporal(tb)) {
    if (a->Kind == enkConst)
      ConvertStringValueToTemporal(a, tb);
    else
      a->DataType = tb;
    node->DataType = ftFloat;
  } else {
    Error(&node->ParserToken, SqelExprTypeMismatch);
  }
}

int32_t TQelExprParser::GetArithResultSize(const TQelExprNode* node, const TQelExprNode* a,
                                           const TQelExprNode* b) {
  // Only string results are sized here; other types keep the size already on the node.
  if (!node || node->DataType != ftString) return node ? node->DataSize : -1;
  if (a && b) {
    if (node->Operator != qeoADD) return 0;
    // Negative sizes count as 0 and the sum is capped at the int32 maximum: sizes 10 and -1 give
    // 10.
    const int64_t sum = static_cast<int64_t>(std::max(a->DataSize, 0)) + std::max(b->DataSize, 0);
    return static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
  }
  const TQelExprNode* single = a ? a : b;
  return single ? single->DataSize : 0;
}

void TQelExprParser::CheckDataConversions(TQelExprNode* a, TQelExprNode* b) {
  // Acts only on a field paired with a constant. A field of unknown type, or a Null or empty
  // constant, is left as it is.
  if (HasParseError() || !a || !b) return;
  TQelExprNode* field = nullptr;
  TQelExprNode* constant = nullptr;
  if (a->Kind == enkField && b->Kind == enkConst) {
    field = a;
    constant = b;
  } else if (b->Kind == enkField && a->Kind == enkConst) {
    field = b;
    constant = a;
  } else {
    return;
  }
  const TFieldType type = field->DataType;
  if (type == ftUnknown || VarIsNullValue(constant->Data) || VarIsEmptyValue(constant->Data)) return;
  if (IsTemporal(type) && (constant->DataType == ftString || constant->DataType == ftWideString)) {
    ConvertStringValueToTemporal(constant, type);
    return;
  }
  // A constant takes a numeric field's type only where that keeps its value;
  // otherwise it stays a float and the comparison is made between floats.
  if ((IsIntegerType(type) || type == ftCurrency) &&
      (VarIsNumberValue(constant->Data) || VarIsStringValue(constant->Data))) {
    double v = 0;
    if (VarIsStringValue(constant->Data)) {
      if (!TryStrToFloat(Trim(VarToText(constant->Data)), v) || !std::isfinite(v)) {
        Error(&constant->ParserToken, SqelExprTypeMismatch);
        return;
      }
    } else {
      v = VarToFloat(constant->Data);
    }
    bool exact = false;
    if (IsIntegerType(type)) {
      // Integer fields accept only whole numbers within the type's range: smallint from -32768 to
      // 32767, word from 0 to 65535, and any other integer type the int32 range. A smallint field
      // against 40000, or an integer field against 3.5, keeps a float constant.
      const double lo = type == ftSmallint ? -32768.0 : type == ftWord ? 0.0 : -2147483648.0;
      const double hi = type == ftSmallint ? 32767.0 : type == ftWord ? 65535.0 : 2147483647.0;
      exact = v == std::floor(v) && v >= lo && v <= hi;
    } else {
      // Currency needs at most four decimals and a magnitude under 9.2e14. For 1.23456,
      // nearbyint(12345.6) = 12346 and 12346/10000 = 1.2346, which differs from v, so it stays a
      // float; 1.25 passes.
      const double scaled = std::nearbyint(v * 10000.0);
      exact = std::fabs(v) < 9.2e14 && scaled / 10000.0 == v;
    }
    if (!exact) {
      constant->Data = VarFromFloat(v);
      constant->DataType = ftFloat;
      constant->DataSize = -1;
      return;
    }
    constant->Data = VarFromFloat(v);
  } else if (type == ftFloat && VarIsStringValue(constant->Data)) {
    double v = 0;
    if (!TryStrToFloat(Trim(VarToText(constant->Data)), v) || !std::isfinite(v)) {
      Error(&constant->ParserToken, SqelExprTypeMismatch);
      return;
    }
    constant->Data = VarFromFloat(v);
  }
  // The constant then takes the field's type and size; a conversion that throws is reported as a
  // type mismatch at the constant.
  try {
    constant->SetAndConvertDataType(type);
    constant->DataSize = field->DataSize;
  } catch (const Exception&) {
    Error(&constant->ParserToken, SqelExprTypeMismatch);
  }
}

void TQelExprParser::ConvertStringValueToTemporal(TQelExprNode* node, TFieldType type) {
  // Only string data is converted. The validator's message is reported as it is, and on success
  // the node becomes that temporal type with size -1.
  if (HasParseError() || !node || !VarIsStringValue(node->Data)) return;
  TVariant value;
  std::string message;
  int code = 0;
  if (!TQelDataConversionValidator::TryConvertStrToDateTime(VarToText(node->Data), type, value, message,
                                                            code)) {
    Error(&node->ParserToken, message);
    return;
  }
  node->Data = value;
  node->DataType = type;
  node->DataSize = -1;
}

}  // namespace qel
