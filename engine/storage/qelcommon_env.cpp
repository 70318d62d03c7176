// Who and where the engine runs: user and computer names, the system's version,
// the clock and the OS error texts.
#include "storage/qelcommon_env.h"

#include "platform/os/oserror.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/sysutils.h"

namespace qel {

namespace {

constexpr std::size_t kMaxNameBytes = 256;

// `text` cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string CutAtCharacter(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::string GetCurrentUser() {
  return CutAtCharacter(os::UserName(), kMaxNameBytes);
}

std::string GetCurrentComputer() {
  return CutAtCharacter(os::ComputerName(), kMaxNameBytes);
}

std::string GetOSDetails() {
  os::OsVersion version;
  if (!os::GetOsVersion(version)) return "unknown";
  return "XX: " + Format(" %d.%d.%d.%d ", {0, version.major, version.minor, version.patch}) + " " +
         version.system + " " + version.release + " " + version.machine;
}

std::uint64_t GetMSTimeMarker() {
  return os::MonotonicMs();
}

std::string GetOSErrorMsg() {
  return os::SysErrorMessage(os::LastError());
}

}  // namespace qel
