// A forked child process that talks to the test through two pipes, one line
// at a time. The child runs `body` and ends with _exit (never returning into
// the test framework); an engine error escaping `body` is sent as
// "error <code>" and ends the child with status 1.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "storage/qelcommon_errors.h"

namespace qel::testing {

class Channel {
 public:
  Channel(int in, int out) : in_(in), out_(out) {}
  // One line (without the newline); empty at end of input.
  std::string Receive() {
    std::string line;
    char c;
    while (::read(in_, &c, 1) == 1) {
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }
  void Send(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(out_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int in_;
  int out_;
};

class ChildProcess {
 public:
  explicit ChildProcess(const std::function<void(Channel&)>& body) {
    int toChild[2], toParent[2];
    if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(toParent[0]);
      Channel channel(toChild[0], toParent[1]);
      int status = 0;
      try {
        body(channel);
      } catch (const EQelDatabaseError& e) {
        channel.Send("error " + std::to_string(e.GetErrorCode()) + " " + e.GetCustomMsg());
        status = 1;
      } catch (const std::exception& e) {
        channel.Send(std::string("exception ") + e.what());
        status = 2;
      }
      ::_exit(status);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    channel_ = Channel(toParent[0], toChild[1]);
    in_ = toParent[0];
    out_ = toChild[1];
  }
  ~ChildProcess() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  std::string Receive() { return channel_.Receive(); }
  void Send(const std::string& line) { channel_.Send(line); }
  // The exit status, or -signal when killed.
  int Wait() {
    if (waited_) return status_;
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    return status_;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }

 private:
  pid_t pid_ = -1;
  Channel channel_{-1, -1};
  int in_ = -1;
  int out_ = -1;
  bool waited_ = false;
  int status_ = 0;
};

}  // namespace qel::testing
