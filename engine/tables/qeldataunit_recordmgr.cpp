// The record store of an open cursor: fixed-size record blocks and the cache of
// the current record's large values.
#include "tables/qeldataunit_recordmgr.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "tables/qeldataunit_record.h"

namespace qel {

// ---- TBlobMgr ----

TBlob* TBlobMgr::Add() {
  // Items are held by unique_ptr, so returned pointers stay valid while the vector grows, until
  // Clear.
  items_.push_back(std::make_unique<TBlob>());
  return items_.back().get();
}

TBlob* TBlobMgr::FindBlob(uint32_t recID, int32_t fieldNo) const {
  // A recID of 0 matches any record: the first item of that field is returned.
  for (const auto& b : items_)
    if (b->GetFieldNo() == fieldNo && (recID == 0 || b->GetRecID() == recID)) return b.get();
  return nullptr;
}

void TBlobMgr::InvalidateStreams() {
  for (auto& b : items_) b->SetState(bsInvalid);
}

TBlobState TBlobMgr::CheckBlobStates() const {
  if (items_.empty()) return bsNone;
  bool modified = false;
  for (const auto& b : items_) {
    // Invalid outranks modified. The scan returns as soon as any item is invalid, even after
    // modified ones.
    if (b->GetState() == bsInvalid) return bsInvalid;
    if (b->GetState() == bsModified) modified = true;
  }
  return modified ? bsModified : bsValid;
}

// ---- TRecordMgr ----

TRecordMgr::TRecordMgr() = default;
TRecordMgr::~TRecordMgr() = default;

void TRecordMgr::SetRecordSize(int32_t size) {
  // Open sizes the internal copy from record_size_. Changing the size afterwards would leave that
  // copy at the old size while later copies use the new one.
  QEL_ASSERT(internal_.empty(), "Setting record size when buffers set");
  record_size_ = size;
}

void TRecordMgr::Open(TBaseIOInterface* iface) {
  if (record_size_ <= 0) QelDatabaseError(kErrNotInitialized, "TRecordMgr.Open");
  iface_ = iface;
  // internal_ holds the image last added, updated or read with keepCopy.
  // RestoreBufferFromInternalBuffer hands it back.
  internal_.assign(record_size_, 0);
  fields_.Open();
  fields_.SetRecordSize(record_size_);
  blobs_.Clear();
  strings_.clear();
  blob_fields_.clear();
  // The string and large-value fields are collected once here, so CheckRecordImage does not scan
  // every field on each read.
  for (int i = 0; i < fields_.Count(); ++i) {
    const TInternalFieldItem* f = fields_.GetIndex(i);
    if (f->GetIsVariable()) strings_.push_back(f);
    if (f->IsBlob()) {
      blob_fields_.push_back(f);
      TBlob* b = blobs_.Add();
      // Cache items are keyed by FieldIndex and start invalid, so their values must be loaded
      // before first use.
      b->SetFieldNo(f->GetFieldIndex());
      b->SetState(bsInvalid);
    }
  }
}

void TRecordMgr::Close() {
  internal_.clear();
  internal_.shrink_to_fit();
  blobs_.Clear();
  iface_ = nullptr;
}

uint32_t TRecordMgr::AddRecord(const uint8_t* buf) {
  // The internal copy changes only after the store has allocated the record; an error raised by
  // the allocation leaves the previous copy in place.
  const uint32_t addr = iface_->AllocateNewAddress(record_size_, buf);
  std::memcpy(internal_.data(), buf, record_size_);
  return addr;
}

void TRecordMgr::CheckRecordImage(const uint8_t* buf, uint32_t address) const {
  // Only live records are checked; any other status returns the image unchecked.
  if (buf[kRecStatusOffset] != kRecStatusLive) return;
  for (const TInternalFieldItem* f : strings_) {
    if (GetLE16(buf + f->GetSizeMarkerOffset()) > f->GetFieldSize())
      QelDatabaseError(
          kErrCorruption, "TRecordMgr.ReadRecord",
          Format("Record at %u: length marker of field %s is out of range", {address, f->GetFieldName()}));
  }
  for (const TInternalFieldItem* f : blob_fields_) {
    const uint8_t flag = buf[f->GetNullFlagOffset()];
    const uint32_t first = GetLE32(buf + f->GetDataOffset());
    const uint32_t len = GetLE32(buf + f->GetDataOffset() + 4);
    // A large-value flag must be 0 or 1. A flag of 1 needs a nonzero address and a nonzero length.
    if (flag > kNullFlagValue || (flag == kNullFlagValue && (first == 0 || len == 0)))
      QelDatabaseError(
          kErrCorruption, "TRecordMgr.ReadRecord",
          Format("Record at %u: large-value reference of field %s is damaged", {address, f->GetFieldName()}));
  }
}

void TRecordMgr::ReadRecord(uint32_t address, uint8_t* buf, bool keepCopy) {
  iface_->ReadBlock(address, record_size_, buf);
  // The check comes before the internal copy, so a damaged image raises before it can replace the
  // kept copy. The caller's buffer has already been filled by then.
  CheckRecordImage(buf, address);
  if (keepCopy) {
    std::memcpy(internal_.data(), buf, record_size_);
    // Cached large values belong to the previous record, so they are marked invalid once a new
    // copy is kept.
    blobs_.InvalidateStreams();
  }
}

const uint8_t* TRecordMgr::ReadRecordByRef(uint32_t address) {
  const uint8_t* p = iface_->ReadBlockByRef(address, record_size_);
  if (p) CheckRecordImage(p, address);
  return p;
}

void TRecordMgr::UpdateRecord(uint32_t address, const uint8_t* buf) {
  iface_->WriteBlock(address, record_size_, buf);
  std::memcpy(internal_.data(), buf, record_size_);
}

void TRecordMgr::DeleteRecord(uint32_t address) {
  iface_->ReleaseBlock(address, record_size_);
  // Only the cache is invalidated; the internal copy keeps the deleted record's image.
  blobs_.InvalidateStreams();
}

void TRecordMgr::RestoreBufferFromInternalBuffer(uint8_t* buf) const {
  std::memcpy(buf, internal_.data(), record_size_);
}

}  // namespace qel
