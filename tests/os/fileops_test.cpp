// Path operations: the read-only mark, copying, file identity, the lock-file inode
// check, directories, rename and delete.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "os/os_test_support.h"
#include "platform/os/oserror.h"
#include "platform/os/osfileops.h"

namespace qel::os {
namespace {

using ostest::ChildChannel;
using ostest::ChildProcess;
using ostest::TempDir;

// Keeps only the permission bits; a failed stat is reported through EXPECT, and the zeroed mode is
// returned.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// A mode counts as marked read-only only when no write bit is set: 0200, 0020 and 0002 each keep
// one write bit and are not marked, while 0555 and 0000 are.
TEST(ReadOnlyMark, IsThePermissionBitsNotWhetherTheUserMayWrite) {
  TempDir dir;
  const std::string path = dir.File("db.qel");
  ostest::WritePattern(path, 10, 0);
  const struct {
    mode_t mode;
    bool read_only;
  } cases[] = {{0644, false}, {0600, false}, {0200, false}, {0020, false}, {0002, false},
               {0444, true},  {0400, true},  {0555, true},  {0000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(IsMarkedReadOnly(path), c.read_only);
  }
  // Marked read-only and yet writable by a privileged user: the mark still counts.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_TRUE(IsMarkedReadOnly(path));
  // Only a root process can open the 0444 file for writing; the mark is reported regardless of who
  // runs.
  if (::geteuid() == 0) {
    File file;
    EXPECT_TRUE(file.Open(path, Access::ReadWrite, Share::Shared));
  }
  // A missing path is not marked, and the stat failure is left as ENOENT.
  EXPECT_FALSE(IsMarkedReadOnly(dir.File("missing")));
  EXPECT_EQ(LastError(), ENOENT);
}

// Marking 0664 gives 0444, but clearing gives 0644: only the owner's write bit comes back, not the
// group's.
TEST(ReadOnlyMark, SetAndClear) {
  TempDir dir;
  const std::string path = dir.File("db.qel");
  ostest::WritePattern(path, 10, 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  ASSERT_TRUE(SetMarkedReadOnly(path, true));
  EXPECT_EQ(ModeOf(path), 0444u);
  EXPECT_TRUE(IsMarkedReadOnly(path));
  ASSERT_TRUE(SetMarkedReadOnly(path, false));
  EXPECT_EQ(ModeOf(path), 0644u);
  EXPECT_FALSE(IsMarkedReadOnly(path));
}

TEST(CopyFile, CopiesContentAndModeAndNothingElseIsLeft) {
  TempDir dir;
  const std::string source = dir.File("a.qel");
  // Sizes cover empty, exact 4 KiB and 64 KiB sizes, and 200003, which is a multiple of neither.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{4096}, std::size_t{65536}, std::size_t{200003}}) {
    SCOPED_TRACE(size);
    // A different pattern per size keeps an earlier copy's bytes from passing for the new content.
    ostest::WritePattern(source, size, static_cast<int>(size % 251));
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    const std::string target = dir.File("copy.qel");
    ASSERT_TRUE(CopyFile(source, target, true)) << SysErrorMessage(LastError());
    EXPECT_EQ(ostest::ReadAll(target), ostest::ReadAll(source));
    EXPECT_EQ(ModeOf(target), 0640u);
    // Only source and copy remain, so the copy leaves no temporary file behind.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.qel", "copy.qel"}));
  }
}

TEST(CopyFile, ExistingDestinationOnlyWithOverwrite) {
  TempDir dir;
  const std::string source = dir.File("a"), target = dir.File("b");
  ostest::WritePattern(source, 5000, 1);
  ostest::WritePattern(target, 100, 2);
  const std::string before = ostest::ReadAll(target);
  // Without overwrite, an existing target gives EEXIST and keeps its bytes.
  EXPECT_FALSE(CopyFile(source, target, false));
  EXPECT_EQ(LastError(), EEXIST);
  EXPECT_EQ(ostest::ReadAll(target), before);
  EXPECT_TRUE(CopyFile(source, target, true));
  EXPECT_EQ(ostest::ReadAll(target), ostest::ReadAll(source));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"a", "b"}));
}

// Copying onto the source by any spelling fails with EINVAL, whether overwrite is set or not; this
// includes "." and ".." detours, a hard link and a symbolic link.
TEST(CopyFile, OntoItselfIsRefusedHoweverSpelled) {
  TempDir dir;
  const std::string source = dir.File("a.qel");
  ostest::WritePattern(source, 5000, 1);
  const std::string content = ostest::ReadAll(source);
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(::link(source.c_str(), dir.File("hard.qel").c_str()), 0);
  ASSERT_EQ(::symlink(source.c_str(), dir.File("soft.qel").c_str()), 0);
  const std::string spellings[] = {source, dir.Path() + "/./a.qel", dir.Path() + "/sub/../a.qel",
                                   dir.File("hard.qel"), dir.File("soft.qel")};
  for (const auto& target : spellings) {
    SCOPED_TRACE(target);
    for (const bool overwrite : {false, true}) {
      EXPECT_FALSE(CopyFile(source, target, overwrite));
      EXPECT_EQ(LastError(), EINVAL);
      // Whether or not overwrite is set, the source must keep its content.
      EXPECT_EQ(ostest::ReadAll(source), content);
    }
  }
}

TEST(CopyFile, AFileHeldExclusivelyIsCopiedOnlyByItsHolder) {
  TempDir dir;
  const std::string source = dir.File("a.qel");
  ostest::WritePattern(source, 10000, 4);
  File holder;
  ASSERT_TRUE(holder.Open(source, Access::ReadWrite, Share::Exclusive));
  // An exclusive holder makes a copy by path fail with EBUSY and create no target; the holder's
  // own handle can still be copied.
  EXPECT_FALSE(CopyFile(source, dir.File("by_path"), false));
  EXPECT_EQ(LastError(), EBUSY);
  EXPECT_FALSE(FileExists(dir.File("by_path")));
  ASSERT_TRUE(CopyFile(holder, dir.File("by_handle"), false));
  EXPECT_EQ(ostest::ReadAll(dir.File("by_handle")), ostest::ReadAll(source));
}

TEST(CopyFile, AMissingSourceFails) {
  TempDir dir;
  EXPECT_FALSE(CopyFile(dir.File("none"), dir.File("b"), true));
  EXPECT_EQ(LastError(), ENOENT);
  EXPECT_TRUE(dir.List().empty());
}

// Hard and symbolic links and a ".." detour count as the same file; a different file with equal
// content does not, and a missing path gives false.
TEST(FileIdentity, SameFileComparesDeviceAndInode) {
  TempDir dir;
  const std::string a = dir.File("a"), b = dir.File("b");
  ostest::WritePattern(a, 10, 0);
  ostest::WritePattern(b, 10, 0);
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(::link(a.c_str(), dir.File("hard").c_str()), 0);
  ASSERT_EQ(::symlink(a.c_str(), dir.File("soft").c_str()), 0);
  const struct {
    std::string other;
    bool same;
  } cases[] = {
      {a, true},  {dir.Path() + "/sub/../a", true}, {dir.File("hard"), true}, {dir.File("soft"), true},
      {b, false}, {dir.File("missing"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    EXPECT_EQ(SameFile(a, c.other), c.same);
  }
  File file;
  ASSERT_TRUE(file.Open(a, Access::Read, Share::Shared));
  FileIdentity open_id, path_id;
  ASSERT_TRUE(file.Identity(open_id));
  ASSERT_TRUE(GetFileIdentity(dir.File("hard"), path_id));
  // The identity of the open handle equals the one read through a hard link to it.
  EXPECT_EQ(open_id, path_id);
}

// The lock-file race: the path must still name the file that is open and locked.
TEST(LockFileCheck, DetectsADeletedOrReplacedFile) {
  // Each case changes the path after the lock is taken: deleting, renaming or replacing it breaks
  // the match, even when a new file takes the same name, while rewriting the content in place
  // keeps it.
  const struct {
    const char* name;
    void (*change)(const std::string& path, const std::string& dir);
    bool same;
  } cases[] = {
      {"untouched", [](const std::string&, const std::string&) {}, true},
      {"deleted", [](const std::string& p, const std::string&) { ::unlink(p.c_str()); }, false},
      {"deleted and recreated",
       [](const std::string& p, const std::string&) {
         ::unlink(p.c_str());
         ostest::WritePattern(p, 4096, 0);
       },
       false},
      {"renamed away",
       [](const std::string& p, const std::string& d) { ::rename(p.c_str(), (d + "/moved").c_str()); },
       false},
      {"renamed away and recreated",
       [](const std::string& p, const std::string& d) {
         ::rename(p.c_str(), (d + "/moved").c_str());
         ostest::WritePattern(p, 4096, 0);
       },
       false},
      {"replaced by a rename",
       [](const std::string& p, const std::string& d) {
         ostest::WritePattern(d + "/other", 4096, 0);
         ::rename((d + "/other").c_str(), p.c_str());
       },
       false},
      {"content rewritten",
       [](const std::string& p, const std::string&) { ostest::WritePattern(p, 8192, 5); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("db.lck");
    ostest::WritePattern(path, 4096, 0);
    File lock_file;
    ASSERT_TRUE(lock_file.Open(path, Access::ReadWrite, Share::Shared));
    ASSERT_TRUE(lock_file.Lock(0x400000 + 4096, 1));
    ASSERT_TRUE(lock_file.StillNamesSameFile());
    c.change(path, dir.Path());
    // The check compares the open descriptor with whatever the path names now.
    EXPECT_EQ(lock_file.StillNamesSameFile(), c.same);
  }
}

TEST(LockFileCheck, DetectsADeleteAndRecreateByAnotherProcess) {
  TempDir dir;
  const std::string path = dir.File("db.lck");
  ostest::WritePattern(path, 4096, 0);
  File lock_file;
  ASSERT_TRUE(lock_file.Open(path, Access::ReadWrite, Share::Shared));
  // Another process removes the file and creates a new one at the same path while the parent's
  // handle stays open.
  ChildProcess child([&](ChildChannel&) {
    if (!DeleteFile(path)) return 1;
    File fresh;
    if (!fresh.Create(path, Share::Shared, CreateMode::New)) return 2;
    return 0;
  });
  ASSERT_EQ(child.Join(), 0);
  EXPECT_FALSE(lock_file.StillNamesSameFile());
  // A fresh open of the path sees the new file and passes the check.
  File reopened;
  ASSERT_TRUE(reopened.Open(path, Access::ReadWrite, Share::Shared));
  // A handle opened after the change names the current file, so its check passes.
  EXPECT_TRUE(reopened.StillNamesSameFile());
}

TEST(Paths, DirectoryOf) {
  const struct {
    const char* path;
    const char* directory;
  } cases[] = {
      {"/data/sales.qel", "/data"},
      {"/data//sales.qel", "/data"},
      {"/sales.qel", "/"},
      {"sales.qel", "."},
      {"a/b/c", "a/b"},
      {"/a/b/", "/a/b"},
      {"", "."},
  };
  // A doubled separator and a trailing slash are dropped, the root stays "/", and a bare name or
  // an empty path gives ".".
  for (const auto& c : cases) EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
}

TEST(Paths, ExistsDeleteRename) {
  TempDir dir;
  const std::string a = dir.File("a"), b = dir.File("b");
  EXPECT_FALSE(FileExists(a));
  EXPECT_EQ(LastError(), ENOENT);
  // A directory does not count as an existing file.
  EXPECT_FALSE(FileExists(dir.Path()));  // a directory is not a file
  ostest::WritePattern(a, 10, 0);
  EXPECT_TRUE(FileExists(a));
  ASSERT_TRUE(RenameFile(a, b));
  EXPECT_FALSE(FileExists(a));
  EXPECT_TRUE(FileExists(b));
  ostest::WritePattern(a, 20, 0);
  // Rename refuses an existing target with EEXIST and keeps b's 10 bytes.
  EXPECT_FALSE(RenameFile(a, b));  // never replaces
  EXPECT_EQ(LastError(), EEXIST);
  EXPECT_EQ(ostest::ReadAll(b).size(), 10u);
  ASSERT_TRUE(DeleteFile(b));
  // A second delete fails with ENOENT.
  EXPECT_FALSE(DeleteFile(b));
  EXPECT_EQ(LastError(), ENOENT);
  EXPECT_TRUE(FlushDirectory(dir.Path()));
}

}  // namespace
}  // namespace qel::os
