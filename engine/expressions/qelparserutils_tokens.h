// Tokens as the parsers see them, token stacks, and the name mappers for
// aggregate functions, string functions and data types.
//
// A TParserStack holds references to tokens owned by the pre-parser that
// filled it (TQelPreParser); the top of the stack is the next token to read.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expressions/qelbaseparser_tokens.h"

namespace qel {

struct TParserToken {
  int32_t LineOffset = 0;  // column of the token's first character, 1-based
  int32_t LineNo = 0;      // line, 1-based
  TQelSQLToken Token = qstUnknown;
  TQelSQLToken Section = qstUnknown;  // clause of the token (qstWhere for expression-only texts)
  std::string Text;
  // Mapper ordinal of aggregate, data-type and string-function tokens; the
  // trim kind, subquery type or extract field set by the parsers.
  int32_t CustomOrdinal = 0;
  std::string RawTokenText;  // the characters consumed, blanks before the token included

  void AssignToken(const TParserToken& source) { *this = source; }
};

class TParserStack {
 public:
  void Push(TParserToken* token) { items_.push_front(token); }
  void PushItem(TParserToken* token) { Push(token); }
  void Queue(TParserToken* token) { items_.push_back(token); }
  // Removes and returns the top token; nullptr when empty.
  TParserToken* Pop();
  TParserToken* PopItem() { return Pop(); }
  // The top token; nullptr when empty.
  TParserToken* Peek() const { return items_.empty() ? nullptr : items_.front(); }
  TParserToken* PeekItem() const { return Peek(); }
  // The i-th token below the top (0 = top); nullptr beyond the bottom.
  TParserToken* PeekAt(int i) const;
  int Count() const { return static_cast<int>(items_.size()); }
  bool AtLeast(int n) const { return Count() >= n; }
  void Clear() { items_.clear(); }
  // Drops tokens from the top until n remain; nothing when n >= Count().
  void SetCountTo(int n);
  // Makes this stack a copy of `source` whose tokens are new copies, owned by `owner`.
  void CopyStack(const TParserStack& source, std::vector<std::unique_ptr<TParserToken>>& owner);
  TQelSQLToken GetSection() const { return section_; }
  void SetSection(TQelSQLToken section) { section_ = section; }

 private:
  std::deque<TParserToken*> items_;
  TQelSQLToken section_ = qstUnknown;
};

enum TQelSQLAggFunc : int32_t { qafUnknown, qafCount, qafAvg, qafSum, qafMax, qafMin };
enum TQelSQLStrFunc : int32_t {
  qsfUnknown,
  qsfSubstring,
  qsfUpper,
  qsfLower,
  qsfTrim,
  qsfTrimLeading,
  qsfTrimTrailing,
  qsfTrimBoth
};

// Maps names (case-insensitive) to ordinals. Every name known here is one
// word long; the next word is passed for names of several words.
class TBaseMapper {
 public:
  virtual ~TBaseMapper() = default;
  // Number of words the name occupies; 0 when `word` names no member.
  virtual int IsMemberToken(std::string_view word, std::string_view nextWord) const;
  // The member's ordinal; 0 when `word` names no member.
  virtual int32_t GetCustomOrdinal(std::string_view word, std::string_view nextWord) const;

 protected:
  struct Entry {
    std::string_view Name;
    int32_t Ordinal;
  };
  virtual const std::vector<Entry>& Entries() const = 0;
};

class TAggFuncMapper : public TBaseMapper {
 protected:
  const std::vector<Entry>& Entries() const override;
};

class TStrFuncMapper : public TBaseMapper {
 protected:
  const std::vector<Entry>& Entries() const override;
};

// Ordinal = the TFieldType of the type name.
class TDataTypeMapper : public TBaseMapper {
 protected:
  const std::vector<Entry>& Entries() const override;
};

const TAggFuncMapper& AggFuncMapper();
const TStrFuncMapper& StrFuncMapper();
const TDataTypeMapper& DataTypeMapper();

}  // namespace qel
