/*
 * Implements the database window over the owner's single connected database. The file path is read
 * once at construction and shown shortened to the label's width, recomputed on every resize.
 * RefreshTables refills the table list, keeps the previous selection by name and then calls
 * UpdateButtons, which derives the button states from the owner's ConnectionState. Button actions
 * run through the owner's RunAction. Delete and rename reread the list from a destructor, so the
 * list is refreshed even when the engine call raises. Closing the window asks the owner to close
 * the database unless the owner is closing every window.
 */
#include "frmopeneddb.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <vector>

#include "maineditorunit.h"
#include "qelgui_prompter.h"

namespace qel::desk {

namespace {
// Counted in Unicode code points (toUcs4), not in bytes or UTF-16 units.
constexpr int kMaxTableNameLength = 40;
}

TOpenDataBaseForm::TOpenDataBaseForm(TMainEditorForm& owner, QWidget* parent)
    : QWidget(parent), owner_(owner) {
  setWindowTitle("Database");
  // Read once; fullPath_ is not updated afterwards.
  fullPath_ = QString::fromStdString(owner_.DataBase().FullPath());

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Database:", this));
  file_ = new QLabel(this);
  file_->setMinimumWidth(80);
  // The tooltip always holds the full, unshortened path.
  file_->setToolTip(fullPath_);
  // Stretch 1 gives the label the spare width that ShowFileName measures against.
  top->addWidget(file_, 1);

  pages_ = new QTabWidget(this);
  auto* tablesPage = new QWidget(pages_);
  tables_ = new QListWidget(tablesPage);
  auto makeButton = [](const char* text, QWidget* parent) { return new QPushButton(text, parent); };
  openTable_ = makeButton("&Open Table", tablesPage);
  newTable_ = makeButton("&New Table", tablesPage);
  viewStructure_ = makeButton("&View Structure", tablesPage);
  restructure_ = makeButton("&Restructure", tablesPage);
  deleteTable_ = makeButton("&Delete Table", tablesPage);
  renameTable_ = makeButton("R&ename table", tablesPage);
  closeDatabase_ = makeButton("&Close database", tablesPage);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b :
       {openTable_, newTable_, viewStructure_, restructure_, deleteTable_, renameTable_, closeDatabase_})
    buttons->addWidget(b);
  buttons->addStretch();
  auto* tablesLayout = new QHBoxLayout(tablesPage);
  tablesLayout->addWidget(tables_, 1);
  tablesLayout->addLayout(buttons);
  pages_->addTab(tablesPage, "Tables");

  auto* queriesPage = new QWidget(pages_);
  openQuery_ = makeButton("&Open Query", queriesPage);
  newQuery_ = makeButton("&New Query", queriesPage);
  auto* queriesLayout = new QVBoxLayout(queriesPage);
  queriesLayout->addWidget(openQuery_);
  queriesLayout->addWidget(newQuery_);
  queriesLayout->addStretch();
  pages_->addTab(queriesPage, "Queries");

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(pages_);

  // Wraps a member action in owner_.RunAction, so an error raised by the action is handled by the
  // owner instead of escaping the slot.
  auto guarded = [this](void (TOpenDataBaseForm::*action)()) {
    return [this, action] { owner_.RunAction([this, action] { (this->*action)(); }); };
  };
  connect(openTable_, &QPushButton::clicked, this, guarded(&TOpenDataBaseForm::OpenTable));
  connect(tables_, &QListWidget::itemDoubleClicked, this, guarded(&TOpenDataBaseForm::OpenTable));
  connect(deleteTable_, &QPushButton::clicked, this, guarded(&TOpenDataBaseForm::DeleteTable));
  connect(renameTable_, &QPushButton::clicked, this, guarded(&TOpenDataBaseForm::RenameTable));
  // Closing the window disconnects (closeEvent).
  connect(closeDatabase_, &QPushButton::clicked, this, [this] {
    // Closes the parent window, not this widget; without a parent the button does nothing.
    if (parentWidget()) parentWidget()->close();
  });
  connect(tables_, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });

  resize(520, 340);
  RefreshTables();
  ShowFileName();
}

QString TOpenDataBaseForm::ShortenedPath(const QString& path, const QLabel& label, int width) {
  const QFontMetrics metrics(label.font());
  if (metrics.horizontalAdvance(path) <= width) return path;
  const int last = path.lastIndexOf('/');
  const int first = path.indexOf('/', 1);
  // Returns the path unchanged when it has fewer than two separators past position 0, e.g.
  // "/db.qel" (last is 0).
  if (last <= 0 || first < 0 || first >= last) return path;
  // Example: "/home/u/data/db.qel" has first = 5 and last = 12, giving "/home" + "/..." +
  // "/db.qel" = "/home/.../db.qel". The result is not measured again.
  return path.left(first) + "/..." + path.mid(last);
}

void TOpenDataBaseForm::ShowFileName() {
  file_->setText(ShortenedPath(fullPath_, *file_, file_->width()));
}

void TOpenDataBaseForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ShowFileName();
}

void TOpenDataBaseForm::RefreshTables() {
  // Captured before clear(), which would drop the current item.
  const std::string selected = SelectedTable();
  tables_->clear();
  std::vector<std::string> names;
  TQelDataBase& db = owner_.DataBase();
  // Without a connection the list stays empty.
  if (db.GetConnected()) db.GetTableNames(names, false);
  const QIcon icon = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
  for (const std::string& name : names)
    tables_->addItem(new QListWidgetItem(icon, QString::fromStdString(name)));
  // Keeps the old selection when that name is still listed, else selects the first row; an empty
  // list leaves nothing selected.
  if (!SelectTable(selected) && tables_->count() > 0) tables_->setCurrentRow(0);
  UpdateButtons();
}

std::string TOpenDataBaseForm::SelectedTable() const {
  QListWidgetItem* item = tables_->currentItem();
  return item ? item->text().toStdString() : std::string();
}

bool TOpenDataBaseForm::SelectTable(const std::string& name) {
  if (name.empty()) return false;
  const auto found = tables_->findItems(QString::fromStdString(name), Qt::MatchExactly);
  if (found.isEmpty()) return false;
  tables_->setCurrentItem(found.first());
  return true;
}

void TOpenDataBaseForm::UpdateButtons() {
  const TDeskConnectionState s = owner_.ConnectionState();
  // Delete and rename need an exclusive, writable connection.
  const bool exclusiveWritable = s.connected && s.exclusive && !s.readOnly;
  openTable_->setEnabled(s.connected && static_cast<bool>(owner_.TableDataSetFactory));
  deleteTable_->setEnabled(exclusiveWritable);
  renameTable_->setEnabled(exclusiveWritable);
  // The structure editor and the query window are not part of this program yet.
  for (QPushButton* later : {newTable_, viewStructure_, restructure_, openQuery_, newQuery_})
    later->setEnabled(false);
  closeDatabase_->setEnabled(true);
}

void TOpenDataBaseForm::OpenTable() {
  const std::string name = SelectedTable();
  // The enabled check is repeated here because a double-click reaches this method without going
  // through the button.
  if (name.empty() || !openTable_->isEnabled()) return;
  owner_.OpenTableWindow(name);
}

void TOpenDataBaseForm::DeleteTable() {
  const std::string name = SelectedTable();
  if (name.empty()) return;
  gui::TPrompter& prompter = gui::GetPrompter();
  if (prompter.Ask(gui::TMsgKind::mkWarning,
                   "Confirm delete of the table - " + name + ". All data will be lost",
                   gui::TMsgButtons::mbYesNo) != gui::TMsgAnswer::maYes)
    return;
  TQelDataBase& db = owner_.DataBase();
  // Checked after the confirmation. The table must have no open data window, and the connection
  // must still be exclusive.
  if (owner_.DataWindow(name) || !db.GetConnected() || !db.GetExclusive()) {
    prompter.ShowMessage("Unable to delete table - the table cannot be opened for exclusive access");
    return;
  }
  // The destructor runs at scope exit, including when DeleteTable raises, so the list is reread
  // either way. RunGuarded keeps a refresh error from leaving the destructor.
  struct TRefresh {
    TOpenDataBaseForm* form;
    ~TRefresh() {
      gui::RunGuarded([this] { form->RefreshTables(); });
    }
  } refresh{this};
  db.DeleteTable(name, false);
  // Reached only when DeleteTable returns normally.
  prompter.ShowMessage("The table " + name + " has been deleted");
}

void TOpenDataBaseForm::RenameTable() {
  const std::string name = SelectedTable();
  if (name.empty()) return;
  gui::TPrompter& prompter = gui::GetPrompter();
  std::optional<std::string> answer =
      prompter.InputBox("Rename table", "Enter a new name for the table - " + name, name);
  // A cancelled input box gives an empty optional and changes nothing.
  if (!answer) return;
  // Example: a 41-character name is rejected with the message and RenameTable is never called.
  if (QString::fromStdString(*answer).toUcs4().size() > kMaxTableNameLength) {
    prompter.ShowMessage("The table name exceeds the maximum length of " +
                         std::to_string(kMaxTableNameLength) + " characters.");
    return;
  }
  // After refreshing, the new name is selected. If the rename failed, that name is not listed, so
  // SelectTable returns false and the old selection kept by RefreshTables remains.
  struct TRefresh {
    TOpenDataBaseForm* form;
    std::string select;
    ~TRefresh() {
      gui::RunGuarded([this] {
        form->RefreshTables();
        form->SelectTable(select);
      });
    }
  } refresh{this, *answer};
  owner_.DataBase().RenameTable(name, *answer);
}

void TOpenDataBaseForm::closeEvent(QCloseEvent* event) {
  // Closing this window disconnects, unless the main window closes everything
  // itself; when the disconnect fails (a commit that fails) the window stays.
  if (!owner_.ClosingAll() && !owner_.RunAction([this] { owner_.CloseDatabase(this); })) {
    // Ignoring the event keeps the window open and the database connected.
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace qel::desk
