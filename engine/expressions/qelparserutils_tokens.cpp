// Parser tokens, token stacks, and the name tables of aggregate functions,
// string functions and data types.
#include "expressions/qelparserutils_tokens.h"

#include "platform/rtl/sysutils.h"

namespace qel {

// The top of the stack is the front of the deque, because Push inserts at the front. An empty
// stack yields nullptr rather than raising.
TParserToken* TParserStack::Pop() {
  if (items_.empty()) return nullptr;
  TParserToken* t = items_.front();
  items_.pop_front();
  return t;
}

// Index 0 is the front, which is the top. A negative index, or one at or past Count(), gives
// nullptr, so callers can look ahead without first checking the size.
TParserToken* TParserStack::PeekAt(int i) const {
  if (i < 0 || i >= Count()) return nullptr;
  return items_[static_cast<size_t>(i)];
}

// A negative n is treated as 0 and empties the stack. Tokens leave from the top: with 5 tokens, n
// = 2 pops the top three and keeps the bottom two.
void TParserStack::SetCountTo(int n) {
  if (n < 0) n = 0;
  while (Count() > n) items_.pop_front();
}

// Any previous contents are dropped, not freed, since this stack owns no tokens. Each source token
// is copied into `owner` and this stack keeps only its raw pointer, so `owner` must outlive the
// stack. Pushing in source order keeps the top at the same position.
void TParserStack::CopyStack(const TParserStack& source, std::vector<std::unique_ptr<TParserToken>>& owner) {
  items_.clear();
  section_ = source.section_;
  for (const TParserToken* t : source.items_) {
    owner.push_back(std::make_unique<TParserToken>(*t));
    items_.push_back(owner.back().get());
  }
}

// Every name in the tables is a single word, so a match always counts as 1 word and nextWord is
// not consulted. The scan is linear and case-insensitive through SameText.
int TBaseMapper::IsMemberToken(std::string_view word, std::string_view /*nextWord*/) const {
  for (const Entry& e : Entries())
    if (SameText(e.Name, word)) return 1;
  return 0;
}

// The first case-insensitive match wins. No table entry uses 0, so a result of 0 means only "not
// found".
int32_t TBaseMapper::GetCustomOrdinal(std::string_view word, std::string_view /*nextWord*/) const {
  for (const Entry& e : Entries())
    if (SameText(e.Name, word)) return e.Ordinal;
  return 0;
}

// The table is a function-local static, built once on the first call; its string_view names point
// at string literals.
const std::vector<TBaseMapper::Entry>& TAggFuncMapper::Entries() const {
  static const std::vector<Entry> kEntries = {
      {"COUNT", qafCount}, {"AVG", qafAvg}, {"SUM", qafSum}, {"MAX", qafMax}, {"MIN", qafMin}};
  return kEntries;
}

const std::vector<TBaseMapper::Entry>& TStrFuncMapper::Entries() const {
  static const std::vector<Entry> kEntries = {
      {"SUBSTRING", qsfSubstring}, {"UPPER", qsfUpper}, {"LOWER", qsfLower}, {"TRIM", qsfTrim}};
  return kEntries;
}

// Several SQL names share one ordinal: "INT" and "INTEGER" both give 3, and "DEC", "REAL" and
// "FLOAT" all give 6.
const std::vector<TBaseMapper::Entry>& TDataTypeMapper::Entries() const {
  // Ordinals are the stored field type numbers: 1 string, 2 smallint,
  // 3 integer, 6 float, 9 date, 10 time, 11 date-time.
  static const std::vector<Entry> kEntries = {
      {"CHARACTER", 1}, {"CHAR", 1},  {"VARCHAR", 1}, {"NUMERIC", 6},   {"DECIMAL", 6},
      {"DEC", 6},       {"FLOAT", 6}, {"REAL", 6},    {"INTEGER", 3},   {"INT", 3},
      {"SMALLINT", 2},  {"DATE", 9},  {"TIME", 10},   {"TIMESTAMP", 11}};
  return kEntries;
}

// Each mapper is a single immutable instance, created on first use.
const TAggFuncMapper& AggFuncMapper() {
  static const TAggFuncMapper m;
  return m;
}
const TStrFuncMapper& StrFuncMapper() {
  static const TStrFuncMapper m;
  return m;
}
const TDataTypeMapper& DataTypeMapper() {
  static const TDataTypeMapper m;
  return m;
}

}  // namespace qel
