// Storage types that the public components name: the page-encryption level
// of a table and the integrity check's findings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

enum TEncryptionLevel { encNone, encWeak, encStrong };

struct TCheckFinding {
  std::uint32_t Address;  // where the damage was seen; 0 when it has no one place
  std::string Text;
};
using TCheckFindings = std::vector<TCheckFinding>;

}  // namespace qel
