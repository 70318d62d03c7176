// TField and its descendants: typed access to one column of a dataset.
//
// A field holds no value. Every read goes through TDataSet::GetFieldData and
// every write through TDataSet::SetFieldData, which use the record buffer of
// the dataset's current state; so a field shows the active record in
// dsBrowse, the edited record in dsEdit, the record under test in dsFilter and
// so on. The one exception is OnValidate: while it runs, the field reads the
// value about to be written.
//
// Native value formats (the bytes GetFieldData/SetFieldData exchange; DataSize
// bytes each):
//   ftString            Size + 1   the text's bytes, then 0 bytes (Size = longest text in bytes);
//                                  a writer never fills more than DataSize bytes
//   ftSmallint          2          signed 16-bit
//   ftWord              2          unsigned 16-bit
//   ftInteger, ftAutoInc 4         signed 32-bit
//   ftBoolean           1          0 false, 1 true
//   ftFloat, ftCurrency 8          double
//   ftDate              4          signed 32-bit TTimeStamp.Date (1 = 1 Jan 0001, 693594 = 30 Dec 1899)
//   ftTime              4          signed 32-bit TTimeStamp.Time (milliseconds since midnight)
//   ftDateTime          8          double: TimeStampToMSecs of the time stamp (Date * 86400000 + Time)
//   blob types          0          no native value: read and written through CreateBlobStream
// Calculated and lookup fields use the same formats in the calculated-field
// area of a record buffer, at their Offset: one has-value byte, then the value.
#pragma once

#include <string>
#include <vector>

#include "platform/db/dbtypes.h"
#include "platform/db/fieldtypes.h"
#include "platform/rtl/component.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/variant.h"
#include "qelapi.h"

namespace qel {

class TDataSet;

class QEL_API TField : public TComponent {
 public:
  explicit TField(TComponent* owner = nullptr);
  ~TField() override;

  TDataSet* GetDataSet() const { return dataset_; }
  // Adds the field to `dataset`'s Fields (removing it from its previous one).
  // REQUIRES: both datasets inactive (SDataSetOpen); no other field of that
  // name in the new dataset (SDuplicateFieldName).
  void SetDataSet(TDataSet* dataset);

  const std::string& GetFieldName() const { return field_name_; }
  void SetFieldName(const std::string& name);
  // The field's number in the dataset's FieldDefs (from 1); 0 when unbound,
  // -1 for calculated and lookup fields.
  int GetFieldNo() const { return field_no_; }
  TFieldKind GetFieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind kind);
  bool GetCalculated() const { return field_kind_ == fkCalculated; }
  void SetCalculated(bool value) { SetFieldKind(value ? fkCalculated : fkData); }
  bool GetLookup() const { return field_kind_ == fkLookup; }
  void SetLookup(bool value) { SetFieldKind(value ? fkLookup : fkData); }
  TFieldType GetDataType() const { return data_type_; }
  // Declared size: bytes of text for strings, 0 for most other types.
  int GetSize() const { return size_; }
  void SetSize(int size);
  // Bytes of the native value (see the table above).
  virtual int GetDataSize() const;
  // Place in the calculated-field area (calculated and lookup fields).
  int GetOffset() const { return offset_; }
  // Position in the dataset's Fields.
  int GetIndex() const;
  void SetIndex(int index);

  const std::string& GetDisplayLabel() const { return display_label_; }
  void SetDisplayLabel(const std::string& label) { display_label_ = label; }
  // DisplayLabel when set, else FieldName.
  std::string GetDisplayName() const { return display_label_.empty() ? field_name_ : display_label_; }
  bool GetVisible() const { return visible_; }
  void SetVisible(bool value);
  bool GetReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  bool GetRequired() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  const std::string& GetDefaultExpression() const { return default_expression_; }
  void SetDefaultExpression(const std::string& text) { default_expression_ = text; }
  // True when the field may be written now: data or internal field, not
  // read-only, the dataset open and modifiable.
  bool GetCanModify() const;
  virtual bool IsBlob() const { return false; }

  // Lookup definition: the value of LookupResultField of the LookupDataSet
  // record whose LookupKeyFields equal this dataset's KeyFields.
  TDataSet* GetLookupDataSet() const { return lookup_dataset_; }
  void SetLookupDataSet(TDataSet* dataset);
  const std::string& GetKeyFields() const { return key_fields_; }
  void SetKeyFields(const std::string& names) { key_fields_ = names; }
  const std::string& GetLookupKeyFields() const { return lookup_key_fields_; }
  void SetLookupKeyFields(const std::string& names) { lookup_key_fields_ = names; }
  const std::string& GetLookupResultField() const { return lookup_result_field_; }
  void SetLookupResultField(const std::string& name) { lookup_result_field_ = name; }

  // --- values; the base raises SFieldAccessError for each ---
  virtual bool GetIsNull();
  virtual std::string GetAsString();
  virtual void SetAsString(const std::string& value);
  virtual int GetAsInteger();
  virtual void SetAsInteger(int value);
  virtual double GetAsFloat();
  virtual void SetAsFloat(double value);
  virtual double GetAsCurrency() { return GetAsFloat(); }
  virtual void SetAsCurrency(double value) { SetAsFloat(value); }
  virtual bool GetAsBoolean();
  virtual void SetAsBoolean(bool value);
  virtual TDateTime GetAsDateTime();
  virtual void SetAsDateTime(TDateTime value);
  // The value as a variant: Null when null, else the field's natural kind
  // (String, Integer, Double, Boolean, Date). Setting Null or Empty clears;
  // other values are converted by the variant rules (EVariantError when they
  // cannot be) and then go through the typed setter.
  virtual TVariant GetAsVariant();
  virtual void SetAsVariant(const TVariant& value);
  TVariant GetValue() { return GetAsVariant(); }
  void SetValue(const TVariant& value) { SetAsVariant(value); }
  // The text shown to a user: AsString here.
  virtual std::string GetDisplayText() { return GetAsString(); }
  // Sets the field to null.
  virtual void Clear() { SetData(nullptr); }
  // Asks the data-aware controls to focus this field's control (deFocusControl).
  void FocusControl();

  // --- native access ---
  // Copies the native value into `buffer` (DataSize bytes; may be nullptr)
  // and returns false when the value is null or there is no record.
  bool GetData(void* buffer);
  // Writes a native value (nullptr = null) through the dataset.
  // REQUIRES: a dataset (SDataSetMissing); not read-only unless the dataset is
  // in dsSetKey, dsFilter, dsCalcFields or dsInternalCalc (SFieldReadOnly).
  void SetData(const void* buffer);
  // Calls OnValidate with `buffer` as the field's value; a descendant's
  // SetFieldData calls it before storing the value.
  void Validate(const void* buffer);
  // Calls OnChange (sent by the dataset with deFieldChange).
  void Change();

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;

  // Forgets a lookup dataset that is being destroyed.
  void Notification(TComponent* component, TOperation operation) override;

 protected:
  // Descendants fix their type in their constructor.
  void SetDataType(TFieldType type) { data_type_ = type; }
  [[noreturn]] void AccessError(const char* typeName) const;
  [[noreturn]] void RangeError(const std::string& value, const std::string& min,
                               const std::string& max) const;

 private:
  friend class TDataSet;
  friend class TFields;

  TDataSet* dataset_ = nullptr;
  std::string field_name_;
  int field_no_ = 0;
  TFieldKind field_kind_ = fkData;
  TFieldType data_type_ = ftUnknown;
  int size_ = 0;
  int offset_ = 0;
  std::string display_label_;
  bool visible_ = true;
  bool read_only_ = false;
  bool required_ = false;
  std::string default_expression_;
  TDataSet* lookup_dataset_ = nullptr;
  std::string key_fields_;
  std::string lookup_key_fields_;
  std::string lookup_result_field_;
  // While OnValidate runs: the value being validated.
  bool validating_ = false;
  const void* validate_buffer_ = nullptr;
};

// The fields of one dataset in order. Holds references only: a field belongs
// to its owner component (the dataset for fields it created itself).
class QEL_API TFields {
 public:
  explicit TFields(TDataSet* dataset) : dataset_(dataset) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(list_.size()); }
  // Raises EListError for an index out of range.
  TField* GetField(int index) const;
  TField* operator[](int index) const { return GetField(index); }
  int IndexOf(const TField* field) const;
  // The field whose name equals `name` without regard to case; nullptr when none.
  TField* FindField(const std::string& name) const;
  // As FindField, but raises SFieldNotFound.
  TField* FieldByName(const std::string& name) const;
  TDataSet* GetDataSet() const { return dataset_; }

 private:
  friend class TField;
  friend class TDataSet;
  void Add(TField* field);
  void Remove(TField* field);
  void Move(int from, int to);

  TDataSet* dataset_;
  std::vector<TField*> list_;
};

class QEL_API TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner = nullptr);
  int GetDataSize() const override { return GetSize() + 1; }
  std::string GetAsString() override;
  // A text longer than Size bytes raises SFieldValueTooLong; "" stores an empty text.
  void SetAsString(const std::string& value) override;
  int GetAsInteger() override;
  void SetAsInteger(int value) override { SetAsString(IntToStr(value)); }
  double GetAsFloat() override;
  void SetAsFloat(double value) override { SetAsString(FloatToStr(value)); }
  // "T", "Y", "1" (any case, first character) read as true.
  bool GetAsBoolean() override;
  void SetAsBoolean(bool value) override { SetAsString(value ? "True" : "False"); }
  // Read and written as date-time text in the fixed settings.
  TDateTime GetAsDateTime() override;
  void SetAsDateTime(TDateTime value) override;
  TVariant GetAsVariant() override;
  void SetAsVariant(const TVariant& value) override;
};

// Integers of 16 or 32 bits by DataType (ftSmallint, ftWord, ftInteger, ftAutoInc).
class QEL_API TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* owner = nullptr);
  int GetDataSize() const override;
  std::string GetAsString() override;
  // "" clears; other texts must be integers (SInvalidIntegerValue).
  void SetAsString(const std::string& value) override;
  int GetAsInteger() override;
  // Raises SFieldRangeError outside the type's range or MinValue..MaxValue.
  void SetAsInteger(int value) override;
  double GetAsFloat() override { return GetAsInteger(); }
  // Rounds to the nearest integer (halves away from zero).
  void SetAsFloat(double value) override;
  TVariant GetAsVariant() override;
  void SetAsVariant(const TVariant& value) override;
  // Both 0 = no limit beyond the type's own range.
  int GetMinValue() const { return min_value_; }
  void SetMinValue(int value) { min_value_ = value; }
  int GetMaxValue() const { return max_value_; }
  void SetMaxValue(int value) { max_value_ = value; }

 protected:
  // The range the native format can hold.
  long long TypeMin() const;
  long long TypeMax() const;
  bool GetValue(long long& value);

 private:
  int min_value_ = 0;
  int max_value_ = 0;
};

class QEL_API TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner = nullptr);
};

class QEL_API TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner = nullptr);
};

class QEL_API TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner = nullptr);
};

class QEL_API TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* owner = nullptr);
  int GetDataSize() const override { return 8; }
  // Shortest text that reads back to the same double; "" when null.
  std::string GetAsString() override;
  void SetAsString(const std::string& value) override;
  // Rounded to the nearest integer; SFieldRangeError beyond 32 bits.
  int GetAsInteger() override;
  void SetAsInteger(int value) override { SetAsFloat(value); }
  double GetAsFloat() override;
  // Raises SFieldRangeError outside MinValue..MaxValue (when either is set)
  // and for NaN and infinities.
  void SetAsFloat(double value) override;
  TVariant GetAsVariant() override;
  void SetAsVariant(const TVariant& value) override;
  bool GetCurrency() const { return currency_; }
  void SetCurrency(bool value) { currency_ = value; }
  int GetPrecision() const { return precision_; }
  void SetPrecision(int value) { precision_ = value; }
  double GetMinValue() const { return min_value_; }
  void SetMinValue(double value) { min_value_ = value; }
  double GetMaxValue() const { return max_value_; }
  void SetMaxValue(double value) { max_value_ = value; }

 private:
  bool currency_ = false;
  int precision_ = 15;
  double min_value_ = 0;
  double max_value_ = 0;
};

class QEL_API TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner = nullptr);
};

class QEL_API TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner = nullptr);
  int GetDataSize() const override { return 1; }
  // "True" / "False"; "" when null.
  std::string GetAsString() override;
  // "" clears; true/false, t/f, yes/no, y/n, 1/0 in any case; else SInvalidBoolValue.
  void SetAsString(const std::string& value) override;
  int GetAsInteger() override { return GetAsBoolean() ? 1 : 0; }
  void SetAsInteger(int value) override { SetAsBoolean(value != 0); }
  bool GetAsBoolean() override;
  void SetAsBoolean(bool value) override;
  TVariant GetAsVariant() override;
  void SetAsVariant(const TVariant& value) override;
};

// Date and time values (ftDateTime; ftDate and ftTime below). AsDateTime is
// a TDateTime; the native value is the time-stamp form of the table above.
// Texts use the fixed settings of datetime.h: DateTimeToStr / StrToDateTime
// here, DateToStr / StrToDate for dates, TimeToStr / StrToTime for times.
class QEL_API TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner = nullptr);
  int GetDataSize() const override { return 8; }
  std::string GetAsString() override;
  // "" clears; bad text raises EConvertError.
  void SetAsString(const std::string& value) override;
  double GetAsFloat() override { return GetAsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  TDateTime GetAsDateTime() override;
  // Raises EConvertError for a value outside 0001-01-01 .. 9999-12-31.
  void SetAsDateTime(TDateTime value) override;
  TVariant GetAsVariant() override;
  void SetAsVariant(const TVariant& value) override;
};

// Keeps the date only: the time of day of an assigned value is dropped.
class QEL_API TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner = nullptr);
  int GetDataSize() const override { return 4; }
  std::string GetAsString() override;
  void SetAsString(const std::string& value) override;
  TDateTime GetAsDateTime() override;
  void SetAsDateTime(TDateTime value) override;
};

// Keeps the time of day only (on day 0, 1899-12-30): the date is dropped.
class QEL_API TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner = nullptr);
  int GetDataSize() const override { return 4; }
  std::string GetAsString() override;
  void SetAsString(const std::string& value) override;
  TDateTime GetAsDateTime() override;
  void SetAsDateTime(TDateTime value) override;
};

// A new field of the framework's class for `type`, owned by `owner`;
// raises SUnknownFieldType (with `name`) for a type without a field class.
QEL_API TField* NewFieldOfType(TFieldType type, TComponent* owner, const std::string& name);

}  // namespace qel
