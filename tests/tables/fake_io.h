// A block store for tests of the table layer: blocks live in a map keyed by
// address; released blocks are reused newest first; every live block and every
// read can be inspected, and a block's bytes can be damaged on purpose. Like
// the disk interface it reads and writes any byte range inside a block. With
// SetByRef it also hands out its blocks by reference, as a page cache does,
// with a generation that moves whenever a block is allocated, released or
// emptied, and on every write when `everyWrite` is set (so that a viewed
// node must ask for its page again). A node changed in place reports it with
// WriteBlockByRef, which counts and fails as a write.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "storage/qelcommon_errors.h"
#include "storage/qelinterfaceunit.h"
#include "tables/qeltables_common.h"

namespace qel::test {

class FakeIO : public TBaseIOInterface {
 public:
  explicit FakeIO(uint32_t blockSize = 4096, uint32_t firstAddress = 4096) : next_(firstAddress) {
    SetBlockSize(blockSize);
    SetIOMode(iomDiskFixedSize);
  }
  void Empty(bool) override {
    ++generation_;
    blocks_.clear();
    free_.clear();
  }
  void SetByRef(bool on, bool everyWrite = false) {
    by_ref_ = on;
    move_on_write_ = everyWrite;
  }
  const uint64_t* ReadByRefGeneration(uint32_t, uint32_t) override {
    return by_ref_ ? &generation_ : nullptr;
  }
  uint8_t* ReadBlockByRef(uint32_t address, uint32_t size) override {
    ++reads_;
    return Find(address, size);
  }
  uint32_t AllocateNewAddress(uint32_t size, const void* buffer) override {
    MaybeFail();
    ++generation_;
    uint32_t addr;
    if (!free_.empty()) {
      addr = free_.back();
      free_.pop_back();
    } else {
      addr = next_;
      next_ += std::max<uint32_t>(size, GetBlockSize());
    }
    auto& b = blocks_[addr];
    b.assign(std::max<uint32_t>(size, GetBlockSize()), 0);
    std::memcpy(b.data(), buffer, size);
    return addr;
  }
  void ReleaseBlock(uint32_t address, uint32_t) override {
    MaybeFail();
    ++generation_;
    if (blocks_.erase(address)) free_.push_back(address);
  }
  void WriteBlock(uint32_t address, uint32_t size, const void* buffer) override {
    MaybeFail();
    std::memcpy(Find(address, size), buffer, size);
    ++writes_;
    if (move_on_write_) ++generation_;
  }
  // A block changed in place through ReadBlockByRef: counted, and failing,
  // as a write (the bytes are changed already, as in a page written in part).
  void WriteBlockByRef(uint32_t address, uint32_t size, const void*) override {
    Find(address, size);
    MaybeFail();
    ++writes_;
    if (move_on_write_) ++generation_;
  }
  void ReadBlock(uint32_t address, uint32_t size, void* buffer) override {
    std::memcpy(buffer, Find(address, size), size);
    ++reads_;
  }
  // Fixed-address blocks (header maps).
  void Place(uint32_t address, uint32_t size) { blocks_[address].assign(size, 0); }
  std::vector<uint8_t>& Block(uint32_t address) { return blocks_.at(address); }
  size_t LiveBlocks() const { return blocks_.size(); }
  size_t FreeBlocks() const { return free_.size(); }
  // The n-th allocation, release or write from now on fails with `code`
  // (n >= 1; 0 = never): 9217 as a failed write, 10249 as a lock that another
  // connection holds.
  void FailAt(int n, int code = 9217) {
    fail_countdown_ = n;
    fail_code_ = code;
  }
  bool Failed() const { return failed_; }
  std::map<uint32_t, std::vector<uint8_t>> Snapshot() const { return blocks_; }
  int reads_ = 0;
  int writes_ = 0;
  int notifies_ = 0;
  void NotifyPageChange(uint32_t) override { ++notifies_; }
  void WriteBlockHeader(uint32_t address, uint32_t size, const void* buffer) override {
    WriteBlock(address, size, buffer);
  }
  void ReadBlockHeader(uint32_t address, uint32_t size, void* buffer) override {
    ReadBlock(address, size, buffer);
  }

 private:
  void MaybeFail() {
    if (fail_countdown_ <= 0) return;
    if (--fail_countdown_ == 0) {
      failed_ = true;
      QelDatabaseError(fail_code_, "FakeIO", "Injected failure");
    }
  }
  int fail_countdown_ = 0;
  int fail_code_ = 9217;
  bool failed_ = false;
  uint8_t* Find(uint32_t address, uint32_t size) {
    auto it = blocks_.upper_bound(address);
    if (it == blocks_.begin()) QelDatabaseError(8581, "FakeIO", "Read page error - block address not found");
    --it;
    const uint64_t offset = address - it->first;
    if (offset + size > it->second.size())
      QelDatabaseError(8581, "FakeIO", "Read page error - block address not found");
    return it->second.data() + offset;
  }
  std::map<uint32_t, std::vector<uint8_t>> blocks_;
  std::vector<uint32_t> free_;
  bool by_ref_ = false;
  bool move_on_write_ = false;
  uint64_t generation_ = 0;
  uint32_t next_;
};

}  // namespace qel::test
