// TFieldDefs: the definitions of the columns a dataset's source offers (name,
// type, size, required), from which default fields are created and to which
// fields are bound. Filled by a descendant's InternalInitFieldDefs, or by an
// application that describes a table to create.
//
// Changes: any change of the definitions made from outside (adding, removing,
// changing an item) clears Updated and calls the dataset's DefChanged once
// per change or once per BeginUpdate/EndUpdate bracket. Filling the
// definitions from the source (TDataSet::InitFieldDefs) does neither.
#pragma once

#include <string>

#include "platform/db/fieldtypes.h"
#include "platform/rtl/collection.h"
#include "qelapi.h"

namespace qel {

class TComponent;
class TDataSet;
class TField;
class TFieldDefs;

class QEL_API TFieldDef : public TCollectionItem {
 public:
  TFieldDef() = default;

  const std::string& GetName() const { return name_; }
  // Raises SDuplicateFieldName when another definition has that name.
  void SetName(const std::string& name);
  TFieldType GetDataType() const { return data_type_; }
  void SetDataType(TFieldType type);
  // Declared length in bytes for strings; 0 when the type has a fixed size.
  int GetSize() const { return size_; }
  void SetSize(int size);
  bool GetRequired() const { return required_; }
  void SetRequired(bool value);
  // 1-based number of the column in its source.
  int GetFieldNo() const { return field_no_; }
  void SetFieldNo(int value);
  int GetPrecision() const { return precision_; }
  void SetPrecision(int value);

  std::string GetDisplayName() const override { return name_; }
  // Copies every property from another TFieldDef.
  void Assign(const TCollectionItem& source) override;

  // Creates the field of this definition's type, owned by `owner`, attached to
  // the definitions' dataset (when there is one). Raises SUnknownFieldType for a
  // type without a field class.
  TField* CreateField(TComponent* owner) const;

 private:
  TFieldDefs* Defs() const;

  std::string name_;
  TFieldType data_type_ = ftUnknown;
  int size_ = 0;
  bool required_ = false;
  int field_no_ = 0;
  int precision_ = 0;
};

class QEL_API TFieldDefs : public TCollection {
 public:
  // `dataset` (may be nullptr) is told of changes through DefChanged.
  explicit TFieldDefs(TDataSet* dataset);

  TDataSet* GetDataSet() const { return dataset_; }
  // Raises EListError out of range.
  TFieldDef* GetItem(int index) const { return static_cast<TFieldDef*>(GetItems(index)); }
  TFieldDef* operator[](int index) const { return GetItem(index); }
  // Adds a definition numbered Count(). Raises SDuplicateFieldName when the
  // name is taken (case-insensitive) and SFieldNameMissing when it is empty.
  TFieldDef* Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  // -1 / nullptr when absent; Find raises SFieldNotFound.
  int IndexOf(const std::string& name) const;
  TFieldDef* FindDef(const std::string& name) const;
  TFieldDef* Find(const std::string& name) const;

  // True while the definitions mirror the dataset's source; Update re-reads
  // the source when they do not.
  bool GetUpdated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  void Update();

 protected:
  void Update(TCollectionItem* item) override;

 private:
  friend class TDataSet;

  TDataSet* dataset_;
  bool updated_ = false;
  // Set while the dataset fills the definitions from its source.
  int internal_update_ = 0;
};

}  // namespace qel
