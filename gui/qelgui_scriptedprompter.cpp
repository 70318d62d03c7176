// The scripted prompter of the tests (see the header for its log lines).
#include "qelgui_scriptedprompter.h"

namespace qel::gui {

// Each call appends exactly one line to log_ and nothing else, so a test can compare Log() against
// the lines the header lists.
void TScriptedPrompter::ShowMessage(const std::string& text) {
  log_.push_back("message: " + text);
}

// Queued answers are used first in, first out, whatever the kind or buttons, and a queued answer
// is returned as is even if the box does not offer it.
TMsgAnswer TScriptedPrompter::Ask(TMsgKind, const std::string& text, TMsgButtons buttons) {
  log_.push_back("ask: " + text);
  // With nothing queued, the request line is also copied to unanswered_. The fallback is No for an
  // mbYesNo box and Cancel for every other button set.
  if (answers_.empty()) {
    unanswered_.push_back(log_.back());
    return buttons == TMsgButtons::mbYesNo ? TMsgAnswer::maNo : TMsgAnswer::maCancel;
  }
  const TMsgAnswer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void TScriptedPrompter::ShowError(const TErrorReport& error) {
  log_.push_back("error #" + std::to_string(error.code) + ": " + error.message);
}

// The initial text is ignored. A queued nullopt acts like a cancelled box but, unlike an empty
// queue, is not recorded as unanswered.
std::optional<std::string> TScriptedPrompter::InputBox(const std::string& caption, const std::string& prompt,
                                                       const std::string&) {
  log_.push_back("input: " + caption + " / " + prompt);
  if (inputs_.empty()) {
    unanswered_.push_back(log_.back());
    return std::nullopt;
  }
  auto text = std::move(inputs_.front());
  inputs_.pop_front();
  return text;
}

// Open and save requests share the files_ queue, so paths must be queued in the order the code
// under test asks for files, whichever kind each request is.
std::optional<std::string> TScriptedPrompter::NextFile(const std::string& line) {
  log_.push_back(line);
  if (files_.empty()) {
    unanswered_.push_back(line);
    return std::nullopt;
  }
  auto path = std::move(files_.front());
  files_.pop_front();
  return path;
}

std::optional<std::string> TScriptedPrompter::OpenFileName(const std::string& caption, const std::string&,
                                                           const std::string&) {
  return NextFile("open: " + caption);
}

std::optional<std::string> TScriptedPrompter::SaveFileName(const std::string& caption, const std::string&,
                                                           const std::string&, const std::string&) {
  return NextFile("save: " + caption);
}

// A queued answer with ok false returns false and leaves all three outputs untouched. Only ok true
// overwrites them, all together.
bool TScriptedPrompter::Login(const TLoginRequest& request, std::string& masterKey, std::string& userName,
                              std::string& password) {
  log_.push_back("login: " + request.fileName + " mode " + std::to_string(request.mode));
  if (logins_.empty()) {
    unanswered_.push_back(log_.back());
    return false;
  }
  const TLoginAnswer answer = std::move(logins_.front());
  logins_.pop_front();
  if (!answer.ok) return false;
  masterKey = answer.masterKey;
  userName = answer.userName;
  password = answer.password;
  return true;
}

}  // namespace qel::gui
