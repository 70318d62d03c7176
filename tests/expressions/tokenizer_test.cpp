// Tokenizer and pre-parser: token types, texts, positions and sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expressions/qelbaseparser.h"
#include "expressions/qelbaseparser_tokenizer.h"
#include "expressions/qelparserutils_preparser.h"
#include "platform/rtl/sysutils.h"

namespace qel {
namespace {

// One scanned token, its type and text; the defaulted == lets EXPECT_EQ compare whole vectors of
// them.
struct Tok {
  TQelSQLToken type;
  std::string text;
  bool operator==(const Tok&) const = default;
};

// Lets GoogleTest print a mismatching Tok as its type name and quoted text.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << TokenTypeName(t.type) << " '" << t.text << "'";
}

// Every token of `text` up to and including the final qstEnd "".
std::vector<Tok> Scan(const std::string& text) {
  // Scans until qstEnd comes with empty text, because ";" also yields qstEnd but with text ";".
  // The 1000-step guard stops the loop if the end never comes.
  TQelTokenParser p;
  p.SetTokenString(text);
  std::vector<Tok> out;
  for (int guard = 0; guard < 1000; ++guard) {
    std::string s;
    TQelSQLToken t = p.GetNextToken(s);
    out.push_back({t, s});
    if (t == qstEnd && s.empty()) break;
  }
  return out;
}

// Each case lists the tokens of its text, and the loop at the end appends the end token. Some
// cases pin down edge rules. A sign right before a digit joins the number ("a -5"), but a spaced
// minus is qstSub. An unclosed quote makes a field name ("'open"). A lone IS is a qstValue. A bare
// "group" or "a||b" without blanks is one field name. "1.2.3" is one number, while "12abc" splits
// after the digits. A leading ":" is its own qstParameter token.
TEST(Tokenizer, TokenTable) {
  struct Case {
    std::string text;
    std::vector<Tok> tokens;  // without the final qstEnd ""
  };
  const std::vector<Case> cases = {
      {"Name >= 'Smith'", {{qstFieldName, "Name"}, {qstCompOperator, ">="}, {qstStringLiteral, "Smith"}}},
      {"a -5", {{qstFieldName, "a"}, {qstNumber, "-5"}}},
      {"a - 5", {{qstFieldName, "a"}, {qstSub, "-"}, {qstNumber, "5"}}},
      {"a+.5", {{qstFieldName, "a"}, {qstNumber, "+.5"}}},
      {"'It''s'", {{qstStringLiteral, "It's"}}},
      {"\"say \"\"hi\"\"\"", {{qstValue, "say \"hi\""}}},
      {"[Order Date]", {{qstFieldName, "Order Date"}}},
      {"T1.[A B]", {{qstTableName, "T1"}, {qstFieldName, "A B"}}},
      {"T1.Name", {{qstTableName, "T1"}, {qstFieldName, "Name"}}},
      {"T1.select", {{qstTableName, "T1"}, {qstFieldName, "select"}}},
      {"\"My Table\".x", {{qstTableName, "My Table"}, {qstFieldName, "x"}}},
      {"#2005-04-03#", {{qstValue, "2005-04-03"}}},
      {"`x`", {{qstValue, "x"}}},
      {"Cust# = 1", {{qstFieldName, "Cust#"}, {qstCompOperator, "="}, {qstNumber, "1"}}},
      {"'open", {{qstFieldName, "'open"}}},
      {"x IS NOT NULL", {{qstFieldName, "x"}, {qstIsNotNull, "IS NOT NULL"}}},
      {"x is  null", {{qstFieldName, "x"}, {qstIsNull, "is null"}}},
      {"x IS y", {{qstFieldName, "x"}, {qstValue, "IS"}, {qstFieldName, "y"}}},
      {"x IS NOT y", {{qstFieldName, "x"}, {qstValue, "IS"}, {qstNot, "NOT"}, {qstFieldName, "y"}}},
      {"group by", {{qstGroupBy, "group by"}}},
      {"group", {{qstFieldName, "group"}}},
      {"order BY primary key", {{qstOrderBy, "order BY"}, {qstPrimaryKey, "primary key"}}},
      {"for update for", {{qstForUpdate, "for update"}, {qstFor, "for"}}},
      {"a NOT LIKE b NOT BETWEEN NOT IN NOT x",
       {{qstFieldName, "a"},
        {qstNotLike, "NOT LIKE"},
        {qstFieldName, "b"},
        {qstNotBetween, "NOT BETWEEN"},
        {qstNotIn, "NOT IN"},
        {qstNot, "NOT"},
        {qstFieldName, "x"}}},
      {"select distinct a from distinct",
       {{qstSelect, "select"},
        {qstDistinct, "distinct"},
        {qstFieldName, "a"},
        {qstFrom, "from"},
        {qstFieldName, "distinct"}}},
      {"<> <= >= =< < =",
       {{qstCompOperator, "<>"},
        {qstCompOperator, "<="},
        {qstCompOperator, ">="},
        {qstCompOperator, "=<"},
        {qstCompOperator, "<"},
        {qstCompOperator, "="}}},
      {"a<b", {{qstFieldName, "a"}, {qstCompOperator, "<"}, {qstFieldName, "b"}}},
      {"a || b", {{qstFieldName, "a"}, {qstConcatenate, "||"}, {qstFieldName, "b"}}},
      {"a||b", {{qstFieldName, "a||b"}}},
      {"(a,b);",
       {{qstLParen, "("},
        {qstFieldName, "a"},
        {qstComma, ","},
        {qstFieldName, "b"},
        {qstRParen, ")"},
        {qstEnd, ";"}}},
      {"a*b/c",
       {{qstFieldName, "a"}, {qstMult, "*"}, {qstFieldName, "b"}, {qstDiv, "/"}, {qstFieldName, "c"}}},
      {"1.2.3 12abc", {{qstNumber, "1.2.3"}, {qstNumber, "12"}, {qstFieldName, "abc"}}},
      {"ab12", {{qstFieldName, "ab12"}}},
      {":p x:y", {{qstParameter, ":"}, {qstFieldName, "p"}, {qstFieldName, "x:y"}}},
      {"/* c */ a // d", {{qstComment, "/* c */"}, {qstFieldName, "a"}, {qstComment, "// d"}}},
      {"/* open", {{qstComment, "/* open"}}},
      {"COUNT avg Upper trim DEC real",
       {{qstAggFunc, "COUNT"},
        {qstAggFunc, "avg"},
        {qstStrFunc, "Upper"},
        {qstStrFunc, "trim"},
        {qstDataType, "DEC"},
        {qstDataType, "real"}}},
      {"char character varchar int integer smallint float numeric decimal datetime timestamp",
       {{qstChar, "char"},
        {qstChar, "character"},
        {qstVarChar, "varchar"},
        {qstInt, "int"},
        {qstInt, "integer"},
        {qstSmallInt, "smallint"},
        {qstNumeric, "float"},
        {qstNumeric, "numeric"},
        {qstDecimal, "decimal"},
        {qstTimeStamp, "datetime"},
        {qstTimeStamp, "timestamp"}}},
      {"CURRENT_DATE current_time Current_Timestamp extract second",
       {{qstCurrentDate, "CURRENT_DATE"},
        {qstCurrentTime, "current_time"},
        {qstCurrentTimestamp, "Current_Timestamp"},
        {qstExtract, "extract"},
        {qstSecond, "second"}}},
      {"", {}},
      {"   \r\n\t ", {}},
      // Only the end of the text ends it: an embedded NUL is a word character.
      {std::string("a\0b", 3), {{qstFieldName, std::string("a\0b", 3)}}},
      {std::string("a = 1\0 b", 8),
       {{qstFieldName, "a"},
        {qstCompOperator, "="},
        {qstNumber, "1"},
        {qstFieldName, std::string("\0", 1)},
        {qstFieldName, "b"}}},
      {".5 + x.y - .25",
       {{qstNumber, ".5"},
        {qstAdd, "+"},
        {qstTableName, "x"},
        {qstFieldName, "y"},
        {qstSub, "-"},
        {qstNumber, ".25"}}},
  };
  for (const Case& c : cases) {
    // Every expected list ends with the end token, so a case with no tokens ("" or only blanks)
    // expects exactly one qstEnd "".
    std::vector<Tok> want = c.tokens;
    want.push_back({qstEnd, ""});
    EXPECT_EQ(Scan(c.text), want) << "text: " << c.text;
  }
}

// Comments are returned as tokens even when nothing else is in the text; a "//" comment runs to
// the line break.
TEST(Tokenizer, CommentOnlyTextGivesCommentsThenEnd) {
  std::vector<Tok> want = {{qstComment, "// one"}, {qstComment, "/* two */"}, {qstEnd, ""}};
  EXPECT_EQ(Scan("// one\n/* two */"), want);
}

TEST(Tokenizer, LinesAndColumns) {
  TQelTokenParser p;
  p.SetTokenString("a\r\nbb\r\n  ccc = 'x\ny' z");
  struct Pos {
    std::string text;
    int line, col;
  };
  const std::vector<Pos> want = {{"a", 1, 1}, {"bb", 2, 1},   {"ccc", 3, 3},
                                 {"=", 3, 7}, {"x\ny", 3, 9}, {"z", 4, 4}};
  for (const Pos& w : want) {
    std::string s;
    // GetTokenLine and GetTokenCol describe the token just returned by this call.
    p.GetNextToken(s);
    EXPECT_EQ(s, w.text);
    EXPECT_EQ(p.GetTokenLine(), w.line) << w.text;
    EXPECT_EQ(p.GetTokenCol(), w.col) << w.text;
  }
}

TEST(Tokenizer, TwoLineBreakCharactersCountAsOne) {
  TQelTokenParser p;
  p.SetTokenString("a\n\nb\n\n\nc");
  std::string s;
  p.GetNextToken(s);
  p.GetNextToken(s);
  EXPECT_EQ(p.GetTokenLine(), 2);
  p.GetNextToken(s);
  EXPECT_EQ(s, "c");
  EXPECT_EQ(p.GetTokenLine(), 4);
}

// The raw text keeps the blanks before a token and inside a multi-word token exactly as written.
// The token text itself is normalised, as "x is  null" gives "is null" in the table above.
TEST(Tokenizer, RawTextHoldsBlanksBeforeToken) {
  TQelTokenParser p;
  p.SetTokenString("a   IS  NOT NULL  b");
  std::string s;
  p.GetNextToken(s);
  EXPECT_EQ(p.GetRawText(), "a");
  p.GetNextToken(s);
  EXPECT_EQ(p.GetRawText(), "   IS  NOT NULL");
  p.GetNextToken(s);
  EXPECT_EQ(p.GetRawText(), "  b");
}

// A failed NextTokenIs leaves the text and the scan position as they were. A match is
// case-insensitive ("Y" matches "y"), consumes the word and appends a blank plus the word to the
// text.
TEST(Tokenizer, NextTokenIsRestoresStateExactly) {
  TQelTokenParser p;
  p.SetTokenString("x\n  y");
  std::string s;
  p.GetNextToken(s);
  std::string text = "x";
  EXPECT_FALSE(p.NextTokenIs("z", text));
  EXPECT_EQ(text, "x");
  // GetCurrLine and GetCurrCol are the scanner's position just after "x", not the start of a
  // token.
  EXPECT_EQ(p.GetCurrLine(), 1);
  EXPECT_EQ(p.GetCurrCol(), 2);
  EXPECT_TRUE(p.NextTokenIs("Y", text));
  EXPECT_EQ(text, "x y");
  EXPECT_EQ(p.GetUnparsedText(), "");
}

// The pre-parser splits a select into its select, from, where and order by sections. The "from"
// inside substring(...) stays in the where section and starts none of its own. Quotes are stripped
// from 'b'. The substring token carries qsfSubstring as its CustomOrdinal.
TEST(PreParser, SectionsAndStatementType) {
  TQelPreParser pp;
  pp.SetText("select a, b from t where x = 1 and substring(a from 2) = 'b' order by a");
  pp.PreParseTokens();
  EXPECT_EQ(pp.GetSQLStatementType(), qsSQLSelect);
  ASSERT_EQ(pp.GetSectionCount(), 4);
  TParserStack* where = pp.GetSection(qstWhere, nullptr);
  ASSERT_NE(where, nullptr);
  std::vector<std::string> texts;
  for (int i = 0; i < where->Count(); ++i) texts.push_back(where->PeekAt(i)->Text);
  const std::vector<std::string> want = {"x", "=",    "1", "and", "substring", "(",
                                         "a", "from", "2", ")",   "=",         "b"};
  EXPECT_EQ(texts, want);
  EXPECT_EQ(where->PeekAt(0)->Section, qstWhere);
  EXPECT_EQ(where->PeekAt(4)->CustomOrdinal, qsfSubstring);
  EXPECT_EQ(pp.GetSection(qstHaving, nullptr), nullptr);
  // Asking for a token that starts no section, or for the single stack when not in single-stack
  // mode, throws EAssertionFailed.
  EXPECT_THROW(pp.GetSection(qstComma, nullptr), EAssertionFailed);
  EXPECT_THROW(pp.GetSingleStack(), EAssertionFailed);
}

TEST(PreParser, SingleStackAndStatementKinds) {
  // The statement kind comes from the first word, with a leading comment skipped. create, drop and
  // alter all give qsSchemaManipulation, and an unknown word gives qsSQLUnknown.
  const std::vector<std::pair<std::string, TQelSQLStatementType>> kinds = {
      {"insert into t values (1)", qsSQLInsert}, {"delete from t", qsSQLDelete},
      {"update t set a = 1", qsSQLUpdate},       {"create table t (a int)", qsSchemaManipulation},
      {"drop table t", qsSchemaManipulation},    {"alter table t add b int", qsSchemaManipulation},
      {"/* c */ select 1", qsSQLSelect},         {"hello", qsSQLUnknown}};
  // A fresh pre-parser per text, so no kind carries over from the previous case.
  for (const auto& [text, kind] : kinds) {
    TQelPreParser pp;
    pp.SetParseSingleStack(true);
    pp.SetText(text);
    pp.PreParseTokens();
    EXPECT_EQ(pp.GetSQLStatementType(), kind) << text;
  }

  TQelPreParser pp;
  pp.SetParseSingleStack(true);
  pp.SetText("select a /* c */ from t where a = :p and b = :P or c = :q");
  pp.PreParseTokens();
  EXPECT_EQ(pp.GetSingleStack()->PeekAt(0)->Token, qstSelect);
  // The parse is incomplete while the stack still holds tokens; emptying it with SetCountTo(0)
  // makes CheckParseComplete true.
  EXPECT_FALSE(pp.CheckParseComplete());
  std::vector<std::string> params;
  pp.GetParamList(params);
  // Parameter names are listed once each in order of appearance, and ":P" counts as a repeat of
  // ":p".
  EXPECT_EQ(params, (std::vector<std::string>{"p", "q"}));
  TParserStack* s = pp.GetSection(qstWhere, nullptr);
  EXPECT_EQ(s->Peek()->Text, "a");
  s->SetCountTo(0);
  EXPECT_TRUE(pp.CheckParseComplete());
}

TEST(PreParser, ExpressionOnlyKeepsEveryTokenWithPositions) {
  TQelPreParser pp;
  pp.SetParseAsExprOnly(true);
  pp.SetText("a = 1\n  and from");
  pp.PreParseTokens();
  EXPECT_EQ(pp.GetSQLStatementType(), qsSQLExprOnly);
  TParserStack* s = pp.GetSection(qstWhere, nullptr);
  ASSERT_EQ(s->Count(), 5);
  EXPECT_EQ(s->PeekAt(3)->LineNo, 2);
  EXPECT_EQ(s->PeekAt(3)->LineOffset, 3);
  EXPECT_EQ(s->PeekAt(3)->RawTokenText, "\n  and");
  EXPECT_EQ(s->PeekAt(4)->Token, qstFrom);
}

// TBaseParser walks the pre-parsed stack. PeekAtTokenType(n) looks n tokens ahead and gives
// qstUnknown past the end. Only the first SetError is kept, and its message gets " Line L,
// Character C. Token 'T'" appended. GetParsedText is the raw text through the current token.
// RemoveCurrentTokenFromParsedText drops that token with its leading break and blanks, leaving "a
// =".
TEST(BaseParser, FirstErrorWinsWithPosition) {
  TQelPreParser pp;
  pp.SetParseAsExprOnly(true);
  pp.SetText("a =\r\n  bad");
  pp.PreParseTokens();
  TBaseParser p;
  p.Execute(0, pp.GetSection(qstWhere, nullptr));
  EXPECT_EQ(p.TokenName(), "a");
  EXPECT_EQ(p.PeekAtTokenType(1), qstCompOperator);
  EXPECT_EQ(p.PeekAtTokenType(5), qstUnknown);
  p.NextToken();
  p.NextToken();
  p.SetError(p.CurrentToken(), "Invalid token");
  p.SetError(nullptr, "second");
  EXPECT_EQ(p.GetErrorMsg(), "Invalid token Line 2, Character 3. Token 'bad'");
  EXPECT_EQ(p.GetErrorMsgNoLine(), "Invalid token Character 3. Token 'bad'");
  EXPECT_EQ(p.GetParsedText(), "a =\r\n  bad");
  p.RemoveCurrentTokenFromParsedText();
  EXPECT_EQ(p.GetParsedText(), "a =");
  // Stepping past the last token reaches the end, where the current type reads as qstUnknown.
  p.NextToken();
  EXPECT_TRUE(p.AtEndToken());
  EXPECT_EQ(p.CurrentTokenType(), qstUnknown);
}

}  // namespace
}  // namespace qel
