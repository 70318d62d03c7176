// Descriptor helpers shared by File and the path routines: open, close and flush
// through the fault hook, never leaving a descriptor below 3.
#include "platform/os/osdescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/oserror.h"
#include "platform/os/osfault.h"

namespace qel::os::detail {

// Returns false so a bool routine can end with `return Fail(e)`; routines that answer -1 call it
// and then return -1 themselves.
bool Fail(int error) {
  SetLastError(error);
  return false;
}

int OpenDescriptor(const std::string& path, int flags, mode_t mode, Op op) {
  // The hook is asked before the system: a nonzero answer fails the open as if open(2) had
  // returned that errno, and no descriptor is made.
  if (const int injected = InjectedFault(op, path)) {
    Fail(injected);
    return -1;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Fail(errno);
    return -1;
  }
  return MoveAboveStdio(fd);
}

int MoveAboveStdio(int fd) {
  if (fd >= 3) return fd;
  // F_DUPFD_CLOEXEC takes the lowest free number at or above 3; a file opened as 0 while standard
  // input was closed comes back as 3 or higher.
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // errno is saved before close(2) can overwrite it; the low descriptor is closed on both paths,
  // so after -1 the caller has nothing to close.
  const int error = errno;
  ::close(fd);
  if (high < 0) {
    Fail(error);
    return -1;
  }
  return high;
}

bool CloseDescriptor(int fd) {
  if (fd < 0) return Fail(EBADF);
  if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
  return true;
}

std::int64_t ReadFull(int fd, const std::string& path, void* buffer, std::size_t length,
                      std::uint64_t offset) {
  if (const int injected = InjectedFault(Op::Read, path, offset, length)) {
    Fail(injected);
    return -1;
  }
  // offset + length must fit the signed off_t that pread takes; offset INT64_MAX - 5 with length
  // 10 fails here before any read.
  if (offset > static_cast<std::uint64_t>(INT64_MAX) - length) {
    Fail(EINVAL);
    return -1;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  // Short reads continue from offset + done until the buffer is full or a 0 return marks the end.
  while (done < length) {
    const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      return -1;
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

bool WriteFull(int fd, const std::string& path, const void* buffer, std::size_t length,
               std::uint64_t offset) {
  if (const int injected = InjectedFault(Op::Write, path, offset, length)) return Fail(injected);
  if (offset > static_cast<std::uint64_t>(INT64_MAX) - length) return Fail(EFBIG);
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(fd, in + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    // Without this, a write that keeps returning 0 would loop forever.
    if (n == 0) return Fail(ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FlushDescriptor(int fd, const std::string& path) {
  if (const int injected = InjectedFault(Op::Flush, path)) return Fail(injected);
  int rc;
  do {
    rc = ::fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 || Fail(errno);
}

}  // namespace qel::os::detail
