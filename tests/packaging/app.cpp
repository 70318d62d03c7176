// The install check's application: built outside the tree against the
// installed engine (pkg-config or find_package), including only qelengine.h.
// It creates a database, a table from field and index definitions, appends
// and edits rows, finds them by key and by range, filters them, and reads
// them back after reopening, and catches an engine error by its type. Then,
// beside that file, it creates a secured database and, through the security
// manager, a group holding only the open and read privileges on one table and
// a user in it; connected as that user it reads the table and is refused a write and
// the other table with 10624. Exits 0 when every result is the expected one.
//
//   app <database file>
#include <qelengine.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "app: %s\n", what);
    ++failures;
  }
}

std::vector<int> Ids(qel::TQelTable& t) {
  std::vector<int> ids;
  for (t.First(); !t.GetEOF(); t.Next()) ids.push_back(t.FieldByName("ID")->GetAsInteger());
  return ids;
}

// The code of the EQelDatabaseError `f` raises; 0 when it raises none.
template <class F>
int CodeOf(F&& f) {
  try {
    f();
  } catch (const qel::EQelDatabaseError& e) {
    return e.GetErrorCode();
  }
  return 0;
}

// Connects `db` to the secured database `path` as `user`; the administrator
// password setting is `adminPassword`.
void Logon(qel::TQelDataBase& db, const std::string& path, const std::string& user,
           const std::string& password, const std::string& masterKey, const std::string& adminPassword) {
  db.SetDataBaseName(path);
  db.SetAdministratorPassword(adminPassword);
  db.BeforeLogin = [=](qel::TObject*, std::string& u, std::string& p, std::string& k) {
    u = user;
    p = password;
    k = masterKey;
  };
  db.Open();
}

void CreateTable(qel::TQelDataBase& db, const std::string& name, int rows) {
  using namespace qel;
  TQelTable t;
  t.SetDataBase(&db);
  t.SetTableName(name);
  t.FieldDefs().Add("ID", ftInteger, 0, true);
  t.FieldDefs().Add("Name", ftString, 20);
  t.IndexDefs().Add("ixID", "ID", {ixPrimary, ixUnique});
  t.CreateTable();
  t.Open();
  for (int i = 1; i <= rows; ++i) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(i);
    t.FieldByName("Name")->SetAsString(name + std::to_string(i));
    t.Post();
  }
  t.Close();
}

// Users, groups and privileges through the public API.
void SecuredChecks(const std::string& path) {
  using namespace qel;
  const std::string key = "install-check-key";
  const std::string adminPassword = "install-admin";
  {
    TQelDataBase db;
    db.SetDataBaseName(path);
    db.SetEnforceSecurity(true);
    db.SetMasterKey(key);
    db.CreateDatabase();
  }
  {
    TQelDataBase db;
    Logon(db, path, kAdministratorUser, adminPassword, key, adminPassword);
    TSecurityManager* m = db.GetSecurityManager();
    Expect(m != nullptr && m->IsAdministrator(), "the administrator's security manager");
    if (m == nullptr) return;
    CreateTable(db, "stock", 3);
    CreateTable(db, "ledger", 2);
    m->AddGroup("clerks");
    TPrivileges p;
    p.GroupName = "clerks";
    // Opening a table needs opExecuteObj, reading its fields opReadData.
    for (TObjectPrivilegeType type : {opExecuteObj, opReadData}) {
      TObjectPrivilege& o = p.ObjectPrivileges.Add();
      o.ObjectType = doTable;
      o.ObjectName = "stock";
      o.PrivilegeType = type;
    }
    m->SetPrivileges(p, true);
    m->AddUser("ann", "ann-password", "clerks");
    std::vector<std::string> users;
    m->ListUserNames("clerks", users);
    Expect(users == std::vector<std::string>{"ann"}, "ann is the one member of clerks");
    std::string group;
    Expect(m->GetUserGroupName("ann", group) && group == "clerks", "ann's group is clerks");
    db.Close();
  }
  {
    TQelDataBase db;
    Logon(db, path, "ann", "ann-password", key, adminPassword);
    Expect(db.GetLogonUserName() == "ann", "logged on as ann");
    TSecurityManager* m = db.GetSecurityManager();
    Expect(m != nullptr && !m->IsAdministrator(), "ann is no administrator");
    Expect(m != nullptr && m->CheckIfLogonHasObjectPrivilege(doTable, "stock", opReadData) &&
               !m->CheckIfLogonHasObjectPrivilege(doTable, "stock", opUpdateData),
           "ann may read stock, not update it");
    TQelTable t;
    t.SetDataBase(&db);
    t.SetTableName("stock");
    t.Open();
    Expect(t.FindKey({TVariant::FromInteger(2)}) && t.FieldByName("Name")->GetAsString() == "stock2",
           "ann reads stock");
    const int write = CodeOf([&] {
      t.Edit();
      t.FieldByName("Name")->SetAsString("changed");
      t.Post();
    });
    Expect(write == kErrNoPrivilege, "ann's write to stock is refused with 10624");
    if (t.GetState() != dsBrowse) t.Cancel();
    Expect(t.FindKey({TVariant::FromInteger(2)}) && t.FieldByName("Name")->GetAsString() == "stock2",
           "the refused write changed nothing");
    t.Close();
    TQelTable other;
    other.SetDataBase(&db);
    other.SetTableName("ledger");
    Expect(CodeOf([&] { other.Open(); }) == kErrNoPrivilege, "ann may not open ledger");
    Expect(CodeOf([&] { m->AddUser("bob", "bob-password", "clerks"); }) == kErrNoPrivilege,
           "ann may not add users");
    db.Close();
  }
  TQelDataBase db;
  Logon(db, path, kAdministratorUser, adminPassword, key, adminPassword);
  TQelTable t;
  t.SetDataBase(&db);
  t.SetTableName("stock");
  t.Open();
  Expect(t.FindKey({TVariant::FromInteger(2)}) && t.FieldByName("Name")->GetAsString() == "stock2",
         "stock unchanged after reconnecting");
  t.Close();
  Expect(db.CheckDatabase().empty(), "integrity check of the secured database without findings");
  db.Close();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qel;
  if (argc != 2) {
    std::fprintf(stderr, "usage: app <database file>\n");
    return 2;
  }
  try {
    TQelDataBase db;
    db.SetDataBaseName(argv[1]);
    db.CreateDatabase();
    db.Open();
    TQelTable t;
    t.SetDataBase(&db);
    t.SetTableName("items");
    t.FieldDefs().Add("ID", ftInteger, 0, true);
    t.FieldDefs().Add("Name", ftString, 20);
    t.FieldDefs().Add("Qty", ftInteger);
    t.IndexDefs().Add("ixID", "ID", {ixPrimary, ixUnique});
    t.IndexDefs().Add("ixQty", "Qty", {});
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= 20; ++i) {
      t.Append();
      t.FieldByName("ID")->SetAsInteger(i);
      t.FieldByName("Name")->SetAsString("item" + std::to_string(i));
      t.FieldByName("Qty")->SetAsInteger(i % 5);
      t.Post();
    }
    Expect(t.GetRecordCount() == 20, "20 rows after appending");
    Expect(t.FindKey({TVariant::FromInteger(7)}), "FindKey 7");
    t.Edit();
    t.FieldByName("Name")->SetAsString("seven");
    t.Post();
    Expect(!t.FindKey({TVariant::FromInteger(21)}), "FindKey 21 finds nothing");

    t.SetIndexName("ixQty");
    t.SetRange({TVariant::FromInteger(4)}, {TVariant::FromInteger(4)});
    Expect(Ids(t) == std::vector<int>{4, 9, 14, 19}, "range Qty 4..4");
    t.CancelRange();

    t.SetIndexName("ixID");
    t.SetFilterText("Qty = 0 AND ID > 5");
    t.SetFiltered(true);
    Expect(Ids(t) == std::vector<int>{10, 15, 20}, "filter Qty = 0 AND ID > 5");
    t.SetFiltered(false);
    t.Close();
    db.Close();

    db.Open();
    t.Open();
    Expect(t.GetRecordCount() == 20, "20 rows after reopening");
    Expect(t.FindKey({TVariant::FromInteger(7)}) && t.FieldByName("Name")->GetAsString() == "seven",
           "the edit survives reopening");
    t.Close();

    // An error raised inside the library reaches the application with its
    // type: caught as EQelDatabaseError, with its code.
    int code = 0;
    try {
      db.SetExclusive(true);  // settable only while disconnected
    } catch (const EQelDatabaseError& e) {
      code = e.GetErrorCode();
    } catch (...) {
      code = -1;
    }
    Expect(code == kErrConnected, "EQelDatabaseError 10120 caught by type");
    Expect(db.CheckDatabase().empty(), "integrity check without findings");
    db.Close();

    std::string secured = argv[1];
    if (secured.size() > 4 && secured.compare(secured.size() - 4, 4, ".qel") == 0)
      secured.resize(secured.size() - 4);
    SecuredChecks(secured + "_secured.qel");
  } catch (const EQelDatabaseError& e) {
    std::fprintf(stderr, "app: error %d: %s\n", e.GetErrorCode(), e.what());
    return 1;
  }
  if (failures == 0) std::printf("app: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
