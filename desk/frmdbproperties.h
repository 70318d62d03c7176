// TDBPropertiesForm: the database properties dialog, in two modes.
//
// Edit mode (a new database): name, owner, sort order, "Use Data Encryption",
// "Implement User and Group management" and the two password boxes can be
// changed; OK reads "Create". Display mode (the connected database): every
// box, list and check box is disabled and the edit boxes are grey; OK reads
// "Done" and Cancel is hidden.
//
// Rules of edit mode:
//   (1) ticking "Use Data Encryption" enables the user-management box and
//       both password boxes; unticking disables them and empties the first
//       password box;
//   (2) on every such change the confirmation box takes the first box's text
//       and colour (white when enabled, grey when disabled);
//   (3) OK with enabled password boxes whose texts differ shows "The master
//       key/password values do not match" through the prompter and keeps the
//       dialog open.
// The password boxes never show their text (echo mode Password).
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace qel {
class TQelDataBase;
}

namespace qel::desk {

class TDBPropertiesForm : public QDialog {
 public:
  explicit TDBPropertiesForm(QWidget* parent = nullptr);

  // Edit mode with the values of a new database.
  void SetupNew(const std::string& owner, const std::string& version, const std::string& created);
  // Display mode with the values of the connected database `db`.
  void SetupDisplay(const TQelDataBase& db);

  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* OwnerEdit() const { return owner_; }
  QLineEdit* VersionEdit() const { return version_; }
  QLineEdit* CreatedEdit() const { return created_; }
  QComboBox* SortOrderList() const { return sortOrder_; }
  QCheckBox* EncryptionCheck() const { return encryption_; }
  QCheckBox* SecurityCheck() const { return security_; }
  QLineEdit* PasswordEdit() const { return password_; }
  QLineEdit* ConfirmEdit() const { return confirm_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

  // The colour an edit box shows when disabled.
  static QColor GreyColour();

  void accept() override;

 private:
  void EncryptionChanged();
  static void SetBoxColour(QLineEdit* box, const QColor& colour);

  QLineEdit* name_;
  QLineEdit* owner_;
  QLineEdit* version_;
  QLineEdit* created_;
  QComboBox* sortOrder_;
  QCheckBox* encryption_;
  QCheckBox* security_;
  QLineEdit* password_;
  QLineEdit* confirm_;
  QPushButton* ok_;
  QPushButton* cancel_;
  bool displayMode_ = false;
};

}  // namespace qel::desk
