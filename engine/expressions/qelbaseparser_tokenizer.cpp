// The tokenizer of filter and SQL texts: words, numbers, strings, operators,
// comments, with line and column of every token.
#include "expressions/qelbaseparser_tokenizer.h"

#include <unordered_map>

#include "expressions/qelparserutils_tokens.h"
#include "platform/rtl/sysutils.h"

namespace qel {

namespace {

// Line breaks count as blanks; IncCurrChar handles the line and column counting when they are
// consumed.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
// These five characters open a quoted token. ScanQuoted closes "[" with "]" and every other opener
// with the same character.
bool IsQuote(char c) {
  return c == '"' || c == '#' || c == '\'' || c == '`' || c == '[';
}
bool IsCompChar(char c) {
  return c == '<' || c == '=' || c == '>';
}

// One-word keywords whose token needs no read-ahead.
const std::unordered_map<std::string, TQelSQLToken>& SimpleKeywords() {
  // Keys are upper case because GetSQLToken looks words up after UpperCase. "|" is an ordinary
  // word character, so "||" arrives here as a word. Some spellings share a token: FLOAT gives
  // qstNumeric and DATETIME gives qstTimeStamp.
  static const std::unordered_map<std::string, TQelSQLToken> kMap = {
      {"ALL", qstAll},
      {"ASC", qstAscending},
      {"ASCENDING", qstAscending},
      {"DESC", qstDescending},
      {"DESCENDING", qstDescending},
      {"SELECT", qstSelect},
      {"AND", qstAnd},
      {"OR", qstOr},
      {"LIKE", qstLike},
      {"FROM", qstFrom},
      {"WHERE", qstWhere},
      {"HAVING", qstHaving},
      {"UNION", qstUnion},
      {"PLAN", qstPlan},
      {"NULL", qstNull},
      {"BETWEEN", qstBetween},
      {"CASE", qstCase},
      {"AS", qstAS},
      {"WHEN", qstWhen},
      {"THEN", qstThen},
      {"NULLIF", qstNullif},
      {"COALESCE", qstCoalesce},
      {"JOIN", qstJoin},
      {"INNER", qstInner},
      {"OUTER", qstOuter},
      {"LEFT", qstLeft},
      {"RIGHT", qstRight},
      {"CROSS", qstCross},
      {"NATURAL", qstNatural},
      {"FULL", qstFull},
      {"CAST", qstCast},
      {"IN", qstIn},
      {"||", qstConcatenate},
      {"ON", qstOn},
      {"USING", qstUsing},
      {"ESCAPE", qstEscape},
      {"TRUE", qstTrue},
      {"FALSE", qstFalse},
      {"CHARACTER", qstChar},
      {"CHAR", qstChar},
      {"VARCHAR", qstVarChar},
      {"INTEGER", qstInt},
      {"INT", qstInt},
      {"AUTOINC", qstAutoInc},
      {"SMALLINT", qstSmallInt},
      {"DATE", qstDate},
      {"TIME", qstTime},
      {"TIMESTAMP", qstTimeStamp},
      {"DATETIME", qstTimeStamp},
      {"DECIMAL", qstDecimal},
      {"NUMERIC", qstNumeric},
      {"FLOAT", qstNumeric},
      {"BOOLEAN", qstBoolean},
      {"MONEY", qstMoney},
      {"BLOB", qstBlob},
      {"EXTRACT", qstExtract},
      {"YEAR", qstYear},
      {"MONTH", qstMonth},
      {"DAY", qstDay},
      {"HOUR", qstHour},
      {"MINUTE", qstMinute},
      {"SECOND", qstSecond},
      {"CURRENT_TIME", qstCurrentTime},
      {"CURRENT_DATE", qstCurrentDate},
      {"CURRENT_TIMESTAMP", qstCurrentTimestamp},
      {"EXISTS", qstExists},
      {"ANY", qstAny},
      {"SOME", qstSome},
      {"INTO", qstInto},
      {"INSERT", qstInsert},
      {"VALUES", qstValues},
      {"DELETE", qstDelete},
      {"UPDATE", qstUpdate},
      {"SET", qstSet},
      {"CREATE", qstCreate},
      {"TABLE", qstTable},
      {"ADD", qstAddWord},
      {"DROP", qstDrop},
      {"ALTER", qstAlter},
      {"COLUMN", qstColumn},
      {"UNIQUE", qstUnique},
      {"INDEX", qstIndex},
      {"TYPE", qstType},
      {"TO", qstTo},
      {"TEMPORARY", qstTemporary},
  };
  return kMap;
}

}  // namespace

// Replacing the text also resets all scanning state, so tokenizing restarts at the first character
// on line and column 1.
void TQelTokenParser::SetTokenString(std::string text) {
  text_ = std::move(text);
  Prepare();
}

void TQelTokenParser::Prepare() {
  s_ = State{};
}

// Records the position before scanning; StartToken later moves it to where the token really
// begins, after any blanks. A clause keyword is remembered in s_.clause, which GetSQLToken uses to
// accept DISTINCT only after SELECT.
TQelSQLToken TQelTokenParser::GetNextToken(std::string& text) {
  s_.raw.clear();
  s_.tokenLine = s_.line;
  s_.tokenCol = s_.col;
  TQelSQLToken t = NextSQLToken(text);
  if (IsClauseKeyword(t)) s_.clause = t;
  return t;
}

// Only the first call for a token takes effect. Finish sets tokenStart back to -1, so the next
// token can record its own start.
void TQelTokenParser::StartToken() {
  if (s_.tokenStart >= 0) return;
  s_.tokenStart = static_cast<std::ptrdiff_t>(s_.pos);
  s_.tokenLine = s_.line;
  s_.tokenCol = s_.col;
}

// Does nothing at the end of the text. A line-break character followed by another one, as in
// "\r\n", is consumed as a single break: the line goes up by one and the column returns to 1.
void TQelTokenParser::IncCurrChar() {
  char c = Cur();
  if (s_.pos >= text_.size()) return;
  s_.raw.push_back(c);
  ++s_.pos;
  if (c == '\r' || c == '\n') {
    ++s_.line;
    s_.col = 1;
    char n = Cur();
    if (s_.pos < text_.size() && (n == '\r' || n == '\n')) {
      s_.raw.push_back(n);
      ++s_.pos;
    }
  } else {
    ++s_.col;
  }
}

std::string TQelTokenParser::GetUnparsedText() const {
  if (s_.pos >= text_.size()) return {};
  return Trim(std::string_view(text_).substr(s_.pos));
}

// Clears the per-token state. Clearing qualified means a dot qualifies only the one token that
// follows it.
TQelSQLToken TQelTokenParser::Finish(TQelSQLToken token) {
  s_.tokenStart = -1;
  s_.qualified = false;
  s_.last_token = token;
  return token;
}

// raw_mode_ is set while NextTokenIs looks ahead, so a peeked word skips keyword lookup and cannot
// trigger further look-ahead. plain_word_ tells NextTokenIs that the token was a bare word.
TQelSQLToken TQelTokenParser::FinishWord(std::string& word, std::string& text) {
  plain_word_ = true;
  TQelSQLToken t;
  if (raw_mode_) {
    t = qstFieldName;
  } else {
    t = GetSQLToken(word);
  }
  text = word;
  return Finish(t);
}

// Scans one token. For "T.Name", the word "T" meets "." and is returned as qstTableName without
// consuming the dot. The next call consumes the dot, setting qualified, and "Name" then becomes
// qstFieldName.
TQelSQLToken TQelTokenParser::NextSQLToken(std::string& text) {
  std::string word;
  bool inWord = false;
  plain_word_ = false;
  s_.tokenStart = -1;
  for (;;) {
    char c = Cur();
    // Only the end of the text ends it: an embedded NUL is a word character.
    if (c == '\0' && s_.pos >= text_.size()) {
      if (inWord) return FinishWord(word, text);
      StartToken();
      text.clear();
      return Finish(qstEnd);
    }
    if (IsBlank(c)) {
      if (inWord) return FinishWord(word, text);
      IncCurrChar();
      continue;
    }
    // A quote only starts a quoted token at a word boundary; inside a word it is an ordinary
    // character.
    if (IsQuote(c) && !inWord) {
      TQelSQLToken t;
      if (ScanQuoted(text, t)) return Finish(t);
      // Unterminated: the opening character starts a word.
      StartToken();
      inWord = true;
      word.push_back(c);
      IncCurrChar();
      continue;
    }
    switch (c) {
      case '(':
      case ')':
      case ',':
      case ';':
      case '*': {
        if (inWord) return FinishWord(word, text);
        StartToken();
        IncCurrChar();
        text.assign(1, c);
        return Finish(c == '('   ? qstLParen
                      : c == ')' ? qstRParen
                      : c == ',' ? qstComma
                      : c == ';' ? qstEnd
                                 : qstMult);
      }
      // A sign directly followed by a digit or "." starts a signed number, so "-5" is one
      // qstNumber. In "a-5" the word "a" ends first.
      case '+':
      case '-': {
        if (inWord) return FinishWord(word, text);
        char n = At(s_.pos + 1);
        if (IsDigit(n) || n == '.') return ScanNumber(text);
        StartToken();
        IncCurrChar();
        text.assign(1, c);
        return Finish(c == '+' ? qstAdd : qstSub);
      }
      // A dot after a word ends that word as a table name. A dot followed by a digit starts a
      // number such as ".5". Otherwise the dot is skipped and only sets qualified.
      case '.': {
        if (inWord) {
          plain_word_ = true;
          text = word;
          return Finish(qstTableName);
        }
        if (IsDigit(At(s_.pos + 1))) return ScanNumber(text);  // .5
        s_.qualified = true;
        IncCurrChar();
        continue;
      }
      case '/': {
        if (inWord) return FinishWord(word, text);
        char n = At(s_.pos + 1);
        if (n == '*' || n == '/') return ScanComment(text);
        StartToken();
        IncCurrChar();
        text = "/";
        return Finish(qstDiv);
      }
      // Inside a word a colon is an ordinary character, so "a:b" stays one word. At a boundary it
      // becomes its own qstParameter token.
      case ':': {
        if (inWord) break;
        StartToken();
        IncCurrChar();
        text = ":";
        return Finish(qstParameter);
      }
      // Takes the whole run of "<", "=" and ">" characters, so "<>" and ">=" each form one
      // qstCompOperator.
      case '<':
      case '=':
      case '>': {
        if (inWord) return FinishWord(word, text);
        StartToken();
        text.clear();
        while (IsCompChar(Cur())) {
          text.push_back(Cur());
          IncCurrChar();
        }
        return Finish(qstCompOperator);
      }
      default:
        // A digit at a word boundary starts a number, but digits inside a word, as in "a1", stay
        // part of the word.
        if (IsDigit(c) && !inWord) return ScanNumber(text);
        break;
    }
    // A word character.
    if (!inWord) {
      StartToken();
      inWord = true;
    }
    word.push_back(c);
    IncCurrChar();
  }
}

// The text is searched before anything is consumed, so an unterminated quote returns false with
// the position unchanged. Only quotes opened with " or ' escape by doubling: 'it''s' gives it's.
bool TQelTokenParser::ScanQuoted(std::string& text, TQelSQLToken& token) {
  const char open = Cur();
  const char close = open == '[' ? ']' : open;
  const bool doubling = open == '"' || open == '\'';
  // Find the closing character first; an unterminated quote consumes nothing.
  std::string inner;
  size_t p = s_.pos + 1;
  for (;;) {
    if (p >= text_.size()) return false;
    char ch = text_[p];
    if (ch == close) {
      if (doubling && At(p + 1) == close) {
        inner.push_back(close);
        p += 2;
        continue;
      }
      break;
    }
    inner.push_back(ch);
    ++p;
  }
  StartToken();
  while (s_.pos <= p && s_.pos < text_.size()) IncCurrChar();
  text = std::move(inner);
  // After a dot qualifier or with brackets the token is a field. Followed by "." it is a table
  // name. Otherwise a single quote gives a string literal and other openers give qstValue.
  if (s_.qualified || open == '[')
    token = qstFieldName;
  else if (Cur() == '.')
    token = qstTableName;
  else if (open == '\'')
    token = qstStringLiteral;
  else
    token = qstValue;
  return true;
}

// Takes an optional sign and then the longest run of digits and dots, so "12.50" is one token and
// a following letter begins a new token.
TQelSQLToken TQelTokenParser::ScanNumber(std::string& text) {
  StartToken();
  text.clear();
  if (Cur() == '+' || Cur() == '-') {
    text.push_back(Cur());
    IncCurrChar();
  }
  while (IsDigit(Cur()) || Cur() == '.') {
    text.push_back(Cur());
    IncCurrChar();
  }
  return Finish(qstNumber);
}

TQelSQLToken TQelTokenParser::ScanComment(std::string& text) {
  StartToken();
  text.clear();
  const bool block = At(s_.pos + 1) == '*';
  text.push_back(Cur());
  IncCurrChar();
  text.push_back(Cur());
  IncCurrChar();
  if (block) {
    while (s_.pos < text_.size()) {
      if (Cur() == '*' && At(s_.pos + 1) == '/') {
        text += "*/";
        IncCurrChar();
        IncCurrChar();
        break;
      }
      text.push_back(Cur());
      IncCurrChar();
    }
  } else {
    while (s_.pos < text_.size() && Cur() != '\r' && Cur() != '\n') {
      text.push_back(Cur());
      IncCurrChar();
    }
  }
  return Finish(qstComment);
}

// Looks ahead one token in raw mode. On a match the token stays consumed and " " plus its text is
// added to text, so "GROUP BY" becomes one word. On a mismatch the saved state is restored. Either
// way plain_word_ is set true, because the caller's token is a word.
bool TQelTokenParser::NextTokenIs(std::string_view keyword, std::string& text) {
  const State saved = s_;
  const bool savedRaw = raw_mode_;
  raw_mode_ = true;
  std::string next;
  NextSQLToken(next);
  const bool word = plain_word_;
  raw_mode_ = savedRaw;
  if (word && SameText(next, keyword)) {
    text += " ";
    text += next;
    plain_word_ = true;
    return true;
  }
  s_ = saved;
  plain_word_ = true;
  return false;
}

// IsMemberToken returns how many words the mapped name spans. The count minus one further tokens
// are consumed, each joined to word with a space.
bool TQelTokenParser::IsMapped(const TBaseMapper& mapper, std::string& word) {
  int count = mapper.IsMemberToken(word, {});
  if (count <= 0) return false;
  for (int i = 1; i < count; ++i) {
    std::string next;
    NextSQLToken(next);
    word += " " + next;
  }
  return true;
}

bool TQelTokenParser::IsAggFunc(std::string& word) {
  return IsMapped(AggFuncMapper(), word);
}
bool TQelTokenParser::IsDataType(std::string& word) {
  return IsMapped(DataTypeMapper(), word);
}
bool TQelTokenParser::IsStrFunc(std::string& word) {
  return IsMapped(StrFuncMapper(), word);
}

// Once a dot has set qualified, even a keyword becomes a field, so in "t.select" the name after
// the dot is qstFieldName.
TQelSQLToken TQelTokenParser::GetSQLToken(std::string& word) {
  if (word.empty() || word == ";") return qstEnd;
  if (word == "*") return qstMult;
  if (word == "/") return qstDiv;
  if (s_.qualified) return qstFieldName;

  const std::string up = UpperCase(word);
  // DISTINCT outside a SELECT clause, and GROUP, ORDER or PRIMARY without their second word, fall
  // through to the function and type checks.
  if (up == "DISTINCT") {
    if (s_.clause == qstSelect) return qstDistinct;
  } else if (up == "IS") {
    // "IS NULL" is tried first. For "IS NOT NULL", the NOT may match and be consumed while NULL
    // then fails, so the state saved at 721 is restored. A lone IS then returns qstValue.
    if (NextTokenIs("NULL", word)) return qstIsNull;
    const State saved = s_;
    std::string extended = word;
    if (NextTokenIs("NOT", extended) && NextTokenIs("NULL", extended)) {
      word = extended;
      return qstIsNotNull;
    }
    s_ = saved;
    return qstValue;
  } else if (up == "GROUP") {
    if (NextTokenIs("BY", word)) return qstGroupBy;
  } else if (up == "ORDER") {
    if (NextTokenIs("BY", word)) return qstOrderBy;
  } else if (up == "FOR") {
    if (NextTokenIs("UPDATE", word)) return qstForUpdate;
    return qstFor;
  } else if (up == "NOT") {
    if (NextTokenIs("LIKE", word)) return qstNotLike;
    if (NextTokenIs("BETWEEN", word)) return qstNotBetween;
    if (NextTokenIs("IN", word)) return qstNotIn;
    return qstNot;
  } else if (up == "PRIMARY") {
    if (NextTokenIs("KEY", word)) return qstPrimaryKey;
  } else {
    const auto& kw = SimpleKeywords();
    auto it = kw.find(up);
    if (it != kw.end()) return it->second;
  }
  // Checked in this order: aggregate function, data type, string function. Any word still
  // unmatched is a field name.
  if (IsAggFunc(word)) return qstAggFunc;
  if (IsDataType(word)) return qstDataType;
  if (IsStrFunc(word)) return qstStrFunc;
  return qstFieldName;
}

}  // namespace qel
