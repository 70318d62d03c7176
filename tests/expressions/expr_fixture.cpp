// The expression tests' fixture: a one-row data provider, parsing and evaluating a text.
#include "expr_fixture.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errors.h"

namespace qel::testing {

namespace {

// Builds a one-row test data source and runs expression texts against it. TRowProvider numbers the
// fields in Fields() order and answers reads from the Row map by field name. MoveToRecord swaps a
// stored record from Records into Row. EvalText pre-parses a text as a lone expression and parses
// it against a single table "Orders" (alias "O") that carries the provider's fields. It then
// evaluates the tree twice, once for a displayed value and once for pass or fail, and records
// parse or evaluation errors in the result.
struct FieldDecl {
  const char* name;
  TFieldType type;
  int size;
};

const std::vector<FieldDecl>& Fields() {
  static const std::vector<FieldDecl> kFields = {
      {"Name", ftString, 20},   {"City", ftString, 20},   {"Code", ftString, 10},    {"Qty", ftInteger, 4},
      {"Small", ftSmallint, 2}, {"Price", ftFloat, 8},    {"Amount", ftCurrency, 8}, {"Active", ftBoolean, 1},
      {"OrderDate", ftDate, 8}, {"OrderTime", ftTime, 8}, {"Stamp", ftDateTime, 8},  {"Notes", ftMemo, 8},
      {"Pic", ftGraphic, 8}};
  return kFields;
}

}  // namespace

TRowProvider::TRowProvider() {
  int index = 0;
  // Indexes follow declaration order, so fieldIndex 3 reads "Qty".
  for (const FieldDecl& f : Fields()) provider_fields_.Add({f.name, f.type, f.size, index++});
  SetDBStringCompare(DBANSICompareStrings);
}

void TRowProvider::GetDataAsVariant(int32_t fieldIndex, TVariant& value) {
  // An index out of range, or a field absent from Row, yields null.
  value = VarNullValue();
  if (fieldIndex < 0 || fieldIndex >= provider_fields_.Count()) return;
  auto it = Row.find(provider_fields_[fieldIndex].FieldName);
  if (it != Row.end()) value = it->second;
}

bool TRowProvider::MoveToRecord(uint32_t address) {
  auto it = Records.find(address);
  if (it == Records.end()) return false;
  // The whole record replaces Row; an unknown address leaves Row as it was.
  Row = it->second;
  return true;
}

TTableList OrdersTables(const TRowProvider& provider) {
  TTableList list;
  TTableNameItem* t = list.Add();
  t->TableName = "Orders";
  t->CorrelationName = "O";
  t->TableFields = provider.GetProviderFields();
  return list;
}

std::string Show(const TVariant& v) {
  // An empty value is checked before null and is shown as "unknown".
  if (VarIsEmptyValue(v)) return "unknown";
  if (VarIsNullValue(v)) return "null";
  if (VarIsBoolValue(v)) return VarToBool(v) ? "true" : "false";
  if (VarIsStringValue(v)) return "'" + VarToText(v) + "'";
  if (VarIsDateValue(v)) {
    const double d = VarToDateTime(v);
    int y, m, dd, h, n, s, ms;
    DecodeDate(d, y, m, dd);
    DecodeTime(d, h, n, s, ms);
    return Format("#%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d#", {y, m, dd, h, n, s, ms});
  }
  // Every remaining kind, such as integers or currency, is shown through its float form.
  return FloatToStr(VarToFloat(v));
}

TEvalResult EvalText(TRowProvider& provider, const std::string& text, TQelParserOptions options,
                     bool excludeNulls, bool caseInsensitive) {
  TEvalResult r;
  TQelPreParser pp;
  pp.SetParseAsExprOnly(true);
  pp.SetText(text);
  pp.PreParseTokens();
  const TTableList tables = OrdersTables(provider);
  TQelExprParser parser;
  parser.SetTableList(&tables);
  parser.SetValidateFields(true);
  parser.SetCaseInsensitiveMatch(caseInsensitive);
  r.Parsed = parser.Execute(options, pp.GetSection(qstWhere, nullptr));
  // On a parse failure only Error is set; Value and Passes keep their defaults.
  if (!r.Parsed) {
    r.Error = parser.GetErrorMsg();
    return r;
  }
  try {
    TExprEvaluator ev;
    ev.SetExcludeRelopNulls(excludeNulls);
    ev.Prepare(&provider, parser.GetRoot());
    TVariant v;
    ev.EvaluateValueExpr(v);
    r.Value = Show(v);
    // The same prepared evaluator is reset between the value pass and the pass/fail pass.
    ev.Reset();
    r.Passes = ev.Evaluate();
  } catch (const EQelDatabaseError& e) {
    r.ErrorCode = e.GetErrorCode();
    r.Error = e.GetCustomMsg();
  }
  return r;
}

}  // namespace qel::testing
