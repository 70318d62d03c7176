// A database file on disk with an open catalog, for tests of the table layer
// on the real storage stack. The folder is removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "storage/qeldisk_diskmgr.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_catalog.h"

namespace qel::test {

class CatalogFixture {
 public:
  CatalogFixture() {
    char name[] = "/tmp/qeltablesXXXXXX";
    dir_ = mkdtemp(name);
    path_ = dir_ + "/test.qel";
    disk_ = std::make_unique<TDiskMgr>();
    disk_->SetFileName(path_);
    disk_->SetPageSize(4096);
    disk_->CreateNewFile(true);
    Open();
    catalog_->CreateMasterTables(false, soANSI);
    catalog_->Open(false, soANSI);
  }
  ~CatalogFixture() {
    catalog_.reset();
    disk_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void Open() {
    disk_->SetOpenFlags(kOpenWriteMask | kOpenShared);
    disk_->Open();
    catalog_ = std::make_unique<TTableCatalog>(disk_.get());
  }
  // Closes the catalog and the file, and opens both again.
  void Reopen() {
    catalog_.reset();
    disk_->Close();
    Open();
    catalog_->Open(false, soANSI);
  }
  void CloseAll() {
    catalog_.reset();
    disk_->Close();
  }
  std::vector<uint8_t> FileBytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void WriteFileBytes(const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  TTableCatalog& Catalog() { return *catalog_; }
  TDiskMgr& Disk() { return *disk_; }

  // A definition: fields given as (name, type, declared length for strings).
  struct FieldDesc {
    std::string name;
    TFieldType type;
    int length = 0;
  };
  // `layOut` false leaves the offsets unset (for a definition meant to be refused).
  static void DefineFields(TTableDef& def, const std::vector<FieldDesc>& fields, bool layOut = true) {
    TInternalFields& f = def.GetInternalFields();
    for (const FieldDesc& s : fields) {
      TInternalFieldItem* item = f.Add();
      item->SetFieldName(s.name);
      item->SetFieldNo(f.Count());
      item->SetFieldIndex(f.Count() - 1);
      item->SetDataType(s.type);
      if (s.type == ftString) item->SetFieldSize(s.length + 1);
    }
    if (layOut) f.SetDefaultOffsets();
  }

  // The address of the live record whose "ID" field (an integer under the
  // table's first index) is `id`; 0 when there is none.
  static uint32_t FindById(TTableStore& store, int32_t id) {
    TIndexItem* idx = store.Indexes().GetItems(0);
    std::vector<uint8_t> key = store.NewRecord();
    key[0] = kRecStatusLive;
    RecordSetInt32(key.data(), *store.Fields().FindField("ID"), id);
    idx->CreateKeyBuffer(key.data());
    return idx->FullIndexSearch(stEQ) == 0 ? idx->GetRecordAddress() : 0;
  }

 private:
  std::string dir_, path_;
  std::unique_ptr<TDiskMgr> disk_;
  std::unique_ptr<TTableCatalog> catalog_;
};

}  // namespace qel::test
