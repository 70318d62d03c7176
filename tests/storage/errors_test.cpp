// Engine errors: the error table, message forms and the log line of every error.
#include "storage/qelcommon_errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "platform/rtl/component.h"
#include "storage/qelcommon_logger.h"
#include "storage/qelconsts.h"

namespace qel {
namespace {

// Runs `fn`, which must raise EQelDatabaseError, and returns the error.
template <typename Fn>
EQelDatabaseError Raised(Fn fn) {
  // Returns a copy of the caught error. If fn raises nothing, a non-fatal failure is recorded and
  // an error with code 0 and empty texts is returned, so the caller's checks can still run.
  try {
    fn();
  } catch (const EQelDatabaseError& e) {
    return e;
  }
  ADD_FAILURE() << "no EQelDatabaseError raised";
  return EQelDatabaseError(0, "", "", nullptr);
}

std::string LastLine() {
  auto& log = GDBLogger();
  // Reads the newest line of the global logger, which is where QelDatabaseError writes its log
  // line.
  return log.Line(log.LineCount() - 1);
}

TEST(ErrorTable, ShapeAndKnownRows) {
  // Row 0 is the fallback row that unknown codes resolve to. Rows 1 to QEL_ERROR_ROWS - 1 must
  // each carry a distinct code.
  EXPECT_EQ(C_QELERRORS[0].Code, 65535);
  EXPECT_STREQ(C_QELERRORS[0].Text, "Error code unknown");
  std::set<int> codes;
  for (int i = 1; i < QEL_ERROR_ROWS; ++i) EXPECT_TRUE(codes.insert(C_QELERRORS[i].Code).second) << i;
  // Every insert must succeed, so 316 distinct codes means rows 1..316, and row 316 is the last
  // one checked.
  EXPECT_EQ(codes.size(), 316u);
  EXPECT_EQ(C_QELERRORS[314].Code, 9645);
  EXPECT_EQ(C_QELERRORS[315].Code, 9650);
  EXPECT_EQ(C_QELERRORS[316].Code, 9656);
  struct {
    int code;
    const char* text;
  } known[] = {{8451, "Data structure corruption"},
               {8581, "There was an unexpected internal error in the database engine"},
               {9486, "Too many clients "},
               {9645, "SQL Error"},
               {9729, "Key violation "},
               {10024, "No such table"},
               {10249, "The requested lock could not be obtained. The request timed out"},
               {13060, "Table already exsits"}};
  // Texts are compared exactly, trailing spaces included, as in "Too many clients ".
  for (const auto& k : known) EXPECT_STREQ(QelFindError(k.code).Text, k.text) << k.code;
  // Codes compare as 16-bit values.
  EXPECT_EQ(QelFindError(10024 + 65536).Code, 10024);
  // Adding 65536 leaves the low 16 bits unchanged, so 10024 is still found. Code 1 has no row and
  // resolves to row 0, code 65535.
  EXPECT_EQ(QelFindError(1).Code, 65535);
}

TEST(QelDatabaseError, CustomMessageSenderAndLogLine) {
  TComponent owner;
  TComponent* tbl = new TComponent(&owner);
  tbl->SetName("tblOrders");
  // The error keeps the code, takes the table text as its context, and keeps the sender pointer.
  // Its message joins the engine header, the context, "(error code #N)" and " - " plus the custom
  // message.
  auto e = Raised([&] { QelDatabaseError(10024, "TQelTable.Open", "Orders", tbl); });
  EXPECT_EQ(e.GetErrorCode(), 10024);
  EXPECT_EQ(e.GetErrorContext(), "No such table");
  EXPECT_EQ(e.GetSender(), tbl);
  EXPECT_EQ(e.Message(),
            "The Tarvex database engine raised an error\r\n No such table (error code #10024) - Orders");
  const std::string line = LastLine();
  // The log line ends with the procedure name right-aligned in 30 characters, then the sender's
  // name in 20, the code, the context and the custom message.
  const std::string tail =
      Format("; %30s : ", {"TQelTable.Open"}) +
      "Exception:  Caller            tblOrders ErrCode 10024 [ErrContext No such table]. "
      "CustomMsg Orders";
  ASSERT_GE(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  // Whatever comes before the fixed tail must be exactly a yyyy-mm-dd hh:mm:ss timestamp.
  EXPECT_TRUE(std::regex_match(line.substr(0, line.size() - tail.size()),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << line;
}

TEST(QelDatabaseError, EmptyMessageUsesBaseText) {
  auto e = Raised([] { QelDatabaseError(10024, "X.Y"); });
  // With no custom message, the code is followed by ". " and the table text instead of " -
  // message".
  EXPECT_EQ(e.Message(), "The Tarvex database engine raised an error\r\n (error code #10024). No such table");
}

TEST(QelDatabaseError, UnknownCodeKeepsCodeButLogs65535) {
  // Code 1 is not in the table. The error keeps code 1 and the message shows #1, but the context
  // comes from row 0 and the log line records 65535.
  auto e = Raised([] { QelDatabaseError(1, "TQelDataBase.CopyDatabase", "copy failed"); });
  EXPECT_EQ(e.GetErrorCode(), 1);
  EXPECT_EQ(e.GetErrorContext(), "Error code unknown");
  EXPECT_NE(e.Message().find("(error code #1)"), std::string::npos);
  EXPECT_NE(LastLine().find("ErrCode 65535 [ErrContext Error code unknown]"), std::string::npos);
}

TEST(QelDatabaseError, SenderTextRules) {
  TComponent unnamed;
  TObject plain;
  struct {
    TObject* sender;
    std::string caller;
  } cases[] = {{&unnamed, "TComponent"}, {&plain, "TObject"}, {nullptr, ""}};
  for (const auto& c : cases) {
    Raised([&] { QelDatabaseError(8581, "P", "m", c.sender); });
    EXPECT_NE(LastLine().find("Caller " + Format("%20s", {c.caller}) + " ErrCode"), std::string::npos)
        << LastLine();
  }
}

TEST(QelDatabaseError, FmtFormatsAndIsCaughtAsDatabaseError) {
  try {
    // The arguments fill SqelStringInvalidFmt. Catching the raised error as EDatabaseError shows
    // it can be handled by that base type, and the return inside the handler means FAIL is reached
    // only when nothing was raised.
    QelDatabaseErrorFmt(9606, "TTableDef.Check", SqelStringInvalidFmt, nullptr, {"Name", 1, 40});
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Name is not a valid value (min. length 1, max. length 40)"),
              std::string::npos);
    return;
  }
  FAIL();
}

class LoggerTest : public ::testing::Test {
 protected:
  TDBLogger log;
};

TEST_F(LoggerTest, CapSettlesAtCapPlusOneNewestLast) {
  for (int i = 0; i < 600; ++i) log.LogItem("n", IntToStr(i));
  // With the default cap, 600 items leave 501 lines, newest last, so the oldest line kept is item
  // 99.
  EXPECT_EQ(log.LineCount(), 501);
  EXPECT_NE(log.Line(500).find(" : 599"), std::string::npos);
  EXPECT_NE(log.Line(0).find(" : 99"), std::string::npos);
  // Lowering the cap to 10 trims the existing lines straight down to 9, still keeping item 599 as
  // the last line.
  log.SetMaxLogItemCount(10);
  EXPECT_EQ(log.LineCount(), 9);
  EXPECT_NE(log.Line(8).find(" : 599"), std::string::npos);
}

TEST_F(LoggerTest, NoCapGrowsWithoutBound) {
  for (int cap : {0, -1}) {
    // Clear resets the count before each cap is tried. Both 0 and -1 switch trimming off, so all
    // 700 lines stay.
    log.Clear();
    log.SetMaxLogItemCount(cap);
    for (int i = 0; i < 700; ++i) log.LogItem("n", "m");
    EXPECT_EQ(log.LineCount(), 700);
  }
}

TEST_F(LoggerTest, LineFormWidthsNotCut) {
  const std::string longName(40, 'N');
  log.LogItem(longName, "msg");
  log.LogItem("short", "msg");
  // A 40-character name is written whole, not cut to 30. A shorter name is padded on the left to
  // 30 characters.
  EXPECT_NE(log.Line(0).find("; " + longName + " : msg"), std::string::npos);
  EXPECT_NE(log.Line(1).find(";                          short : msg"), std::string::npos);
}

TEST_F(LoggerTest, MonitorsCount) {
  // A delta on a monitor that has not been seen yet starts it from 0, so two deltas of 1 give 2. A
  // reset sets the value outright: 7 - 2 = 5.
  log.NamedMonitorDelta("ROOTADDRNOTVALID", 1);
  log.NamedMonitorDelta("ROOTADDRNOTVALID", 1);
  log.NamedMonitorReset("t", 7);
  log.NamedMonitorDelta("t", -2);
  EXPECT_EQ(log.MonitorValue("ROOTADDRNOTVALID"), "2");
  EXPECT_EQ(log.MonitorValue("t"), "5");
  EXPECT_EQ(log.Monitors(), (std::vector<std::string>{"ROOTADDRNOTVALID=2", "t=5"}));
  // Clear removes the monitors as well as the lines.
  log.Clear();
  EXPECT_TRUE(log.Monitors().empty());
}

TEST_F(LoggerTest, TraceRingDumpsLastHundredOldestFirst) {
  // The ring keeps 100 entries. After 150 adds, the dump writes a "TraceLog" header and then items
  // 51..150, oldest first.
  for (int i = 1; i <= 150; ++i) log.AddLogTraceItem(i, -i);
  log.DumpTraceToLog();
  ASSERT_EQ(log.LineCount(), 101);
  EXPECT_EQ(log.Line(0), "TraceLog");
  EXPECT_EQ(log.Line(1), "Caller 51  Event -51");
  EXPECT_EQ(log.Line(100), "Caller 150  Event -150");
  log.ClearLogTrace();
  log.ClearLines();
  // After ClearLogTrace the unused slots dump as zero entries. One add therefore gives the header,
  // 99 "Caller 0  Event 0" lines, and the new item last.
  log.AddLogTraceItem(3, 4);
  log.DumpTraceToLog();
  EXPECT_EQ(log.Line(1), "Caller 0  Event 0");
  EXPECT_EQ(log.Line(100), "Caller 3  Event 4");
}

// Clearing, trimming and saving run under the same lock as logging, so they
// can run beside writers in other threads; the cap holds throughout.
TEST_F(LoggerTest, MaintenanceBesideConcurrentWriters) {
  char dir[] = "/tmp/qellogXXXXXX";
  // mkdtemp rewrites the XXXXXX in place and creates a new directory, so the saved file cannot
  // meet an existing one.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/dblog.txt";
  log.SetMaxLogItemCount(50);
  std::vector<std::thread> writers;
  // Three threads each log 5000 lines and bump a monitor. Meanwhile the main thread cycles through
  // clearing, setting caps of 20..59, and saving.
  for (int t = 0; t < 3; ++t)
    writers.emplace_back([this] {
      for (int i = 0; i < 5000; ++i) {
        log.LogItem("writer", "line");
        log.NamedMonitorDelta("n", 1);
      }
    });
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 0) log.Clear();
    if (i % 3 == 1) log.SetMaxLogItemCount(20 + i % 40);
    if (i % 3 == 2) {
      EXPECT_TRUE(log.SaveLogToFile(file));
    }
    // The caps in use are 50 and 20..59, so the line count must stay at 61 or below at every
    // check.
    EXPECT_LE(log.LineCount(), 61);
  }
  for (auto& w : writers) w.join();
  // Once the writers stop, the count must be within the last cap set plus one.
  EXPECT_LE(log.LineCount(), log.GetMaxLogItemCount() + 1);
  std::remove(file.c_str());
  rmdir(dir);
}

TEST_F(LoggerTest, SaveAndSaveOnDestroy) {
  char dir[] = "/tmp/qellogXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string a = std::string(dir) + "/dblog.txt", b = std::string(dir) + "/out.txt";
  {
    TDBLogger l;
    l.LogItem("x", "first");
    l.LogItem("x", "second");
    EXPECT_TRUE(l.SaveLogToFile(a));
    // An empty file name also reports success. The name set just below is written when l goes out
    // of scope, which is what file b checks.
    EXPECT_TRUE(l.SaveLogToFile(""));
    l.SetOutputFileName(b);
  }
  for (const auto& f : {a, b}) {
    std::ifstream in(f);
    std::string l1, l2, l3;
    std::getline(in, l1);
    std::getline(in, l2);
    EXPECT_NE(l1.find("first"), std::string::npos) << f;
    EXPECT_NE(l2.find("second"), std::string::npos) << f;
    // Each file holds exactly the two logged lines and nothing after them.
    EXPECT_FALSE(std::getline(in, l3));
    std::remove(f.c_str());
  }
  // A path inside a directory that does not exist makes the save return false.
  EXPECT_FALSE(log.SaveLogToFile(std::string(dir) + "/no/such/dir/x.txt"));
  rmdir(dir);
}

}  // namespace
}  // namespace qel
