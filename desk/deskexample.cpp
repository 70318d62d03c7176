#include "deskexample.h"

#include <memory>
#include <vector>

#include "database/qeldatabase.h"
#include "storage/qellockmgrunit.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_catalog.h"

namespace qel::desk {

namespace {

struct TExampleField {
  const char* name;
  TFieldType type;
  int size;
};

void CreateTable(TQelDataBase& db, const std::string& name, const std::vector<TExampleField>& fields) {
  TTableDef def;
  def.SetTableName(name);
  TInternalFields& f = def.GetInternalFields();
  for (const TExampleField& field : fields) {
    TInternalFieldItem* item = f.Add();
    item->SetFieldName(field.name);
    item->SetFieldNo(f.Count());
    item->SetFieldIndex(f.Count() - 1);
    item->SetDataType(field.type);
    if (field.size) item->SetFieldSize(field.size);
  }
  f.SetDefaultOffsets();
  TIndexBuildOptions primary;
  primary.Primary = primary.Unique = true;
  AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), "ix" + std::string(fields[0].name),
                     {fields[0].name}, primary);
  db.CreateTable(def);
}

// Adds rows whose values are integers or strings, field by field.
struct TValue {
  bool text;
  int number;
  std::string string;
};

void AddRows(TQelDataBase& db, const std::string& table, const std::vector<std::vector<TValue>>& rows) {
  std::unique_ptr<TCatalogTable> t = db.OpenTable(table);
  db.LockTable(t->Def(), kLockWrite);
  t->Def().GetTableHeader()->ReadHeader();
  TTableStore& s = t->Store();
  for (const std::vector<TValue>& row : rows) {
    std::vector<std::uint8_t> rec = s.NewRecord();
    for (size_t i = 0; i < row.size(); ++i) {
      const TInternalFieldItem& field = *s.Fields().GetIndex(static_cast<int>(i));
      if (row[i].text)
        RecordSetString(rec.data(), field, row[i].string);
      else
        RecordSetInt32(rec.data(), field, row[i].number);
    }
    s.AddRecord(rec.data(), nullptr);
  }
  s.FlushHeader();
  db.UnLockTable(t->Def());
  db.CloseTable(t);
}

TValue N(int n) {
  return {false, n, {}};
}
TValue S(const char* s) {
  return {true, 0, s};
}

}  // namespace

void CreateExampleDatabase(const std::string& path) {
  TQelDataBase db;
  db.SetDataBaseName(path);
  db.CreateDatabase();
  db.SetExclusive(true);
  db.Open();
  CreateTable(db, "Customers", {{"ID", ftInteger, 0}, {"Name", ftString, 31}, {"City", ftString, 23}});
  AddRows(db, "Customers",
          {{N(1), S("Ada Lovelace"), S("London")},
           {N(2), S("Blaise Pascal"), S("Clermont")},
           {N(3), S("Grace Hopper"), S("New York")},
           {N(4), S("Alan Turing"), S("Manchester")},
           {N(5), S("Edsger Dijkstra"), S("Rotterdam")},
           {N(6), S("Barbara Liskov"), S("Los Angeles")},
           {N(7), S("Niklaus Wirth"), S("Winterthur")},
           {N(8), S("Donald Knuth"), S("Milwaukee")}});
  CreateTable(db, "Orders",
              {{"OrderNo", ftInteger, 0}, {"CustomerID", ftInteger, 0}, {"Amount", ftInteger, 0}});
  std::vector<std::vector<TValue>> orders;
  for (int i = 1; i <= 12; ++i) orders.push_back({N(1000 + i), N(1 + i % 8), N(25 * i)});
  AddRows(db, "Orders", orders);
  db.Close();
}

}  // namespace qel::desk
