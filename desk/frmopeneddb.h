// TOpenDataBaseForm: the database window, a child window of the main window
// (caption "Database") for the one connected database.
//
// A top panel names the database file ("Database:" and the full file name,
// shortened to first folder + "/.../" + file name when it does not fit).
// Page "Tables" lists the user tables (GetTableNames) with the buttons
//   "&Open Table" (also double-click) open or bring forward the table's data
//                   window; enabled only when the main window can make a
//                   dataset for a table (TMainEditorForm::TableDataSetFactory)
//   "&Delete Table", "R&ename table"  enabled only when connected exclusive
//                   and writable
//   "&New Table", "&View Structure", "&Restructure"  the structure editor is
//                   not part of this program yet: disabled
//   "&Close database"  as the main menu's "&Close".
// Page "Queries" holds "&Open Query" and "&New Query" (the query window is not
// part of this program yet: disabled). An action that needs a selected table
// does nothing without one. Every action runs guarded: errors are shown.
//
// Closing this window, unless the main window is closing all its child
// windows, disconnects the database as "&Close" does.
#pragma once

#include <QWidget>
#include <string>

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace qel::desk {

class TMainEditorForm;

class TOpenDataBaseForm : public QWidget {
 public:
  explicit TOpenDataBaseForm(TMainEditorForm& owner, QWidget* parent = nullptr);

  // Reads the table names again (keeps the selection when the name remains).
  void RefreshTables();
  // Recomputes the buttons' enabled states.
  void UpdateButtons();
  // The selected table, empty when none.
  std::string SelectedTable() const;
  bool SelectTable(const std::string& name);

  void OpenTable();
  void DeleteTable();
  void RenameTable();

  QLabel* FileLabel() const { return file_; }
  QListWidget* TableList() const { return tables_; }
  QTabWidget* Pages() const { return pages_; }
  QPushButton* OpenTableButton() const { return openTable_; }
  QPushButton* NewTableButton() const { return newTable_; }
  QPushButton* ViewStructureButton() const { return viewStructure_; }
  QPushButton* RestructureButton() const { return restructure_; }
  QPushButton* DeleteTableButton() const { return deleteTable_; }
  QPushButton* RenameTableButton() const { return renameTable_; }
  QPushButton* CloseDatabaseButton() const { return closeDatabase_; }
  QPushButton* OpenQueryButton() const { return openQuery_; }
  QPushButton* NewQueryButton() const { return newQuery_; }

  // `path` shortened to fit `width` pixels of `label`'s font: unchanged when it
  // fits, else first folder + "/.../" + file name.
  static QString ShortenedPath(const QString& path, const QLabel& label, int width);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowFileName();

  TMainEditorForm& owner_;
  QString fullPath_;
  QLabel* file_;
  QTabWidget* pages_;
  QListWidget* tables_;
  QPushButton* openTable_;
  QPushButton* newTable_;
  QPushButton* viewStructure_;
  QPushButton* restructure_;
  QPushButton* deleteTable_;
  QPushButton* renameTable_;
  QPushButton* closeDatabase_;
  QPushButton* openQuery_;
  QPushButton* newQuery_;
};

}  // namespace qel::desk
