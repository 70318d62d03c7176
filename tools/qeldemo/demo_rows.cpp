// The demo's rows, written and read at the table layer (the table component
// will take this over). Kept apart from main.cpp: the table layer's headers
// and the dataset framework's cannot share a translation unit.
#include <string>
#include <vector>

#include "database/qeldatabase.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_catalog.h"

using namespace qel;

// contacts(ID integer, Name string(40), Notes memo): unique ixID on ID,
// ixName on Name.
void CreateContactsTable(TQelDataBase& db) {
  TTableDef def;
  def.SetTableName("contacts");
  TInternalFields& f = def.GetInternalFields();
  struct Field {
    const char* name;
    TFieldType type;
    int size;
  };
  for (const Field& d : {Field{"ID", ftInteger, 0}, Field{"Name", ftString, 41}, Field{"Notes", ftMemo, 0}}) {
    TInternalFieldItem* item = f.Add();
    item->SetFieldName(d.name);
    item->SetFieldNo(f.Count());
    item->SetFieldIndex(f.Count() - 1);
    item->SetDataType(d.type);
    if (d.size) item->SetFieldSize(d.size);
  }
  f.SetDefaultOffsets();
  TIndexBuildOptions unique;
  unique.Primary = unique.Unique = true;
  AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), "ixID", {"ID"}, unique);
  AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), "ixName", {"Name"}, TIndexBuildOptions{});
  db.CreateTable(def);
}

void AddContact(TQelDataBase& db, int id, const std::string& name, const std::string& notes) {
  std::unique_ptr<TCatalogTable> t = db.OpenTable("contacts");
  db.LockTable(t->Def(), kLockWrite);
  t->Def().GetTableHeader()->ReadHeader();
  TTableStore& s = t->Store();
  std::vector<std::uint8_t> rec = s.NewRecord();
  RecordSetInt32(rec.data(), *s.Fields().FindField("ID"), id);
  RecordSetString(rec.data(), *s.Fields().FindField("Name"), name);
  TBlobValues values{{s.Fields().FindField("Notes")->GetFieldIndex(), {notes.begin(), notes.end()}}};
  s.AddRecord(rec.data(), &values);
  s.Header()->SetDirty(true);
  s.FlushHeader();
  db.UnLockTable(t->Def());
  db.CloseTable(t);
}

// "ID  Name  (notes length)" for every contact, in ixName order.
std::vector<std::string> ContactLines(TQelDataBase& db) {
  std::unique_ptr<TCatalogTable> t = db.OpenTable("contacts");
  db.LockTable(t->Def(), kLockRead);
  t->Def().GetTableHeader()->ReadHeader();
  TTableStore& s = t->Store();
  std::vector<std::string> lines;
  TIndexItem* idx = s.Indexes().GetItems(1);
  s.Indexes().ReadIndexHeaders(true);
  if (idx->GetRecordCount(true) > 0) {
    std::vector<std::uint8_t> rec = s.NewRecord();
    idx->SetRecordNo(1);
    do {
      if (!s.ReadRecord(idx->GetRecordAddress(), rec.data())) continue;
      const std::vector<std::uint8_t> notes =
          s.ReadBlob(rec.data(), s.Fields().FindField("Notes")->GetFieldIndex());
      lines.push_back(std::to_string(RecordGetInt32(rec.data(), *s.Fields().FindField("ID"))) + "  " +
                      RecordGetString(rec.data(), *s.Fields().FindField("Name")) + "  (" +
                      std::to_string(notes.size()) + " bytes of notes)");
    } while (idx->NextKey());
  }
  db.UnLockTable(t->Def());
  db.CloseTable(t);
  return lines;
}
