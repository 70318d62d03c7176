// Expression trees: TQelExprNode nodes owned by one TQelExpr.
//
// Ownership: every node of a tree lives in its expression's node list
// (FirstNode → Next → …); Left, Right and Args only refer to nodes of the
// same list. Parsers create parents after children, so the node created last
// — the root — is FirstNode. Nodes are freed only through their expression.
// After SetErrorMsg an expression creates no further nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expressions/qelparserutils_tables.h"
#include "expressions/qelparserutils_tokens.h"
#include "platform/db/fieldtypes.h"
#include "platform/rtl/variant.h"

namespace qel {

// The depth bound of every walk over an expression: the height of the trees
// the parser builds (operands and arguments alike), and the evaluator's and
// the filter optimizer's walks over a tree. Each checks it on the way down,
// before recursing, and refuses deeper input with SqelExprTooDeep. The
// parser's own recursion (each nested condition or primary one level) takes
// several frames per level, so it is held to a quarter of the bound: all of
// it fits a 1 MB stack.
inline constexpr int kQelMaxExprDepth = 1024;
inline constexpr int kQelMaxParseNesting = kQelMaxExprDepth / 4;
inline constexpr std::string_view SqelExprTooDeep = "Expression is nested too deeply";

enum TQelExprOperator : uint8_t {
  qeoNOTDEFINED,
  qeoISBLANK,
  qeoNOTBLANK,
  qeoEQ,
  qeoNE,
  qeoGT,
  qeoLT,
  qeoGE,
  qeoLE,
  qeoNOT,
  qeoAND,
  qeoOR,
  qeoTUPLE2,
  qeoFIELD2,
  qeoCONST2,
  qeoMINUS,
  qeoADD,
  qeoSUB,
  qeoMUL,
  qeoDIV,
  qeoMOD,
  qeoREM,
  qeoSUM,
  qeoCOUNT,
  qeoMIN,
  qeoMAX,
  qeoAVG,
  qeoCONT,
  qeoUDF2,
  qeoCONTINUE2,
  qeoLIKE,
  qeoIN,
  qeoLIST2,
  qeoUPPER,
  qeoLOWER,
  qeoFUNC2,
  qeoLISTELEM2,
  qeoASSIGN,
  qeoSUBQUERY,
  qeoOUTERFIELD,
  qeoPARAMETER
};

enum TQelExprNodeKind : uint8_t {
  enkUnknown,
  enkField,
  enkConst,
  enkParam,
  enkRelOperator,
  enkArithOperator,
  enkLogicalOperator,
  enkFunc,
  enkNonRelPredicate,
  enkSubquery
};

enum TQelExprScopeKind : uint8_t { qskField, qskAgg, qskConst };
enum TQelSubqueryType : int32_t { qsqUnspecified, qsqAnyOrSome, qsqAll, qsqExists };

std::string_view ExprOperatorName(TQelExprOperator op);
std::string_view ExprNodeKindName(TQelExprNodeKind kind);

// The rows of a subquery, as the evaluator reads them. The SQL engine attaches
// one to every subquery node it parses (it reads its own result dataset).
class TCustomExprNodeDataProvider {
 public:
  virtual ~TCustomExprNodeDataProvider() = default;
  // False when the subquery cannot deliver rows. The base does nothing.
  virtual bool PrepareAndOpen() { return false; }
  virtual int RecordCount() { return 0; }
  virtual int FieldCount() { return 0; }
  virtual void First() {}
  virtual void Next() {}
  virtual bool Eof() { return true; }
  // The first field of the current row (Null when it is null).
  virtual TVariant FirstFieldValue() { return TVariant(); }
};

class TQelExpr;

class TQelExprNode {
 public:
  int32_t DataSize = -1;
  TQelExprNode* Left = nullptr;
  TQelExprNode* Right = nullptr;
  TQelExprNode* Next = nullptr;
  TQelExprOperator Operator = qeoNOTDEFINED;
  TQelExprNodeKind Kind = enkUnknown;
  TQelExprScopeKind ScopeKind = qskField;
  TFieldType DataType = ftUnknown;
  std::vector<TQelExprNode*> Args;      // IN items or subquery, SUBSTRING length, aggregate argument
  std::vector<TParserToken> TokenArgs;  // the table-name token of a qualified field
  TParserToken ParserToken;
  TVariant Data;
  bool CaseInsensitiveMatch = false;
  bool PartialMatch = false;
  int32_t PartialLength = -1;
  std::unique_ptr<TTableList> TableList;                        // field nodes: the field's table
  TCustomExprNodeDataProvider* ExprNodeDataProvider = nullptr;  // not owned

  void SetLeft(TQelExprNode* n) { Left = n; }
  void SetRight(TQelExprNode* n) { Right = n; }
  void SetNext(TQelExprNode* n) { Next = n; }
  void SetOperator(TQelExprOperator o) { Operator = o; }
  void SetKind(TQelExprNodeKind k) { Kind = k; }
  void SetScopeKind(TQelExprScopeKind s) { ScopeKind = s; }
  void SetDataType(TFieldType t) { DataType = t; }
  // Unless Data is Null, converts Data to the value type of `type` (a string
  // sets DataSize to its length); then sets DataType.
  void SetAndConvertDataType(TFieldType type);
  void SetDataSize(int32_t s) { DataSize = s; }
  void SetData(const TVariant& v) { Data = v; }
  void SetArgs(const std::vector<TQelExprNode*>& a) { Args = a; }
  void SetTokenArgs(const std::vector<TParserToken>& a) { TokenArgs = a; }
  void SetParserToken(const TParserToken& t);
  void SetCaseInsensitiveMatch(bool b) { CaseInsensitiveMatch = b; }
  void SetPartialMatch(bool b) { PartialMatch = b; }
  void SetPartialLength(int32_t n) { PartialLength = n; }
  void SetExprNodeDataProvider(TCustomExprNodeDataProvider* p) { ExprNodeDataProvider = p; }

  // Copies every field except Next; Args refer to the source's nodes.
  void AssignNode(const TQelExprNode& source);
  bool AreNodesEquivalent(const TQelExprNode& other) const;
  // One line describing this node (kind, operator, token, text, type, size).
  std::string Display() const;
};

class TQelExpr {
 public:
  TQelExpr() = default;
  TQelExpr(const TQelExpr&) = delete;
  TQelExpr& operator=(const TQelExpr&) = delete;

  // Creates a node at the head of the list; nullptr once an error is set.
  TQelExprNode* NewNode(TQelExprNodeKind kind, TQelExprOperator op, const TVariant& data, TQelExprNode* left,
                        TQelExprNode* right, const TParserToken* token);
  TQelExprNode* NewFieldNode(TQelExprNodeKind kind, TQelExprOperator op, const TVariant& data,
                             TQelExprNode* left, TQelExprNode* right, const TParserToken* token,
                             TFieldType type, int32_t size);
  void Clear();
  // A copy of the subtree of `node` (from any expression), linked into this
  // one; returns the copy of `node`. Args are copied too.
  TQelExprNode* CloneSubTree(const TQelExprNode* node);
  // CloneSubTree, then the copy becomes FirstNode.
  TQelExprNode* CloneFromTree(const TQelExprNode* node);
  // REQUIRES: `node` belongs to this expression.
  void SetAsFirstNode(TQelExprNode* node);
  TQelExprNode* FirstNode() const { return first_; }
  int GetNodeCount() const;
  bool ExprContainsToken(TQelSQLToken type) const { return FindNodeWithToken(type) != nullptr; }
  TQelExprNode* FindNodeWithToken(TQelSQLToken type) const;
  bool ExprContainsField(std::string_view name) const;
  void ResetSpecifiedNodes(TQelSQLToken type, TQelSQLToken newType, TQelExprNodeKind kind,
                           TQelExprOperator op, const TVariant& data);
  // The raw text of the tree under FirstNode: Left, the node's raw token text, Right.
  std::string ExtractParsedText() const { return InternalGetParsedText(first_); }
  std::string InternalGetParsedText(const TQelExprNode* node) const;
  // One line per node of the tree under `root` (FirstNode when null).
  std::vector<std::string> Display(const TQelExprNode* root = nullptr) const;

  const std::string& GetParsedText() const { return parsed_text_; }
  void SetParsedText(std::string t) { parsed_text_ = std::move(t); }
  const std::string& GetErrorMsg() const { return error_msg_; }
  void SetErrorMsg(std::string m) { error_msg_ = std::move(m); }
  bool GetCaseInsensitiveMatch() const { return case_insensitive_; }
  void SetCaseInsensitiveMatch(bool b) { case_insensitive_ = b; }
  bool GetPartialStringComparisons() const { return partial_; }
  void SetPartialStringComparisons(bool b) { partial_ = b; }

 private:
  TQelExprNode* Link(std::unique_ptr<TQelExprNode> node);
  TQelExprNode* CloneNode(const TQelExprNode* node, int depth);
  void DisplayExprTree(const TQelExprNode* node, int depth, std::vector<std::string>& lines) const;

  TQelExprNode* first_ = nullptr;
  std::vector<std::unique_ptr<TQelExprNode>> owned_;
  std::string error_msg_;
  bool case_insensitive_ = false;
  bool partial_ = false;
  std::string parsed_text_;
};

}  // namespace qel
