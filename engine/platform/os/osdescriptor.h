// Descriptor-level helpers shared by File and the path routines (osfileops).
// Internal to engine/platform/os; the engine uses File and osfileops.h.
//
// Every helper follows the contract of oserror.h (false / -1 and the thread's last OS
// error on failure) and consults the fault hook of osfault.h with the given path.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/osfault.h"

namespace qel::os::detail {

// Records `error` as the last OS error and returns false.
bool Fail(int error);

// open(2) with O_CLOEXEC, retried on EINTR. A descriptor below 3 is moved to 3 or above
// (F_DUPFD_CLOEXEC, then the low one is closed) before anything else uses it, so that
// the result never stands in for standard input, output or error, and the open file
// description still has exactly one descriptor. `op` is the operation reported to the
// fault hook. Returns the descriptor, or -1.
int OpenDescriptor(const std::string& path, int flags, mode_t mode, Op op);

// Moves a descriptor below 3 to 3 or above (the low one is closed) and returns the
// descriptor to use; -1 (and `fd` closed) on failure.
int MoveAboveStdio(int fd);

// close(2); EINTR counts as closed (Linux always releases the descriptor).
bool CloseDescriptor(int fd);

// pread(2) until `length` bytes or end of file. Returns the count read (smaller than
// `length` only at end of file), or -1.
std::int64_t ReadFull(int fd, const std::string& path, void* buffer, std::size_t length,
                      std::uint64_t offset);

// pwrite(2) until all `length` bytes are written. A write the system accepts with 0
// bytes fails with ENOSPC.
bool WriteFull(int fd, const std::string& path, const void* buffer, std::size_t length, std::uint64_t offset);

// fdatasync(2).
bool FlushDescriptor(int fd, const std::string& path);

}  // namespace qel::os::detail
