// Logon beyond a single connection: password expiry, and real processes
// logging on to one secured file at the same time.
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"
#include "secured_db.h"
#include "storage/child_process.h"

namespace qel::sectest {
namespace {

using qel::testing::Channel;
using qel::testing::ChildProcess;

// Sets the date of the last password change of `user`, as an administrator.
void SetPasswordAge(TQelDataBase& admin, const std::string& user, double daysAgo) {
  TQelTable t;
  t.SetDataBase(&admin);
  t.SetTableName(kSecUsersTable);
  t.Open();
  ASSERT_TRUE(t.Locate("UserName", TVariant(user), {}));
  t.Edit();
  t.FieldByName("DateLastPWordChange")->SetAsDateTime(Now() - daysAgo);
  t.Post();
}

// The message of the error `f` raises ("" when none).
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQelDatabaseError& e) {
    return e.GetCustomMsg();
  }
  return {};
}

TEST_F(SecuredDb, ExpiredPasswordIsRefusedUntilChanged) {
  {
    auto db = Admin();
    TSecurityManager* m = db->GetSecurityManager();
    m->AddGroup("clerks");
    m->AddUser("old", "pw-old", "clerks");
    m->AddUser("recent", "pw-recent", "clerks");
    SetPasswordAge(*db, "old", 40);
    SetPasswordAge(*db, "recent", 10);
    SetPasswordAge(*db, kAdministratorUser, 400);
  }
  struct Case {
    const char* user;
    const char* password;
    int period;
    int code;
    const char* message;
  } cases[] = {
      {"old", "pw-old", 30, 10036, "The password has expired"},
      {"old", "pw-old", 41, 0, ""},
      {"old", "pw-old", 0, 0, ""},  // 0: passwords do not expire
      // A wrong password is refused as such: expiry says nothing about a
      // user whose password was not given.
      {"old", "bad", 30, 10036, "Bad user name or password"},
      {"recent", "pw-recent", 30, 0, ""},
      {"recent", "pw-recent", 5, 10036, "The password has expired"},
      {"administrator", kDefaultAdministratorPassword, 30, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " after " + std::to_string(c.period) + " days");
    expiry_days_ = c.period;
    EXPECT_EQ(CodeOf([&] { Connect(c.user, c.password); }), c.code);
    EXPECT_EQ(MessageOf([&] { Connect(c.user, c.password); }), c.message);
  }
  // A new password (given by an administrator) starts a new period.
  expiry_days_ = 30;
  Admin()->GetSecurityManager()->ChangePassword("old", "pw-new");
  EXPECT_EQ(CodeOf([&] { Connect("old", "pw-new"); }), 0);
  EXPECT_EQ(CodeOf([&] { Connect("old", "pw-old"); }), 10036);
}

// Connects in a child process once the test says "go"; answers "ok <user>"
// or "error <code>", then waits for "quit" while still connected.
void Logger(const std::string& path, const std::string& user, const std::string& password, Channel& ch) {
  if (ch.Receive() != "go") return;
  TQelDataBase db;
  db.SetDataBaseName(path);
  db.SetLockRetryMaximum(400);
  db.SetLockRetryInterval(5);
  db.BeforeLogin = [&](TObject*, std::string& u, std::string& p, std::string& k) {
    u = user;
    p = password;
    k = kKey;
  };
  try {
    db.Open();
    ch.Send("ok " + db.GetLogonUserName());
  } catch (const EQelDatabaseError& e) {
    ch.Send("error " + std::to_string(e.GetErrorCode()));
  }
  ch.Receive();
}

struct Attempt {
  std::string user, password, expected;
};

// Starts one process per attempt, releases them together and compares each
// answer with what it expects.
void LogonTogether(const std::string& path, const std::vector<Attempt>& attempts) {
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (const Attempt& a : attempts)
    children.push_back(
        std::make_unique<ChildProcess>([&, a](Channel& ch) { Logger(path, a.user, a.password, ch); }));
  for (auto& c : children) ASSERT_TRUE(c->Started());
  for (auto& c : children) c->Send("go");
  for (size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(attempts[i].user + "/" + attempts[i].password);
    EXPECT_EQ(children[i]->Receive(), attempts[i].expected);
  }
  for (auto& c : children) c->Send("quit");
  for (auto& c : children) EXPECT_EQ(c->Wait(), 0);
}

class SecuredProcesses : public SecuredDb {
 protected:
  std::string Path() const { return path_; }
};

TEST_F(SecuredProcesses, UsersLogOnFromTwoProcessesAtOnce) {
  {
    auto db = Admin();
    TSecurityManager* m = db->GetSecurityManager();
    m->AddGroup("clerks");
    m->AddUser("ann", "pw-ann", "clerks");
    m->AddUser("bob", "pw-bob", "clerks");
  }
  const std::vector<std::vector<Attempt>> rounds = {
      {{"ann", "pw-ann", "ok ann"}, {"bob", "pw-bob", "ok bob"}},
      {{"ann", "pw-ann", "ok ann"}, {"ann", "pw-ann", "ok ann"}},
      {{"ann", "pw-bob", "error 10036"}, {"bob", "pw-bob", "ok bob"}},
      {{"nobody", "pw", "error 10036"}, {"administrator", "wrong", "error 10036"}},
  };
  for (const auto& round : rounds) LogonTogether(Path(), round);
}

// The first administrator logon creates the group and the user; two
// processes making it at the same time both succeed with the right password,
// and exactly one group and one user result.
TEST_F(SecuredProcesses, FirstAdministratorLogonFromTwoProcessesAtOnce) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(path_);
    {
      TQelDataBase db;
      db.SetDataBaseName(path_);
      db.SetEnforceSecurity(true);
      db.SetMasterKey(kKey);
      db.CreateDatabase();
    }
    LogonTogether(Path(), {{"administrator", kDefaultAdministratorPassword, "ok administrator"},
                           {"administrator", kDefaultAdministratorPassword, "ok administrator"},
                           {"administrator", "wrong", "error 10036"}});
    auto db = Admin();
    std::vector<std::string> names;
    db->GetSecurityManager()->ListGroupNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"administrators"});
    names.clear();
    db->GetSecurityManager()->ListUserNames("", names);
    EXPECT_EQ(names, std::vector<std::string>{"administrator"});
    const TCheckFindings findings = db->CheckDatabase();
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
  }
}

}  // namespace
}  // namespace qel::sectest
