// The record store of an open cursor and its per-record cache of large values.
// Records are RecordSize-byte blocks of the table's record interface; a
// record's address is its identity for its whole life (records never move).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/object.h"
#include "tables/qeldataunit_fields.h"
#include "tables/qeltables_common.h"

namespace qel {

enum TBlobState : int { bsNone, bsInvalid, bsValid, bsModified };

// The cached value of one large-value field of one record.
class TBlob : public TObject {
 public:
  int32_t GetFieldNo() const { return field_no_; }
  void SetFieldNo(int32_t v) { field_no_ = v; }
  uint32_t GetRecID() const { return rec_id_; }
  void SetRecID(uint32_t v) { rec_id_ = v; }
  TBlobState GetState() const { return state_; }
  void SetState(TBlobState v) { state_ = v; }
  std::vector<uint8_t>& Data() { return data_; }
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  int32_t field_no_ = 0;
  uint32_t rec_id_ = 0;
  TBlobState state_ = bsNone;
  std::vector<uint8_t> data_;
};

class TBlobMgr : public TObject {
 public:
  TBlob* Add();
  int Count() const { return static_cast<int>(items_.size()); }
  TBlob* GetItems(int i) const { return items_.at(i).get(); }
  // First item of that field and, when recID != 0, that record.
  TBlob* FindBlob(uint32_t recID, int32_t fieldNo) const;
  void InvalidateStreams();
  // bsNone (no items), bsInvalid (any invalid), bsModified (any modified), else bsValid.
  TBlobState CheckBlobStates() const;
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TBlob>> items_;
};

class TRecordMgr : public TObject {
 public:
  TRecordMgr();
  ~TRecordMgr() override;

  // Internal fault when the buffers already exist.
  void SetRecordSize(int32_t size);
  int32_t GetRecordSize() const { return record_size_; }
  TInternalFields& Fields() { return fields_; }
  TBlobMgr& Blobs() { return blobs_; }

  // 8576 when RecordSize is 0. Opens the fields and creates one blob cache
  // item per large-value field. `iface` is not owned.
  void Open(TBaseIOInterface* iface);
  void Close();

  uint32_t AddRecord(const uint8_t* buf);
  // Reads RecordSize bytes. A live record of this table whose length markers
  // exceed their fields is corruption (8451).
  void ReadRecord(uint32_t address, uint8_t* buf, bool keepCopy);
  // A pointer to the record inside the store's cached page (nullptr when the
  // store cannot hand one out); valid until the store's next operation.
  const uint8_t* ReadRecordByRef(uint32_t address);
  // A hint that the record at `address` will be read soon (see
  // TBaseIOInterface::PrefetchBlock).
  void PrefetchRecord(uint32_t address) const {
    if (iface_ != nullptr) iface_->PrefetchBlock(address);
  }
  void UpdateRecord(uint32_t address, const uint8_t* buf);
  void DeleteRecord(uint32_t address);
  void RestoreBufferFromInternalBuffer(uint8_t* buf) const;
  const uint8_t* InternalBuffer() const { return internal_.data(); }

  // Bounds of a record image read from the file: status 1 records must have
  // markers <= FieldSize, null flags 0 or 1 and blob references consistent.
  void CheckRecordImage(const uint8_t* buf, uint32_t address) const;

 private:
  TBaseIOInterface* iface_ = nullptr;
  int32_t record_size_ = 0;
  std::vector<uint8_t> internal_;
  TBlobMgr blobs_;
  TInternalFields fields_;
  std::vector<const TInternalFieldItem*> strings_;
  std::vector<const TInternalFieldItem*> blob_fields_;
};

}  // namespace qel
