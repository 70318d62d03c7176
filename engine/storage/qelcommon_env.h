// Routines of Qelcommon that describe the environment: who and where the engine runs,
// the system's version, the millisecond clock and the text of the last system error.
// They never raise.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

// The effective user's name, at most 256 bytes (cut at a UTF-8 character boundary);
// empty when it cannot be read.
std::string GetCurrentUser();

// The host name, at most 256 bytes; empty when it cannot be read.
std::string GetCurrentComputer();

// A one-line description of the operating system:
//   "XX: " + Format(" %d.%d.%d.%d ", [0, major, minor, patch]) + " " + system + " " +
//   release + " " + machine
// e.g. "XX:  0.6.8.12  Linux 6.8.12-generic x86_64". "XX: " and platform id 0 say "not
// a Windows platform"; major, minor and patch are the kernel release's leading numbers;
// the last part stands where a service-pack text would. "unknown" when the version
// cannot be read.
std::string GetOSDetails();

// Milliseconds of the system's monotonic clock (never goes back; 64-bit, no wrap).
// Differences of two markers are elapsed times.
std::uint64_t GetMSTimeMarker();

// The system's message for the calling thread's last OS error (the one recorded by the
// failing routine of engine/platform/os), or "The error type could not be determined"
// when there is none.
std::string GetOSErrorMsg();

}  // namespace qel
