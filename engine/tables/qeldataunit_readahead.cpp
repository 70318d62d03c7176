// The read-ahead buffer of records and keys filled by a cursor, with its
// lifetime and invalidation.
#include "tables/qeldataunit_readahead.h"

namespace qel {

// Close runs first, so items and buffers sized for an earlier layout are released; buffers at the
// new sizes are allocated lazily by Add.
void TReadAheadBuffer::Open(int32_t recBufSize, int32_t keyBufSize, uint32_t periodMs) {
  Close();
  rec_buf_size_ = recBufSize;
  key_buf_size_ = keyBufSize;
  period_ = periodMs;
}

TReadAheadBufferItem* TReadAheadBuffer::Add() {
  // New buffers are allocated only when the cursor is past every slot allocated so far. After
  // Invalidate the cursor restarts at 0 and existing buffers and items are reused. A size of 0 or
  // less still allocates one byte.
  if (cursor_ >= static_cast<int>(rec_bufs_.size())) {
    rec_bufs_.push_back(std::make_unique<uint8_t[]>(rec_buf_size_ > 0 ? rec_buf_size_ : 1));
    key_bufs_.push_back(std::make_unique<uint8_t[]>(key_buf_size_ > 0 ? key_buf_size_ : 1));
  }
  if (cursor_ >= static_cast<int>(items_.size())) items_.push_back(std::make_unique<TReadAheadBufferItem>());
  TReadAheadBufferItem* item = items_[cursor_].get();
  item->Initialize(rec_bufs_[cursor_].get(), key_bufs_[cursor_].get());
  item->SetRecNo(0);
  item->SetRecAddr(0);
  ++cursor_;
  return item;
}

void TReadAheadBuffer::Close() {
  items_.clear();
  rec_bufs_.clear();
  key_bufs_.clear();
  cursor_ = 0;
  valid_time_stamp_ = 0;
}

void TReadAheadBuffer::Invalidate() {
  cursor_ = 0;
  valid_time_stamp_ = 0;
}

bool TReadAheadBuffer::IsValid(uint32_t nowMs) {
  // The elapsed time uses unsigned subtraction, so a clock that wrapped still counts correctly:
  // stamp 4294967290, now 5 and period 100 give 11, which is valid. A failed check also resets
  // Count to 0.
  if (cursor_ > 0 && nowMs - valid_time_stamp_ <= period_) return true;
  Invalidate();
  return false;
}

int TReadAheadBuffer::GetIndexOfBufferItem(uint32_t recAddr) const {
  // The search runs from the newest item down, so with a duplicated address the last one added is
  // found. Only items below Count are searched.
  for (int i = cursor_ - 1; i >= 0; --i)
    if (items_[i]->GetRecAddr() == recAddr) return i;
  return -1;
}

TReadAheadBufferItem* TReadAheadBuffer::GetBufferItem(uint32_t recAddr) const {
  int i = GetIndexOfBufferItem(recAddr);
  return i < 0 ? nullptr : items_[i].get();
}

TReadAheadBufferItem* TReadAheadBuffer::GetNextBufferItem(uint32_t recAddr) const {
  int i = GetIndexOfBufferItem(recAddr);
  // This is null when the address is absent or belongs to the last filled item.
  return (i < 0 || i + 1 >= cursor_) ? nullptr : items_[i + 1].get();
}

TReadAheadBufferItem* TReadAheadBuffer::GetPriorBufferItem(uint32_t recAddr) const {
  int i = GetIndexOfBufferItem(recAddr);
  return i <= 0 ? nullptr : items_[i - 1].get();
}

}  // namespace qel
