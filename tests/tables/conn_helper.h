// Small helper: a connection (disk manager + catalog) and a model of two tables.
#pragma once
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "catalog_fixture.h"
#include "platform/os/osfault.h"
#include "storage/qelcommon_errors.h"
#include "storage/qeldisk_diskmgr.h"
#include "storage/qeldisk_journal.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_catalog.h"
using namespace qel;
using Rows = std::map<int32_t, std::pair<std::string, size_t>>;  // id -> name, notes size
using State = std::map<std::string, Rows>;
// Both tables get the same fields and indexes; Read walks each in this order.
static const char* kT[] = {"t1", "t2"};
// Shared by Create and each Conn: when not encNone, files are opened with a key and tables are
// created encrypted.
static TEncryptionLevel gEnc = encNone;
// Bytes follow from the id and position (wrapping at 256), so Read can rebuild the expected value
// from its length; for example, id 2 at i = 1 gives 26 + 3 = 29.
static std::vector<uint8_t> Blob(int32_t id, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(id * 13 + i * 3);
  return v;
}
struct Conn {
  TDiskMgr disk;
  std::unique_ptr<TTableCatalog> cat;
  // Write and shared flags by default, so several Conn objects can have one file open at once.
  explicit Conn(const std::string& path, uint32_t flags = kOpenWriteMask | kOpenShared) {
    disk.SetFileName(path);
    disk.SetPageSize(4096);
    disk.SetOpenFlags(flags);
    disk.SetLockRetryCount(20);
    disk.SetLockRetryInterval(10);
    if (gEnc != encNone) disk.SetCryptKey("pw");
    disk.Open();
    cat = std::make_unique<TTableCatalog>(&disk);
    cat->Open(false, soANSI);
  }
  // The catalog was built with a pointer to `disk`, so it is released before the disk closes.
  ~Conn() {
    cat.reset();
    disk.Close();
  }
  // Builds the file with master tables, then t1 and t2, each with ID (unique index), Name
  // (non-unique index) and Notes (large value).
  static void Create(const std::string& path) {
    TDiskMgr d;
    d.SetFileName(path);
    d.SetPageSize(4096);
    d.CreateNewFile(true);
    d.SetOpenFlags(kOpenWriteMask | kOpenShared);
    if (gEnc != encNone) d.SetCryptKey("pw");
    d.Open();
    TTableCatalog c(&d);
    c.CreateMasterTables(false, soANSI);
    c.Open(false, soANSI);
    for (const char* n : kT) {
      TTableDef def;
      def.SetTableName(n);
      if (gEnc != encNone) {
        def.SetEncrypted(true);
        def.SetEncryptionLevel(gEnc);
      }
      qel::test::CatalogFixture::DefineFields(def,
                                              {{"ID", ftInteger}, {"Name", ftString, 40}, {"Notes", ftMemo}});
      TInternalFields& f = def.GetInternalFields();
      TIndexBuildOptions u;
      u.Unique = true;
      AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), "ixID", {"ID"}, u);
      AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), "ixName", {"Name"}, {});
      c.CreateTable(def);
    }
    c.Close();
    d.Close();
  }
  static uint32_t Find(TTableStore& s, int32_t id) { return qel::test::CatalogFixture::FindById(s, id); }
  // op: 'a' add, 'u' update name+notes, 'd' delete
  void Do(const std::string& table, char op, int32_t id, const std::string& name, size_t notes) {
    auto t = cat->OpenTable(table);
    TTableStore& s = t->Store();
    // Index headers are reread first, so roots and counts written by other connections are used.
    s.Indexes().ReadIndexHeaders(true);
    auto& idF = *s.Fields().FindField("ID");
    auto& nF = *s.Fields().FindField("Name");
    int32_t nix = s.Fields().FindField("Notes")->GetFieldIndex();
    std::vector<uint8_t> rec = s.NewRecord();
    TBlobValues v{{nix, Blob(id, notes)}};
    if (op == 'a') {
      RecordSetInt32(rec.data(), idF, id);
      RecordSetString(rec.data(), nF, name);
      s.AddRecord(rec.data(), &v);
    } else {
      uint32_t a = Find(s, id);
      // Raised as std::runtime_error, which Err reports with an "X " prefix rather than as a
      // database error code.
      if (!a) throw std::runtime_error("missing id " + std::to_string(id));
      std::vector<uint8_t> old = s.NewRecord();
      if (!s.ReadRecord(a, old.data())) throw std::runtime_error("unreadable");
      if (op == 'd') {
        if (s.DeleteRecord(a, old.data()) != 0) throw std::runtime_error("delete failed");
      } else {
        // The update starts from the stored record, so only Name changes; Notes is replaced by the
        // new blob.
        rec = old;
        RecordSetString(rec.data(), nF, name);
        s.UpdateRecord(a, old.data(), rec.data(), &v);
      }
    }
    s.FlushHeader();
  }
  // Read all through every index; nullopt + why when inconsistent.
  std::optional<State> Read(std::string& why) {
    State st;
    for (const char* n : kT) {
      auto t = cat->OpenTable(n);
      TTableStore& s = t->Store();
      s.Indexes().ReadIndexHeaders(true);
      auto& idF = *s.Fields().FindField("ID");
      auto& nF = *s.Fields().FindField("Name");
      int32_t nix = s.Fields().FindField("Notes")->GetFieldIndex();
      std::optional<Rows> first;
      for (int ix = 0; ix < s.Indexes().Count(); ++ix) {
        TIndexItem* idx = s.Indexes().GetItems(ix);
        Rows rows;
        int32_t cnt = idx->GetRecordCount(true), seen = 0;
        if (cnt > 0) {
          idx->SetRecordNo(1);
          do {
            std::vector<uint8_t> rec = s.NewRecord();
            if (!s.ReadRecord(idx->GetRecordAddress(), rec.data())) {
              why = "dangling key";
              return {};
            }
            int32_t id = RecordGetInt32(rec.data(), idF);
            auto b = s.ReadBlob(rec.data(), nix);
            if (b != Blob(id, b.size())) {
              why = "blob bytes wrong id " + std::to_string(id);
              return {};
            }
            if (rows.count(id)) {
              why = "id twice " + std::to_string(id);
              return {};
            }
            rows[id] = {RecordGetString(rec.data(), nF), b.size()};
            ++seen;
          } while (idx->NextKey() && seen <= cnt);
        }
        if (seen != cnt) {
          why = std::string(n) + " walk!=count";
          return {};
        }
        if (first && *first != rows) {
          why = std::string(n) + " indexes differ";
          return {};
        }
        first = rows;
      }
      st[n] = *first;
    }
    if (!disk.DebugCheckStatus()) {
      why = "DebugCheckStatus";
      return {};
    }
    return st;
  }
};
// Turns an action's outcome into a string: "ok", "E" plus the error code and message, or "X " plus
// what().
static std::string Err(const std::function<void()>& f) {
  try {
    f();
    return "ok";
  } catch (const EQelDatabaseError& e) {
    return "E" + std::to_string(e.GetErrorCode()) + " " + e.GetCustomMsg();
  } catch (const std::exception& e) {
    return std::string("X ") + e.what();
  }
}
#include "tables/qeltables_check.h"
// Findings come back as text; a check that throws is returned with a "CHECK RAISED " prefix so the
// test output shows it.
static std::string Check(Conn& c) {
  std::string r;
  std::string e = Err([&] {
    auto f = CheckDatabase(c.disk, *c.cat);
    r = FindingsText(f);
  });
  if (e != "ok") return "CHECK RAISED " + e;
  return r;
}
// The table ID is what SetTableLock takes.
static int32_t TId(Conn& c, const char* n) {
  TTableDef d;
  c.cat->GetTableDef(n, d);
  return d.GetTableID();
}
