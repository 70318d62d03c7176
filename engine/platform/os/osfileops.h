// Operations on files by path: existence, delete, rename, copy, the read-only mark,
// identity, and directories. Errors follow oserror.h (false and the thread's last OS
// error; nothing raises).
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/osfile.h"

namespace qel::os {

// True when `path` names something that is not a directory. When false because the
// path cannot be examined, the last OS error says why (ENOENT for a missing file).
bool FileExists(const std::string& path);

// The size in bytes of the file `path` names; -1 (with the last OS error: ENOENT for a
// missing file) when it cannot be examined.
std::int64_t FileSizeOf(const std::string& path);

// What a path names, examined without opening it (so a FIFO or a device never
// blocks the caller). kInaccessible leaves the reason in the last OS error
// (EACCES for a folder without search permission, ...).
enum class FileKind { kMissing, kRegular, kDirectory, kOther, kInaccessible };
FileKind GetFileKind(const std::string& path);

// Removes the file's name (unlink). Handles still open on it keep working.
bool DeleteFile(const std::string& path);

// Renames `from` to `to`; fails with EEXIST when `to` exists (it is never replaced).
bool RenameFile(const std::string& from, const std::string& to);

// Renames `from` to `to` in one step, replacing `to` when it exists (a reader
// sees the old file or the new one, never neither).
bool ReplaceFile(const std::string& from, const std::string& to);

// Copies the whole file `source` to `destination`, then flushes the copy to the disk.
//   - The source is opened with Share::Shared, so a file held exclusively by another
//     connection is refused (EBUSY); the holder copies through its own handle with the
//     File overload.
//   - `destination` naming the same file as the source (same device and inode, however
//     spelled: links, "..", symbolic links) fails with EINVAL and touches nothing.
//   - An existing `destination` fails with EEXIST unless `overwrite`.
//   - The copy is written to a temporary file beside `destination` and renamed over it
//     only when complete and flushed: on any failure the destination is as it was and
//     no temporary file remains.
//   - The copy takes the source's permission bits (a file marked read-only gives a copy
//     marked read-only).
bool CopyFile(const std::string& source, const std::string& destination, bool overwrite);
// The same from an open handle (read from offset 0 to its current end). REQUIRES: the
// handle was opened with read access.
bool CopyFile(File& source, const std::string& destination, bool overwrite);

// "Marked read-only" is the file's permission bits: true when nobody has a write bit
// (mode & 0222 == 0), whether or not the current user (root, say) could write anyway.
// False (with the last OS error) when the file cannot be examined.
bool IsMarkedReadOnly(const std::string& path);
// Marks the file read-only (clears every write bit) or not (sets the owner's write bit).
bool SetMarkedReadOnly(const std::string& path, bool readOnly);

// The identity (device, inode) of the file that `path` names, following symbolic links.
bool GetFileIdentity(const std::string& path, FileIdentity& identity);
// True when both paths name one existing file. False when they name different files
// or either cannot be examined (a missing destination is simply "not the same").
bool SameFile(const std::string& a, const std::string& b);

// The directory part of `path`: everything before the last '/', without trailing
// slashes; "/" for a file in the root; "." for a path without a '/'.
std::string DirectoryOf(const std::string& path);

// Flushes a directory's entries to the disk (after creating, renaming or deleting a
// file in it, so that the change survives a crash).
bool FlushDirectory(const std::string& directory);

}  // namespace qel::os
