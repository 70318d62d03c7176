// Reads through filters, field-limited grants beside grants on every table,
// and deleting a group when a write fails.
#include <errno.h>

#include <string>
#include <vector>

#include "platform/os/osfault.h"
#include "secured_db.h"

namespace qel::sectest {
namespace {

// Table `name`: ID, A, B, Salary integers and Note string; `rows` rows whose
// Note holds the names of other fields as text.
void MakeWideTable(TQelDataBase& db, const std::string& name) {
  TQelTable t;
  t.SetDataBase(&db);
  t.SetTableName(name);
  t.FieldDefs().Add("ID", ftInteger, 0, true);
  t.FieldDefs().Add("A", ftInteger);
  t.FieldDefs().Add("B", ftInteger);
  t.FieldDefs().Add("Salary", ftInteger);
  t.FieldDefs().Add("Note", ftString, 20);
  t.IndexDefs().Add("ixID", "ID", {ixPrimary, ixUnique});
  t.CreateTable();
  t.Open();
  const char* notes[] = {"Salary", "x Salary y", "plain"};
  for (int i = 1; i <= 3; ++i) {
    t.Insert();
    t.FieldByName("ID")->SetAsInteger(i);
    t.FieldByName("A")->SetAsInteger(i * 10);
    t.FieldByName("B")->SetAsInteger(i * 100);
    t.FieldByName("Salary")->SetAsInteger(i * 1000);
    t.FieldByName("Note")->SetAsString(notes[i - 1]);
    t.Post();
  }
  t.Close();
}

void AddGrant(TPrivileges& p, const char* table, TObjectPrivilegeType type, const char* fields = "ALL") {
  auto& o = p.ObjectPrivileges.Add();
  o.ObjectName = table;
  o.PrivilegeType = type;
  o.Fields = fields;
}

// A filter reads the fields it names, and only those: a literal that spells a
// field's name reads nothing.
TEST_F(SecuredDb, FilterNeedsReadAccessToTheFieldsItNames) {
  {
    auto db = Admin();
    MakeWideTable(*db, "T");
    TSecurityManager* m = db->GetSecurityManager();
    m->AddGroup("clerks");
    m->AddUser("ann", "pw", "clerks");
    TPrivileges p;
    p.GroupName = "clerks";
    AddGrant(p, "T", opExecuteObj);
    AddGrant(p, "T", opReadData, "ID,A,Note");
    m->SetPrivileges(p, true);
  }
  struct Case {
    const char* filter;
    int code;
    int records;  // when accepted
  } cases[] = {
      {"Note = 'Salary'", 0, 1},
      {"Note = 'x Salary y'", 0, 1},
      {"Note LIKE '%Salary%'", 0, 2},
      {"Note = 'B' OR A = 20", 0, 1},
      {"ID > 1 AND Note <> 'Salary = 1'", 0, 2},
      {"Salary > 0", 10624, 0},
      {"salary > 0", 10624, 0},
      {"SALARY = 2000", 10624, 0},
      {"T.Salary > 0", 10624, 0},
      {"[Salary] > 0", 10624, 0},
      {"Note = 'Salary' AND Salary > 0", 10624, 0},
      {"ID > 0 OR Salary < 5", 10624, 0},
      {"UPPER(Note) = 'A' OR Salary IS NULL", 10624, 0},
      {"UPPER(CAST(Salary AS CHAR(10))) = '1000'", 10624, 0},
      {"B = 100", 10624, 0},
      {"A + B > 0", 10624, 0},
  };
  auto db = Connect("ann", "pw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    TQelTable t;
    t.SetDataBase(db.get());
    t.SetTableName("T");
    t.Open();
    t.SetFilterText(c.filter);
    EXPECT_EQ(CodeOf([&] { t.SetFiltered(true); }), c.code);
    if (c.code == 0) {
      EXPECT_EQ(t.GetRecordCount(), c.records);
    }
  }
}

// A group granted "Read data" on every table and "Update data" on fields A
// and B of one table T may change A and B of T only. A grant naming T hides
// the grants on every table from T, so the group also needs "Open object"
// on T to use it at all, and cannot read T's fields.
TEST_F(SecuredDb, FieldLimitedUpdateBesideReadOnEveryTable) {
  {
    auto db = Admin();
    MakeWideTable(*db, "T");
    MakeWideTable(*db, "U");
    TSecurityManager* m = db->GetSecurityManager();
    m->AddGroup("editors");
    m->AddUser("ed", "pw", "editors");
    TPrivileges p;
    p.GroupName = "editors";
    AddGrant(p, "ALL", opReadData);
    AddGrant(p, "ALL", opExecuteObj);
    AddGrant(p, "T", opExecuteObj);
    AddGrant(p, "T", opUpdateData, "A,B");
    m->SetPrivileges(p, true);
  }
  struct Case {
    const char* table;
    const char* field;
    bool write;
    int code;
  } cases[] = {
      {"T", "A", true, 0},      {"T", "B", true, 0},           {"T", "Salary", true, 10624},
      {"T", "ID", true, 10624}, {"T", "Note", true, 10624},    {"U", "A", true, 10624},
      {"U", "B", true, 10624},  {"U", "A", false, 0},          {"U", "Salary", false, 0},
      {"T", "A", false, 10624}, {"T", "Salary", false, 10624},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.field + (c.write ? " write" : " read"));
    const std::string before = Bytes();
    {
      auto db = Connect("ed", "pw");
      TQelTable t;
      t.SetDataBase(db.get());
      t.SetTableName(c.table);
      t.Open();
      const int code = CodeOf([&] {
        if (!c.write) {
          (void)t.FieldByName(c.field)->GetAsInteger();
          return;
        }
        t.Edit();
        t.FieldByName(c.field)->SetAsInteger(7);
        t.Post();
      });
      EXPECT_EQ(code, c.code);
      if (t.GetState() != dsBrowse) t.Cancel();
    }
    if (c.code != 0) {
      EXPECT_TRUE(Bytes() == before) << "file changed by a refused operation";
    }
  }
  // The accepted writes landed.
  auto db = Admin();
  TQelTable t;
  t.SetDataBase(db.get());
  t.SetTableName("T");
  t.Open();
  EXPECT_EQ(t.FieldByName("A")->GetAsInteger(), 7);
  EXPECT_EQ(t.FieldByName("B")->GetAsInteger(), 7);
  EXPECT_EQ(t.FieldByName("Salary")->GetAsInteger(), 1000);
}

// Deleting a group removes the group, its users and its privileges together:
// when any write of it fails, all of them are still there.
TEST_F(SecuredDb, DeleteGroupIsAllOrNothingWhenAWriteFails) {
  {
    auto db = Admin();
    MakeWideTable(*db, "T");
    TSecurityManager* m = db->GetSecurityManager();
    m->AddGroup("clerks");
    m->AddUser("ann", "pw", "clerks");
    m->AddUser("amy", "pw", "clerks");
    TPrivileges p;
    p.GroupName = "clerks";
    AddGrant(p, "T", opExecuteObj);
    AddGrant(p, "ALL", opReadData);
    p.SystemPrivileges.Add().PrivilegeType = spViewUsers;
    m->SetPrivileges(p, true);
  }
  for (int n = 1;; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    ASSERT_LT(n, 500) << "deleting the group never succeeded";
    int code = 0;
    {
      auto db = Admin();
      int writes = 0;
      os::ScopedFaultHook hook([&](const os::FaultPoint& p) {
        return (p.op == os::Op::Write || p.op == os::Op::Flush) && ++writes == n ? EIO : 0;
      });
      code = CodeOf([&] { db->GetSecurityManager()->DeleteGroup("clerks"); });
    }
    auto db = Admin();
    TSecurityManager* m = db->GetSecurityManager();
    std::vector<std::string> users;
    m->ListUserNames("", users);
    TPrivileges p;
    p.GroupName = "clerks";
    if (code == 0) {
      EXPECT_EQ(users, std::vector<std::string>{"administrator"});
      EXPECT_LT(m->GetGroupIDFromName("clerks"), 0);
      db.reset();
      EXPECT_EQ(CodeOf([&] { Connect("ann", "pw"); }), 10036);
      break;
    }
    EXPECT_GE(m->GetGroupIDFromName("clerks"), 0);
    EXPECT_EQ(users.size(), 3u);
    m->GetPrivileges(doTable, "*", p);
    EXPECT_EQ(p.ObjectPrivileges.Count(), 2);
    EXPECT_EQ(p.SystemPrivileges.Count(), 1);
    db.reset();
    EXPECT_EQ(CodeOf([&] { Connect("amy", "pw"); }), 0);
    ExpectSound();
  }
}

// Generators are objects of the database: creating one needs the create
// right on every object and deleting one the delete right; a refusal changes
// no byte of the file. Taking values needs neither.
TEST_F(SecuredDb, GeneratorsNeedTheCreateAndDeleteRights) {
  struct Case {
    const char* group;
    std::vector<TObjectPrivilegeType> grants;
    int create, remove;
  } cases[] = {
      {"nothing", {}, 10624, 10624},
      {"creators", {opCreateObj}, 0, 10624},
      {"deleters", {opDeleteObj}, 10624, 0},
      {"both", {opCreateObj, opDeleteObj}, 0, 0},
  };
  {
    auto db = Admin();
    db->CreateGenerator("gen", 1, 1);
    TSecurityManager* m = db->GetSecurityManager();
    for (const Case& c : cases) {
      m->AddGroup(c.group);
      m->AddUser(std::string(c.group) + "-u", "pw", c.group);
      TPrivileges p;
      p.GroupName = c.group;
      for (TObjectPrivilegeType g : c.grants) AddGrant(p, "ALL", g);
      m->SetPrivileges(p, true);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    auto db = Connect(std::string(c.group) + "-u", "pw");
    EXPECT_NO_THROW(db->GetGeneratorValue("gen"));
    const std::string before = Bytes();
    const std::string made = std::string("made-") + c.group;
    EXPECT_EQ(CodeOf([&] { db->CreateGenerator(made, 1, 1); }), c.create);
    if (c.create != 0) {
      EXPECT_EQ(Bytes(), before);
    }
    const std::string middle = Bytes();
    EXPECT_EQ(CodeOf([&] { db->DeleteGenerator(c.create == 0 ? made : "gen"); }), c.remove);
    if (c.remove != 0) {
      EXPECT_EQ(Bytes(), middle);
    }
    if (c.remove == 0 && c.create != 0) {
      // The administrator's generator went: put it back for the next user.
      Admin()->CreateGenerator("gen", 1, 1);
    }
  }
}

}  // namespace
}  // namespace qel::sectest
