// TLogViewerForm: a modal window with the engine log's lines in a read-only
// text box without word wrap, both scroll bars shown, and a Close button.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;

namespace qel::desk {

class TLogViewerForm : public QDialog {
 public:
  explicit TLogViewerForm(const std::vector<std::string>& lines, QWidget* parent = nullptr);
  QPlainTextEdit* Memo() const { return memo_; }
  QPushButton* CloseButton() const { return close_; }

 private:
  QPlainTextEdit* memo_;
  QPushButton* close_;
};

}  // namespace qel::desk
