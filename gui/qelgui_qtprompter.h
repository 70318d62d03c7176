// TQtPrompter: the prompter of a running program, built on QMessageBox,
// QInputDialog, QFileDialog and the login dialog. Every box is modal and
// parented to the active window.
#pragma once

#include "qelgui_prompter.h"

namespace qel::gui {

class TQtPrompter : public TPrompter {
 public:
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
};

}  // namespace qel::gui
