// The token vocabulary of the SQL and filter tokenizer.
//
// The ordinals are fixed: parsers keep sets of tokens (TQelSQLTokenSet) and the
// clause keywords are recognised by ordinal ranges (IsClauseKeyword).
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace qel {

enum TQelSQLToken : uint8_t {
  qstUnknown,           // 0
  qstTableName,         // 1
  qstTableAlias,        // 2  (parsers only)
  qstFieldName,         // 3
  qstAscending,         // 4
  qstDescending,        // 5
  qstSelect,            // 6  clause keyword
  qstFrom,              // 7  clause keyword
  qstWhere,             // 8  clause keyword
  qstGroupBy,           // 9  clause keyword
  qstHaving,            // 10 clause keyword
  qstUnion,             // 11 clause keyword
  qstPlan,              // 12 clause keyword
  qstOrderBy,           // 13 clause keyword
  qstForUpdate,         // 14 clause keyword
  qstEnd,               // 15
  qstPredicate,         // 16 (parsers only)
  qstValue,             // 17
  qstStringLiteral,     // 18
  qstIsNull,            // 19
  qstIsNotNull,         // 20
  qstLike,              // 21
  qstAnd,               // 22
  qstOr,                // 23
  qstNumber,            // 24
  qstComment,           // 25
  qstDistinct,          // 26
  qstComma,             // 27
  qstLParen,            // 28
  qstRParen,            // 29
  qstAdd,               // 30
  qstSub,               // 31
  qstMult,              // 32
  qstDiv,               // 33
  qstBetween,           // 34
  qstAS,                // 35
  qstCase,              // 36
  qstWhen,              // 37
  qstThen,              // 38
  qstNullif,            // 39
  qstCoalesce,          // 40
  qstJoin,              // 41
  qstInner,             // 42
  qstOuter,             // 43
  qstLeft,              // 44
  qstRight,             // 45
  qstCross,             // 46
  qstNatural,           // 47
  qstFull,              // 48
  qstAggFunc,           // 49
  qstFunc,              // 50 (parsers only)
  qstDataType,          // 51
  qstParameter,         // 52
  qstCast,              // 53
  qstNot,               // 54
  qstIn,                // 55
  qstCompOperator,      // 56
  qstNull,              // 57
  qstTrue,              // 58
  qstFalse,             // 59
  qstStrFunc,           // 60
  qstFor,               // 61
  qstConcatenate,       // 62
  qstOn,                // 63
  qstUsing,             // 64
  qstEscape,            // 65
  qstNotLike,           // 66
  qstNotBetween,        // 67
  qstNotIn,             // 68
  qstChar,              // 69
  qstInt,               // 70
  qstSmallInt,          // 71
  qstFloat,             // 72 (parsers only: FLOAT yields qstNumeric)
  qstDate,              // 73
  qstTime,              // 74
  qstTimeStamp,         // 75
  qstDecimal,           // 76
  qstVarChar,           // 77
  qstNumeric,           // 78
  qstBoolean,           // 79
  qstMoney,             // 80
  qstBlob,              // 81
  qstExtract,           // 82
  qstYear,              // 83
  qstMonth,             // 84
  qstDay,               // 85
  qstHour,              // 86
  qstMinute,            // 87
  qstSecond,            // 88
  qstCurrentDate,       // 89
  qstCurrentTime,       // 90
  qstCurrentTimestamp,  // 91
  qstAll,               // 92
  qstExists,            // 93
  qstAny,               // 94
  qstSome,              // 95
  qstInsert,            // 96 clause keyword
  qstInto,              // 97
  qstValues,            // 98
  qstDelete,            // 99 clause keyword
  qstUpdate,            // 100 clause keyword
  qstSet,               // 101
  qstCreate,            // 102
  qstTable,             // 103
  qstAddWord,           // 104
  qstDrop,              // 105
  qstAlter,             // 106
  qstColumn,            // 107
  qstPrimaryKey,        // 108
  qstIndex,             // 109
  qstAutoInc,           // 110
  qstUnique,            // 111
  qstType,              // 112
  qstTo,                // 113
  qstTemporary,         // 114
};

inline constexpr int kQelSQLTokenCount = qstTemporary + 1;

// The enumerator's name ("qstFieldName"); "qst?" for an ordinal out of range.
std::string_view TokenTypeName(TQelSQLToken token);

// SELECT … FOR UPDATE, INSERT, DELETE, UPDATE: the keywords that open a section.
constexpr bool IsClauseKeyword(TQelSQLToken t) {
  return (t >= qstSelect && t <= qstForUpdate) || t == qstInsert || t == qstDelete || t == qstUpdate;
}

// A set of token types.
class TQelSQLTokenSet {
 public:
  constexpr TQelSQLTokenSet() = default;
  TQelSQLTokenSet(std::initializer_list<TQelSQLToken> tokens) {
    for (TQelSQLToken t : tokens) bits_.set(t);
  }
  bool Contains(TQelSQLToken t) const { return t < kQelSQLTokenCount && bits_.test(t); }
  void Include(TQelSQLToken t) { bits_.set(t); }
  void Exclude(TQelSQLToken t) { bits_.reset(t); }
  bool Empty() const { return bits_.none(); }
  bool operator==(const TQelSQLTokenSet&) const = default;

 private:
  std::bitset<kQelSQLTokenCount> bits_;
};

}  // namespace qel
