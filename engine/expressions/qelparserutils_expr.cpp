// Expression trees: creating, linking and freeing the nodes of one TQelExpr.
#include "expressions/qelparserutils_expr.h"

#include "expressions/qelbaseparser_tokens.h"
#include "expressions/qelparserutils_values.h"
#include "platform/rtl/sysutils.h"

namespace qel {

std::string_view ExprOperatorName(TQelExprOperator op) {
  // The table is indexed by the enum value, so its order must follow the operator declaration; an
  // out-of-range value gives "qeo?".
  static constexpr std::string_view kNames[] = {
      "qeoNOTDEFINED", "qeoISBLANK", "qeoNOTBLANK", "qeoEQ",         "qeoNE",       "qeoGT",
      "qeoLT",         "qeoGE",      "qeoLE",       "qeoNOT",        "qeoAND",      "qeoOR",
      "qeoTUPLE2",     "qeoFIELD2",  "qeoCONST2",   "qeoMINUS",      "qeoADD",      "qeoSUB",
      "qeoMUL",        "qeoDIV",     "qeoMOD",      "qeoREM",        "qeoSUM",      "qeoCOUNT",
      "qeoMIN",        "qeoMAX",     "qeoAVG",      "qeoCONT",       "qeoUDF2",     "qeoCONTINUE2",
      "qeoLIKE",       "qeoIN",      "qeoLIST2",    "qeoUPPER",      "qeoLOWER",    "qeoFUNC2",
      "qeoLISTELEM2",  "qeoASSIGN",  "qeoSUBQUERY", "qeoOUTERFIELD", "qeoPARAMETER"};
  if (op >= std::size(kNames)) return "qeo?";
  return kNames[op];
}

std::string_view ExprNodeKindName(TQelExprNodeKind kind) {
  static constexpr std::string_view kNames[] = {
      "enkUnknown",       "enkField",           "enkConst", "enkParam",           "enkRelOperator",
      "enkArithOperator", "enkLogicalOperator", "enkFunc",  "enkNonRelPredicate", "enkSubquery"};
  if (kind >= std::size(kNames)) return "enk?";
  return kNames[kind];
}

void TQelExprNode::SetAndConvertDataType(TFieldType type) {
  // Null data stays Null but still takes the new type. DataSize follows the converted text length
  // only for strings.
  if (!VarIsNullValue(Data)) {
    Data = VarConvertToFieldType(Data, type);
    if (type == ftString) DataSize = static_cast<int32_t>(VarToText(Data).size());
  }
  DataType = type;
}

void TQelExprNode::SetParserToken(const TParserToken& t) {
  ParserToken.Text = t.Text;
  ParserToken.Token = t.Token;
  ParserToken.Section = t.Section;
  ParserToken.LineOffset = t.LineOffset;
  ParserToken.LineNo = t.LineNo;
  ParserToken.CustomOrdinal = t.CustomOrdinal;
  ParserToken.RawTokenText = t.RawTokenText;
}

// Left, Right and Args are copied as pointers, so they still point into the source tree. TableList
// is copied deeply. Next is not copied, so the node keeps its place in its own chain.
void TQelExprNode::AssignNode(const TQelExprNode& s) {
  DataSize = s.DataSize;
  Left = s.Left;
  Right = s.Right;
  Operator = s.Operator;
  Kind = s.Kind;
  ScopeKind = s.ScopeKind;
  DataType = s.DataType;
  Args = s.Args;
  TokenArgs = s.TokenArgs;
  ParserToken = s.ParserToken;
  Data = s.Data;
  CaseInsensitiveMatch = s.CaseInsensitiveMatch;
  PartialMatch = s.PartialMatch;
  PartialLength = s.PartialLength;
  TableList = s.TableList ? std::make_unique<TTableList>(*s.TableList) : nullptr;
  ExprNodeDataProvider = s.ExprNodeDataProvider;
}

bool TQelExprNode::AreNodesEquivalent(const TQelExprNode& o) const {
  // Left, Right, Next and the token text are not compared; only the token type is compared.
  if (DataSize != o.DataSize || Operator != o.Operator || Kind != o.Kind || ScopeKind != o.ScopeKind ||
      DataType != o.DataType || ParserToken.Token != o.ParserToken.Token || !VarSameValue(Data, o.Data) ||
      CaseInsensitiveMatch != o.CaseInsensitiveMatch || PartialMatch != o.PartialMatch ||
      PartialLength != o.PartialLength)
    return false;
  const int tables = TableList ? TableList->Count() : 0;
  const int otherTables = o.TableList ? o.TableList->Count() : 0;
  if (tables != otherTables) return false;
  for (int i = 0; i < tables; ++i)
    if (!SameText(TableList->GetItems(i)->TableName, o.TableList->GetItems(i)->TableName)) return false;
  if (TokenArgs.size() != o.TokenArgs.size()) return false;
  for (size_t i = 0; i < TokenArgs.size(); ++i)
    if (TokenArgs[i].Token != o.TokenArgs[i].Token) return false;
  if (Args.size() != o.Args.size()) return false;
  for (size_t i = 0; i < Args.size(); ++i) {
    // A null argument matches only a null argument.
    if (!Args[i] || !o.Args[i]) {
      if (Args[i] != o.Args[i]) return false;
      continue;
    }
    if (!Args[i]->AreNodesEquivalent(*o.Args[i])) return false;
  }
  return true;
}

std::string TQelExprNode::Display() const {
  std::string data;
  try {
    data = VarIsNullValue(Data) ? "Null" : VarIsEmptyValue(Data) ? "" : VarToText(Data);
  } catch (const Exception&) {
    data = "?";
  }
  return Format("%s %s %s '%s' %s Type %s Size %d",
                {ExprNodeKindName(Kind), ExprOperatorName(Operator), TokenTypeName(ParserToken.Token),
                 ParserToken.Text, data, FieldTypeName(DataType), DataSize});
}

// The node is owned by owned_ and pushed to the head of the Next chain, so the chain runs from the
// newest node to the oldest.
TQelExprNode* TQelExpr::Link(std::unique_ptr<TQelExprNode> node) {
  TQelExprNode* n = node.get();
  owned_.push_back(std::move(node));
  n->Next = first_;
  first_ = n;
  return n;
}

TQelExprNode* TQelExpr::NewNode(TQelExprNodeKind kind, TQelExprOperator op, const TVariant& data,
                                TQelExprNode* left, TQelExprNode* right, const TParserToken* token) {
  // Once an error is recorded, no more nodes are made and callers get null.
  if (!error_msg_.empty()) return nullptr;
  auto node = std::make_unique<TQelExprNode>();
  node->Kind = kind;
  node->Operator = op;
  node->Data = data;
  node->Left = left;
  node->Right = right;
  if (token) node->SetParserToken(*token);
  node->CaseInsensitiveMatch = case_insensitive_;
  node->PartialMatch = partial_;
  node->PartialLength = -1;
  node->DataType = ftUnknown;
  node->DataSize = -1;
  return Link(std::move(node));
}

TQelExprNode* TQelExpr::NewFieldNode(TQelExprNodeKind kind, TQelExprOperator op, const TVariant& data,
                                     TQelExprNode* left, TQelExprNode* right, const TParserToken* token,
                                     TFieldType type, int32_t size) {
  TQelExprNode* n = NewNode(kind, op, data, left, right, token);
  if (n) {
    n->DataType = type;
    n->DataSize = size;
  }
  return n;
}

// This frees every node, so any node pointer held from this expression dangles afterwards.
void TQelExpr::Clear() {
  first_ = nullptr;
  owned_.clear();
}

// The copy is linked before its arguments and children, so in the chain the descendants come
// before the copied root. CloneFromTree moves the root back to the head.
TQelExprNode* TQelExpr::CloneNode(const TQelExprNode* node, int depth) {
  if (!node) return nullptr;
  // Trees are bounded by the parser; this guards hand-built ones.
  QEL_ASSERT(depth < 100000, "Expression tree too deep to clone");
  auto copy = std::make_unique<TQelExprNode>();
  copy->AssignNode(*node);
  // This is cleared so the copy never points into the source tree; the children are cloned from
  // node, not from the copy.
  copy->Left = nullptr;
  copy->Right = nullptr;
  TQelExprNode* c = Link(std::move(copy));
  // Args still holds the source pointers copied by AssignNode; each is replaced in place by its
  // clone.
  for (TQelExprNode*& a : c->Args) a = CloneNode(a, depth + 1);
  c->Left = CloneNode(node->Left, depth + 1);
  c->Right = CloneNode(node->Right, depth + 1);
  return c;
}

TQelExprNode* TQelExpr::CloneSubTree(const TQelExprNode* node) {
  return CloneNode(node, 0);
}

TQelExprNode* TQelExpr::CloneFromTree(const TQelExprNode* node) {
  TQelExprNode* c = CloneSubTree(node);
  if (c) SetAsFirstNode(c);
  return c;
}

void TQelExpr::SetAsFirstNode(TQelExprNode* node) {
  if (!node || node == first_) return;
  // This is a linear walk of the chain to find the node's predecessor; a node from another
  // expression fails the assertion.
  TQelExprNode* prev = first_;
  while (prev && prev->Next != node) prev = prev->Next;
  QEL_ASSERT(prev != nullptr, "Node is not part of this expression");
  prev->Next = node->Next;
  node->Next = first_;
  first_ = node;
}

int TQelExpr::GetNodeCount() const {
  int n = 0;
  for (const TQelExprNode* p = first_; p; p = p->Next) ++n;
  return n;
}

TQelExprNode* TQelExpr::FindNodeWithToken(TQelSQLToken type) const {
  for (TQelExprNode* p = first_; p; p = p->Next)
    if (p->ParserToken.Token == type) return p;
  return nullptr;
}

bool TQelExpr::ExprContainsField(std::string_view name) const {
  for (const TQelExprNode* p = first_; p; p = p->Next)
    if (p->Kind == enkField && VarIsStringValue(p->Data) && SameText(VarToText(p->Data), name)) return true;
  return false;
}

// Every node with the token type is rewritten; its DataType, DataSize and links are kept.
void TQelExpr::ResetSpecifiedNodes(TQelSQLToken type, TQelSQLToken newType, TQelExprNodeKind kind,
                                   TQelExprOperator op, const TVariant& data) {
  for (TQelExprNode* p = first_; p; p = p->Next) {
    if (p->ParserToken.Token != type) continue;
    p->ParserToken.Token = newType;
    p->Kind = kind;
    p->Operator = op;
    p->Data = data;
  }
}

std::string TQelExpr::InternalGetParsedText(const TQelExprNode* node) const {
  if (!node) return {};
  // The raw token texts of Left, the node and Right are joined in order, so "a + b" rebuilds from
  // its three nodes. Args add nothing to the text.
  return InternalGetParsedText(node->Left) + node->ParserToken.RawTokenText +
         InternalGetParsedText(node->Right);
}

// One line per node, indented two spaces per level, in Left, node, Right order. A node's Args are
// listed between "Start Args" and "End Args" after its own line.
void TQelExpr::DisplayExprTree(const TQelExprNode* node, int depth, std::vector<std::string>& lines) const {
  if (!node) return;
  DisplayExprTree(node->Left, depth + 1, lines);
  lines.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + node->Display());
  if (!node->Args.empty()) {
    lines.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + "Start Args");
    for (const TQelExprNode* a : node->Args) DisplayExprTree(a, depth + 1, lines);
    lines.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + "End Args");
  }
  DisplayExprTree(node->Right, depth + 1, lines);
}

std::vector<std::string> TQelExpr::Display(const TQelExprNode* root) const {
  std::vector<std::string> lines;
  // With no root given, the display starts from the head of the chain, which is the most recently
  // linked or most recently promoted node.
  DisplayExprTree(root ? root : first_, 0, lines);
  return lines;
}

}  // namespace qel
