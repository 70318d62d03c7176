// TScriptedPrompter: a prompter whose answers a test queues in advance. It
// shows nothing; it writes every request to Log() as one line:
//   "message: <text>"            ShowMessage
//   "ask: <text>"                Ask
//   "error #<code>: <message>"   ShowError
//   "input: <caption> / <prompt>", "open: <caption>", "save: <caption>",
//   "login: <file> mode <n>"
// A request with no queued answer is answered Cancel / No / nullopt / false
// and also recorded in Unanswered(), so that a test notices an unexpected box.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "qelgui_prompter.h"

namespace qel::gui {

class TScriptedPrompter : public TPrompter {
 public:
  struct TLoginAnswer {
    bool ok = false;
    std::string masterKey, userName, password;
  };

  void QueueAnswer(TMsgAnswer answer) { answers_.push_back(answer); }
  void QueueInput(std::optional<std::string> text) { inputs_.push_back(std::move(text)); }
  void QueueFileName(std::optional<std::string> path) { files_.push_back(std::move(path)); }
  void QueueLogin(TLoginAnswer answer) { logins_.push_back(std::move(answer)); }

  const std::vector<std::string>& Log() const { return log_; }
  const std::vector<std::string>& Unanswered() const { return unanswered_; }
  // True when every queued answer was used.
  bool AllUsed() const { return answers_.empty() && inputs_.empty() && files_.empty() && logins_.empty(); }
  void ClearLog() { log_.clear(); }

  void ShowMessage(const std::string& text) override;
  TMsgAnswer Ask(TMsgKind kind, const std::string& text, TMsgButtons buttons) override;
  void ShowError(const TErrorReport& error) override;
  std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& initial) override;
  std::optional<std::string> OpenFileName(const std::string& caption, const std::string& directory,
                                          const std::string& filter) override;
  std::optional<std::string> SaveFileName(const std::string& caption, const std::string& directory,
                                          const std::string& filter, const std::string& defaultName) override;
  bool Login(const TLoginRequest& request, std::string& masterKey, std::string& userName,
             std::string& password) override;

 private:
  std::optional<std::string> NextFile(const std::string& line);

  std::deque<TMsgAnswer> answers_;
  std::deque<std::optional<std::string>> inputs_;
  std::deque<std::optional<std::string>> files_;
  std::deque<TLoginAnswer> logins_;
  std::vector<std::string> log_;
  std::vector<std::string> unanswered_;
};

}  // namespace qel::gui
