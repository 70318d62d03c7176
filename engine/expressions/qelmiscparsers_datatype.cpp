// TQelDataTypeParser: a type name with its size, scale and NOT NULL, for CAST
// and column definitions.
#include "expressions/qelmiscparsers_datatype.h"

#include "storage/qelconsts.h"

namespace qel {

bool TQelDataTypeParser::Execute(TQelParserOptions options, TParserStack* stack) {
  invalid_ = TQelSQLTokenSet{qstAutoInc};
  return TBaseParser::Execute(options, stack);
}

// A CHAR or VARCHAR written without a size gets size 1; every other type starts with size 0, and
// every type starts with scale 0.
void TQelDataTypeParser::SetDefaultsForDataType(TFieldType type) {
  scale_ = 0;
  field_size_ = type == ftString ? 1 : 0;
}

bool TQelDataTypeParser::IsSpecifiedType(TFieldType type) {
  return type == ftString || type == ftFloat || type == ftTime || (type >= ftBlob && type <= ftFmtMemo);
}

bool TQelDataTypeParser::TypeIncludesScale(TFieldType type) {
  return type == ftFloat || (type >= ftBlob && type <= ftFmtMemo);
}

// Accepts only a non-empty run of decimal digits, so a sign, a decimal point or a blank makes it
// false.
bool TQelDataTypeParser::ReadCount(const TParserToken* token, int32_t& value) {
  if (!token || token->Token != qstNumber || token->Text.empty()) return false;
  int64_t v = 0;
  for (char c : token->Text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // The bound is checked after each digit, so v stays far inside int64 and "2147483648" is
    // refused rather than wrapped.
    if (v > 2147483647) return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

bool TQelDataTypeParser::ParseDataType() {
  // These values stay as set here when the word turns out to be unknown or refused.
  scale_ = -1;
  field_size_ = 0;
  not_null_ = false;
  const TQelSQLToken word = CurrentTokenType();
  TFieldType type;
  switch (word) {
    case qstChar:
    case qstVarChar:
      type = ftString;
      break;
    case qstInt:
      type = ftInteger;
      break;
    case qstSmallInt:
      type = ftSmallint;
      break;
    case qstDate:
      type = ftDate;
      break;
    case qstTime:
      type = ftTime;
      break;
    case qstTimeStamp:
      type = ftDateTime;
      break;
    case qstDecimal:
    case qstNumeric:
      type = ftFloat;
      break;
    case qstBoolean:
      type = ftBoolean;
      break;
    case qstMoney:
      type = ftCurrency;
      break;
    case qstBlob:
      type = ftBlob;
      break;
    case qstAutoInc:
      type = ftAutoInc;
      break;
    default:
      SetError(ErrorPlaceToken(), SqelDataTypeUnknown);
      return false;
  }
  // The check runs on the token word, not on the mapped field type, so CHAR and VARCHAR can be
  // refused separately. An unmapped word has already been reported as unknown.
  if (invalid_.Contains(word)) {
    SetError(ErrorPlaceToken(), SqelDataTypeInvalid);
    return false;
  }
  data_type_ = type;
  SetDefaultsForDataType(type);
  NextToken();

  if (IsSpecifiedType(type)) {
    // Parentheses are optional: "CHAR 10" and "CHAR(10)" give the same size.
    const bool paren = CurrentTokenType() == qstLParen;
    if (paren) NextToken();
    if (CurrentTokenType() == qstNumber) {
      // A character type holds at least one byte: CHAR(0) is no size.
      if (!ReadCount(CurrentToken(), field_size_) || (type == ftString && field_size_ < 1)) {
        SetError(ErrorPlaceToken(), SqelDataTypeSpecErr);
        return false;
      }
      NextToken();
      // Only float and the large-value types read a scale. For "CHAR(10, 2)" the comma stays
      // current, so the closing-parenthesis check below reports a missing right parenthesis.
      if (TypeIncludesScale(type) && CurrentTokenType() == qstComma) {
        NextToken();
        if (!ReadCount(CurrentToken(), scale_)) {
          SetError(ErrorPlaceToken(), SqelDataypeScaleErr);
          return false;
        }
        NextToken();
        // The scale of a BLOB picks the subtype: BLOB(0, 1) becomes ftMemo. Any scale other than
        // 1, 3 or 5 keeps ftBlob, and scale_ keeps the number either way.
        if (type == ftBlob) {
          if (scale_ == 1)
            data_type_ = ftMemo;
          else if (scale_ == 3)
            data_type_ = ftFmtMemo;
          else if (scale_ == 5)
            data_type_ = ftGraphic;
        }
      }
    } else if (paren) {
      // An opening parenthesis with no number after it, as in "CHAR()", is a size error.
      SetError(ErrorPlaceToken(), SqelDataTypeSpecErr);
      return false;
    }
    if (paren) {
      if (CurrentTokenType() != qstRParen) {
        SetError(ErrorPlaceToken(), SqelRParenMissing);
        return false;
      }
      NextToken();
    }
  }

  // When constraints are not allowed, a NOT is left current for the caller.
  if (allow_constraints_ && CurrentTokenType() == qstNot) {
    NextToken();
    if (CurrentTokenType() != qstNull) {
      SetError(ErrorPlaceToken(), SqelInvalidToken);
      return false;
    }
    not_null_ = true;
    NextToken();
  }
  // This is also false when the base parser already held an error before this call.
  return !HasParseError();
}

}  // namespace qel
