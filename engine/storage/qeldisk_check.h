// The storage half of the database integrity check: the fixed regions, the
// global header, the map pages with their free chains, and the free-block
// chains of the storage interfaces. The table half (qeltables_check.h) walks
// headers, records, large values and indexes on top of it.
//
// Contract of every function here:
//   (1) nothing is written to the file, its caches or the global header;
//   (2) damage never raises: it becomes a finding naming the address where it
//       was seen (an engine error met while reading is reported the same way);
//   (3) everything read is bounded before use, so a damaged file cannot make
//       the check loop, over-read or run out of memory.
// REQUIRES: the disk manager is open. The caller holds whatever locks make
// the file stable (a header read lock at least).
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "storage/qelcommon_types.h"

namespace qel {

class TDiskMgr;

// The text of the exception being handled, for a finding ("error <code>:
// <message>" for an engine error). REQUIRES: called inside a catch block.
std::string CheckErrorReason();

// The map entry of every page of the file, as the map pages hold them (the
// layout of an entry is in qeldisk_map.h); a page whose map page could not be
// read has entry 0.
class TPageOwners {
 public:
  std::uint32_t PageSize() const { return page_size_; }
  std::uint32_t PageCount() const { return static_cast<std::uint32_t>(entries_.size()); }
  // 0 for an address outside the file.
  std::uint16_t EntryAt(std::uint32_t address) const;
  // True when the page holding [address, address + size) is in use by `owner`
  // with `usage` (every page it touches); owner kAnyOwner accepts any owner.
  bool Owns(std::uint32_t address, std::uint32_t size, std::uint16_t owner, std::uint16_t usage) const;
  // Pages in use by `owner` with `usage`, ascending addresses.
  std::vector<std::uint32_t> PagesOf(std::uint16_t owner, std::uint16_t usage) const;
  // Pages in use with `usage`, by any owner.
  std::vector<std::uint32_t> PagesWithUsage(std::uint16_t usage) const;

  static constexpr std::uint16_t kAnyOwner = 0xFFFF;

 private:
  friend TPageOwners CheckStorage(TDiskMgr& disk, TCheckFindings& findings);
  std::uint32_t page_size_ = 0;
  std::vector<std::uint16_t> entries_;
};

// Checks the file size, the global header and every map page (numbers, links,
// count, free chains, the entries of the fixed pages and map pages). Returns
// the page owners for the table half of the check.
TPageOwners CheckStorage(TDiskMgr& disk, TCheckFindings& findings);

// Walks a free-block chain (the free block layout is in qelinterfaceunit.h)
// from `head`: every run must lie in pages of `owner` with `usage`, begin
// with the free marker, and the chain must end without meeting itself.
// `accessFlags(owner)` gives the access flags of the owner's pages (ciphers).
// Returns the address of every free block on the chain; `what` names the
// chain in findings.
std::set<std::uint32_t> CheckFreeChain(TDiskMgr& disk, const TPageOwners& owners, std::uint32_t head,
                                       std::uint32_t blockSize, std::uint16_t owner, std::uint16_t usage,
                                       const std::function<std::uint32_t(std::uint16_t)>& accessFlags,
                                       const std::string& what, TCheckFindings& findings);

// Addresses of every fixed-size block in the pages of `owner` with `usage`,
// grouped into allocation units as the storage interfaces allocate them
// (GetBestPageRequestSize). A unit whose pages are not adjacent is a finding.
std::vector<std::uint32_t> FixedBlocksOf(const TPageOwners& owners, std::uint32_t blockSize,
                                         std::uint16_t owner, std::uint16_t usage, const std::string& what,
                                         TCheckFindings& findings);

}  // namespace qel
