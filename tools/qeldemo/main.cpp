// qeldemo: the engine on a real database file through the table component.
// It creates the database (replacing one of that name), creates a table from
// field and index definitions, appends rows in a transaction, edits one,
// finds rows by key, shows a range and a filter, reopens the database and
// reads the rows back, runs the integrity check and shows a refused input.
//
//   qeldemo [database file]     (default: <temp folder>/qeldemo/demo.qel)
#include <cstdio>
#include <filesystem>
#include <string>

#include "qelengine.h"

using namespace qel;

namespace {

struct Person {
  const char* name;
  const char* city;
  int born;
};

const Person kPeople[] = {
    {"Ada Lovelace", "London", 1815},       {"Grace Hopper", "New York", 1906},
    {"Rosalind Franklin", "London", 1920},  {"Emmy Noether", "Erlangen", 1882},
    {"Alan Turing", "London", 1912},        {"Edsger Dijkstra", "Rotterdam", 1930},
    {"Sofia Kovalevskaya", "Moscow", 1850}, {"Barbara Liskov", "Los Angeles", 1939},
};

void PrintRow(TQelTable& t) {
  std::printf("  %3d  %-20s %-12s %d\n", t.FieldByName("ID")->GetAsInteger(),
              t.FieldByName("Name")->GetAsString().c_str(), t.FieldByName("City")->GetAsString().c_str(),
              t.FieldByName("Born")->GetAsInteger());
}

void PrintAll(TQelTable& t, const char* title) {
  std::printf("%s (%d rows):\n", title, t.GetRecordCount());
  for (t.First(); !t.GetEOF(); t.Next()) PrintRow(t);
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  if (argc > 1) {
    path = argv[1];
  } else {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qeldemo";
    std::filesystem::create_directories(dir);
    path = (dir / "demo.qel").string();
  }
  try {
    TQelDataBase db;
    db.SetDataBaseName(path);
    db.CreateDatabase();
    db.Open();
    std::printf("Created %s (engine %s)\n\n", db.FullPath().c_str(), db.GetVersion().c_str());

    TQelTable t;
    t.SetDataBase(&db);
    t.SetTableName("people");
    t.FieldDefs().Add("ID", ftInteger, 0, true);
    t.FieldDefs().Add("Name", ftString, 30, true);
    t.FieldDefs().Add("City", ftString, 20);
    t.FieldDefs().Add("Born", ftInteger);
    t.FieldDefs().Add("Notes", ftMemo);
    t.IndexDefs().Add("ixID", "ID", {ixPrimary, ixUnique});
    t.IndexDefs().Add("ixName", "Name", {ixCaseInsensitive});
    t.IndexDefs().Add("ixBorn", "Born", {});
    t.CreateTable();
    t.Open();

    db.StartTransaction();
    int id = 10;
    for (const Person& p : kPeople) {
      t.Append();
      t.FieldByName("ID")->SetAsInteger(id);
      t.FieldByName("Name")->SetAsString(p.name);
      t.FieldByName("City")->SetAsString(p.city);
      t.FieldByName("Born")->SetAsInteger(p.born);
      t.FieldByName("Notes")->SetAsString(std::string("Notes on ") + p.name);
      t.Post();
      id += 10;
    }
    db.Commit();
    PrintAll(t, "By ID");

    // Edit: find by the primary key, change a field, post.
    if (t.FindKey({TVariant::FromInteger(20)})) {
      t.Edit();
      t.FieldByName("City")->SetAsString("Arlington");
      t.Post();
      std::printf("\nEdited ID 20:\n");
      PrintRow(t);
    }

    // Key search on a case-insensitive index, and the nearest key.
    t.SetIndexName("ixName");
    std::printf("\nFindKey('alan turing') on ixName: %s\n",
                t.FindKey({TVariant("alan turing")}) ? "found" : "not found");
    PrintRow(t);
    t.FindNearest({TVariant("C")});
    std::printf("FindNearest('C'):\n");
    PrintRow(t);

    // A range on ixBorn.
    t.SetIndexName("ixBorn");
    t.SetRange({TVariant::FromInteger(1850)}, {TVariant::FromInteger(1915)});
    std::printf("\n");
    PrintAll(t, "Range Born 1850..1915");
    t.CancelRange();

    // A filter in the current index order.
    t.SetFilterText("City = 'London' AND Born > 1900");
    t.SetFiltered(true);
    std::printf("\n");
    PrintAll(t, "Filter City = 'London' AND Born > 1900");
    t.SetFiltered(false);
    t.Close();
    db.Close();

    // Reopen and read back, with a large value.
    db.Open();
    t.SetIndexName("ixName");
    t.Open();
    std::printf("\nAfter reopening, ");
    PrintAll(t, "by name");
    if (t.FindKey({TVariant("Emmy Noether")}))
      std::printf("Notes of Emmy Noether: %s\n", t.FieldByName("Notes")->GetAsString().c_str());
    t.Close();

    const TCheckFindings findings = db.CheckDatabase();
    std::printf("\nIntegrity check: %s\n", findings.empty() ? "no findings" : "FINDINGS");
    for (const TCheckFinding& f : findings) std::printf("  %u: %s\n", f.Address, f.Text.c_str());

    std::printf("\nA duplicate key the engine refuses:\n");
    t.Open();
    try {
      t.Append();
      t.FieldByName("ID")->SetAsInteger(10);
      t.FieldByName("Name")->SetAsString("Someone Else");
      t.Post();
    } catch (const EQelDatabaseError& e) {
      std::printf("  error %d: %s\n", e.GetErrorCode(),
                  e.GetCustomMsg().empty() ? e.what() : e.GetCustomMsg().c_str());
      t.Cancel();
    }
    t.Close();
    db.Close();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "qeldemo: %s\n", e.what());
    return 1;
  }
  return 0;
}
