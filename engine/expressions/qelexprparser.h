// TQelExprParser: turns the token stack of a search condition or a value
// expression into an expression tree, checking field names against a table
// list and combining types.
//
// Grammar (lowest precedence first; binary operators associate to the left):
//   condition      := conjunction { OR conjunction }
//   conjunction    := negation { AND negation }
//   negation       := [NOT] predicate                    (NOT NOT is refused)
//   predicate      := additive [ relop additive | IS [NOT] NULL
//                     | [NOT] LIKE charvalue [ESCAPE charvalue]
//                     | [NOT] BETWEEN additive AND additive
//                     | [NOT] IN ( SELECT … | condition { , condition } ) ]
//   additive       := multiplicative { (+ | || | -) multiplicative }   (qpoExtSyntax)
//   multiplicative := primary { (* | /) primary }                      (qpoExtSyntax)
//   primary        := [table.]field | 'text' | "text" | number | ( condition )
//                     | aggregate | :param | CAST | NULL | TRUE | FALSE
//                     | SUBSTRING | TRIM | UPPER | LOWER | EXTRACT
//                     | CURRENT_DATE | CURRENT_TIME | CURRENT_TIMESTAMP
//                     | SELECT … | EXISTS/ALL/ANY/SOME ( SELECT … )
//
// The parser never raises: the first error is kept (TBaseParser) with its
// token, and the expression stops creating nodes. Depth is bounded on the way
// down: every entry into a condition or a primary is one nesting level (at
// most kQelMaxParseNesting), and every node one level of tree height (at most
// kQelMaxExprDepth); deeper input is the error "Expression is nested too
// deeply".
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "expressions/qelbaseparser.h"
#include "expressions/qelparserutils_expr.h"
#include "expressions/qelparserutils_tables.h"

namespace qel {

class TQelExprParser : public TBaseParser {
 public:
  TQelExprParser();
  ~TQelExprParser() override;

  // Parses a condition into a new owned expression. Nothing is parsed (root
  // null) when the stack stands at an end token. True when there is no error.
  bool Execute(TQelParserOptions options, TParserStack* stack) override;
  // Parses a condition into `expr` (owned by the caller).
  bool ExecuteExternalExpr(TQelExpr* expr, TQelParserOptions options, TParserStack* stack);
  // Parses a value expression (no predicates or logic at the top) into `expr`;
  // on success the current token's raw text is cut off the parsed text, which
  // becomes the expression's ParsedText.
  bool ExecuteExternalValueExpr(TQelExpr* expr, TQelParserOptions options, TParserStack* stack);

  void SetValidEndTokens(const TQelSQLTokenSet& set) { valid_end_tokens_ = set; }
  void SetTableList(const TTableList* list) { table_list_ = list; }
  void SetCaseInsensitiveMatch(bool b) { case_insensitive_ = b; }
  void SetPartialStringComparison(bool b) { partial_ = b; }
  void SetIgnoreTypeChecks(bool b) { ignore_type_checks_ = b; }
  void SetValidateFields(bool b) { validate_fields_ = b; }
  void SetExprParams(const void*) {}

  // replace: this expression becomes a copy of `expr`'s tree. Otherwise the
  // copy and the current root are joined by a new qeoAND or qeoOR node (copy
  // on the left); other operators are a consistency stop.
  void CloneFromExpr(const TQelExpr& expr, bool replace, TQelExprOperator op);

  // The expression being filled (owned or external); may be null.
  TQelExpr* GetExpr() const { return expr_; }
  TQelExprNode* GetRoot() const { return root_; }
  void Clear() override;

  static bool IsNumeric(TFieldType t);
  static bool IsTemporal(TFieldType t);
  static bool IsCharacter(TFieldType t);

 private:
  bool Begin(TQelParserOptions options, TParserStack* stack);
  bool AtValidEnd() const;
  void Error(const TParserToken* token, std::string_view message);
  void ErrorHere(std::string_view message) { Error(ErrorPlaceToken(), message); }
  // Creates a node and checks the tree height; null after an error.
  TQelExprNode* Make(TQelExprNodeKind kind, TQelExprOperator op, const TVariant& data, TQelExprNode* left,
                     TQelExprNode* right, const TParserToken* token);
  bool Expect(TQelSQLToken type, std::string_view message);

  TQelExprNode* ParseExpr();   // condition
  TQelExprNode* ParseExpr2();  // conjunction
  TQelExprNode* ParseExpr3();  // negation
  TQelExprNode* ParseExpr4();  // predicate
  TQelExprNode* ParseExpr5();  // additive
  TQelExprNode* ParseExpr6();  // multiplicative
  TQelExprNode* ParseArithRun(TQelExprNode* (TQelExprParser::*operand)(), bool additive);
  TQelExprNode* ParseExpr7();  // primary
  TQelExprNode* ParseComparison(TQelExprNode* left);
  TQelExprNode* ParseLike(TQelExprNode* left);
  TQelExprNode* ParseBetween(TQelExprNode* left);
  TQelExprNode* ParseIn(TQelExprNode* left);
  TQelExprNode* ParseFieldRef();
  TQelExprNode* ParseSubquery(TQelSubqueryType type);
  TQelExprNode* ParseCharacterValueExpr();
  TQelExprNode* ParseValueExpr();
  TQelExprNode* ParseSetFunctionExpr();
  TQelExprNode* ParseStrFunc();
  TQelExprNode* ParseCastExpr();
  TQelExprNode* ParseExtractExpr();

  // Comparison operand rules: both present, no bytes or blobs; constants
  // converted to the other side's type. False after an error.
  bool CheckComparisonOperands(TQelExprNode* a, TQelExprNode* b, const TParserToken* token);
  void GetScopeKind(TQelExprNode* node, TQelExprNode* a, TQelExprNode* b);
  void TypeCheckArithOp(TQelExprNode* node, TQelExprNode* a, TQelExprNode* b);
  static int32_t GetArithResultSize(const TQelExprNode* node, const TQelExprNode* a, const TQelExprNode* b);
  void CheckDataConversions(TQelExprNode* a, TQelExprNode* b);
  void ConvertStringValueToTemporal(TQelExprNode* node, TFieldType type);
  int HeightOf(const TQelExprNode* node) const;
  // Records that `arg` hangs below `node` (Args); false, with the error set,
  // when that makes the tree too high.
  bool NoteArgHeight(TQelExprNode* node, const TQelExprNode* arg);
  // An end token (";") ends the text: any token after it but comments and
  // further ends is the error "Expression incorrectly terminated" there.
  void CheckNothingAfterEnd();

  std::unique_ptr<TQelExpr> owned_expr_;
  TQelExpr* expr_ = nullptr;
  TQelExprNode* root_ = nullptr;
  TQelSQLTokenSet valid_end_tokens_;
  const TTableList* table_list_ = nullptr;
  bool case_insensitive_ = false;
  bool partial_ = false;
  bool ignore_type_checks_ = false;
  bool validate_fields_ = false;
  int depth_ = 0;
  bool in_aggregate_ = false;
  std::unordered_map<const TQelExprNode*, int> heights_;
};

}  // namespace qel
