// TBaseParser: the common base of every parser over a token stack (the
// expression parser, the data-type parser, the statement parsers).
//
// Parsers never raise while parsing: SetError keeps the first error and the
// token where it happened; the caller turns a failed parse into its own
// engine error (a filter 10051, a statement 9645).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "expressions/qelbaseparser_tokens.h"
#include "expressions/qelparserutils_tokens.h"

namespace qel {

class TVariant;
class TQelExprNode;
class TBaseParser;

enum TQelParserOption : uint32_t {
  qpoExtSyntax = 1u << 0,
  qpoAggregate = 1u << 1,
  qpoDefaultExpr = 1u << 2,
  qpoSQL = 1u << 3,
  qpoParameters = 1u << 4,
  qpoExtractAggFuncExprText = 1u << 5,
  qpoSubqueries = 1u << 6,
};
using TQelParserOptions = uint32_t;

enum TParserNotifyType { pntUnknown, pntSubquery, pntFindTableRef, pntSelectUnion };

// Returns true when the handler resolved the request (pntFindTableRef).
using TParserNotifyEvent = std::function<bool(TParserNotifyType notifyType, TBaseParser* parser,
                                              TParserStack* stack, TQelExprNode* node, TVariant& result)>;

class TBaseParser {
 public:
  TBaseParser();
  virtual ~TBaseParser() = default;

  // Stores the stack (not owned) and the options; takes the first token when
  // there is no current token yet.
  virtual bool Execute(TQelParserOptions options, TParserStack* stack);

  // Pops the next token (none when the stack is empty) and appends its raw
  // text to the parsed text.
  void NextToken();
  TQelSQLToken CurrentTokenType() const { return current_ ? current_->Token : qstUnknown; }
  // The type `i` tokens ahead of the current one (1 = next); qstUnknown beyond the end.
  TQelSQLToken PeekAtTokenType(int i) const;
  bool NextTokenIsLParen() const { return PeekAtTokenType(1) == qstLParen; }
  // The current token's text, empty without one.
  std::string TokenName() const { return current_ ? current_->Text : std::string(); }
  bool TokenSymbolIs(std::string_view text) const;
  const TParserToken* CurrentToken() const { return current_ ? &*current_ : nullptr; }
  TParserToken* CurrentTokenMutable() { return current_ ? &*current_ : nullptr; }
  bool HasCurrentToken() const { return current_.has_value(); }

  // True at the end of the stack, at an end token, at qstUnknown or qstEnd,
  // and in a subquery at ")".
  bool AtEndToken() const;
  void SetEndTokens(const TQelSQLTokenSet& tokens) { end_tokens_ = tokens; }
  const TQelSQLTokenSet& GetEndTokens() const { return end_tokens_; }
  void SetIsSubquery(bool flag) { is_subquery_ = flag; }
  bool GetIsSubquery() const { return is_subquery_; }
  void SetParserNotifyEvent(TParserNotifyEvent handler, void* owner) {
    notify_ = std::move(handler);
    notify_owner_ = owner;
  }
  const TParserNotifyEvent& GetParserNotifyEvent() const { return notify_; }
  void* GetNotifyOwner() const { return notify_owner_; }

  // Takes the other parser's current token and appends " " + its text to the parsed text.
  void SyncCurrToken(const TBaseParser& other);
  // Takes the other parser's current (and last consumed) token; the parsed text is left alone.
  void TakeCurrentToken(const TBaseParser& other) {
    current_ = other.current_;
    if (other.previous_) previous_ = other.previous_;
  }
  void AppendParsedText(std::string_view text) { parsed_text_ += text; }
  // The current token, or the last one consumed when the stack is exhausted
  // (the place to report an error at); nullptr before the first token.
  const TParserToken* ErrorPlaceToken() const;
  // Cuts the current token's raw text off the end of the parsed text.
  void RemoveCurrentTokenFromParsedText();
  virtual void Clear();

  // Keeps only the first error. `token` may be null (no position appended).
  void SetError(const TParserToken* token, std::string_view message);
  void ClearError();
  bool HasParseError() const { return !error_msg_.empty(); }
  // message + " Line %d, Character %d. Token '%s'"
  std::string GetErrorMsg() const;
  // message + " Character %d. Token '%s'"
  std::string GetErrorMsgNoLine() const;
  const std::string& GetErrorText() const { return error_msg_; }
  const std::optional<TParserToken>& GetErrorToken() const { return error_token_; }

  const std::string& GetParsedText() const { return parsed_text_; }
  void SetParsedText(std::string text) { parsed_text_ = std::move(text); }
  TParserStack* GetStack() const { return stack_; }
  TQelParserOptions GetOptions() const { return options_; }
  bool HasOption(TQelParserOption o) const { return (options_ & o) != 0; }

 protected:
  TParserStack* stack_ = nullptr;
  TQelParserOptions options_ = 0;
  std::optional<TParserToken> current_;
  std::optional<TParserToken> previous_;
  std::string error_msg_;
  std::optional<TParserToken> error_token_;
  std::string parsed_text_;
  TQelSQLTokenSet end_tokens_;
  bool is_subquery_ = false;
  TParserNotifyEvent notify_;
  void* notify_owner_ = nullptr;
};

}  // namespace qel
