// Qel's dataset cases: the table component TQelTable on a database opened by
// TQelDataBase, the way an application uses the engine. Table t(k integer,
// s string(40), f float) with the unique index t_k on k. The page cache
// holds the budget's bytes; the timed part runs in one transaction committed
// at its end (the rollback journal stays on unless QELBENCH_JOURNAL=off).
// Filling the table for the read cases is untimed and goes through the same
// component.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "qelbench.h"
#include "qelengine.h"
#include "storage/qeldisk_diskmgr.h"

namespace qelbench {

using namespace qel;

namespace {

void Connect(TQelDataBase& db, const std::string& path, const RunSettings& rs) {
  db.SetDataBaseName(path);
  if (const char* journal = std::getenv("QELBENCH_JOURNAL"); journal && std::string(journal) == "off")
    db.SetJournalActive(false);
  const std::uint64_t pages = rs.cacheBytes / 4096;
  db.SetCacheSize(static_cast<std::uint32_t>(pages < 1 ? 1 : pages));
  db.Open();
}

void CreateTable(TQelDataBase& db) {
  TQelTable t;
  t.SetDataBase(&db);
  t.SetTableName("t");
  t.FieldDefs().Add("k", ftInteger, 0, true);
  t.FieldDefs().Add("s", ftString, 40);
  t.FieldDefs().Add("f", ftFloat);
  t.IndexDefs().Add("t_k", "k", {ixUnique});
  t.CreateTable();
}

void AppendAll(TQelDataBase& db, TQelTable& t, const BenchData& data) {
  TField* k = t.FieldByName("k");
  TField* s = t.FieldByName("s");
  TField* f = t.FieldByName("f");
  db.StartTransaction();
  for (const BenchRecord& r : data.records) {
    t.Append();
    k->SetAsInteger(r.key);
    s->SetAsString(r.text);
    f->SetAsFloat(r.value);
    t.Post();
  }
  db.Commit();
}

void OpenTable(TQelDataBase& db, TQelTable& t) {
  t.SetDataBase(&db);
  t.SetTableName("t");
  t.SetIndexName("t_k");
  t.Open();
}

}  // namespace

CaseResult RunQelDataset(BenchCase c, const BenchData& data, const std::string& dir, const RunSettings& rs) {
  const std::string path = dir + "/qelds.qel";
  CaseResult res;
  {
    TQelDataBase db;
    db.SetDataBaseName(path);
    db.CreateDatabase();
    Connect(db, path, rs);
    CreateTable(db);
    if (c == BenchCase::AppendPost) {
      TQelTable t;
      OpenTable(db, t);
      const double t0 = TimedPartStart();
      AppendAll(db, t, data);
      res.seconds = TimedPartEnd(t0);
      res.check = t.GetRecordCount();
      return res;
    }
    TQelTable t;
    OpenTable(db, t);
    AppendAll(db, t, data);
  }
  TQelDataBase db;
  Connect(db, path, rs);
  TQelTable t;
  OpenTable(db, t);
  TField* k = t.FieldByName("k");
  TField* s = t.FieldByName("s");
  TField* f = t.FieldByName("f");
  const double t0 = TimedPartStart();
  db.StartTransaction();
  switch (c) {
    case BenchCase::FindKeyPoint: {
      std::vector<TVariant> key(1);
      for (int32_t v : data.lookupKeys) {
        key[0] = TVariant::FromInteger(v);
        if (!t.FindKey(key)) throw std::runtime_error("qel: FindKey missed");
        res.check += f->GetAsFloat() + static_cast<double>(s->GetAsString().size());
      }
      break;
    }
    case BenchCase::NavigateNext:
      for (t.First(); !t.GetEOF(); t.Next()) res.check += k->GetAsInteger() + f->GetAsFloat();
      break;
    case BenchCase::FilterIndexed: {
      const int n = static_cast<int>(data.records.size());
      t.SetFilterText("k BETWEEN " + std::to_string(FilterLow(n)) + " AND " + std::to_string(FilterHigh(n)));
      t.SetFiltered(true);
      for (t.First(); !t.GetEOF(); t.Next()) res.check += f->GetAsFloat();
      break;
    }
    default:
      break;
  }
  db.Commit();
  res.seconds = TimedPartEnd(t0);
  return res;
}

}  // namespace qelbench
