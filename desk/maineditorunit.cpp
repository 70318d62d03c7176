/*
 * Implements the main window. It builds the menus, the tool bar, the five status panels and a
 * hidden progress panel, and sends every menu and tool click through RunAction. RunAction runs the
 * action under gui::RunGuarded and then refreshes the menu states and panels from the database.
 * The window owns one TQelDataBase. Actions that reconnect first settle a pending transaction,
 * close the child windows (aborting when one stays) and disconnect. Only then do they change the
 * database's properties, because its setters refuse a connected database.
 */
#include "maineditorunit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "frmchangepassword.h"
#include "frmdbproperties.h"
#include "frmlogviewer.h"
#include "frmopeneddb.h"
#include "frmtabledata.h"
#include "platform/rtl/datetime.h"
#include "qelgui_prompter.h"
#include "security/qelsecurity.h"
#include "table/qeltable.h"

namespace qel::desk {

namespace {

// Passed unchanged as the filter of every SaveFileName and OpenFileName call here.
constexpr const char* kQelFilter = "QEL files (*.qel)|*.qel";

gui::TPrompter& Prompter() {
  return gui::GetPrompter();
}

// Uses the error_code overload, so a path that cannot be examined counts as absent instead of
// throwing out of the running action.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Restores the window after a rebuild, also when it failed.
class TRebuildScope {
 public:
  // Resets the panel to 0% and shows it in place of the status bar, with a wait cursor. The
  // destructor undoes each step and also clears the database's progress callback, so a rebuild
  // that throws still leaves the window usable and no callback bound to this form.
  explicit TRebuildScope(TMainEditorForm& form) : form_(form) {
    form_.ProgressText()->setText("Rebuilding database ");
    form_.ProgressPercent()->setText("0% ");
    form_.ProgressBar()->setValue(0);
    form_.ProgressPanel()->show();
    form_.statusBar()->hide();
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~TRebuildScope() {
    QApplication::restoreOverrideCursor();
    form_.ProgressPanel()->hide();
    form_.statusBar()->show();
    form_.DataBase().OnUpdateProgress = nullptr;
  }
  TRebuildScope(const TRebuildScope&) = delete;
  TRebuildScope& operator=(const TRebuildScope&) = delete;

 private:
  TMainEditorForm& form_;
};

}  // namespace

// Both hooks get defaults here, so the window works when no test replaces them. The factory makes
// a TQelTable bound to the given database and table name.
TMainEditorForm::TMainEditorForm(QWidget* parent)
    : QMainWindow(parent), database_(std::make_unique<TQelDataBase>()) {
  setWindowTitle(kDeskCaption);
  ExecDialog = [](QDialog& dialog) { return dialog.exec(); };
  TableDataSetFactory = [](TQelDataBase& db, const std::string& table) -> std::unique_ptr<TDataSet> {
    auto t = std::make_unique<TQelTable>();
    t->SetDataBase(&db);
    t->SetTableName(table);
    return t;
  };

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  mdi_ = new QMdiArea(central);
  layout->addWidget(mdi_);

  // The progress panel sits below the MDI area in the same zero-margin layout and stays hidden
  // until TRebuildScope shows it.
  progressPanel_ = new QWidget(central);
  auto* progress = new QHBoxLayout(progressPanel_);
  progressText_ = new QLabel(progressPanel_);
  progressPercent_ = new QLabel("0% ", progressPanel_);
  progressPercent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  progressBar_ = new QProgressBar(progressPanel_);
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progress->addWidget(progressText_);
  // Stretch factors 1 and 3 give the bar three times the spare width of the percentage label.
  progress->addWidget(progressPercent_, 1);
  progress->addWidget(progressBar_, 3);
  progressPanel_->hide();
  layout->addWidget(progressPanel_);
  setCentralWidget(central);

  // RefreshMenus has to come after the three builders, since it looks up menu items by text and
  // writes into the status panels they create.
  BuildMenus();
  BuildToolBar();
  BuildStatusBar();
  RefreshMenus();
  resize(900, 620);
}

TMainEditorForm::~TMainEditorForm() {
  // Child windows (their datasets) go before the database they use.
  CloseAllChildWindows();
  // Disconnect runs guarded, so an engine error during teardown is reported instead of escaping
  // the destructor.
  gui::RunGuarded([this] { Disconnect(); });
}

// An item with a null action stays unconnected; it exists only so RefreshMenus can enable or
// disable it. Items are keyed by their text including the '&', so a second item with the same text
// would replace the first in the lookup.
QAction* TMainEditorForm::AddItem(QMenu* menu, const char* text, const std::function<void()>& action,
                                  const QKeySequence& shortcut) {
  QAction* item = menu->addAction(QString::fromUtf8(text));
  if (!shortcut.isEmpty()) item->setShortcut(shortcut);
  if (action) connect(item, &QAction::triggered, this, [this, action] { RunAction(action); });
  menuActions_[text] = item;
  return item;
}

void TMainEditorForm::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  AddItem(
      file, "&New database", [this] { NewDatabase(); }, QKeySequence("Ctrl+N"));
  AddItem(
      file, "&Open shared", [this] { OpenDatabase(false, false); }, QKeySequence("Ctrl+O"));
  AddItem(file, "Open &exclusive", [this] { OpenDatabase(true, false); });
  AddItem(file, "Open &read only", [this] { OpenDatabase(false, true); });
  AddItem(file, "&Close", [this] { CloseDatabase(); });
  file->addSeparator();
  AddItem(file, "&Exit", [this] { close(); });

  databaseMenu_ = menuBar()->addMenu("&Database");
  AddItem(databaseMenu_, "&Lock Database", [this] { LockDatabase(true); });
  AddItem(databaseMenu_, "&Unlock Database", [this] { LockDatabase(false); });
  AddItem(databaseMenu_, "&Import tables", nullptr);
  AddItem(databaseMenu_, "Database &Properties", [this] { ShowProperties(); });
  databaseMenu_->addSeparator();
  AddItem(databaseMenu_, "&Start Transaction", [this] { StartTransaction(); });
  AddItem(databaseMenu_, "C&ommit", [this] { CommitTransaction(); });
  AddItem(databaseMenu_, "Roll&back", [this] { RollbackTransaction(); });
  QAction* inTransaction = AddItem(databaseMenu_, "InTransaction", nullptr);
  inTransaction->setCheckable(true);
  // No action of its own: a click must not change what it shows.
  connect(inTransaction, &QAction::triggered, this, [this] { RefreshMenus(); });
  // The transaction state is read fresh each time the menu opens. The read is guarded, so a
  // database that fails to answer shows the item unchecked.
  connect(databaseMenu_, &QMenu::aboutToShow, this, [this, inTransaction] {
    bool active = false;
    gui::RunGuarded([&] { active = database_->GetConnected() && database_->InTransaction(); });
    inTransaction->setChecked(active);
  });
  databaseMenu_->addSeparator();
  AddItem(databaseMenu_, "&View Log", [this] { ViewLog(); });
  AddItem(databaseMenu_, "&Rebuild database", [this] { RebuildDatabase(); });
  AddItem(databaseMenu_, "&Copy database", [this] { CopyDatabase(); });
  databaseMenu_->addSeparator();
  QMenu* security = databaseMenu_->addMenu("Database Security");
  // The submenu is registered under its title, so RefreshMenus can enable or disable it like any
  // item.
  menuActions_["Database Security"] = security->menuAction();
  AddItem(security, "Manage Groups and Users", nullptr);
  AddItem(security, "Change Logon Password", [this] { ChangeLogonPassword(); });
  AddItem(security, "View Current Privileges", nullptr);

  QMenu* help = menuBar()->addMenu("&Help");
  AddItem(help, "&Qel help", nullptr);
  AddItem(help, "&About", [this] { About(); });
}

void TMainEditorForm::BuildToolBar() {
  QToolBar* bar = addToolBar("Tools");
  bar->setMovable(false);
  struct TTool {
    const char* hint;
    QStyle::StandardPixmap icon;
    std::function<void()> action;
  };
  const TTool tools[] = {
      {"New database", QStyle::SP_FileIcon, [this] { NewDatabase(); }},
      {"Open exclusive", QStyle::SP_DialogOpenButton, [this] { OpenDatabase(true, false); }},
      {"Open shared", QStyle::SP_DirOpenIcon, [this] { OpenDatabase(false, false); }},
      {"Disconnect", QStyle::SP_DialogCloseButton, [this] { CloseDatabase(); }},
  };
  // Each button copies its action into the connected lambda, because the local tools array is gone
  // once the constructor returns. The hint serves as tooltip, status tip and ToolAction key.
  for (const TTool& tool : tools) {
    QAction* a = bar->addAction(style()->standardIcon(tool.icon), tool.hint);
    a->setToolTip(tool.hint);
    a->setStatusTip(tool.hint);
    auto action = tool.action;
    connect(a, &QAction::triggered, this, [this, action] { RunAction(action); });
    toolActions_[tool.hint] = a;
  }
}

void TMainEditorForm::BuildStatusBar() {
  // One width per panel; the loop runs to panels_.size(), so this array and panels_ must stay the
  // same length. Only the last panel (i = 4) gets stretch 1 and takes the spare width.
  const int widths[] = {140, 120, 120, 160, 50};
  for (size_t i = 0; i < panels_.size(); ++i) {
    panels_[i] = new QLabel(this);
    panels_[i]->setMinimumWidth(widths[i]);
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusBar()->addWidget(panels_[i], i + 1 == panels_.size() ? 1 : 0);
  }
}

QAction* TMainEditorForm::MenuAction(const std::string& text) const {
  auto it = menuActions_.find(text);
  return it == menuActions_.end() ? nullptr : it->second;
}

QAction* TMainEditorForm::ToolAction(const std::string& hint) const {
  auto it = toolActions_.find(hint);
  return it == toolActions_.end() ? nullptr : it->second;
}

// The refresh runs after a failure too, so the menus show whatever state the failed action left.
bool TMainEditorForm::RunAction(const std::function<void()>& action) {
  const bool ok = gui::RunGuarded(action);
  RefreshMenus();
  return ok;
}

// When disconnected, only the connected flag is read and the other fields keep their defaults.
// securityManager is true only while a user is logged on, because GetLogonUserName returns an
// empty name otherwise.
TDeskConnectionState TMainEditorForm::ConnectionState() const {
  TDeskConnectionState s;
  s.connected = database_->GetConnected();
  if (s.connected) {
    s.exclusive = database_->GetExclusive();
    s.readOnly = database_->GetReadOnly();
    s.inTransaction = database_->InTransaction();
    s.enforceSecurity = database_->GetDefinition().SecurityLevel == slSecured;
    s.securityManager = !database_->GetLogonUserName().empty();
  }
  return s;
}

// The state is read guarded, so a failing database still yields a menu state from a default
// TDeskConnectionState instead of an error. Entries naming no registered item are skipped.
void TMainEditorForm::RefreshMenus() {
  TDeskConnectionState state;
  gui::RunGuarded([&] { state = ConnectionState(); });
  const TDeskMenuState menu = ComputeMenuState(state);
  for (const auto& [text, enabled] : menu.enabled)
    if (QAction* a = MenuAction(text)) a->setEnabled(enabled);
  // BuildMenus always registers InTransaction, so this lookup cannot return null.
  MenuAction("InTransaction")->setChecked(menu.inTransactionChecked);

  panels_[0]->setText(QString::fromStdString(database_->GetDataBaseName()));
  panels_[1]->setText(state.connected ? "Connected" : "Not connected");
  panels_[2]->setText(state.connected ? (state.exclusive ? "Exclusive" : "Shared") : "");
  panels_[3]->setText(state.connected ? (state.readOnly ? "Read only" : "Read/Write") : "");
  // The logged-on user: empty without user management.
  panels_[4]->setText(state.connected && state.securityManager
                          ? QString::fromStdString(database_->GetLogonUserName())
                          : QString());
  if (TOpenDataBaseForm* window = DataBaseWindow()) window->UpdateButtons();
}

// --- Child windows.

QMdiSubWindow* TMainEditorForm::AddChild(QWidget* form) {
  // addSubWindow wraps the form in a QMdiSubWindow that becomes its parent. With WA_DeleteOnClose,
  // closing the sub window deletes the form with it.
  QMdiSubWindow* sub = mdi_->addSubWindow(form);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  form->show();
  sub->show();
  mdi_->setActiveSubWindow(sub);
  return sub;
}

// Returns the first sub window whose widget is a TOpenDataBaseForm, or nullptr when there is none.
TOpenDataBaseForm* TMainEditorForm::DataBaseWindow() const {
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (auto* form = dynamic_cast<TOpenDataBaseForm*>(sub->widget())) return form;
  return nullptr;
}

// Captions are compared exactly, and the first match wins.
TTableDataForm* TMainEditorForm::DataWindow(const std::string& caption) const {
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (auto* form = dynamic_cast<TTableDataForm*>(sub->widget()); form && form->Caption() == caption)
      return form;
  return nullptr;
}

int TMainEditorForm::ChildWindowCount() const {
  return static_cast<int>(mdi_->subWindowList().size());
}

// subWindowList returns a copy, so deleting sub windows inside the loop does not disturb the
// iteration. ClosingAll reports closingAll_ while the loop runs; the flag is reset before
// returning, also when a window refused to close.
bool TMainEditorForm::CloseAllChildWindows(QWidget* except) {
  closingAll_ = true;
  bool all = true;
  for (QMdiSubWindow* sub : mdi_->subWindowList()) {
    if (except && sub->widget() == except) continue;
    // A closed window goes at once, so that no later step sees it.
    if (sub->close())
      delete sub;
    else
      all = false;
  }
  closingAll_ = false;
  return all;
}

void TMainEditorForm::CloseChildWindowsOrAbort(QWidget* except) {
  // Every caller aborts here before Disconnect, so a window that refuses to close leaves the
  // database connected.
  if (!CloseAllChildWindows(except)) throw EAbort();
}

void TMainEditorForm::ShowDataBaseWindow() {
  AddChild(new TOpenDataBaseForm(*this));
}

TTableDataForm* TMainEditorForm::ShowDataWindow(const std::string& caption,
                                                std::unique_ptr<TDataSet> dataset) {
  // When the caption is already open, the new dataset goes unused and is destroyed as the
  // parameter leaves scope. The open form's parent widget is its QMdiSubWindow.
  if (TTableDataForm* open = DataWindow(caption)) {
    mdi_->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(open->parentWidget()));
    return open;
  }
  // Ownership passes from the unique_ptr to the Qt object tree once AddChild has placed the form
  // in a sub window.
  auto form = std::make_unique<TTableDataForm>(caption, std::move(dataset));
  TTableDataForm* shown = form.release();
  AddChild(shown);
  return shown;
}

// The table name doubles as the window caption. When that window is already open, no dataset is
// made and ShowDataWindow only brings the window forward.
TTableDataForm* TMainEditorForm::OpenTableWindow(const std::string& table) {
  if (!TableDataSetFactory) return nullptr;
  if (DataWindow(table)) return ShowDataWindow(table, nullptr);
  return ShowDataWindow(table, TableDataSetFactory(*database_, table));
}

// --- Actions.

void TMainEditorForm::CheckPendingTransaction() {
  // Without a connection or an active transaction nothing is asked. Yes commits; any other answer
  // rolls back, and both paths show their own message.
  if (!database_->GetConnected() || !database_->InTransaction()) return;
  if (Prompter().Ask(gui::TMsgKind::mkConfirmation, kPendingTransactionQuestion, gui::TMsgButtons::mbYesNo) ==
      gui::TMsgAnswer::maYes)
    CommitTransaction();
  else
    RollbackTransaction();
}

void TMainEditorForm::Disconnect() {
  database_->Close();
}

void TMainEditorForm::NewDatabase() {
  TDBPropertiesForm dialog(this);
  // The dialog is prefilled with the OS user as owner, the engine version and today's date.
  dialog.SetupNew(OSUserName(), database_->GetVersion(), DateToStr(Date()));
  if (ExecDialog(dialog) != QDialog::Accepted) return;

  const std::string name = dialog.NameEdit()->text().toStdString();
  std::optional<std::string> path =
      Prompter().SaveFileName("New database", database_->GetDirectory(), kQelFilter, name + ".qel");
  // Both Cancel and an empty name end the action quietly.
  if (!path || path->empty()) return;
  // An extension is added only when there is none: 'sales' becomes 'sales.qel', while 'sales.db'
  // stays as it is.
  if (std::filesystem::path(*path).extension().empty()) *path += ".qel";
  if (FileExists(*path) &&
      Prompter().Ask(gui::TMsgKind::mkConfirmation,
                     "The database " + *path + " already " + "exists. Overwrite existing database?",
                     gui::TMsgButtons::mbYesNo) != gui::TMsgAnswer::maYes)
    return;

  CheckPendingTransaction();
  CloseChildWindowsOrAbort();
  Disconnect();
  // The confirmation is compared only while the password field is enabled.
  if (dialog.PasswordEdit()->isEnabled() && dialog.PasswordEdit()->text() != dialog.ConfirmEdit()->text()) {
    Prompter().ShowMessage("The master key/password values do not match");
    return;
  }
  const bool encryption = dialog.EncryptionCheck()->isChecked();
  // Security is only taken with encryption: a checked security box without encryption is ignored.
  const bool security = encryption && dialog.SecurityCheck()->isChecked();
  TQelDataBase& db = *database_;
  db.SetDataBaseName(*path);
  db.SetDBOwner(dialog.OwnerEdit()->text().toStdString());
  db.SetDefaultSortOrder(dialog.SortOrderList()->currentIndex() == 1 ? soASCII : soANSI);
  // Security is cleared first because SetUseEncryption(false) raises while security is enforced.
  // The later SetEnforceSecurity then sets the wanted value.
  db.SetEnforceSecurity(false);
  db.SetUseEncryption(encryption);
  db.SetEnforceSecurity(security);
  // Without encryption the key is emptied, so no key from an earlier database is carried into the
  // new file.
  db.SetMasterKey(encryption ? dialog.PasswordEdit()->text().toStdString() : std::string());
  // A new database is for writing, whatever the last open asked for.
  db.SetReadOnly(false);
  // CreateDatabase leaves the database disconnected while keeping owner and key, which is why Open
  // follows.
  db.CreateDatabase();
  db.Open();
  ShowDataBaseWindow();
}

void TMainEditorForm::OpenDatabase(bool exclusive, bool readOnly) {
  std::optional<std::string> path =
      Prompter().OpenFileName("Open database", database_->GetDirectory(), kQelFilter);
  if (!path || path->empty()) return;
  OpenDatabaseFile(*path, exclusive, readOnly);
}

// Every reconnecting action keeps this order: settle the transaction, close the child windows
// (aborting if one stays), disconnect, then set properties, because the setters raise on a
// connected database. If Open fails, no database window is shown.
void TMainEditorForm::OpenDatabaseFile(const std::string& path, bool exclusive, bool readOnly) {
  CheckPendingTransaction();
  CloseChildWindowsOrAbort();
  Disconnect();
  TQelDataBase& db = *database_;
  db.SetExclusive(exclusive);
  db.SetReadOnly(readOnly);
  db.SetDataBaseName(path);
  db.Open();
  ShowDataBaseWindow();
}

// The child whose own close asked for this is skipped, so that it can finish closing by itself.
void TMainEditorForm::CloseDatabase(QWidget* closingChild) {
  CheckPendingTransaction();
  CloseChildWindowsOrAbort(closingChild);
  Disconnect();
}

void TMainEditorForm::LockDatabase(bool lock) {
  database_->SetLocked(lock);
}

void TMainEditorForm::ShowProperties() {
  // Raises when not connected; an in-memory database is allowed.
  database_->CheckConnected(true);
  TDBPropertiesForm dialog(this);
  dialog.SetupDisplay(*database_);
  ExecDialog(dialog);
}

void TMainEditorForm::StartTransaction() {
  database_->StartTransaction();
}

void TMainEditorForm::CommitTransaction() {
  database_->Commit();
  Prompter().ShowMessage("Transaction committed");
}

void TMainEditorForm::RollbackTransaction() {
  database_->Rollback();
  Prompter().ShowMessage("Transaction canceled");
}

void TMainEditorForm::ViewLog() {
  TLogViewerForm viewer(database_->GetLog(), this);
  ExecDialog(viewer);
}

// The label shows the raw value and the bar the clamped one: 120 shows '120%' with the bar at 100.
// processEvents lets the panel repaint while the rebuild runs synchronously.
void TMainEditorForm::UpdateProgress(int percent) {
  progressPercent_->setText(QString::number(percent) + "%");
  progressBar_->setValue(std::clamp(percent, 0, 100));
  QCoreApplication::processEvents();
}

void TMainEditorForm::RebuildDatabase() {
  // A rebuild works on a closed file; SetDataBaseName below would raise on a connected database
  // anyway.
  if (database_->GetConnected()) {
    Prompter().ShowMessage("Cannot rebuild a connected database");
    return;
  }
  std::optional<std::string> path =
      Prompter().OpenFileName("Rebuild database", database_->GetDirectory(), kQelFilter);
  if (!path || path->empty()) return;
  database_->SetDataBaseName(*path);
  {
    // The scope ends before the message, so the panel is hidden, the status bar back and the
    // cursor restored by the time the user sees it. The callback ignores its second argument.
    TRebuildScope scope(*this);
    database_->OnUpdateProgress = [this](int& percent, bool&) { UpdateProgress(percent); };
    database_->RebuildDatabase();
  }
  Prompter().ShowMessage("Database Rebuilt");
}

void TMainEditorForm::CopyDatabase() {
  std::optional<std::string> answer =
      Prompter().InputBox("Copy database", "Enter a new name for the database", "");
  if (!answer) return;
  // Surrounding blanks are trimmed. A name without '/' goes into the current database directory,
  // so 'copy.qel' becomes GetDirectory() followed by 'copy.qel'.
  std::string name = QString::fromStdString(*answer).trimmed().toStdString();
  if (name.empty()) return;
  if (name.find('/') == std::string::npos) name = database_->GetDirectory() + name;
  if (FileExists(name)) {
    if (Prompter().Ask(gui::TMsgKind::mkConfirmation,
                       "The file " + name + " exists. Overwrite existing file?",
                       gui::TMsgButtons::mbYesNo) != gui::TMsgAnswer::maYes)
      return;
    // The second argument allows overwriting an existing file; it is true only after the user
    // agreed.
    database_->CopyDatabase(name, true);
  } else {
    database_->CopyDatabase(name, false);
  }
  Prompter().ShowMessage("The database was successfully copied");
}

std::string TMainEditorForm::AboutText(const std::string& engineVersion) {
  return "Tarvex Database Engine V " + engineVersion + "\n" + kDeskCaption + " release " + QEL_DESK_RELEASE;
}

// Returns silently without an open security manager or a logged-on user. Each round builds a new
// dialog, so mismatched entries are not shown again.
void TMainEditorForm::ChangeLogonPassword() {
  TSecurityManager* security = database_->GetSecurityManager();
  const std::string user = database_->GetLogonUserName();
  if (!security || user.empty()) return;
  for (;;) {
    TChangePasswordDialog dialog(user, this);
    if (ExecDialog(dialog) != QDialog::Accepted) return;
    if (dialog.Password()->text() != dialog.Confirm()->text()) {
      Prompter().ShowMessage("The passwords entered do not match");
      continue;
    }
    security->ChangePassword(user, dialog.Password()->text().toStdString());
    Prompter().ShowMessage("The new password has been saved");
    return;
  }
}

void TMainEditorForm::About() {
  // A separate TQelDataBase supplies the engine version without touching the connected one.
  TQelDataBase probe;
  Prompter().ShowMessage(AboutText(probe.GetVersion()));
}

void TMainEditorForm::closeEvent(QCloseEvent* event) {
  // A pending transaction is settled first; when that fails the program stays.
  if (!RunAction([this] { CheckPendingTransaction(); })) {
    event->ignore();
    return;
  }
  // A child window that refuses to close keeps the program running; windows already closed stay
  // closed.
  if (!CloseAllChildWindows()) {
    event->ignore();
    return;
  }
  // A failing disconnect is shown but does not stop the exit.
  RunAction([this] { Disconnect(); });
  event->accept();
}

}  // namespace qel::desk
