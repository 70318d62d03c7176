// TIndexDefs: the definitions of a dataset's indexes. Field lists are field
// names separated by ";". Options (TIndexOptions): ixPrimary, ixUnique,
// ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained.
// CaseInsFields / DescFields name the fields compared without case / in
// descending order when only some of the index's fields are.
//
// Changes made from outside clear Updated and call the dataset's DefChanged
// (once per change or per BeginUpdate/EndUpdate bracket); Update asks the
// dataset to rebuild the definitions (UpdateIndexDefs) when they are not
// up to date.
#pragma once

#include <string>

#include "platform/db/dbtypes.h"
#include "platform/rtl/collection.h"
#include "qelapi.h"

namespace qel {

class TDataSet;
class TIndexDefs;

class QEL_API TIndexDef : public TCollectionItem {
 public:
  TIndexDef() = default;

  const std::string& GetName() const { return name_; }
  // Raises SDuplicateIndexName when another definition has that name.
  void SetName(const std::string& name);
  const std::string& GetFields() const { return fields_; }
  void SetFields(const std::string& fields);
  TIndexOptions GetOptions() const { return options_; }
  void SetOptions(TIndexOptions options);
  const std::string& GetCaseInsFields() const { return case_ins_fields_; }
  void SetCaseInsFields(const std::string& fields);
  const std::string& GetDescFields() const { return desc_fields_; }
  void SetDescFields(const std::string& fields);
  const std::string& GetExpression() const { return expression_; }
  void SetExpression(const std::string& expression);
  const std::string& GetSource() const { return source_; }
  void SetSource(const std::string& source);

  std::string GetDisplayName() const override { return name_; }
  // Copies every property from another TIndexDef.
  void Assign(const TCollectionItem& source) override;

 private:
  TIndexDefs* Defs() const;

  std::string name_;
  std::string fields_;
  TIndexOptions options_;
  std::string case_ins_fields_;
  std::string desc_fields_;
  std::string expression_;
  std::string source_;
};

class QEL_API TIndexDefs : public TCollection {
 public:
  explicit TIndexDefs(TDataSet* dataset);

  TDataSet* GetDataSet() const { return dataset_; }
  TIndexDef* GetItem(int index) const { return static_cast<TIndexDef*>(GetItems(index)); }
  TIndexDef* operator[](int index) const { return GetItem(index); }
  // Raises SDuplicateIndexName for a name already used (case-insensitive).
  // An empty name is allowed (a table's unnamed index).
  TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  // -1 / nullptr when absent; Find raises SIndexNotFound.
  int IndexOf(const std::string& name) const;
  TIndexDef* FindIndexDef(const std::string& name) const;
  TIndexDef* Find(const std::string& name) const;
  // The index whose field list equals `fields` (names compared without case,
  // ";"-separated), else the first whose list starts with them; expression
  // indexes never match; with `caseInsensitive` only indexes that compare
  // those fields without case. nullptr when none.
  TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive) const;

  bool GetUpdated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  // Asks the dataset to rebuild the definitions (TDataSet::UpdateIndexDefs)
  // when they are not up to date.
  void Update();

 protected:
  void Update(TCollectionItem* item) override;

 private:
  friend class TDataSet;

  TDataSet* dataset_;
  bool updated_ = false;
  int internal_update_ = 0;
};

}  // namespace qel
