// Helpers for the operating-system tests: a scratch directory and a child process
// driven through pipes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace qel::ostest {

// A fresh directory from mkdtemp under /tmp, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Names in the directory, sorted ("." and ".." left out).
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

// Writes `size` bytes of a fixed pattern (byte i is (i * 7 + seed) & 0xFF) to `path`.
void WritePattern(const std::string& path, std::size_t size, int seed);
// The whole content of `path` ("" when it cannot be read).
std::string ReadAll(const std::string& path);

// The child's end of the two pipes.
class ChildChannel {
 public:
  ChildChannel(int to_parent, int from_parent) : to_parent_(to_parent), from_parent_(from_parent) {}
  void Send(char c);
  // Blocks until the parent sends a byte; returns 0 when the parent has gone.
  char Receive();

 private:
  int to_parent_;
  int from_parent_;
};

// A forked child process running `body`; the child _exit()s with its result.
// Every wait of the parent is bounded (kWaitSeconds); a wait that runs out is reported
// as a test failure, never as a hang.
class ChildProcess {
 public:
  static constexpr int kWaitSeconds = 60;

  explicit ChildProcess(const std::function<int(ChildChannel&)>& body);
  ~ChildProcess();  // kills and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the next byte from the child; false (and a test failure) when the child
  // ended or the wait ran out, or the byte differs from `expected`.
  bool Expect(char expected);
  void Send(char c);
  // Waits for the child to end; its exit code, or -1 when it did not exit normally.
  int Join();
  // SIGKILL, then reaps; the child's files and locks are gone when this returns.
  void Kill();

 private:
  bool WaitForExit();

  pid_t pid_ = -1;
  int from_child_ = -1;
  int to_child_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

}  // namespace qel::ostest
