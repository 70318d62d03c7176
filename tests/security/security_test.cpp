// Users, groups and privileges of a secured database: logon cases, the
// security manager's rules, and the privilege matrix (every object privilege
// against every table operation, with the file's bytes compared after every
// refusal).
#include <map>
#include <set>
#include <string>
#include <vector>

#include "secured_db.h"

namespace qel::sectest {
namespace {

// ---- Logon

TEST_F(SecuredDb, FirstAdministratorLogonCreatesGroupAndUserThenChecksPassword) {
  {
    // The first logon as administrator, with the default password, is what creates the
    // administrators group and user. The block closes this connection before the cases below each
    // make their own.
    auto db = Admin();
    TSecurityManager* m = db->GetSecurityManager();
    // Stops the test before the calls below use the pointer.
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->IsAdministrator());
    std::vector<std::string> groups;
    m->ListGroupNames(groups);
    EXPECT_EQ(groups, std::vector<std::string>{"administrators"});
    m->AddGroup("clerks");
    m->AddUser("ann", "pw-ann", "clerks");
    // An empty password is a real credential here: "empty" with "" is accepted, while "empty" with
    // "x" is refused.
    m->AddUser("empty", "", "clerks");
  }
  // A password that differs from the default, kept in a named string so its address can be passed
  // to Connect as a setting.
  const std::string other = "otherpw";
  struct Case {
    std::string user, password;
    int code;
  } cases[] = {
      {"administrator", kDefaultAdministratorPassword, 0},
      {"administrator", "wrong", 10036},
      {"ADMINISTRATOR", kDefaultAdministratorPassword, 0},
      {"ann", "pw-ann", 0},
      {"ann", "PW-ANN", 10036},
      {"ann", "", 10036},
      {"nobody", "pw-ann", 10036},
      {"", "", 10036},
      {"empty", "", 0},
      {"empty", "x", 10036},
  };
  // User names match without regard to case ("ADMINISTRATOR" is accepted), but passwords must
  // match exactly ("PW-ANN" is refused).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.password);
    // Stays null when Connect throws, so the connected check below runs only for accepted logons.
    std::unique_ptr<TQelDataBase> db;
    EXPECT_EQ(CodeOf([&] { db = Connect(c.user, c.password); }), c.code);
    if (db) {
      EXPECT_TRUE(db->GetConnected());
    }
  }
  // Once the group exists, a different setting does not create another
  // administrator.
  EXPECT_EQ(CodeOf([&] { Connect("administrator", other, false, &other); }), 10036);
}

TEST_F(SecuredDb, FirstLogonComparesTheSettingHeldPassword) {
  const std::string setting = "zzzzzz";
  // With a setting-held password present, the default password no longer opens the first logon.
  EXPECT_EQ(CodeOf([&] { Connect("administrator", kDefaultAdministratorPassword, false, &setting); }), 10036);
  // With no setting, a wrong password is refused like any other.
  EXPECT_EQ(CodeOf([&] { Connect("administrator", "guess", false, nullptr); }), 10036);
  // Nothing was created by the refusals; the right setting-held password works.
  EXPECT_EQ(CodeOf([&] { Connect("administrator", setting, false, &setting); }), 0);
  // The administrator now exists with the setting's password, so the default password that Admin
  // uses is refused.
  EXPECT_EQ(CodeOf([&] { Admin(); }), 10036);
  EXPECT_EQ(CodeOf([&] { Connect("administrator", setting); }), 0);
  // Later administrator logons in this test must use the password now stored for the
  // administrator.
  admin_password_ = setting;
}

TEST_F(SecuredDb, SecondConnectionLogsOnWhileFirstIsConnected) {
  // This connection stays open while the next one logs on, so the logon check must work alongside
  // a live session.
  auto a = Admin();
  a->GetSecurityManager()->AddGroup("clerks");
  a->GetSecurityManager()->AddUser("ann", "pw", "clerks");
  auto b = Connect("ann", "pw");
  EXPECT_EQ(b->GetLogonUserName(), "ann");
  EXPECT_EQ(CodeOf([&] { Connect("ann", "bad"); }), 10036);
}

// ---- Manager rules

TEST_F(SecuredDb, EscalationIntoAdministratorsNeedsAnAdministrator) {
  {
    // This group may view and edit users and groups, but it is not the administrators group.
    auto db = Admin();
    TSecurityManager* m = db->GetSecurityManager();
    m->AddGroup("keepers");
    TPrivileges p;
    p.GroupName = "keepers";
    for (TSystemPrivilegeType t : {spViewUsers, spEditUsers, spViewGroups, spEditGroups})
      p.SystemPrivileges.Add().PrivilegeType = t;
    m->SetPrivileges(p, true);
    m->AddUser("kim", "pw", "keepers");
    m->AddUser("bob", "pw", "keepers");
  }
  // The snapshot is taken before kim connects. The comparison after every refusal then covers the
  // file as a whole.
  const std::string before = Bytes();
  auto db = Connect("kim", "pw");
  TSecurityManager* m = db->GetSecurityManager();
  struct Case {
    const char* what;
    std::function<void()> op;
  } cases[] = {
      {"add to administrators", [&] { m->AddUser("eve", "pw", "administrators"); }},
      {"move into administrators", [&] { m->ChangeGroup("bob", "administrators"); }},
      {"change administrator password", [&] { m->ChangePassword("administrator", "x"); }},
      {"delete administrator", [&] { m->DeleteUser("administrator"); }},
      {"move administrator out", [&] { m->ChangeGroup("administrator", "keepers"); }},
      {"set privileges",
       [&] {
         TPrivileges p;
         p.GroupName = "keepers";
         m->SetPrivileges(p, true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case touches the administrators group or its user, or grants privileges, and each must
    // fail with 10624.
    EXPECT_EQ(CodeOf(c.op), 10624);
  }
  // Closes kim's connection before the bytes are compared, so the file is compared with no
  // connection open.
  db.reset();
  EXPECT_EQ(Bytes(), before);
  // The same user may still do what its system privileges allow.
  db = Connect("kim", "pw");
  // Adding to an ordinary group and changing one's own password stay within spEditUsers and must
  // still succeed.
  db->GetSecurityManager()->AddUser("eve", "pw", "keepers");
  db->GetSecurityManager()->ChangePassword("kim", "new");
}

// Joins `times` copies of `text`; zero or fewer gives "". For example, Repeat("\xC3\xA9", 16) is
// 32 bytes, two more than a name may hold.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST_F(SecuredDb, ManagerErrorsAndDeleteGroup) {
  auto db = Admin();
  TSecurityManager* m = db->GetSecurityManager();
  // A new group's identifier is positive; lookups of missing names give a negative value (see the
  // check after the deletion).
  const int32_t id = m->AddGroup("clerks");
  EXPECT_GT(id, 0);
  struct Case {
    const char* what;
    std::function<void()> op;
    int code;
  } cases[] = {
      {"short group", [&] { m->AddGroup("x"); }, 9605},
      {"long group", [&] { m->AddGroup(std::string(31, 'g')); }, 9605},
      // Names are held in 30 bytes: 16 two-byte characters do not fit, and
      // are refused as too long, never as an internal error.
      {"long non-ASCII group", [&] { m->AddGroup(Repeat("\xC3\xA9", 16)); }, 9605},
      {"long non-ASCII user", [&] { m->AddUser(Repeat("\xC3\xA9", 16), "pw", "clerks"); }, 9605},
      {"non-ASCII group that fits", [&] { m->AddGroup(Repeat("\xC3\xA9", 15)); }, 0},
      {"object of a long non-ASCII name",
       [&] { EXPECT_EQ(m->GetObjectIDFromName(Repeat("\xC3\xA9", 30)), 0); }, 0},
      {"existing group", [&] { m->AddGroup("CLERKS"); }, 8580},
      {"user in missing group", [&] { m->AddUser("ann", "pw", "nope"); }, 8579},
      {"rename missing", [&] { m->RenameGroup("nope", "other"); }, 8579},
      {"delete administrators", [&] { m->DeleteGroup("administrators"); }, 10124},
      {"revoke administrators", [&] { m->RevokePrivileges("administrators"); }, 10123},
      {"password of missing user", [&] { m->ChangePassword("nobody", "x"); }, 8579},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CodeOf(c.op), c.code);
  }
  m->AddUser("ann", "pw", "clerks");
  m->AddUser("amy", "pw", "clerks");
  TPrivileges p;
  p.GroupName = "clerks";
  p.SystemPrivileges.Add().PrivilegeType = spViewUsers;
  auto& o = p.ObjectPrivileges.Add();
  o.ObjectName = "ALL";
  o.PrivilegeType = opExecuteObj;
  m->SetPrivileges(p, true);
  // Inside an open transaction the deletion is refused with 10122. After the rollback the same
  // call succeeds.
  db->StartTransaction();
  EXPECT_EQ(CodeOf([&] { m->DeleteGroup("clerks"); }), 10122);
  db->Rollback();
  // Deleting the group takes ann and amy with it, leaving only the administrator, and their logons
  // fail afterwards.
  m->DeleteGroup("clerks");
  std::vector<std::string> users;
  m->ListUserNames("", users);
  EXPECT_EQ(users, std::vector<std::string>{"administrator"});
  EXPECT_LT(m->GetGroupIDFromName("clerks"), 0);
  EXPECT_EQ(CodeOf([&] { Connect("ann", "pw"); }), 10036);
}

TEST_F(SecuredDb, FieldListsShortAndLongReadBack) {
  auto db = Admin();
  TSecurityManager* m = db->GetSecurityManager();
  // A table with enough fields that their identifier list exceeds 99 characters.
  {
    TQelTable t;
    t.SetDataBase(db.get());
    t.SetTableName("Wide");
    // Twenty integer fields, F0 to F19, so a field list can name many of them.
    for (int i = 0; i < 20; ++i) t.FieldDefs().Add("F" + std::to_string(i), ftInteger);
    t.CreateTable();
  }
  m->AddGroup("g1");
  std::string many;
  // Builds "F0,F1,...,F18": 19 names joined by 18 commas, 65 characters in all.
  for (int i = 0; i < 19; ++i) many += (i ? "," : "") + std::string("F") + std::to_string(i);
  for (const std::string& fields : {std::string("F1,F2"), many}) {
    SCOPED_TRACE(fields);
    TPrivileges p;
    p.GroupName = "g1";
    auto& o = p.ObjectPrivileges.Add();
    o.ObjectName = "Wide";
    o.PrivilegeType = opReadData;
    o.Fields = fields;
    // The second pass expects one privilege row, not two, so setting privileges with `true`
    // replaces the group's earlier rows.
    m->SetPrivileges(p, true);
    TPrivileges back;
    back.GroupName = "g1";
    m->GetPrivileges(doTable, "Wide", back);
    ASSERT_EQ(back.ObjectPrivileges.Count(), 1);
    EXPECT_EQ(back.ObjectPrivileges.Items[0].Fields, fields);
    EXPECT_EQ(back.ObjectPrivileges.Items[0].PrivilegeType, opReadData);
  }
}

// ---- S1: security and master tables

TEST_F(SecuredDb, SystemTablesOpenOnlyForAdministrators) {
  {
    auto db = Admin();
    db->GetSecurityManager()->AddGroup("all");
    TPrivileges p;
    p.GroupName = "all";
    // Every data privilege on every table. The refusals below show that these do not reach the
    // system tables.
    for (TObjectPrivilegeType t : {opExecuteObj, opReadData, opUpdateData, opInsertData, opDeleteData}) {
      auto& o = p.ObjectPrivileges.Add();
      o.ObjectName = "ALL";
      o.PrivilegeType = t;
    }
    db->GetSecurityManager()->SetPrivileges(p, true);
    db->GetSecurityManager()->AddUser("ann", "pw", "all");
    TQelTable t;
    t.SetDataBase(db.get());
    t.SetTableName("$SYSTBL_SECUSERS");
    // Success here shows that the tables exist, so the refusals below are about rights and not
    // about missing tables.
    t.Open();  // an administrator may
  }
  auto db = Connect("ann", "pw");
  for (const char* name : {"$SYSTBL_SECUSERS", "$SYSTBL_SECGROUPS", "$SYSTBL_SECOBJPRIV",
                           "$SYSTBL_SECSYSPRIV", "$SYSTBL_OBJECTIDREF", "$MSTRTBLUSER"}) {
    SCOPED_TRACE(name);
    TQelTable t;
    t.SetDataBase(db.get());
    t.SetTableName(name);
    EXPECT_EQ(CodeOf([&] { t.Open(); }), 10624);
  }
}

// ---- The privilege matrix

struct Op {
  const char* name;
  // Gets the connection and the table name. Each operation builds its own TQelTable, so nothing
  // stays open after it returns.
  std::function<void(TQelDataBase&, const std::string&)> run;
};

void OpenT(TQelTable& t, TQelDataBase& db, const std::string& table) {
  t.SetDataBase(&db);
  t.SetTableName(table);
  t.Open();
}

// Built once on first call and shared by every matrix case. Operations that act on a row use the
// current record right after Open.
const std::vector<Op>& Operations() {
  static const std::vector<Op> ops = {
      {"open",
       [](TQelDataBase& db, const std::string& n) {
         TQelTable t;
         OpenT(t, db, n);
       }},
      {"read",
       [](TQelDataBase& db, const std::string& n) {
         TQelTable t;
         OpenT(t, db, n);
         (void)t.FieldByName("Name")->GetAsString();
       }},
      {"locate",
       [](TQelDataBase& db, const std::string& n) {
         TQelTable t;
         OpenT(t, db, n);
         // The result is ignored: only whether Locate raises an error matters.
         t.Locate("Name", TVariant(std::string("n2")), {});
       }},
      {"filter",
       [](TQelDataBase& db, const std::string& n) {
         TQelTable t;
         OpenT(t, db, n);
         t.SetFilterText("Name = 'n2'");
         t.SetFiltered(true);
       }},
      {"insert",
       [](TQelDataBase& db, const std::string& n) {
         TQelTable t;
         OpenT(t, db, n);
         t.Insert();
         // An ID that MakeTable's rows are not shown to use, chosen so the insert itself should
         // not collide.
         t.FieldByName("ID")->SetAsInteger(9);
         t.FieldByName("Name")->SetAsString("new");
         t.Post();
       }},
      {"edit ID",
       [](TQelDataBase& db, const std::string& n) {
         TQelTable t;
         OpenT(t, db, n);
         t.Edit();
         t.FieldByName("ID")->SetAsInteger(7);
         t.Post();
       }},
      {"edit Name",
       [](TQelDataBase& db, const std::string& n) {
         TQelTable t;
         OpenT(t, db, n);
         t.Edit();
         t.FieldByName("Name")->SetAsString("changed");
         t.Post();
       }},
      {"delete",
       [](TQelDataBase& db, const std::string& n) {
         TQelTable t;
         OpenT(t, db, n);
         t.Delete();
       }},
      {"empty",
       [](TQelDataBase& db, const std::string& n) {
         TQelTable t;
         OpenT(t, db, n);
         t.EmptyTable();
       }},
      {"create",
       [](TQelDataBase& db, const std::string& n) {
         TQelTable t;
         t.SetDataBase(&db);
         // Creates a new table next to the named one, leaving the named table untouched.
         t.SetTableName(n + "New");
         t.FieldDefs().Add("A", ftInteger);
         t.CreateTable();
       }},
      {"drop",
       [](TQelDataBase& db, const std::string& n) {
         TQelTable t;
         t.SetDataBase(&db);
         t.SetTableName(n);
         t.DeleteTable();
       }},
      {"rename", [](TQelDataBase& db, const std::string& n) { db.RenameTable(n, n + "Renamed"); }},
  };
  return ops;
}

// The object privileges each operation needs on its table. Opening needs
// "Open object", and every operation on an open table needs it too; no
// privilege implies another. Creating is checked against the rows on every
// table ("ALL"), whatever the table.
const std::map<std::string, std::set<TObjectPrivilegeType>>& Needs() {
  // Checked by Allowed: an operation passes only when its set is a subset of what the group has on
  // the table.
  static const std::map<std::string, std::set<TObjectPrivilegeType>> needs = {
      {"open", {opExecuteObj}},
      {"read", {opExecuteObj, opReadData}},
      {"locate", {opExecuteObj, opReadData}},
      {"filter", {opExecuteObj, opReadData}},
      {"insert", {opExecuteObj, opInsertData}},
      {"edit ID", {opExecuteObj, opUpdateData}},
      {"edit Name", {opExecuteObj, opUpdateData}},
      {"delete", {opExecuteObj, opDeleteData}},
      {"empty", {opExecuteObj, opDeleteData}},
      {"create", {opCreateObj}},
      {"drop", {opDeleteObj}},
      {"rename", {opAlterObj}},
  };
  return needs;
}

using Grant = std::set<TObjectPrivilegeType>;

// Grants are written on table T, except "Create Object", which is stored on
// every table ("ALL"). A table's privileges are the rows naming it, or the
// "ALL" rows when none names it.
Grant OnTable(const Grant& granted, const std::string& table) {
  // Example: {opCreateObj, opExecuteObj} on T leaves named = {opExecuteObj}, which is returned, so
  // the create row on "ALL" is hidden on T. On U the same grant yields {opCreateObj}.
  Grant named = granted;
  named.erase(opCreateObj);
  if (table == "T" && !named.empty()) return named;
  // Tables other than T, and a T with only "Create object" granted, see just the "ALL" rows, which
  // hold at most opCreateObj.
  return granted.count(opCreateObj) ? Grant{opCreateObj} : Grant{};
}

bool Allowed(const Grant& granted, const std::string& table, const std::string& op) {
  // "create" looks only at the "ALL" rows, whatever the table. Example: {opCreateObj,
  // opExecuteObj} may still create beside T.
  const Grant have =
      op == "create" ? (granted.count(opCreateObj) ? Grant{opCreateObj} : Grant{}) : OnTable(granted, table);
  // Example: {opDeleteObj} on U gives an empty set from OnTable, so "drop" is refused; on T the
  // set is {opDeleteObj}, so it is allowed.
  for (TObjectPrivilegeType need : Needs().at(op))
    if (!have.count(need)) return false;
  return true;
}

std::string GrantText(const Grant& g) {
  std::string s;
  // The parts follow the enum order of std::set. An empty grant prints as "none" so the trace
  // never shows an empty label.
  for (TObjectPrivilegeType t : g) s += (s.empty() ? "" : " + ") + ObjectPrivilegeText(t);
  return s.empty() ? "none" : s;
}

TEST_F(SecuredDb, PrivilegeMatrix) {
  const TObjectPrivilegeType all[] = {opCreateObj,  opDeleteObj,  opExecuteObj, opAlterObj,
                                      opInsertData, opDeleteData, opReadData,   opUpdateData};
  // No privilege; each privilege alone; each other privilege with "Open object".
  std::vector<Grant> grants = {{}};
  // Sixteen grants in all: none, each of the eight alone, and each of the seven others paired with
  // opExecuteObj; group gN and user uN hold grants[N].
  for (TObjectPrivilegeType t : all) grants.push_back({t});
  for (TObjectPrivilegeType t : all)
    if (t != opExecuteObj) grants.push_back({t, opExecuteObj});
  {
    auto db = Admin();
    MakeTable(*db, "T");
    MakeTable(*db, "U");
    TSecurityManager* m = db->GetSecurityManager();
    for (size_t i = 0; i < grants.size(); ++i) {
      const std::string g = "g" + std::to_string(i);
      m->AddGroup(g);
      m->AddUser("u" + std::to_string(i), "pw", g);
      TPrivileges p;
      p.GroupName = g;
      for (TObjectPrivilegeType t : grants[i]) {
        auto& o = p.ObjectPrivileges.Add();
        // Only opCreateObj goes on "ALL", matching the model in OnTable.
        o.ObjectName = t == opCreateObj ? "ALL" : "T";
        o.PrivilegeType = t;
      }
      m->SetPrivileges(p, true);
    }
  }
  const std::string pristine = dir_ + "/pristine.qel";
  // Saves the file right after setup, so every case can start from the same bytes.
  std::filesystem::copy_file(path_, pristine);
  for (size_t i = 0; i < grants.size(); ++i) {
    for (const std::string table : {"T", "U"}) {
      for (const Op& op : Operations()) {
        SCOPED_TRACE(GrantText(grants[i]) + " / " + table + " / " + op.name);
        // Restores the saved file, so a drop, rename or empty in one case cannot change what the
        // next case sees.
        std::filesystem::copy_file(pristine, path_, std::filesystem::copy_options::overwrite_existing);
        const std::string before = Bytes();
        const bool allowed = Allowed(grants[i], table, op.name);
        int code = 0;
        {
          auto db = Connect("u" + std::to_string(i), "pw", true);
          code = CodeOf([&] { op.run(*db, table); });
        }
        if (allowed) {
          EXPECT_EQ(code, 0);
          // An allowed operation that changed the file must leave it consistent. An allowed
          // operation that changes nothing is not checked further.
          if (Bytes() != before) ExpectSound();
        } else {
          EXPECT_EQ(code, 10624);
          // The comparison uses EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print
          // both whole files.
          EXPECT_TRUE(Bytes() == before) << "file changed by a refused operation";
        }
      }
    }
  }
}

TEST_F(SecuredDb, FieldPrivilegesLimitReadsAndUpdates) {
  {
    auto db = Admin();
    MakeTable(*db, "T");
    TSecurityManager* m = db->GetSecurityManager();
    m->AddGroup("gg");
    m->AddUser("ann", "pw", "gg");
    TPrivileges p;
    p.GroupName = "gg";
    auto add = [&](const char* table, TObjectPrivilegeType t, const char* fields) {
      auto& o = p.ObjectPrivileges.Add();
      o.ObjectName = table;
      o.PrivilegeType = t;
      o.Fields = fields;
    };
    // "Open object" covers all fields, but reading and updating are limited to Name, so ID can be
    // neither read nor written.
    add("T", opExecuteObj, "ALL");
    add("T", opReadData, "Name");
    add("T", opUpdateData, "Name");
    m->SetPrivileges(p, true);
  }
  auto db = Connect("ann", "pw");
  TQelTable t;
  OpenT(t, *db, "T");
  EXPECT_EQ(t.FieldByName("Name")->GetAsString(), "n1");
  EXPECT_EQ(CodeOf([&] { (void)t.FieldByName("ID")->GetAsInteger(); }), 10624);
  // Locating by ID reads ID, so it is refused just like reading the field directly.
  EXPECT_EQ(CodeOf([&] { t.Locate("ID", TVariant(2), {}); }), 10624);
  EXPECT_TRUE(t.Locate("Name", TVariant(std::string("n2")), {}));
  t.Edit();
  t.FieldByName("Name")->SetAsString("renamed");
  // The refused SetAsInteger leaves the edit open. The Post after it still saves the Name change
  // alone, as the read-back confirms.
  EXPECT_EQ(CodeOf([&] { t.FieldByName("ID")->SetAsInteger(5); }), 10624);
  t.Post();
  EXPECT_EQ(t.FieldByName("Name")->GetAsString(), "renamed");
}

}  // namespace
}  // namespace qel::sectest
