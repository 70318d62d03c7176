// The prompter: the error guard keeps exceptions from the event loop and shows
// engine errors with their code; filters convert to Qt's form.
#include <gtest/gtest.h>

#include "platform/db/dbtypes.h"
#include "qelgui.h"
#include "storage/qelcommon_errors.h"

namespace qel::gui {
namespace {

// RunGuarded returns true only when the call throws nothing. An engine error is logged as "error
// #<code>: …". A std::exception is logged with code 0 and its text, and any other thrown value as
// "Unknown error". EAbort is caught without a message, so 3 log lines.
TEST(RunGuarded, EveryExceptionBecomesAMessageAndNoneEscapes) {
  TScriptedPrompter prompter;
  TPrompterScope scope(&prompter);
  EXPECT_TRUE(RunGuarded([] {}));
  EXPECT_FALSE(RunGuarded([] { QelDatabaseError(8451, "TTest.Run", "bad length"); }));
  EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("plain"); }));
  EXPECT_FALSE(RunGuarded([] { throw 42; }));
  EXPECT_FALSE(RunGuarded([] { throw EAbort(); }));  // silent
  ASSERT_EQ(prompter.Log().size(), 3u);
  EXPECT_EQ(prompter.Log()[0].rfind("error #8451: ", 0), 0u) << prompter.Log()[0];
  EXPECT_NE(prompter.Log()[0].find("8451"), std::string::npos);
  EXPECT_NE(prompter.Log()[0].find("bad length"), std::string::npos);
  EXPECT_EQ(prompter.Log()[1], "error #0: plain");
  EXPECT_EQ(prompter.Log()[2], "error #0: Unknown error");
}

// ReportOf turns a captured engine exception into its code, a non-empty context and a message
// containing the original text.
TEST(RunGuarded, ReportOfAnEngineErrorCarriesCodeAndContext) {
  try {
    QelDatabaseError(9645, "TTest.Run", "near FROM");
  } catch (...) {
    const TErrorReport r = ReportOf(std::current_exception());
    EXPECT_EQ(r.code, 9645);
    EXPECT_FALSE(r.context.empty());
    EXPECT_NE(r.message.find("near FROM"), std::string::npos);
  }
}

TEST(QtFilterOf, ConvertsPairs) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Description|pattern pairs become Qt filters joined by ";;". A description that already has its
  // patterns stays as is. "Databases|*.qel;*.qrb" gains "(*.qel *.qrb)" with the ';' turned into a
  // blank. An empty filter stays empty.
  for (const Case& c : {Case{"QEL files (*.qel)|*.qel", "QEL files (*.qel)"},
                        Case{"SQL Queries (*.txt)|*.txt|SQL Queries (*.sql)|*.sql|All Files (*.*)|*.*",
                             "SQL Queries (*.txt);;SQL Queries (*.sql);;All Files (*.*)"},
                        Case{"Databases|*.qel;*.qrb", "Databases (*.qel *.qrb)"}, Case{"", ""}}) {
    EXPECT_EQ(QtFilterOf(c.in), c.out) << c.in;
  }
}

// Without a queued answer, Ask returns maNo and InputBox returns nullopt, and both requests are
// recorded in Unanswered.
TEST(ScriptedPrompter, UnqueuedRequestsAreRecordedAndRefused) {
  TScriptedPrompter p;
  EXPECT_EQ(p.Ask(TMsgKind::mkConfirmation, "Sure?", TMsgButtons::mbYesNo), TMsgAnswer::maNo);
  EXPECT_EQ(p.InputBox("Copy database", "Enter a new name for the database", ""), std::nullopt);
  EXPECT_EQ(p.Unanswered().size(), 2u);
}

}  // namespace
}  // namespace qel::gui
