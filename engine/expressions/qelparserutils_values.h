// Value rules of the expression layer over TVariant: construction, tests and
// conversions used by the parser, the operator evaluator and the evaluator.
//
// The conversions are the variant's own (platform/rtl/variant.h); they raise
// EConvertError (EVariantError) for values that do not convert or fit.
// Ordering (VarCompareValues): Null and unassigned before every value and
// equal to each other; other values by the variant comparison (numbers and
// dates by value, texts in the soANSI order, a text against a number read as
// a number).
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
