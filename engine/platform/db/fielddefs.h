// TFieldDefs: the definitions of the columns a dataset's source offers (name,
// type, size, required), from which default fields are created and to which
// fields are bound. Filled by a descendant's InternalInitFieldDefs, or by an
// application that describes a table to create.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/fieldtypes.h"
#include "platform/rtl/object.h"

namespace qel {

class TComponent;
class TDataSet;
class TField;
class TFieldDefs;

class TFieldDef : public TObject {
 public:
  TFieldDef(TFieldDefs* owner, const std::string& name, TFieldType type, int size, bool required, int field_no);

  const std::string& GetName() const { return name_; }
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
  // Position among the definitions.
  int GetIndex() const;
  TFieldDefs* GetCollection() const { return owner_; }

  // Creates the field of this definition's type, owned by `owner`, attached to
  // the definitions' dataset (when there is one). Raises SUnknownFieldType for a
  // type without a field class.
  TField* CreateField(TComponent* owner) const;

 private:
  void Changed();

  TFieldDefs* owner_;
  std::string name_;
  TFieldType data_type_;
  int size_;
  bool required_;
  int field_no_;
  int precision_ = 0;
};

class TFieldDefs : public TObject {
 public:
  // `dataset` (may be nullptr) is told of changes through DefChanged.
  explicit TFieldDefs(TDataSet* dataset);
  ~TFieldDefs() override;
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  TDataSet* GetDataSet() const { return dataset_; }
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EListError out of range.
  TFieldDef* GetItem(int index) const;
  TFieldDef* operator[](int index) const { return GetItem(index); }
  // Adds a definition numbered Count()+1. Raises SDuplicateFieldName when the
  // name is taken (case-insensitive) and SFieldNameMissing when it is empty.
  TFieldDef* Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  void Delete(int index);
  void Clear();
  // -1 / nullptr when absent; Find raises SFieldNotFound.
  int IndexOf(const std::string& name) const;
  TFieldDef* FindDef(const std::string& name) const;
  TFieldDef* Find(const std::string& name) const;
  // Replaces the definitions by copies of `source`'s.
  void Assign(const TFieldDefs& source);

  // True while the definitions mirror the dataset's source. Any change made
  // from outside clears it; Update re-reads the source when it is clear.
  bool GetUpdated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  void Update();
  // Groups changes: the dataset hears of them once, at the last EndUpdate.
  void BeginUpdate() { ++update_count_; }
  void EndUpdate();

 private:
  friend class TFieldDef;
  friend class TDataSet;
  void Changed();

  TDataSet* dataset_;
  std::vector<std::unique_ptr<TFieldDef>> items_;
  bool updated_ = false;
  int update_count_ = 0;
  bool pending_change_ = false;
  // Set while the dataset fills the definitions from its source: such changes
  // are not reported as changes of the definitions.
  int internal_update_ = 0;
};

}  // namespace qel
