// Fuzz target: a database file. The input is written to a file and opened
// as a database; every table of both sets is opened and read through every
// index (each record and each large value), and the integrity check runs.
// An engine error (EQelDatabaseError) is the expected answer to damage;
// anything else escaping, a crash, a hang or a sanitizer report is a finding.
//
// The seed (corpus/dbfile/) is a small valid database made by
// qel_fuzz_make_dbfile_seed (make_dbfile_seed.cpp).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "storage/qelcommon_errors.h"
#include "storage/qeldisk_diskmgr.h"
#include "tables/qeltablemgrunit_catalog.h"
#include "tables/qeltables_check.h"

namespace {

std::string ScratchPath() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/qel_fuzz_dbfile_" + std::to_string(::getpid()) + ".qel";
}

bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Reads every record of the table through every index, with its large values.
// A walk never takes more steps than the file has blocks, so a damaged leaf
// chain that loops ends here (the check reports it).
void ReadTable(qel::TTableStore& store, uint64_t stepLimit) {
  std::vector<uint8_t> rec = store.NewRecord();
  for (int i = 0; i < store.Indexes().Count(); ++i) {
    qel::TIndexItem* idx = store.Indexes().GetItems(i);
    store.Indexes().ReadIndexHeaders(true);
    if (idx->GetRecordCount(true) <= 0) continue;
    idx->SetRecordNo(1);
    uint64_t steps = 0;
    do {
      if (store.ReadRecord(idx->GetRecordAddress(), rec.data())) {
        for (int f = 0; f < store.Fields().Count(); ++f) {
          const qel::TInternalFieldItem* field = store.Fields().GetIndex(f);
          if (field->IsBlob()) store.ReadBlob(rec.data(), field->GetFieldIndex());
        }
      }
    } while (++steps < stepLimit && idx->NextKey());
  }
}

void Run(const std::string& path, uint64_t size) {
  qel::TDiskMgr disk;
  disk.SetFileName(path);
  disk.SetPageSize(4096);
  disk.SetOpenFlags(qel::kOpenShared);  // read only: the input is never changed
  disk.SetLockRetryCount(1);
  disk.SetLockRetryInterval(1);
  disk.Open();
  qel::TTableCatalog catalog(&disk);
  catalog.Open(false, qel::soANSI);
  const uint64_t stepLimit = size / 16 + 16;
  for (bool systemSet : {false, true}) {
    try {
      ReadTable(catalog.MasterStore(systemSet), stepLimit);
    } catch (const qel::EQelDatabaseError&) {
    }
    std::vector<std::string> names;
    try {
      names = catalog.TableNames(systemSet);
    } catch (const qel::EQelDatabaseError&) {
    }
    for (const std::string& name : names) {
      try {
        std::unique_ptr<qel::TCatalogTable> table = catalog.OpenTable(name);
        ReadTable(table->Store(), stepLimit);
      } catch (const qel::EQelDatabaseError&) {
      }
    }
  }
  // The check never raises on damage.
  const qel::TCheckFindings findings = qel::CheckDatabase(disk, catalog);
  (void)findings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ScratchPath();
  if (!WriteInput(path, data, size)) return 0;
  try {
    Run(path, size);
  } catch (const qel::EQelDatabaseError&) {
    // The engine refused the damaged file: the expected outcome.
  }
  std::remove(qel::QelLockFileNameFor(path).c_str());
  return 0;
}
