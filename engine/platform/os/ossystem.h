// The system around the engine: user and computer names, the OS version, a
// millisecond clock, sleeping and the beep. Errors follow oserror.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qel::os {

// The name of the effective user (getpwuid_r of geteuid). Empty, with the last OS error
// set, when the user has no entry in the user database or the lookup fails.
std::string UserName();

// The host name (gethostname). Empty, with the last OS error set, on failure.
std::string ComputerName();

// The running kernel, from uname(2). `major`, `minor` and `patch` are the leading
// decimal numbers of `release` ("6.8.12-generic" gives 6, 8, 12; a missing number is 0).
struct OsVersion {
  std::string system;   // "Linux"
  std::string release;  // "6.8.12-generic"
  std::string machine;  // "x86_64"
  int major = 0;
  int minor = 0;
  int patch = 0;
};
// False, with the last OS error set, when the version cannot be read.
bool GetOsVersion(OsVersion& version);

// Milliseconds from a fixed, unspecified point (CLOCK_MONOTONIC): never goes back and
// does not follow changes of the wall clock. 64-bit: it does not wrap.
std::uint64_t MonotonicMs();
// The same clock at the resolution of the scheduler tick (a few ms), cheaper
// to ask; for ages and time stamps, not for waits.
std::uint64_t CoarseMonotonicMs();

// Suspends the calling thread for at least `ms` milliseconds (resumed after signals).
void SleepMs(std::uint32_t ms);
// `bytes` of zeroed memory of the process's own, straight from the system;
// nullptr when the system has none. Given back with ReleaseZeroedMemory(p,
// bytes). Its pages are given memory as they are first touched, or all at
// once with `populate` (one call instead of a fault per page, where the
// system can; otherwise as without it).
void* TakeZeroedMemory(std::size_t bytes, bool populate = false);
void ReleaseZeroedMemory(void* p, std::size_t bytes);

// The system beep: a BEL on standard error when that is a terminal, otherwise nothing.
void Beep();

}  // namespace qel::os
