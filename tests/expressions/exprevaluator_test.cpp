// The operator evaluator's value rules, subqueries through node data
// providers, result lists, and the evaluator's consistency stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr_fixture.h"
#include "expressions/qelparserutils_convert.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errors.h"

namespace qel::testing {
namespace {

// U is the empty value and N the null value; the tables below keep them apart, e.g. unknown * 1
// stays unknown while null * unknown gives null.
const TVariant U = VarEmptyValue();
const TVariant N = VarNullValue();
const TVariant T = VarFromBool(true);
const TVariant F = VarFromBool(false);

// Three-valued logic: OR with true is true even beside unknown, AND with false is false even
// beside unknown, NOT of unknown stays unknown. For the one-operand operators NOT, ISBLANK and
// NOTBLANK the second operand is unused, so N fills it. Null inside AND counts as unknown, and a
// non-logical operator such as qeoEQ yields unknown.
TEST(OpEvaluator, LogicTable) {
  TQelOpEvaluator ev;
  struct Case {
    TQelExprOperator op;
    TVariant a, b;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {qeoOR, U, T, "true"},        {qeoOR, U, F, "unknown"},    {qeoOR, T, U, "true"},
      {qeoOR, F, F, "false"},       {qeoOR, U, U, "unknown"},    {qeoAND, U, T, "unknown"},
      {qeoAND, U, F, "false"},      {qeoAND, T, T, "true"},      {qeoAND, T, F, "false"},
      {qeoNOT, U, N, "unknown"},    {qeoNOT, T, N, "false"},     {qeoNOT, F, N, "true"},
      {qeoISBLANK, N, N, "true"},   {qeoISBLANK, U, N, "false"}, {qeoNOTBLANK, U, N, "true"},
      {qeoNOTBLANK, N, N, "false"}, {qeoAND, N, T, "unknown"},   {qeoEQ, T, T, "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(ev.EvaluateLogicalExprAsVar(c.op, c.a, c.b)), c.expected)
        << ExprOperatorName(c.op) << " " << Show(c.a) << " " << Show(c.b);
    // The boolean form is true only where the variant form shows true, so unknown and false both
    // read as false.
    EXPECT_EQ(ev.EvaluateLogicalExprAsBoolean(c.op, c.a, c.b), c.expected == "true");
  }
}

TEST(OpEvaluator, ComparisonTable) {
  TQelOpEvaluator ev;
  const TVariant five = VarFromInt(5);
  struct Case {
    TQelExprOperator op;
    TVariant a, b;
    bool exclude;
    std::string expected;
  };
  // With exclude off, null sorts below every value: null = null is true, null < 5 true, 5 > null
  // true, null > 5 false, and LIKE on null is false. With exclude on, any null operand gives
  // unknown. The empty value gives unknown either way. Mixed types compare by value: integer 5
  // equals float 5.0 and the string '5', and date 2 is >= integer 1. A non-comparison operator
  // gives false.
  const std::vector<Case> cases = {
      {qeoEQ, N, N, false, "true"},
      {qeoLT, N, five, false, "true"},
      {qeoLE, N, five, false, "true"},
      {qeoNE, N, five, false, "true"},
      {qeoEQ, N, five, false, "false"},
      {qeoGT, N, five, false, "false"},
      {qeoLIKE, N, five, false, "false"},
      {qeoGT, five, N, false, "true"},
      {qeoEQ, N, N, true, "unknown"},
      {qeoLT, N, five, true, "unknown"},
      {qeoGT, five, N, true, "unknown"},
      {qeoEQ, U, five, false, "unknown"},
      {qeoEQ, five, VarFromFloat(5.0), false, "true"},
      {qeoLT, VarFromString("a"), VarFromString("b"), false, "true"},
      {qeoEQ, VarFromString("5"), five, false, "true"},
      {qeoGE, VarFromDate(2), VarFromInt(1), false, "true"},
      {qeoADD, five, five, false, "false"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(ev.EvaluateRelopExprAsVar(c.op, c.a, c.b, c.exclude)), c.expected)
        << ExprOperatorName(c.op) << " " << Show(c.a) << " " << Show(c.b) << " exclude " << c.exclude;
}

TEST(OpEvaluator, ArithmeticTable) {
  TQelOpEvaluator ev;
  struct Case {
    TQelExprOperator op;
    TVariant a, b;
    std::string expected;
  };
  // Null dominates: any null operand yields null, even beside unknown, while unknown with a
  // non-null operand yields unknown. ADD on strings concatenates. Date serial 1 plus 1 shows as
  // 1900-01-01, so serial 0 is 1899-12-30, the day the time-only conversions below land on; date
  // minus date gives days, 3 - 1 = 2.
  const std::vector<Case> cases = {
      {qeoADD, VarFromString("abc"), VarFromString("def"), "'abcdef'"},
      {qeoADD, VarFromInt(1), N, "null"},
      {qeoSUB, N, VarFromInt(1), "null"},
      {qeoMUL, N, U, "null"},
      {qeoMUL, U, VarFromInt(1), "unknown"},
      {qeoDIV, VarFromInt(1), VarFromInt(4), "0.25"},
      {qeoSUB, VarFromInt(1), VarFromInt(4), "-3"},
      {qeoMUL, VarFromCurrency(2.5), VarFromInt(4), "10"},
      {qeoADD, VarFromDate(1), VarFromInt(1), "#1900-01-01 00:00:00.000#"},
      {qeoSUB, VarFromDate(3), VarFromDate(1), "2"},
      {qeoAND, VarFromInt(1), VarFromInt(1), "unknown"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(ev.EvaluateArithExprValues(c.op, c.a, c.b)), c.expected)
        << ExprOperatorName(c.op) << " " << Show(c.a) << " " << Show(c.b);
  // Division by zero gives no null or infinity; it raises EQelDatabaseError with code 9985, and
  // reaching ADD_FAILURE fails the test.
  try {
    ev.EvaluateArithExprValues(qeoDIV, VarFromInt(1), VarFromInt(0));
    ADD_FAILURE() << "division by zero did not raise";
  } catch (const EQelDatabaseError& e) {
    EXPECT_EQ(e.GetErrorCode(), 9985);
  }
}

TEST(Conversions, BooleansConvertOnlyToSomeTypes) {
  // Boolean converts to strings, integer types, currency and memo but not to float, dates, times
  // or blobs, while a string may become a date.
  for (TFieldType to : {ftFloat, ftDate, ftTime, ftDateTime, ftBlob})
    EXPECT_FALSE(TQelDataConversionValidator::CheckDataConversionValid(ftBoolean, to)) << FieldTypeName(to);
  for (TFieldType to : {ftString, ftInteger, ftSmallint, ftBoolean, ftCurrency, ftMemo})
    EXPECT_TRUE(TQelDataConversionValidator::CheckDataConversionValid(ftBoolean, to)) << FieldTypeName(to);
  EXPECT_TRUE(TQelDataConversionValidator::CheckDataConversionValid(ftString, ftDate));
}

TEST(Conversions, DateAndTimeTexts) {
  struct Case {
    std::string text;
    TFieldType type;
    std::string expected;  // Show() or "raise <code>"
  };
  // Dates accept -, / or a month name between parts; a time-only value lands on 1899-12-30; 12 PM
  // is noon and 12 AM midnight. Empty text gives null, not an error. A missing day, 30 February or
  // an overlong year raise 10059; an hour of 25, minute 61 or a word raise 10058.
  const std::vector<Case> cases = {
      {"2005-04-03", ftDate, "#2005-04-03 00:00:00.000#"},
      {"2005/4/3", ftDate, "#2005-04-03 00:00:00.000#"},
      {"2005 Apr 3", ftDate, "#2005-04-03 00:00:00.000#"},
      {"2005-04-03 13:05:07", ftDateTime, "#2005-04-03 13:05:07.000#"},
      {"2005-04-03", ftDateTime, "#2005-04-03 00:00:00.000#"},
      {"12:30 PM", ftTime, "#1899-12-30 12:30:00.000#"},
      {"12:15 AM", ftTime, "#1899-12-30 00:15:00.000#"},
      {"1:05:07 PM", ftTime, "#1899-12-30 13:05:07.000#"},
      {"10:20:30.250", ftTime, "#1899-12-30 10:20:30.250#"},
      {"", ftDate, "null"},
      {"2005-04", ftDate, "raise 10059"},
      {"2005-02-30", ftDate, "raise 10059"},
      {"99999999999-01-01", ftDate, "raise 10059"},
      {"25:00", ftTime, "raise 10058"},
      {"2005-04-03 10:61", ftDateTime, "raise 10058"},
      {"noon", ftTime, "raise 10058"},
  };
  for (const Case& c : cases) {
    std::string got;
    // A raised error becomes the same "raise <code>" text the table uses, so successes and
    // failures share one comparison.
    try {
      got = Show(TQelDataConversionValidator::ConvertStrToDateTime(c.text, c.type));
    } catch (const EQelDatabaseError& e) {
      got = "raise " + std::to_string(e.GetErrorCode());
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(Conversions, TwoDigitYearsFallInTheCenturyWindow) {
  TQelStrToDateTimeConverter c;
  double d = 0;
  // With the order DMY, "3/4/05" reads as 3 April and the two-digit year 05 maps to 2005; text
  // without a year part returns false.
  ASSERT_TRUE(c.ConvertStrToDate("3/4/05", "DMY", ftDate, d));
  int y, m, dd;
  DecodeDate(d, y, m, dd);
  EXPECT_EQ(y, 2005);
  EXPECT_EQ(m, 4);
  EXPECT_EQ(dd, 3);
  EXPECT_FALSE(c.ConvertStrToDate("3/4", "DMY", ftDate, d));
}

// A subquery result of fixed rows.
class FakeSubquery : public TCustomExprNodeDataProvider {
 public:
  // rows are the single-column values in order; fields is what FieldCount reports, so 2 makes the
  // subquery too wide; opens false makes PrepareAndOpen fail.
  explicit FakeSubquery(std::vector<TVariant> rows, int fields = 1, bool opens = true)
      : rows_(std::move(rows)), fields_(fields), opens_(opens) {}
  // Each open rewinds to the first row, so a fake used by two subqueries in one case is read from
  // the start both times; opened counts the opens.
  bool PrepareAndOpen() override {
    pos_ = 0;
    ++opened;
    return opens_;
  }
  int RecordCount() override { return static_cast<int>(rows_.size()); }
  int FieldCount() override { return fields_; }
  void First() override { pos_ = 0; }
  void Next() override { ++pos_; }
  // True once the position passes the last row, so with no rows it is true at once, which drives
  // the empty-subquery cases.
  bool Eof() override { return pos_ >= rows_.size(); }
  TVariant FirstFieldValue() override { return rows_[pos_]; }
  int opened = 0;

 private:
  std::vector<TVariant> rows_;
  int fields_;
  bool opens_;
  size_t pos_ = 0;
};

// Parses `text` with subqueries: the handler consumes "SELECT … )" up to the
// matching parenthesis (leaving it current) and attaches the next fake.
struct SubqueryCase {
  std::string text;
  std::vector<FakeSubquery*> fakes;
  std::string expected;
};

// Returns the shown value, "raise <code>" for an EQelDatabaseError, or "error: " plus the parse
// message, so each case compares one string.
std::string RunSubqueryCase(const SubqueryCase& c) {
  TQelPreParser pp;
  pp.SetParseAsExprOnly(true);
  pp.SetText(c.text);
  pp.PreParseTokens();
  TRowProvider provider;
  // Qty is 5, so each comparison tests 5 against the fake's values.
  provider.Row = {{"Qty", VarFromInt(5)}};
  TTableList tables = OrdersTables(provider);
  TQelExprParser parser;
  parser.SetTableList(&tables);
  parser.SetValidateFields(true);
  size_t next = 0;
  parser.SetParserNotifyEvent(
      [&](TParserNotifyType type, TBaseParser* p, TParserStack* stack, TQelExprNode* node, TVariant&) {
        // Other notifications are declined by returning false.
        if (type != pntSubquery) return false;
        // depth counts parentheses opened inside the subquery so their ")" is popped with them:
        // for "SELECT (a) )" the inner pair lifts depth to 1 and back to 0, and the loop stops at
        // the final ")" with depth 0.
        int depth = 0;
        // Skip the subquery's tokens: everything up to the ")" that closes it.
        while (stack->Peek() && !(stack->Peek()->Token == qstRParen && depth == 0)) {
          if (stack->Peek()->Token == qstLParen) ++depth;
          if (stack->Peek()->Token == qstRParen) --depth;
          stack->Pop();
        }
        // The closing ")" is now on top of the stack; NextToken moves the parser onto it.
        static_cast<TQelExprParser*>(p)->NextToken();
        // Fakes are attached in the order subqueries are reported; a subquery beyond the list gets
        // no provider, the case SubqueryWithoutProviderIsAConsistencyStop uses.
        if (next < c.fakes.size()) node->SetExprNodeDataProvider(c.fakes[next++]);
        return true;
      },
      nullptr);
  // qpoSubqueries makes the parser report each subquery through the notify event instead of
  // parsing it.
  if (!parser.Execute(qpoExtSyntax | qpoSubqueries, pp.GetSection(qstWhere, nullptr)))
    return "error: " + parser.GetErrorMsg();
  try {
    TExprEvaluator ev;
    ev.Prepare(&provider, parser.GetRoot());
    TVariant v;
    ev.EvaluateValueExpr(v);
    return Show(v);
  } catch (const EQelDatabaseError& e) {
    return "raise " + std::to_string(e.GetErrorCode());
  }
}

TEST(ExprEvaluator, Subqueries) {
  FakeSubquery one({VarFromInt(5)});
  FakeSubquery two({VarFromInt(1), VarFromInt(9)});
  FakeSubquery none({});
  FakeSubquery wide({VarFromInt(5)}, 2);
  FakeSubquery closed({VarFromInt(5)}, 1, false);
  FakeSubquery fives({VarFromInt(5), VarFromInt(5)});
  // A scalar comparison needs one row: two rows raise 9650, none or a failed open give unknown.
  // ANY/SOME is true when a row matches (5 > 1) and false on no rows; ALL is false when a row
  // fails (5 > 9) and true on no rows. EXISTS is unknown on a failed open. A bare subquery yields
  // its value, null on no rows, 9650 on two rows and 9656 on two fields. IN over a failed open is
  // false.
  const std::vector<SubqueryCase> cases = {
      {"Qty = (SELECT x)", {&one}, "true"},
      {"(SELECT x) = Qty", {&one}, "true"},
      {"(SELECT x) = (SELECT y)", {&one, &one}, "true"},
      {"Qty = (SELECT x)", {&two}, "raise 9650"},
      {"(SELECT x) = (SELECT y)", {&one, &two}, "raise 9650"},
      {"Qty = (SELECT x)", {&none}, "unknown"},
      {"Qty = (SELECT x)", {&closed}, "unknown"},
      {"Qty > ANY (SELECT x)", {&two}, "true"},
      {"Qty > SOME (SELECT x)", {&none}, "false"},
      {"Qty > ALL (SELECT x)", {&two}, "false"},
      {"Qty = ALL (SELECT x)", {&fives}, "true"},
      {"Qty = ALL (SELECT x)", {&none}, "true"},
      {"EXISTS (SELECT x)", {&two}, "true"},
      {"EXISTS (SELECT x)", {&none}, "false"},
      {"EXISTS (SELECT x)", {&closed}, "unknown"},
      {"(SELECT x)", {&one}, "5"},
      {"(SELECT x)", {&none}, "null"},
      {"(SELECT x)", {&two}, "raise 9650"},
      {"(SELECT x)", {&wide}, "raise 9656"},
      {"Qty IN (SELECT x)", {&two}, "false"},
      {"Qty IN (SELECT x)", {&fives}, "true"},
      {"Qty NOT IN (SELECT x)", {&two}, "true"},
      {"Qty IN (SELECT x)", {&closed}, "false"},
  };
  for (const SubqueryCase& c : cases) EXPECT_EQ(RunSubqueryCase(c), c.expected) << c.text;
}

TEST(ExprEvaluator, SubqueryWithoutProviderIsAConsistencyStop) {
  // With no fake the subquery node has no data provider, and evaluation stops with
  // EAssertionFailed, not a database error.
  EXPECT_THROW(RunSubqueryCase({"EXISTS (SELECT x)", {}, ""}), EAssertionFailed);
}

TEST(ExprEvaluator, OuterReferencesAreResolvedByTheHandler) {
  TQelPreParser pp;
  pp.SetParseAsExprOnly(true);
  pp.SetText("Outer.Val = Qty");
  pp.PreParseTokens();
  TRowProvider provider;
  TTableList tables = OrdersTables(provider);
  TQelExprParser parser;
  parser.SetTableList(&tables);
  parser.SetValidateFields(true);
  // As a subquery the parser asks the handler, via pntFindTableRef, for a table it cannot find;
  // the handler answers with a one-table list holding Outer.Val as a 4-byte integer.
  parser.SetIsSubquery(true);
  parser.SetParserNotifyEvent(
      [](TParserNotifyType type, TBaseParser*, TParserStack*, TQelExprNode* node, TVariant&) {
        if (type != pntFindTableRef) return false;
        node->TableList = std::make_unique<TTableList>();
        TTableNameItem* t = node->TableList->Add();
        t->TableName = "Outer";
        t->TableFields.Add({"Val", ftInteger, 4, 0});
        return true;
      },
      nullptr);
  ASSERT_TRUE(parser.Execute(qpoExtSyntax, pp.GetSection(qstWhere, nullptr))) << parser.GetErrorMsg();
  const TQelExprNode* outer = parser.GetRoot()->Right;  // the field Qty moved to the left
  // The outer reference becomes a function node with operator qeoOUTERFIELD and Val's integer
  // type.
  EXPECT_EQ(outer->Operator, qeoOUTERFIELD);
  EXPECT_EQ(outer->Kind, enkFunc);
  EXPECT_EQ(outer->DataType, ftInteger);
}

TEST(ExprEvaluator, ResultListsKeepPassingAddressesInOrder) {
  TRowProvider provider;
  // Addresses 100..600 hold Qty 1..6, except where a is a multiple of 3: 300 and 600 hold null.
  for (uint32_t a = 1; a <= 6; ++a)
    provider.Records[a * 100] = {{"Qty", a % 3 == 0 ? VarNullValue() : VarFromInt(a)},
                                 {"Name", VarFromString("n")}};
  Parsed p("Qty <> 4");
  ASSERT_TRUE(p.ok);
  TExprResultListGenerator gen;
  // out starts with a stray 42 to show the list is replaced, not appended to.
  TRecordAddressList out = {42};
  // With exclude off, null <> 4 is true, so 600 and 300 pass; 400 fails and 999, with no record,
  // is left out. Input order is kept, not sorted.
  gen.CreateResultList(&provider, p.Root(), {600, 100, 999, 200, 300, 400, 500}, out, false);
  EXPECT_EQ(out, (TRecordAddressList{600, 100, 200, 300, 500}));
  // With exclude on, the null rows 300 and 600 drop out.
  gen.CreateResultList(&provider, p.Root(), {600, 100, 200, 300, 400, 500}, out, true);
  EXPECT_EQ(out, (TRecordAddressList{100, 200, 500}));
  // A null root filters nothing: addresses are copied as given, order included.
  gen.CreateResultList(&provider, nullptr, {3, 1}, out, true);
  EXPECT_EQ(out, (TRecordAddressList{3, 1}));

  // Without a string compare function the generator raises 10065.
  provider.SetDBStringCompare(nullptr);
  try {
    gen.CreateResultList(&provider, p.Root(), {100}, out, false);
    ADD_FAILURE() << "no compare function accepted";
  } catch (const EQelDatabaseError& e) {
    EXPECT_EQ(e.GetErrorCode(), 10065);
  }
}

TEST(ExprEvaluator, UnknownFieldsAndProvidersAreConsistencyStops) {
  // Validation off lets the unknown field Whatever parse; Prepare then refuses it with
  // EAssertionFailed.
  Parsed p("Whatever = 1", qpoExtSyntax, false);
  ASSERT_TRUE(p.ok);
  TExprEvaluator ev;
  EXPECT_THROW(ev.Prepare(&p.provider, p.Root()), EAssertionFailed);

  // FindProvider gives null for every alias, so O.Qty cannot be bound; the assertion text names
  // the alias O.
  struct NoProvider : TRowProvider {
    TQelExprDataProvider* FindProvider(std::string_view) override { return nullptr; }
  } none;
  Parsed q("O.Qty = 1");
  ASSERT_TRUE(q.ok);
  try {
    ev.Prepare(&none, q.Root());
    ADD_FAILURE() << "missing provider accepted";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("The Evaluator node data provider could not be found: O"),
              std::string::npos);
  }
}

TEST(ExprEvaluator, IsNullRootAsksTheProvider) {
  // Counting wraps IsFieldNull to show that an IS NULL root is answered by exactly one IsFieldNull
  // call.
  struct Counting : TRowProvider {
    bool IsFieldNull(int32_t i) override {
      ++asked;
      return TRowProvider::IsFieldNull(i);
    }
    int asked = 0;
  } provider;
  Parsed p("City IS NULL");
  ASSERT_TRUE(p.ok);
  TExprEvaluator ev;
  ev.Prepare(&provider, p.Root());
  EXPECT_TRUE(ev.Evaluate());
  EXPECT_EQ(provider.asked, 1);
  // ev stays prepared across row changes; each Evaluate reads the provider's current Row.
  provider.Row["City"] = VarFromString("Rome");
  EXPECT_FALSE(ev.Evaluate());
}

TEST(ExprEvaluator, PartialStringComparisonComparesThePrefix) {
  Parsed p("Name = 'Sm'");
  ASSERT_TRUE(p.ok);
  // PartialLength 2 compares only the first two characters: "Smith" and "Smalls" match 'Sm', "S"
  // is too short, and "sm" fails, so the compare here is case-sensitive.
  p.Root()->Right->PartialLength = 2;  // as the optimizer marks 'Sm*'
  TRowProvider provider;
  TExprEvaluator ev;
  ev.Prepare(&provider, p.Root());
  for (const char* name : {"Smith", "Sm", "Smalls"}) {
    provider.Row["Name"] = VarFromString(name);
    EXPECT_TRUE(ev.Evaluate()) << name;
  }
  for (const char* name : {"S", "Jones", "sm"}) {
    provider.Row["Name"] = VarFromString(name);
    EXPECT_FALSE(ev.Evaluate()) << name;
  }
}

}  // namespace
}  // namespace qel::testing
