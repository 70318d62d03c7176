// TQelPreParser: runs the tokenizer over a whole text and stores the tokens in
// stacks for the parsers.
//
// Modes:
//   sectioned (default)  every clause keyword (SELECT … FOR UPDATE, INSERT,
//                        DELETE, UPDATE) opens a new stack whose Section is the
//                        keyword; the keyword itself is no token, except FROM
//                        inside a WHERE section. Tokens before the first clause
//                        keyword are dropped. Comments are kept.
//   expression-only      one stack, section qstWhere, every token.
//   single-stack         one stack, section qstUnknown, token sections
//                        qstSelect, every token except comments.
// The loop ends at the first qstEnd with empty text (";" is a qstEnd token
// with the text ";" and is kept). The pre-parser owns every token it made.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "expressions/qelbaseparser_tokenizer.h"
#include "expressions/qelparserutils_tokens.h"

namespace qel {

enum TQelSQLStatementType {
  qsSQLUnknown,
  qsSQLExprOnly,
  qsSQLSelect,
  qsSQLInsert,
  qsSQLDelete,
  qsSQLUpdate,
  qsSchemaManipulation
};

class TQelPreParser {
 public:
  TQelPreParser() = default;
  TQelPreParser(const TQelPreParser&) = delete;
  TQelPreParser& operator=(const TQelPreParser&) = delete;

  // Stores the text and drops the stacks.
  void SetText(std::string text);
  const std::string& GetText() const { return text_; }
  void SetParseAsExprOnly(bool flag) { expr_only_ = flag; }
  void SetParseSingleStack(bool flag) { single_stack_ = flag; }
  bool GetParseSingleStack() const { return single_stack_; }
  void PreParseTokens();

  // The stack of a clause keyword. REQUIRES: `keyword` is a clause keyword
  // (else a consistency stop). In single-stack mode the single stack is
  // returned after popping tokens up to and including one of type `keyword`,
  // unless that keyword is the top token's or `token`'s type. Otherwise the
  // last stack of that section, or nullptr.
  TParserStack* GetSection(TQelSQLToken keyword, const TParserToken* token);
  int GetSectionCount() const { return static_cast<int>(stacks_.size()); }
  // REQUIRES: single-stack mode (else a consistency stop).
  TParserStack* GetSingleStack();
  int GetSingleStackCount();
  void SetSingleStackCountTo(int n);
  // Single-stack mode: nothing left but comments and an empty qstEnd, and no
  // unparsed rest. Other modes: no unparsed rest.
  bool CheckParseComplete() const;
  // Appends the name after every parameter token, each name once (case-insensitive).
  void GetParamList(std::vector<std::string>& names) const;
  // Makes this pre-parser's stacks copies (with new tokens) of the other's.
  void AssignStacks(const TQelPreParser& other);
  // Cuts each stack down to the other's count. REQUIRES: equal stack counts.
  void TrimStacks(const TQelPreParser& other);
  TQelSQLStatementType GetSQLStatementType() const { return statement_type_; }
  void SetSQLStatementType(TQelSQLStatementType t) { statement_type_ = t; }
  const std::string& GetUnparsedText() const { return unparsed_; }
  // Drops the stacks and tokens.
  void Clear();
  void FreeOwnedTokens() { tokens_.clear(); }
  static bool CheckIncludeToken(TQelSQLToken type) { return type != qstComment; }
  TParserStack* GetStack(int i) const {
    return i >= 0 && i < GetSectionCount() ? stacks_[static_cast<size_t>(i)].get() : nullptr;
  }

 private:
  TParserStack* NewStack(TQelSQLToken section);

  std::string text_;
  bool expr_only_ = false;
  bool single_stack_ = false;
  std::vector<std::unique_ptr<TParserStack>> stacks_;
  std::vector<std::unique_ptr<TParserToken>> tokens_;
  TQelSQLStatementType statement_type_ = qsSQLUnknown;
  std::string unparsed_;
};

}  // namespace qel
