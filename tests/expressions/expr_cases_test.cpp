// The expression table: each case is a text, the row it is evaluated over
// (changes to the default row), and the expected value or error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr_fixture.h"
#include "platform/rtl/datetime.h"

namespace qel::testing {
namespace {

constexpr TQelParserOptions kFilter = qpoExtSyntax;
constexpr TQelParserOptions kSQL = qpoExtSyntax | qpoParameters | qpoSubqueries;

double Date(int y, int m, int d) {
  return EncodeDate(y, m, d);
}
double Time(int h, int n, int s, int ms) {
  return EncodeTime(h, n, s, ms);
}

std::map<std::string, TVariant> DefaultRow() {
  return {
      {"Name", VarFromString("Smith")},
      {"Code", VarFromString("00120")},
      {"Qty", VarFromInt(5)},
      {"Small", VarFromInt(7)},
      {"Price", VarFromFloat(2.5)},
      {"Amount", VarFromCurrency(10)},
      {"Active", VarFromBool(true)},
      {"OrderDate", VarFromDate(Date(2005, 4, 3))},
      {"OrderTime", VarFromDate(Time(10, 20, 30, 250))},
      {"Stamp", VarFromDate(Date(2005, 4, 3) + Time(10, 20, 30, 250))},
      {"Notes", VarFromString("memo text")},
  };
}

struct Case {
  std::string text;
  // Changes to the default row: field → value (VarNullValue() for Null).
  std::map<std::string, TVariant> row;
  // A value shown by Show(), "error: <message>" for a parse error, or
  // "raise <code>" for an engine error during evaluation.
  std::string expected;
  TQelParserOptions options = kFilter;
  bool excludeNulls = false;
  bool caseInsensitive = false;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    TRowProvider provider;
    provider.Row = DefaultRow();
    for (const auto& [k, v] : c.row) provider.Row[k] = v;
    const TEvalResult r = EvalText(provider, c.text, c.options, c.excludeNulls, c.caseInsensitive);
    std::string got;
    if (!r.Parsed)
      got = "error: " + r.Error;
    else if (r.ErrorCode != 0)
      got = "raise " + std::to_string(r.ErrorCode);
    else
      got = r.Value;
    EXPECT_EQ(got, c.expected) << "expression: " << c.text;
    if (r.Parsed && r.ErrorCode == 0) {
      EXPECT_EQ(r.Passes, r.Value == "true") << "expression: " << c.text;
    }
  }
}

const TVariant kNull = VarNullValue();

TEST(ExprCases, ComparisonsAndLogic) {
  RunCases({
      {"Qty = 5", {}, "true"},
      {"Qty = 5.5", {}, "false"},
      {"Qty = 5.5", {{"Qty", VarFromInt(6)}}, "false"},
      {"Qty <> 5", {}, "false"},
      {"Qty > 4 AND Qty < 6", {}, "true"},
      {"Qty >= 5 AND Qty <= 5", {}, "true"},
      {"5 < Qty", {}, "false"},
      {"6 > Qty", {}, "true"},
      {"Price >= 2.5", {}, "true"},
      {"Amount = 10", {}, "true"},
      {"Small > Qty", {}, "true"},
      {"Active = TRUE", {}, "true"},
      {"Active = FALSE", {}, "false"},
      {"Name = 'Smith'", {}, "true"},
      {"Name = 'smith'", {}, "false"},
      {"Name = 'smith'", {}, "true", kFilter, false, true},
      {"Name > 'Sm'", {}, "true"},
      {"Name < 'Sn'", {}, "true"},
      {"Qty = '5'", {}, "true"},
      {"Qty = '7'", {}, "false"},
      {"NOT Qty = 5", {}, "false"},
      {"NOT (Qty = 1 OR Qty = 2)", {}, "true"},
      {"Qty = 1 OR Qty = 5 AND Price = 0", {}, "false"},
      {"Qty = 5 OR Qty = 1 AND Price = 0", {}, "true"},
      {"(Qty = 1 OR Qty = 5) AND Price = 2.5", {}, "true"},
      {"O.Qty = 5", {}, "true"},
      {"Orders.Qty = 5", {}, "true"},
      {"[Qty] = 5", {}, "true"},
      {"TRUE", {}, "true"},
      {"FALSE OR TRUE", {}, "true"},
      {"1 = 1", {}, "true"},
      {"'x'", {}, "'x'"},
      {"12.5", {}, "12.5"},
      {"NULL IS NULL", {}, "true"},
  });
}

TEST(ExprCases, NullsAndUnknown) {
  RunCases({
      // Strings compare Null as the empty string, whatever the exclude-nulls switch.
      {"City = ''", {}, "true"},
      {"City = ''", {}, "true", kFilter, true},
      {"City = 'x'", {}, "false"},
      {"City <> 'x'", {}, "true"},
      {"City IS NULL", {}, "true"},
      {"City IS NOT NULL", {}, "false"},
      {"Pic IS NULL", {}, "true"},
      {"Notes IS NOT NULL", {}, "true"},
      // Null orders before every value.
      {"Qty = 5", {{"Qty", kNull}}, "false"},
      {"Qty <> 5", {{"Qty", kNull}}, "true"},
      {"Qty < 5", {{"Qty", kNull}}, "true"},
      {"Qty <= 5", {{"Qty", kNull}}, "true"},
      {"Qty > 5", {{"Qty", kNull}}, "false"},
      {"5 > Qty", {{"Qty", kNull}}, "true"},
      {"Qty = Small", {{"Qty", kNull}, {"Small", kNull}}, "true"},
      // With exclude-nulls a Null operand makes the comparison unknown.
      {"Qty = 5", {{"Qty", kNull}}, "unknown", kFilter, true},
      {"Qty <> 5", {{"Qty", kNull}}, "unknown", kFilter, true},
      {"Qty = Small", {{"Qty", kNull}, {"Small", kNull}}, "unknown", kFilter, true},
      // Three-valued logic over unknown.
      {"NOT Qty = 5", {{"Qty", kNull}}, "unknown", kFilter, true},
      {"Qty = 5 OR Price = 2.5", {{"Qty", kNull}}, "true", kFilter, true},
      {"Qty = 5 OR Price = 0", {{"Qty", kNull}}, "unknown", kFilter, true},
      {"Qty = 5 AND Price = 2.5", {{"Qty", kNull}}, "unknown", kFilter, true},
      {"Qty = 5 AND Price = 0", {{"Qty", kNull}}, "false", kFilter, true},
      {"NOT (Qty = 5 AND Price = 0)", {{"Qty", kNull}}, "true", kFilter, true},
      {"NOT (Qty = 5 OR Price = 0)", {{"Qty", kNull}}, "unknown", kFilter, true},
      {"Qty IS NULL", {{"Qty", kNull}}, "true", kFilter, true},
      // Arithmetic with Null is unknown.
      {"Qty + 1", {{"Qty", kNull}}, "unknown"},
      {"Qty + 1 = 6", {{"Qty", kNull}}, "unknown"},
  });
}

TEST(ExprCases, Arithmetic) {
  RunCases({
      {"Qty * 2 + 1", {}, "11"},
      {"Qty / 2", {}, "2.5"},
      {"Qty - Small", {}, "-2"},
      {"Price * Amount", {}, "25"},
      {"Qty / (Small - 7)", {}, "raise 9985"},
      {"Name || ' ' || Code", {}, "'Smith 00120'"},
      {"Name + 'x'", {}, "'Smithx'"},
      {"OrderDate + 1", {}, "#2005-04-04 00:00:00.000#"},
      {"OrderDate - 1", {}, "#2005-04-02 00:00:00.000#"},
      {"Stamp - OrderDate > 0.43 AND Stamp - OrderDate < 0.44", {}, "true"},
      {"'2005-04-05' - OrderDate", {}, "2"},
      {"Qty * 2 = 10", {}, "true"},
      {"Qty + NULL", {}, "error: Expression data types do not match Line 1, Character 5. Token '+'"},
      {"'a' - 'b'", {}, "error: Expression data types do not match Line 1, Character 5. Token '-'"},
      {"Qty + OrderDate", {}, "error: Expression data types do not match Line 1, Character 5. Token '+'"},
      {"Name * 2", {}, "error: Expression data types do not match Line 1, Character 6. Token '*'"},
      {"Active + 1", {}, "error: Expression data types do not match Line 1, Character 8. Token '+'"},
      {"OrderDate * 2", {}, "error: Expression data types do not match Line 1, Character 11. Token '*'"},
      {"OrderDate + Stamp", {}, "error: Expression data types do not match Line 1, Character 11. Token '+'"},
      {"OrderDate - Name", {}, "error: Expression data types do not match Line 1, Character 11. Token '-'"},
      {"Name || Qty", {}, "error: Expression data types do not match Line 1, Character 6. Token '||'"},
      {"Name - 'x'", {}, "error: Expression data types do not match Line 1, Character 6. Token '-'"},
      {"Qty || 2", {}, "7"},
      {"Qty * 2", {}, "error: Arithmetic operators not supported Line 1, Character 5. Token '*'", 0},
      {"Qty + 2 = 7", {}, "error: Arithmetic operators not supported Line 1, Character 5. Token '+'", 0},
  });
}

TEST(ExprCases, LikeBetweenIn) {
  RunCases({
      {"Name LIKE 'S%'", {}, "true"},
      {"Name LIKE 's%'", {}, "false"},
      {"Name NOT LIKE 'S%'", {}, "false"},
      {"Name LIKE '%th'", {}, "true"},
      {"Name LIKE 'S_ith'", {}, "true"},
      {"City LIKE '%'", {}, "false"},
      {"City NOT LIKE '%'", {}, "false"},
      {"'abc' LIKE 'a_c'", {}, "true"},
      {"'abc' LIKE 'abc%'", {}, "true"},
      {"'abc' LIKE 'abc%%'", {}, "false"},
      {"Notes LIKE 'memo%'", {}, "true"},
      {"Name LIKE 'S%' ESCAPE '!'", {}, "true"},
      {"Name LIKE 'S' || '%'", {}, "true"},
      {"Name LIKE 5",
       {},
       "error: Character value expression return type is invalid Line 1, Character 11. Token '5'"},
      {"Qty BETWEEN 1 AND 5", {}, "true"},
      {"Qty BETWEEN 6 AND 9", {}, "false"},
      {"Qty NOT BETWEEN 6 AND 9", {}, "true"},
      {"Qty NOT BETWEEN 1 AND 5", {}, "false"},
      {"OrderDate BETWEEN '2005-01-01' AND '2005-12-31'", {}, "true"},
      {"Qty BETWEEN 1 5",
       {},
       "error: missing AND operator in between predicate Line 1, Character 15. Token '5'"},
      {"Qty IN (1, 5)", {}, "true"},
      {"Qty IN (1, 2)", {}, "false"},
      {"Qty NOT IN (1, 2)", {}, "true"},
      {"Qty IN (1, NULL)", {{"Qty", VarFromInt(2)}}, "false"},
      {"Qty IN (1, NULL)", {{"Qty", VarFromInt(2)}}, "false", kFilter, true},
      {"Qty IN (NULL)", {{"Qty", kNull}}, "true"},
      {"Qty IN (NULL)", {{"Qty", kNull}}, "false", kFilter, true},
      {"Name IN ('Jones', 'Smith')", {}, "true"},
      {"OrderDate IN ('2006-01-01', '2005-04-03')", {}, "true"},
      {"Qty IN (Small - 2, 9)", {}, "true"},
      {"Qty IN ()", {}, "error: IN list is empty Line 1, Character 9. Token ')'"},
      {"Qty IN (1, 2", {}, "error: Missing Right Parenthesis Line 1, Character 12. Token '2'"},
      {"Qty IN (1 2)", {}, "error: Missing Right Parenthesis or comma Line 1, Character 11. Token '2'"},
      {"Qty IN 1", {}, "error: Missing Left Parenthesis Line 1, Character 8. Token '1'"},
      {"Qty IN (SELECT Qty FROM Orders)",
       {},
       "error: Subqueries are not supported Line 1, Character 9. Token 'SELECT'"},
  });
}

TEST(ExprCases, StringFunctions) {
  const TVariant example = VarFromString("Example");
  RunCases({
      {"SUBSTRING(Name FROM 2 FOR 3)", {{"Name", example}}, "'xam'"},
      {"SUBSTRING(Name, 2, 3)", {{"Name", example}}, "'xam'"},
      {"SUBSTRING(Name FROM 10)", {{"Name", example}}, "''"},
      {"SUBSTRING(Name FROM 5 FOR 100)", {{"Name", example}}, "'ple'"},
      {"SUBSTRING(Name FROM 0 FOR 2)", {{"Name", example}}, "'Ex'"},
      {"SUBSTRING(Name FROM 2 FOR -1)", {{"Name", example}}, "''"},
      {"SUBSTRING(City FROM 2)", {}, "null"},
      {"SUBSTRING(Name FROM Qty)", {}, "'h'"},
      {"SUBSTRING(Name 2)",
       {},
       "error: Missing FROM or COMMA token in SUBSTRING function Line 1, Character 16. Token '2'"},
      {"SUBSTRING(Name FROM 2", {}, "error: Missing Right Parenthesis Line 1, Character 21. Token '2'"},
      {"TRIM(LEADING '0' FROM Code)", {}, "'120'"},
      {"TRIM(TRAILING '0' FROM Code)", {}, "'0012'"},
      {"TRIM(BOTH '0' FROM Code)", {}, "'12'"},
      {"TRIM('0' FROM Code)", {}, "'12'"},
      {"TRIM(Name)", {{"Name", VarFromString("  x y  ")}}, "'x y'"},
      {"TRIM(City)", {}, "''"},
      {"TRIM('' FROM Name)", {}, "''"},
      {"UPPER(Name)", {}, "'SMITH'"},
      {"LOWER(Name)", {}, "'smith'"},
      {"UPPER(City)", {}, "null"},
      {"UPPER(Name) = 'SMITH'", {}, "true"},
      {"LOWER(Name || 'X')", {}, "'smithx'"},
      {"UPPER(Qty)",
       {},
       "error: Character value expression return type is invalid Line 1, Character 7. Token 'Qty'"},
      {"UPPER()", {}, "error: Expression is empty Line 1, Character 7. Token ')'"},
      {"UPPER(Name)", {}, "error: Invalid token Line 1, Character 1. Token 'UPPER'", 0},
  });
}

TEST(ExprCases, CastAndExtract) {
  RunCases({
      {"CAST(Qty AS CHAR(10))", {}, "'5'"},
      {"CAST(Name AS CHAR(2))", {}, "'Sm'"},
      {"CAST(Price AS INTEGER)", {}, "2"},
      {"CAST(Price * 3 AS INTEGER)", {}, "8"},
      {"CAST('12' AS SMALLINT)", {}, "12"},
      {"CAST(Qty AS FLOAT) / 2", {}, "2.5"},
      {"CAST(Qty AS BOOLEAN)", {}, "true"},
      {"CAST(Qty AS MONEY)", {}, "5"},
      {"CAST(Stamp AS DATE)", {}, "#2005-04-03 00:00:00.000#"},
      {"CAST(Stamp AS TIME)", {}, "#1899-12-30 10:20:30.250#"},
      {"CAST('2005-04-03' AS DATE)", {}, "#2005-04-03 00:00:00.000#"},
      {"CAST(City AS INTEGER)", {}, "null"},
      {"CAST Qty AS INTEGER", {}, "5"},
      {"CAST('abc' AS INTEGER)", {}, "raise 10000"},
      {"CAST(99999 AS SMALLINT)", {}, "raise 9985"},
      {"CAST(Active AS FLOAT)",
       {},
       "error: Cannot convert type Boolean -> Float Line 1, Character 1. Token 'CAST'"},
      {"CAST(Active AS INTEGER)", {}, "1"},
      {"CAST(Active AS CHAR(5))", {}, "'True'"},
      {"CAST(Active AS DATE)",
       {},
       "error: Cannot convert type Boolean -> Date Line 1, Character 1. Token 'CAST'"},
      {"CAST(Active AS BLOB)",
       {},
       "error: Cannot convert type Boolean -> Blob Line 1, Character 1. Token 'CAST'"},
      {"CAST(Qty AS AUTOINC)", {}, "error: Data type is invalid Line 1, Character 13. Token 'AUTOINC'"},
      {"CAST(Qty AS DEC)", {}, "error: Unknown Datatype Line 1, Character 13. Token 'DEC'"},
      {"CAST(Qty INTEGER)",
       {},
       "error: Missing AS operator in Cast expression Line 1, Character 10. Token 'INTEGER'"},
      {"CAST(Qty AS INTEGER", {}, "error: Missing Right Parenthesis Line 1, Character 13. Token 'INTEGER'"},
      {"EXTRACT(YEAR FROM OrderDate)", {}, "2005"},
      {"EXTRACT(MONTH FROM OrderDate)", {}, "4"},
      {"EXTRACT(DAY FROM Stamp)", {}, "3"},
      {"EXTRACT(HOUR FROM Stamp)", {}, "10"},
      {"EXTRACT(MINUTE FROM OrderTime)", {}, "20"},
      {"EXTRACT(SECOND FROM OrderTime)", {}, "30.25"},
      {"EXTRACT(YEAR FROM OrderDate + 365)", {}, "2006"},
      {"EXTRACT(YEAR FROM OrderDate)", {{"OrderDate", kNull}}, "null"},
      {"EXTRACT(HOUR FROM OrderDate)",
       {},
       "error: Extract value expression result type is invalid for extract field Line 1, Character 19. Token "
       "'OrderDate'"},
      {"EXTRACT(YEAR FROM Name)",
       {},
       "error: Extract value expression result type is invalid for extract field Line 1, Character 19. Token "
       "'Name'"},
      {"EXTRACT(WEEK FROM OrderDate)",
       {},
       "error: Invalid extract field in EXTRACT expression Line 1, Character 9. Token 'WEEK'"},
      {"EXTRACT(YEAR OrderDate)",
       {},
       "error: Missing FROM operator in Extract expression Line 1, Character 14. Token 'OrderDate'"},
      {"EXTRACT(YEAR FROM CURRENT_DATE) >= 2024", {}, "true"},
      {"CURRENT_TIMESTAMP >= CURRENT_DATE", {}, "true"},
      {"CURRENT_TIME < 1", {}, "true"},
  });
}

TEST(ExprCases, TemporalConstants) {
  RunCases({
      {"OrderDate = '2005-04-03'", {}, "true"},
      {"OrderDate > '2005-04-02'", {}, "true"},
      {"'2005-04-03' = OrderDate", {}, "true"},
      {"OrderDate = '2005-Apr-03'", {}, "true"},
      {"Stamp = '2005-04-03 10:20:30.250'", {}, "true"},
      {"Stamp > '2005-04-03 10:20 AM'", {}, "true"},
      {"OrderTime < '1:05 PM'", {}, "true"},
      {"OrderTime > '12:15 AM'", {}, "true"},
      {"OrderDate = ''", {}, "false"},
      {"OrderDate = 888888888888888",
       {},
       "error: Expression data types do not match Line 1, Character 13. Token '888888888888888'"},
      {"OrderDate + 99999999 > OrderDate", {}, "raise 9985"},
      {"CAST(Price * 1e0 AS DATE)",
       {},
       "error: Missing AS operator in Cast expression Line 1, Character 15. Token 'e0'"},
      {"CAST(Qty * 9999999 AS DATE)", {}, "raise 9985"},
      {"OrderDate = 'garbage'",
       {},
       "error: Value garbage was not of the expected format yyyy-mmm-dd Line 1, Character 13. Token "
       "'garbage'"},
      {"OrderDate = '2005-13-03'",
       {},
       "error: Value 2005-13-03 was not of the expected format yyyy-mmm-dd Line 1, Character 13. Token "
       "'2005-13-03'"},
  });
}

TEST(ExprCases, TypeRulesAndNames) {
  RunCases({
      {"Name = NULL", {}, "error: Expression data types do not match Line 1, Character 8. Token 'NULL'"},
      {"Notes = 'x'", {}, "error: Expression data types do not match Line 1, Character 7. Token '='"},
      {"Pic > 1", {}, "error: Expression data types do not match Line 1, Character 5. Token '>'"},
      {"Qty = 'abc'", {}, "error: Expression data types do not match Line 1, Character 7. Token 'abc'"},
      {"Nam = 1", {}, "error: Field not found Line 1, Character 1. Token 'Nam'"},
      {"X.Qty = 1", {}, "error: Table and/or field not found (X.Qty) Line 1, Character 3. Token 'Qty'"},
      {"O.Nope = 1", {}, "error: Field not found Line 1, Character 3. Token 'Nope'"},
      {"Qty = 5 Price", {}, "error: Invalid token Line 1, Character 9. Token 'Price'"},
      {"Qty = 5 )", {}, "error: Expression incorrectly terminated Line 1, Character 9. Token ')'"},
      {"Qty =", {}, "error: Expression incorrectly terminated Line 1, Character 5. Token '='"},
      {"Qty = 5 AND", {}, "error: Expression incorrectly terminated Line 1, Character 9. Token 'AND'"},
      {"(Qty = 5", {}, "error: Missing Right Parenthesis Line 1, Character 8. Token '5'"},
      {"NOT NOT Qty = 5", {}, "error: Invalid token Line 1, Character 5. Token 'NOT'"},
      {"Qty =< 5", {}, "error: Expression incorrectly terminated Line 1, Character 5. Token '=<'"},
      {"Qty = 5\r\n  AND Nope = 1", {}, "error: Field not found Line 2, Character 7. Token 'Nope'"},
      {"Qty = :p", {}, "error: Parameters are not supported Line 1, Character 7. Token ':'"},
      {"Qty = :", {}, "error: Parameter name expected but none found Line 1, Character 7. Token ':'", kSQL},
      {"EXISTS (SELECT 1)", {}, "error: Subqueries are not supported Line 1, Character 1. Token 'EXISTS'"},
      {"Qty = (SELECT 1)", {}, "error: Subqueries are not supported Line 1, Character 8. Token 'SELECT'"},
      {"EXISTS SELECT", {}, "error: Missing Left Parenthesis Line 1, Character 8. Token 'SELECT'", kSQL},
      {"EXISTS (Qty)", {}, "error: Missing select token Line 1, Character 9. Token 'Qty'", kSQL},
      {"SUM(COUNT(Qty))", {}, "error: Invalid token Line 1, Character 5. Token 'COUNT'", kSQL},
      {"SUM(*)", {}, "error: Invalid token Line 1, Character 5. Token '*'", kSQL},
      {"SUM(Qty) > 1", {}, "unknown", kSQL},
  });
}

}  // namespace
}  // namespace qel::testing
