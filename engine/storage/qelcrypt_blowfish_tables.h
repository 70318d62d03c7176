// Initial state of the Blowfish key schedule (internal to the cipher).
#pragma once

#include <cstdint>

namespace qel {

extern const std::uint32_t kBlowfishInitP[18];
extern const std::uint32_t kBlowfishInitS[4][256];

}  // namespace qel
