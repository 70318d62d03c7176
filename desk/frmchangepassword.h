// TChangePasswordDialog: the logged-on user's new password, typed twice. The
// user name is shown in a disabled, grey box; the password boxes mask their
// text. The caller compares the two boxes and stores the password.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

namespace qel::desk {

class TChangePasswordDialog : public QDialog {
 public:
  TChangePasswordDialog(const std::string& userName, QWidget* parent = nullptr);

  QLineEdit* UserName() const { return user_; }
  QLineEdit* Password() const { return password_; }
  QLineEdit* Confirm() const { return confirm_; }
  QPushButton* OkButton() const { return ok_; }

 private:
  QLineEdit* user_;
  QLineEdit* password_;
  QLineEdit* confirm_;
  QPushButton* ok_;
};

}  // namespace qel::desk
