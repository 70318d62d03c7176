// File: positioned I/O, per-handle byte-range locks and the emulated share mode
// (rules in osfile.h).
#include "platform/os/osfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/os/osdescriptor.h"
#include "platform/os/oserror.h"
#include "platform/os/osfault.h"

namespace qel::os {

using detail::Fail;

namespace {

// Device and inode widened to 64 bits, so identities from fstat and stat compare as plain numbers.
FileIdentity IdentityOf(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// One open-file-description lock command (F_OFD_SETLK, F_OFD_GETLK) on a
// range, repeated when a signal interrupts it; `request` holds the answer.
int RangeLockCommand(int fd, int command, short type, std::uint64_t offset, std::uint64_t length,
                     struct flock& request) {
  // Zeroed first so no field is left over from an earlier call; callers check
  // LockRegistry::ValidRange before a range reaches here.
  request = {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = static_cast<off_t>(offset);
  request.l_len = static_cast<off_t>(length);
  request.l_pid = 0;  // required by the F_OFD_ commands
  int rc;
  do {
    rc = ::fcntl(fd, command, &request);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// One open-file-description lock request that never waits. Conflicts come back as
// EAGAIN whatever the system chose (EAGAIN or EACCES).
bool SetRangeLock(int fd, short type, std::uint64_t offset, std::uint64_t length) {
  struct flock request {};
  if (RangeLockCommand(fd, F_OFD_SETLK, type, offset, length, request) == 0) return true;
  return Fail(errno == EACCES ? EAGAIN : errno);
}

bool TakeShareLock(int fd, const std::string& path, Share share) {
  if (const int injected = InjectedFault(Op::ShareLock, path)) return Fail(injected);
  // LOCK_NB makes a conflicting flock fail at once with EWOULDBLOCK, reported as EBUSY: an
  // Exclusive open while another File holds LOCK_SH gets EBUSY.
  const int operation = (share == Share::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  return Fail(errno == EWOULDBLOCK ? EBUSY : errno);
}

int AccessFlags(Access access) {
  switch (access) {
    case Access::Read:
      return O_RDONLY;
    case Access::Write:
      return O_WRONLY;
    case Access::ReadWrite:
      return O_RDWR;
  }
  // Reached only for a value outside the three enumerators, which then opens read-only.
  return O_RDONLY;
}

}  // namespace

File::~File() {
  Close();
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      access_(other.access_),
      share_(other.share_),
      path_(std::move(other.path_)),
      locks_(std::move(other.locks_)) {
  // Reset also clears the moved-from string and registry, so `other` is closed and its
  // destructor's Close does nothing.
  other.Reset();
}

File& File::operator=(File&& other) noexcept {
  // Without the self check, Close would drop this File's descriptors and locks before they are
  // taken over.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    access_ = other.access_;
    share_ = other.share_;
    path_ = std::move(other.path_);
    locks_ = std::move(other.locks_);
    other.Reset();
  }
  return *this;
}

void File::Reset() {
  fd_ = -1;
  lock_fd_ = -1;
  access_ = Access::Read;
  share_ = Share::Shared;
  path_.clear();
  locks_.Clear();
}

bool File::Open(const std::string& path, Access access, Share share) {
  return OpenPath(path, AccessFlags(access), access, share, false);
}

bool File::Create(const std::string& path, Share share, CreateMode mode) {
  const int flags = O_RDWR | O_CREAT | (mode == CreateMode::New ? O_EXCL : 0);
  return OpenPath(path, flags, Access::ReadWrite, share, mode == CreateMode::Truncate);
}

bool File::CreateUnnamed(const std::string& directory, const std::string& label) {
  Close();
  if (const int injected = InjectedFault(Op::Create, label)) return Fail(injected);
  // An empty directory means the current one: "" gives the fallback name "./.qel-XXXXXX", whose Xs
  // mkostemp replaces.
  const std::string dir = directory.empty() ? std::string(".") : directory;
  int fd;
  do {
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  // Only these errors lead to the named fallback; any other open error fails at once.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)) {
    // No nameless files here: a fresh name, removed before anybody can use it.
    std::string name = dir + "/.qel-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return Fail(errno);
  // MoveAboveStdio closes the low descriptor itself on failure, so nothing is left to close here.
  fd_ = detail::MoveAboveStdio(fd);
  if (fd_ < 0) {
    fd_ = -1;
    return false;
  }
  access_ = Access::ReadWrite;
  share_ = Share::Exclusive;
  path_ = label;
  return true;
}

bool File::OpenPath(const std::string& path, int flags, Access access, Share share, bool truncate) {
  Close();
  const bool creating = (flags & O_CREAT) != 0;
  // O_NONBLOCK: opening a FIFO (or a device) must not wait for a peer; such
  // a path is refused below and a regular file goes back to blocking mode.
  const int fd = detail::OpenDescriptor(path, flags | O_NONBLOCK, 0666, creating ? Op::Create : Op::Open);
  if (fd < 0) return false;
  // Every later failure closes the new descriptor, which also drops a share lock already taken on
  // it, so the File stays closed.
  const auto give_up = [fd](int error) {
    ::close(fd);
    return Fail(error);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return give_up(errno);
  if (S_ISDIR(st.st_mode)) return give_up(EISDIR);
  if (!S_ISREG(st.st_mode)) return give_up(EINVAL);
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return give_up(errno);
  // LastError() carries the error TakeShareLock recorded (EBUSY on a conflict) into give_up.
  if (!TakeShareLock(fd, path, share)) return give_up(LastError());
  if (truncate) {
    if (const int injected = InjectedFault(Op::Truncate, path, 0, 0)) return give_up(injected);
    int rc;
    do {
      rc = ::ftruncate(fd, 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return give_up(errno);
  }
  fd_ = fd;
  access_ = access;
  share_ = share;
  path_ = path;
  return true;
}

bool File::Close() {
  if (!IsOpen()) return true;
  // The hook is asked first, but the descriptors are closed whatever it answers; an injected error
  // then wins over any real one.
  const int injected = InjectedFault(Op::Close, path_);
  // Release explicitly: a descriptor copy left in a forked child must not keep them.
  bool ok = UnlockAll();
  // Only the first failure is kept: later steps record theirs only while ok is still true.
  int error = ok ? 0 : LastError();
  ::flock(fd_, LOCK_UN);
  if (lock_fd_ >= 0 && !detail::CloseDescriptor(lock_fd_) && ok) {
    ok = false;
    error = LastError();
  }
  if (!detail::CloseDescriptor(fd_) && ok) {
    ok = false;
    error = LastError();
  }
  // Runs even after a failure, so the File is always closed on return.
  Reset();
  if (injected != 0) return Fail(injected);
  return ok || Fail(error);
}

std::int64_t File::ReadAt(void* buffer, std::size_t length, std::uint64_t offset) {
  if (!IsOpen()) {
    Fail(EBADF);
    return -1;
  }
  return detail::ReadFull(fd_, path_, buffer, length, offset);
}

bool File::WriteAt(const void* buffer, std::size_t length, std::uint64_t offset) {
  if (!IsOpen()) return Fail(EBADF);
  return detail::WriteFull(fd_, path_, buffer, length, offset);
}

bool File::Flush() {
  if (!IsOpen()) return Fail(EBADF);
  return detail::FlushDescriptor(fd_, path_);
}

std::int64_t File::Size() {
  if (!IsOpen()) {
    Fail(EBADF);
    return -1;
  }
  if (const int injected = InjectedFault(Op::Size, path_)) {
    Fail(injected);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    Fail(errno);
    return -1;
  }
  return static_cast<std::int64_t>(st.st_size);
}

bool File::Truncate(std::uint64_t size) {
  if (!IsOpen()) return Fail(EBADF);
  if (const int injected = InjectedFault(Op::Truncate, path_, size, 0)) return Fail(injected);
  // Checked after the hook; off_t is signed 64-bit, so a size of 2^63 fails with EFBIG.
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return Fail(EFBIG);
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 || Fail(errno);
}

int File::LockDescriptor() {
  // Write and ReadWrite descriptors are already writable, so F_WRLCK can use fd_ itself.
  if (access_ != Access::Read) return fd_;
  // The second descriptor is opened once and reused by later Lock and LockedElsewhere calls; no
  // share lock is taken on it.
  if (lock_fd_ >= 0) return lock_fd_;
  const int fd = detail::OpenDescriptor(path_, O_RDWR, 0, Op::Open);
  if (fd < 0) return -1;
  struct stat mine {
  }, theirs{};
  if (::fstat(fd_, &mine) != 0 || ::fstat(fd, &theirs) != 0) {
    const int error = errno;
    ::close(fd);
    Fail(error);
    return -1;
  }
  // The path may name another file since Open; locking that one would protect nothing, so a
  // different device or inode fails with ESTALE.
  if (IdentityOf(mine) != IdentityOf(theirs)) {
    ::close(fd);
    Fail(ESTALE);
    return -1;
  }
  lock_fd_ = fd;
  return lock_fd_;
}

bool File::Lock(std::uint64_t offset, std::uint64_t length) {
  if (!IsOpen()) return Fail(EBADF);
  if (!LockRegistry::ValidRange(offset, length)) return Fail(EINVAL);
  // The kernel never makes locks of one open file description conflict with each other, so the
  // registry enforces rule 1 for this handle: holding [0, 10), Lock(5, 10) fails here with EAGAIN.
  if (locks_.Overlaps(offset, length)) return Fail(EAGAIN);
  if (const int injected = InjectedFault(Op::Lock, path_, offset, length)) return Fail(injected);
  const int fd = LockDescriptor();
  if (fd < 0) return false;
  if (!SetRangeLock(fd, F_WRLCK, offset, length)) return false;
  // Recorded only after the system granted the lock, so the registry matches what the kernel
  // holds.
  locks_.Add(offset, length);
  return true;
}

bool File::Unlock(std::uint64_t offset, std::uint64_t length) {
  if (!IsOpen()) return Fail(EBADF);
  if (!locks_.Holds(offset, length)) return Fail(EINVAL);
  if (const int injected = InjectedFault(Op::Unlock, path_, offset, length)) return Fail(injected);
  // The descriptor that took the lock must release it; a read-only File holding any range has
  // lock_fd_ set, since Lock made it.
  const int fd = access_ == Access::Read ? lock_fd_ : fd_;
  if (!SetRangeLock(fd, F_UNLCK, offset, length)) return false;
  locks_.Remove(offset, length);
  return true;
}

bool File::UnlockAll() {
  if (locks_.Count() == 0) return true;
  const int fd = access_ == Access::Read ? lock_fd_ : fd_;
  bool ok = true;
  int error = 0;
  // Every range is tried even after a failure; ok and error keep the first failure only.
  for (const auto& [offset, length] : locks_.Ranges()) {
    if (!SetRangeLock(fd, F_UNLCK, offset, length) && ok) {
      ok = false;
      error = LastError();
    }
  }
  locks_.Clear();
  return ok || Fail(error);
}

bool File::LockedElsewhere(std::uint64_t offset, std::uint64_t length) {
  if (!IsOpen() || !LockRegistry::ValidRange(offset, length)) return false;
  const int fd = LockDescriptor();
  if (fd < 0) return false;
  struct flock query {};
  // F_OFD_GETLK does not report locks of the asking description, so this handle's own ranges never
  // count; l_type comes back F_UNLCK when nothing conflicts. A failing query returns false through
  // Fail.
  if (RangeLockCommand(fd, F_OFD_GETLK, F_WRLCK, offset, length, query) != 0) return Fail(errno);
  return query.l_type != F_UNLCK;
}

bool File::Identity(FileIdentity& identity) const {
  if (!IsOpen()) return Fail(EBADF);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail(errno);
  identity = IdentityOf(st);
  return true;
}

bool File::StillNamesSameFile() const {
  if (!IsOpen()) return Fail(EBADF);
  struct stat open_file {
  }, named{};
  if (::fstat(fd_, &open_file) != 0) return Fail(errno);
  // A link count of 0 means the open file was unlinked, whatever the path now names.
  if (open_file.st_nlink == 0) return Fail(ESTALE);
  // A path removed or renamed away fails here with ENOENT.
  if (::stat(path_.c_str(), &named) != 0) return Fail(errno);
  // Same name but another inode: the path was replaced by a different file.
  if (IdentityOf(open_file) != IdentityOf(named)) return Fail(ESTALE);
  return true;
}

}  // namespace qel::os
