// Fuzz target: the tokenizer and the pre-parser in its three modes.
// Checks that scanning always ends, that every token but the last consumes
// text, and that positions stay inside the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "expressions/qelbaseparser_tokenizer.h"
#include "expressions/qelparserutils_preparser.h"

namespace {

void Check(bool cond) {
  if (!cond) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  qel::TQelTokenParser scanner;
  scanner.SetTokenString(text);
  size_t consumed = 0;
  for (size_t n = 0;; ++n) {
    Check(n <= size + 1);  // every token but the last consumes at least one character
    std::string token;
    qel::TQelSQLToken t = scanner.GetNextToken(token);
    Check(scanner.GetTokenLine() >= 1 && scanner.GetTokenCol() >= 1);
    Check(token.size() <= size + 1);
    consumed += scanner.GetRawText().size();
    Check(consumed <= size);
    if (t == qel::qstEnd && token.empty()) break;
  }

  for (int mode = 0; mode < 3; ++mode) {
    qel::TQelPreParser pp;
    pp.SetParseAsExprOnly(mode == 1);
    pp.SetParseSingleStack(mode == 2);
    pp.SetText(text);
    pp.PreParseTokens();
    std::vector<std::string> params;
    pp.GetParamList(params);
    pp.CheckParseComplete();
    if (mode == 2) {
      qel::TQelPreParser copy;
      copy.SetParseSingleStack(true);
      copy.AssignStacks(pp);
      pp.GetSection(qel::qstWhere, nullptr);
      copy.TrimStacks(pp);
    }
  }
  return 0;
}
