// Operations on files by path: existence, delete, rename, copy, the read-only
// mark, identity and directories.
#include "platform/os/osfileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/os/osdescriptor.h"
#include "platform/os/oserror.h"
#include "platform/os/osfault.h"

namespace qel::os {

using detail::Fail;

namespace {

// Chunk size for the copy loop. A read that returns fewer bytes than this is taken as the end of
// the source.
constexpr std::size_t kCopyChunk = 64 * 1024;

// stat follows symbolic links, so this examines the target. On failure Fail records errno as the
// last OS error and yields false.
bool StatPath(const std::string& path, struct stat& st) {
  if (::stat(path.c_str(), &st) != 0) return Fail(errno);
  return true;
}

// "/data/x.db" gives "x.db", a path without '/' is returned whole, and a trailing '/' gives an
// empty name.
std::string BaseNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Renames `from` to `to`, replacing `to` only when `replace`.
bool RenameEntry(const std::string& from, const std::string& to, bool replace) {
  // The injected fault is keyed on the destination and is checked before anything on disk changes.
  if (const int injected = InjectedFault(Op::Rename, to)) return Fail(injected);
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0 || Fail(errno);
  // RENAME_NOREPLACE makes an existing `to` fail with EEXIST. EINVAL or ENOSYS mean the flag is
  // not supported here, so the code falls through to the link route.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return Fail(errno);
  // A file system without RENAME_NOREPLACE: link() refuses an existing name atomically.
  if (::link(from.c_str(), to.c_str()) != 0) return Fail(errno);
  ::unlink(from.c_str());
  return true;
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st {};
  // A directory gives false with no error recorded, because stat itself succeeded.
  return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

std::int64_t FileSizeOf(const std::string& path) {
  // An injected fault and a failed stat both give -1, and either way the error is left for the
  // caller.
  if (const int injected = InjectedFault(Op::Size, path)) {
    Fail(injected);
    return -1;
  }
  struct stat st {};
  if (!StatPath(path, st)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

FileKind GetFileKind(const std::string& path) {
  struct stat st {};
  if (!StatPath(path, st)) {
    // LastError reads what StatPath recorded. ENOTDIR, where a path component is a file, counts as
    // missing like ENOENT.
    const int error = LastError();
    if (error == ENOENT || error == ENOTDIR) return FileKind::kMissing;
    return FileKind::kInaccessible;
  }
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

bool DeleteFile(const std::string& path) {
  if (const int injected = InjectedFault(Op::Delete, path)) return Fail(injected);
  return ::unlink(path.c_str()) == 0 || Fail(errno);
}

bool RenameFile(const std::string& from, const std::string& to) {
  return RenameEntry(from, to, false);
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  return RenameEntry(from, to, true);
}

bool CopyFile(const std::string& source, const std::string& destination, bool overwrite) {
  File file;
  if (!file.Open(source, Access::Read, Share::Shared)) return false;
  return CopyFile(file, destination, overwrite);
}

bool CopyFile(File& source, const std::string& destination, bool overwrite) {
  // A closed handle is refused with EBADF before anything is examined.
  if (!source.IsOpen()) return Fail(EBADF);
  struct stat src {};
  // fstat on the handle gives the mode and identity of exactly the file that will be read,
  // whatever path opened it.
  if (::fstat(source.Handle(), &src) != 0) return Fail(errno);
  struct stat dst {};
  if (::stat(destination.c_str(), &dst) == 0) {
    // The same device and inode means the same file, so the copy fails with EINVAL before any
    // temporary file exists.
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return Fail(EINVAL);
    if (!overwrite) return Fail(EEXIST);
  } else if (errno != ENOENT) {
    return Fail(errno);
  }

  const std::string directory = DirectoryOf(destination);
  if (const int injected = InjectedFault(Op::Create, destination)) return Fail(injected);
  // "/data/x.db" gives "/data/.x.db.XXXXXX", and mkostemp replaces the six X's. The file sits in
  // the destination's directory so the final rename stays on one file system.
  std::string temp = directory + "/." + BaseNameOf(destination) + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  // A negative result leaves whatever error the move reported. Only the temporary file is removed.
  fd = detail::MoveAboveStdio(fd);
  if (fd < 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The error is passed in and evaluated before close and unlink run, so their own errno cannot
  // replace it.
  const auto giveUp = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(error);
  };
  // Only the 0777 bits are copied, so setuid, setgid and sticky bits are dropped. This is done
  // before any data is written.
  if (::fchmod(fd, src.st_mode & 0777) != 0) return giveUp(errno);

  std::vector<unsigned char> chunk(kCopyChunk);
  std::uint64_t offset = 0;
  for (;;) {
    const std::int64_t n = source.ReadAt(chunk.data(), chunk.size(), offset);
    if (n < 0) return giveUp(LastError());
    if (n > 0 && !detail::WriteFull(fd, destination, chunk.data(), static_cast<std::size_t>(n), offset))
      return giveUp(LastError());
    offset += static_cast<std::uint64_t>(n);
    // A 150 KiB source reads 64, 64 and 22 KiB, and the short 22 KiB read ends the loop. An exact
    // multiple of 64 KiB ends on a zero-byte read.
    if (static_cast<std::size_t>(n) < chunk.size()) break;
  }
  // The data is flushed before the rename, so the destination name never points at unflushed
  // contents.
  if (!detail::FlushDescriptor(fd, destination)) return giveUp(LastError());
  if (!detail::CloseDescriptor(fd)) {
    const int error = LastError();
    ::unlink(temp.c_str());
    return Fail(error);
  }
  // Without `overwrite`, a destination that appeared after the earlier stat gives EEXIST instead
  // of being replaced.
  if (!RenameEntry(temp, destination, overwrite)) {
    const int error = LastError();
    ::unlink(temp.c_str());
    return Fail(error);
  }
  FlushDirectory(directory);  // best effort: the copy itself is complete and flushed
  return true;
}

bool IsMarkedReadOnly(const std::string& path) {
  if (const int injected = InjectedFault(Op::Attributes, path)) return Fail(injected);
  struct stat st {};
  if (!StatPath(path, st)) return false;
  // Any one of the owner, group or other write bits makes the file not read-only.
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool SetMarkedReadOnly(const std::string& path, bool readOnly) {
  if (const int injected = InjectedFault(Op::Attributes, path)) return Fail(injected);
  struct stat st {};
  if (!StatPath(path, st)) return false;
  // Masking with 07777 keeps the permission and special bits and drops the file-type bits that
  // chmod does not take.
  mode_t mode = st.st_mode & 07777;
  // Clearing turns 0664 into 0444. Unmarking adds only the owner's bit, so 0444 becomes 0644.
  mode = readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return ::chmod(path.c_str(), mode) == 0 || Fail(errno);
}

bool GetFileIdentity(const std::string& path, FileIdentity& identity) {
  struct stat st {};
  if (!StatPath(path, st)) return false;
  identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  FileIdentity first, second;
  // The check short-circuits: `b` is not examined when `a` cannot be.
  return GetFileIdentity(a, first) && GetFileIdentity(b, second) && first == second;
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool FlushDirectory(const std::string& directory) {
  // O_DIRECTORY makes a non-directory fail to open, so the flush only ever applies to a directory.
  const int fd = detail::OpenDescriptor(directory, O_RDONLY | O_DIRECTORY, 0, Op::Open);
  if (fd < 0) return false;
  const bool ok = detail::FlushDescriptor(fd, directory);
  // The flush error is captured before close, so close cannot overwrite it.
  const int error = LastError();
  ::close(fd);
  return ok || Fail(error);
}

}  // namespace qel::os
