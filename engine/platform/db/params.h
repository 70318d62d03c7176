// TParams / TParam: named values handed to a statement (a query's ":name"
// parameters).
//
// A parameter holds a TVariant value, a field type and a kind (TParamType).
// Bound is true once a value was given (by Value, an As... setter, Clear or
// AssignField); a query keeps unbound parameters following its master
// dataset. Setting Value fixes DataType only while it is ftUnknown (from the
// variant's kind); the typed setters (AsString, AsInteger...) set both.
// Names compare without case (soANSI); ParamByName raises SParameterNotFound.
#pragma once

#include <string>

#include "platform/db/dbtypes.h"
#include "platform/db/fieldtypes.h"
#include "platform/rtl/collection.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/variant.h"
#include "qelapi.h"

namespace qel {

class TParams;

class QEL_API TParam : public TCollectionItem {
 public:
  TParam() = default;

  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name);
  TFieldType GetDataType() const { return data_type_; }
  void SetDataType(TFieldType type);
  TParamType GetParamType() const { return param_type_; }
  void SetParamType(TParamType type);
  bool GetBound() const { return bound_; }
  void SetBound(bool value) { bound_ = value; }

  const TVariant& GetValue() const { return value_; }
  void SetValue(const TVariant& value);
  // Null or Empty.
  bool GetIsNull() const { return VarIsEmptyOrNull(value_); }
  // Sets the value to Null (bound; the type stays).
  void Clear();

  // Readers convert by the variant rules; a null parameter reads as "", 0,
  // 0.0, false, 0.
  std::string GetAsString() const;
  void SetAsString(const std::string& value);
  int GetAsInteger() const;
  void SetAsInteger(int value);
  double GetAsFloat() const;
  void SetAsFloat(double value);
  double GetAsCurrency() const { return GetAsFloat(); }
  void SetAsCurrency(double value);
  bool GetAsBoolean() const;
  void SetAsBoolean(bool value);
  TDateTime GetAsDateTime() const;
  void SetAsDateTime(TDateTime value);

  // Takes the field's name, type (ftAutoInc becomes ftInteger) and value.
  void AssignField(TField* field);
  // Takes the field's type and `value`, keeping the parameter's name.
  void AssignFieldValue(TField* field, const TVariant& value);

  std::string GetDisplayName() const override { return name_; }
  // Copies name, type, kind, value and Bound from another TParam.
  void Assign(const TCollectionItem& source) override;

 private:
  std::string name_;
  TFieldType data_type_ = ftUnknown;
  TParamType param_type_ = ptUnknown;
  TVariant value_;
  bool bound_ = false;
};

class QEL_API TParams : public TCollection {
 public:
  // `owner` (may be nullptr) names the component in error messages when it is one.
  explicit TParams(TObject* owner = nullptr);

  TParam* GetItem(int index) const { return static_cast<TParam*>(GetItems(index)); }
  TParam* operator[](int index) const { return GetItem(index); }
  // Adds a parameter (names may repeat; lookups find the first).
  TParam* CreateParam(TFieldType type, const std::string& name, TParamType paramType);
  // nullptr when absent.
  TParam* FindParam(const std::string& name) const;
  // Raises SParameterNotFound when absent.
  TParam* ParamByName(const std::string& name) const;
  // Copies the value, type and Bound of each parameter of `source` to the
  // parameter of the same name here (parameters without a match are skipped).
  void AssignValues(const TParams& source);
  // Same names, types and values in the same order.
  bool IsEqual(const TParams& other) const;
};

}  // namespace qel
