// The change-password dialog of the utility.
#include "frmchangepassword.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

namespace qel::desk {

namespace {
// Caps both password boxes at 40 characters.
constexpr int kMaxPasswordLength = 40;
}

TChangePasswordDialog::TChangePasswordDialog(const std::string& userName, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Change user password");
  auto* form = new QFormLayout(this);
  // The user name is shown but disabled, so it cannot be edited here.
  user_ = new QLineEdit(QString::fromStdString(userName), this);
  user_->setEnabled(false);
  QPalette grey = user_->palette();
  // The box's base colour is set to the dialog's window colour, so the disabled box reads as grey
  // against the form.
  grey.setColor(QPalette::Base, palette().color(QPalette::Window));
  user_->setPalette(grey);
  password_ = new QLineEdit(this);
  confirm_ = new QLineEdit(this);
  for (QLineEdit* box : {password_, confirm_}) {
    box->setEchoMode(QLineEdit::Password);
    box->setMaxLength(kMaxPasswordLength);
  }
  form->addRow("User name:", user_);
  form->addRow("Password:", password_);
  form->addRow("Confirm password:", confirm_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // The button box owns the OK button; it is kept only so OkButton can hand it out.
  ok_ = buttons->button(QDialogButtonBox::Ok);
  form->addRow(buttons);
  // OK just accepts; comparing the two password boxes is left to the caller.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Typing starts in the first password box.
  password_->setFocus();
}

}  // namespace qel::desk
