// The parser's trees: shapes, types, operators, node ownership and copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr_fixture.h"
#include "expressions/qelmiscparsers_datatype.h"
#include "platform/rtl/sysutils.h"

namespace qel::testing {
namespace {

// A compact picture of a tree: op(left,right) with args in [].
std::string Shape(const TQelExprNode* n) {
  // Missing children print as "-"; fields print their name, parameters ":name", constants NULL for
  // null, ? for the empty value, else Show().
  if (!n) return "-";
  std::string s;
  switch (n->Kind) {
    case enkField:
      s = VarToText(n->Data);
      break;
    case enkConst:
      s = VarIsNullValue(n->Data) ? "NULL" : VarIsEmptyValue(n->Data) ? "?" : Show(n->Data);
      break;
    case enkParam:
      s = ":" + VarToText(n->Data);
      break;
    default:
      // Drops the three-letter prefix of the operator name, so qeoEQ prints EQ.
      s = std::string(ExprOperatorName(n->Operator).substr(3));
      break;
  }
  // Both sides print whenever either exists, so NOT shows "-" for its missing right side; Args
  // follow in brackets, e.g. "IN(Qty,-)[1,2]".
  if (n->Left || n->Right) s += "(" + Shape(n->Left) + "," + Shape(n->Right) + ")";
  if (!n->Args.empty()) {
    s += "[";
    for (size_t i = 0; i < n->Args.size(); ++i) s += (i ? "," : "") + Shape(n->Args[i]);
    s += "]";
  }
  return s;
}

TEST(ExprParser, TreeShapes) {
  struct Case {
    std::string text;
    std::string shape;
  };
  // AND binds tighter than OR and equal operators group to the left; a constant on the left moves
  // right with the comparison mirrored (5 < Price becomes GT); BETWEEN expands to GE/LE joined by
  // AND, NOT BETWEEN to LT/GT joined by OR; IN items and SUBSTRING's length go into Args;
  // one-operand functions keep their operand in Right.
  const std::vector<Case> cases = {
      {"Qty = 1 OR Qty = 2 AND Price = 3", "OR(EQ(Qty,1),AND(EQ(Qty,2),EQ(Price,3)))"},
      {"Qty = 1 AND Qty = 2 AND Qty = 3", "AND(AND(EQ(Qty,1),EQ(Qty,2)),EQ(Qty,3))"},
      {"NOT Qty = 1", "NOT(EQ(Qty,1),-)"},
      {"5 < Price", "GT(Price,5)"},
      {"5 >= Price", "LE(Price,5)"},
      {"Qty - 1 - 2", "SUB(SUB(Qty,1),2)"},
      {"Qty + 2 * Price", "ADD(Qty,MUL(2,Price))"},
      {"Qty BETWEEN 1 AND 5", "AND(GE(Qty,1),LE(Qty,5))"},
      {"Qty NOT BETWEEN 1 AND 5", "OR(LT(Qty,1),GT(Qty,5))"},
      {"Qty IN (1, 2)", "IN(Qty,-)[1,2]"},
      {"Name LIKE 'A%'", "LIKE(Name,'A%')"},
      {"Name IS NULL", "ISBLANK(Name,-)"},
      {"Name IS NOT NULL", "NOTBLANK(Name,-)"},
      {"UPPER(Name)", "FUNC2(-,Name)"},
      {"SUBSTRING(Name FROM 2 FOR 3)", "FUNC2(Name,2)[3]"},
      {"TRIM(LEADING '0' FROM Code)", "FUNC2(Code,'0')"},
      {"CAST(Qty AS CHAR(5))", "FUNC2(-,Qty)"},
  };
  for (const Case& c : cases) {
    Parsed p(c.text);
    ASSERT_TRUE(p.ok) << c.text << ": " << p.parser.GetErrorMsg();
    EXPECT_EQ(Shape(p.Root()), c.shape) << c.text;
    // The expression's first node is always the root.
    EXPECT_EQ(p.parser.GetExpr()->FirstNode(), p.Root()) << c.text;
  }
}

TEST(ExprParser, NodeTypesSizesAndScopes) {
  struct Case {
    std::string text;
    TFieldType type;
    int size;
    TQelExprScopeKind scope;
  };
  // Size -1 marks types with no length. Concatenation adds sizes: 20 + 10 = 30 for Name || Code,
  // 20 + 3 = 23 with 'abc'. A date plus a number becomes DateTime, minus a number stays Date, and
  // date minus date is Float. Nodes of constants only, like 1 + 2 and CURRENT_DATE, have constant
  // scope. CAST to CHAR without length has size 1; EXTRACT SECOND is Float, YEAR Integer; MAX
  // keeps the field's type and size.
  const std::vector<Case> cases = {
      {"Qty + 1", ftFloat, -1, qskField},
      {"1 + 2", ftFloat, -1, qskConst},
      {"Name || Code", ftString, 30, qskField},
      {"Name || 'abc'", ftString, 23, qskField},
      {"OrderDate + 1", ftDateTime, -1, qskField},
      {"OrderDate - 1", ftDate, -1, qskField},
      {"Stamp - OrderDate", ftFloat, -1, qskField},
      {"UPPER(Name)", ftString, 20, qskField},
      {"CAST(Qty AS VARCHAR(12))", ftString, 12, qskField},
      {"CAST(Qty AS CHAR)", ftString, 1, qskField},
      {"EXTRACT(SECOND FROM Stamp)", ftFloat, -1, qskField},
      {"EXTRACT(YEAR FROM Stamp)", ftInteger, -1, qskField},
      {"CURRENT_DATE", ftDate, -1, qskConst},
      {"CURRENT_TIME", ftTime, -1, qskConst},
      {"CURRENT_TIMESTAMP", ftDateTime, -1, qskConst},
      {"'abc'", ftString, 3, qskConst},
      {"Qty = 1", ftBoolean, -1, qskField},
      {"COUNT(*)", ftInteger, -1, qskField},
      {"AVG(Qty)", ftFloat, -1, qskField},
      {"SUM(Qty)", ftFloat, -1, qskField},
      {"MAX(Name)", ftString, 20, qskField},
  };
  for (const Case& c : cases) {
    Parsed p(c.text);
    ASSERT_TRUE(p.ok) << c.text << ": " << p.parser.GetErrorMsg();
    EXPECT_EQ(p.Root()->DataType, c.type) << c.text;
    EXPECT_EQ(p.Root()->DataSize, c.size) << c.text;
    EXPECT_EQ(p.Root()->ScopeKind, c.scope) << c.text;
  }
}

TEST(ExprParser, ConstantsTakeTheFieldsType) {
  // Text compared with a date field becomes a date value at parse time.
  Parsed date("OrderDate = '2005-04-03'");
  ASSERT_TRUE(date.ok);
  EXPECT_TRUE(VarIsDateValue(date.Root()->Right->Data));
  EXPECT_EQ(date.Root()->Right->DataType, ftDate);

  // '5' against an integer field becomes a number of type Integer.
  Parsed qty("Qty = '5'");
  ASSERT_TRUE(qty.ok);
  EXPECT_EQ(qty.Root()->Right->DataType, ftInteger);
  EXPECT_TRUE(VarIsNumberValue(qty.Root()->Right->Data));

  // A fraction is not cut to fit an integer field.
  Parsed frac("Qty = 5.5");
  ASSERT_TRUE(frac.ok);
  EXPECT_EQ(frac.Root()->Right->DataType, ftFloat);
  EXPECT_DOUBLE_EQ(VarToFloat(frac.Root()->Right->Data), 5.5);

  // A number compared with a string field becomes the text '5' and takes the field's size 20.
  Parsed name("Name = 5");
  ASSERT_TRUE(name.ok);
  EXPECT_EQ(Show(name.Root()->Right->Data), "'5'");
  EXPECT_EQ(name.Root()->Right->DataSize, 20);
}

TEST(ExprParser, AggregatesAndParameters) {
  // qpoExtractAggFuncExprText keeps the raw text of each aggregate call.
  const TQelParserOptions sql = qpoExtSyntax | qpoParameters | qpoExtractAggFuncExprText;
  Parsed count("COUNT(*)", sql);
  ASSERT_TRUE(count.ok);
  EXPECT_EQ(count.Root()->Kind, enkFunc);
  EXPECT_TRUE(count.Root()->Args.empty());
  // COUNT(*) has no Args; which aggregate it is sits in CustomOrdinal.
  EXPECT_EQ(count.Root()->ParserToken.CustomOrdinal, qafCount);

  Parsed sum("SUM( DISTINCT Qty * 2 ) > :limit", sql);
  ASSERT_TRUE(sum.ok) << sum.parser.GetErrorMsg();
  const TQelExprNode* agg = sum.Root()->Left;
  // The raw text keeps the spacing as written; Data true records DISTINCT, and the operand
  // expression is the one argument.
  EXPECT_EQ(agg->ParserToken.RawTokenText, "SUM( DISTINCT Qty * 2 )");
  EXPECT_TRUE(VarToBool(agg->Data));
  ASSERT_EQ(agg->Args.size(), 1u);
  EXPECT_EQ(Shape(agg->Args[0]), "MUL(Qty,2)");
  EXPECT_EQ(sum.Root()->Right->Kind, enkParam);
  // A parameter node holds its name without the colon.
  EXPECT_EQ(VarToText(sum.Root()->Right->Data), "limit");

  // Without extended syntax an aggregate is no primary.
  Parsed plain("COUNT(*)", 0);
  EXPECT_FALSE(plain.ok);
  EXPECT_EQ(plain.parser.GetErrorMsg(),
            "Expression incorrectly terminated Line 1, Character 1. Token 'COUNT'");

  // A parameter takes the other operand's type in arithmetic.
  Parsed param("Qty + :p", sql);
  ASSERT_TRUE(param.ok);
  EXPECT_EQ(param.Root()->Right->DataType, ftInteger);
}

TEST(ExprParser, EmptyTextParsesToNoTree) {
  Parsed p("");
  // Empty or blank text parses successfully with no root.
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.Root(), nullptr);
  Parsed c("   ");
  EXPECT_TRUE(c.ok);
}

TEST(ExprParser, UnvalidatedFieldsAreAccepted) {
  Parsed p("Whatever = 1 AND X.Y > 2", qpoExtSyntax, false);
  ASSERT_TRUE(p.ok) << p.parser.GetErrorMsg();
  // Unvalidated fields get ftUnknown; a qualified name keeps its qualifier X as the field node's
  // only token argument.
  EXPECT_EQ(p.Root()->Left->Left->DataType, ftUnknown);
  ASSERT_EQ(p.Root()->Right->Left->TokenArgs.size(), 1u);
  EXPECT_EQ(p.Root()->Right->Left->TokenArgs[0].Text, "X");
}

// Result sizes add up without overflowing (two CHAR(2147483647) casts).
TEST(ExprParser, ConcatenatedSizesAreBounded) {
  // Sizes saturate at 2147483647: both casts plus 'x' would exceed a 32-bit int, yet the first
  // concatenation and the whole result stay at that maximum.
  Parsed p("CAST(Name AS CHAR(2147483647)) || CAST(Name AS CHAR(2147483647)) || 'x'");
  ASSERT_TRUE(p.ok) << p.parser.GetErrorMsg();
  EXPECT_EQ(p.Root()->DataSize, 2147483647);
  EXPECT_EQ(p.Root()->Left->DataSize, 2147483647);
}

// The escape of LIKE is an argument of the predicate, not of its operand.
TEST(ExprParser, LikeEscapeIsAnArgumentOfThePredicate) {
  Parsed p("SUBSTRING(Name FROM 1) LIKE 'S%' ESCAPE '!'");
  ASSERT_TRUE(p.ok) << p.parser.GetErrorMsg();
  // ESCAPE '!' lands in LIKE's Args, not in the SUBSTRING node before it.
  EXPECT_EQ(Shape(p.Root()), "LIKE(FUNC2(Name,1),'S%')['!']");
}

TEST(ExprParser, NestingIsBounded) {
  // 300 nested parentheses exceed the depth limit and fail with SqelExprTooDeep.
  std::string deep(300, '(');
  deep += "1";
  deep += std::string(300, ')');
  Parsed p(deep);
  EXPECT_FALSE(p.ok);
  EXPECT_NE(p.parser.GetErrorMsg().find(SqelExprTooDeep), std::string::npos);

  std::string chain = "Qty = 0";
  // Left-grouped ORs deepen the tree by one per term, so 2500 terms also hit the limit while 1000
  // pass.
  for (int i = 1; i < 2500; ++i) chain += " OR Qty = " + std::to_string(i);
  Parsed longChain(chain);
  EXPECT_FALSE(longChain.ok);
  EXPECT_NE(longChain.parser.GetErrorMsg().find(SqelExprTooDeep), std::string::npos);

  std::string shorter = "Qty = 0";
  for (int i = 1; i < 1000; ++i) shorter += " OR Qty = " + std::to_string(i);
  Parsed ok(shorter);
  EXPECT_TRUE(ok.ok) << ok.parser.GetErrorMsg();
}

TEST(ExprTree, CloneEquivalenceAndText) {
  Parsed p("Name LIKE 'S%' AND Qty IN (1, 2) OR SUBSTRING(Name FROM 1 FOR 2) = 'Sm'");
  ASSERT_TRUE(p.ok);
  TQelExpr copy;
  // CloneFromTree copies into copy and returns the new root, which becomes its first node with the
  // same node count.
  TQelExprNode* root = copy.CloneFromTree(p.Root());
  EXPECT_EQ(copy.FirstNode(), root);
  EXPECT_EQ(copy.GetNodeCount(), p.parser.GetExpr()->GetNodeCount());
  EXPECT_TRUE(root->AreNodesEquivalent(*p.Root()));
  EXPECT_EQ(Shape(root), Shape(p.Root()));
  // Args are copied deeply: the IN items of the copy are new nodes.
  EXPECT_NE(root->Right->Left->Args[0], p.Root()->Right->Left->Args[0]);
  // The text of Left, the node and Right: IN items and SUBSTRING's length are arguments.
  EXPECT_EQ(copy.ExtractParsedText(), "Name LIKE 'S%' AND Qty IN ORName SUBSTRING 1 = 'Sm'");
  // Field lookup ignores case: "qty" finds Qty.
  EXPECT_TRUE(copy.ExprContainsField("qty"));
  EXPECT_FALSE(copy.ExprContainsField("City"));
  EXPECT_NE(copy.FindNodeWithToken(qstLike), nullptr);
  EXPECT_FALSE(copy.Display().empty());

  // Differences in a constant make nodes differ.
  Parsed other("Name LIKE 'S%' AND Qty IN (1, 3) OR SUBSTRING(Name FROM 1 FOR 2) = 'Sm'");
  EXPECT_TRUE(other.Root()->AreNodesEquivalent(*p.Root()));  // operands are not compared
  // The IN nodes differ because their Args (1, 2) and (1, 3) are compared, unlike Left and Right.
  EXPECT_FALSE(other.Root()->Left->Right->AreNodesEquivalent(*p.Root()->Left->Right));
}

TEST(ExprTree, NoNodesAfterAnError) {
  TQelExpr e;
  // Once an error message is set, NewNode creates nothing, returns null and leaves the count at 0.
  e.SetErrorMsg("broken");
  EXPECT_EQ(e.NewNode(enkConst, qeoCONST2, VarFromInt(1), nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(e.GetNodeCount(), 0);
}

TEST(ExprParser, CloneFromExprJoinsConditions) {
  Parsed a("Qty = 5");
  Parsed b("Price > 1");
  TQelExprParser keeper;
  // The first clone into the empty keeper makes a's tree the root; the second joins b's tree by
  // OR, b on the left, the earlier tree on the right.
  keeper.CloneFromExpr(*a.parser.GetExpr(), true, qeoAND);
  keeper.CloneFromExpr(*b.parser.GetExpr(), false, qeoOR);
  EXPECT_EQ(Shape(keeper.GetRoot()), "OR(GT(Price,1),EQ(Qty,5))");
  EXPECT_EQ(keeper.GetExpr()->FirstNode(), keeper.GetRoot());
  // A join operator that is not logical, such as qeoEQ, is a consistency stop.
  EXPECT_THROW(keeper.CloneFromExpr(*a.parser.GetExpr(), false, qeoEQ), EAssertionFailed);
}

TEST(ExprParser, ValueExpressionStopsAtTheCallersEndTokens) {
  TQelPreParser pp;
  // Single-stack pre-parsing keeps the statement in one stack, so the select section still begins
  // with SELECT.
  pp.SetParseSingleStack(true);
  pp.SetText("select Qty * 2 as Twice, Name from Orders");
  pp.PreParseTokens();
  TParserStack* s = pp.GetSection(qstSelect, nullptr);
  ASSERT_EQ(s->Pop()->Token, qstSelect);  // the select parser skips SELECT
  TRowProvider provider;
  TTableList tables = OrdersTables(provider);
  TQelExprParser parser;
  parser.SetTableList(&tables);
  // The end tokens stop the value expression at AS, a comma or FROM; the parsed text keeps the
  // space before Qty, and the parser is left on AS.
  parser.SetEndTokens({qstAS, qstComma, qstFrom});
  TQelExpr expr;
  ASSERT_TRUE(parser.ExecuteExternalValueExpr(&expr, qpoExtSyntax | qpoSQL, s));
  EXPECT_EQ(Shape(expr.FirstNode()), "MUL(Qty,2)");
  EXPECT_EQ(expr.GetParsedText(), " Qty * 2");
  EXPECT_EQ(parser.CurrentTokenType(), qstAS);
}

TEST(DataTypeParser, TypeWords) {
  struct Case {
    std::string text;
    bool constraints;
    std::string expected;  // "type size scale notnull" or "error: …"
  };
  // CHAR without length is size 1; DECIMAL and NUMERIC map to Float with precision as size;
  // BLOB(0,n) picks a subtype from n: 1 Memo, 3 FmtMemo, 5 Graphic, 2 stays Blob. Error positions
  // count from 1, so '(' in "VARCHAR(" is character 8; a negative or fractional length is refused
  // like a missing one.
  const std::vector<Case> cases = {
      {"CHAR", false, "String 1 0 0"},
      {"CHAR 10", false, "String 10 0 0"},
      {"VARCHAR(20)", false, "String 20 0 0"},
      {"CHARACTER(5)", false, "String 5 0 0"},
      {"INTEGER", false, "Integer 0 0 0"},
      {"INT", false, "Integer 0 0 0"},
      {"SMALLINT", false, "SmallInt 0 0 0"},
      {"DATE", false, "Date 0 0 0"},
      {"TIME", false, "Time 0 0 0"},
      {"TIMESTAMP", false, "DateTime 0 0 0"},
      {"DATETIME", false, "DateTime 0 0 0"},
      {"DECIMAL(10,2)", false, "Float 10 2 0"},
      {"NUMERIC(8)", false, "Float 8 0 0"},
      {"FLOAT", false, "Float 0 0 0"},
      {"BOOLEAN", false, "Boolean 0 0 0"},
      {"MONEY", false, "Currency 0 0 0"},
      {"BLOB", false, "Blob 0 0 0"},
      {"BLOB(0,1)", false, "Memo 0 1 0"},
      {"BLOB(0,3)", false, "FmtMemo 0 3 0"},
      {"BLOB(0,5)", false, "Graphic 0 5 0"},
      {"BLOB(0,2)", false, "Blob 0 2 0"},
      {"INTEGER NOT NULL", true, "Integer 0 0 1"},
      {"VARCHAR(10) NOT NULL", true, "String 10 0 1"},
      {"AUTOINC", true, "AutoInc 0 0 0"},
      {"DEC", false, "error: Unknown Datatype Line 1, Character 1. Token 'DEC'"},
      {"REAL", false, "error: Unknown Datatype Line 1, Character 1. Token 'REAL'"},
      {"AUTOINC", false, "error: Data type is invalid Line 1, Character 1. Token 'AUTOINC'"},
      {"VARCHAR(", false, "error: Data type length/precision not specified Line 1, Character 8. Token '('"},
      {"VARCHAR(x)", false, "error: Data type length/precision not specified Line 1, Character 9. Token 'x'"},
      {"VARCHAR(-1)", false,
       "error: Data type length/precision not specified Line 1, Character 9. Token '-1'"},
      {"VARCHAR(2.5)", false,
       "error: Data type length/precision not specified Line 1, Character 9. Token '2.5'"},
      {"VARCHAR(20", false, "error: Missing Right Parenthesis Line 1, Character 9. Token '20'"},
      {"DECIMAL(10,x)", false, "error: Data type scale invalid Line 1, Character 12. Token 'x'"},
      {"INTEGER NOT UNIQUE", true, "error: Invalid token Line 1, Character 13. Token 'UNIQUE'"},
  };
  for (const Case& c : cases) {
    TQelPreParser pp;
    pp.SetParseAsExprOnly(true);
    pp.SetText(c.text);
    pp.PreParseTokens();
    TQelDataTypeParser dt;
    // The parser gets the token stack first; the constraint settings follow, before ParseDataType
    // reads the type.
    dt.Execute(0, pp.GetSection(qstWhere, nullptr));
    // In the constraint cases the invalid-type list is emptied and AUTOINC parses; without
    // constraints it is rejected as an invalid data type.
    if (c.constraints) dt.SetInvalidDataTypes({});
    dt.SetAllowConstraints(c.constraints);
    std::string got;
    if (dt.ParseDataType())
      got = Format("%s %d %d %d", {FieldTypeName(dt.GetDataType()), dt.GetFieldSize(), dt.GetScale(),
                                   dt.GetNotNull() ? 1 : 0});
    else
      got = "error: " + dt.GetErrorMsg();
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace qel::testing
