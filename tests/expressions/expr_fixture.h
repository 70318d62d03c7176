// A small row provider and helpers for the expression tests: parse a text
// against a fixed table, evaluate it over one row, and show values as text.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "expressions/qelexprevaluator.h"
#include "expressions/qelexprparser.h"
#include "expressions/qelparserutils_preparser.h"
#include "expressions/qelparserutils_values.h"

namespace qel::testing {

// One row of the table Orders (alias O) with the fields below; a field not
// given in the row is Null.
//   Name String(20)  City String(20)  Code String(10)  Qty Integer  Small Smallint
//   Price Float  Amount Currency  Active Boolean  OrderDate Date  OrderTime Time
//   Stamp DateTime  Notes Memo  Pic Graphic
class TRowProvider : public TQelExprDataProvider {
 public:
  TRowProvider();
  void GetDataAsVariant(int32_t fieldIndex, TVariant& value) override;
  bool MoveToRecord(uint32_t address) override;

  // Field name → value for the current row.
  std::map<std::string, TVariant> Row;
  // Rows by record address, for result lists.
  std::map<uint32_t, std::map<std::string, TVariant>> Records;
};

// The table list of the tests: Orders (correlation O) with the provider's fields.
TTableList OrdersTables(const TRowProvider& provider);

// Value shown as text: unknown, null, true, false, a number, 'text', or
// #yyyy-mm-dd hh:nn:ss.zzz# for dates.
std::string Show(const TVariant& v);

struct TEvalResult {
  bool Parsed = false;
  std::string Error;    // parse error with position, or the raised error's custom text / code
  int ErrorCode = 0;    // code of a raised EQelDatabaseError
  std::string Value;    // Show() of the value
  bool Passes = false;  // Evaluate()
};

// Parses `text` (expression-only mode, fields validated against Orders) and
// evaluates it over `provider.Row`.
TEvalResult EvalText(TRowProvider& provider, const std::string& text, TQelParserOptions options,
                     bool excludeNulls = false, bool caseInsensitive = false);

// Parses `text` in expression-only mode over the Orders table.
class Parsed {
 public:
  explicit Parsed(const std::string& text, TQelParserOptions options = qpoExtSyntax, bool validate = true) {
    pp.SetParseAsExprOnly(true);
    pp.SetText(text);
    pp.PreParseTokens();
    tables = OrdersTables(provider);
    parser.SetTableList(&tables);
    parser.SetValidateFields(validate);
    ok = parser.Execute(options, pp.GetSection(qstWhere, nullptr));
  }
  TQelExprNode* Root() const { return parser.GetRoot(); }

  TRowProvider provider;
  TQelPreParser pp;
  TTableList tables;
  TQelExprParser parser;
  bool ok = false;
};

}  // namespace qel::testing
