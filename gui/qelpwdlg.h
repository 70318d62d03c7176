// The login dialog: asks for the database password (master key), the user name
// and the user password of a database that needs credentials.
//
// Layout (client 329 x 159, fixed): "Database Password:" / ebMasterKey at
// (120,16), "User name:" / ebUsername at (120,48), "User Password:" /
// ebPassword at (120,88), each edit 200 x 21 with at most 40 characters; "&OK"
// (default) at (109,122) and "Cancel" (Escape) at (190,122). Password edits
// echo "*". The caption is "Database Login - " + the file-name part of the path.
//
// Mode bits: 0 enables the master-key edit, 1 the user-name and password edits.
// Focus goes to the master-key edit when it is enabled, else to the password edit.
// On OK the three values are returned; a disabled edit returns the value it was
// given unchanged (also one longer than the 40 characters the edit can show).
// On Cancel nothing is returned.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qel::gui {

inline constexpr int kLoginMaxLength = 40;

class TQelPasswordDialog : public QDialog {
 public:
  TQelPasswordDialog(const std::string& fileName, int mode, const std::string& masterKey,
                     const std::string& userName, const std::string& password, QWidget* parent = nullptr);

  QLineEdit* MasterKeyEdit() const { return ebMasterKey_; }
  QLineEdit* UserNameEdit() const { return ebUsername_; }
  QLineEdit* PasswordEdit() const { return ebPassword_; }
  QPushButton* OKButton() const { return okButton_; }
  QPushButton* CancelButton() const { return cancelButton_; }

  // The values to return on OK (see the rules above).
  void GetValues(std::string& masterKey, std::string& userName, std::string& password) const;

 private:
  QLineEdit* AddEdit(QLabel* label, int top, bool enabled, bool secret, const std::string& value);

  std::string masterKey_, userName_, password_;
  QLineEdit* ebMasterKey_ = nullptr;
  QLineEdit* ebUsername_ = nullptr;
  QLineEdit* ebPassword_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

// Shows the dialog modally. True when OK was pressed: the three values are
// replaced; false on Cancel: they are left unchanged.
bool ShowQelLoginDialog(const std::string& fileName, int mode, std::string& masterKey, std::string& userName,
                        std::string& password);

}  // namespace qel::gui
