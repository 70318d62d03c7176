// The Qt prompter: message boxes, input boxes, file dialogs and the login dialog.
#include "qelgui_qtprompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "qelpwdlg.h"

namespace qel::gui {
namespace {

// Implements TPrompter with modal Qt dialogs, each parented to the active window through Parent
// and run with exec or a static QFileDialog or QInputDialog call. Strings cross between
// std::string and QString through Q. The engine's message kinds, button sets and answers map to
// QMessageBox icons, captions and standard buttons in both directions. File dialogs receive their
// filters through QtFilterOf, and a cancelled dialog becomes std::nullopt.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

QWidget* Parent() {
  // May be null when no window of the application is active; the dialogs are then shown without a
  // parent.
  return QApplication::activeWindow();
}

QMessageBox::Icon IconOf(TMsgKind kind) {
  switch (kind) {
    case TMsgKind::mkInformation:
      return QMessageBox::Information;
    case TMsgKind::mkWarning:
      return QMessageBox::Warning;
    case TMsgKind::mkError:
      return QMessageBox::Critical;
    case TMsgKind::mkConfirmation:
      return QMessageBox::Question;
  }
  // Reached only for a value outside the enum; the switch covers each enumerator.
  return QMessageBox::NoIcon;
}

QString CaptionOf(TMsgKind kind) {
  switch (kind) {
    case TMsgKind::mkInformation:
      return "Information";
    case TMsgKind::mkWarning:
      return "Warning";
    case TMsgKind::mkError:
      return "Error";
    case TMsgKind::mkConfirmation:
      return "Confirm";
  }
  return {};
}

}  // namespace

void TQtPrompter::ShowMessage(const std::string& text) {
  // Plain messages carry no icon and take the application's name as caption.
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), Q(text), QMessageBox::Ok, Parent());
  box.exec();
}

TMsgAnswer TQtPrompter::Ask(TMsgKind kind, const std::string& text, TMsgButtons buttons) {
  QMessageBox::StandardButtons set;
  switch (buttons) {
    case TMsgButtons::mbOK:
      set = QMessageBox::Ok;
      break;
    case TMsgButtons::mbOKCancel:
      set = QMessageBox::Ok | QMessageBox::Cancel;
      break;
    case TMsgButtons::mbYesNo:
      set = QMessageBox::Yes | QMessageBox::No;
      break;
    case TMsgButtons::mbYesNoCancel:
      set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      break;
  }
  QMessageBox box(IconOf(kind), CaptionOf(kind), Q(text), set, Parent());
  // Any result other than Ok, Yes or No, such as Cancel or closing the box, falls to the default.
  switch (box.exec()) {
    case QMessageBox::Ok:
      return TMsgAnswer::maOK;
    case QMessageBox::Yes:
      return TMsgAnswer::maYes;
    case QMessageBox::No:
      return TMsgAnswer::maNo;
    default:
      // A Yes/No box has no Cancel, so closing it answers No, as TPrompter::Ask promises.
      return buttons == TMsgButtons::mbYesNo ? TMsgAnswer::maNo : TMsgAnswer::maCancel;
  }
}

void TQtPrompter::ShowError(const TErrorReport& error) {
  // Example: code 42 with a message lacking "#42" gets "\n(error code #42)" appended; a code of 0
  // never adds a line.
  QString text = Q(error.message);
  // Engine messages carry "(error code #N)"; say the code when one does not.
  if (error.code != 0 && !text.contains(QString("#%1").arg(error.code)))
    text += QString("\n(error code #%1)").arg(error.code);
  QMessageBox box(QMessageBox::Critical, "Error", text, QMessageBox::Ok, Parent());
  box.exec();
}

std::optional<std::string> TQtPrompter::InputBox(const std::string& caption, const std::string& prompt,
                                                 const std::string& initial) {
  bool ok = false;
  // ok is false when the dialog is cancelled, which tells a cancel apart from an accepted empty
  // text.
  const QString text =
      QInputDialog::getText(Parent(), Q(caption), Q(prompt), QLineEdit::Normal, Q(initial), &ok);
  if (!ok) return std::nullopt;
  return text.toStdString();
}

std::optional<std::string> TQtPrompter::OpenFileName(const std::string& caption, const std::string& directory,
                                                     const std::string& filter) {
  const QString path =
      QFileDialog::getOpenFileName(Parent(), Q(caption), Q(directory), Q(QtFilterOf(filter)));
  // QFileDialog returns an empty path on cancel, so an empty result maps to nullopt.
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

std::optional<std::string> TQtPrompter::SaveFileName(const std::string& caption, const std::string& directory,
                                                     const std::string& filter,
                                                     const std::string& defaultName) {
  QString start = Q(directory);
  // Example: directory "/d" and name "a.db" start at "/d/a.db"; with no directory the name alone
  // is used.
  if (!defaultName.empty()) start = start.isEmpty() ? Q(defaultName) : start + "/" + Q(defaultName);
  // The overwrite question is the program's own, asked through the prompter.
  const QString path = QFileDialog::getSaveFileName(Parent(), Q(caption), start, Q(QtFilterOf(filter)),
                                                    nullptr, QFileDialog::DontConfirmOverwrite);
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

bool TQtPrompter::Login(const TLoginRequest& request, std::string& masterKey, std::string& userName,
                        std::string& password) {
  // Forwards the request's file name and mode unchanged to the login dialog.
  return ShowQelLoginDialog(request.fileName, request.mode, masterKey, userName, password);
}

}  // namespace qel::gui
