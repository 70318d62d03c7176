// The tokenizer of filter and SQL texts.
//
// Rules (the scanner never fails; unknown characters become parts of words):
//   - end of text (or a NUL character) ends the token stream with qstEnd "";
//   - blanks (space, tab, CR, LF) separate words;
//   - " # ' ` and [ start a quoted token closed by the same character (] for
//     [); inside, a doubled " or ' (the opening one) stands for one quote. An
//     unterminated quote is an ordinary word character. Inside a word the
//     quote characters are word characters;
//   - ( ) , ; * + - / < = > end a word; ; is qstEnd with the text ";";
//   - a sign directly followed by a digit or full stop starts a signed number;
//   - digits and full stops outside a word form one qstNumber (no exponent);
//   - "/*" … "*/" and "//" … end of line are qstComment tokens;
//   - a full stop after a word returns the word as qstTableName; the word
//     after a full stop is always a qstFieldName;
//   - ":" outside a word is qstParameter; runs of < = > are one qstCompOperator;
//   - every other character is a word character; words are classified by
//     GetSQLToken (keywords case-insensitive, two-word keywords read ahead).
// Positions: lines and columns are 1-based; CR and LF end a line, and one CR
// or LF directly after them belongs to the same line break.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "expressions/qelbaseparser_tokens.h"

namespace qel {

class TQelTokenParser {
 public:
  // Stores `text` and calls Prepare.
  void SetTokenString(std::string text);
  // Back to the first character, line 1, column 1, no last token.
  void Prepare();

  // The next token and its text; a clause keyword becomes the last clause keyword.
  TQelSQLToken GetNextToken(std::string& text);
  TQelSQLToken NextSQLToken(std::string& text);
  // Classifies a finished word; may read further words for two-word keywords.
  TQelSQLToken GetSQLToken(std::string& word);
  // Reads the next token; when it is a plain word equal to `keyword`
  // (case-insensitive) it is consumed and " " + its text appended to `text`;
  // otherwise the scanner state is restored exactly and false returned.
  bool NextTokenIs(std::string_view keyword, std::string& text);
  bool IsAggFunc(std::string& word);
  bool IsDataType(std::string& word);
  bool IsStrFunc(std::string& word);

  // Marks the current character as the start of the token being collected.
  void StartToken();
  void SetTokenStart(std::ptrdiff_t position) { s_.tokenStart = position; }
  // Consumes one character (see the position rules above).
  void IncCurrChar();
  // The rest of the text from the current position, trimmed.
  std::string GetUnparsedText() const;

  int GetCurrLine() const { return s_.line; }
  int GetCurrCol() const { return s_.col; }
  int GetTokenLine() const { return s_.tokenLine; }
  int GetTokenCol() const { return s_.tokenCol; }
  const std::string& GetRawText() const { return s_.raw; }
  TQelSQLToken GetLastToken() const { return s_.last_token; }
  TQelSQLToken GetLastClauseKeyword() const { return s_.clause; }

 private:
  struct State {
    size_t pos = 0;
    int line = 1;
    int col = 1;
    int tokenLine = 1;
    int tokenCol = 1;
    TQelSQLToken last_token = qstUnknown;
    TQelSQLToken clause = qstUnknown;
    bool qualified = false;
    std::ptrdiff_t tokenStart = -1;
    std::string raw;
  };

  char Cur() const { return s_.pos < text_.size() ? text_[s_.pos] : '\0'; }
  char At(size_t p) const { return p < text_.size() ? text_[p] : '\0'; }
  TQelSQLToken Finish(TQelSQLToken token);
  TQelSQLToken FinishWord(std::string& word, std::string& text);
  bool ScanQuoted(std::string& text, TQelSQLToken& token);
  TQelSQLToken ScanNumber(std::string& text);
  TQelSQLToken ScanComment(std::string& text);
  bool IsMapped(const class TBaseMapper& mapper, std::string& word);

  std::string text_;
  State s_;
  bool raw_mode_ = false;    // NextTokenIs: words are not classified
  bool plain_word_ = false;  // the last token returned was an unquoted word
};

}  // namespace qel
