// The login dialog: modes and focus, the 40-character limit, OK and Cancel,
// and the engine's login service answered through the prompter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "database/qellogin.h"
#include "qelgui.h"

namespace qel::gui {
namespace {

// Runs `drive` on the modal login dialog once it is shown.
void WhenShown(std::function<void(TQelPasswordDialog*)> drive) {
  // A zero-delay timer fires once the modal dialog's own event loop runs, since ShowQelLoginDialog
  // blocks until the dialog closes. A failing ASSERT here returns only from this lambda.
  QTimer::singleShot(0, [drive] {
    auto* dialog = dynamic_cast<TQelPasswordDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    drive(dialog);
  });
}

struct ModeCase {
  int mode;
  bool keyEnabled, userEnabled;
  const char* focused;
};

// Mode 1 enables only the master key, mode 2 only user name and password with focus on the
// password, and mode 3 all three with focus on the key. The title shows the file name without its
// directory.
TEST(LoginDialog, ModeEnablesEditsAndChoosesFocus) {
  for (const ModeCase& c : {ModeCase{1, true, false, "ebMasterKey"}, ModeCase{2, false, true, "ebPassword"},
                            ModeCase{3, true, true, "ebMasterKey"}}) {
    SCOPED_TRACE(c.mode);
    TQelPasswordDialog dialog("/data/dir/sales.qel", c.mode, "key", "alice", "pw");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "Database Login - sales.qel");
    EXPECT_EQ(dialog.MasterKeyEdit()->isEnabled(), c.keyEnabled);
    EXPECT_EQ(dialog.UserNameEdit()->isEnabled(), c.userEnabled);
    EXPECT_EQ(dialog.PasswordEdit()->isEnabled(), c.userEnabled);
    ASSERT_NE(dialog.focusWidget(), nullptr);
    EXPECT_EQ(dialog.focusWidget()->objectName(), c.focused);
    // The user name shown is the one given (the database's current one).
    EXPECT_EQ(dialog.UserNameEdit()->text(), "alice");
    EXPECT_EQ(dialog.MasterKeyEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.UserNameEdit()->echoMode(), QLineEdit::Normal);
  }
}

// Fifty typed characters stop at 40 in each of the three edits; mode 3 enables all of them.
TEST(LoginDialog, TypingStopsAtFortyCharacters) {
  std::string key, user, password;
  WhenShown([](TQelPasswordDialog* d) {
    const QString fifty(50, QChar('k'));
    for (QLineEdit* edit : {d->MasterKeyEdit(), d->UserNameEdit(), d->PasswordEdit()}) {
      edit->setFocus();
      QTest::keyClicks(edit, fifty);
    }
    QTest::mouseClick(d->OKButton(), Qt::LeftButton);
  });
  ASSERT_TRUE(qel::gui::ShowQelLoginDialog("x.qel", 3, key, user, password));
  EXPECT_EQ(key, std::string(40, 'k'));
  EXPECT_EQ(user, std::string(40, 'k'));
  EXPECT_EQ(password, std::string(40, 'k'));
}

// Characters outside the basic plane take two UTF-16 units: a pasted text is
// cut after its 40th character, never inside one.
TEST(LoginDialog, PastedTextIsCutAfterFortyWholeCharacters) {
  // smile is a four-byte UTF-8 sequence that takes two UTF-16 units. Thirty of them, 60 units, are
  // kept whole, so the limit counts characters, not units. In the last case the two-byte sequence
  // is one character: 20 + 1 + 19 = 40.
  const std::string smile = "\xF0\x9F\x98\x80";
  struct Case {
    std::string pasted, kept;
  };
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += smile;
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += smile;
  const Case cases[] = {{std::string(39, 'a') + smile + smile, std::string(39, 'a') + smile},
                        {thirty, thirty},
                        {forty + "b", forty},
                        {std::string(20, 'a') + "\xC3\xA9" + std::string(30, 'a'),
                         std::string(20, 'a') + "\xC3\xA9" + std::string(19, 'a')}};
  for (const Case& c : cases) {
    std::string key, user, password;
    // The lambda captures c by reference; that is safe because the dialog runs and closes within
    // this iteration.
    WhenShown([&](TQelPasswordDialog* d) {
      for (QLineEdit* edit : {d->MasterKeyEdit(), d->UserNameEdit(), d->PasswordEdit()}) {
        edit->setFocus();
        edit->insert(QString::fromStdString(c.pasted));
      }
      QTest::mouseClick(d->OKButton(), Qt::LeftButton);
    });
    ASSERT_TRUE(qel::gui::ShowQelLoginDialog("x.qel", 3, key, user, password));
    EXPECT_EQ(key, c.kept);
    EXPECT_EQ(user, c.kept);
    EXPECT_EQ(password, c.kept);
  }
}

// In mode 2 the key edit is disabled, so the key comes back as given. The user name "bob" is
// returned unchanged, and Return in the password edit presses OK.
TEST(LoginDialog, OkReturnsAllThreeValuesWithEnterAsDefault) {
  std::string key = "old key", user = "bob", password = "";
  WhenShown([](TQelPasswordDialog* d) {
    QTest::keyClicks(d->PasswordEdit(), "secret");
    QTest::keyClick(d->PasswordEdit(), Qt::Key_Return);  // OK is the default button
  });
  ASSERT_TRUE(qel::gui::ShowQelLoginDialog("x.qel", 2, key, user, password));
  EXPECT_EQ(key, "old key");
  EXPECT_EQ(user, "bob");
  EXPECT_EQ(password, "secret");
}

// The 40-character limit applies to what is typed; a 60-character value in a disabled edit is
// returned whole.
TEST(LoginDialog, DisabledEditKeepsAValueLongerThanItsLimit) {
  const std::string longKey(60, 'm');
  std::string key = longKey, user = "u", password = "";
  WhenShown([](TQelPasswordDialog* d) { QTest::mouseClick(d->OKButton(), Qt::LeftButton); });
  ASSERT_TRUE(qel::gui::ShowQelLoginDialog("x.qel", 2, key, user, password));
  EXPECT_EQ(key, longKey);
}

// Both Cancel and Escape make the call return false and leave all three outputs as they were,
// despite the typing.
TEST(LoginDialog, CancelAndEscapeLeaveTheValuesUnchanged) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape);
    std::string key = "k", user = "u", password = "p";
    WhenShown([escape](TQelPasswordDialog* d) {
      QTest::keyClicks(d->MasterKeyEdit(), "typed");
      QTest::keyClicks(d->PasswordEdit(), "typed");
      if (escape)
        QTest::keyClick(d, Qt::Key_Escape);
      else
        QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
    });
    EXPECT_FALSE(qel::gui::ShowQelLoginDialog("x.qel", 3, key, user, password));
    EXPECT_EQ(key, "k");
    EXPECT_EQ(user, "u");
    EXPECT_EQ(password, "p");
  }
}

// Once installed, the engine-side ShowQelLoginDialog asks the current prompter. Queued answers are
// used in order, and a false answer returns false without touching the outputs. Each request is
// logged with its path and mode. The service is reset with an empty value at the end.
TEST(LoginService, EngineAsksThroughTheCurrentPrompter) {
  TScriptedPrompter prompter;
  TPrompterScope scope(&prompter);
  InstallLoginService();
  prompter.QueueLogin({true, "mk", "carol", "pw"});
  prompter.QueueLogin({false, "ignored", "ignored", "ignored"});
  std::string key, user = "before", password;
  EXPECT_TRUE(qel::ShowQelLoginDialog("/d/a.qel", 3, key, user, password));
  EXPECT_EQ(key + "/" + user + "/" + password, "mk/carol/pw");
  EXPECT_FALSE(qel::ShowQelLoginDialog("/d/a.qel", 1, key, user, password));
  EXPECT_EQ(key + "/" + user + "/" + password, "mk/carol/pw");
  EXPECT_EQ(prompter.Log(), (std::vector<std::string>{"login: /d/a.qel mode 3", "login: /d/a.qel mode 1"}));
  SetQelLoginService({});
}

}  // namespace
}  // namespace qel::gui
