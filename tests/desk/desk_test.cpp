// qeldesk's main window driven through its menus with scripted answers: the
// New database flow, opening, transactions by hand with the pending-transaction
// question, rebuild with its progress display, copy, the database window's
// table actions, a data window over a dataset, and every menu item's enabled
// state in each connection state.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "deskexample.h"
#include "deskmenustate.h"
#include "frmchangepassword.h"
#include "frmdbproperties.h"
#include "frmlogviewer.h"
#include "frmopeneddb.h"
#include "frmtabledata.h"
#include "maineditorunit.h"
#include "qelgui.h"
#include "storage/qelcommon_errors.h"
#include "support/memdataset.h"

namespace qel::desk {
namespace {

namespace fs = std::filesystem;
using gui::TMsgAnswer;

// Each test gets a fresh main form and an empty temporary folder. Modal dialogs go to the test's
// dialogs function, and prompts go to a scripted prompter that logs each one.
class DeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the form is made, so opening a protected database asks for its login
    // through the prompter's queued answers.
    gui::InstallLoginService();
    // The process id and test name keep runs and tests from sharing files. The folder is removed
    // first so each test starts empty.
    dir = fs::temp_directory_path() / ("qel_desk_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    form = std::make_unique<TMainEditorForm>();
    // Dialogs are not run modally: the test's function fills them in and returns a result. With no
    // function set, every dialog is rejected.
    form->ExecDialog = [this](QDialog& dialog) { return dialogs ? dialogs(dialog) : int(QDialog::Rejected); };
  }
  void TearDown() override {
    // The form goes first, and posted deferred deletions are flushed so its windows are really
    // destroyed before the folder is removed.
    form.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fs::remove_all(dir);
  }

  std::string Path(const std::string& name) const { return (dir / name).string(); }
  // Finds a menu action by its text, mnemonic & included, and triggers it synchronously. Deferred
  // deletions are then flushed so closed child windows are gone before the next check.
  void Trigger(const std::string& item) {
    QAction* a = form->MenuAction(item);
    ASSERT_NE(a, nullptr) << item;
    a->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Log entries are whole lines prefixed by their kind, such as "ask:", "message:" or "input:".
  bool Logged(const std::string& line) const {
    const auto& log = prompter.Log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  std::string LogText() const {
    std::string text;
    for (const std::string& l : prompter.Log()) text += l + "\n";
    return text;
  }
  // The New database dialog answered with `name` (and, when given, a password).
  void AnswerNewDatabase(const std::string& name, const std::string& password = "", bool ascii = false) {
    // Captured by value because the function is called after this method returns. Sort-order index
    // 1 selects ASCII, as the first test checks. The password boxes are filled only after ticking
    // encryption, since they are disabled otherwise.
    dialogs = [=](QDialog& dialog) {
      auto* p = dynamic_cast<TDBPropertiesForm*>(&dialog);
      EXPECT_NE(p, nullptr);
      if (!p) return int(QDialog::Rejected);
      EXPECT_EQ(p->OkButton()->text(), "Create");
      p->NameEdit()->setText(QString::fromStdString(name));
      p->SortOrderList()->setCurrentIndex(ascii ? 1 : 0);
      if (!password.empty()) {
        p->EncryptionCheck()->setChecked(true);
        p->PasswordEdit()->setText(QString::fromStdString(password));
        p->ConfirmEdit()->setText(QString::fromStdString(password));
      }
      return int(QDialog::Accepted);
    };
  }
  // Reads the table names from the database window's list, giving an empty list when no window is
  // open.
  std::vector<std::string> Tables() {
    std::vector<std::string> names;
    TOpenDataBaseForm* w = form->DataBaseWindow();
    if (!w) return names;
    for (int i = 0; i < w->TableList()->count(); ++i)
      names.push_back(w->TableList()->item(i)->text().toStdString());
    return names;
  }
  // Queues the path for the file dialog, triggers the menu item and requires that a connection
  // results.
  void OpenFile(const std::string& path, const std::string& item) {
    prompter.QueueFileName(path);
    Trigger(item);
    ASSERT_TRUE(form->DataBase().GetConnected()) << LogText();
  }

  fs::path dir;
  gui::TScriptedPrompter prompter;
  // Constructed after the prompter it points to and destroyed before it, so the prompter is in
  // place for the fixture's whole life.
  gui::TPrompterScope scope{&prompter};
  std::function<int(QDialog&)> dialogs;
  std::unique_ptr<TMainEditorForm> form;
};

TEST_F(DeskTest, NewDatabaseCreatesConnectsAndOpensTheDatabaseWindow) {
  EXPECT_EQ(form->windowTitle(), "Tarvex Database Utility");
  EXPECT_EQ(form->StatusPanel(1)->text(), "Not connected");
  AnswerNewDatabase("sales", "", /*ascii=*/true);
  prompter.QueueFileName(Path("sales"));  // no extension: ".qel" is added
  Trigger("&New database");
  ASSERT_TRUE(form->DataBase().GetConnected()) << LogText();
  EXPECT_TRUE(fs::exists(Path("sales.qel")));
  EXPECT_EQ(form->DataBase().GetDefinition().SortOrder, soASCII);
  ASSERT_NE(form->DataBaseWindow(), nullptr);
  EXPECT_EQ(form->DataBaseWindow()->windowTitle(), "Database");
  EXPECT_TRUE(Tables().empty());
  // Status panels hold the file name, the connection state, the share mode and the access mode, in
  // that order.
  EXPECT_EQ(form->StatusPanel(0)->text(), "sales.qel");
  EXPECT_EQ(form->StatusPanel(1)->text(), "Connected");
  EXPECT_EQ(form->StatusPanel(2)->text(), "Shared");
  EXPECT_EQ(form->StatusPanel(3)->text(), "Read/Write");
  // Every queued answer was used, so no prompt went unanswered.
  EXPECT_TRUE(prompter.Unanswered().empty()) << LogText();

  // Close, then open it shared through the menu.
  Trigger("&Close");
  EXPECT_FALSE(form->DataBase().GetConnected());
  EXPECT_EQ(form->DataBaseWindow(), nullptr);
  // Once disconnected, the share-mode panel is cleared.
  EXPECT_EQ(form->StatusPanel(2)->text(), "");
  OpenFile(Path("sales.qel"), "&Open shared");
  EXPECT_FALSE(form->DataBase().GetExclusive());
  EXPECT_FALSE(form->DataBase().GetReadOnly());
  EXPECT_NE(form->DataBaseWindow(), nullptr);
}

TEST_F(DeskTest, NewDatabaseOverwriteQuestion) {
  CreateExampleDatabase(Path("old.qel"));
  struct Case {
    TMsgAnswer answer;
    bool replaced;
  };
  // No keeps the old database and leaves nothing connected. Yes replaces it with a new, empty one.
  for (const Case& c : {Case{TMsgAnswer::maNo, false}, Case{TMsgAnswer::maYes, true}}) {
    prompter.ClearLog();
    AnswerNewDatabase("old");
    prompter.QueueFileName(Path("old.qel"));
    prompter.QueueAnswer(c.answer);
    Trigger("&New database");
    EXPECT_TRUE(
        Logged("ask: The database " + Path("old.qel") + " already exists. Overwrite existing database?"))
        << LogText();
    // The overwrite question is asked in both cases.
    EXPECT_EQ(form->DataBase().GetConnected(), c.replaced);
    if (c.replaced) {
      EXPECT_TRUE(Tables().empty());  // a new, empty database
    }
  }
  // Not replaced the first time: the example's tables were still there then.
}

TEST_F(DeskTest, NewEncryptedDatabaseOpensWithItsPassword) {
  AnswerNewDatabase("secret", "k3y-of-mine");
  prompter.QueueFileName(Path("secret.qel"));
  Trigger("&New database");
  ASSERT_TRUE(form->DataBase().GetConnected()) << LogText();
  EXPECT_EQ(form->DataBase().GetDefinition().SecurityLevel, slEncrypted);
  Trigger("&Close");
  // Reopening asks for the database password through the login service.
  prompter.QueueLogin({true, "k3y-of-mine", "", ""});
  OpenFile(Path("secret.qel"), "Open &exclusive");
  EXPECT_TRUE(Logged("login: " + Path("secret.qel") + " mode 1")) << LogText();
  // Properties in display mode: everything disabled, the password masked.
  bool shown = false;
  dialogs = [&](QDialog& dialog) {
    auto* p = dynamic_cast<TDBPropertiesForm*>(&dialog);
    EXPECT_NE(p, nullptr);
    if (!p) return int(QDialog::Rejected);
    shown = true;
    EXPECT_EQ(p->OkButton()->text(), "Done");
    // In display mode the OK button reads "Done" and Cancel is hidden.
    EXPECT_FALSE(p->CancelButton()->isVisibleTo(p));
    EXPECT_EQ(p->NameEdit()->text(), "secret.qel");
    EXPECT_EQ(p->VersionEdit()->text(), "1.43.02");
    EXPECT_TRUE(p->EncryptionCheck()->isChecked());
    EXPECT_FALSE(p->SecurityCheck()->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{p->NameEdit(), p->OwnerEdit(), p->SortOrderList(),
                                                      p->EncryptionCheck(), p->SecurityCheck(),
                                                      p->PasswordEdit(), p->ConfirmEdit()})
      EXPECT_FALSE(w->isEnabled());
    EXPECT_EQ(p->NameEdit()->palette().color(QPalette::Base), TDBPropertiesForm::GreyColour());
    EXPECT_EQ(p->PasswordEdit()->echoMode(), QLineEdit::Password);
    // The password box shows something, but not the key itself.
    EXPECT_FALSE(p->PasswordEdit()->text().contains("k3y"));
    EXPECT_FALSE(p->PasswordEdit()->text().isEmpty());
    return int(QDialog::Accepted);
  };
  Trigger("Database &Properties");
  EXPECT_TRUE(shown);
}

TEST_F(DeskTest, PropertiesDialogRules) {
  // The properties form is tested on its own, without the main window.
  TDBPropertiesForm p;
  p.SetupNew("owner", "1.43.02", "2024-01-02");
  EXPECT_EQ(p.OwnerEdit()->text(), "owner");
  EXPECT_EQ(p.SortOrderList()->currentText(), "ANSI sort order");
  // The default sort order is the first of the two entries.
  EXPECT_EQ(p.SortOrderList()->count(), 2);
  // Off: user management and both password boxes disabled and grey.
  EXPECT_FALSE(p.EncryptionCheck()->isChecked());
  for (QWidget* w : std::initializer_list<QWidget*>{p.SecurityCheck(), p.PasswordEdit(), p.ConfirmEdit()})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_EQ(p.ConfirmEdit()->palette().color(QPalette::Base), TDBPropertiesForm::GreyColour());
  // Ticking enables them; the second box takes the first's colour.
  p.EncryptionCheck()->setChecked(true);
  for (QWidget* w : std::initializer_list<QWidget*>{p.SecurityCheck(), p.PasswordEdit(), p.ConfirmEdit()})
    EXPECT_TRUE(w->isEnabled());
  EXPECT_EQ(p.ConfirmEdit()->palette().color(QPalette::Base),
            p.PasswordEdit()->palette().color(QPalette::Base));
  EXPECT_NE(p.PasswordEdit()->palette().color(QPalette::Base), TDBPropertiesForm::GreyColour());
  // Different passwords: the message, and the dialog is not accepted.
  p.PasswordEdit()->setText("abcd");
  p.ConfirmEdit()->setText("abce");
  // The result is set to Rejected first, so an accept refused over mismatched passwords stays
  // visible as not Accepted.
  p.setResult(QDialog::Rejected);
  p.accept();
  EXPECT_TRUE(Logged("message: The master key/password values do not match"));
  EXPECT_NE(p.result(), QDialog::Accepted);
  // Unticking empties the first box (and the second follows), disables both.
  p.SecurityCheck()->setChecked(true);
  p.EncryptionCheck()->setChecked(false);
  EXPECT_EQ(p.PasswordEdit()->text(), "");
  EXPECT_EQ(p.ConfirmEdit()->text(), "");
  EXPECT_FALSE(p.SecurityCheck()->isChecked());
  EXPECT_FALSE(p.PasswordEdit()->isEnabled());
  // With the boxes disabled OK is accepted.
  prompter.ClearLog();
  p.accept();
  EXPECT_EQ(p.result(), QDialog::Accepted);
  EXPECT_TRUE(prompter.Log().empty());
}

// Transactions by hand: a table deleted inside a transaction stays deleted
// only when the pending-transaction question is answered Yes.
TEST_F(DeskTest, PendingTransactionQuestionCommitsOrRollsBack) {
  struct Case {
    const char* disconnect;  // what ends the connection
    TMsgAnswer answer;
    const char* message;
    bool ordersKept;
  };
  // Close, the database window's close button, and opening another file all end the connection,
  // and each asks the same question. Yes commits the deletion, No rolls it back.
  const Case cases[] = {
      {"&Close", TMsgAnswer::maYes, "message: Transaction committed", false},
      {"&Close", TMsgAnswer::maNo, "message: Transaction canceled", true},
      {"database window", TMsgAnswer::maYes, "message: Transaction committed", false},
      {"database window", TMsgAnswer::maNo, "message: Transaction canceled", true},
      {"Open shared", TMsgAnswer::maNo, "message: Transaction canceled", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.disconnect) + (c.answer == TMsgAnswer::maYes ? " Yes" : " No"));
    // A fresh example database each time, so a deletion committed by an earlier case does not
    // carry over.
    fs::remove(Path("tx.qel"));
    CreateExampleDatabase(Path("tx.qel"));
    prompter.ClearLog();
    OpenFile(Path("tx.qel"), "Open &exclusive");
    Trigger("&Start Transaction");
    ASSERT_TRUE(form->DataBase().InTransaction()) << LogText();
    // The InTransaction check mark is refreshed when the Database menu is about to show, so the
    // signal is emitted by hand.
    emit form->DatabaseMenu()->aboutToShow();
    EXPECT_TRUE(form->MenuAction("InTransaction")->isChecked());
    TOpenDataBaseForm* w = form->DataBaseWindow();
    ASSERT_TRUE(w->SelectTable("Orders"));
    // This answer confirms the delete question. The one queued next is for the pending-transaction
    // question.
    prompter.QueueAnswer(TMsgAnswer::maYes);
    w->DeleteTableButton()->click();
    EXPECT_TRUE(Logged("message: The table Orders has been deleted")) << LogText();

    prompter.QueueAnswer(c.answer);
    if (std::string(c.disconnect) == "&Close") {
      Trigger("&Close");
    } else if (std::string(c.disconnect) == "database window") {
      w->CloseDatabaseButton()->click();
      // The window's close is deferred, so deferred deletions are flushed before checking.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } else {
      prompter.QueueFileName(Path("tx.qel"));
      Trigger("&Open shared");
    }
    EXPECT_TRUE(Logged("ask: There is an active transaction. Do you want to commit the transaction?"))
        << LogText();
    EXPECT_TRUE(Logged(c.message)) << LogText();
    // The Close cases leave nothing connected, so the file is reopened to read its table list. The
    // Open shared case is already connected.
    if (!form->DataBase().GetConnected()) OpenFile(Path("tx.qel"), "&Open shared");
    const std::vector<std::string> tables = Tables();
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "Orders"), c.ordersKept ? 1 : 0);
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "Customers"), 1);
    // An empty CheckDatabase result means the file is consistent after either commit or rollback.
    EXPECT_TRUE(form->DataBase().CheckDatabase().empty());
    Trigger("&Close");
    EXPECT_TRUE(prompter.Unanswered().empty()) << LogText();
  }
}

TEST_F(DeskTest, CommitAndRollbackItemsShowTheirMessages) {
  CreateExampleDatabase(Path("t.qel"));
  OpenFile(Path("t.qel"), "&Open shared");
  prompter.ClearLog();
  Trigger("&Start Transaction");
  Trigger("C&ommit");
  EXPECT_FALSE(form->DataBase().InTransaction());
  Trigger("&Start Transaction");
  Trigger("Roll&back");
  EXPECT_FALSE(form->DataBase().InTransaction());
  const std::vector<std::string> expected = {"message: Transaction committed",
                                             "message: Transaction canceled"};
  // Commit and Rollback each show one message and ask nothing.
  EXPECT_EQ(prompter.Log(), expected);
  // Closing without a transaction asks nothing.
  Trigger("&Close");
  EXPECT_FALSE(form->DataBase().GetConnected());
  EXPECT_EQ(prompter.Log(), expected);
  // A second start inside a transaction is an engine error shown with its code.
  OpenFile(Path("t.qel"), "&Open shared");
  Trigger("&Start Transaction");
  Trigger("&Start Transaction");
  // Starting a transaction inside one is refused by the engine, and its error number is shown.
  EXPECT_TRUE(LogText().find("error #10256") != std::string::npos) << LogText();
  // The first transaction is still open, so Close asks; No answers it.
  prompter.QueueAnswer(TMsgAnswer::maNo);
  Trigger("&Close");
}

TEST_F(DeskTest, RebuildShowsProgressAndEndsWithDatabaseRebuilt) {
  CreateExampleDatabase(Path("r.qel"));
  OpenFile(Path("r.qel"), "&Open shared");
  prompter.ClearLog();
  Trigger("&Rebuild database");
  // A connected database is refused before any file is asked for.
  EXPECT_EQ(prompter.Log(), std::vector<std::string>{"message: Cannot rebuild a connected database"});
  Trigger("&Close");

  // The rebuild's first connection shows what the window looks like meanwhile,
  // and reports 40% through the database's progress event.
  struct Seen {
    bool panel = false, statusBar = true;
    QString text, percent;
    int bar = -1;
  } seen;
  bool first = true;
  // Runs when the rebuild connects. The first flag keeps only the first call, so a later
  // connection cannot overwrite what was seen.
  form->DataBase().BeforeConnect = [&](TObject*) {
    if (!first) return;
    first = false;
    seen.panel = form->ProgressPanel()->isVisibleTo(form.get());
    seen.statusBar = form->statusBar()->isVisibleTo(form.get());
    seen.text = form->ProgressText()->text();
    // A failing ASSERT here returns only from this function, not from the test.
    ASSERT_TRUE(static_cast<bool>(form->DataBase().OnUpdateProgress));
    int percent = 40;
    bool cancel = false;
    // Calls the progress handler the form installed, as the engine would, with 40. The percent
    // label and the bar take that value.
    form->DataBase().OnUpdateProgress(percent, cancel);
    seen.percent = form->ProgressPercent()->text();
    seen.bar = form->ProgressBar()->value();
  };
  prompter.ClearLog();
  prompter.QueueFileName(Path("r.qel"));
  Trigger("&Rebuild database");
  // The only prompts are the file dialog titled "Rebuild database" and the success message.
  EXPECT_EQ(prompter.Log(),
            (std::vector<std::string>{"open: Rebuild database", "message: Database Rebuilt"}));
  EXPECT_TRUE(seen.panel);
  EXPECT_FALSE(seen.statusBar);
  EXPECT_EQ(seen.text, "Rebuilding database ");
  EXPECT_EQ(seen.percent, "40%");
  EXPECT_EQ(seen.bar, 40);
  // Afterwards the panel is gone and the status bar back.
  EXPECT_FALSE(form->ProgressPanel()->isVisibleTo(form.get()));
  EXPECT_TRUE(form->statusBar()->isVisibleTo(form.get()));
  // The rebuild leaves a .qrb file beside the database.
  EXPECT_TRUE(fs::exists(Path("r.qrb")));
  // The hook is removed so reopening does not run it.
  form->DataBase().BeforeConnect = nullptr;
  OpenFile(Path("r.qel"), "&Open shared");
  EXPECT_EQ(Tables(), (std::vector<std::string>{"Customers", "Orders"}));
  EXPECT_TRUE(form->DataBase().CheckDatabase().empty());
}

TEST_F(DeskTest, FailedRebuildShowsTheErrorAndRestoresTheWindow) {
  {
    // 9000 bytes of 'x' are not a database, so the rebuild fails.
    std::ofstream junk(Path("junk.qel"), std::ios::binary);
    junk << std::string(9000, 'x');
  }
  prompter.QueueFileName(Path("junk.qel"));
  Trigger("&Rebuild database");
  const std::string log = LogText();
  // The failure is shown with a non-zero engine number and no success message. The progress panel
  // is hidden again and the status bar restored.
  EXPECT_NE(log.find("error #"), std::string::npos) << log;
  EXPECT_EQ(log.find("error #0"), std::string::npos) << log;
  EXPECT_EQ(log.find("Database Rebuilt"), std::string::npos) << log;
  EXPECT_FALSE(form->ProgressPanel()->isVisibleTo(form.get()));
  EXPECT_TRUE(form->statusBar()->isVisibleTo(form.get()));
  EXPECT_FALSE(form->DataBase().GetConnected());
}

TEST_F(DeskTest, CopyDatabase) {
  CreateExampleDatabase(Path("c.qel"));
  OpenFile(Path("c.qel"), "&Open shared");
  struct Case {
    std::optional<std::string> name;   // typed in the input box
    std::optional<TMsgAnswer> answer;  // to the overwrite question
    bool copied;
  };
  {
    // "keep me" is 7 bytes, so a larger file afterwards shows the Yes case overwrote it.
    std::ofstream existing(Path("taken.qel"));
    existing << "keep me";
  }
  // An empty optional cancels the input box, and a name without a folder is placed beside the open
  // database.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},           // cancelled
      {"copy1.qel", std::nullopt, true},             // no folder: beside the database
      {Path("taken.qel"), TMsgAnswer::maNo, false},  // exists, No: nothing copied
      {Path("taken.qel"), TMsgAnswer::maYes, true},  // exists, Yes: overwritten
      {Path("c.qel"), TMsgAnswer::maYes, false},     // onto itself: refused by the engine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or("(cancel)"));
    prompter.ClearLog();
    prompter.QueueInput(c.name);
    // The overwrite answer is queued only for targets that already exist.
    if (c.answer) prompter.QueueAnswer(*c.answer);
    Trigger("&Copy database");
    EXPECT_EQ(Logged("message: The database was successfully copied"), c.copied) << LogText();
    // Checks every queued reply was taken in each case.
    EXPECT_TRUE(prompter.AllUsed());
  }
  EXPECT_TRUE(fs::exists(Path("copy1.qel")));
  EXPECT_GT(fs::file_size(Path("taken.qel")), 7u);
  EXPECT_TRUE(form->DataBase().GetConnected());
  EXPECT_TRUE(form->DataBase().CheckDatabase().empty());
}

TEST_F(DeskTest, OpenFailureShowsTheEngineCode) {
  prompter.QueueFileName(Path("missing.qel"));
  Trigger("&Open shared");
  // A missing file shows the engine's error number, opens no child window and leaves the status at
  // "Not connected".
  EXPECT_NE(LogText().find("error #9988"), std::string::npos) << LogText();
  EXPECT_FALSE(form->DataBase().GetConnected());
  EXPECT_EQ(form->ChildWindowCount(), 0);
  EXPECT_EQ(form->StatusPanel(1)->text(), "Not connected");
}

TEST_F(DeskTest, DatabaseWindowButtonsFollowTheOpenMode) {
  CreateExampleDatabase(Path("m.qel"));
  struct Case {
    const char* item;
    bool deleteRename;
  };
  for (const Case& c :
       {Case{"&Open shared", false}, Case{"Open &exclusive", true}, Case{"Open &read only", false}}) {
    SCOPED_TRACE(c.item);
    OpenFile(Path("m.qel"), c.item);
    // Opening another file closes the previous database's window, so one child window remains.
    EXPECT_EQ(form->ChildWindowCount(), 1);  // the first database's window was closed
    TOpenDataBaseForm* w = form->DataBaseWindow();
    ASSERT_NE(w, nullptr);
    // Delete and Rename are enabled only for an exclusive open. The buttons in the later list stay
    // disabled in every mode.
    EXPECT_EQ(w->DeleteTableButton()->isEnabled(), c.deleteRename);
    EXPECT_EQ(w->RenameTableButton()->isEnabled(), c.deleteRename);
    EXPECT_TRUE(w->OpenTableButton()->isEnabled());
    for (QPushButton* later : {w->NewTableButton(), w->ViewStructureButton(), w->RestructureButton(),
                               w->OpenQueryButton(), w->NewQueryButton()})
      EXPECT_FALSE(later->isEnabled()) << later->text().toStdString();
    EXPECT_TRUE(w->CloseDatabaseButton()->isEnabled());
    EXPECT_EQ(Tables(), (std::vector<std::string>{"Customers", "Orders"}));
  }
  // Deleting in a shared database is refused after the question.
  OpenFile(Path("m.qel"), "&Open shared");
  ASSERT_TRUE(form->DataBaseWindow()->SelectTable("Orders"));
  prompter.ClearLog();
  prompter.QueueAnswer(TMsgAnswer::maYes);
  // Calling DeleteTable directly gets past the disabled button. The engine then refuses after the
  // confirmation, so both tables remain.
  form->DataBaseWindow()->DeleteTable();
  EXPECT_EQ(prompter.Log(), (std::vector<std::string>{
                                "ask: Confirm delete of the table - Orders. All data will be lost",
                                "message: Unable to delete table - the table cannot be opened for exclusive "
                                "access"}));
  EXPECT_EQ(Tables().size(), 2u);
}

TEST_F(DeskTest, RenameTable) {
  CreateExampleDatabase(Path("n.qel"));
  OpenFile(Path("n.qel"), "Open &exclusive");
  TOpenDataBaseForm* w = form->DataBaseWindow();
  // 40 is the limit the message names, so 41 characters are one too many.
  const std::string name40(40, 'x'), name41(41, 'y');
  struct Case {
    std::optional<std::string> answer;
    std::vector<std::string> tables;
    bool refused;
  };
  const Case cases[] = {
      {std::nullopt, {"Customers", "Orders"}, false},
      {name41, {"Customers", "Orders"}, true},
      {"Purchases", {"Customers", "Purchases"}, false},
  };
  for (const Case& c : cases) {
    prompter.ClearLog();
    // The last listed table is selected each time: Orders until it is renamed.
    ASSERT_TRUE(w->SelectTable(Tables().back()));
    prompter.QueueInput(c.answer);
    w->RenameTableButton()->click();
    EXPECT_EQ(Tables(), c.tables) << LogText();
    // A cancelled input leaves the list as it was. The 41-character name is refused with the
    // message, and "Purchases" is accepted.
    EXPECT_EQ(Logged("message: The table name exceeds the maximum length of 40 characters."), c.refused);
  }
  EXPECT_TRUE(Logged("input: Rename table / Enter a new name for the table - Orders"));
}

// A data window works on any dataset: here the tests' in-memory dataset.
TEST_F(DeskTest, DataWindowEditsThroughTheModelAndBlocksDelete) {
  CreateExampleDatabase(Path("d.qel"));
  test::MemTable table({{"ID", ftInteger, 0, false}, {"NAME", ftString, 20, false}}, 0, true);
  table.AddRow(1, "one");
  table.AddRow(2, "two");
  int made = 0;
  // Replaces the way the form makes a dataset for a table, so the data window runs on the
  // in-memory table. made counts the datasets created.
  form->TableDataSetFactory = [&](TQelDataBase&, const std::string&) -> std::unique_ptr<TDataSet> {
    ++made;
    return std::make_unique<test::MemDataSet>(&table);
  };
  OpenFile(Path("d.qel"), "Open &exclusive");
  TOpenDataBaseForm* w = form->DataBaseWindow();
  EXPECT_TRUE(w->OpenTableButton()->isEnabled());
  ASSERT_TRUE(w->SelectTable("Orders"));
  w->OpenTableButton()->click();
  TTableDataForm* data = form->DataWindow("Orders");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->windowTitle(), "Orders");
  // A second request brings the same window forward.
  emit w->TableList()->itemDoubleClicked(w->TableList()->currentItem());
  EXPECT_EQ(made, 1);
  EXPECT_EQ(form->ChildWindowCount(), 2);

  gui::TQelDataSetModel* model = data->Model();
  ASSERT_EQ(model->rowCount(), 2);
  // setData writes through the model into the dataset and the table: row 1, column 1 is NAME of
  // the second record.
  ASSERT_TRUE(model->setData(model->index(1, 1), QString("deux")));
  EXPECT_EQ(table.GetText(table.ImageAt(1), 1), "deux");
  EXPECT_EQ(model->data(model->index(1, 1)).toString(), "deux");

  // The table's data window is open: deleting it is refused.
  prompter.ClearLog();
  prompter.QueueAnswer(TMsgAnswer::maYes);
  // An open data window keeps the table in use, so deleting it is refused even in exclusive mode.
  w->DeleteTable();
  EXPECT_TRUE(Logged("message: Unable to delete table - the table cannot be opened for exclusive access"));
  EXPECT_EQ(Tables().size(), 2u);

  // Closing the database closes the data window and its dataset.
  TDataSet* ds = data->DataSet();
  EXPECT_TRUE(ds->GetActive());
  // Closing the database closes the data window and leaves no child windows.
  Trigger("&Close");
  EXPECT_EQ(form->ChildWindowCount(), 0);
  EXPECT_EQ(form->DataWindow("Orders"), nullptr);
}

// The program's own data window: a table of the database through the table
// component; an edit made in the grid is in the file after reopening.
TEST_F(DeskTest, DataWindowOnARealTableEditsAndTheEditSurvivesReopening) {
  CreateExampleDatabase(Path("t.qel"));
  OpenFile(Path("t.qel"), "&Open shared");
  TOpenDataBaseForm* w = form->DataBaseWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->OpenTableButton()->isEnabled());
  ASSERT_TRUE(w->SelectTable("Customers"));
  w->OpenTableButton()->click();
  TTableDataForm* data = form->DataWindow("Customers");
  ASSERT_NE(data, nullptr) << LogText();
  gui::TQelDataSetModel* model = data->Model();
  // The example Customers table has eight rows.
  ASSERT_EQ(model->rowCount(), 8);
  EXPECT_EQ(model->data(model->index(2, 1)).toString(), "Grace Hopper");
  // The edited value is read back after Close and a read-only reopen, so the model's edit reaches
  // the file.
  ASSERT_TRUE(model->setData(model->index(2, 2), QString("Arlington")));
  EXPECT_EQ(model->data(model->index(2, 2)).toString(), "Arlington");
  Trigger("&Close");
  EXPECT_EQ(form->ChildWindowCount(), 0);

  OpenFile(Path("t.qel"), "Open &read only");
  w = form->DataBaseWindow();
  ASSERT_TRUE(w->SelectTable("Customers"));
  w->OpenTableButton()->click();
  data = form->DataWindow("Customers");
  ASSERT_NE(data, nullptr) << LogText();
  model = data->Model();
  EXPECT_EQ(model->data(model->index(2, 2)).toString(), "Arlington");
  // A neighbouring row keeps its own value.
  EXPECT_EQ(model->data(model->index(3, 2)).toString(), "Manchester");
  Trigger("&Close");
  EXPECT_EQ(form->ChildWindowCount(), 0);
}

// A database with user management: the logged-on user in the status bar, and
// the user's password changed through "Change Logon Password".
TEST_F(DeskTest, ChangeLogonPasswordAsksUntilBothBoxesAgreeAndTheNewOneLogsOn) {
  {
    // The block ends this object's lifetime before the form opens the same file.
    TQelDataBase db;
    db.SetDataBaseName(Path("users.qel"));
    db.SetEnforceSecurity(true);
    db.SetMasterKey("k3y-of-mine");
    db.CreateDatabase();
  }
  const std::string admin = form->DataBase().GetAdministratorPassword();
  // The login answer gives the master key, the user name and the administrator password.
  prompter.QueueLogin({true, "k3y-of-mine", "administrator", admin});
  OpenFile(Path("users.qel"), "Open &exclusive");
  EXPECT_EQ(form->StatusPanel(4)->text(), "administrator");
  ASSERT_TRUE(form->MenuAction("Change Logon Password")->isEnabled());
  int shown = 0;
  // The first round's confirmation "n3w-pas" differs, which shows the mismatch message and asks
  // again. The second round matches, and the password is saved.
  dialogs = [&](QDialog& dialog) {
    auto* d = dynamic_cast<TChangePasswordDialog*>(&dialog);
    EXPECT_NE(d, nullptr);
    if (!d) return int(QDialog::Rejected);
    ++shown;
    EXPECT_EQ(d->windowTitle(), "Change user password");
    EXPECT_EQ(d->UserName()->text(), "administrator");
    EXPECT_FALSE(d->UserName()->isEnabled());
    EXPECT_EQ(d->Password()->echoMode(), QLineEdit::Password);
    d->Password()->setText("n3w-pass");
    d->Confirm()->setText(shown == 1 ? "n3w-pas" : "n3w-pass");
    return int(QDialog::Accepted);
  };
  prompter.ClearLog();
  Trigger("Change Logon Password");
  EXPECT_EQ(shown, 2);
  EXPECT_TRUE(Logged("message: The passwords entered do not match")) << LogText();
  EXPECT_TRUE(Logged("message: The new password has been saved")) << LogText();
  Trigger("&Close");
  EXPECT_EQ(form->StatusPanel(4)->text(), "");

  // The old password is refused now, the new one logs on.
  {
    TQelDataBase db;
    db.SetDataBaseName(Path("users.qel"));
    // Logs on with the old administrator password, which is refused once the password has changed.
    db.BeforeLogin = [&](TObject*, std::string& user, std::string& password, std::string& key) {
      user = "administrator";
      password = admin;
      key = "k3y-of-mine";
    };
    EXPECT_THROW(db.Open(), EQelDatabaseError);
    EXPECT_FALSE(db.GetConnected());
  }
  prompter.QueueLogin({true, "k3y-of-mine", "administrator", "n3w-pass"});
  OpenFile(Path("users.qel"), "&Open shared");
  EXPECT_EQ(form->StatusPanel(4)->text(), "administrator");
  Trigger("&Close");
}

// A data window whose edit cannot be posted refuses to close: then nothing is
// disconnected under it; once the edit is cancelled, Close closes everything.
TEST_F(DeskTest, CloseWithAnUnpostableEditKeepsTheDatabaseAndTheEdit) {
  CreateExampleDatabase(Path("s.qel"));
  OpenFile(Path("s.qel"), "&Open shared");
  TOpenDataBaseForm* w = form->DataBaseWindow();
  ASSERT_TRUE(w->SelectTable("Customers"));
  w->OpenTableButton()->click();
  TTableDataForm* data = form->DataWindow("Customers");
  ASSERT_NE(data, nullptr);
  // Setting ID to 2, the key of another row, gives an edit that cannot be posted.
  data->Navigator()->BtnClick(gui::nbEdit);
  data->DataSet()->FieldByName("ID")->SetAsInteger(2);  // the key of another row
  // Close and opening another file both try to post first. The failure shows the engine's number,
  // and the connection, the window and its edit state all stay.
  for (const char* item : {"&Close", "&Open shared"}) {
    SCOPED_TRACE(item);
    prompter.ClearLog();
    if (std::string(item) == "&Open shared") prompter.QueueFileName(Path("s.qel"));
    Trigger(item);
    EXPECT_NE(LogText().find("#9729"), std::string::npos) << LogText();
    EXPECT_TRUE(form->DataBase().GetConnected());
    ASSERT_EQ(form->DataWindow("Customers"), data);
    EXPECT_EQ(data->DataSet()->GetState(), dsEdit);
  }
  // Once the edit is cancelled, nothing blocks the close.
  data->Navigator()->BtnClick(gui::nbCancel);
  Trigger("&Close");
  EXPECT_FALSE(form->DataBase().GetConnected());
  EXPECT_EQ(form->ChildWindowCount(), 0);
}

TEST_F(DeskTest, NewDatabaseAfterAReadOnlyOpenIsWritable) {
  CreateExampleDatabase(Path("s.qel"));
  OpenFile(Path("s.qel"), "Open &read only");
  AnswerNewDatabase("n");
  prompter.QueueFileName(Path("n.qel"));
  Trigger("&New database");
  ASSERT_TRUE(form->DataBase().GetConnected());
  // The read-only mode of the earlier open does not carry over to the new database.
  EXPECT_EQ(form->StatusPanel(3)->text(), "Read/Write");
}

TEST_F(DeskTest, ViewLogShowsTheEngineLog) {
  prompter.QueueFileName(Path("nothing-here.qel"));
  // The failed open writes a log line naming the path, which the log viewer must show.
  Trigger("&Open shared");  // writes an error line to the log
  bool shown = false;
  dialogs = [&](QDialog& dialog) {
    auto* v = dynamic_cast<TLogViewerForm*>(&dialog);
    EXPECT_NE(v, nullptr);
    if (!v) return int(QDialog::Rejected);
    shown = true;
    EXPECT_TRUE(v->Memo()->isReadOnly());
    EXPECT_EQ(v->Memo()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(v->Memo()->toPlainText().contains("nothing-here.qel"));
    EXPECT_EQ(v->CloseButton()->text(), "Close");
    return int(QDialog::Accepted);
  };
  Trigger("&View Log");
  EXPECT_TRUE(shown);
}

TEST_F(DeskTest, AboutNamesTheEngineVersionAndTheUtility) {
  Trigger("&About");
  ASSERT_EQ(prompter.Log().size(), 1u);
  // rfind from position 0 checks the message begins with the engine line and the utility's name.
  EXPECT_EQ(prompter.Log()[0].rfind("message: Tarvex Database Engine V 1.43.02\nTarvex Database Utility", 0),
            0u)
      << LogText();
}

TEST_F(DeskTest, MenusShortcutsAndToolButtons) {
  EXPECT_EQ(form->MenuAction("&New database")->shortcut(), QKeySequence("Ctrl+N"));
  EXPECT_EQ(form->MenuAction("&Open shared")->shortcut(), QKeySequence("Ctrl+O"));
  // Tool buttons are found by their tooltip text.
  for (const char* hint : {"New database", "Open exclusive", "Open shared", "Disconnect"}) {
    ASSERT_NE(form->ToolAction(hint), nullptr) << hint;
    EXPECT_EQ(form->ToolAction(hint)->toolTip(), hint);
  }
  CreateExampleDatabase(Path("tb.qel"));
  prompter.QueueFileName(Path("tb.qel"));
  form->ToolAction("Open exclusive")->trigger();
  EXPECT_TRUE(form->DataBase().GetConnected() && form->DataBase().GetExclusive()) << LogText();
  form->ToolAction("Disconnect")->trigger();
  EXPECT_FALSE(form->DataBase().GetConnected());
}

// Every menu item's enabled state in each connection state the engine can
// reach, read from the live menus.
TEST_F(DeskTest, MenuEnabledStatesInEachConnectionState) {
  CreateExampleDatabase(Path("s.qel"));
  // Items expected enabled in every state, only while connected, or in no state the live menus
  // reach.
  const std::vector<std::string> always = {
      "&New database", "&Open shared", "Open &exclusive",   "Open &read only", "&Close",
      "&Exit",         "&View Log",    "&Rebuild database", "&Copy database",  "&About"};
  const std::vector<std::string> whileConnected = {
      "&Lock Database", "&Unlock Database", "Database &Properties", "&Start Transaction",
      "C&ommit",        "Roll&back",        "InTransaction"};
  const std::vector<std::string> never = {
      "&Import tables", "Manage Groups and Users", "Change Logon Password", "View Current Privileges",
      "&Qel help",      "Database Security"};
  struct State {
    const char* name;
    std::function<void()> reach;
    bool connected;
    bool inTransaction;
  };
  // Each state is reached from where the previous one left off, and the loop disconnects at the
  // end of each. So "closed again" triggers Close while nothing is connected.
  const State states[] = {
      {"not connected", [] {}, false, false},
      {"shared", [&] { OpenFile(Path("s.qel"), "&Open shared"); }, true, false},
      {"exclusive", [&] { OpenFile(Path("s.qel"), "Open &exclusive"); }, true, false},
      {"read only", [&] { OpenFile(Path("s.qel"), "Open &read only"); }, true, false},
      {"in transaction", [&] { OpenFile(Path("s.qel"), "&Open shared"), Trigger("&Start Transaction"); },
       true, true},
      {"locked", [&] { OpenFile(Path("s.qel"), "&Open shared"), Trigger("&Lock Database"); }, true, false},
      {"closed again", [&] { Trigger("&Close"); }, false, false},
  };
  for (const State& s : states) {
    SCOPED_TRACE(s.name);
    s.reach();
    EXPECT_EQ(form->DataBase().GetConnected(), s.connected) << LogText();
    for (const std::string& item : always) EXPECT_TRUE(form->MenuAction(item)->isEnabled()) << item;
    for (const std::string& item : whileConnected)
      EXPECT_EQ(form->MenuAction(item)->isEnabled(), s.connected) << item;
    for (const std::string& item : never) EXPECT_FALSE(form->MenuAction(item)->isEnabled()) << item;
    EXPECT_EQ(form->MenuAction("InTransaction")->isChecked(), s.inTransaction);
    // The check box does not change by being clicked.
    form->MenuAction("InTransaction")->trigger();
    EXPECT_EQ(form->MenuAction("InTransaction")->isChecked(), s.inTransaction);
    // An open transaction makes Close ask, so No is queued. A locked database is unlocked before
    // closing.
    if (s.inTransaction) {
      prompter.QueueAnswer(TMsgAnswer::maNo);
      Trigger("&Close");
    } else if (std::string(s.name) == "locked") {
      Trigger("&Unlock Database");
      EXPECT_FALSE(form->DataBase().GetLocked());
      Trigger("&Close");
    } else if (s.connected) {
      Trigger("&Close");
    }
  }
  EXPECT_TRUE(prompter.Unanswered().empty()) << LogText();
}

// The states the engine cannot reach yet (a database with user management),
// through the rules themselves.
TEST(DeskMenuState, SecurityItems) {
  // ComputeMenuState is called directly for the user-management states that the live menus cannot
  // reach.
  struct Case {
    TDeskConnectionState state;
    bool security, changePassword;
  };
  const Case cases[] = {
      {{false, false, false, false, true, true}, false, false},  // not connected
      {{true, true, false, false, false, false}, false, false},  // no user management
      {{true, false, false, false, true, false}, true, false},   // secured, no security manager
      {{true, false, false, false, true, true}, true, true},     // secured, manager
      {{true, false, true, true, true, true}, true, true},       // read only, in transaction
  };
  for (const Case& c : cases) {
    const TDeskMenuState m = ComputeMenuState(c.state);
    EXPECT_EQ(m.enabled.at("Database Security"), c.security);
    EXPECT_EQ(m.enabled.at("Change Logon Password"), c.changePassword);
    EXPECT_FALSE(m.enabled.at("Manage Groups and Users"));
    EXPECT_FALSE(m.enabled.at("View Current Privileges"));
    // The transaction mark shows only when connected and in a transaction together.
    EXPECT_EQ(m.inTransactionChecked, c.state.connected && c.state.inTransaction);
  }
}

TEST(DeskDatabaseWindow, ShortenedPath) {
  QLabel label;
  const QString path = "/home/someone/projects/databases/archive/2024/customers.qel";
  // A width large enough leaves the path unchanged. At 20, the middle folders become "..." while
  // the first folder and the file name stay. A path with no folder to drop is kept as it is.
  EXPECT_EQ(TOpenDataBaseForm::ShortenedPath(path, label, 10000), path);
  EXPECT_EQ(TOpenDataBaseForm::ShortenedPath(path, label, 20), "/home/.../customers.qel");
  EXPECT_EQ(TOpenDataBaseForm::ShortenedPath("/customers.qel", label, 5), "/customers.qel");
}

}  // namespace
}  // namespace qel::desk
