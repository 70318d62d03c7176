// File: one open handle on a file, with positioned I/O, byte-range locks that behave per
// handle, and an emulated share mode. This is the only way the engine reads, writes and
// locks its database and lock files.
//
// Errors follow oserror.h: a failing call returns false (or -1) and records the errno
// value as the calling thread's last OS error; nothing here raises.
//
// Handles. Every Open/Create makes its own open(2) with O_CLOEXEC; a File never shares
// its open file description with another File (no dup). Handle() is the descriptor
// number, always >= 3 while open and -1 when closed ("handle <= 0 means closed").
// A File is movable, not copyable, and closes itself on destruction. One File is used by
// one thread at a time.
//
// Byte-range locks (Lock / Unlock). Exclusive locks with these rules:
//   1. A lock is refused (EAGAIN) when any byte of the range is locked through any other
//      handle, in this process or another, or through this same handle.
//   2. Ranges may lie anywhere in 0 .. 2^63 - 1, beyond the end of the file included;
//      offsets are 64-bit all the way down.
//   3. Unlock releases exactly a range that Lock took through this handle: the same
//      offset and the same length; anything else fails (EINVAL) and releases nothing.
//   4. Locks live until Unlock, Close, destruction of the File, or the death of the
//      process. Closing one File never drops the locks of another File on the same file
//      (unlike POSIX process-owned record locks).
//   5. A lock attempt never waits; retrying is the caller's business.
//   6. LockedElsewhere asks, without taking anything, whether another handle holds a
//      byte of a range (this handle's own locks do not count).
// Built on Linux open-file-description locks (F_OFD_SETLK, F_WRLCK) and a per-handle
// LockRegistry. A write lock needs a descriptor opened for writing: a File opened with
// Access::Read opens a second descriptor read-write on the same file for its locks at
// its first Lock (checked to be the same inode; ESTALE otherwise). When the file may not
// be opened for writing (permissions, a read-only file system) Lock fails with that
// error; callers of a read-only connection then run without locks (the engine does so
// for files marked read-only, see IsMarkedReadOnly).
//
// Share modes (Open / Create). Linux has none; the File emulates them with flock(2) on
// its descriptor, taken at open and held until close:
//   Share::Shared     flock LOCK_SH: any number of shared opens coexist;
//   Share::Exclusive  flock LOCK_EX: no other File, in this process or another, holds
//                     the file open with a share mode.
// An open that conflicts fails at once with EBUSY; the system's file is left untouched
// (Create truncates only after its share lock is held). flock and the byte-range locks
// above are independent. Descriptors inherited by a child created with fork() and no
// exec() share the parent's descriptions, and so its locks; such a child must not use
// them.
//
// Only local file systems are promised: on network file systems the share-mode and
// byte-range emulation may not hold between machines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/oslockregistry.h"

namespace qel::os {

enum class Access { Read, Write, ReadWrite };
enum class Share { Shared, Exclusive };
enum class CreateMode {
  Truncate,  // create the file, or empty an existing one
  New,       // create the file; fail (EEXIST) when it exists
};

// Device and inode: what makes two paths the same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file (closing this File first if it is open). A directory fails
  // with EISDIR, anything else that is not a regular file (FIFO, device, socket) with
  // EINVAL, and neither blocks. The share lock is taken before Open returns; on any failure the File
  // stays closed.
  bool Open(const std::string& path, Access access, Share share);

  // Creates the file for reading and writing (mode 0666 less the umask) and opens it
  // like Open. Truncate empties an existing file, but only once the share lock is
  // held, so a file in use elsewhere is never emptied by a refused Create.
  bool Create(const std::string& path, Share share, CreateMode mode);

  // Creates a file without a name in `directory`, for reading and writing by this
  // process only (mode 0600): no other process can open it, and the system frees
  // it when it is closed. Where the file system cannot make a nameless file, a
  // uniquely named one is made and removed at once. Path() answers `label` (the
  // name fault hooks and messages use). No share lock is taken.
  bool CreateUnnamed(const std::string& directory, const std::string& label);

  // Releases every lock and the share lock and closes the descriptors. The File is
  // closed afterwards even when the system reports an error. Closing a closed File
  // succeeds.
  bool Close();

  bool IsOpen() const { return fd_ >= 0; }
  int Handle() const { return fd_; }
  const std::string& Path() const { return path_; }
  Access GetAccess() const { return access_; }
  Share GetShare() const { return share_; }

  // Reads up to `length` bytes at `offset`. Returns the count read, which is smaller
  // than `length` only when the end of file is reached (0 at or past the end), or -1.
  std::int64_t ReadAt(void* buffer, std::size_t length, std::uint64_t offset);

  // Writes all `length` bytes at `offset`, extending the file as needed (a gap reads
  // as zeros). A partial write is a failure (ENOSPC when the system gives no reason);
  // the bytes already written stay.
  bool WriteAt(const void* buffer, std::size_t length, std::uint64_t offset);

  // Asks the system to put the file's data on the disk (fdatasync).
  bool Flush();

  // The file's size in bytes, or -1.
  std::int64_t Size();

  // Sets the file's size (shortening or extending with zeros).
  bool Truncate(std::uint64_t size);

  // Byte-range locks: see the rules at the top of this file.
  bool Lock(std::uint64_t offset, std::uint64_t length);
  bool Unlock(std::uint64_t offset, std::uint64_t length);
  // Unlocks every range this handle holds; false when any unlock failed (all are
  // forgotten all the same).
  bool UnlockAll();
  // True when a byte of the range is locked through another handle (rule 6). False when
  // it is free, and on any failure (the answer only steers waiting, never correctness).
  bool LockedElsewhere(std::uint64_t offset, std::uint64_t length);
  // True when this handle holds exactly [offset, offset + length).
  bool HoldsLock(std::uint64_t offset, std::uint64_t length) const { return locks_.Holds(offset, length); }
  std::size_t LockCount() const { return locks_.Count(); }

  // The identity of the open file.
  bool Identity(FileIdentity& identity) const;

  // True when Path() still names the open file: same device and inode, and the file
  // has not been unlinked (link count > 0). False when it was deleted, replaced or
  // renamed away (last OS error ENOENT or ESTALE), or on any other failure. The lock
  // file protocol calls this after taking its connection byte: a false answer means
  // the lock was taken on a file nobody else will look at, so reopen and retry.
  bool StillNamesSameFile() const;

 private:
  bool OpenPath(const std::string& path, int flags, Access access, Share share, bool truncate);
  int LockDescriptor();
  void Reset();

  int fd_ = -1;
  int lock_fd_ = -1;  // a second, writable descriptor of a read-only File; -1 when none
  Access access_ = Access::Read;
  Share share_ = Share::Shared;
  std::string path_;
  LockRegistry locks_;
};

}  // namespace qel::os
