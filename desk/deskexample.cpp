/*
 * Builds a small demonstration database. CreateExampleDatabase creates the file, opens it
 * exclusively and calls CreateTable once per table before closing it. CreateTable defines the
 * fields and a unique primary index on the first field, then appends the rows. Each row is built
 * with N and S and written by position against the field list, as an integer or a string according
 * to the value's text flag.
 */
#include "deskexample.h"

#include <string>
#include <vector>

#include "qelengine.h"

namespace qel::desk {

namespace {

struct TExampleField {
  const char* name;
  TFieldType type;
  int size;
};

// A value of a row: an integer or a string.
struct TValue {
  // Selects which member is written: string when true, number when false; the other member is
  // ignored.
  bool text;
  int number;
  std::string string;
};

// Creates the table `name` with `fields` and a unique primary index
// "ix<first field>" on the first field, and appends `rows` (one value per
// field, in field order).
void CreateTable(TQelDataBase& db, const std::string& name, const std::vector<TExampleField>& fields,
                 const std::vector<std::vector<TValue>>& rows) {
  TQelTable t;
  t.SetDataBase(&db);
  t.SetTableName(name);
  for (const TExampleField& field : fields) t.FieldDefs().Add(field.name, field.type, field.size);
  // The index is named after the first field, e.g. "ixID" for Customers and "ixOrderNo" for
  // Orders.
  t.IndexDefs().Add("ix" + std::string(fields[0].name), fields[0].name, {ixPrimary, ixUnique});
  t.CreateTable();
  t.Open();
  for (const std::vector<TValue>& row : rows) {
    t.Append();
    // Values are matched to fields by position, so value i goes to fields[i].
    for (size_t i = 0; i < row.size(); ++i) {
      TField* field = t.FieldByName(fields[i].name);
      if (row[i].text)
        field->SetAsString(row[i].string);
      else
        field->SetAsInteger(row[i].number);
    }
    // Each appended row is posted before the next Append.
    t.Post();
  }
  t.Close();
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
  CreateTable(db, "Customers", {{"ID", ftInteger, 0}, {"Name", ftString, 31}, {"City", ftString, 23}},
              {{N(1), S("Ada Lovelace"), S("London")},
               {N(2), S("Blaise Pascal"), S("Clermont")},
               {N(3), S("Grace Hopper"), S("New York")},
               {N(4), S("Alan Turing"), S("Manchester")},
               {N(5), S("Edsger Dijkstra"), S("Rotterdam")},
               {N(6), S("Barbara Liskov"), S("Los Angeles")},
               {N(7), S("Niklaus Wirth"), S("Winterthur")},
               {N(8), S("Donald Knuth"), S("Milwaukee")}});
  std::vector<std::vector<TValue>> orders;
  // Worked example: i = 1 gives OrderNo 1001, CustomerID 2, Amount 25; i = 8 gives 1 + 0 = 1; i =
  // 12 gives OrderNo 1012, CustomerID 5, Amount 300, so every CustomerID stays within the
  // Customers IDs 1..8.
  for (int i = 1; i <= 12; ++i) orders.push_back({N(1000 + i), N(1 + i % 8), N(25 * i)});
  CreateTable(db, "Orders",
              {{"OrderNo", ftInteger, 0}, {"CustomerID", ftInteger, 0}, {"Amount", ftInteger, 0}}, orders);
  db.Close();
}

}  // namespace qel::desk
