// Writes the seed of the dbfile fuzz target: a small valid database with a
// table of 60 records under two indexes and a table with large values.
// Usage: qel_fuzz_make_dbfile_seed <output file>
#include <cstdio>
#include <string>
#include <vector>

#include "storage/qelcommon_errors.h"
#include "storage/qeldisk_diskmgr.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_catalog.h"
#include "tables/qeltables_check.h"

using namespace qel;

namespace {

// Each field takes its 1-based number and 0-based index from the running count, and string fields
// get size 21. SetDefaultOffsets runs once, after all fields are added, so the record layout
// covers every field.
void DefineFields(TTableDef& def, const std::vector<std::pair<std::string, TFieldType>>& fields) {
  TInternalFields& f = def.GetInternalFields();
  for (const auto& [name, type] : fields) {
    TInternalFieldItem* item = f.Add();
    item->SetFieldName(name);
    item->SetFieldNo(f.Count());
    item->SetFieldIndex(f.Count() - 1);
    item->SetDataType(type);
    if (type == ftString) item->SetFieldSize(21);
  }
  f.SetDefaultOffsets();
}

}  // namespace

// Exits with 2 on wrong usage, 1 when the engine raises or the integrity check reports anything,
// and 0 when the file was written and checked with no findings.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  try {
    TDiskMgr disk;
    disk.SetFileName(argv[1]);
    disk.SetPageSize(4096);
    // The file is created before the open flags are set and the file is opened, and the master
    // tables are created before the catalog is opened.
    disk.CreateNewFile(true);
    disk.SetOpenFlags(kOpenWriteMask | kOpenExclusive);
    disk.Open();
    TTableCatalog catalog(&disk);
    catalog.CreateMasterTables(false, soANSI);
    catalog.Open(false, soANSI);

    TTableDef items;
    items.SetTableName("items");
    DefineFields(items, {{"ID", ftInteger}, {"Name", ftString}});
    // The same options are reused for the primary index of the notes table.
    TIndexBuildOptions unique;
    unique.Primary = unique.Unique = true;
    AddIndexDefinition(items.GetInternalFields(), items.GetInternalIndexDefs(), items.GetKeyFields(), "ixID",
                       {"ID"}, unique);
    TIndexBuildOptions byName;
    byName.CaseInsensitive = true;
    byName.KeyType = ikMinStringLen;
    AddIndexDefinition(items.GetInternalFields(), items.GetInternalIndexDefs(), items.GetKeyFields(),
                       "ixName", {"Name"}, byName);
    catalog.CreateTable(items);
    TTableDef notes;
    notes.SetTableName("notes");
    DefineFields(notes, {{"ID", ftInteger}, {"Text", ftMemo}});
    AddIndexDefinition(notes.GetInternalFields(), notes.GetInternalIndexDefs(), notes.GetKeyFields(), "ixID",
                       {"ID"}, unique);
    catalog.CreateTable(notes);
    {
      auto t = catalog.OpenTable("items");
      TTableStore& s = t->Store();
      for (int i = 0; i < 60; ++i) {
        std::vector<uint8_t> rec = s.NewRecord();
        RecordSetInt32(rec.data(), *s.Fields().FindField("ID"), i);
        // Because 37 and 60 share no factor, each of "name 0" to "name 59" is used once but out of
        // ID order (ID 1 gets "name 37", ID 2 gets "name 14"), so ixName orders the records
        // differently from ixID.
        RecordSetString(rec.data(), *s.Fields().FindField("Name"), "name " + std::to_string(i * 37 % 60));
        s.AddRecord(rec.data());
        s.FlushHeader();
      }
    }
    {
      auto t = catalog.OpenTable("notes");
      TTableStore& s = t->Store();
      for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> rec = s.NewRecord();
        RecordSetInt32(rec.data(), *s.Fields().FindField("ID"), i);
        // The large values are 300, 700, 1100 and 1500 bytes long, filled with 'a', 'b', 'c' and
        // 'd'.
        TBlobValues values{{s.Fields().FindField("Text")->GetFieldIndex(),
                            std::vector<uint8_t>(300 + 400 * i, static_cast<uint8_t>('a' + i))}};
        s.AddRecord(rec.data(), &values);
        s.FlushHeader();
      }
    }
    // The check runs while the disk and catalog that wrote the file are still open; any finding is
    // printed one per line and fails the run.
    const TCheckFindings findings = CheckDatabase(disk, catalog);
    if (!findings.empty()) {
      std::fprintf(stderr, "%s", FindingsText(findings).c_str());
      return 1;
    }
  } catch (const EQelDatabaseError& e) {
    std::fprintf(stderr, "error %d: %s\n", e.GetErrorCode(), e.GetCustomMsg().c_str());
    return 1;
  }
  return 0;
}
