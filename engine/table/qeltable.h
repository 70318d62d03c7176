// TQelTable: the table component. Adds to TQelBaseTable the table name, the
// index selection, key searches, ranges, master-detail links, creating,
// emptying and deleting the table, and data import.
//
// Key modes (dsSetKey edits): kmNone --SetKey/EditKey/FindKey/FindNearest-->
// kmFind; --SetRange*/EditRange*/SetRange/master link--> kmRange; back to
// kmNone when the key or range is applied or cancelled.
//
// Security: a key search or range (FindKey, FindNearest, SetKey/EditKey then
// GotoKey/GotoNearest, SetRange, SetRangeStart/End then ApplyRange, a
// master-detail range) over a field the logged-on user may not read is
// refused with 10624 when the key or range value is given for that field,
// since the search answers whether such a value exists. Selecting an index
// over such a field and walking in its order stay allowed: they show only
// the order of the records, never a value.
//
// Master-detail: with MasterSource and MasterFields set, the detail keeps a
// range on its current index whose i-th field equals the master's i-th
// field; each master move re-applies it; a new detail record takes the
// master's values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/datasource.h"
#include "qelapi.h"
#include "table/qelbasetable.h"

namespace qel {

inline constexpr const char* kQelTableVersion = "1.43.02";

class QEL_API TQelTable : public TQelBaseTable {
 public:
  explicit TQelTable(TComponent* owner = nullptr);
  ~TQelTable() override;

  // --- properties ---
  const std::string& GetTableName() const { return TQelDataSet::GetTableName(); }
  void SetTableName(const std::string& name);
  bool GetMemory() const { return memory_; }
  void SetMemory(bool v);
  std::string GetIndexName() const;
  void SetIndexName(const std::string& name);
  std::string GetIndexFieldNames();
  void SetIndexFieldNames(const std::string& names);
  TDataSource* GetMasterSource() const;
  void SetMasterSource(TDataSource* source);
  const std::string& GetMasterFields() const;
  void SetMasterFields(const std::string& names);
  bool GetStoreDefs() const { return store_defs_; }
  void SetStoreDefs(bool v) { store_defs_ = v; }
  std::string GetVersion() const { return kQelTableVersion; }
  TEncryptionLevel GetEncryptionLevel() const { return encryption_level_; }
  void SetEncryptionLevel(TEncryptionLevel v) { encryption_level_ = v; }
  int32_t GetBlobBlockSize() const { return blob_block_size_; }
  void SetBlobBlockSize(int32_t v) { blob_block_size_ = v; }
  TUpdateProgressProc OnUpdateProgress;

  // --- table ---
  // Creates the table from FieldDefs and IndexDefs (the table must be inactive).
  bool CreateTable();
  // Deletes every record; the logical record numbers start again at 1.
  void EmptyTable();
  // Deletes the inactive table from the database.
  void DeleteTable();
  bool Exists();
  int32_t NextAutoIncValue();

  // --- indexes ---
  std::string GetIndexField(int i);
  int GetIndexCount();
  int IndexFieldCount();

  // --- keys ---
  void SetKey();
  void EditKey();
  void CancelKey();
  bool GotoKey() { return ApplyKey(true); }
  // GotoKey / GotoNearest on the key buffer. With a filter open, GotoNearest
  // ends on the nearest record that passes it.
  bool ApplyKey(bool exact);
  void GotoNearest() { ApplyKey(false); }
  // FindKey ends on the first record with the key in the current index order
  // (on an index with duplicates too) and, with a filter open, only on a
  // record that passes it. FindNearest ends on the first record at or after
  // the key, otherwise the last one; with a filter open, on the nearest
  // record that passes it.
  bool FindKey(const std::vector<TVariant>& values);
  void FindNearest(const std::vector<TVariant>& values);
  void SetKeyFieldCount(int n);

  // --- ranges ---
  void SetRange(const std::vector<TVariant>& startValues, const std::vector<TVariant>& endValues);
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();

  // --- master-detail ---
  void CheckMasterRange();
  void SetDetailLinkRange(const std::vector<TField*>& masterFields);
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) override;
  TDataSource* GetDataSource() override { return GetMasterSource(); }

  // --- import ---
  // Field mapping: destination field name -> source field name (empty: none).
  // Every destination field maps to the source field of the same name when
  // no mapping was given. Returns the number of records that failed.
  int ImportData(TDataSet* source, const std::vector<std::pair<std::string, std::string>>& mapping = {});

 protected:
  void InternalOpen() override;
  void InternalCheckMasterRange() override;
  void DoOnNewRecord() override;
  void DefChanged(TObject* sender) override;

 private:
  void CheckIndexesPresent();
  // Fills the key buffer from `values` in the current index's field order
  // (the other key fields null, or at their lowest value with `lowest`);
  // returns the number of fields filled.
  int FillKeyBuffer(const std::vector<TVariant>& values, bool lowest);
  // The record a key search found becomes current, the buffers centred on it.
  void ShowFoundRecord();
  // The first record (that passes an open filter) whose first `n` key fields
  // equal those of the key buffer; false, the cursor where it was, when none.
  bool SearchEqualKey(int n);
  // The record at or after the first `n` key fields of the key buffer (with
  // a filter open, the nearest one that passes it).
  bool SearchNearestKey(int n);
  // A copy of the key buffer with the current index's key fields after the
  // first `n` (hidden ones included) below every value: a search with it
  // lands on the first record whose first `n` key fields are those.
  std::vector<uint8_t> KeyImageLowestAfter(int n);
  // Builds the cursor's table definition from FieldDefs and IndexDefs with
  // every check.
  void SetTableDef(TTableDef& def);
  void InternalPrepareTableDef(TTableDef& def);
  void MasterChanged();
  void MasterDisabled();
  std::vector<std::string> CurrentIndexFields();

  bool memory_ = false;
  bool store_defs_ = false;
  std::string pending_index_field_names_;
  int key_field_count_ = 0;
  // The working record before a key search, to go back to when it fails.
  std::vector<uint8_t> search_before_;
  TEncryptionLevel encryption_level_ = encNone;
  int32_t blob_block_size_ = 512;
  std::unique_ptr<TMasterDataLink> master_link_;
};

}  // namespace qel
