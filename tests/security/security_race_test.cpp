// Changes to groups, users and privileges made by several processes at once:
// a group deleted while another connection adds a member or a privilege to
// it must not leave rows naming a group that no longer exists.
#include <set>
#include <string>
#include <vector>

#include "secured_db.h"
#include "storage/child_process.h"
#include "storage/qelcommon_errorcodes.h"

namespace qel::sectest {
namespace {

using qel::testing::Channel;
using qel::testing::ChildProcess;

constexpr int kRounds = 60;

std::unique_ptr<TQelDataBase> AdminIn(const std::string& path) {
  auto db = std::make_unique<TQelDataBase>();
  db->SetDataBaseName(path);
  db->SetLockRetryMaximum(2000);
  db->SetLockRetryInterval(5);
  db->BeforeLogin = [](TObject*, std::string& u, std::string& p, std::string& k) {
    u = "administrator";
    p = kDefaultAdministratorPassword;
    k = kKey;
  };
  db->Open();
  return db;
}

// Runs `step` `kRounds` times once told "go"; answers the number of errors
// other than those the race makes expected (the group or user gone or there
// already), then "done".
void Racer(const std::string& path, Channel& ch,
           const std::function<void(TSecurityManager&, int)>& step) {
  auto db = AdminIn(path);
  TSecurityManager& m = *db->GetSecurityManager();
  if (ch.Receive() != "go") return;
  int unexpected = 0;
  std::string first;
  for (int i = 0; i < kRounds; ++i) {
    try {
      step(m, i);
    } catch (const EQelDatabaseError& e) {
      const int code = e.GetErrorCode();
      if (code == kErrObjectNotFound || code == kErrObjectExists) continue;
      if (unexpected++ == 0) first = std::to_string(code) + " " + e.GetCustomMsg();
    }
  }
  ch.Send(std::to_string(unexpected) + (first.empty() ? "" : " first: " + first));
}

// The identifiers in field `field` of every row of the security table `name`.
std::vector<int> Column(TQelDataBase& db, const char* name, const char* field) {
  TQelTable t;
  t.SetDataBase(&db);
  t.SetTableName(name);
  t.Open();
  std::vector<int> out;
  for (t.First(); !t.GetEOF(); t.Next()) out.push_back(t.FieldByName(field)->GetAsInteger());
  return out;
}

TEST_F(SecuredDb, DeletingAGroupWhileOthersAddToItLeavesNoOrphans) {
  {
    auto db = Admin();
    MakeTable(*db, "items");
    TSecurityManager* m = db->GetSecurityManager();
    m->AddGroup("keep");
    m->AddUser("mover", "pw-mover", "keep");
  }
  TPrivileges grant;
  grant.GroupName = "temps";
  TObjectPrivilege& p = grant.ObjectPrivileges.Add();
  p.ObjectType = doTable;
  p.ObjectName = "items";
  p.PrivilegeType = opReadData;
  p.Fields = "ALL";
  grant.SystemPrivileges.Add().PrivilegeType = spViewUsers;

  const std::string path = path_;
  std::vector<std::function<void(TSecurityManager&, int)>> steps = {
      // The group comes and goes.
      [](TSecurityManager& m, int) {
        m.AddGroup("temps");
        m.DeleteGroup("temps");
      },
      [](TSecurityManager& m, int i) { m.AddUser("u" + std::to_string(i), "pw", "temps"); },
      [](TSecurityManager& m, int) {
        try {
          m.ChangeGroup("mover", "temps");
        } catch (const EQelDatabaseError& e) {
          // Deleted with the group it was moved into.
          if (e.GetErrorCode() != kErrObjectNotFound) throw;
          m.AddUser("mover", "pw-mover", "keep");
        }
      },
      [&grant](TSecurityManager& m, int) { m.SetPrivileges(grant, true); },
  };
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (auto& step : steps)
    children.push_back(std::make_unique<ChildProcess>([&](Channel& ch) { Racer(path, ch, step); }));
  for (auto& c : children) ASSERT_TRUE(c->Started());
  for (auto& c : children) c->Send("go");
  for (auto& c : children) EXPECT_EQ(c->Receive(), "0");
  for (auto& c : children) EXPECT_EQ(c->Wait(), 0);

  auto db = Admin();
  std::set<int> groups;
  for (int id : Column(*db, kSecGroupsTable, "GroupID")) groups.insert(id);
  for (const auto& [table, field] : std::vector<std::pair<const char*, const char*>>{
           {kSecUsersTable, "GroupID"}, {kSecObjPrivTable, "GroupID"}, {kSecSysPrivTable, "GroupID"}}) {
    SCOPED_TRACE(table);
    for (int id : Column(*db, table, field)) EXPECT_TRUE(groups.count(id)) << "a row names group " << id;
  }
}

}  // namespace
}  // namespace qel::sectest
