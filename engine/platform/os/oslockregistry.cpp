// The byte ranges one handle holds locked, for the per-handle lock rules.
#include "platform/os/oslockregistry.h"

#include "platform/rtl/sysutils.h"

namespace qel::os {

bool LockRegistry::ValidRange(std::uint64_t offset, std::uint64_t length) {
  return length >= 1 && offset <= kMaxLockEnd && length <= kMaxLockEnd - offset;
}

bool LockRegistry::Overlaps(std::uint64_t offset, std::uint64_t length) const {
  const std::uint64_t end = offset + length;
  // The first range starting at or after `offset` overlaps when it starts before `end`;
  // the range just before it overlaps when it reaches past `offset`.
  auto next = ranges_.lower_bound(offset);
  if (next != ranges_.end() && next->first < end) return true;
  if (next != ranges_.begin()) {
    const auto prev = std::prev(next);
    if (prev->first + prev->second > offset) return true;
  }
  return false;
}

bool LockRegistry::Holds(std::uint64_t offset, std::uint64_t length) const {
  const auto it = ranges_.find(offset);
  return it != ranges_.end() && it->second == length;
}

void LockRegistry::Add(std::uint64_t offset, std::uint64_t length) {
  QEL_ASSERT(ValidRange(offset, length), "Lock range is invalid");
  QEL_ASSERT(!Overlaps(offset, length), "Lock range overlaps a held range");
  ranges_.emplace(offset, length);
}

bool LockRegistry::Remove(std::uint64_t offset, std::uint64_t length) {
  if (!Holds(offset, length)) return false;
  ranges_.erase(offset);
  return true;
}

}  // namespace qel::os
