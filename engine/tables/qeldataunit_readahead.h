// Read-ahead buffer of records and their keys, filled by a dataset cursor and
// valid for a period of milliseconds. Buffers are allocated once and reused
// across fills; items bind a record buffer and a key buffer (not owned).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/object.h"

namespace qel {

class TReadAheadBufferItem : public TObject {
 public:
  void Initialize(uint8_t* recBuf, uint8_t* keyBuf) {
    rec_buf_ = recBuf;
    key_buf_ = keyBuf;
  }
  uint8_t* GetRecBuf() const { return rec_buf_; }
  uint8_t* GetKeyBuf() const { return key_buf_; }
  int32_t GetRecNo() const { return rec_no_; }
  void SetRecNo(int32_t v) { rec_no_ = v; }
  uint32_t GetRecAddr() const { return rec_addr_; }
  void SetRecAddr(uint32_t v) { rec_addr_ = v; }

 private:
  uint8_t* rec_buf_ = nullptr;
  uint8_t* key_buf_ = nullptr;
  int32_t rec_no_ = 0;
  uint32_t rec_addr_ = 0;
};

class TReadAheadBuffer : public TObject {
 public:
  void Open(int32_t recBufSize, int32_t keyBufSize, uint32_t periodMs);
  TReadAheadBufferItem* Add();
  void Close();
  // Drops the items, keeps the buffers, ValidTimeStamp 0.
  void Invalidate();
  // True while now <= ValidTimeStamp + period (unsigned) and an item exists;
  // invalidates otherwise.
  bool IsValid(uint32_t nowMs);
  uint32_t GetValidTimeStamp() const { return valid_time_stamp_; }
  void SetValidTimeStamp(uint32_t v) { valid_time_stamp_ = v; }
  int Count() const { return cursor_; }
  TReadAheadBufferItem* GetItem(int i) const { return items_.at(i).get(); }
  TReadAheadBufferItem* GetBufferItem(uint32_t recAddr) const;
  int GetIndexOfBufferItem(uint32_t recAddr) const;
  TReadAheadBufferItem* GetNextBufferItem(uint32_t recAddr) const;
  TReadAheadBufferItem* GetPriorBufferItem(uint32_t recAddr) const;
  TReadAheadBufferItem* Last() const { return cursor_ > 0 ? items_[cursor_ - 1].get() : nullptr; }
  int GetInternalBufferCount() const { return static_cast<int>(rec_bufs_.size()); }
  int32_t GetLastRecordCount() const { return last_record_count_; }
  void SetLastRecordCount(int32_t v) { last_record_count_ = v; }
  bool GetRecordCountValid() const { return record_count_valid_; }
  void SetRecordCountValid(bool v) { record_count_valid_ = v; }

 private:
  int32_t rec_buf_size_ = 0;
  int32_t key_buf_size_ = 0;
  uint32_t valid_time_stamp_ = 0;
  uint32_t period_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> rec_bufs_;
  std::vector<std::unique_ptr<uint8_t[]>> key_bufs_;
  std::vector<std::unique_ptr<TReadAheadBufferItem>> items_;
  int cursor_ = 0;
  int32_t last_record_count_ = 0;
  bool record_count_valid_ = false;
};

}  // namespace qel
