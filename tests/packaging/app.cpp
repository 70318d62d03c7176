// The install check's application: built outside the tree against the
// installed engine (pkg-config or find_package), including only qelengine.h.
// It creates a database, a table from field and index definitions, appends
// and edits rows, finds them by key and by range, filters them, and reads
// them back after reopening, and catches an engine error by its type. Exits 0 when every result is the
// expected one.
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
  } catch (const EQelDatabaseError& e) {
    std::fprintf(stderr, "app: error %d: %s\n", e.GetErrorCode(), e.what());
    return 1;
  }
  if (failures == 0) std::printf("app: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
