// TVariant: one value of any of the kinds that field values, constants,
// parameters and expression results take.
//
// Empty ("unassigned") is the third truth value of conditions and is kept
// apart from Null (the SQL null value): neither carries a value.
//
// Kinds and what they hold:
//   varEmpty       nothing (unassigned)       varNull        nothing (SQL null)
//   varBoolean     bool                       varSmallint    int16
//   varWord        uint16                     varInteger     int32
//   varInt64       int64                      varDouble      double
//   varCurrency    TCurrency: int64 scaled by 10000 (4 decimals, exact)
//   varDate        TDateTime (double)         varString      UTF-8 text
//   varWideString  UTF-16 text                varArray       vector of TVariant
//
// Conversion rules (As..., VarAsType, and the operations below). "error" is
// EVariantError (an EConvertError) "Could not convert variant of type (<from>)
// into type (<to>)", or "Overflow while converting ..." when the value does
// not fit; nothing is ever undefined.
//   from \ to    Boolean         integers            Double/Date     Currency       String
//   Empty        false           0                   0               0              ""
//   Null         error           error               error           error          error
//   Boolean      itself          1 / 0               1 / 0; Date:    1 / 0          "True" / "False"
//                                                    error
//   integers     value <> 0      range-checked       exact (Int64    range-checked  decimal digits
//                                                    may round)
//   Double,Date  value <> 0      rounded to nearest, itself          rounded to     Double: shortest text
//   that
//                                ties to even;                       4 decimals,    reads back exactly ("."
//                                range-checked;                      ties to even;  decimal); Date:
//                                NaN/inf overflow                    range-checked  DateTimeToStr (fixed
//                                format)
//   Currency     value <> 0      rounded (ties to    value / 10000   itself         exact decimal, no
//   trailing
//                                even), checked                                     zeros: "12.5", "-0.0001"
//   String,      "true"/"false"  integer text        number text     decimal text   itself (WideString via
//   WideString   (any case), or  (also $hex, 0x-     ("." decimal);  (exact up to   UTF-8)
//                a number <> 0   hex) or number      Date: date and  4 decimals)
//                                text, rounded       time text
//   Array        error           error               error           error          error
// Blanks around number and date texts are ignored. VarToStr gives "" for
// Empty and Null and As String otherwise. VarAsType keeps Empty and Null as
// they are (there is no value to convert).
//
// Comparison (VarCompare; -1, 0, 1): Empty sorts before Null, Null before
// every value; Empty equals Empty and Null equals Null. Two texts compare by
// the soANSI order, case-sensitive (collation.h). Two numbers (Boolean as 0/1,
// integers, Currency, Double, Date) compare by value: integers, Booleans and
// Currency exactly, anything with a Double or Date as doubles (NaN above all,
// as CompareReals). A text against a number or a date is converted to the
// other side's kind (a Date side reads date text) and an unconvertible text
// is an error. Arrays are an error ("Invalid variant operation").
//
// Arithmetic (VarAdd, VarSub, VarMul, VarDiv, VarNeg): Empty in an operand
// gives Empty, else Null gives Null. Text + text concatenates (String unless
// both are WideString). Otherwise both sides are numbers (a text is read as a
// number, a Boolean as 0/1):
//   integers op integers -> Integer when it fits 32 bits and neither is
//                           Int64, else Int64; beyond 64 bits -> Double
//   Currency with integers or Currency -> Currency (overflow is an error)
//   Double with anything -> Double
//   Date + number, number + Date, Date - number -> Date; Date - Date -> Double;
//   any other use of a Date -> Double
//   VarDiv always divides as doubles (x / 0 gives +-inf or NaN as IEEE does).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"
#include "qelapi.h"

namespace qel {

class QEL_API EVariantError : public EConvertError {
 public:
  using EConvertError::EConvertError;
};

enum TVarType : uint8_t {
  varEmpty,
  varNull,
  varBoolean,
  varSmallint,
  varWord,
  varInteger,
  varInt64,
  varDouble,
  varCurrency,
  varDate,
  varString,
  varWideString,
  varArray
};

// A fixed-point amount: Scaled / 10000.
struct QEL_API TCurrency {
  int64_t Scaled = 0;
  friend bool operator==(TCurrency a, TCurrency b) { return a.Scaled == b.Scaled; }
};

constexpr int64_t kCurrencyScale = 10000;
// Raises EVariantError (overflow) when the value does not fit; NaN too.
QEL_API TCurrency DoubleToCurrency(double value);
QEL_API double CurrencyToDouble(TCurrency value);
QEL_API std::string CurrToStr(TCurrency value);
QEL_API bool TryStrToCurr(std::string_view text, TCurrency& value);

class QEL_API TVariant {
 public:
  TVariant() = default;  // Empty
  TVariant(bool v) : type_(varBoolean), i_(v ? 1 : 0) {}
  TVariant(int v) : type_(varInteger), i_(v) {}
  TVariant(long long v) : type_(varInt64), i_(v) {}
  TVariant(long v) : type_(varInt64), i_(v) {}
  TVariant(double v) : type_(varDouble), d_(v) {}
  TVariant(const char* v) : type_(varString), s_(v ? v : "") {}
  TVariant(std::string v) : type_(varString), s_(std::move(v)) {}
  TVariant(std::string_view v) : type_(varString), s_(v) {}
  TVariant(std::u16string v) : type_(varWideString), w_(std::move(v)) {}

  static TVariant Null();
  static TVariant FromSmallint(int16_t v);
  static TVariant FromWord(uint16_t v);
  static TVariant FromInteger(int32_t v);
  static TVariant FromInt64(int64_t v);
  static TVariant FromCurrency(TCurrency v);
  static TVariant FromDate(TDateTime v);
  static TVariant FromArray(std::vector<TVariant> items);

  TVarType VarType() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }

  // Conversions by the table above.
  bool AsBoolean() const;
  int16_t AsSmallint() const;
  uint16_t AsWord() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  TCurrency AsCurrency() const;
  TDateTime AsDateTime() const;
  std::string AsString() const;
  std::u16string AsWideString() const;

  // Array access: element count and elements (EVariantError for a non-array
  // or an index out of range).
  int ArrayCount() const;
  const TVariant& ArrayItem(int index) const;

  // Same kind and same value (arrays: same elements); NaN equals NaN here.
  friend bool operator==(const TVariant& a, const TVariant& b);
  friend bool operator!=(const TVariant& a, const TVariant& b) { return !(a == b); }

 private:
  [[noreturn]] void CannotConvert(TVarType to) const;
  [[noreturn]] void Overflow(TVarType to) const;
  int64_t IntegerIn(int64_t lo, int64_t hi, TVarType to) const;

  TVarType type_ = varEmpty;
  int64_t i_ = 0;  // Boolean, integers, Currency (scaled)
  double d_ = 0;   // Double, Date
  std::string s_;
  std::u16string w_;
  std::vector<TVariant> items_;
};

// The name of a kind: "Empty", "Null", "Boolean", "Smallint", "Word",
// "Integer", "Int64", "Double", "Currency", "Date", "String", "WideString",
// "Array".
QEL_API const char* VarTypeName(TVarType type);

inline TVarType VarType(const TVariant& v) {
  return v.VarType();
}
inline bool VarIsNull(const TVariant& v) {
  return v.IsNull();
}
inline bool VarIsEmpty(const TVariant& v) {
  return v.IsEmpty();
}
inline bool VarIsEmptyOrNull(const TVariant& v) {
  return v.IsEmpty() || v.IsNull();
}
inline bool VarIsArray(const TVariant& v) {
  return v.VarType() == varArray;
}
QEL_API bool VarIsNumeric(const TVariant& v);  // Boolean excluded; Date excluded
QEL_API bool VarIsStr(const TVariant& v);      // String or WideString

QEL_API TVariant VarArrayOf(std::initializer_list<TVariant> items);
// "" for Empty and Null, else AsString.
QEL_API std::string VarToStr(const TVariant& v);
QEL_API std::string VarToStrDef(const TVariant& v, std::string_view def);
QEL_API TVariant VarAsType(const TVariant& v, TVarType type);

QEL_API int VarCompare(const TVariant& a, const TVariant& b);
QEL_API bool VarEquals(const TVariant& a, const TVariant& b);  // VarCompare == 0

QEL_API TVariant VarAdd(const TVariant& a, const TVariant& b);
QEL_API TVariant VarSub(const TVariant& a, const TVariant& b);
QEL_API TVariant VarMul(const TVariant& a, const TVariant& b);
QEL_API TVariant VarDiv(const TVariant& a, const TVariant& b);
QEL_API TVariant VarNeg(const TVariant& a);

}  // namespace qel
