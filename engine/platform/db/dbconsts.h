// The dataset framework's own error texts and the routines that raise them.
//
// These are the texts of the framework's state and field errors (the engine's
// numbered errors live with the engine). Every one is raised as EDatabaseError
// through DatabaseError, which puts "<component name>: " in front when the
// component has a name. Texts with %s/%d are Format patterns.
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/rtl/sysutils.h"
#include "qelapi.h"

namespace qel {

class TComponent;

// Dataset state.
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SBookmarkNotFound = "Bookmark not found";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SDataSourceFixed = "Operation not allowed in a fixed data source link";

// Fields.
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
// The texts of rejected values name the field and never carry the value
// (it may be a secret the user typed or a value of another record).
inline constexpr const char* SFieldRangeError =
    "The value given for field '%s' is out of range. The allowed range is %s to %s";
inline constexpr const char* SFieldValueTooLong =
    "Value of field '%s' is %d bytes long; the field holds at most %d bytes";
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* SFieldNameMissing = "Field name missing";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SInvalidIntegerValue =
    "The value given for field '%s' is not a valid integer value";
inline constexpr const char* SInvalidFloatValue =
    "The value given for field '%s' is not a valid floating point value";
inline constexpr const char* SInvalidBoolValue =
    "The value given for field '%s' is not a valid boolean value";
inline constexpr const char* SInvalidDateTimeValue =
    "The value given for field '%s' is not a valid date and time";
inline constexpr const char* SLookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* SFieldValueCount = "Number of values (%d) does not match number of fields (%d)";
inline constexpr const char* SNotBlobField = "Field '%s' is not a blob field";
inline constexpr const char* SUnknownFieldType = "Field '%s' is of an unknown type";

// Definitions and parameters.
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
inline constexpr const char* SDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";

// Raises EDatabaseError with `message`, prefixed by "<name>: " when
// `component` is given and has a name.
[[noreturn]] QEL_API void DatabaseError(std::string_view message, const TComponent* component = nullptr);

// Raises EDatabaseError with Format(fmt, args), prefixed as DatabaseError does.
[[noreturn]] QEL_API void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<FormatArg> args,
                                           const TComponent* component = nullptr);

}  // namespace qel
