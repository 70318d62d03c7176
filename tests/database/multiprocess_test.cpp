// Two real processes on one database file: each sees the other's tables and
// committed rows, never its open transaction; both are listed as users; an
// exclusive open is refused while they are connected; a killed process
// leaves no lock behind.
#include <gtest/gtest.h>

#include <sstream>

#include "db_fixture.h"
#include "storage/child_process.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qeldisk_diskmgr.h"

namespace qel::test {
namespace {

using qel::testing::Channel;
using qel::testing::ChildProcess;

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// Connections to the file, all users together. GetCurrentUsers lists users:
// the processes of one user on one computer share one entry.
int Connections(TQelDataBase& db) {
  std::vector<std::string> users;
  db.GetCurrentUsers(users);
  int nonEmpty = 0;
  for (const std::string& u : users) nonEmpty += u.empty() ? 0 : 1;
  EXPECT_EQ(nonEmpty, 1);
  return db.GetDiskMgr()->GetUserMonitor()->GetCurrentConnectionCount();
}

// Runs commands sent by the test, one per line, on its own connection:
//   open | tables | create T | begin | add T ID NAME | commit | rollback |
//   items T | users | gen NAME
// Each is answered "ok", a result, or "error <code>".
void Worker(const std::string& path, Channel& ch) {
  TQelDataBase db;
  db.SetDataBaseName(path);
  db.SetLockRetryMaximum(200);
  db.SetLockRetryInterval(5);
  for (;;) {
    const std::string line = ch.Receive();
    if (line.empty() || line == "quit") return;
    std::istringstream in(line);
    std::string cmd, a, b, c;
    in >> cmd >> a >> b >> c;
    std::string reply = "ok";
    try {
      if (cmd == "open") {
        db.Open();
      } else if (cmd == "tables") {
        std::vector<std::string> names;
        db.GetTableNames(names);
        reply = Join(names);
      } else if (cmd == "create") {
        CreateItemsTable(db, a);
      } else if (cmd == "begin") {
        db.StartTransaction();
      } else if (cmd == "add") {
        AddItem(db, a, std::stoi(b), c);
      } else if (cmd == "commit") {
        db.Commit();
      } else if (cmd == "rollback") {
        db.Rollback();
      } else if (cmd == "items") {
        reply = Join(Items(db, a));
      } else if (cmd == "users") {
        reply = std::to_string(Connections(db));
      } else if (cmd == "gen") {
        reply = std::to_string(db.GetGeneratorValue(a));
      } else {
        reply = "unknown";
      }
    } catch (const EQelDatabaseError& e) {
      reply = "error " + std::to_string(e.GetErrorCode());
    }
    ch.Send(reply);
  }
}

class TwoProcesses : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path;
  void SetUp() override {
    path = dir.File("shared.qel");
    TQelDataBase db;
    db.SetDataBaseName(path);
    db.CreateDatabase();
    db.Open();
    CreateItemsTable(db, "items");
    AddItem(db, "items", 1, "one");
    db.CreateGenerator("seq", 1, 1);
  }
  static std::string Ask(ChildProcess& p, const std::string& cmd) {
    p.Send(cmd);
    return p.Receive();
  }
};

TEST_F(TwoProcesses, ShareTablesSeeOnlyCommittedRowsAndSurviveAKilledPeer) {
  ChildProcess a([&](Channel& ch) { Worker(path, ch); });
  ChildProcess b([&](Channel& ch) { Worker(path, ch); });
  ASSERT_TRUE(a.Started() && b.Started());
  ASSERT_EQ(Ask(a, "open"), "ok");
  ASSERT_EQ(Ask(b, "open"), "ok");

  EXPECT_EQ(Ask(a, "create orders"), "ok");
  EXPECT_EQ(Ask(b, "tables"), "items,orders");
  EXPECT_EQ(Ask(b, "add orders 9 nine"), "ok");
  EXPECT_EQ(Ask(a, "items orders"), "9|nine|-");

  EXPECT_EQ(Ask(a, "begin"), "ok");
  EXPECT_EQ(Ask(a, "add items 2 two"), "ok");
  EXPECT_EQ(Ask(a, "items items"), "1|one|-,2|two|-");
  EXPECT_EQ(Ask(b, "items items"), "1|one|-");
  EXPECT_EQ(Ask(a, "commit"), "ok");
  EXPECT_EQ(Ask(b, "items items"), "1|one|-,2|two|-");

  // Generators are shared: each value is handed out once.
  EXPECT_EQ(Ask(a, "gen seq"), "1");
  EXPECT_EQ(Ask(b, "gen seq"), "2");
  EXPECT_EQ(Ask(a, "gen seq"), "3");

  TQelDataBase me;
  me.SetDataBaseName(path);
  me.Open();
  EXPECT_EQ(Connections(me), 3);
  EXPECT_EQ(Ask(b, "users"), "3");

  TQelDataBase third;
  third.SetDataBaseName(path);
  third.SetExclusive(true);
  third.SetLockRetryMaximum(2);
  third.SetLockRetryInterval(1);
  const int refused = CodeOf([&] { third.Open(); });
  EXPECT_EQ(refused, kErrCannotOpenFile);
  EXPECT_FALSE(third.GetConnected());

  // A dies inside a transaction that wrote, holding its locks.
  EXPECT_EQ(Ask(a, "begin"), "ok");
  EXPECT_EQ(Ask(a, "add items 3 three"), "ok");
  EXPECT_EQ(Ask(a, "create lost"), "ok");
  a.Kill();
  EXPECT_EQ(Ask(b, "add items 4 four"), "ok");
  EXPECT_EQ(Ask(b, "create later"), "ok");
  EXPECT_EQ(Ask(b, "items items"), "1|one|-,2|two|-,4|four|-");
  EXPECT_EQ(Ask(b, "tables"), "items,later,orders");
  EXPECT_EQ(Connections(me), 2);
  EXPECT_EQ(Ask(b, "quit"), "");
  EXPECT_EQ(b.Wait(), 0);
  me.Close();

  // With everyone gone the exclusive open succeeds, and the file is sound.
  third.Open();
  EXPECT_TRUE(third.GetConnected());
  EXPECT_EQ(CheckText(third), "");
}

}  // namespace
}  // namespace qel::test
