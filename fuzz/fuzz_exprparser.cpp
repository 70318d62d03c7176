// Fuzz target: the expression parser with its type checks, under the filter
// and SQL option sets, over a fixed table; every tree that parses is copied,
// compared, printed and evaluated over one row (with and without
// exclude-nulls). Engine errors raised by evaluation (conversions, division
// by zero) are expected results; anything else — a crash, a sanitizer report,
// an assertion failure on a parsed tree — is a fault.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "expressions/qelexprevaluator.h"
#include "expressions/qelexprparser.h"
#include "expressions/qelparserutils_preparser.h"
#include "expressions/qelparserutils_values.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/datetime.h"
#include "storage/qelcommon_errors.h"

namespace {

using namespace qel;

class Row : public TQelExprDataProvider {
 public:
  Row() {
    const struct {
      const char* name;
      TFieldType type;
      int size;
    } fields[] = {{"Name", ftString, 20},   {"City", ftString, 20},   {"Qty", ftInteger, 4},
                  {"Small", ftSmallint, 2}, {"Price", ftFloat, 8},    {"Amount", ftCurrency, 8},
                  {"Active", ftBoolean, 1}, {"OrderDate", ftDate, 8}, {"OrderTime", ftTime, 8},
                  {"Stamp", ftDateTime, 8}, {"Notes", ftMemo, 8},     {"Pic", ftGraphic, 8}};
    int i = 0;
    for (const auto& f : fields) provider_fields_.Add({f.name, f.type, f.size, i++});
    values_ = {VarFromString("Smith"),
               VarNullValue(),
               VarFromInt(5),
               VarFromInt(-7),
               VarFromFloat(2.5),
               VarFromCurrency(10),
               VarFromBool(true),
               VarFromDate(EncodeDate(2005, 4, 3)),
               VarFromDate(EncodeTime(10, 20, 30, 250)),
               VarFromDate(EncodeDate(2005, 4, 3) + EncodeTime(10, 20, 30, 250)),
               VarFromString("memo"),
               VarNullValue()};
    SetDBStringCompare(DBANSICompareStrings);
  }
  void GetDataAsVariant(int32_t i, TVariant& v) override {
    v = i >= 0 && i < static_cast<int32_t>(values_.size()) ? values_[static_cast<size_t>(i)] : VarNullValue();
  }

 private:
  std::vector<TVariant> values_;
};

void Check(bool cond) {
  if (!cond) std::abort();
}

void RunOnce(const std::string& text, TQelParserOptions options, bool validate, bool caseInsensitive) {
  static Row row;
  TTableList tables;
  TTableNameItem* t = tables.Add();
  t->TableName = "Orders";
  t->CorrelationName = "O";
  t->TableFields = row.GetProviderFields();

  TQelPreParser pp;
  pp.SetParseAsExprOnly(true);
  pp.SetText(text);
  pp.PreParseTokens();
  TQelExprParser parser;
  parser.SetTableList(&tables);
  parser.SetValidateFields(validate);
  parser.SetCaseInsensitiveMatch(caseInsensitive);
  const bool ok = parser.Execute(options, pp.GetSection(qstWhere, nullptr));
  if (!ok) {
    Check(parser.HasParseError() && parser.GetRoot() == nullptr);
    parser.GetErrorMsg();
    return;
  }
  Check(!parser.HasParseError());
  const TQelExprNode* root = parser.GetRoot();
  if (!root) return;

  TQelExpr copy;
  const TQelExprNode* clone = copy.CloneFromTree(root);
  Check(clone && clone->AreNodesEquivalent(*root));
  copy.ExtractParsedText();
  copy.Display();

  if (!validate) return;  // unknown fields cannot be evaluated
  for (bool exclude : {false, true}) {
    try {
      TExprEvaluator ev;
      ev.SetExcludeRelopNulls(exclude);
      ev.Prepare(&row, clone);
      TVariant v;
      ev.EvaluateValueExpr(v);
      ev.Reset();
      ev.Evaluate();
    } catch (const EQelDatabaseError&) {
      // conversion, range and division errors are results
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;  // room to pass every depth bound
  const std::string text(reinterpret_cast<const char*>(data), size);
  RunOnce(text, qpoExtSyntax, true, false);
  RunOnce(text, qpoExtSyntax, true, true);
  RunOnce(text, qpoExtSyntax | qpoParameters | qpoSubqueries | qpoExtractAggFuncExprText, false, false);
  RunOnce(text, 0, true, false);
  return 0;
}
