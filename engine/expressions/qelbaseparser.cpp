// TBaseParser: walking a token stack, positioned error texts and the nesting
// bound shared by every parser.
#include "expressions/qelbaseparser.h"

#include "platform/rtl/sysutils.h"

namespace qel {

std::string_view TokenTypeName(TQelSQLToken token) {
  static constexpr std::string_view kNames[kQelSQLTokenCount] = {
      "qstUnknown",      "qstTableName",   "qstTableAlias",    "qstFieldName",
      "qstAscending",    "qstDescending",  "qstSelect",        "qstFrom",
      "qstWhere",        "qstGroupBy",     "qstHaving",        "qstUnion",
      "qstPlan",         "qstOrderBy",     "qstForUpdate",     "qstEnd",
      "qstPredicate",    "qstValue",       "qstStringLiteral", "qstIsNull",
      "qstIsNotNull",    "qstLike",        "qstAnd",           "qstOr",
      "qstNumber",       "qstComment",     "qstDistinct",      "qstComma",
      "qstLParen",       "qstRParen",      "qstAdd",           "qstSub",
      "qstMult",         "qstDiv",         "qstBetween",       "qstAS",
      "qstCase",         "qstWhen",        "qstThen",          "qstNullif",
      "qstCoalesce",     "qstJoin",        "qstInner",         "qstOuter",
      "qstLeft",         "qstRight",       "qstCross",         "qstNatural",
      "qstFull",         "qstAggFunc",     "qstFunc",          "qstDataType",
      "qstParameter",    "qstCast",        "qstNot",           "qstIn",
      "qstCompOperator", "qstNull",        "qstTrue",          "qstFalse",
      "qstStrFunc",      "qstFor",         "qstConcatenate",   "qstOn",
      "qstUsing",        "qstEscape",      "qstNotLike",       "qstNotBetween",
      "qstNotIn",        "qstChar",        "qstInt",           "qstSmallInt",
      "qstFloat",        "qstDate",        "qstTime",          "qstTimeStamp",
      "qstDecimal",      "qstVarChar",     "qstNumeric",       "qstBoolean",
      "qstMoney",        "qstBlob",        "qstExtract",       "qstYear",
      "qstMonth",        "qstDay",         "qstHour",          "qstMinute",
      "qstSecond",       "qstCurrentDate", "qstCurrentTime",   "qstCurrentTimestamp",
      "qstAll",          "qstExists",      "qstAny",           "qstSome",
      "qstInsert",       "qstInto",        "qstValues",        "qstDelete",
      "qstUpdate",       "qstSet",         "qstCreate",        "qstTable",
      "qstAddWord",      "qstDrop",        "qstAlter",         "qstColumn",
      "qstPrimaryKey",   "qstIndex",       "qstAutoInc",       "qstUnique",
      "qstType",         "qstTo",          "qstTemporary"};
  if (token >= kQelSQLTokenCount) return "qst?";
  return kNames[token];
}

TBaseParser::TBaseParser() : end_tokens_({qstEnd}) {}

// Stores the stack and options for this run. A current token that is already set, for example one
// taken over with TakeCurrentToken, is kept, so the first token is popped only when there is none.
bool TBaseParser::Execute(TQelParserOptions options, TParserStack* stack) {
  stack_ = stack;
  options_ = options;
  if (!current_) NextToken();
  return true;
}

// The token being replaced moves to previous_ before anything else. When the stack is empty,
// current_ becomes empty but previous_ still holds the last token consumed, which ErrorPlaceToken
// falls back to.
void TBaseParser::NextToken() {
  TParserToken* t = stack_ ? stack_->Pop() : nullptr;
  if (current_) previous_ = std::move(current_);
  if (!t) {
    current_.reset();
    return;
  }
  current_ = *t;
  parsed_text_ += t->RawTokenText;
}

// The current token has already been popped, so the next one sits at the top of the stack. For i =
// 1 this reads PeekAt(0), and for i = 2 it reads PeekAt(1). Zero or a negative value means the
// current token.
TQelSQLToken TBaseParser::PeekAtTokenType(int i) const {
  if (i <= 0) return CurrentTokenType();
  if (!stack_) return qstUnknown;
  const TParserToken* t = stack_->PeekAt(i - 1);
  return t ? t->Token : qstUnknown;
}

bool TBaseParser::TokenSymbolIs(std::string_view text) const {
  return current_ && SameText(current_->Text, text);
}

// A missing current token counts as the end, so loops stop once the stack runs dry. Inside a
// subquery, a ")" also ends parsing, leaving the closing parenthesis for the enclosing parser to
// consume.
bool TBaseParser::AtEndToken() const {
  if (!current_) return true;
  const TQelSQLToken t = current_->Token;
  if (t == qstUnknown || t == qstEnd) return true;
  if (end_tokens_.Contains(t)) return true;
  return is_subquery_ && t == qstRParen;
}

// Appends a space and the token's plain Text, not its RawTokenText, so the parsed text can differ
// from the source spacing.
void TBaseParser::SyncCurrToken(const TBaseParser& other) {
  current_ = other.current_;
  if (current_) parsed_text_ += " " + current_->Text;
}

// Cuts the text only when the parsed text really ends with the current token's raw text; otherwise
// the parsed text stays unchanged.
void TBaseParser::RemoveCurrentTokenFromParsedText() {
  if (!current_) return;
  const std::string& raw = current_->RawTokenText;
  if (raw.size() <= parsed_text_.size() &&
      parsed_text_.compare(parsed_text_.size() - raw.size(), raw.size(), raw) == 0)
    parsed_text_.resize(parsed_text_.size() - raw.size());
}

const TParserToken* TBaseParser::ErrorPlaceToken() const {
  if (current_) return &*current_;
  if (previous_) return &*previous_;
  return nullptr;
}

void TBaseParser::Clear() {
  current_.reset();
  previous_.reset();
  error_msg_.clear();
  error_token_.reset();
  parsed_text_.clear();
  stack_ = nullptr;
}

// The first error wins: later calls return at once until ClearError. An empty message is stored as
// "Error", so HasParseError still reports the failure.
void TBaseParser::SetError(const TParserToken* token, std::string_view message) {
  if (!error_msg_.empty()) return;
  error_msg_ = message.empty() ? std::string("Error") : std::string(message);
  if (token)
    error_token_ = *token;
  else
    error_token_.reset();
}

void TBaseParser::ClearError() {
  error_msg_.clear();
  error_token_.reset();
}

std::string TBaseParser::GetErrorMsg() const {
  if (!error_token_) return error_msg_;
  return error_msg_ + Format(" Line %d, Character %d. Token '%s'",
                             {error_token_->LineNo, error_token_->LineOffset, error_token_->Text});
}

std::string TBaseParser::GetErrorMsgNoLine() const {
  if (!error_token_) return error_msg_;
  return error_msg_ + Format(" Character %d. Token '%s'", {error_token_->LineOffset, error_token_->Text});
}

}  // namespace qel
