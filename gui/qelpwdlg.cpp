// The login dialog (layout and rules in qelpwdlg.h).
#include "qelpwdlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <algorithm>

#include "storage/qelconsts.h"

namespace qel::gui {
namespace {

// The length is passed explicitly, so the view need not be null-terminated and is taken as UTF-8.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Only '/' counts as a separator. "dir/sub/main.qel" gives "main.qel", a path without '/' is
// returned whole, and a trailing '/' gives an empty name.
std::string FileNamePart(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The given values are kept in the members as well as shown, because GetValues returns them for
// every disabled edit.
TQelPasswordDialog::TQelPasswordDialog(const std::string& fileName, int mode, const std::string& masterKey,
                                       const std::string& userName, const std::string& password,
                                       QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      masterKey_(masterKey),
      userName_(userName),
      password_(password) {
  setObjectName("QelPasswordDialog");
  setModal(true);
  setFixedSize(329, 159);
  setWindowTitle(Q(SqelLoginPrompt) + " - " + QString::fromStdString(FileNamePart(fileName)));

  // Bit 0 drives the master-key edit and bit 1 both user edits. Mode 3 enables all three, mode 2
  // only the user name and password, and mode 0 none.
  const bool keyEnabled = (mode & 1) != 0;
  const bool userEnabled = (mode & 2) != 0;
  auto* lblMasterKey = new QLabel(Q(SqelMasterKeyLabel), this);
  lblMasterKey->setObjectName("lblMasterKey");
  lblMasterKey->setGeometry(8, 20, 110, 13);
  ebMasterKey_ = AddEdit(lblMasterKey, 16, keyEnabled, true, masterKey);
  ebMasterKey_->setObjectName("ebMasterKey");
  auto* lblUsername = new QLabel(Q(SqelUsernameLabel), this);
  lblUsername->setObjectName("lblUsername");
  lblUsername->setGeometry(8, 52, 110, 13);
  ebUsername_ = AddEdit(lblUsername, 48, userEnabled, false, userName);
  ebUsername_->setObjectName("ebUsername");
  auto* lblPassword = new QLabel(Q(SqelPasswordLabel), this);
  lblPassword->setObjectName("lblPassword");
  lblPassword->setGeometry(8, 92, 110, 13);
  ebPassword_ = AddEdit(lblPassword, 88, userEnabled, true, password);
  ebPassword_->setObjectName("ebPassword");

  okButton_ = new QPushButton("&OK", this);
  okButton_->setObjectName("OKButton");
  okButton_->setGeometry(109, 122, 75, 25);
  okButton_->setDefault(true);
  cancelButton_ = new QPushButton("Cancel", this);
  cancelButton_->setObjectName("CancelButton");
  cancelButton_->setGeometry(190, 122, 75, 25);
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

  // With the master key disabled, focus goes to the password edit whatever its own state.
  QLineEdit* first = keyEnabled ? ebMasterKey_ : ebPassword_;
  first->setFocus(Qt::OtherFocusReason);
}

QLineEdit* TQelPasswordDialog::AddEdit(QLabel* label, int top, bool enabled, bool secret,
                                       const std::string& value) {
  auto* edit = new QLineEdit(this);
  edit->setGeometry(120, top, 200, 21);
  // The limit is in characters: one may take two UTF-16 units, and a
  // character is kept whole or not at all.
  edit->setMaxLength(2 * kLoginMaxLength);
  // Lengths are counted in code points via toUcs4. Pasting 41 characters keeps the first 40 and
  // clamps the cursor to the new length. The setText inside re-emits textChanged, but that second
  // pass sees at most 40 characters and returns at once.
  connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
    const QList<uint> chars = text.toUcs4();
    if (chars.size() <= kLoginMaxLength) return;
    const int cursor = edit->cursorPosition();
    const QString kept =
        QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), kLoginMaxLength);
    edit->setText(kept);
    edit->setCursorPosition(std::min<int>(cursor, static_cast<int>(kept.size())));
  });
  // The text is set after the connect and the length limit. A given value first loses whatever
  // lies past 80 UTF-16 units and then is trimmed to 40 characters by the handler. Only the
  // display is trimmed: the stored member keeps the full value.
  edit->setText(QString::fromStdString(value));
  if (secret) edit->setEchoMode(QLineEdit::Password);
  edit->setEnabled(enabled);
  if (!enabled) {
    // A disabled edit is painted in the window (menu) colour.
    QPalette palette = edit->palette();
    // Only the Disabled group's Base colour changes, so enabled edits keep their normal
    // background.
    palette.setColor(QPalette::Disabled, QPalette::Base, palette.color(QPalette::Window));
    edit->setPalette(palette);
  }
  // The buddy lets a mnemonic in the label text, if it has one, move focus to this edit.
  label->setBuddy(edit);
  return edit;
}

void TQelPasswordDialog::GetValues(std::string& masterKey, std::string& userName,
                                   std::string& password) const {
  // An enabled edit yields its current text as a std::string. A disabled one yields the
  // constructor's value untouched, including any part the edit could not show.
  auto take = [](const QLineEdit* edit, const std::string& given) {
    return edit->isEnabled() ? edit->text().toStdString() : given;
  };
  masterKey = take(ebMasterKey_, masterKey_);
  userName = take(ebUsername_, userName_);
  password = take(ebPassword_, password_);
}

// The dialog lives on the stack and takes its child widgets with it. exec() blocks until OK or
// Cancel, and the outputs are written only after an accept. A null active window leaves the dialog
// without a parent.
bool ShowQelLoginDialog(const std::string& fileName, int mode, std::string& masterKey, std::string& userName,
                        std::string& password) {
  TQelPasswordDialog dialog(fileName, mode, masterKey, userName, password, QApplication::activeWindow());
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.GetValues(masterKey, userName, password);
  return true;
}

}  // namespace qel::gui
