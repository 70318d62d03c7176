// Helpers shared by the storage tests: a fresh temporary folder, whole-file
// reads, and the error code of a call.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "storage/qelcommon_errors.h"
#include "storage/qeldisk_diskmgr.h"
#include "support/error_code.h"
#include "support/temp_dir.h"

namespace qel::testing {

// A disk manager for `path` with 4 KB pages, the open flags given and short
// lock retries (2 × 1 ms), not yet open.
inline std::unique_ptr<TDiskMgr> ConfiguredDiskMgr(const std::string& path, std::uint32_t flags) {
  auto mgr = std::make_unique<TDiskMgr>();
  mgr->SetFileName(path);
  mgr->SetPageSize(4096);
  mgr->SetOpenFlags(flags);
  mgr->SetLockRetryCount(2);
  mgr->SetLockRetryInterval(1);
  return mgr;
}

inline std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The engine error code raised by `f`, 0 when it raised none.

// The custom message of the engine error raised by `f`, empty when none.
inline std::string ErrorMessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQelDatabaseError& e) {
    return e.GetCustomMsg();
  }
  return {};
}

inline bool Contains(const std::vector<std::uint8_t>& hay, const std::string& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace qel::testing
