// TField and its typed descendants: reading and writing one column of the
// active record, validation and change events.
#include "platform/db/fields.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/db/blobfields.h"
#include "platform/db/dataset.h"
#include "platform/db/dbconsts.h"
#include "platform/rtl/collation.h"

namespace qel {

// ---------------------------------------------------------------------------
// TField

TField::TField(TComponent* owner) : TComponent(owner) {}

// Takes the field out of its dataset's Fields list so the list keeps no pointer to a destroyed
// field.
TField::~TField() {
  if (dataset_) dataset_->fields_.Remove(this);
}

// Every check runs before the field is detached: both datasets must be inactive, and the new one
// must have no field of that name. A raise therefore leaves the field in its old dataset.
void TField::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_) dataset_->CheckInactive();
  if (dataset) {
    dataset->CheckInactive();
    if (!field_name_.empty() && dataset->FindField(field_name_))
      DatabaseErrorFmt(SDuplicateFieldName, {field_name_}, dataset);
  }
  // Detach first, then attach. `dataset_` is null between the two steps, so it never points at a
  // dataset whose list lacks the field.
  if (dataset_) dataset_->fields_.Remove(this);
  dataset_ = nullptr;
  if (dataset) {
    dataset->fields_.Add(this);
    dataset_ = dataset;
  }
}

// The `other != this` test lets a field change only the case of its own name. Without a dataset,
// any name is accepted.
void TField::SetFieldName(const std::string& name) {
  if (name == field_name_) return;
  if (dataset_) {
    dataset_->CheckInactive();
    TField* other = dataset_->FindField(name);
    if (other && other != this) DatabaseErrorFmt(SDuplicateFieldName, {name}, dataset_);
  }
  field_name_ = name;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (kind == field_kind_) return;
  if (dataset_) dataset_->CheckInactive();
  field_kind_ = kind;
}

// Negative sizes are stored as 0.
void TField::SetSize(int size) {
  if (dataset_) dataset_->CheckInactive();
  size_ = std::max(0, size);
}

// The base has no native value: 0 bytes, as for the blob types.
int TField::GetDataSize() const {
  return 0;
}

int TField::GetIndex() const {
  return dataset_ ? dataset_->fields_.IndexOf(this) : -1;
}

// Clamps the target into the list. With 5 fields, SetIndex(99) moves the field to position 4 and
// SetIndex(-3) moves it to 0. deLayoutChange lets controls rebuild their columns, and it is sent
// only while the dataset is open.
void TField::SetIndex(int index) {
  if (!dataset_) return;
  const int count = dataset_->fields_.Count();
  index = std::clamp(index, 0, count - 1);
  dataset_->fields_.Move(GetIndex(), index);
  if (dataset_->GetActive()) dataset_->DataEvent(deLayoutChange, 0);
}

void TField::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  if (dataset_ && dataset_->GetActive()) dataset_->DataEvent(deLayoutChange, 0);
}

// Registers for free notification on the new lookup dataset and drops the registration on the old
// one, so Notification can clear the pointer when the lookup dataset is destroyed.
void TField::SetLookupDataSet(TDataSet* dataset) {
  if (lookup_dataset_ == dataset) return;
  if (dataset_) dataset_->CheckInactive();
  if (lookup_dataset_) lookup_dataset_->RemoveFreeNotification(this);
  lookup_dataset_ = dataset;
  if (dataset) dataset->FreeNotification(this);
}

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == lookup_dataset_) lookup_dataset_ = nullptr;
}

bool TField::GetCanModify() const {
  if (read_only_ || !dataset_ || !dataset_->GetActive()) return false;
  if (field_kind_ == fkCalculated || field_kind_ == fkLookup) return false;
  return dataset_->GetCanModify();
}

// A null buffer asks only whether a value is present; nothing is copied.
bool TField::GetIsNull() {
  return !GetData(nullptr);
}

// While OnValidate runs, reads return the pending value instead of the record. A pending nullptr
// means null, so the read returns false. Otherwise the dataset copies the value from the buffer of
// its current state.
bool TField::GetData(void* buffer) {
  if (validating_) {
    if (buffer && validate_buffer_) std::memcpy(buffer, validate_buffer_, static_cast<size_t>(GetDataSize()));
    return validate_buffer_ != nullptr;
  }
  if (!dataset_) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
  return dataset_->GetFieldData(this, buffer);
}

// A read-only field still takes writes in dsSetKey, dsFilter, dsCalcFields and dsInternalCalc. In
// any other state the write raises SFieldReadOnly before the dataset is reached.
void TField::SetData(const void* buffer) {
  if (!dataset_) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
  if (read_only_) {
    const TDataSetState state = dataset_->GetState();
    if (state != dsSetKey && state != dsFilter && state != dsCalcFields && state != dsInternalCalc)
      DatabaseErrorFmt(SFieldReadOnly, {GetDisplayName()}, dataset_);
  }
  dataset_->SetFieldData(this, buffer);
}

// With no handler, nothing is set. The Restore guard resets both members on every exit, including
// when OnValidate raises to reject the value, so later reads go back to the record.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  struct Restore {
    TField* field;
    ~Restore() {
      field->validating_ = false;
      field->validate_buffer_ = nullptr;
    }
  } restore{this};
  validating_ = true;
  validate_buffer_ = buffer;
  OnValidate(this);
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

// The field's address travels as the event's integer `info`, which is the form deFocusControl
// expects.
void TField::FocusControl() {
  if (dataset_ && dataset_->GetActive())
    dataset_->DataEvent(deFocusControl, reinterpret_cast<std::intptr_t>(this));
}

void TField::AccessError(const char* typeName) const {
  DatabaseErrorFmt(SFieldAccessError, {GetDisplayName(), typeName});
}

// `value` is not used: the message shows the field name and the allowed range.
void TField::RangeError(const std::string& value, const std::string& min, const std::string& max) const {
  (void)value;
  DatabaseErrorFmt(SFieldRangeError, {GetDisplayName(), min, max});
}

// The base accessors all raise SFieldAccessError with the requested type. AccessError never
// returns, so none of them needs a return value.
std::string TField::GetAsString() {
  AccessError("String");
}
void TField::SetAsString(const std::string&) {
  AccessError("String");
}
int TField::GetAsInteger() {
  AccessError("Integer");
}
void TField::SetAsInteger(int) {
  AccessError("Integer");
}
double TField::GetAsFloat() {
  AccessError("Float");
}
void TField::SetAsFloat(double) {
  AccessError("Float");
}
bool TField::GetAsBoolean() {
  AccessError("Boolean");
}
void TField::SetAsBoolean(bool) {
  AccessError("Boolean");
}
TDateTime TField::GetAsDateTime() {
  AccessError("DateTime");
}
void TField::SetAsDateTime(TDateTime) {
  AccessError("DateTime");
}
TVariant TField::GetAsVariant() {
  AccessError("Variant");
}
void TField::SetAsVariant(const TVariant&) {
  AccessError("Variant");
}

// ---------------------------------------------------------------------------
// TFields

TField* TFields::GetField(int index) const {
  // Checks bounds itself and raises EListError naming the bad index.
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  return list_[static_cast<size_t>(index)];
}

int TFields::IndexOf(const TField* field) const {
  const auto it = std::find(list_.begin(), list_.end(), field);
  return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

// A linear search without regard to case. It returns the first match.
TField* TFields::FindField(const std::string& name) const {
  for (TField* f : list_)
    if (AnsiSameText(f->GetFieldName(), name)) return f;
  return nullptr;
}

TField* TFields::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (!f) DatabaseErrorFmt(SFieldNotFound, {name}, dataset_);
  return f;
}

void TFields::Add(TField* field) {
  list_.push_back(field);
}

// Removes every occurrence. A field not in the list leaves it unchanged.
void TFields::Remove(TField* field) {
  list_.erase(std::remove(list_.begin(), list_.end(), field), list_.end());
}

// `from` < 0 (a field not in the list) does nothing. The erase shifts later items, so `to` is the
// final position: [A,B,C] with Move(0,2) becomes [B,C], then [B,C,A].
void TFields::Move(int from, int to) {
  if (from < 0 || from == to) return;
  TField* f = list_[static_cast<size_t>(from)];
  list_.erase(list_.begin() + from);
  list_.insert(list_.begin() + to, f);
}

// ---------------------------------------------------------------------------
// TStringField

TStringField::TStringField(TComponent* owner) : TField(owner) {
  // A new string field takes Size 20, so its DataSize is 21.
  SetDataType(ftString);
  SetSize(20);
}

// The buffer is one byte longer than DataSize and zero-filled, so the text always ends in a 0
// byte. With Size 5 and stored bytes "hello", strnlen stops at 5. A null value reads as "".
std::string TStringField::GetAsString() {
  std::vector<char> buffer(static_cast<size_t>(GetDataSize()) + 1, '\0');
  if (!GetData(buffer.data())) return {};
  // The value ends at its 0 byte, and never goes past the declared size.
  const size_t limit = static_cast<size_t>(GetSize());
  return std::string(buffer.data(), strnlen(buffer.data(), limit));
}

// Length is measured in bytes. The buffer is DataSize zero bytes, so "abc" with Size 20 is written
// as 3 text bytes and 18 zeros. "" writes all zeros, an empty text rather than null.
void TStringField::SetAsString(const std::string& value) {
  if (value.size() > static_cast<size_t>(GetSize()))
    DatabaseErrorFmt(SFieldValueTooLong, {GetDisplayName(), static_cast<int>(value.size()), GetSize()});
  std::vector<char> buffer(static_cast<size_t>(GetDataSize()), '\0');
  std::memcpy(buffer.data(), value.data(), value.size());
  SetData(buffer.data());
}

// Parses into 64 bits, then checks the int range, so "3000000000" raises SInvalidIntegerValue
// rather than wrapping.
int TStringField::GetAsInteger() {
  const std::string text = GetAsString();
  long long value = 0;
  if (!TryStrToInt(Trim(text), value) || value < std::numeric_limits<int>::min() ||
      value > std::numeric_limits<int>::max())
    throw EConvertError(Format(SInvalidIntegerValue, {GetDisplayName()}));
  return static_cast<int>(value);
}

double TStringField::GetAsFloat() {
  const std::string text = GetAsString();
  double value = 0;
  if (!TryStrToFloat(Trim(text), value)) throw EConvertError(Format(SInvalidFloatValue, {GetDisplayName()}));
  return value;
}

// Only the first character after trimming counts: "yes" and "10" read true, "no" and "" read
// false.
bool TStringField::GetAsBoolean() {
  const std::string text = Trim(GetAsString());
  if (text.empty()) return false;
  const char c = text[0];
  return c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == '1';
}

TDateTime TStringField::GetAsDateTime() {
  const std::string text = GetAsString();
  TDateTime value = 0;
  if (!TryStrToDateTime(text, value)) throw EConvertError(Format(SInvalidDateTimeValue, {GetDisplayName()}));
  return value;
}

void TStringField::SetAsDateTime(TDateTime value) {
  SetAsString(DateTimeToStr(value));
}

TVariant TStringField::GetAsVariant() {
  return GetIsNull() ? TVariant::Null() : TVariant(GetAsString());
}

void TStringField::SetAsVariant(const TVariant& value) {
  if (VarIsEmptyOrNull(value))
    Clear();
  else
    SetAsString(value.AsString());
}

// ---------------------------------------------------------------------------
// TIntegerField and the other integer fields

TIntegerField::TIntegerField(TComponent* owner) : TField(owner) {
  SetDataType(ftInteger);
}

// ftInteger and ftAutoInc take the 4-byte branch.
int TIntegerField::GetDataSize() const {
  return (GetDataType() == ftSmallint || GetDataType() == ftWord) ? 2 : 4;
}

// Smallint -32768..32767, Word 0..65535, else the full signed 32-bit range.
long long TIntegerField::TypeMin() const {
  switch (GetDataType()) {
    case ftSmallint:
      return std::numeric_limits<std::int16_t>::min();
    case ftWord:
      return 0;
    default:
      return std::numeric_limits<std::int32_t>::min();
  }
}

long long TIntegerField::TypeMax() const {
  switch (GetDataType()) {
    case ftSmallint:
      return std::numeric_limits<std::int16_t>::max();
    case ftWord:
      return std::numeric_limits<std::uint16_t>::max();
    default:
      return std::numeric_limits<std::int32_t>::max();
  }
}

// A 4-byte buffer holds the largest native value. Each branch widens with the type's own sign, so
// a Word of 65535 reads as 65535, not -1.
bool TIntegerField::GetValue(long long& value) {
  std::uint8_t buffer[4] = {};
  if (!GetData(buffer)) return false;
  switch (GetDataType()) {
    case ftSmallint: {
      std::int16_t v;
      std::memcpy(&v, buffer, 2);
      value = v;
      break;
    }
    case ftWord: {
      std::uint16_t v;
      std::memcpy(&v, buffer, 2);
      value = v;
      break;
    }
    default: {
      std::int32_t v;
      std::memcpy(&v, buffer, 4);
      value = v;
      break;
    }
  }
  return true;
}

std::string TIntegerField::GetAsString() {
  long long value = 0;
  return GetValue(value) ? IntToStr(value) : std::string();
}

// The type range is checked here on the 64-bit value, before the cast to int could wrap one such
// as 5000000000. SetAsInteger then applies MinValue/MaxValue.
void TIntegerField::SetAsString(const std::string& value) {
  const std::string text = Trim(value);
  if (text.empty()) {
    Clear();
    return;
  }
  long long v = 0;
  if (!TryStrToInt(text, v)) throw EConvertError(Format(SInvalidIntegerValue, {GetDisplayName()}));
  if (v < TypeMin() || v > TypeMax()) RangeError(text, IntToStr(TypeMin()), IntToStr(TypeMax()));
  SetAsInteger(static_cast<int>(v));
}

int TIntegerField::GetAsInteger() {
  long long value = 0;
  return GetValue(value) ? static_cast<int>(value) : 0;
}

// MinValue/MaxValue can only narrow the type's range. A Word field with MinValue 1 and MaxValue
// 100 accepts 1..100, and setting 0 raises SFieldRangeError with "1" and "100".
void TIntegerField::SetAsInteger(int value) {
  long long lo = TypeMin();
  long long hi = TypeMax();
  if (min_value_ != 0 || max_value_ != 0) {
    lo = std::max(lo, static_cast<long long>(min_value_));
    hi = std::min(hi, static_cast<long long>(max_value_));
  }
  if (value < lo || value > hi) RangeError(IntToStr(value), IntToStr(lo), IntToStr(hi));
  // After the range check, the narrowing casts below cannot change the value.
  std::uint8_t buffer[4] = {};
  switch (GetDataType()) {
    case ftSmallint: {
      const auto v = static_cast<std::int16_t>(value);
      std::memcpy(buffer, &v, 2);
      break;
    }
    case ftWord: {
      const auto v = static_cast<std::uint16_t>(value);
      std::memcpy(buffer, &v, 2);
      break;
    }
    default: {
      const auto v = static_cast<std::int32_t>(value);
      std::memcpy(buffer, &v, 4);
      break;
    }
  }
  SetData(buffer);
}

// The bounds are widened by 0.5 so values that round into range pass. For a Smallint, 32767.4 is
// stored as 32767 and 32767.5 is rejected. -32768.5 passes this test but llround gives -32769,
// which SetAsInteger then rejects. NaN and infinities are refused before llround.
void TIntegerField::SetAsFloat(double value) {
  if (!std::isfinite(value) || value < static_cast<double>(TypeMin()) - 0.5 ||
      value >= static_cast<double>(TypeMax()) + 0.5)
    RangeError(FloatToStr(value), IntToStr(TypeMin()), IntToStr(TypeMax()));
  SetAsInteger(static_cast<int>(std::llround(value)));
}

TVariant TIntegerField::GetAsVariant() {
  long long value = 0;
  return GetValue(value) ? TVariant(static_cast<int>(value)) : TVariant::Null();
}

// Null and Empty clear the field. Other values are read as 64 bits and range-checked before the
// narrowing cast.
void TIntegerField::SetAsVariant(const TVariant& value) {
  if (VarIsEmptyOrNull(value)) {
    Clear();
    return;
  }
  const std::int64_t v = value.AsInt64();
  if (v < TypeMin() || v > TypeMax()) RangeError(IntToStr(v), IntToStr(TypeMin()), IntToStr(TypeMax()));
  SetAsInteger(static_cast<int>(v));
}

TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner) {
  SetDataType(ftSmallint);
}

TWordField::TWordField(TComponent* owner) : TIntegerField(owner) {
  SetDataType(ftWord);
}

TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner) {
  SetDataType(ftAutoInc);
}

// ---------------------------------------------------------------------------
// TFloatField, TCurrencyField

TFloatField::TFloatField(TComponent* owner) : TField(owner) {
  SetDataType(ftFloat);
}

// A null value reads as 0.
double TFloatField::GetAsFloat() {
  double value = 0;
  return GetData(&value) ? value : 0;
}

// NaN and infinities are always rejected. With MinValue and MaxValue both 0 there is no further
// limit; otherwise the value must lie in MinValue..MaxValue, both ends included.
void TFloatField::SetAsFloat(double value) {
  if (!std::isfinite(value)) RangeError(FloatToStr(value), FloatToStr(-HUGE_VAL), FloatToStr(HUGE_VAL));
  if ((min_value_ != 0 || max_value_ != 0) && (value < min_value_ || value > max_value_))
    RangeError(FloatToStr(value), FloatToStr(min_value_), FloatToStr(max_value_));
  SetData(&value);
}

std::string TFloatField::GetAsString() {
  double value = 0;
  return GetData(&value) ? FloatToStr(value) : std::string();
}

void TFloatField::SetAsString(const std::string& value) {
  const std::string text = Trim(value);
  if (text.empty()) {
    Clear();
    return;
  }
  double v = 0;
  if (!TryStrToFloat(text, v)) throw EConvertError(Format(SInvalidFloatValue, {GetDisplayName()}));
  SetAsFloat(v);
}

// std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3. A null value reads as 0.
int TFloatField::GetAsInteger() {
  const double value = std::round(GetAsFloat());
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    RangeError(FloatToStr(value), IntToStr(std::numeric_limits<int>::min()),
               IntToStr(std::numeric_limits<int>::max()));
  return static_cast<int>(value);
}

TVariant TFloatField::GetAsVariant() {
  double value = 0;
  return GetData(&value) ? TVariant(value) : TVariant::Null();
}

void TFloatField::SetAsVariant(const TVariant& value) {
  if (VarIsEmptyOrNull(value))
    Clear();
  else
    SetAsFloat(value.AsFloat());
}

// Keeps the 8-byte double format of TFloatField and only sets the currency flag.
TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner) {
  SetDataType(ftCurrency);
  SetCurrency(true);
}

// ---------------------------------------------------------------------------
// TBooleanField

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) {
  SetDataType(ftBoolean);
}

// Any nonzero byte reads true. Null reads false.
bool TBooleanField::GetAsBoolean() {
  std::uint8_t value = 0;
  return GetData(&value) && value != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  const std::uint8_t byte = value ? 1 : 0;
  SetData(&byte);
}

std::string TBooleanField::GetAsString() {
  std::uint8_t value = 0;
  if (!GetData(&value)) return {};
  return value != 0 ? "True" : "False";
}

// Trims and lowercases first, so " YES " sets true.
void TBooleanField::SetAsString(const std::string& value) {
  const std::string text = LowerCase(Trim(value));
  if (text.empty()) {
    Clear();
  } else if (text == "true" || text == "t" || text == "yes" || text == "y" || text == "1") {
    SetAsBoolean(true);
  } else if (text == "false" || text == "f" || text == "no" || text == "n" || text == "0") {
    SetAsBoolean(false);
  } else {
    throw EConvertError(Format(SInvalidBoolValue, {GetDisplayName()}));
  }
}

TVariant TBooleanField::GetAsVariant() {
  std::uint8_t value = 0;
  return GetData(&value) ? TVariant(value != 0) : TVariant::Null();
}

void TBooleanField::SetAsVariant(const TVariant& value) {
  if (VarIsEmptyOrNull(value))
    Clear();
  else
    SetAsBoolean(value.AsBoolean());
}

// ---------------------------------------------------------------------------
// TDateTimeField, TDateField, TTimeField

namespace {
// The text of a date-time field, or "" and false when the text is blank.
bool ReadDateText(const std::string& value, std::string& text) {
  text = Trim(value);
  return !text.empty();
}
}  // namespace

TDateTimeField::TDateTimeField(TComponent* owner) : TField(owner) {
  SetDataType(ftDateTime);
}

// The stored millisecond count is rounded to a whole number before conversion. 1899-12-30 at
// midnight is stored as 693594 × 86400000 = 59926521600000.
TDateTime TDateTimeField::GetAsDateTime() {
  double msecs = 0;
  if (!GetData(&msecs)) return 0;
  return TimeStampToDateTime(MSecsToTimeStamp(static_cast<std::int64_t>(std::llround(msecs))));
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
  const double msecs = static_cast<double>(TimeStampToMSecs(DateTimeToTimeStamp(value)));
  SetData(&msecs);
}

std::string TDateTimeField::GetAsString() {
  return GetIsNull() ? std::string() : DateTimeToStr(GetAsDateTime());
}

// Only conversion errors are replaced, with a message naming the field. Other exceptions pass
// through unchanged.
void TDateTimeField::SetAsString(const std::string& value) {
  std::string text;
  if (!ReadDateText(value, text)) {
    Clear();
    return;
  }
  TDateTime v = 0;
  try {
    v = StrToDateTime(text);
  } catch (const EConvertError&) {
    throw EConvertError(Format(SInvalidDateTimeValue, {GetDisplayName()}));
  }
  SetAsDateTime(v);
}

TVariant TDateTimeField::GetAsVariant() {
  return GetIsNull() ? TVariant::Null() : TVariant::FromDate(GetAsDateTime());
}

void TDateTimeField::SetAsVariant(const TVariant& value) {
  if (VarIsEmptyOrNull(value))
    Clear();
  else
    SetAsDateTime(value.AsDateTime());
}

TDateField::TDateField(TComponent* owner) : TDateTimeField(owner) {
  SetDataType(ftDate);
}

// Builds a time stamp with Time 0, so the result is midnight of the stored day.
TDateTime TDateField::GetAsDateTime() {
  std::int32_t days = 0;
  if (!GetData(&days)) return 0;
  return TimeStampToDateTime(TTimeStamp{0, days});
}

// Only the Date part of the time stamp is stored, so the time of day is dropped.
void TDateField::SetAsDateTime(TDateTime value) {
  const std::int32_t days = DateTimeToTimeStamp(value).Date;
  SetData(&days);
}

std::string TDateField::GetAsString() {
  return GetIsNull() ? std::string() : DateToStr(GetAsDateTime());
}

void TDateField::SetAsString(const std::string& value) {
  std::string text;
  if (!ReadDateText(value, text)) {
    Clear();
    return;
  }
  TDateTime v = 0;
  try {
    v = StrToDate(text);
  } catch (const EConvertError&) {
    throw EConvertError(Format(SInvalidDateTimeValue, {GetDisplayName()}));
  }
  SetAsDateTime(v);
}

TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner) {
  SetDataType(ftTime);
}

// DateDelta as the date puts the stored time on TDateTime day 0.
TDateTime TTimeField::GetAsDateTime() {
  std::int32_t msecs = 0;
  if (!GetData(&msecs)) return 0;
  return TimeStampToDateTime(TTimeStamp{msecs, DateDelta});
}

// Only the Time part is stored, so the date is dropped.
void TTimeField::SetAsDateTime(TDateTime value) {
  const std::int32_t msecs = DateTimeToTimeStamp(value).Time;
  SetData(&msecs);
}

std::string TTimeField::GetAsString() {
  return GetIsNull() ? std::string() : TimeToStr(GetAsDateTime());
}

void TTimeField::SetAsString(const std::string& value) {
  std::string text;
  if (!ReadDateText(value, text)) {
    Clear();
    return;
  }
  TDateTime v = 0;
  try {
    v = StrToTime(text);
  } catch (const EConvertError&) {
    throw EConvertError(Format(SInvalidDateTimeValue, {GetDisplayName()}));
  }
  SetAsDateTime(v);
}

// ---------------------------------------------------------------------------

TField* NewFieldOfType(TFieldType type, TComponent* owner, const std::string& name) {
  // ftUnknown and any type without a case here raise SUnknownFieldType with `name`. The new field
  // belongs to `owner` and is not yet attached to any dataset.
  switch (type) {
    case ftString:
      return new TStringField(owner);
    case ftSmallint:
      return new TSmallintField(owner);
    case ftInteger:
      return new TIntegerField(owner);
    case ftWord:
      return new TWordField(owner);
    case ftBoolean:
      return new TBooleanField(owner);
    case ftFloat:
      return new TFloatField(owner);
    case ftCurrency:
      return new TCurrencyField(owner);
    case ftAutoInc:
      return new TAutoIncField(owner);
    case ftDate:
      return new TDateField(owner);
    case ftTime:
      return new TTimeField(owner);
    case ftDateTime:
      return new TDateTimeField(owner);
    case ftBlob:
      return new TBlobField(owner);
    case ftMemo:
      return new TMemoField(owner);
    case ftGraphic:
      return new TGraphicField(owner);
    case ftFmtMemo:
      return new TFmtMemoField(owner);
    default:
      DatabaseErrorFmt(SUnknownFieldType, {name});
  }
}

}  // namespace qel
