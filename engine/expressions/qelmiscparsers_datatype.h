// TQelDataTypeParser: reads a type name with its optional size, scale and
// NOT NULL constraint, for CAST and for column definitions.
//
//   type word                      field type   takes a size
//   CHAR, CHARACTER, VARCHAR       ftString     yes (default size 1)
//   INT, INTEGER                   ftInteger
//   SMALLINT                       ftSmallint
//   DATE / TIME                    ftDate / ftTime (TIME takes a size)
//   TIMESTAMP, DATETIME            ftDateTime
//   DECIMAL, NUMERIC, FLOAT        ftFloat      yes, and a scale
//   BOOLEAN / MONEY                ftBoolean / ftCurrency
//   BLOB                           ftBlob       yes, and a subtype: 1 ftMemo, 3 ftFmtMemo, 5 ftGraphic
//   AUTOINC                        ftAutoInc
// Size forms: "(n)", "(n, s)", or "n" without parentheses.
// Errors (first wins, at the current token): "Unknown Datatype", "Data type
// is invalid" (a word in InvalidDataTypes), "Data type length/precision not
// specified", "Data type scale invalid", "Missing Right Parenthesis",
// "Invalid token" (NOT without NULL, when constraints are allowed).
#pragma once

#include <cstdint>

#include "expressions/qelbaseparser.h"
#include "platform/db/fieldtypes.h"

namespace qel {

class TQelDataTypeParser : public TBaseParser {
 public:
  // Resets InvalidDataTypes to {qstAutoInc}, then starts the base parser.
  bool Execute(TQelParserOptions options, TParserStack* stack) override;
  // Parses from the current token; the token after the type stays current.
  bool ParseDataType();

  void SetInvalidDataTypes(const TQelSQLTokenSet& set) { invalid_ = set; }
  void SetAllowConstraints(bool b) { allow_constraints_ = b; }
  void SetDataType(TFieldType t) { data_type_ = t; }
  void SetFieldSize(int32_t n) { field_size_ = n; }
  void SetScale(int32_t n) { scale_ = n; }
  void SetNotNull(bool b) { not_null_ = b; }
  // Scale 0; FieldSize 1 for strings, 0 otherwise.
  void SetDefaultsForDataType(TFieldType type);
  // Types that take a size: string, float, time and the large-value types.
  static bool IsSpecifiedType(TFieldType type);
  // Types that take a scale: float and the large-value types.
  static bool TypeIncludesScale(TFieldType type);

  TFieldType GetDataType() const { return data_type_; }
  int32_t GetFieldSize() const { return field_size_; }
  int32_t GetScale() const { return scale_; }
  bool GetNotNull() const { return not_null_; }

 private:
  // A non-negative integer token (at most 2147483647).
  static bool ReadCount(const TParserToken* token, int32_t& value);

  TQelSQLTokenSet invalid_{qstAutoInc};
  TFieldType data_type_ = ftUnknown;
  int32_t field_size_ = 0;
  int32_t scale_ = -1;
  bool not_null_ = false;
  bool allow_constraints_ = false;
};

}  // namespace qel
