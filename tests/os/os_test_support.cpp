// Helpers of the OS layer tests: scratch folders, waiting on descriptors, child processes.
#include "os/os_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace qel::ostest {

namespace {

// lstat does not follow symbolic links, so a link is unlinked rather than its target being
// searched. Errors are ignored, and whatever cannot be removed is left behind.
void RemoveTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* dir = ::opendir(path.c_str())) {
      // Names are gathered before any recursion so the directory is not changed while readdir
      // walks it.
      std::vector<std::string> names;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
      for (const auto& name : names) RemoveTree(path + "/" + name);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// Waits until `fd` is readable (or hung up); false when kWaitSeconds pass.
bool WaitReadable(int fd) {
  struct pollfd p {};
  p.fd = fd;
  p.events = POLLIN;
  for (;;) {
    // poll takes milliseconds. After EINTR it waits the full time again, and a hang-up also makes
    // rc positive.
    const int rc = ::poll(&p, 1, ChildProcess::kWaitSeconds * 1000);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place. On failure path_ stays empty, and the
  // destructor then removes nothing.
  char name[] = "/tmp/qel_os_test_XXXXXX";
  if (::mkdtemp(name) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  path_ = name;
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path_.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  // Sorting makes comparisons independent of readdir order.
  std::sort(names.begin(), names.end());
  return names;
}

void WritePattern(const std::string& path, std::size_t size, int seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) & 0xFF);
  // trunc makes a shorter pattern fully replace a longer existing file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void ChildChannel::Send(char c) {
  // Only EINTR is retried; on any other error the byte is dropped.
  while (::write(to_parent_, &c, 1) < 0 && errno == EINTR) {
  }
}

char ChildChannel::Receive() {
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(from_parent_, &c, 1);
    if (n == 1) return c;
    // A read of 0 means the parent closed its write end.
    if (n == 0) return 0;
    if (errno != EINTR) return 0;
  }
}

ChildProcess::ChildProcess(const std::function<int(ChildChannel&)>& body) {
  int up[2], down[2];
  // O_CLOEXEC keeps the pipe ends out of programs the process may exec.
  if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
    return;
  }
  // The child branch never returns to the test. It ends through _exit, which skips atexit handlers
  // and the flushing of stdio buffers copied from the parent.
  if (pid_ == 0) {
    ::close(up[0]);
    ::close(down[1]);
    ChildChannel channel(up[1], down[0]);
    int code = 100;
    try {
      code = body(channel);
    } catch (...) {
      // 101 marks a body that threw, which sets it apart from the body's own codes.
      code = 101;
    }
    ::_exit(code);
  }
  ::close(up[1]);
  ::close(down[0]);
  // The parent keeps only its own ends. With a stray copy of a write end still open, the other
  // side's read would never see end of file.
  from_child_ = up[0];
  to_child_ = down[1];
}

ChildProcess::~ChildProcess() {
  // An unreaped child is killed so none outlives its test.
  if (pid_ > 0 && !reaped_) Kill();
  if (from_child_ >= 0) ::close(from_child_);
  if (to_child_ >= 0) ::close(to_child_);
}

bool ChildProcess::Expect(char expected) {
  if (!WaitReadable(from_child_)) {
    ADD_FAILURE() << "the child did not answer in time";
    return false;
  }
  char c = 0;
  // The pipe was readable, so this read does not block. It returns 0 when the child has exited and
  // its write end is closed.
  const ssize_t n = ::read(from_child_, &c, 1);
  if (n != 1) {
    ADD_FAILURE() << "the child ended before sending '" << expected << "'";
    return false;
  }
  if (c != expected) {
    ADD_FAILURE() << "the child sent '" << c << "' instead of '" << expected << "'";
    return false;
  }
  return true;
}

void ChildProcess::Send(char c) {
  while (::write(to_child_, &c, 1) < 0 && errno == EINTR) {
  }
}

bool ChildProcess::WaitForExit() {
  if (reaped_) return true;
  // A pidfd becomes readable when the process ends, which bounds the wait. If pidfd_open fails,
  // waitpid below waits without a limit.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd >= 0) {
    const bool ended = WaitReadable(pidfd);
    ::close(pidfd);
    if (!ended) return false;
  }
  // The exit status lands in status_ for Join.
  while (::waitpid(pid_, &status_, 0) < 0) {
    if (errno != EINTR) return false;
  }
  reaped_ = true;
  return true;
}

int ChildProcess::Join() {
  if (pid_ <= 0) return -1;
  if (!WaitForExit()) {
    ADD_FAILURE() << "the child did not end in time";
    Kill();
    return -1;
  }
  // A child ended by a signal, such as one killed by Kill, gives -1.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ChildProcess::Kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  if (!WaitForExit()) ADD_FAILURE() << "the killed child was not reaped in time";
}

}  // namespace qel::ostest
