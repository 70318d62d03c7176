// TQelPreParser: tokenizes a whole text and files the tokens into the stacks of
// its sections.
#include "expressions/qelparserutils_preparser.h"

#include "platform/rtl/sysutils.h"

namespace qel {

// Clear runs first, so tokens and stacks from the previous text never mix with the new one; the
// mode flags are kept.
void TQelPreParser::SetText(std::string text) {
  Clear();
  text_ = std::move(text);
}

// Keeps text_ and the mode flags, so PreParseTokens can run again on the same text.
void TQelPreParser::Clear() {
  stacks_.clear();
  tokens_.clear();
  statement_type_ = qsSQLUnknown;
  unparsed_.clear();
}

// The stack is owned by stacks_; the returned pointer stays valid until stacks_ is cleared.
TParserStack* TQelPreParser::NewStack(TQelSQLToken section) {
  stacks_.push_back(std::make_unique<TParserStack>());
  stacks_.back()->SetSection(section);
  return stacks_.back().get();
}

void TQelPreParser::PreParseTokens() {
  stacks_.clear();
  tokens_.clear();
  TQelTokenParser scanner;
  scanner.SetTokenString(text_);

  TParserStack* current = nullptr;
  // In expression-only and single-stack modes the one stack exists before any token. In sectioned
  // mode current stays null until the first clause keyword.
  if (expr_only_)
    current = NewStack(qstWhere);
  else if (single_stack_)
    current = NewStack(qstUnknown);
  TQelSQLToken section = expr_only_ ? qstWhere : qstSelect;

  bool first = true;
  statement_type_ = qsSQLUnknown;
  for (;;) {
    std::string text;
    const TQelSQLToken type = scanner.GetNextToken(text);
    // Only an empty qstEnd stops the loop, so a ";" (qstEnd with text) is still filed as a token.
    if (type == qstEnd && text.empty()) break;

    // The statement type comes from the first non-comment token, so "-- note" followed by SELECT
    // still gives qsSQLSelect.
    if (first && type != qstComment) {
      first = false;
      switch (type) {
        case qstSelect:
          statement_type_ = qsSQLSelect;
          break;
        case qstInsert:
          statement_type_ = qsSQLInsert;
          break;
        case qstDelete:
          statement_type_ = qsSQLDelete;
          break;
        case qstUpdate:
          statement_type_ = qsSQLUpdate;
          break;
        case qstCreate:
        case qstDrop:
        case qstAlter:
          statement_type_ = qsSchemaManipulation;
          break;
        default:
          statement_type_ = qsSQLUnknown;
          break;
      }
    }

    // tokens_ owns each token and the stacks hold raw pointers. A token skipped by continue is
    // freed at the end of its iteration.
    auto token = std::make_unique<TParserToken>();
    token->Token = type;
    token->Text = text;
    token->LineNo = scanner.GetTokenLine();
    token->LineOffset = scanner.GetTokenCol();
    token->RawTokenText = scanner.GetRawText();
    // Aggregate, data-type and string-function tokens also get their ordinal from the matching
    // mapper.
    if (type == qstAggFunc)
      token->CustomOrdinal = AggFuncMapper().GetCustomOrdinal(text, {});
    else if (type == qstDataType)
      token->CustomOrdinal = DataTypeMapper().GetCustomOrdinal(text, {});
    else if (type == qstStrFunc)
      token->CustomOrdinal = StrFuncMapper().GetCustomOrdinal(text, {});

    if (expr_only_) {
      token->Section = qstWhere;
    } else if (single_stack_) {
      if (!CheckIncludeToken(type)) continue;
      token->Section = qstSelect;
    } else {
      // While the section is WHERE, FROM is queued as an ordinary token instead of opening a
      // section. Any other clause keyword starts a new stack and is not itself stored.
      if (IsClauseKeyword(type) && !(type == qstFrom && section == qstWhere && current)) {
        section = type;
        current = NewStack(type);
        continue;
      }
      if (!current) continue;  // before the first clause keyword
      token->Section = section;
    }
    current->Queue(token.get());
    tokens_.push_back(std::move(token));
  }
  // Expression-only mode overrides the type guessed from the first token.
  if (expr_only_) statement_type_ = qsSQLExprOnly;
  // The rest the scanner could not tokenize is kept for CheckParseComplete.
  unparsed_ = scanner.GetUnparsedText();
}

TParserStack* TQelPreParser::GetSection(TQelSQLToken keyword, const TParserToken* token) {
  QEL_ASSERT(IsClauseKeyword(keyword), "Invalid section request in GetSection");
  if (single_stack_ && stacks_.size() == 1) {
    TParserStack* s = stacks_.front().get();
    const TParserToken* top = s->Peek();
    const bool atTop = top && top->Token == keyword;
    const bool atToken = token && token->Token == keyword;
    if (!atTop && !atToken) {
      // Popping discards tokens. For a stack holding a b WHERE c, asking for qstWhere leaves c; if
      // the keyword is absent, the stack is emptied.
      while (TParserToken* t = s->Pop())
        if (t->Token == keyword) break;
    }
    return s;
  }
  // Searches from the last stack, so the latest section of that keyword wins.
  for (auto it = stacks_.rbegin(); it != stacks_.rend(); ++it)
    if ((*it)->GetSection() == keyword) return it->get();
  return nullptr;
}

TParserStack* TQelPreParser::GetSingleStack() {
  QEL_ASSERT(single_stack_ && stacks_.size() == 1, "Cannot get single stack - not parsed as single stack");
  return stacks_.front().get();
}

int TQelPreParser::GetSingleStackCount() {
  return GetSingleStack()->Count();
}

void TQelPreParser::SetSingleStackCountTo(int n) {
  GetSingleStack()->SetCountTo(n);
}

bool TQelPreParser::CheckParseComplete() const {
  if (!unparsed_.empty()) return false;
  if (!single_stack_) return true;
  if (stacks_.empty()) return true;
  const TParserStack& s = *stacks_.front();
  for (int i = 0; i < s.Count(); ++i) {
    const TParserToken* t = s.PeekAt(i);
    // Comments and an empty end token do not count as leftover input.
    if (t->Token == qstComment) continue;
    if (t->Token == qstEnd && t->Text.empty()) continue;
    return false;
  }
  return true;
}

void TQelPreParser::GetParamList(std::vector<std::string>& names) const {
  // The name is the text of the token after a parameter token. The bound i + 1 skips a parameter
  // token that comes last, and names already in `names` also count as seen.
  for (size_t i = 0; i + 1 < tokens_.size(); ++i) {
    if (tokens_[i]->Token != qstParameter) continue;
    const std::string& name = tokens_[i + 1]->Text;
    bool seen = false;
    for (const std::string& n : names) seen = seen || SameText(n, name);
    if (!seen) names.push_back(name);
  }
}

// Only the stacks are replaced. tokens_ is not cleared and is handed to CopyStack for the new
// tokens.
void TQelPreParser::AssignStacks(const TQelPreParser& other) {
  stacks_.clear();
  for (const auto& s : other.stacks_) {
    stacks_.push_back(std::make_unique<TParserStack>());
    stacks_.back()->CopyStack(*s, tokens_);
  }
}

void TQelPreParser::TrimStacks(const TQelPreParser& other) {
  QEL_ASSERT(stacks_.size() == other.stacks_.size(), "Stack list counts do not match");
  // Each stack i is cut to the count of the other's stack i, for example back to 3 tokens when the
  // other holds 3.
  for (size_t i = 0; i < stacks_.size(); ++i) stacks_[i]->SetCountTo(other.stacks_[i]->Count());
}

}  // namespace qel
