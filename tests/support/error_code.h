// The engine error code raised by a piece of test code, or 0 when it raised none.
#pragma once

#include <functional>

#include "storage/qelcommon_errors.h"

namespace qel::testing {

inline int ErrorCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQelDatabaseError& e) {
    return e.GetErrorCode();
  }
  return 0;
}

}  // namespace qel::testing
