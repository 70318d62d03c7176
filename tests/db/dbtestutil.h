// Helpers shared by the dataset framework tests.
#pragma once

#include <string>
#include <vector>

#include "support/memdataset.h"

namespace qel::test {

// A data link that records what it is told and can read the rows it sees.
class RecordingLink : public TDataLink {
 public:
  std::vector<std::string> calls;
  int scrolled_distance = 0;

  // Reads `field` of every row the link sees, restoring the active record.
  std::vector<std::string> RowValues(const std::string& field) {
    std::vector<std::string> values;
    TDataSet* ds = GetDataSet();
    const int saved = GetActiveRecord();
    for (int r = 0; r < GetRecordCount(); ++r) {
      SetActiveRecord(r);
      values.push_back(ds->FieldByName(field)->GetAsString());
    }
    if (GetRecordCount() > 0) SetActiveRecord(saved);
    return values;
  }

 protected:
  void ActiveChanged() override { calls.push_back("ActiveChanged"); }
  void DataSetChanged() override { calls.push_back("DataSetChanged"); }
  void DataSetScrolled(int distance) override {
    scrolled_distance += distance;
    calls.push_back("DataSetScrolled");
  }
  void RecordChanged(TField* field) override {
    calls.push_back(field ? "RecordChanged:" + field->GetFieldName() : "RecordChanged");
  }
  void EditingChanged() override { calls.push_back("EditingChanged"); }
  void LayoutChanged() override { calls.push_back("LayoutChanged"); }
  void UpdateData() override { calls.push_back("UpdateData"); }
  void CheckBrowseMode() override { calls.push_back("CheckBrowseMode"); }
};

// The table most tests use: ID (integer, the sort order), NAME (string 20).
inline std::vector<MemField> IdNameFields() {
  return {{"ID", ftInteger, 0, false}, {"NAME", ftString, 20, false}};
}

// Fills `table` with records ID = 1..count, NAME = "R<ID>".
inline void FillIdName(MemTable& table, int count) {
  for (int i = 1; i <= count; ++i) table.AddRow(i, "R" + std::to_string(i));
}

inline int ActiveKey(TDataSet& ds) {
  return ds.FieldByName("ID")->GetAsInteger();
}

}  // namespace qel::test
