// A small in-memory dataset for testing the dataset framework: an array of
// records kept in the order of one sort field (ties by record id), each
// record identified by a 64-bit id that serves as its bookmark.
//
// MemTable holds the records and may be changed directly by a test, as
// another user would change a shared table; MemDataSet is a TDataSet over a
// MemTable that follows the cursor protocol the way the engine's table
// component does (position marker on cracks, calculated fields computed in
// GetRecord, SetFieldData checking the state), with a master-detail link and
// an optional OnFilterRecord filter.
//
// Record image (MemTable::RecordSize bytes): for each field in order one null
// byte (0 null, 1 value) followed by the field's native value (DataSize bytes,
// see fields.h). A record buffer of MemDataSet is:
//   0                 record image
//   RecordSize        8-byte record id (the bookmark), 0 for a new record
//   RecordSize + 8    1-byte bookmark flag
//   RecordSize + 9    calculated-field area (CalcFieldsSize bytes)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/datasource.h"

namespace qel::test {

struct MemField {
  std::string name;
  TFieldType type;
  int size = 0;
  bool required = false;
};

class MemTable {
 public:
  // `sort_field` orders the records (null first); `unique` refuses a second
  // record with the same non-null sort value.
  explicit MemTable(std::vector<MemField> fields, int sort_field = 0, bool unique = false);

  const std::vector<MemField>& Fields() const { return fields_; }
  int RecordSize() const { return record_size_; }
  int FieldOffset(int field) const { return offsets_[static_cast<size_t>(field)]; }
  static int DataSizeOf(const MemField& field);

  int Count() const { return static_cast<int>(rows_.size()); }
  std::int64_t IdAt(int position) const { return rows_[static_cast<size_t>(position)].id; }
  const std::vector<std::uint8_t>& ImageAt(int position) const {
    return rows_[static_cast<size_t>(position)].image;
  }
  // Position of the record, -1 when there is none with that id.
  int PositionOf(std::int64_t id) const;
  // Position of the first record that sorts at or after (image's sort value, id).
  int LowerBound(const std::uint8_t* image, std::int64_t id) const;

  // Changes; Add and Update raise EDatabaseError on a unique-key violation.
  std::int64_t Add(const std::vector<std::uint8_t>& image);
  void Update(std::int64_t id, const std::vector<std::uint8_t>& image);
  bool Remove(std::int64_t id);

  // Image helpers for tests.
  std::vector<std::uint8_t> NewImage() const {
    return std::vector<std::uint8_t>(static_cast<size_t>(record_size_));
  }
  void SetInt(std::vector<std::uint8_t>& image, int field, long long value) const;
  void SetText(std::vector<std::uint8_t>& image, int field, const std::string& value) const;
  long long GetInt(const std::vector<std::uint8_t>& image, int field) const;
  std::string GetText(const std::vector<std::uint8_t>& image, int field) const;
  // Adds a record with an integer sort field (field 0) and a text in field 1.
  std::int64_t AddRow(long long key, const std::string& text);

  // Blob values live apart from the records; a blob field's 8 bytes in the
  // image hold the value's slot number. A stored value is never changed: a new
  // value gets a new slot.
  std::int64_t StoreBlob(const std::string& value);
  const std::string& BlobAt(std::int64_t slot) const;

 private:
  struct Row {
    std::int64_t id;
    std::vector<std::uint8_t> image;
  };
  // <0, 0, >0 comparing (a's sort value, ida) with (b's, idb).
  int Compare(const std::uint8_t* a, std::int64_t ida, const std::uint8_t* b, std::int64_t idb) const;
  int CompareSortValue(const std::uint8_t* a, const std::uint8_t* b) const;
  void CheckUnique(const std::vector<std::uint8_t>& image, std::int64_t self) const;

  std::vector<MemField> fields_;
  std::vector<int> offsets_;
  int record_size_ = 0;
  int sort_field_;
  bool unique_;
  std::int64_t next_id_ = 1;
  std::vector<Row> rows_;
  std::unordered_map<std::int64_t, std::vector<std::uint8_t>> by_id_;
  std::unordered_map<std::int64_t, std::string> blobs_;
  std::int64_t next_blob_ = 1;
};

class MemBlobStream;

class MemDataSet : public TDataSet {
 public:
  explicit MemDataSet(MemTable* table, TComponent* owner = nullptr);
  ~MemDataSet() override;

  void SetReadOnly(bool value) { read_only_ = value; }
  // Master-detail: the detail shows the records whose DetailFields equal the
  // master's MasterFields (field by field, native values).
  void SetMasterSource(TDataSource* source);
  void SetMasterFields(const std::string& names) { master_link_.SetFieldNames(names); }
  void SetDetailFields(const std::string& names) { detail_fields_ = names; }
  TDataSource* GetDataSource() override { return master_link_.GetDataSource(); }
  // InternalEdit / InternalDelete raise EDatabaseError this many times first.
  int fail_edits = 0;
  int fail_deletes = 0;
  // Counts of the protocol calls, for tests of the framework's calling order.
  int get_record_calls = 0;
  int set_to_record_calls = 0;

  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int value) override;
  bool IsSequenced() override { return !GetFiltered(); }
  bool BookmarkValid(const TBookmark& bookmark) override;
  bool GetCanModify() override { return !read_only_; }
  bool GetFieldData(TField* field, void* buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  void SetFieldData(TField* field, const void* buffer) override;
  void SetFiltered(bool value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& handler) override;

  // The id (bookmark) of the active record, 0 when none.
  std::int64_t ActiveId();

 protected:
  bool IsCursorOpen() override { return open_; }
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  int GetRecordSize() override { return table_->RecordSize(); }
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const std::uint8_t* bookmark) override;
  void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalDelete() override;
  void ClearCalcFields(TRecordBuffer buffer) override;

 private:
  // Where the cursor is: on the crack before the first / after the last
  // record, on a record, or on the gap where a record (id, key) was or would be.
  enum class Where { kBof, kEof, kRow, kGap };
  int BufferSize() const;
  std::int64_t BufferId(TRecordBuffer buffer) const;
  void SetBufferId(TRecordBuffer buffer, std::int64_t id) const;
  void PlaceOnRow(int position);
  void PlaceAt(std::int64_t id, const std::uint8_t* image);
  // Position of the gap the cursor is in (records from it on are "after").
  int GapPosition() const;
  // Copies record `position` into `buffer` and tells whether the master range
  // and the filter accept it.
  bool LoadVisible(int position, TRecordBuffer buffer);
  bool InMasterRange(const std::vector<std::uint8_t>& image) const;
  void CaptureMasterRange();
  void MasterChanged();
  void MasterDisabled();

  friend class MemBlobStream;
  MemTable* table_;
  bool open_ = false;
  bool read_only_ = false;
  Where where_ = Where::kBof;
  std::int64_t id_ = 0;
  std::vector<std::uint8_t> key_image_;
  TMasterDataLink master_link_;
  std::string detail_fields_;
  bool range_active_ = false;
  std::vector<int> range_fields_;
  std::vector<std::vector<std::uint8_t>> range_values_;  // null flag + native value per field
};

}  // namespace qel::test
