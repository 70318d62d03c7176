// TParams and TParam: named statement parameters and their values.
#include "platform/db/params.h"

#include "platform/db/dbconsts.h"
#include "platform/db/fields.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/component.h"

namespace qel {

namespace {
// Null, Empty and any kind not listed give ftUnknown, so a parameter given Null first keeps an
// unknown type until a typed value arrives.
TFieldType TypeOfVariant(const TVariant& value) {
  switch (value.VarType()) {
    case varBoolean:
      return ftBoolean;
    case varSmallint:
      return ftSmallint;
    case varWord:
      return ftWord;
    case varInteger:
      return ftInteger;
    case varInt64:
      return ftLargeint;
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftCurrency;
    case varDate:
      return ftDateTime;
    case varString:
      return ftString;
    case varWideString:
      return ftWideString;
    default:
      return ftUnknown;
  }
}
}  // namespace

void TParam::SetName(const std::string& name) {
  name_ = name;
  Changed(false);
}

void TParam::SetDataType(TFieldType type) {
  data_type_ = type;
  Changed(false);
}

void TParam::SetParamType(TParamType type) {
  param_type_ = type;
  Changed(false);
}

void TParam::SetValue(const TVariant& value) {
  // An existing type is kept, so an ftString parameter given an integer variant stays ftString.
  if (data_type_ == ftUnknown) data_type_ = TypeOfVariant(value);
  value_ = value;
  bound_ = true;
  Changed(false);
}

void TParam::Clear() {
  value_ = TVariant::Null();
  // Bound stays true, so an explicit Null differs from a parameter that was never given a value.
  bound_ = true;
  Changed(false);
}

std::string TParam::GetAsString() const {
  return VarToStr(value_);
}
int TParam::GetAsInteger() const {
  // Null or Empty returns the default before any conversion is tried.
  return GetIsNull() ? 0 : value_.AsInteger();
}
double TParam::GetAsFloat() const {
  return GetIsNull() ? 0 : value_.AsFloat();
}
bool TParam::GetAsBoolean() const {
  return GetIsNull() ? false : value_.AsBoolean();
}
TDateTime TParam::GetAsDateTime() const {
  return GetIsNull() ? 0 : value_.AsDateTime();
}

void TParam::SetAsString(const std::string& value) {
  // The type is set before SetValue, so SetValue's ftUnknown branch is skipped and the type is
  // replaced. An ftInteger parameter set through AsString becomes ftString.
  data_type_ = ftString;
  SetValue(TVariant(value));
}

void TParam::SetAsInteger(int value) {
  data_type_ = ftInteger;
  SetValue(TVariant(value));
}

void TParam::SetAsFloat(double value) {
  data_type_ = ftFloat;
  SetValue(TVariant(value));
}

void TParam::SetAsCurrency(double value) {
  // The value is a double variant, which TypeOfVariant would call ftFloat, so ftCurrency is fixed
  // here first.
  data_type_ = ftCurrency;
  SetValue(TVariant(value));
}

void TParam::SetAsBoolean(bool value) {
  data_type_ = ftBoolean;
  SetValue(TVariant(value));
}

void TParam::SetAsDateTime(TDateTime value) {
  data_type_ = ftDateTime;
  SetValue(TVariant::FromDate(value));
}

void TParam::AssignFieldValue(TField* field, const TVariant& value) {
  if (!field) return;
  // The value is stored directly rather than through SetValue, so the type always comes from the
  // field.
  data_type_ = field->GetDataType() == ftAutoInc ? ftInteger : field->GetDataType();
  value_ = value;
  bound_ = true;
  Changed(false);
}

void TParam::AssignField(TField* field) {
  if (!field) return;
  // The value is taken first and the name second, and each step sends its own Changed.
  AssignFieldValue(field, field->GetAsVariant());
  SetName(field->GetFieldName());
}

void TParam::Assign(const TCollectionItem& source) {
  const auto* param = dynamic_cast<const TParam*>(&source);
  if (!param) {
    TCollectionItem::Assign(source);
    return;
  }
  // Members are copied directly, giving one Changed call.
  name_ = param->name_;
  data_type_ = param->data_type_;
  param_type_ = param->param_type_;
  value_ = param->value_;
  bound_ = param->bound_;
  Changed(false);
}

TParams::TParams(TObject* owner) : TCollection(CollectionItemClass<TParam>(), owner) {}

TParam* TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  BeginUpdate();
  TParam* param;
  try {
    param = static_cast<TParam*>(Add());
    param->SetName(name);
    param->SetDataType(type);
    param->SetParamType(paramType);
  } catch (...) {
    // EndUpdate is kept balanced when a setter throws, and then the exception goes on.
    EndUpdate();
    throw;
  }
  EndUpdate();
  return param;
}

TParam* TParams::FindParam(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiSameText(GetItem(i)->GetName(), name)) return GetItem(i);
  return nullptr;
}

TParam* TParams::ParamByName(const std::string& name) const {
  TParam* param = FindParam(name);
  // The owner names the error only when it is a TComponent; otherwise nullptr is passed.
  if (!param) DatabaseErrorFmt(SParameterNotFound, {name}, dynamic_cast<const TComponent*>(GetOwner()));
  return param;
}

void TParams::AssignValues(const TParams& source) {
  for (int i = 0; i < source.Count(); ++i) {
    const TParam* from = source.GetItem(i);
    TParam* to = FindParam(from->GetName());
    if (!to) continue;
    // The type is set before the value, so SetValue keeps it unless the source type is ftUnknown.
    // SetBound comes last so that an unbound source leaves the target unbound despite SetValue.
    to->SetDataType(from->GetDataType());
    to->SetValue(from->GetValue());
    to->SetBound(from->GetBound());
  }
}

bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TParam* a = GetItem(i);
    const TParam* b = other.GetItem(i);
    // Names are compared with case and matched by position, unlike FindParam. Bound and ParamType
    // are not compared.
    if (a->GetName() != b->GetName() || a->GetDataType() != b->GetDataType() ||
        a->GetValue() != b->GetValue())
      return false;
  }
  return true;
}

}  // namespace qel
