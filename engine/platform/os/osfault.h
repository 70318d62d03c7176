// Fault injection for tests: one process-wide hook that every routine of the
// operating-system layer consults before it calls the system.
//
// The hook is given the operation and its target; it returns 0 to let the operation
// run, or an errno value to make the operation fail with that error without touching
// the system (the routine then behaves exactly as if the system had returned it).
// Examples: {Op::Write, ENOSPC} is a full disk; {Op::Lock, EAGAIN} a lock that never
// comes; {Op::Flush, EIO} a flush refused; {Op::SystemInfo, ENOSYS} an OS version that
// cannot be read.
//
// The hook is for tests only. It is called from whatever thread runs the operation and
// must be thread-safe if the test uses threads. Install it with ScopedFaultHook.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace qel::os {

enum class Op {
  Open,        // File::Open, and the second (locking) descriptor of a read-only File
  Create,      // File::Create, and the target of CopyFile
  Read,        // File::ReadAt, and each read of CopyFile
  Write,       // File::WriteAt, and each write of CopyFile
  Flush,       // File::Flush, the flush of CopyFile, FlushDirectory
  Truncate,    // File::Truncate
  Size,        // File::Size
  Close,       // File::Close (the descriptor is closed all the same)
  Lock,        // File::Lock (the byte-range lock)
  Unlock,      // File::Unlock
  ShareLock,   // the share-mode lock taken by Open and Create
  Delete,      // DeleteFile
  Rename,      // RenameFile, and the final step of CopyFile
  Attributes,  // IsMarkedReadOnly, SetMarkedReadOnly
  SystemInfo,  // OSVersion, UserName, ComputerName
};

// What the hook is told. `path` is the file's path (empty for the system queries);
// `offset` and `length` are the byte range of Read, Write, Lock, Unlock and Truncate
// (Truncate: offset = the new size), otherwise 0.
struct FaultPoint {
  Op op;
  std::string_view path;
  std::uint64_t offset;
  std::uint64_t length;
};

using FaultHook = std::function<int(const FaultPoint&)>;

// Installs `hook` for the lifetime of the object and restores the previous hook after.
class ScopedFaultHook {
 public:
  explicit ScopedFaultHook(FaultHook hook);
  ~ScopedFaultHook();
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;

 private:
  FaultHook previous_;
};

// The injected error for this operation, or 0. Used by the layer itself.
int InjectedFault(Op op, std::string_view path, std::uint64_t offset = 0, std::uint64_t length = 0);

}  // namespace qel::os
