// qeldemo: the engine on a real database file. It creates the database
// (replacing one of that name), creates a table through the database
// component, adds rows in a transaction, numbers them with a generator,
// reconnects, lists the tables, generators and rows, runs the integrity
// check and prints the engine log.
//
//   qeldemo [database file]     (default: <temp folder>/qeldemo/demo.qel)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qelengine.h"

using namespace qel;

// demo_rows.cpp
void CreateContactsTable(TQelDataBase& db);
void AddContact(TQelDataBase& db, int id, const std::string& name, const std::string& notes);
std::vector<std::string> ContactLines(TQelDataBase& db);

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
    std::printf("Created %s (engine %s)\n", db.FullPath().c_str(), db.GetVersion().c_str());

    db.Open();
    CreateContactsTable(db);
    db.CreateGenerator("ContactNo", 100, 10);
    db.StartTransaction();
    for (const char* name : {"Rosalind Franklin", "Ada Lovelace", "Grace Hopper"})
      AddContact(db, db.GetGeneratorValue("ContactNo"), name, std::string("Notes on ") + name);
    db.Commit();
    db.StartTransaction();
    AddContact(db, db.GetGeneratorValue("ContactNo"), "Nobody", "rolled back");
    db.Rollback();
    db.Close();

    db.Open();
    std::printf("Disk format %s, owner %s\n", db.GetDataFileVersion().c_str(), db.GetDBOwner().c_str());
    std::vector<std::string> names;
    db.GetTableNames(names);
    std::printf("\nTables:\n");
    for (const std::string& n : names) std::printf("  %s\n", n.c_str());
    db.GetSystemTableNames(names);
    std::printf("System tables:\n");
    for (const std::string& n : names) std::printf("  %s\n", n.c_str());
    db.GetGeneratorNames(names);
    std::printf("Generators:\n");
    for (const std::string& n : names) {
      std::int32_t value = 0, step = 0;
      db.QueryGenerator(n, value, step);
      std::printf("  %s: next %d, step %d\n", n.c_str(), value, step);
    }
    std::printf("Contacts by name:\n");
    for (const std::string& line : ContactLines(db)) std::printf("  %s\n", line.c_str());
    const TCheckFindings findings = db.CheckDatabase();
    std::printf("Integrity check: %s\n", findings.empty() ? "no findings" : "FINDINGS");
    for (const TCheckFinding& f : findings) std::printf("  %u: %s\n", f.Address, f.Text.c_str());

    std::printf("\nA generator name the engine refuses:\n");
    try {
      db.CreateGenerator("$Mine", 1, 1);
    } catch (const EQelDatabaseError& e) {
      std::printf("  error %d: %s\n", e.GetErrorCode(), e.GetCustomMsg().c_str());
    }
    db.Close();
  } catch (const EQelDatabaseError& e) {
    std::fprintf(stderr, "qeldemo: %s\n", e.what());
    return 1;
  }
  std::printf("\nEngine log:\n");
  for (const std::string& line : GDBLogger().LogLines()) std::printf("  %s\n", line.c_str());
  return 0;
}
