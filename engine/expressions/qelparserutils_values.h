// Value rules of the expression layer over TVariant: construction, tests and
// conversions used by the parser, the operator evaluator and the evaluator.
//
// Conversion rules (where the variant type alone does not decide):
//   - to a number: booleans are 0/1 (true = -1 is not used), strings are read
//     with "." as decimal separator (EConvertError when they are not numbers),
//     dates are their day numbers;
//   - to a boolean: numbers are true when non-zero; strings "true"/"false"
//     (any case) or a number;
//   - to text: integers in decimal, floats in their shortest exact form,
//     booleans "True"/"False", dates in the fixed date-time format.
// Ordering (VarCompareValues): Null (and unassigned) before every value;
// numbers, booleans and dates numerically; two strings by byte order; a string
// against a number or date compares as a number when it reads as one, else as text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/db/fieldtypes.h"
#include "platform/rtl/variant.h"

namespace qel {

TVariant VarNullValue();
TVariant VarEmptyValue();
TVariant VarFromBool(bool b);
TVariant VarFromInt(int64_t i);
TVariant VarFromFloat(double d);
TVariant VarFromCurrency(double d);
TVariant VarFromDate(double d);
TVariant VarFromString(std::string s);

bool VarIsNullValue(const TVariant& v);
bool VarIsEmptyValue(const TVariant& v);
bool VarIsStringValue(const TVariant& v);
bool VarIsBoolValue(const TVariant& v);
bool VarIsNumberValue(const TVariant& v);  // integers, floats, currency
bool VarIsDateValue(const TVariant& v);

bool VarToBool(const TVariant& v);
int64_t VarToInt(const TVariant& v);
double VarToFloat(const TVariant& v);
double VarToDateTime(const TVariant& v);
std::string VarToText(const TVariant& v);

// A date-time number that names a day of the years 1 to 9999.
bool IsValidDateTimeValue(double d);

// -1, 0, 1. Null and unassigned order before every value and equal each other.
int VarCompareValues(const TVariant& a, const TVariant& b);
// Same variant type and equal value.
bool VarSameValue(const TVariant& a, const TVariant& b);

// The value converted to the variant type of a stored field type (Null stays
// Null): strings, 32-bit integers, booleans, doubles, currency, dates. Raises
// EConvertError for values that do not fit (a text that is no number, a
// number beyond the dates of the years 1 to 9999).
TVariant VarConvertToFieldType(const TVariant& v, TFieldType type);

}  // namespace qel
