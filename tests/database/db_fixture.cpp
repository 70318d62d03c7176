// Table-layer side of the database tests' helpers.
#include "db_fixture.h"

#include "storage/qeldisk_diskmgr.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_catalog.h"
#include "tables/qeltables_check.h"

namespace qel::test {

// Builds the whole definition in memory (fields, their offsets, then two index definitions) and
// only then hands it to CreateTable. Nothing is written to the file before that last call.
void CreateItemsTable(TQelDataBase& db, const std::string& name) {
  TTableDef def;
  def.SetTableName(name);
  TInternalFields& f = def.GetInternalFields();
  struct D {
    const char* name;
    TFieldType type;
    int size;
  };
  // Field numbers count from 1 and field indexes from 0. Right after Add, Count() is the new
  // item's position, so ID gets 1/0, Name 2/1 and Notes 3/2.
  for (const D& d : {D{"ID", ftInteger, 0}, D{"Name", ftString, 31}, D{"Notes", ftMemo, 0}}) {
    TInternalFieldItem* item = f.Add();
    item->SetFieldName(d.name);
    item->SetFieldNo(f.Count());
    item->SetFieldIndex(f.Count() - 1);
    item->SetDataType(d.type);
    // A size is set only when nonzero, so the integer and memo items keep the size that Add gave
    // them.
    if (d.size) item->SetFieldSize(d.size);
  }
  // Must follow the last Add, because the offsets are laid out from the complete field list. The
  // index definitions below also need the fields in place, since they name them.
  f.SetDefaultOffsets();
  TIndexBuildOptions unique;
  unique.Primary = unique.Unique = true;
  // ixID is added first, so it is index 0, which is the index Items walks to list rows in ID
  // order.
  AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), "ixID", {"ID"}, unique);
  AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), "ixName", {"Name"}, TIndexBuildOptions{});
  db.CreateTable(def);
}

void AddItem(TQelDataBase& db, const std::string& table, int id, const std::string& name,
             const std::string& notes) {
  std::unique_ptr<TCatalogTable> t = db.OpenTable(table);
  // Takes the write lock before reading the header, so the header is read under the lock.
  db.LockTable(t->Def(), kLockWrite);
  if (!t->Def().GetMemory()) t->Def().GetTableHeader()->ReadHeader();
  TTableStore& s = t->Store();
  std::vector<std::uint8_t> rec = s.NewRecord();
  // FindField is dereferenced unchecked, so the table must have the ID, Name and Notes fields that
  // CreateItemsTable gives it.
  RecordSetInt32(rec.data(), *s.Fields().FindField("ID"), id);
  RecordSetString(rec.data(), *s.Fields().FindField("Name"), name);
  TBlobValues values;
  // An empty note adds no large value. The Notes field stays as NewRecord left it, which Items
  // reports as "-".
  if (!notes.empty())
    values.push_back(
        {s.Fields().FindField("Notes")->GetFieldIndex(), std::vector<uint8_t>(notes.begin(), notes.end())});
  // An empty list is passed as nullptr rather than as a pointer to no values.
  s.AddRecord(rec.data(), values.empty() ? nullptr : &values);
  // Writes the header while the write lock is still held, before UnLockTable releases it.
  s.FlushHeader();
  db.UnLockTable(t->Def());
  db.CloseTable(t);
}

std::vector<std::string> Items(TQelDataBase& db, const std::string& table) {
  std::unique_ptr<TCatalogTable> t = db.OpenTable(table);
  db.LockTable(t->Def(), kLockRead);
  if (!t->Def().GetMemory()) t->Def().GetTableHeader()->ReadHeader();
  TTableStore& s = t->Store();
  std::vector<std::string> rows;
  // Index 0 is ixID for tables made by CreateItemsTable, so rows come out in ascending ID order.
  TIndexItem* idx = s.Indexes().GetItems(0);
  // The index headers are read before GetRecordCount, so an empty table skips the loop and returns
  // an empty vector.
  s.Indexes().ReadIndexHeaders(true);
  if (idx->GetRecordCount(true) > 0) {
    std::vector<std::uint8_t> rec = s.NewRecord();
    // Positions on the first key; the do-while then visits each key until NextKey returns false.
    idx->SetRecordNo(1);
    do {
      if (!s.ReadRecord(idx->GetRecordAddress(), rec.data())) {
        rows.push_back("<unreadable>");
        // In a do-while, continue jumps to the condition, so NextKey still advances past an
        // unreadable record.
        continue;
      }
      const TInternalFieldItem& notes = *s.Fields().FindField("Notes");
      std::string text = "-";
      if (!RecordFieldIsNull(rec.data(), notes)) {
        std::vector<uint8_t> b = s.ReadBlob(rec.data(), notes.GetFieldIndex());
        text.assign(b.begin(), b.end());
      }
      // For example, ID 2, Name "two" and a null Notes give "2|two|-".
      rows.push_back(std::to_string(RecordGetInt32(rec.data(), *s.Fields().FindField("ID"))) + "|" +
                     RecordGetString(rec.data(), *s.Fields().FindField("Name")) + "|" + text);
    } while (idx->NextKey());
  }
  db.UnLockTable(t->Def());
  db.CloseTable(t);
  return rows;
}

std::string CheckText(TQelDataBase& db) {
  return FindingsText(db.CheckDatabase());
}

// recordSize is optional; passing nullptr returns only the table ID.
std::uint32_t TableIdOf(TQelDataBase& db, const std::string& table, std::uint32_t* recordSize) {
  TTableDef def;
  db.QueryTableDef(table, false, def);
  if (recordSize) *recordSize = static_cast<std::uint32_t>(def.GetRecordSize());
  return static_cast<std::uint32_t>(def.GetTableID());
}

}  // namespace qel::test
