// Ways around the privilege checks of a secured database, each closed: a
// connection whose logon was dropped, large-value fields, key searches over a
// field the user may not read, renames and creates onto the engine's own
// table names, removing the last administrator, and field values echoed in
// conversion errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/blobfields.h"
#include "platform/db/fielddefs.h"
#include "platform/db/fields.h"
#include "platform/rtl/streams.h"
#include "secured_db.h"
#include "security/qelsecurity.h"
#include "storage/qelcommon_errors.h"
#include "table/qeltable.h"
#include "tables/qeltablemgrunit_catalog.h"

namespace qel {
namespace {

using sectest::CodeOf;

// Runs f and returns the what() text of any std::exception it throws, or an empty string when f
// returns normally; any other kind of exception still propagates to the caller.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// One object-privilege row for MakeUser: the privilege type, a table name or "ALL", and a
// comma-separated field list or "ALL".
struct Grant {
  TObjectPrivilegeType type;
  const char* table;
  const char* fields;
};

// Each test starts from the secured database of the base fixture plus table T. The base TearDown
// still runs its own integrity check as check_user_.
class SecurityBypass : public sectest::SecuredDb {
 protected:
  void SetUp() override {
    // The base SetUp must run first: it creates the temporary folder and the secured file that
    // Admin connects to.
    SecuredDb::SetUp();
    auto admin = Admin();
    // The unqualified call finds this class's MakeTable, which hides the base one, so T gets the
    // Secret and Notes columns. The administrator connection closes when SetUp returns.
    MakeTable(*admin, "T");
  }

  // T(ID integer, Name string 20, Secret string 20, Notes memo), indexes on
  // the three scalar fields; rows (i, "n<i>", "s<i>", "memo<i>"), i = 1..3.
  static void MakeTable(TQelDataBase& db, const std::string& name) {
    TQelTable t;
    t.SetDataBase(&db);
    t.SetTableName(name);
    t.FieldDefs().Add("ID", ftInteger, 0, true);
    t.FieldDefs().Add("Name", ftString, 20);
    t.FieldDefs().Add("Secret", ftString, 20);
    t.FieldDefs().Add("Notes", ftMemo, 0);
    t.IndexDefs().Add("ixID", "ID", {ixPrimary, ixUnique});
    // The index over Secret lets the key-search test position by a field the user may not read.
    // ixName is the readable control.
    t.IndexDefs().Add("ixSecret", "Secret", {});
    t.IndexDefs().Add("ixName", "Name", {});
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= 3; ++i) {
      t.Insert();
      t.FieldByName("ID")->SetAsInteger(i);
      t.FieldByName("Name")->SetAsString("n" + std::to_string(i));
      t.FieldByName("Secret")->SetAsString("s" + std::to_string(i));
      t.FieldByName("Notes")->SetAsString("memo" + std::to_string(i));
      t.Post();
    }
    t.Close();
  }

  // Group `group` with exactly `grants`, and its member `user` (password "pw").
  void MakeUser(const std::string& group, const std::string& user, const std::vector<Grant>& grants) {
    // The administrator connection lives only for this call, so the group, the user and the grants
    // are all written before the test connects as that user.
    auto db = Admin();
    TSecurityManager* m = db->GetSecurityManager();
    m->AddGroup(group);
    m->AddUser(user, "pw", group);
    TPrivileges p;
    p.GroupName = group;
    for (const Grant& g : grants) {
      // Each Grant becomes one TObjectPrivilege of the group. All of them are handed to
      // SetPrivileges in a single call.
      TObjectPrivilege& o = p.ObjectPrivileges.Add();
      o.ObjectName = g.table;
      o.PrivilegeType = g.type;
      o.Fields = g.fields;
    }
    m->SetPrivileges(p, true);
  }

  // This hides the base ExpectSound without overriding it. It runs only where a test calls it, as
  // the default administrator on an exclusive connection, and counts findings without printing
  // them.
  void ExpectSound() {
    auto db = Admin(true);
    EXPECT_TRUE(db->CheckDatabase().empty());
  }

  // Attaches, names and opens in one step, so a refused Open can be caught inside CodeOf.
  static void OpenT(TQelTable& t, TQelDataBase& db, const std::string& table) {
    t.SetDataBase(&db);
    t.SetTableName(table);
    t.Open();
  }
};

// ---- A dropped logon leaves no unchecked connection

TEST_F(SecurityBypass, DroppedLogonRefusesEveryTableAccess) {
  // ann may open and read all of T; bob has no grants and serves as the target of the failed
  // logon.
  MakeUser("readers", "ann", {{opExecuteObj, "T", "ALL"}, {opReadData, "T", "ALL"}});
  MakeUser("others", "bob", {});
  struct Case {
    const char* what;
    std::function<void(TSecurityManager&)> drop;
  } cases[] = {
      {"Logoff", [](TSecurityManager& m) { m.Logoff(); }},
      {"failed logon of another user",
       [](TSecurityManager& m) {
         // A wrong password for another user must fail with 10036. The case then checks that this
         // failure also drops ann's rights on the connection.
         EXPECT_EQ(CodeOf([&] { m.Logon("bob", "wrong", "s.qel", kDefaultAdministratorPassword); }), 10036);
       }},
      {"failed logon as administrator",
       [](TSecurityManager& m) {
         EXPECT_EQ(CodeOf([&] { m.Logon("administrator", "wrong", "s.qel", "wrong"); }), 10036);
       }},
      {"Close", [](TSecurityManager& m) { m.Close(); }},
  };
  // The snapshot is compared after all four cases to show that none of the refused accesses wrote
  // to the file.
  const std::string before = Bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uses a fresh connection, so every drop starts from a logged-on ann with T
    // readable.
    auto db = Connect("ann", "pw");
    TQelTable held;
    OpenT(held, *db, "T");  // allowed while logged on
    EXPECT_EQ(held.FieldByName("Name")->GetAsString(), "n1");
    c.drop(*db->GetSecurityManager());
    // A dataset opened before the drop is refused on its next read, with the same 10624 as a new
    // Open.
    EXPECT_EQ(CodeOf([&] { (void)held.FieldByName("Name")->GetAsString(); }), 10624);
    // Security stays active with an empty system-privilege mask instead of leaving the connection
    // unchecked.
    EXPECT_TRUE(db->SecurityActive());
    EXPECT_EQ(db->GetSystemPrivilegeMask(), 0);
    TQelTable t;
    EXPECT_EQ(CodeOf([&] { OpenT(t, *db, "T"); }), 10624);
    TQelTable users;
    EXPECT_EQ(CodeOf([&] { OpenT(users, *db, kSecUsersTable); }), 10624);
    TQelTable created;
    created.SetDataBase(db.get());
    created.SetTableName("U");
    created.FieldDefs().Add("A", ftInteger);
    EXPECT_EQ(CodeOf([&] { created.CreateTable(); }), 10624);
    // After Close the connection reports no manager (see
    // ClosedManagerCannotBeReopenedOnOtherTables), so the manager calls are checked only in the
    // other three cases.
    if (TSecurityManager* m = db->GetSecurityManager()) {
      EXPECT_EQ(CodeOf([&] { m->ChangeGroup("ann", kAdministratorsGroup); }), 10624);
      EXPECT_EQ(CodeOf([&] { m->AddUser("eve", "pw", kAdministratorsGroup); }), 10624);
    }
  }
  EXPECT_TRUE(Bytes() == before) << "a refused access changed the file";
  auto db = Connect("ann", "pw");
  // After all the drops, ann has still not been raised to the administrators group.
  EXPECT_FALSE(db->GetSecurityManager()->IsAdministrator());
}

TEST_F(SecurityBypass, NewLogonAfterLogoffGetsItsOwnPrivileges) {
  MakeUser("readers", "ann", {{opExecuteObj, "T", "ALL"}, {opReadData, "T", "ALL"}});
  MakeUser("others", "bob", {});
  auto db = Connect("bob", "pw");
  TSecurityManager& m = *db->GetSecurityManager();
  m.Logoff();
  // On the same connection, the new logon as ann gets ann's read right on T.
  m.Logon("ann", "pw", "s.qel", kDefaultAdministratorPassword);
  TQelTable t;
  OpenT(t, *db, "T");
  EXPECT_EQ(t.FieldByName("Secret")->GetAsString(), "s1");
  t.Close();
  // A second Logon without Logoff replaces ann's rights with bob's, so reopening T is refused.
  m.Logon("bob", "pw", "s.qel", kDefaultAdministratorPassword);
  EXPECT_EQ(CodeOf([&] { OpenT(t, *db, "T"); }), 10624);
}

TEST_F(SecurityBypass, ClosedManagerCannotBeReopenedOnOtherTables) {
  MakeUser("readers", "ann", {{opExecuteObj, "T", "ALL"}, {opReadData, "T", "ALL"}});
  auto db = Connect("ann", "pw");
  TSecurityManager* m = db->GetSecurityManager();
  // own keeps a catalog handle to T alive, so its pointer can be passed back to Open after Close.
  std::unique_ptr<TCatalogTable> own = db->OpenTable("T");
  TCatalogTable* t = own.get();
  m->Close();
  // Close detaches the manager from the connection, but m still points at the object, so the test
  // can call Open on it.
  EXPECT_EQ(db->GetSecurityManager(), nullptr);
  // Reopening the closed manager over already-open tables is refused, and the manager stays
  // closed.
  EXPECT_EQ(CodeOf([&] { m->Open(db.get(), t, t, t, t, t); }), 10624);
  EXPECT_FALSE(m->IsOpen());
  EXPECT_EQ(CodeOf([&] { db->OpenTable(kSecUsersTable); }), 10624);
}

// ---- Large-value fields follow the field privileges

TEST_F(SecurityBypass, MemoFieldNeedsFieldPrivileges) {
  // ann may read ID and Name and may update Name only; the memo field Notes is in neither list.
  MakeUser("rd", "ann",
           {{opExecuteObj, "T", "ALL"}, {opReadData, "T", "ID,Name"}, {opUpdateData, "T", "Name"}});
  const std::string before = Bytes();
  struct Case {
    const char* what;
    std::function<void(TQelTable&)> op;
  } cases[] = {
      {"GetAsString", [](TQelTable& t) { (void)t.FieldByName("Notes")->GetAsString(); }},
      {"GetAsVariant", [](TQelTable& t) { (void)t.FieldByName("Notes")->GetAsVariant(); }},
      {"read stream", [](TQelTable& t) { auto s = t.CreateBlobStream(t.FieldByName("Notes"), bmRead); }},
      {"SaveToStream",
       [](TQelTable& t) {
         TMemoryStream out;
         dynamic_cast<TBlobField*>(t.FieldByName("Notes"))->SaveToStream(out);
       }},
      {"SetAsString and Post",
       [](TQelTable& t) {
         t.Edit();
         t.FieldByName("Notes")->SetAsString("x");
         t.Post();
       }},
      {"write stream and Post",
       [](TQelTable& t) {
         t.Edit();
         {
           // The inner block ends the write stream before Post is called.
           auto s = t.CreateBlobStream(t.FieldByName("Notes"), bmWrite);
           s->Write("xyz", 3);
         }
         t.Post();
       }},
      {"read-write stream",
       [](TQelTable& t) {
         t.Edit();
         auto s = t.CreateBlobStream(t.FieldByName("Notes"), bmReadWrite);
       }},
  };
  auto db = Connect("ann", "pw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQelTable t;
    OpenT(t, *db, "T");
    // Every read or write route into Notes, whether value, variant or stream, must fail with
    // 10624.
    EXPECT_EQ(CodeOf([&] { c.op(t); }), 10624);
    // Discards any edit a write case started, before t is destroyed.
    t.Cancel();
  }
  // The readable, writable field in the same position works.
  TQelTable t;
  OpenT(t, *db, "T");
  t.Edit();
  t.FieldByName("Name")->SetAsString("renamed");
  t.Post();
  EXPECT_EQ(t.FieldByName("Name")->GetAsString(), "renamed");
  t.Close();
  db.reset();
  EXPECT_TRUE(Bytes() != before);
  auto admin = Admin();
  TQelTable a;
  OpenT(a, *admin, "T");
  EXPECT_EQ(a.FieldByName("Notes")->GetAsString(), "memo1");
  EXPECT_EQ(a.GetRecordCount(), 3);
  a.Close();
  admin.reset();
  ExpectSound();
}

TEST_F(SecurityBypass, MemoFieldWithItsPrivilegesReadsAndWrites) {
  // ann may both read and update Notes, but Secret is outside her read list.
  MakeUser("wr", "ann",
           {{opExecuteObj, "T", "ALL"}, {opReadData, "T", "ID,Notes"}, {opUpdateData, "T", "Notes"}});
  {
    auto db = Connect("ann", "pw");
    TQelTable t;
    OpenT(t, *db, "T");
    EXPECT_EQ(t.FieldByName("Notes")->GetAsString(), "memo1");
    t.Edit();
    {
      // Row 1 gets "streamed" through a write stream; after Next, row 2 gets "set" through
      // SetAsString.
      auto s = t.CreateBlobStream(t.FieldByName("Notes"), bmWrite);
      s->Write("streamed", 8);
    }
    t.Post();
    t.Next();
    t.Edit();
    t.FieldByName("Notes")->SetAsString("set");
    t.Post();
    EXPECT_EQ(CodeOf([&] { (void)t.FieldByName("Secret")->GetAsString(); }), 10624);
  }
  // Write-only: the user may replace the value without reading the stored one.
  MakeUser("wo", "bob", {{opExecuteObj, "T", "ALL"}, {opReadData, "T", "ID"}, {opUpdateData, "T", "Notes"}});
  {
    auto db = Connect("bob", "pw");
    TQelTable t;
    OpenT(t, *db, "T");
    t.Last();
    t.Edit();
    t.FieldByName("Notes")->SetAsString("blind");
    t.Post();
    EXPECT_EQ(CodeOf([&] { (void)t.FieldByName("Notes")->GetAsString(); }), 10624);
  }
  auto admin = Admin();
  TQelTable a;
  OpenT(a, *admin, "T");
  std::vector<std::string> notes;
  for (a.First(); !a.GetEOF(); a.Next()) notes.push_back(a.FieldByName("Notes")->GetAsString());
  // The rows in order carry the three writes made through the two users: stream, setter and blind
  // write.
  EXPECT_EQ(notes, (std::vector<std::string>{"streamed", "set", "blind"}));
  a.Close();
  admin.reset();
  ExpectSound();
}

// ---- Key searches over a field the user may not read

TEST_F(SecurityBypass, KeySearchesOverUnreadableFieldAreRefused) {
  // ann may read ID and Name but not Secret.
  MakeUser("rd", "ann", {{opExecuteObj, "T", "ALL"}, {opReadData, "T", "ID,Name"}});
  auto db = Connect("ann", "pw");
  struct Case {
    const char* what;
    const char* index;  // selected by name; field names when it contains no "ix"
    std::function<void(TQelTable&, const TVariant&)> op;
  } searches[] = {
      {"FindKey", "", [](TQelTable& t, const TVariant& v) { t.FindKey({v}); }},
      {"FindNearest", "", [](TQelTable& t, const TVariant& v) { t.FindNearest({v}); }},
      {"GotoKey", "",
       [](TQelTable& t, const TVariant& v) {
         t.SetKey();
         // GetIndexField(0) names the first field of the selected index, so the key buffer gets
         // Secret or Name depending on the selection.
         t.FieldByName(t.GetIndexField(0))->SetAsVariant(v);
         t.GotoKey();
       }},
      {"GotoNearest", "",
       [](TQelTable& t, const TVariant& v) {
         t.SetKey();
         t.FieldByName(t.GetIndexField(0))->SetAsVariant(v);
         t.GotoNearest();
       }},
      {"SetRange", "", [](TQelTable& t, const TVariant& v) { t.SetRange({v}, {v}); }},
      {"SetRangeStart and ApplyRange", "",
       [](TQelTable& t, const TVariant& v) {
         t.SetRangeStart();
         t.FieldByName(t.GetIndexField(0))->SetAsVariant(v);
         t.ApplyRange();
       }},
  };
  // A way of choosing the index, a key value for it, and the code every search must give: 10624
  // over Secret, 0 over Name.
  struct Selection {
    const char* what;
    std::function<void(TQelTable&)> select;
    TVariant value;
    int code;
  } selections[] = {
      {"IndexName ixSecret", [](TQelTable& t) { t.SetIndexName("ixSecret"); }, TVariant(std::string("s2")),
       10624},
      {"IndexFieldNames Secret", [](TQelTable& t) { t.SetIndexFieldNames("Secret"); },
       TVariant(std::string("s2")), 10624},
      {"IndexName ixName", [](TQelTable& t) { t.SetIndexName("ixName"); }, TVariant(std::string("n2")), 0},
  };
  for (const Selection& s : selections) {
    for (const Case& c : searches) {
      SCOPED_TRACE(std::string(s.what) + " / " + c.what);
      TQelTable t;
      OpenT(t, *db, "T");
      s.select(t);  // choosing the order is allowed
      EXPECT_EQ(CodeOf([&] { c.op(t, s.value); }), s.code);
      // Only the allowed searches are checked for position. "n2" is the Name of row 2, so the
      // cursor must land on ID 2.
      if (s.code == 0) {
        EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 2);
      }
    }
  }
  // Walking in the order of the index over the unreadable field stays allowed.
  TQelTable t;
  OpenT(t, *db, "T");
  t.SetIndexName("ixSecret");
  std::vector<int> ids;
  for (t.First(); !t.GetEOF(); t.Next()) ids.push_back(t.FieldByName("ID")->GetAsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
}

// ---- The engine's own table names

TEST_F(SecurityBypass, RenameAndCreateOntoEngineTableNamesAreRefused) {
  // ann holds execute, alter and create rights on every object, so only the name rule can refuse
  // her.
  MakeUser("alt", "ann",
           {{opExecuteObj, "ALL", "ALL"}, {opAlterObj, "ALL", "ALL"}, {opCreateObj, "ALL", "ALL"}});
  const std::string before = Bytes();
  const char* targets[] = {"$SYSTBL_SECUSERS",   "$SYSTBL_SECGROUPS",   "$SYSTBL_SECOBJPRIV",
                           "$SYSTBL_SECSYSPRIV", "$SYSTBL_OBJECTIDREF", "$SYSTBL_INTGENERATOR",
                           "$MSTRTBLUSER",       "$MSTRTBLSYSTEM",      "$systbl_secusers",
                           "$ANYTHING"};
  // The same targets are tried as the administrator and as ann, each on its own exclusive
  // connection.
  for (const bool administrator : {true, false}) {
    for (const char* target : targets) {
      SCOPED_TRACE(std::string(administrator ? "administrator / " : "ann / ") + target);
      auto db = administrator ? Admin(true) : Connect("ann", "pw", true);
      const int rename = CodeOf([&] { db->RenameTable("T", target); });
      // Either refusal code is accepted for a rename onto an engine name, including the lower-case
      // spelling and "$ANYTHING".
      EXPECT_TRUE(rename == 13060 || rename == 10041) << rename;
      TQelTable t;
      t.SetDataBase(db.get());
      t.SetTableName(target);
      t.FieldDefs().Add("A", ftInteger);
      // For "$ANYTHING" only the rename is checked; no table is created under that name.
      if (std::string(target) != "$ANYTHING") {
        const int create = CodeOf([&] { t.CreateTable(); });
        EXPECT_TRUE(create == 13060 || create == 10041) << create;
      }
      // T survives every refused rename under its old name.
      EXPECT_TRUE(db->TableExists("T"));
    }
  }
  // The engine's tables are not renamed away either.
  {
    auto db = Admin(true);
    for (const char* source : {"$SYSTBL_SECUSERS", "$SYSTBL_OBJECTIDREF"}) {
      SCOPED_TRACE(source);
      // Renaming the engine's own tables to an ordinary name is refused with 10041.
      EXPECT_EQ(CodeOf([&] { db->RenameTable(source, "Plain"); }), 10041);
    }
  }
  EXPECT_TRUE(Bytes() == before) << "a refused rename or create changed the file";
  ExpectSound();
  // An ordinary rename still works.
  {
    auto db = Connect("ann", "pw", true);
    // With no engine name involved, ann's alter right is enough. The base TearDown then checks the
    // file again.
    db->RenameTable("T", "T2");
  }
  ExpectSound();
}

// ---- The last administrator

TEST_F(SecurityBypass, LastAdministratorCannotBeRemoved) {
  auto db = Admin();
  TSecurityManager* m = db->GetSecurityManager();
  m->AddGroup("gx");
  // The snapshot is taken after AddGroup, so only the two refused operations are compared against
  // it.
  const std::string before = Bytes();
  // While administrator is the only member of the administrators group, both deleting and moving
  // the user fail with 10124.
  EXPECT_EQ(CodeOf([&] { m->DeleteUser("administrator"); }), 10124);
  EXPECT_EQ(CodeOf([&] { m->ChangeGroup("administrator", "gx"); }), 10124);
  EXPECT_TRUE(Bytes() == before);
  // With a second member either may go, but not both.
  m->AddUser("boss", "bosspw", kAdministratorsGroup);
  // Moving boss out is allowed because administrator is still a member. Moving boss back leaves
  // two members.
  m->ChangeGroup("boss", "gx");
  m->ChangeGroup("boss", kAdministratorsGroup);
  m->DeleteUser("administrator");
  // With administrator deleted, boss is the last member, so both routes fail again.
  EXPECT_EQ(CodeOf([&] { m->DeleteUser("boss"); }), 10124);
  // The upper-case spelling gets the same 10124, so it reaches the same last-administrator rule.
  EXPECT_EQ(CodeOf([&] { m->ChangeGroup("BOSS", "gx"); }), 10124);
  db.reset();
  // boss can log on, so the file still has a working administrator.
  EXPECT_EQ(CodeOf([&] { Connect("boss", "bosspw"); }), 0);
  EXPECT_EQ(CodeOf([&] { Admin(); }), 10036);  // the first-logon path stays closed
  check_user_ = "boss";  // the integrity check at the end runs as the remaining administrator
  admin_password_ = "bosspw";
}

// ---- A new logon on the connection: datasets opened under the earlier one
// keep no rights of it

TEST_F(SecurityBypass, DatasetsOpenedUnderAnEarlierLogonRefuseAccess) {
  // ann may read ID and Name and update Name; bob may read and update every field of every object.
  MakeUser("rd", "ann",
           {{opExecuteObj, "T", "ALL"}, {opReadData, "T", "ID,Name"}, {opUpdateData, "T", "Name"}});
  MakeUser("full", "bob",
           {{opExecuteObj, "ALL", "ALL"}, {opReadData, "ALL", "ALL"}, {opUpdateData, "ALL", "ALL"}});
  {
    auto db = Connect("bob", "pw");
    TQelTable t;
    OpenT(t, *db, "T");
    ASSERT_EQ(t.FieldByName("Secret")->GetAsString(), "s1");
    // The new logon on bob's connection replaces bob's rights while t stays open.
    db->GetSecurityManager()->Logon("ann", "pw", "s.qel", kDefaultAdministratorPassword);
    ASSERT_EQ(db->GetLogonUserName(), "ann");
    EXPECT_EQ(CodeOf([&] { (void)t.FieldByName("Secret")->GetAsString(); }), 10624);
    // t keeps no rights at all, not even on Name, which ann herself may read.
    EXPECT_EQ(CodeOf([&] { (void)t.FieldByName("Name")->GetAsString(); }), 10624);
    EXPECT_EQ(CodeOf([&] {
                t.Edit();
                t.FieldByName("Secret")->SetAsString("by-ann");
                t.Post();
              }),
              10624);
    // The refused edit may leave t in edit state; Cancel returns it to browse before Close.
    if (t.GetState() != dsBrowse) t.Cancel();
    t.Close();
    OpenT(t, *db, "T");  // reopened: ann's own rights
    EXPECT_EQ(t.FieldByName("Name")->GetAsString(), "n1");
    EXPECT_EQ(CodeOf([&] { (void)t.FieldByName("Secret")->GetAsString(); }), 10624);
  }
  {
    auto db = Admin();
    TQelTable users;
    OpenT(users, *db, kSecUsersTable);
    // The group ID is read while still logged on as administrator and used after the logon as ann.
    const int adminGroup = db->GetSecurityManager()->GetGroupIDFromName(kAdministratorsGroup);
    db->GetSecurityManager()->Logon("ann", "pw", "s.qel", kDefaultAdministratorPassword);
    // The users table opened by the administrator cannot be used under ann's logon to move ann
    // into the administrators group.
    EXPECT_EQ(CodeOf([&] {
                users.Locate("UserName", TVariant(std::string("ann")), {});
                users.Edit();
                users.FieldByName("GroupID")->SetAsInteger(adminGroup);
                users.Post();
              }),
              10624);
    if (users.GetState() != dsBrowse) users.Cancel();
  }
  // Neither refused write changed ann's group or the value of Secret.
  EXPECT_FALSE(Connect("ann", "pw")->GetSecurityManager()->IsAdministrator());
  auto admin = Admin();
  TQelTable a;
  OpenT(a, *admin, "T");
  EXPECT_EQ(a.FieldByName("Secret")->GetAsString(), "s1");
}

// ---- Error texts name the field, never carry the value

TEST_F(SecurityBypass, ConversionErrorsNameTheFieldNotTheValue) {
  const std::string secret = "CardNo4111111111111111";
  auto db = Admin();
  TQelTable t;
  t.SetDataBase(db.get());
  t.SetTableName("K");
  t.FieldDefs().Add("I", ftInteger);
  t.FieldDefs().Add("F", ftFloat);
  t.FieldDefs().Add("B", ftBoolean);
  t.FieldDefs().Add("D", ftDateTime);
  t.FieldDefs().Add("R", ftInteger);
  t.CreateTable();
  t.Open();
  // R only accepts 1 to 10, so setting 4111111 fails the range check instead of a conversion.
  dynamic_cast<TIntegerField*>(t.FieldByName("R"))->SetMinValue(1);
  dynamic_cast<TIntegerField*>(t.FieldByName("R"))->SetMaxValue(10);
  // The setters act on an inserted record, which Cancel discards at the end.
  t.Insert();
  struct Case {
    const char* field;
    bool namesField;  // the variant conversions name neither field nor value
    std::function<void(TField*)> set;
  } cases[] = {
      {"I", true, [&](TField* f) { f->SetAsString(secret); }},
      {"F", true, [&](TField* f) { f->SetAsString(secret); }},
      {"B", true, [&](TField* f) { f->SetAsString(secret); }},
      {"D", true, [&](TField* f) { f->SetAsString(secret); }},
      {"I", false, [&](TField* f) { f->SetAsVariant(TVariant(secret)); }},
      {"F", false, [&](TField* f) { f->SetAsVariant(TVariant(secret)); }},
      {"D", false, [&](TField* f) { f->SetAsVariant(TVariant(secret)); }},
      {"R", true, [&](TField* f) { f->SetAsInteger(4111111); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string text = MessageOf([&] { c.set(t.FieldByName(c.field)); });
    // Each case must throw a std::exception; MessageOf returns an empty string otherwise.
    ASSERT_FALSE(text.empty());
    // "4111111" occurs both in the string and in the integer given to R, so one search covers
    // every case.
    EXPECT_EQ(text.find("4111111"), std::string::npos) << text;
    if (c.namesField) {
      // The field name must appear in single quotes, as in 'I'.
      EXPECT_NE(text.find(std::string("'") + c.field + "'"), std::string::npos) << text;
    }
  }
  t.Cancel();
}

}  // namespace
}  // namespace qel
