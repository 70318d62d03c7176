// qeldemo step: the integrity check of a small database file, before and
// after one byte of it is damaged.
#include <stdlib.h>
#include <unistd.h>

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

// Creates a database with a table of 100 records, checks it, flips the
// status byte of one record on disk and checks again.
void IntegrityCheckStep() {
  // mkdtemp fills in the trailing XXXXXX of this writable array in place; if it fails, the step
  // prints nothing and returns.
  char folder[] = "/tmp/qeldemoXXXXXX";
  if (!mkdtemp(folder)) return;
  const std::string path = std::string(folder) + "/demo.qel";
  // Holds the address AddRecord returned for the record with ID 42; it is later used directly as
  // the byte offset to overwrite in the file.
  uint32_t victim = 0;
  // Each check opens the file again with its own disk manager and catalog, so it reports what is
  // stored on disk and not what an earlier open still holds.
  auto check = [&](const char* title) {
    TDiskMgr disk;
    disk.SetFileName(path);
    disk.SetPageSize(4096);
    disk.SetOpenFlags(kOpenShared);
    disk.Open();
    TTableCatalog catalog(&disk);
    catalog.Open(false, soANSI);
    const TCheckFindings findings = CheckDatabase(disk, catalog);
    std::printf("  %s: %zu finding(s)\n", title, findings.size());
    for (const TCheckFinding& f : findings) std::printf("    at %u: %s\n", f.Address, f.Text.c_str());
  };
  try {
    {
      TDiskMgr disk;
      disk.SetFileName(path);
      disk.SetPageSize(4096);
      disk.CreateNewFile(true);
      disk.SetOpenFlags(kOpenWriteMask | kOpenExclusive);
      disk.Open();
      TTableCatalog catalog(&disk);
      catalog.CreateMasterTables(false, soANSI);
      catalog.Open(false, soANSI);
      TTableDef def;
      def.SetTableName("parts");
      TInternalFieldItem* id = def.GetInternalFields().Add();
      id->SetFieldName("ID");
      id->SetFieldNo(1);
      id->SetFieldIndex(0);
      id->SetDataType(ftInteger);
      // Offsets are laid out only after every field has been added.
      def.GetInternalFields().SetDefaultOffsets();
      TIndexBuildOptions unique;
      unique.Primary = unique.Unique = true;
      AddIndexDefinition(def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), "ixID",
                         {"ID"}, unique);
      catalog.CreateTable(def);
      auto table = catalog.OpenTable("parts");
      TTableStore& store = table->Store();
      for (int i = 0; i < 100; ++i) {
        std::vector<uint8_t> rec = store.NewRecord();
        RecordSetInt32(rec.data(), *store.Fields().FindField("ID"), i);
        const uint32_t address = store.AddRecord(rec.data());
        if (i == 42) victim = address;
      }
      store.FlushHeader();
    }
    check("new database");
    // If the file cannot be opened, nothing is damaged and the second check repeats the first.
    if (std::FILE* f = std::fopen(path.c_str(), "r+b")) {
      std::fseek(f, static_cast<long>(victim), SEEK_SET);
      std::fputc(0, f);  // record 42 is no longer live, its index key remains
      std::fclose(f);
    }
    check("after clearing one record's status byte");
  } catch (const EQelDatabaseError& e) {
    std::printf("  error %d: %s\n", e.GetErrorCode(), e.GetCustomMsg().c_str());
  }
  ::unlink(path.c_str());
  ::unlink((std::string(folder) + "/demo.lck").c_str());
  ::rmdir(folder);
}
