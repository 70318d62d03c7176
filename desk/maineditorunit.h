// TMainEditorForm: qeldesk's main window ("Tarvex Database Utility"), a
// multiple-document window that owns one TQelDataBase for its whole life.
// Every other window is a child window (TOpenDataBaseForm, TTableDataForm) or
// a dialog working on that database.
//
// Every menu item, tool button and child-window button runs its action inside
// gui::RunGuarded: an engine error is shown through the prompter with its
// code and never crosses the event loop; the menus and the status bar are
// refreshed afterwards (RefreshMenus), also after a failure.
//
// Every message, question, input box and file dialog goes through
// gui::GetPrompter(); the two modal dialogs of this program (the properties
// dialog and the log viewer) are run through ExecDialog, which tests replace.
//
// Pending transaction: before any action that disconnects (open, close, new
// database, closing the database window, exit) a connected database with an
// active transaction asks "There is an active transaction. Do you want to
// commit the transaction?"; Yes commits as "C&ommit" does, No rolls back as
// "Roll&back" does.
//
// Status bar panels (widths 140, 120, 120, 160, 50): database name;
// "Connected"/"Not connected"; and only while connected "Exclusive"/"Shared",
// "Read only"/"Read/Write", the logged-on user (empty without user
// management). The progress panel (text, percentage, bar 0..100) is hidden
// unless a rebuild runs; the status bar is hidden while it shows.
#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "database/qeldatabase.h"
#include "deskmenustate.h"

class QAction;
class QDialog;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QProgressBar;

namespace qel::desk {

class TOpenDataBaseForm;
class TTableDataForm;

inline constexpr const char* kDeskCaption = "Tarvex Database Utility";
inline constexpr const char* kPendingTransactionQuestion =
    "There is an active transaction. Do you want to commit the transaction?";

class TMainEditorForm : public QMainWindow {
 public:
  explicit TMainEditorForm(QWidget* parent = nullptr);
  ~TMainEditorForm() override;

  TQelDataBase& DataBase() { return *database_; }

  // Runs a modal dialog; returns its result (QDialog::Accepted / Rejected).
  // Default: dialog.exec().
  std::function<int(QDialog& dialog)> ExecDialog;
  // Makes the dataset a data window shows for a table of `db` (default: a
  // TQelTable); an empty one disables "&Open Table".
  std::function<std::unique_ptr<TDataSet>(TQelDataBase& db, const std::string& table)> TableDataSetFactory;

  // The menu item with this text (as in the menus, with its "&"); nullptr
  // when there is none. Tool buttons: ToolAction(hint).
  QAction* MenuAction(const std::string& text) const;
  QAction* ToolAction(const std::string& hint) const;
  QMenu* DatabaseMenu() const { return databaseMenu_; }

  // --- The actions (each raises; the menu items run them guarded).
  void NewDatabase();
  // Opens a database picked with the open dialog.
  void OpenDatabase(bool exclusive, bool readOnly);
  // Opens `path` without asking for the file (the rest as OpenDatabase).
  void OpenDatabaseFile(const std::string& path, bool exclusive, bool readOnly);
  // `closingChild`: the child window whose own closing asked for this (it is
  // left to finish closing by itself).
  void CloseDatabase(QWidget* closingChild = nullptr);
  void LockDatabase(bool lock);
  void ShowProperties();
  void StartTransaction();
  void CommitTransaction();
  void RollbackTransaction();
  void ViewLog();
  void RebuildDatabase();
  void CopyDatabase();
  void About();
  // The logged-on user's new password, asked twice in TChangePasswordDialog
  // (again while the two differ); Cancel ends.
  void ChangeLogonPassword();
  // The pending-transaction question (see above); nothing when no transaction.
  void CheckPendingTransaction();

  // Runs `action` guarded, then refreshes the menus. True when it completed.
  bool RunAction(const std::function<void()>& action);

  // Menu enabled states and the status bar from the database's state.
  void RefreshMenus();
  TDeskConnectionState ConnectionState() const;

  // --- Child windows.
  TOpenDataBaseForm* DataBaseWindow() const;
  // Opens the data window of `table` (or brings the open one forward);
  // nullptr when no dataset can be made for tables.
  TTableDataForm* OpenTableWindow(const std::string& table);
  // Shows `dataset` in a data window captioned `caption` (an open window of
  // that caption is brought forward and `dataset` is dropped).
  TTableDataForm* ShowDataWindow(const std::string& caption, std::unique_ptr<TDataSet> dataset);
  TTableDataForm* DataWindow(const std::string& caption) const;
  // True while CloseAllChildWindows runs.
  bool ClosingAll() const { return closingAll_; }
  // Closes every child window but `except` (see CloseDatabase).
  // False when a window refused to close (a data window whose pending edit
  // cannot be posted): that window stays open.
  bool CloseAllChildWindows(QWidget* except = nullptr);
  // CloseAllChildWindows, ending the action silently (EAbort) when a window
  // stays: nothing is disconnected under an open window.
  void CloseChildWindowsOrAbort(QWidget* except = nullptr);
  int ChildWindowCount() const;

  // --- Status bar and progress panel.
  QLabel* StatusPanel(int index) const { return panels_[static_cast<size_t>(index)]; }
  QWidget* ProgressPanel() const { return progressPanel_; }
  QLabel* ProgressText() const { return progressText_; }
  QLabel* ProgressPercent() const { return progressPercent_; }
  QProgressBar* ProgressBar() const { return progressBar_; }
  // The progress display: "<n>%" and the bar at n; pending events are processed.
  void UpdateProgress(int percent);

  static std::string AboutText(const std::string& engineVersion);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QAction* AddItem(QMenu* menu, const char* text, const std::function<void()>& action,
                   const QKeySequence& shortcut = QKeySequence());
  void BuildMenus();
  void BuildToolBar();
  void BuildStatusBar();
  void ShowDataBaseWindow();
  QMdiSubWindow* AddChild(QWidget* form);
  void Disconnect();

  std::unique_ptr<TQelDataBase> database_;
  QMdiArea* mdi_;
  QMenu* databaseMenu_ = nullptr;
  std::map<std::string, QAction*> menuActions_;
  std::map<std::string, QAction*> toolActions_;
  std::array<QLabel*, 5> panels_{};
  QWidget* progressPanel_;
  QLabel* progressText_;
  QLabel* progressPercent_;
  QProgressBar* progressBar_;
  bool closingAll_ = false;
};

}  // namespace qel::desk
