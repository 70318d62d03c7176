// The byte ranges one handle holds locked.
//
// The system's open-file-description locks merge and split ranges taken through one
// description, so they cannot tell "this handle already holds a byte of the range".
// The engine needs exactly that (a second lock through the same handle must fail, and
// an unlock releases only a range that was locked as it stands). File keeps one
// registry per handle and consults it before asking the system.
//
// Invariants:
//   1. The recorded ranges never overlap (Add refuses an overlapping range).
//   2. Every range has length >= 1 and ends at or below kMaxLockEnd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace qel::os {

// Largest end (offset + length) of a lockable range: the system's file offsets are
// signed 64-bit.
inline constexpr std::uint64_t kMaxLockEnd = static_cast<std::uint64_t>(INT64_MAX);

class LockRegistry {
 public:
  // True when [offset, offset + length) is a valid range: length >= 1 and
  // offset + length <= kMaxLockEnd.
  static bool ValidRange(std::uint64_t offset, std::uint64_t length);

  // True when any recorded range shares a byte with [offset, offset + length).
  // REQUIRES: ValidRange(offset, length).
  bool Overlaps(std::uint64_t offset, std::uint64_t length) const;

  // True when exactly [offset, offset + length) is recorded.
  bool Holds(std::uint64_t offset, std::uint64_t length) const;

  // Records the range. REQUIRES: ValidRange and !Overlaps.
  void Add(std::uint64_t offset, std::uint64_t length);

  // Forgets the range; false (nothing changed) when it is not recorded exactly.
  bool Remove(std::uint64_t offset, std::uint64_t length);

  void Clear() { ranges_.clear(); }
  std::size_t Count() const { return ranges_.size(); }

  // The recorded ranges, by ascending offset: offset -> length.
  const std::map<std::uint64_t, std::uint64_t>& Ranges() const { return ranges_; }

 private:
  std::map<std::uint64_t, std::uint64_t> ranges_;  // offset -> length
};

}  // namespace qel::os
