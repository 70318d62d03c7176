// The expression table: each case is a text, the row it is evaluated over
// (changes to the default row), and the expected value or error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr_fixture.h"
#include "platform/rtl/datetime.h"

namespace qel::testing {
namespace {

// Default option set for most cases: extended syntax only. Parameters and subqueries are refused
// with "not supported" parse errors, as in "Qty = :p". Cases that pass 0 instead turn off the
// extended syntax, which makes arithmetic operators and function names invalid.
constexpr TQelParserOptions kFilter = qpoExtSyntax;
// Adds parameters and subqueries to the filter options, so the parser gets past the "not
// supported" check and reports the next problem instead. With it, "Qty = :" complains of a missing
// parameter name, and "SUM(Qty) > 1" evaluates to unknown.
constexpr TQelParserOptions kSQL = qpoExtSyntax | qpoParameters | qpoSubqueries;

// Thin wrapper so the row reads like a calendar. DefaultRow adds Date and Time to build Stamp, and
// the Stamp - OrderDate case relies on the time of day being the fractional part of that sum.
double Date(int y, int m, int d) {
  return EncodeDate(y, m, d);
}
// Hours, minutes, seconds, milliseconds, encoded as a fraction of a day. Time(10, 20, 30, 250) is
// about 0.4309, which is why "Stamp - OrderDate" is bracketed between 0.43 and 0.44, and why
// "CURRENT_TIME < 1" holds.
double Time(int h, int n, int s, int ms) {
  return EncodeTime(h, n, s, ms);
}

// Builds a new map on each call, so one case's overrides never leak into the next. City and Pic
// are not set here, yet the cases expect them to resolve and read as Null, while an unknown name
// such as Nam fails with "Field not found".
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

// One row of the expression table, filled by aggregate initialisation in member order. A case that
// only wants caseInsensitive must still spell out options and excludeNulls before it, as in {...,
// kFilter, false, true}.
struct Case {
  std::string text;
  // Changes to the default row: field → value (VarNullValue() for Null).
  std::map<std::string, TVariant> row;
  // A value shown by Show(), "error: <message>" for a parse error, or
  // "raise <code>" for an engine error during evaluation.
  std::string expected;
  // Parser options; cases write 0 here to evaluate the same text with no extensions.
  TQelParserOptions options = kFilter;
  // When true, a comparison with a Null operand yields "unknown" instead of ordering Null before
  // every value. For example, "Qty = 5" with Qty Null gives false without it and unknown with it.
  bool excludeNulls = false;
  // Makes string equality ignore case: "Name = 'smith'" is false by default and true with this
  // set. LIKE cases never set it.
  bool caseInsensitive = false;
};

// Evaluates each case over its own row and folds the outcome into one string in the same form as
// Case::expected, so a single EXPECT_EQ covers value, parse error and runtime error. EXPECT rather
// than ASSERT lets every remaining case run after a failure, and each message carries the
// expression text.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A new provider per case, so overrides and any state left by evaluation stay with that case.
    TRowProvider provider;
    provider.Row = DefaultRow();
    // Overrides win over defaults; operator[] also inserts a field the default row lacks.
    for (const auto& [k, v] : c.row) provider.Row[k] = v;
    // Parses and evaluates in one call. Parsed false means the text never reached evaluation, and
    // Error holds a message with line, character and token. A non-zero ErrorCode means evaluation
    // raised.
    const TEvalResult r = EvalText(provider, c.text, c.options, c.excludeNulls, c.caseInsensitive);
    std::string got;
    // The order of checks matters: a parse error wins, then a raised code, then the shown value.
    // So a "raise" expectation also proves that the text parsed.
    if (!r.Parsed)
      got = "error: " + r.Error;
    else if (r.ErrorCode != 0)
      got = "raise " + std::to_string(r.ErrorCode);
    else
      got = r.Value;
    // The expression text is streamed into the failure message because the same field names recur
    // across many cases.
    EXPECT_EQ(got, c.expected) << "expression: " << c.text;
    // The filter verdict is checked only when a value was produced, because Passes has no meaning
    // after a parse or engine error.
    if (r.Parsed && r.ErrorCode == 0) {
      // Only the exact value "true" may pass the row. "unknown", "null", "false", numbers and
      // quoted strings must all reject it; for example, "12.5" evaluates to 12.5 and must not
      // pass.
      EXPECT_EQ(r.Passes, r.Value == "true") << "expression: " << c.text;
    }
  }
}

// Shared Null used in overrides; a field set to it stays present in the row, unlike City, which is
// never set.
const TVariant kNull = VarNullValue();

// AND binds tighter than OR. With Qty 5 and Price 2.5, "Qty = 1 OR Qty = 5 AND Price = 0" is false
// OR (true AND false), which is false; swapping the OR operands gives true. Numbers compare across
// integer and float, quoted constants convert to the field's type, and a constant may stand on the
// left. O. and Orders. qualify fields. A non-boolean text shows its value.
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

// Worked truth tables under exclude-nulls, with Qty Null and Price 2.5: unknown OR true is true,
// unknown AND false is false, and NOT of unknown stays unknown. Hence "NOT (Qty = 5 AND Price =
// 0)" is NOT false, which is true. A Null sum then compares like any Null, so "Qty + 1 < 6" is
// true without the switch.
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
      // Arithmetic with a Null operand is Null (and Null orders first).
      {"Qty + 1", {{"Qty", kNull}}, "null"},
      {"Qty + 1 = 6", {{"Qty", kNull}}, "false"},
      {"Qty + 1 < 6", {{"Qty", kNull}}, "true"},
      {"Qty + 1 = 6", {{"Qty", kNull}}, "unknown", kFilter, true},
      {"Qty + Small IS NULL", {{"Small", kNull}}, "true"},
      {"Qty + Small IS NOT NULL", {{"Small", kNull}}, "false"},
      {"Small * Qty IS NULL", {{"Small", kNull}}, "true"},
      {"OrderDate - Stamp IS NULL", {{"Stamp", kNull}}, "true"},
      {"Name || City IS NULL", {{"City", kNull}}, "true"},
      {"Qty + Small IS NULL", {}, "false"},
  });
}

// Type clashes are parse errors placed at the operator, while division by zero ("Small - 7" is 0)
// only raises during evaluation. Dividing integers keeps the fraction (5 / 2 gives 2.5). A number
// added to a date moves it by days, and a date subtracted from another gives days, so the quoted
// constant minus OrderDate gives 2. Bare NULL has no type, so "Qty + NULL" fails to parse.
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

// LIKE is case sensitive, with % for any run and _ for one character. A Null operand fails both
// LIKE and NOT LIKE. BETWEEN includes both ends: 5 is between 1 and 5. For IN, Qty 2 against (1,
// NULL) is false in both modes, but a Null Qty matches IN (NULL) only without exclude-nulls. Parse
// errors name the token where the parser stopped.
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

// Positions are 1-based. Over "Example", FROM 2 FOR 3 gives "xam", and FROM 5 FOR 100 stops at the
// end with "ple". FROM 0 FOR 2 gives "Ex", so a start below 1 still yields the full length from
// the first character. A negative length gives "". Null input gives null for SUBSTRING and UPPER
// but "" for TRIM. With Qty 5, FROM Qty on "Smith" gives "h".
TEST(ExprCases, StringFunctions) {
  // Seven characters, so every start and length above can be counted by hand.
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

// CAST to INTEGER turns 2.5 into 2 but 7.5 (Price * 3) into 8, so halves go to the even neighbour.
// CHAR(n) cuts the text, DATE drops the time and TIME keeps only the time of day. Boolean converts
// to INTEGER and CHAR but not to FLOAT, DATE or BLOB, which is a parse error at CAST. Bad text and
// overflow raise distinct codes at evaluation. SECOND keeps milliseconds, giving 30.25. The
// CURRENT_* cases read the clock.
TEST(ExprCases, CastAndExtract) {
  // HOUR is refused on OrderDate yet accepted on Stamp, and MINUTE is accepted on OrderTime,
  // though all three are built with VarFromDate, so the EXTRACT field check does not rest on the
  // row value alone.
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

// Quoted constants compared with date fields are read as dates, with month names and AM/PM
// accepted. An unreadable or out-of-range constant is a parse error naming the value and the
// expected pattern. An empty constant just compares false. Arithmetic that leaves the date range
// raises at evaluation. In "1e0" the exponent is not part of the number, so "e0" is a separate
// token and the CAST reports a missing AS.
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

// Error positions count characters from 1 on each line. After "\r\n" the line becomes 2 and "  AND
// Nope" puts Nope at character 7. "=<" is read as a single token. NOT cannot follow NOT. Bare NULL
// is refused as a comparison operand though "NULL IS NULL" parses. The kSQL cases show errors that
// lie past the "not supported" checks.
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

// The escape character makes the next %, _ or itself literal. A multi-byte escape counts as one
// character, and Null as the escape gives no match. Because the escape is an expression, a bad one
// is found only during evaluation and raises a code: the empty text, two characters, or an escape
// that ends the pattern.
TEST(ExprCases, LikeEscapeBelongsToThePredicate) {
  RunCases({
      // The escape never reaches the operand (SUBSTRING's length is its own).
      {"SUBSTRING(Name FROM 1) LIKE 'Smith' ESCAPE '3'", {}, "true"},
      {"SUBSTRING(Name FROM 1) LIKE 'S%' ESCAPE '!'", {}, "true"},
      {"SUBSTRING(Name FROM 2 FOR 2) LIKE 'mi' ESCAPE '!'", {}, "true"},
      // The escaped character is literal.
      {"Name LIKE 'S!%' ESCAPE '!'", {{"Name", VarFromString("S%")}}, "true"},
      {"Name LIKE 'S!%' ESCAPE '!'", {}, "false"},
      {"Name LIKE 'a!_b%' ESCAPE '!'", {{"Name", VarFromString("a_bcd")}}, "true"},
      {"Name LIKE 'a!_b%' ESCAPE '!'", {{"Name", VarFromString("axbcd")}}, "false"},
      {"Name LIKE '%!!%' ESCAPE '!'", {{"Name", VarFromString("x!y")}}, "true"},
      {"Name LIKE '%!!%' ESCAPE '!'", {}, "false"},
      {"Name LIKE '%!%' ESCAPE '!'", {{"Name", VarFromString("100%")}}, "true"},
      {"Name LIKE '%!%' ESCAPE '!'", {{"Name", VarFromString("100")}}, "false"},
      {"Name LIKE '_m%h' ESCAPE '!'", {}, "true"},
      {"Name NOT LIKE 'S!%' ESCAPE '!'", {}, "true"},
      {"Name LIKE '\xC3\xA9%%' ESCAPE '\xC3\xA9'", {{"Name", VarFromString("%x")}}, "true"},
      {"Name LIKE '\xC3\xA9%%' ESCAPE '\xC3\xA9'", {{"Name", VarFromString("\xC3\xA9x")}}, "false"},
      // A Null escape gives no match; an escape that is not one character,
      // or one that ends the pattern, is an error.
      {"Name LIKE 'S%' ESCAPE City", {}, "false"},
      {"Name LIKE 'S%' ESCAPE 'ab'", {}, "raise 10051"},
      {"Name LIKE 'S%' ESCAPE ''", {}, "raise 10051"},
      {"Name LIKE 'S!' ESCAPE '!'", {}, "raise 10051"},
  });
}

// With Qty 5, '5.4' is not narrowed to 5, so "=" is false and "<" is true. '99999999999' lies
// beyond the integer range but keeps its value, so "Qty <" it is true. Currency 10 differs from
// 10.00001, but equals '10.0000'. Surrounding spaces are ignored, and 'nan' and 'inf' are refused
// at parse time as not numbers.
TEST(ExprCases, ConstantsKeepTheirValueAgainstNumericFields) {
  RunCases({
      // Qty = 5, Small = 7, Amount = 10 (currency): a constant is narrowed to
      // the field's type only where that is exact; `=` and IN agree.
      {"Qty = '5.4'", {}, "false"},
      {"Qty <> '5.4'", {}, "true"},
      {"Qty < '5.4'", {}, "true"},
      {"Qty > '4.6'", {}, "true"},
      {"Qty IN ('5.4')", {}, "false"},
      {"Qty = '5'", {}, "true"},
      {"Qty = ' 5 '", {}, "true"},
      {"Qty IN ('5')", {}, "true"},
      {"Qty IN (5.4, '5.0')", {}, "true"},
      {"Qty NOT IN ('5.4')", {}, "true"},
      {"Qty BETWEEN '4.5' AND '5.5'", {}, "true"},
      {"Qty = '99999999999'", {}, "false"},
      {"Qty < '99999999999'", {}, "true"},
      {"Small = '7.5'", {}, "false"},
      {"Small < 70000", {}, "true"},
      {"Amount = 10.00001", {}, "false"},
      {"Amount < 10.00001", {}, "true"},
      {"Amount IN (10.00001)", {}, "false"},
      {"Amount = '10.0000'", {}, "true"},
      {"Amount = 10.1", {{"Amount", VarFromCurrency(10.1)}}, "true"},
      {"Amount < 1000000000000000", {}, "true"},
      {"Amount = 1000000000000000", {}, "false"},
      {"Price = '2.5'", {}, "true"},
      {"Name IN (5)", {{"Name", VarFromString("5")}}, "true"},
      {"Name = 5", {{"Name", VarFromString("5")}}, "true"},
      {"Qty = 'nan'", {}, "error: Expression data types do not match Line 1, Character 7. Token 'nan'"},
      {"Price = 'inf'", {}, "error: Expression data types do not match Line 1, Character 9. Token 'inf'"},
      {"Qty IN ('abc')", {}, "error: Expression data types do not match Line 1, Character 9. Token 'abc'"},
  });
}

// SUBSTRING counts characters, not bytes: the override below has five characters in six bytes, so
// FROM 6 gives "" and FROM 5 FOR 9 gives "o". CHAR(n) counts bytes, so CHAR(2) keeps only "h"
// because the next character needs bytes 2 and 3. CHAR(0) is a parse error. TRIM compares whole
// characters, so a character that only shares its first byte with the trim character stays.
TEST(ExprCases, TextFunctionsCountCharacters) {
  const TVariant hello = VarFromString("h\xC3\xA9llo");  // "héllo"
  RunCases({
      {"SUBSTRING(Name FROM 2 FOR 1)", {{"Name", hello}}, "'\xC3\xA9'"},
      {"SUBSTRING(Name FROM 1 FOR 2)", {{"Name", hello}}, "'h\xC3\xA9'"},
      {"SUBSTRING(Name FROM 3)", {{"Name", hello}}, "'llo'"},
      {"SUBSTRING(Name FROM 5 FOR 9)", {{"Name", hello}}, "'o'"},
      {"SUBSTRING(Name FROM 6)", {{"Name", hello}}, "''"},
      {"SUBSTRING(Name, 0, 2)", {{"Name", hello}}, "'h\xC3\xA9'"},
      {"SUBSTRING(Name FROM 2 FOR 1) = '\xC3\xA9'", {{"Name", hello}}, "true"},
      // CHAR(n) keeps at most n bytes, never half a character.
      {"CAST(Name AS CHAR(2))", {{"Name", hello}}, "'h'"},
      {"CAST(Name AS CHAR(3))", {{"Name", hello}}, "'h\xC3\xA9'"},
      {"CAST(Name AS CHAR(9))", {{"Name", hello}}, "'h\xC3\xA9llo'"},
      {"CAST(Name AS CHAR(0))",
       {{"Name", hello}},
       "error: Data type length/precision not specified Line 1, Character 19. Token '0'"},
      // The trim character is the first character of its text, all bytes.
      {"TRIM(BOTH '\xC3\xA9' FROM Name)", {{"Name", VarFromString("\xC3\xA9\xC3\xA9x\xC3\xA9")}}, "'x'"},
      {"TRIM(LEADING '\xC3\xA9"
       "a' FROM Name)",
       {{"Name", VarFromString("\xC3\xA9x\xC3\xA9")}},
       "'x\xC3\xA9'"},
      {"TRIM(TRAILING '\xC3\xA9' FROM Name)", {{"Name", VarFromString("\xC3\xA8x\xC3\xA9")}}, "'\xC3\xA8x'"},
      {"TRIM('\xC3\xA9' FROM Name)", {{"Name", VarFromString("\xC3\xA8x\xC3\xA8")}}, "'\xC3\xA8x\xC3\xA8'"},
      {"TRIM(Name)", {{"Name", VarFromString("  h\xC3\xA9 ")}}, "'h\xC3\xA9'"},
  });
}

// Text holding both date and time can be cast to TIME, DATE or TIMESTAMP, each keeping its own
// part. An out-of-range time and a time-only text cast to DATE raise different codes. Surrounding
// spaces are accepted for FLOAT, while nan and infinity are refused in any letter case.
TEST(ExprCases, CastReadsTimesAndRefusesWhatIsNoNumber) {
  RunCases({
      {"CAST('10:20:30' AS TIME)", {}, "#1899-12-30 10:20:30.000#"},
      {"CAST('2005-04-03 10:20:30' AS TIME)", {}, "#1899-12-30 10:20:30.000#"},
      {"CAST('2005-04-03 10:20:30' AS DATE)", {}, "#2005-04-03 00:00:00.000#"},
      {"CAST('2005-04-03 10:20:30' AS TIMESTAMP)", {}, "#2005-04-03 10:20:30.000#"},
      {"CAST('25:61:00' AS TIME)", {}, "raise 10058"},
      {"CAST('10:20:30' AS DATE)", {}, "raise 10059"},
      {"CAST(' 2.5 ' AS FLOAT)", {}, "2.5"},
      {"CAST('nan' AS FLOAT)", {}, "raise 10000"},
      {"CAST('inf' AS FLOAT)", {}, "raise 10000"},
      {"CAST('-Infinity' AS INTEGER)", {}, "raise 10000"},
      {"CAST('NAN' AS MONEY)", {}, "raise 10000"},
      {"CAST(Name AS INTEGER)", {}, "raise 10000"},
  });
}

TEST(ExprCases, OverflowIsOutOfRange) {
  // 9e14 still fits, but the 1.8e15 sum and the product do not. Subtracting three times passes 0
  // and -9e14 and then fails at -1.8e15, and casting -1e15 also raises, so the negative side is
  // bounded as well.
  const TVariant big = VarFromCurrency(9e14);
  RunCases({
      {"Amount + Amount", {{"Amount", big}}, "raise 9985"},
      {"Amount * Amount", {{"Amount", big}}, "raise 9985"},
      {"Amount - Amount - Amount - Amount", {{"Amount", big}}, "raise 9985"},
      {"Amount + Amount", {}, "20"},
      {"CAST(Price AS MONEY)", {{"Price", VarFromFloat(1e308)}}, "raise 9985"},
      {"CAST(Price AS MONEY)", {{"Price", VarFromFloat(-1e15)}}, "raise 9985"},
      {"CAST('1e308' AS MONEY)", {}, "raise 9985"},
      {"CAST(Price AS MONEY)", {}, "2.5"},
  });
}

// A number may begin with its decimal point. After ";" only comments and further ";" may follow. A
// NUL byte outside quotes begins an invalid token at character 8 that runs to the end, while
// inside quotes it stays part of the string. The 256-byte case checks that case-insensitive
// equality also reaches past 255 bytes.
TEST(ExprCases, NumbersEndsAndLongTexts) {
  // 300 bytes, past the 255 the cases check. The 280 bytes of "a" followed by "b" sort above it,
  // since byte 281 is "b" against "a", so "Name >" is false.
  const std::string a300(300, 'a');
  const TVariant long300 = VarFromString(a300);
  RunCases({
      // A number may start with its decimal point.
      {".5 = 5", {}, "false"},
      {".5 = 0.5", {}, "true"},
      {"Qty + .5", {}, "5.5"},
      {"Price > -.5", {}, "true"},
      {"Price * .5", {}, "1.25"},
      // A ";" ends the text: only comments and further ends may follow.
      {"Qty = 5;", {}, "true"},
      {"Qty = 5; // a note", {}, "true"},
      {"Qty = 5; /* a note */ ;", {}, "true"},
      {"Qty = 5; garbage(((",
       {},
       "error: Expression incorrectly terminated Line 1, Character 10. Token 'garbage'"},
      {"Qty = 5;;Qty = 6", {}, "error: Expression incorrectly terminated Line 1, Character 10. Token 'Qty'"},
      {std::string("Qty = 5\0garbage", 15),
       {},
       "error: Invalid token Line 1, Character 8. Token '" + std::string("\0garbage", 8) + "'"},
      {std::string("Name = 'a\0b'", 12), {{"Name", VarFromString(std::string("a\0b", 3))}}, "true"},
      // Texts longer than 255 bytes compare whole.
      {"Name = '" + a300 + "'", {{"Name", long300}}, "true"},
      {"Name = '" + a300 + "a'", {{"Name", long300}}, "false"},
      {"Name < '" + a300 + "a'", {{"Name", long300}}, "true"},
      {"Name > '" + a300.substr(0, 280) + "b'", {{"Name", long300}}, "false"},
      {"Name = '" + std::string(256, 'A') + "'",
       {{"Name", VarFromString(std::string(256, 'a'))}},
       "true",
       kFilter,
       false,
       true},
      {"Name || Name = '" + a300 + a300 + "'", {{"Name", long300}}, "true"},
      // A parenthesised operand may be followed by more of the expression.
      {"SUBSTRING((Name) || Code FROM 2)", {}, "'mith00120'"},
      {"SUBSTRING((Name) FROM 2)", {}, "'mith'"},
      {"UPPER(Name) || 'x'", {}, "'SMITHx'"},
      {"UPPER((Name) || 'x')", {}, "'SMITHX'"},
      {"Name LIKE ('S') || '%'", {}, "true"},
      {"TRIM(('S') FROM (Name) || 'S')", {}, "'mith'"},
  });
}

// Conversion errors name the field or the expression, never the value.
TEST(ExprCases, ErrorsNameTheOperandNotTheValue) {
  // One expectation per text: the error code the cast must raise and a piece of text the message
  // must contain.
  const struct {
    std::string text;
    int code;
    std::string names;
  } cases[] = {
      {"CAST(Name AS INTEGER)", 10000, "Field Name"},
      {"CAST(Name AS SMALLINT)", 10000, "Field Name"},
      {"CAST(Name AS FLOAT)", 10000, "Field Name"},
      {"CAST(Name AS MONEY)", 10000, "Field Name"},
      {"CAST(Name AS DATE)", 10059, "Field Name"},
      {"CAST(Name AS TIMESTAMP)", 10059, "Field Name"},
      {"CAST(Name AS TIME)", 10058, "Field Name"},
      {"CAST(Name || City AS INTEGER)", 10000, "Name || City"},
      {"CAST(UPPER(Name) AS DATE)", 10059, "The expression UPPER(Name)"},
      {"CAST(TRIM(Name) AS TIME)", 10058, "The expression TRIM(Name)"},
      {"CAST(SUBSTRING(Name FROM 1) AS INTEGER)", 10000, "The expression SUBSTRING(Name, 1)"},
      {"CAST(CAST(Name AS CHAR(5)) AS INTEGER)", 10000, "The expression CAST(Name)"},
      {"EXTRACT(YEAR FROM CAST(Name AS DATE))", 10059, "Field Name"},
  };
  // Runs without RunCases because the check is on the message text, not on a shown value. Each
  // case gets a two-field row built directly.
  for (const auto& c : cases) {
    TRowProvider provider;
    provider.Row = {{"Name", VarFromString("Smith")}, {"City", VarFromString("Leeds")}};
    // Only the options are passed; the remaining switches take EvalText's defaults.
    const TEvalResult r = EvalText(provider, c.text, kFilter);
    // Stops this test at a parse failure, since the checks below read the code and message of an
    // evaluation error.
    ASSERT_TRUE(r.Parsed) << c.text << ": " << r.Error;
    EXPECT_EQ(r.ErrorCode, c.code) << c.text;
    // The expected names follow the engine's own rendering, not the input: "SUBSTRING(Name FROM
    // 1)" appears as "SUBSTRING(Name, 1)" and the inner cast as "CAST(Name)". A plain field reads
    // "Field Name", and inside EXTRACT the inner cast's field is named.
    EXPECT_NE(r.Error.find(c.names), std::string::npos) << c.text << ": " << r.Error;
    // Neither field's value may leak; "SMITH" covers the text produced by UPPER(Name).
    for (const char* value : {"Smith", "SMITH", "Leeds"})
      EXPECT_EQ(r.Error.find(value), std::string::npos) << c.text << ": " << r.Error;
  }
}

}  // namespace
}  // namespace qel::testing
