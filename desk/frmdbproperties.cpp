/*
 * Implements the properties dialog with one set of widgets used in two modes, chosen by SetupNew
 * or SetupDisplay and recorded in displayMode_. In edit mode, EncryptionChanged keeps the security
 * box and both password boxes in step with the encryption box. It runs from the constructor, from
 * SetupNew and on every toggle. SetupDisplay fills the widgets from the database and its
 * definition and disables them all. accept checks that the two passwords match only in edit mode.
 */
#include "frmdbproperties.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "database/qeldatabase.h"
#include "platform/rtl/datetime.h"
#include "qelgui_prompter.h"

namespace qel::desk {

namespace {
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
// A fixed mask: the length of the stored password is not shown either.
constexpr const char* kPasswordMask = "********";
}  // namespace

TDBPropertiesForm::TDBPropertiesForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Database Properties");
  name_ = new QLineEdit(this);
  owner_ = new QLineEdit(this);
  version_ = new QLineEdit(this);
  created_ = new QLineEdit(this);
  sortOrder_ = new QComboBox(this);
  sortOrder_->addItems({"ANSI sort order", "ASCII sort order"});
  encryption_ = new QCheckBox("Use Data Encryption", this);
  security_ = new QCheckBox("Implement User and Group management", this);
  password_ = new QLineEdit(this);
  confirm_ = new QLineEdit(this);
  for (QLineEdit* box : {password_, confirm_}) {
    box->setEchoMode(QLineEdit::Password);
    // These boxes allow 100 characters, a different limit from the change-password dialog.
    box->setMaxLength(100);
  }
  // The version and the creation date are the engine's, never typed.
  version_->setReadOnly(true);
  created_->setReadOnly(true);

  auto* form = new QFormLayout;
  form->addRow("Database Name", name_);
  form->addRow("Owner", owner_);
  form->addRow("Version", version_);
  form->addRow("Date Created", created_);
  form->addRow("Sort Order", sortOrder_);
  form->addRow(encryption_);
  form->addRow(security_);
  form->addRow("Password", password_);
  form->addRow("Confirm Password", confirm_);

  ok_ = new QPushButton("Create", this);
  ok_->setDefault(true);
  cancel_ = new QPushButton("Cancel", this);
  connect(ok_, &QPushButton::clicked, this, &TDBPropertiesForm::accept);
  connect(cancel_, &QPushButton::clicked, this, &TDBPropertiesForm::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  // Every tick or untick of the encryption box reapplies the edit-mode rules.
  connect(encryption_, &QCheckBox::toggled, this, [this] { EncryptionChanged(); });
  // Encryption starts unticked, so this first call leaves both password boxes disabled and grey.
  EncryptionChanged();
}

// A fixed RGB value, not taken from the current style or palette.
QColor TDBPropertiesForm::GreyColour() {
  return QColor(212, 208, 200);
}

void TDBPropertiesForm::SetBoxColour(QLineEdit* box, const QColor& colour) {
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, colour);
  box->setPalette(palette);
}

void TDBPropertiesForm::EncryptionChanged() {
  // In display mode this returns at once, so the setChecked calls in SetupDisplay cannot re-enable
  // the boxes.
  if (displayMode_) return;
  const bool on = encryption_->isChecked();
  security_->setEnabled(on);
  password_->setEnabled(on);
  confirm_->setEnabled(on);
  if (!on) {
    password_->clear();
    // Unticking also unticks user management, so it cannot stay set while its box is disabled.
    security_->setChecked(false);
  }
  SetBoxColour(password_, on ? QColor(Qt::white) : GreyColour());
  // The confirmation box copies the first box's text, so after an untick both boxes are empty.
  confirm_->setText(password_->text());
  // The first box's base colour was set just above, so both boxes end up white or both grey.
  SetBoxColour(confirm_, password_->palette().color(QPalette::Base));
}

void TDBPropertiesForm::SetupNew(const std::string& owner, const std::string& version,
                                 const std::string& created) {
  // Cleared before setChecked below so the toggle handler applies the rules. The explicit call at
  // the end covers a box that was already unticked, which emits no toggled signal.
  displayMode_ = false;
  name_->clear();
  owner_->setText(Q(owner));
  version_->setText(Q(version));
  created_->setText(Q(created));
  // Index 0 is "ANSI sort order".
  sortOrder_->setCurrentIndex(0);
  encryption_->setChecked(false);
  ok_->setText("Create");
  cancel_->setVisible(true);
  EncryptionChanged();
}

void TDBPropertiesForm::SetupDisplay(const TQelDataBase& db) {
  displayMode_ = true;
  const TQelDBDefinition& def = db.GetDefinition();
  name_->setText(Q(db.GetDataBaseName()));
  owner_->setText(Q(db.GetDBOwner()));
  version_->setText(Q(db.GetVersion()));
  std::string created;
  try {
    created = DateTimeToStr(db.GetDateCreated());
  } catch (const std::exception&) {
    created.clear();  // a creation date out of range shows as empty
  }
  created_->setText(Q(created));
  // Only soASCII selects index 1; any other sort order shows as ANSI.
  sortOrder_->setCurrentIndex(def.SortOrder == soASCII ? 1 : 0);
  // slEncrypted and any level ordered above it count as encrypted, while user management is ticked
  // only for exactly slSecured.
  const bool encrypted = def.SecurityLevel >= slEncrypted;
  encryption_->setChecked(encrypted);
  security_->setChecked(def.SecurityLevel == slSecured);
  // The mask is shown only when the database is encrypted and has a master key; otherwise both
  // boxes are empty.
  const QString mask = encrypted && db.HasMasterKey() ? QString(kPasswordMask) : QString();
  password_->setText(mask);
  confirm_->setText(mask);
  // The list is typed explicitly because its elements are different widget classes.
  for (QWidget* w : std::initializer_list<QWidget*>{name_, owner_, version_, created_, sortOrder_,
                                                    encryption_, security_, password_, confirm_})
    w->setEnabled(false);
  for (QLineEdit* box : {name_, owner_, version_, created_, password_, confirm_})
    SetBoxColour(box, GreyColour());
  ok_->setText("Done");
  cancel_->setVisible(false);
}

void TDBPropertiesForm::accept() {
  // Example: with encryption ticked, "abc" against "abd" shows the message and returns without
  // closing. With encryption unticked, the boxes are disabled and no comparison is made.
  if (!displayMode_ && password_->isEnabled() && password_->text() != confirm_->text()) {
    gui::GetPrompter().ShowMessage("The master key/password values do not match");
    return;
  }
  QDialog::accept();
}

}  // namespace qel::desk
