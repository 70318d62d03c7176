// The optimizer tests' fixture: a small indexed table and full scans to compare with.
#include "optimizer_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "expressions/qelparserutils_values.h"
#include "platform/rtl/datetime.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"

namespace qel::test {

namespace {

// Each new field gets FieldNo equal to the field count after adding it (1-based) and FieldIndex
// one less (0-based). String fields get a size one more than the declared length, which the
// TImageProvider constructor subtracts again. For example, Name(12) is stored with size 13 and
// reported with size 12.
void AddField(TInternalFields& fields, const std::string& name, TFieldType type, int length = 0) {
  TInternalFieldItem* item = fields.Add();
  item->SetFieldName(name);
  item->SetFieldNo(fields.Count());
  item->SetFieldIndex(fields.Count() - 1);
  item->SetDataType(type);
  if (type == ftString) item->SetFieldSize(length + 1);
}

// The field order fixes FieldIndex 0 to 6, which is what GetDataAsVariant is called with.
// SetDefaultOffsets runs once every field exists. ixID is added first, and Load walks GetItems(0)
// as the primary index.
void DefineItems(TTableDef& def, TSortOrder order) {
  def.SetTableName("items");
  def.SetSortOrder(order);
  TInternalFields& f = def.GetInternalFields();
  AddField(f, "ID", ftInteger);
  AddField(f, "Age", ftInteger);
  AddField(f, "Name", ftString, 12);
  AddField(f, "Code", ftString, 8);
  AddField(f, "Price", ftFloat);
  AddField(f, "Born", ftDate);
  AddField(f, "Qty", ftInteger);
  f.SetDefaultOffsets();
  // Every index is defined against the same field list, index definitions and key fields of this
  // table definition.
  auto add = [&](const std::string& name, const std::vector<std::string>& fields, const TIndexBuildOptions& o) {
    AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), name, fields, o);
  };
  TIndexBuildOptions primary;
  primary.Primary = primary.Unique = true;
  add("ixID", {"ID"}, primary);
  add("ixAge", {"Age"}, {});
  add("ixName", {"Name"}, {});
  TIndexBuildOptions ci;
  ci.CaseInsensitive = true;
  ci.KeyType = ikMinStringLen;
  add("ixNameCI", {"Name"}, ci);
  TIndexBuildOptions desc;
  desc.Descending = true;
  add("ixCodeDesc", {"Code"}, desc);
  TIndexBuildOptions codeAge;
  // These are per-field options within the compound index: Code compares case-insensitively and
  // Age is kept descending, while Code's own order stays ascending.
  codeAge.CaseInsFields = {"Code"};
  codeAge.DescFields = {"Age"};
  add("ixCodeAgeCI", {"Code", "Age"}, codeAge);
  add("ixPriceDesc", {"Price"}, desc);
  add("ixBorn", {"Born"}, {});
}

// The evaluator's expectations of string constants, applied without the optimizer.
void PrepareConstants(TQelExprNode* node, TSortOrder order) {
  // The walk is post-order over Left, Right and every Args entry, so constants at any depth are
  // prepared before their parent is inspected.
  if (!node) return;
  PrepareConstants(node->Left, order);
  PrepareConstants(node->Right, order);
  for (TQelExprNode* a : node->Args) PrepareConstants(a, order);
  // Only string constants change; numeric constants, field references and operators pass through
  // untouched.
  if (node->Kind != enkConst || !VarIsStr(node->Data)) return;
  std::string text = VarToText(node->Data);
  // Upper-casing happens before the trailing "*" is checked.
  if (node->CaseInsensitiveMatch) text = DBUpperCase(order, text);
  // PartialLength below zero means not yet prepared, so a second pass cannot strip another
  // character. A lone "*" stays literal because the size must exceed one. For example, 'ab*'
  // becomes "ab" with PartialLength 2.
  if (node->PartialMatch && node->PartialLength < 0 && text.size() > 1 && text.back() == '*') {
    text.pop_back();
    node->PartialLength = static_cast<int32_t>(text.size());
  }
  node->Data = VarFromString(text);
}

// The vector is taken by value and sorted in place, so the caller's vector is left as it was.
std::vector<uint32_t> Sorted(std::vector<uint32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

const std::vector<ItemRow>& SmallItemRows() {
  // day(d) is the date number d days after 2020-01-01, matching the Born column of the header
  // table.
  const auto day = [](int d) { return EncodeDate(2020, 1, 1) + d; };
  // The rows are static, so they are built once and the returned reference stays valid across
  // tests.
  static const std::vector<ItemRow> rows = {
      {1, 3, "Smith", "ab", 1.5, day(0), 1},
      {2, 10, "SMITH", "AB", 2.0, day(4), 2},
      {3, 15, "smyth", "abc", std::nullopt, day(31), std::nullopt},
      {4, 20, "A", "b", -1.0, std::nullopt, 3},
      {5, std::nullopt, "ab\xD0\xB6", "ab\xD0\xB6", 3.0, day(2), 4},  // "abж"
      {6, 30, "", "", 0.5, day(1), 5},
      {7, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {8, 30, "ab~", "ab_x", 2.5, day(60), 6},
      {9, 5, "ab\xC3\xBF", "ab x", 1.0, day(0), 7},  // "abÿ"
      {10, 12, "Ab", "Ab", 2.0, day(3), 8},
      {11, 25, "b", std::nullopt, 4.0, day(5), 9},
  };
  return rows;
}

// ---- TImageProvider ----

TImageProvider::TImageProvider(const TInternalFields& fields, TDBStringCompare cmp) : fields_(fields) {
  for (int i = 0; i < fields.Count(); ++i) {
    const TInternalFieldItem* f = fields.GetIndex(i);
    // Removing the one added by AddField gives string fields their declared length again, for
    // example Code reports 8.
    const int32_t size = f->GetDataType() == ftString ? f->GetFieldSize() - 1 : f->GetFieldSize();
    // Each provider field carries its FieldIndex, so a name the parser resolves maps straight to
    // the index GetDataAsVariant receives.
    provider_fields_.Add({f->GetFieldName(), f->GetDataType(), size, f->GetFieldIndex()});
  }
  SetDBStringCompare(cmp);
}

bool TImageProvider::MoveToRecord(uint32_t address) {
  // This returns false before SetRecords and for an address that is not cached. current_ points
  // into the map's vector, so it is valid only until Load clears the cache.
  if (!records_) return false;
  auto it = records_->find(address);
  if (it == records_->end()) return false;
  current_ = it->second.data();
  return true;
}

void TImageProvider::GetDataAsVariant(int32_t fieldIndex, TVariant& value) {
  // Starting from null makes every early return report a null: no current record, an index out of
  // range, or a null field.
  value = VarNullValue();
  if (!current_ || fieldIndex < 0 || fieldIndex >= fields_.Count()) return;
  const TInternalFieldItem& f = *fields_.GetField(fieldIndex);
  if (RecordFieldIsNull(current_, f)) return;
  switch (f.GetDataType()) {
    case ftInteger:
      value = VarFromInt(RecordGetInt32(current_, f));
      break;
    case ftString:
      value = VarFromString(RecordGetString(current_, f));
      break;
    case ftFloat:
      value = VarFromFloat(RecordGetDouble(current_, f));
      break;
    // Dates are stored as doubles, like Float, and differ only in being wrapped as a date variant.
    case ftDate:
      value = VarFromDate(RecordGetDouble(current_, f));
      break;
    default:
      throw std::logic_error("field type not served by the test provider");
  }
}

// ---- ItemsTable ----

ItemsTable::ItemsTable(TSortOrder order) : order_(order) {
  char name[] = "/tmp/qeloptimizerXXXXXX";
  // mkdtemp replaces the XXXXXX in the writable array itself, so name holds the created folder
  // afterwards.
  if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
  dir_ = name;
  disk_ = std::make_unique<TDiskMgr>();
  disk_->SetFileName(dir_ + "/test.qel");
  disk_->SetPageSize(4096);
  disk_->CreateNewFile(true);
  disk_->SetOpenFlags(kOpenWriteMask | kOpenShared);
  disk_->Open();
  catalog_ = std::make_unique<TTableCatalog>(disk_.get());
  // The master tables are created and then opened with the same sort order as the items table.
  catalog_->CreateMasterTables(false, order);
  catalog_->Open(false, order);
  TTableDef def;
  DefineItems(def, order);
  catalog_->CreateTable(def);
  table_ = catalog_->OpenTable("items");
  // The provider is created only after the table is open, since it needs the store's fields and
  // the string comparison of this sort order.
  provider_ = std::make_unique<TImageProvider>(Store().Fields(), DBStringCompareFor(order));
  provider_->SetRecords(&records_);
  // A single list entry "items" carries the provider's fields, which the parser checks names
  // against when SetValidateFields is on.
  TTableNameItem* item = tables_.Add();
  item->TableName = "items";
  item->TableFields = provider_->GetProviderFields();
}

ItemsTable::~ItemsTable() {
  // Resources are released in the reverse of their creation before the folder goes. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  table_.reset();
  catalog_.reset();
  disk_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

uint32_t ItemsTable::Add(const ItemRow& row) {
  TTableStore& s = Store();
  const TInternalFields& f = s.Fields();
  std::vector<uint8_t> rec = s.NewRecord();
  RecordSetInt32(rec.data(), *f.FindField("ID"), row.id);
  // An absent optional is never written, so that field keeps NewRecord's state, which the cases
  // read back as null.
  if (row.age) RecordSetInt32(rec.data(), *f.FindField("Age"), *row.age);
  if (row.name) RecordSetString(rec.data(), *f.FindField("Name"), *row.name);
  if (row.code) RecordSetString(rec.data(), *f.FindField("Code"), *row.code);
  if (row.price) RecordSetDouble(rec.data(), *f.FindField("Price"), *row.price);
  if (row.born) RecordSetDouble(rec.data(), *f.FindField("Born"), *row.born);
  if (row.qty) RecordSetInt32(rec.data(), *f.FindField("Qty"), *row.qty);
  return s.AddRecord(rec.data());
}

void ItemsTable::Load() {
  TTableStore& s = Store();
  // The header is flushed and the index headers are re-read so that the primary index sees the
  // records added since the table was opened.
  s.FlushHeader();
  s.Indexes().ReadIndexHeaders(true);
  records_.clear();
  all_.Clear();
  TIndexItem* primary = s.Indexes().GetItems(0);
  // An empty table returns with both caches already cleared.
  if (primary->GetRecordCount(true) == 0) return;
  // Records are read in primary-key order. recNo numbers them from 1 in that order, and all_ pairs
  // each address with its position.
  primary->SetRecordNo(1);
  int32_t recNo = 1;
  do {
    const uint32_t address = primary->GetRecordAddress();
    std::vector<uint8_t> rec = s.NewRecord();
    if (!s.ReadRecord(address, rec.data())) throw std::runtime_error("record not readable");
    records_[address] = std::move(rec);
    all_.Add(address, recNo++);
  } while (primary->NextKey());
}

std::vector<uint32_t> ItemsTable::AllAddresses() const {
  std::vector<uint32_t> v;
  // The addresses come out ascending, because records_ is a std::map keyed by address.
  for (const auto& [address, rec] : records_) v.push_back(address);
  return v;
}

std::map<uint32_t, int32_t> AddRows(ItemsTable& table, const std::vector<ItemRow>& rows) {
  std::map<uint32_t, int32_t> ids;
  for (const ItemRow& r : rows) ids[table.Add(r)] = r.id;
  // Load runs once, after every row, so the cache, all_ and the returned map agree.
  table.Load();
  return ids;
}

// ---- conditions ----

ParsedCondition::ParsedCondition(const ItemsTable& table, const std::string& text, const FilterSwitches& sw) {
  pp_.SetParseAsExprOnly(true);
  pp_.SetText(text);
  pp_.PreParseTokens();
  parser_.SetTableList(&table.Tables());
  parser_.SetValidateFields(true);
  parser_.SetCaseInsensitiveMatch(sw.caseInsensitive);
  parser_.SetPartialStringComparison(sw.partial);
  // A condition is Ok only if parsing succeeds and also leaves a root.
  ok_ = parser_.Execute(qpoExtSyntax, pp_.GetSection(qstWhere, nullptr)) && parser_.GetRoot();
}

std::vector<uint32_t> ScanAnswer(ItemsTable& table, const std::string& text, const FilterSwitches& sw) {
  // This uses its own parse, so the in-place changes made by PrepareConstants never reach the tree
  // that OptimizedAnswer analyses.
  ParsedCondition c(table, text, sw);
  if (!c.Ok()) throw std::runtime_error("does not parse: " + text + " (" + c.Error() + ")");
  PrepareConstants(c.Root(), table.Order());
  std::vector<uint32_t> out;
  TExprResultListGenerator().CreateResultList(&table.Provider(), c.Root(), table.AllAddresses(), out,
                                              sw.excludeNulls);
  return Sorted(out);
}

FilterAnswer OptimizedAnswer(ItemsTable& table, const std::string& text, const FilterSwitches& sw) {
  ParsedCondition c(table, text, sw);
  if (!c.Ok()) throw std::runtime_error("does not parse: " + text + " (" + c.Error() + ")");
  // Index headers are refreshed before the query manager takes the indexes.
  table.Store().Indexes().ReadIndexHeaders(false);
  TIndexQueryMgr indexes;
  indexes.AddIndexes(table.Store().Indexes());
  TFilterOptimizer optimizer(&indexes);
  // The null setting must be given before AnalyzeExpr, which fixes the level.
  optimizer.SetExcludeRelopNulls(sw.excludeNulls);
  optimizer.SetExprRoot(c.Root());
  optimizer.AnalyzeExpr();
  FilterAnswer a;
  a.level = optimizer.GetBaseOptimisationLevel();
  std::vector<uint32_t> candidates = table.AllAddresses();
  // Lists are built only when some index or constant decided part of the condition; at olNone
  // every address is a candidate.
  if (a.level != olNone) {
    optimizer.PrepareResultLists();
    // Inverted lists are reset from every record before combining, so a complemented list has the
    // full set to take its complement from.
    if (optimizer.HasInvertedLists()) optimizer.ResetInvertedLists(table.AllRecords());
    optimizer.CombineResultLists();
    // List1 entries are record addresses stored as intptr_t.
    for (std::intptr_t e : optimizer.GetResultSetList().List1())
      a.indexList.push_back(static_cast<uint32_t>(e));
    candidates = Sorted(a.indexList);
  }
  TStringList requests;
  optimizer.GetOptimizerMgr().ListIndexRequests(requests);
  // Each object is the searched index, so an entry reads like "qeoEQ ixName".
  for (int i = 0; i < requests.Count(); ++i)
    a.requests.push_back(requests[i] + " " +
                         static_cast<TIndexDataInterface*>(requests.GetObjects(i))->GetIndexName());
  // At olFull the index list is the answer, for example {3, 10} for "Age > 10 AND Age < 20".
  // Otherwise the evaluator checks the candidates, for example the ixBorn matches re-tested for
  // Qty > 2.
  if (a.level == olFull) {
    a.rows = candidates;
  } else {
    TExprResultListGenerator().CreateResultList(&table.Provider(), c.Root(), candidates, a.rows,
                                                sw.excludeNulls);
    a.rows = Sorted(a.rows);
  }
  return a;
}

}  // namespace qel::test
