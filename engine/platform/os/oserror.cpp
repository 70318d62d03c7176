// The thread's last OS error and the system's error texts.
#include "platform/os/oserror.h"

#include <cstring>
#include <string_view>

namespace qel::os {

namespace {
thread_local int t_last_error = 0;
}  // namespace

int LastError() {
  return t_last_error;
}

void SetLastError(int error) {
  t_last_error = error;
}

std::string SysErrorMessage(int error) {
  static constexpr const char* kUndetermined = "The error type could not be determined";
  if (error <= 0) return kUndetermined;
  char buffer[256];
  // GNU strerror_r: returns a pointer to the text (in `buffer` or a static string).
  const char* text = strerror_r(error, buffer, sizeof buffer);
  if (text == nullptr || *text == '\0') return kUndetermined;
  if (std::string_view(text).starts_with("Unknown error")) return kUndetermined;
  return text;
}

}  // namespace qel::os
