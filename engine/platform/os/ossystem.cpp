// User and computer names, the OS version, the millisecond clock, sleeping.
#include "platform/os/ossystem.h"

#include <pwd.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/os/osdescriptor.h"
#include "platform/os/oserror.h"
#include "platform/os/osfault.h"

namespace qel::os {

using detail::Fail;

namespace {

// Reads the decimal number at `pos` (0 when there is none) and moves past it and one
// following '.'.
int NextNumber(const std::string& text, std::size_t& pos) {
  // A long accumulator is used, and once it reaches INT_MAX / 10 further digits are consumed but
  // no longer added, so the cast below never overflows.
  long value = 0;
  bool any = false;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (value < INT_MAX / 10) value = value * 10 + (text[pos] - '0');
    any = true;
    ++pos;
  }
  // "6.8.12-generic" gives 6 and 8, each skipping its '.', then 12 stops at '-', and a fourth call
  // would return 0.
  if (any && pos < text.size() && text[pos] == '.') ++pos;
  return any ? static_cast<int>(value) : 0;
}

}  // namespace

std::string UserName() {
  if (const int injected = InjectedFault(Op::SystemInfo, "")) {
    Fail(injected);
    return {};
  }
  // sysconf gives -1 when there is no fixed limit, so 1024 bytes are tried first.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 1024;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer is too small. It doubles while under 1 MiB, and after that ERANGE is
    // reported like any other error.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0) {
      Fail(rc);
      return {};
    }
    // A return of 0 with no entry means the user is not in the database. That case is reported as
    // ENOENT.
    if (found == nullptr || found->pw_name == nullptr) {
      Fail(ENOENT);
      return {};
    }
    return found->pw_name;
  }
}

std::string ComputerName() {
  if (const int injected = InjectedFault(Op::SystemInfo, "")) {
    Fail(injected);
    return {};
  }
  // One byte less than the buffer is passed, so the final zero always remains and the name is
  // terminated even when truncated.
  char name[257] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    Fail(errno);
    return {};
  }
  return name;
}

bool GetOsVersion(OsVersion& version) {
  if (const int injected = InjectedFault(Op::SystemInfo, "")) return Fail(injected);
  struct utsname names {};
  if (::uname(&names) != 0) return Fail(errno);
  version.system = names.sysname;
  version.release = names.release;
  version.machine = names.machine;
  std::size_t pos = 0;
  version.major = NextNumber(version.release, pos);
  version.minor = NextNumber(version.release, pos);
  version.patch = NextNumber(version.release, pos);
  return true;
}

std::uint64_t MonotonicMs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // A tv_sec of 5 and tv_nsec of 250000000 give 5250 ms.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

std::uint64_t CoarseMonotonicMs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

void* TakeZeroedMemory(std::size_t bytes, bool populate) {
  // An anonymous private mapping gives pages that read as zero. MAP_FAILED becomes nullptr.
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older systems refuse it with EINVAL
#endif
  // A hint: where it fails, the pages are given memory on first touch.
  if (populate) (void)::madvise(p, bytes, MADV_POPULATE_WRITE);
  return p;
}

void ReleaseZeroedMemory(void* p, std::size_t bytes) {
  // nullptr is ignored. `bytes` must be the size that was taken.
  if (p != nullptr) ::munmap(p, bytes);
}

void SleepMs(std::uint32_t ms) {
  struct timespec left {};
  // 1500 ms becomes 1 s and 500000000 ns.
  left.tv_sec = ms / 1000;
  left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // nanosleep writes the unslept time back into `left`, so a signal only resumes the remainder
  // instead of restarting the whole wait.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void Beep() {
  // Nothing is written unless standard error is a terminal, so redirected output stays free of BEL
  // bytes.
  if (::isatty(STDERR_FILENO) == 1) {
    const char bel = '\a';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, &bel, 1);
  }
}

}  // namespace qel::os
