// Error reporting of the operating-system layer.
//
// Contract shared by every routine of engine/platform/os:
//   1. A routine that fails returns false (or -1 for a count or a size) and records the
//      system error number (an errno value) as the calling thread's last OS error.
//   2. A routine that succeeds leaves the last OS error as it was.
//   3. Nothing here raises: the engine turns a failure into its own error
//      (EQelDatabaseError with its code and place) and puts SysErrorMessage(LastError())
//      into the message.
//
// Error numbers this layer chooses itself (beside those the system returns):
//   EAGAIN   a byte range is locked, through another handle or through this same one
//   EINVAL   a lock or unlock of length 0, a range past the 63-bit offset limit, an
//            unlock of a range this handle does not hold exactly, a copy onto itself
//   EBUSY    an open refused by the share mode (another connection holds the file
//            exclusively, or an exclusive open while others hold it)
//   EBADF    an operation on a closed File
//   ESTALE   the path named another file by the time a second descriptor was opened
//   ENOSPC   a write that the system accepted with zero bytes
#pragma once

#include <string>

namespace qel::os {

// The calling thread's last OS error; 0 when none was recorded.
int LastError();
// Records `error` as the calling thread's last OS error (0 clears it).
void SetLastError(int error);

// The system's text for `error`, or "The error type could not be determined" when
// `error` is 0 or the system has no text for it.
std::string SysErrorMessage(int error);

}  // namespace qel::os
