// The in-memory dataset the framework tests run on (layout in memdataset.h).
#include "support/memdataset.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/db/blobfields.h"
#include "platform/db/dbconsts.h"
#include "platform/db/fielddefs.h"
#include "platform/rtl/streams.h"

namespace qel::test {

// ---------------------------------------------------------------------------
// MemTable

MemTable::MemTable(std::vector<MemField> fields, int sort_field, bool unique)
    : fields_(std::move(fields)), sort_field_(sort_field), unique_(unique) {
  // Each field takes one null byte plus its DataSizeOf bytes, and offsets accumulate in field
  // order. For example, an ftInteger followed by an ftString of size 10 gives offsets 0 and 5 and
  // a record size of 5 + 12 = 17.
  int offset = 0;
  for (const MemField& f : fields_) {
    offsets_.push_back(offset);
    offset += 1 + DataSizeOf(f);
  }
  record_size_ = offset;
}

// Strings reserve one extra byte for the terminating zero. Blob-like types take 8 bytes, which
// hold a blob slot number. Any unlisted type gets 0, so such a field occupies only its null byte.
int MemTable::DataSizeOf(const MemField& field) {
  switch (field.type) {
    case ftString:
      return field.size + 1;
    case ftSmallint:
    case ftWord:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftBoolean:
      return 1;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
      return 8;
    default:
      return 0;
  }
}

// Compares only the sort field. A null sorts before every value and two nulls are equal; otherwise
// the native values are decoded by type, and every type not listed is read as a 4-byte signed
// integer.
int MemTable::CompareSortValue(const std::uint8_t* a, const std::uint8_t* b) const {
  const int off = offsets_[static_cast<size_t>(sort_field_)];
  const bool an = a[off] == 0;
  const bool bn = b[off] == 0;
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  const std::uint8_t* pa = a + off + 1;
  const std::uint8_t* pb = b + off + 1;
  const MemField& f = fields_[static_cast<size_t>(sort_field_)];
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  switch (f.type) {
    case ftString:
      // strcmp may return any magnitude, so comparing its result with 0 maps it onto -1, 0 or 1.
      return cmp(std::strcmp(reinterpret_cast<const char*>(pa), reinterpret_cast<const char*>(pb)), 0);
    case ftSmallint: {
      std::int16_t x, y;
      std::memcpy(&x, pa, 2);
      std::memcpy(&y, pb, 2);
      return cmp(x, y);
    }
    case ftWord: {
      std::uint16_t x, y;
      std::memcpy(&x, pa, 2);
      std::memcpy(&y, pb, 2);
      return cmp(x, y);
    }
    case ftFloat:
    case ftCurrency:
    case ftDateTime: {
      double x, y;
      std::memcpy(&x, pa, 8);
      std::memcpy(&y, pb, 8);
      return cmp(x, y);
    }
    case ftBoolean:
      return cmp(*pa, *pb);
    default: {
      std::int32_t x, y;
      std::memcpy(&x, pa, 4);
      std::memcpy(&y, pb, 4);
      return cmp(x, y);
    }
  }
}

// Ties on the sort value are broken by id, so no two rows compare equal and each (value, id) pair
// has exactly one place in rows_.
int MemTable::Compare(const std::uint8_t* a, std::int64_t ida, const std::uint8_t* b,
                      std::int64_t idb) const {
  const int c = CompareSortValue(a, b);
  if (c != 0) return c;
  return ida < idb ? -1 : (ida > idb ? 1 : 0);
}

// partition_point needs rows_ to be partitioned by the predicate; that holds because Add and
// Update insert each row at its Compare position.
int MemTable::LowerBound(const std::uint8_t* image, std::int64_t id) const {
  const auto it = std::partition_point(
      rows_.begin(), rows_.end(), [&](const Row& r) { return Compare(r.image.data(), r.id, image, id) < 0; });
  return static_cast<int>(it - rows_.begin());
}

// by_id_ gives the stored image, whose sort value locates the row by binary search. This relies on
// by_id_ and rows_ being changed together in Add, Update and Remove.
int MemTable::PositionOf(std::int64_t id) const {
  const auto it = by_id_.find(id);
  if (it == by_id_.end()) return -1;
  const int p = LowerBound(it->second.data(), id);
  return (p < Count() && rows_[static_cast<size_t>(p)].id == id) ? p : -1;
}

void MemTable::CheckUnique(const std::vector<std::uint8_t>& image, std::int64_t self) const {
  // A null sort value is never checked, so any number of rows may have a null key even in a unique
  // table.
  if (!unique_ || image[static_cast<size_t>(offsets_[static_cast<size_t>(sort_field_)])] == 0) return;
  // Using the smallest possible id makes LowerBound land on the first row with an equal sort
  // value; the loop stops at the first row whose value differs.
  for (int p = LowerBound(image.data(), std::numeric_limits<std::int64_t>::min()); p < Count(); ++p) {
    const Row& r = rows_[static_cast<size_t>(p)];
    if (CompareSortValue(r.image.data(), image.data()) != 0) break;
    if (r.id != self) throw EDatabaseError("Key violation");
  }
}

std::int64_t MemTable::Add(const std::vector<std::uint8_t>& image) {
  QEL_ASSERT(static_cast<int>(image.size()) == record_size_, "Bad record image size");
  // Self id 0 matches no row, because ids start at 1. The check runs before next_id_ is advanced,
  // so a rejected image consumes no id.
  CheckUnique(image, 0);
  const std::int64_t id = next_id_++;
  // The new id is larger than every existing one, so among rows with an equal sort value the new
  // row goes last.
  rows_.insert(rows_.begin() + LowerBound(image.data(), id), Row{id, image});
  by_id_[id] = image;
  return id;
}

void MemTable::Update(std::int64_t id, const std::vector<std::uint8_t>& image) {
  QEL_ASSERT(static_cast<int>(image.size()) == record_size_, "Bad record image size");
  const int p = PositionOf(id);
  // An unknown id is reported as SRecordNotFound through DatabaseError before any change is made.
  if (p < 0) DatabaseError(SRecordNotFound);
  CheckUnique(image, id);
  // The row is erased and reinserted because the new image may have a different sort value and so
  // belong at another position.
  rows_.erase(rows_.begin() + p);
  rows_.insert(rows_.begin() + LowerBound(image.data(), id), Row{id, image});
  by_id_[id] = image;
}

// Returns false and leaves the table untouched when the id is unknown.
bool MemTable::Remove(std::int64_t id) {
  const int p = PositionOf(id);
  if (p < 0) return false;
  rows_.erase(rows_.begin() + p);
  by_id_.erase(id);
  return true;
}

// Marks the field non-null and stores the value at the field's own width, so it is truncated. For
// example, 70000 into an ftSmallint keeps only the low 16 bits, 4464; any nonzero value becomes 1
// for ftBoolean.
void MemTable::SetInt(std::vector<std::uint8_t>& image, int field, long long value) const {
  const int off = offsets_[static_cast<size_t>(field)];
  image[static_cast<size_t>(off)] = 1;
  std::uint8_t* p = image.data() + off + 1;
  switch (fields_[static_cast<size_t>(field)].type) {
    case ftSmallint:
    case ftWord: {
      const auto v = static_cast<std::uint16_t>(value);
      std::memcpy(p, &v, 2);
      break;
    }
    case ftBoolean:
      *p = value != 0;
      break;
    case ftFloat:
    case ftCurrency: {
      const double v = static_cast<double>(value);
      std::memcpy(p, &v, 8);
      break;
    }
    default: {
      const auto v = static_cast<std::int32_t>(value);
      std::memcpy(p, &v, 4);
      break;
    }
  }
}

// Clears the whole size + 1 area first, then copies at most `size` bytes, so a longer text is cut
// and a terminating zero is kept. With size 5, "abcdefg" is stored as "abcde".
void MemTable::SetText(std::vector<std::uint8_t>& image, int field, const std::string& value) const {
  const int off = offsets_[static_cast<size_t>(field)];
  const int size = fields_[static_cast<size_t>(field)].size;
  image[static_cast<size_t>(off)] = 1;
  std::memset(image.data() + off + 1, 0, static_cast<size_t>(size) + 1);
  std::memcpy(image.data() + off + 1, value.data(), std::min(value.size(), static_cast<size_t>(size)));
}

// Reads 4 bytes whatever the field type and ignores the null byte, so a null field yields its
// value bytes, which are 0 in a NewImage.
long long MemTable::GetInt(const std::vector<std::uint8_t>& image, int field) const {
  const std::uint8_t* p = image.data() + offsets_[static_cast<size_t>(field)] + 1;
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// strnlen stops at the first zero or after `size` bytes, whichever comes first.
std::string MemTable::GetText(const std::vector<std::uint8_t>& image, int field) const {
  const char* p = reinterpret_cast<const char*>(image.data() + offsets_[static_cast<size_t>(field)] + 1);
  return std::string(p, strnlen(p, static_cast<size_t>(fields_[static_cast<size_t>(field)].size)));
}

// Assumes field 0 takes an integer and field 1 is a string; a unique table may reject the row
// through Add.
std::int64_t MemTable::AddRow(long long key, const std::string& text) {
  std::vector<std::uint8_t> image = NewImage();
  SetInt(image, 0, key);
  SetText(image, 1, text);
  return Add(image);
}

std::int64_t MemTable::StoreBlob(const std::string& value) {
  // Slots start at 1, so slot 0 can stand for "no value" in a record image. Each call takes a
  // fresh slot and leaves earlier values in place.
  const std::int64_t slot = next_blob_++;
  blobs_[slot] = value;
  return slot;
}

const std::string& MemTable::BlobAt(std::int64_t slot) const {
  // An unknown slot, including 0, yields a reference to this shared empty string rather than an
  // error.
  static const std::string empty;
  const auto it = blobs_.find(slot);
  return it == blobs_.end() ? empty : it->second;
}

// ---------------------------------------------------------------------------
// MemBlobStream: a blob value in memory, written back into its record buffer
// when a written stream is destroyed.

class MemBlobStream : public TMemoryStream {
 public:
  MemBlobStream(MemDataSet* ds, TField* field, TRecordBuffer buffer, TBlobStreamMode mode)
      : ds_(ds), field_(field), buffer_(buffer), mode_(mode) {
    // A record buffer may be absent; then nothing is loaded or written back. FieldNo is 1-based
    // while table fields are 0-based. A bmWrite stream starts empty instead of loading the current
    // value.
    if (buffer_ && mode_ != bmWrite) {
      const std::uint8_t* p = buffer_ + ds_->table_->FieldOffset(field_->GetFieldNo() - 1);
      if (p[0] != 0) {
        std::int64_t slot;
        std::memcpy(&slot, p + 1, 8);
        const std::string& value = ds_->table_->BlobAt(slot);
        TMemoryStream::Write(value.data(), static_cast<std::int64_t>(value.size()));
        // Loading the value with Write leaves the position at the end, so it is rewound for the
        // caller's reads.
        SetPosition(0);
      }
    }
    // A bmWrite stream counts as modified from the start. Destroying it unwritten therefore stores
    // an empty value, which clears the field to null.
    modified_ = mode_ == bmWrite;
  }

  ~MemBlobStream() override {
    // Read-only streams, unchanged streams and streams without a buffer leave the record as it
    // was.
    if (mode_ == bmRead || !modified_ || !buffer_) return;
    try {
      const std::string value(static_cast<const char*>(Memory()), static_cast<size_t>(GetSize()));
      // An empty value is stored as slot 0 with the null byte cleared; any other value gets a new
      // slot, so the previous value stays readable under its old slot.
      const std::int64_t slot = value.empty() ? 0 : ds_->table_->StoreBlob(value);
      std::uint8_t* p = buffer_ + ds_->table_->FieldOffset(field_->GetFieldNo() - 1);
      p[0] = slot != 0 ? 1 : 0;
      std::memcpy(p + 1, &slot, 8);
      static_cast<TBlobField*>(field_)->SetModified(true);
      ds_->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field_));
    } catch (...) {
      ds_->InternalHandleException();
    }
  }

  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // Writing to a bmRead stream raises EWriteError; any other mode marks the stream modified so
    // the destructor writes it back.
    if (mode_ == bmRead) throw EWriteError("Stream write error");
    modified_ = true;
    return TMemoryStream::Write(buffer, count);
  }

 private:
  MemDataSet* ds_;
  TField* field_;
  TRecordBuffer buffer_;
  TBlobStreamMode mode_;
  bool modified_ = false;
};

// ---------------------------------------------------------------------------
// MemDataSet

MemDataSet::MemDataSet(MemTable* table, TComponent* owner)
    : TDataSet(owner), table_(table), master_link_(this) {
  master_link_.OnMasterChange = [this](TObject*) { MasterChanged(); };
  master_link_.OnMasterDisable = [this](TObject*) { MasterDisabled(); };
}

// Base-class destructors cannot reach derived overrides, so the dataset is closed here while
// InternalClose and FreeRecordBuffer still dispatch to this class.
MemDataSet::~MemDataSet() {
  BeginDestroy();
  Close();
}

void MemDataSet::SetMasterSource(TDataSource* source) {
  // Refuses a master source that is already linked to this dataset, which would form a loop.
  if (source && IsLinkedTo(source)) DatabaseError(SCircularDataLink, this);
  master_link_.SetDataSource(source);
}

// Matches the buffer layout: the record image, an 8-byte id, a 1-byte bookmark flag, then the
// calculated-field area.
int MemDataSet::BufferSize() const {
  return table_->RecordSize() + 9 + GetCalcFieldsSize();
}

std::int64_t MemDataSet::BufferId(TRecordBuffer buffer) const {
  std::int64_t id;
  std::memcpy(&id, buffer + table_->RecordSize(), 8);
  return id;
}

void MemDataSet::SetBufferId(TRecordBuffer buffer, std::int64_t id) const {
  std::memcpy(buffer + table_->RecordSize(), &id, 8);
}

// Returns 0 when there is no active buffer. 0 is also the id carried by a record not yet posted.
std::int64_t MemDataSet::ActiveId() {
  TRecordBuffer buffer = ActiveBuffer();
  return buffer ? BufferId(buffer) : 0;
}

// --- opening ---

void MemDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  // Field defs follow the table's field order, so FieldNo n refers to table field n - 1 everywhere
  // in this class.
  for (const MemField& f : table_->Fields()) FieldDefs().Add(f.name, f.type, f.size, f.required);
}

void MemDataSet::InternalOpen() {
  InitFieldDefs();
  if (GetDefaultFields()) CreateFields();
  BindFields(true);
  // GetFieldData and SetFieldData copy GetDataSize bytes at the table offset, so each data field's
  // size must equal the layout's. Blob fields are skipped because the image holds only their
  // 8-byte slot.
  for (int i = 0; i < FieldCount(); ++i) {
    TField* f = Fields()[i];
    if (f->GetFieldNo() > 0 && !f->IsBlob())
      QEL_ASSERT(f->GetDataSize() ==
                     MemTable::DataSizeOf(table_->Fields()[static_cast<size_t>(f->GetFieldNo() - 1)]),
                 "Field data size differs from the record layout");
  }
  // A bookmark is exactly the 8-byte record id.
  SetBookmarkSize(8);
  where_ = Where::kBof;
  open_ = true;
  range_active_ = false;
  // The master range is captured only when the link is active and names fields; otherwise every
  // record is visible.
  if (master_link_.GetActive() && !master_link_.Fields().empty()) CaptureMasterRange();
}

void MemDataSet::InternalClose() {
  BindFields(false);
  if (GetDefaultFields()) DestroyFields();
  open_ = false;
  range_active_ = false;
}

TRecordBuffer MemDataSet::AllocRecordBuffer() {
  // The trailing () zero-fills the buffer, so a fresh buffer has id 0 and every field null.
  return new std::uint8_t[static_cast<size_t>(BufferSize())]();
}

void MemDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

// --- cursor ---

void MemDataSet::PlaceOnRow(int position) {
  where_ = Where::kRow;
  id_ = table_->IdAt(position);
  // A copy of the image is kept so the cursor still knows where it sorts after the row is changed
  // or removed by someone else.
  key_image_ = table_->ImageAt(position);
}

// When the record is gone, the cursor moves to the gap where (id, image) would sort, and Next or
// Prior continue from there.
void MemDataSet::PlaceAt(std::int64_t id, const std::uint8_t* image) {
  const int p = table_->PositionOf(id);
  if (p >= 0) {
    PlaceOnRow(p);
    return;
  }
  where_ = Where::kGap;
  id_ = id;
  key_image_.assign(image, image + table_->RecordSize());
}

// Returns the position of the first record after the cursor. On a row this is the row's own
// position, so Prior from it reaches the record before. For example, with keys 10, 30, 50 and a
// gap for a deleted key 40, LowerBound gives 2.
int MemDataSet::GapPosition() const {
  switch (where_) {
    case Where::kBof:
      return 0;
    case Where::kEof:
      return table_->Count();
    case Where::kRow:
      return table_->PositionOf(id_);
    case Where::kGap:
      return table_->LowerBound(key_image_.data(), id_);
  }
  return 0;
}

bool MemDataSet::InMasterRange(const std::vector<std::uint8_t>& image) const {
  for (size_t i = 0; i < range_fields_.size(); ++i) {
    const std::vector<std::uint8_t>& want = range_values_[i];
    const std::uint8_t* have = image.data() + table_->FieldOffset(range_fields_[i]);
    // Compares the null byte and the value bytes together. A null master value therefore matches
    // only a null detail field whose value bytes are all zero.
    if (std::memcmp(have, want.data(), want.size()) != 0) return false;
  }
  return true;
}

bool MemDataSet::LoadVisible(int position, TRecordBuffer buffer) {
  const std::vector<std::uint8_t>& image = table_->ImageAt(position);
  // The record is copied before it is tested because FilterRecord reads the buffer. A rejected
  // record still leaves its data behind in the buffer.
  std::memcpy(buffer, image.data(), image.size());
  SetBufferId(buffer, table_->IdAt(position));
  SetBookmarkFlag(buffer, bfCurrent);
  // The range is checked before the filter, so the filter handler never sees records outside the
  // master range.
  if (range_active_ && !InMasterRange(image)) return false;
  if (GetFiltered() && !FilterRecord(buffer)) return false;
  return true;
}

TGetResult MemDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode) {
  ++get_record_calls;
  const int n = table_->Count();
  // A row that vanished since the last fetch becomes a gap at its remembered key, so Next and
  // Prior reach its former neighbours.
  if (where_ == Where::kRow && table_->PositionOf(id_) < 0) where_ = Where::kGap;
  switch (mode) {
    case gmCurrent:
      // Fails unless the cursor is on a row that still exists and is visible.
      if (where_ != Where::kRow || !LoadVisible(table_->PositionOf(id_), buffer)) return grError;
      break;
    case gmNext: {
      // Starts after the current row, or at the gap's position. For example, with rows 10 and 30
      // left after row 20 was deleted, the gap for 20 gives position 1, so Next returns 30.
      int p = where_ == Where::kRow ? table_->PositionOf(id_) + 1 : GapPosition();
      while (p < n && !LoadVisible(p, buffer)) ++p;
      if (p >= n) {
        where_ = Where::kEof;
        return grEOF;
      }
      PlaceOnRow(p);
      break;
    }
    case gmPrior: {
      // Starts at the record just before the gap or row and walks back past invisible records;
      // running off the start moves the cursor to the BOF crack.
      int p = GapPosition() - 1;
      while (p >= 0 && !LoadVisible(p, buffer)) --p;
      if (p < 0) {
        where_ = Where::kBof;
        return grBOF;
      }
      PlaceOnRow(p);
      break;
    }
  }
  // Calculated fields are computed only for a fetched record, never on BOF, EOF or error.
  GetCalcFields(buffer);
  return grOK;
}

void MemDataSet::InternalFirst() {
  // Only moves to the crack; the framework's next GetRecord call fetches the record beside it.
  where_ = Where::kBof;
}

void MemDataSet::InternalLast() {
  where_ = Where::kEof;
}

void MemDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  ++set_to_record_calls;
  // The buffer's own id places the cursor; if that record is gone, the cursor goes to the gap at
  // the buffer's key.
  PlaceAt(BufferId(buffer), buffer);
}

void MemDataSet::InternalGotoBookmark(const std::uint8_t* bookmark) {
  std::int64_t id;
  std::memcpy(&id, bookmark, 8);
  const int p = table_->PositionOf(id);
  // A bookmark whose id is no longer in the table raises SBookmarkNotFound.
  if (p < 0) DatabaseError(SBookmarkNotFound, this);
  PlaceOnRow(p);
}

void MemDataSet::GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) {
  // The bookmark is read from the id stored right after the record image.
  std::memcpy(data, buffer + table_->RecordSize(), 8);
}

void MemDataSet::SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) {
  std::memcpy(buffer + table_->RecordSize(), data, 8);
}

TBookmarkFlag MemDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  // The bookmark flag occupies the single byte after the id.
  return static_cast<TBookmarkFlag>(buffer[table_->RecordSize() + 8]);
}

void MemDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[table_->RecordSize() + 8] = static_cast<std::uint8_t>(flag);
}

bool MemDataSet::BookmarkValid(const TBookmark& bookmark) {
  // A bookmark is valid only if it is 8 bytes long and its id is still in the table.
  if (bookmark.size() != 8) return false;
  std::int64_t id;
  std::memcpy(&id, bookmark.data(), 8);
  return table_->PositionOf(id) >= 0;
}

void MemDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // Only the calculated-field area is cleared; the image, id and flag are left untouched.
  std::memset(buffer + table_->RecordSize() + 9, 0, static_cast<size_t>(GetCalcFieldsSize()));
}

// --- editing ---

void MemDataSet::InternalInitRecord(TRecordBuffer buffer) {
  // Clears the image and the id (giving id 0) but not the flag or the calculated area.
  std::memset(buffer, 0, static_cast<size_t>(table_->RecordSize()) + 8);
}

void MemDataSet::InternalEdit() {
  // Simulates a lock: each failure uses up one count, and edits succeed once fail_edits reaches 0.
  if (fail_edits > 0) {
    --fail_edits;
    DatabaseError("Record is locked by another user", this);
  }
  TRecordBuffer buffer = ActiveBuffer();
  const int p = table_->PositionOf(BufferId(buffer));
  if (p < 0) DatabaseError(SRecordNotFound, this);
  // Edit the stored record as it is now.
  const std::vector<std::uint8_t>& image = table_->ImageAt(p);
  // Reloads the stored record over the buffer, so editing starts from the table's current content
  // even if it was changed directly after the buffer was fetched.
  std::memcpy(buffer, image.data(), image.size());
}

void MemDataSet::InternalPost() {
  TRecordBuffer buffer = ActiveBuffer();
  const std::vector<std::uint8_t> image(buffer, buffer + table_->RecordSize());
  std::int64_t id = BufferId(buffer);
  // dsEdit updates the record under the buffer's id; any other state adds a new record. A key
  // violation propagates before the cursor moves.
  if (GetState() == dsEdit)
    table_->Update(id, image);
  else
    id = table_->Add(image);
  // The cursor follows the posted record to its new position, since its sort value may have moved
  // it.
  PlaceOnRow(table_->PositionOf(id));
}

void MemDataSet::InternalDelete() {
  // Works like fail_edits, one failure per count.
  if (fail_deletes > 0) {
    --fail_deletes;
    DatabaseError("Record is locked by another user", this);
  }
  TRecordBuffer buffer = ActiveBuffer();
  const std::int64_t id = BufferId(buffer);
  if (!table_->Remove(id)) DatabaseError(SRecordNotFound, this);
  // After the removal the cursor sits on the gap of the deleted record, so the next fetch finds
  // its neighbours.
  where_ = Where::kGap;
  id_ = id;
  key_image_.assign(buffer, buffer + table_->RecordSize());
}

// --- field data ---

bool MemDataSet::GetFieldData(TField* field, void* dest) {
  TRecordBuffer buffer = GetStateRecordBuffer();
  if (!buffer) return false;
  const std::uint8_t* p;
  // FieldNo < 1 marks a field without a table column; its data lives in the calculated area at the
  // field's offset.
  if (field->GetFieldNo() < 1)
    p = buffer + table_->RecordSize() + 9 + field->GetOffset();
  else
    p = buffer + table_->FieldOffset(field->GetFieldNo() - 1);
  // A null field returns false. A null dest only tests whether the field has a value.
  if (p[0] == 0) return false;
  if (dest) std::memcpy(dest, p + 1, static_cast<size_t>(field->GetDataSize()));
  return true;
}

void MemDataSet::SetFieldData(TField* field, const void* source) {
  const TDataSetState state = GetState();
  // A buffer must exist in one of these states; otherwise SNotEditing is raised.
  if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields &&
      state != dsFilter && state != dsNewValue && state != dsInternalCalc)
    DatabaseError(SNotEditing, this);
  TRecordBuffer buffer = GetStateRecordBuffer();
  if (!buffer) DatabaseError(SNotEditing, this);
  std::uint8_t* p;
  if (field->GetFieldNo() < 1) {
    p = buffer + table_->RecordSize() + 9 + field->GetOffset();
  } else {
    // While calculated fields are computed, only fields without a table column may be set.
    if (state == dsCalcFields) DatabaseError(SNotEditing, this);
    field->Validate(source);
    p = buffer + table_->FieldOffset(field->GetFieldNo() - 1);
  }
  const size_t size = static_cast<size_t>(field->GetDataSize());
  // A null source marks the field null and zeroes its bytes, which InMasterRange relies on when
  // matching a null master value.
  p[0] = source ? 1 : 0;
  if (source)
    std::memcpy(p + 1, source, size);
  else
    std::memset(p + 1, 0, size);
  // No field-change event is sent during dsCalcFields.
  if (state != dsCalcFields) DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field));
}

std::unique_ptr<TStream> MemDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  // Only blob fields backed by a table column have streams; a stream that writes needs dsEdit or
  // dsInsert.
  if (!field->IsBlob() || field->GetFieldNo() < 1)
    DatabaseErrorFmt(SNotBlobField, {field->GetDisplayName()}, this);
  if (mode != bmRead && GetState() != dsEdit && GetState() != dsInsert) DatabaseError(SNotEditing, this);
  return std::make_unique<MemBlobStream>(this, field, GetStateRecordBuffer(), mode);
}

// --- counts, numbers, filters ---

int MemDataSet::GetRecordCount() {
  CheckActive();
  // Without a range or a filter the count is the table size. Otherwise every record is loaded and
  // tested, which also runs the filter handler once per record.
  if (!range_active_ && !GetFiltered()) return table_->Count();
  int count = 0;
  for (int p = 0; p < table_->Count(); ++p)
    if (LoadVisible(p, TempBuffer())) ++count;
  return count;
}

int MemDataSet::GetRecNo() {
  CheckActive();
  TRecordBuffer buffer = ActiveBuffer();
  // 0 when there is no record, or the active buffer is not a fetched record (the flag is not
  // bfCurrent).
  if (!buffer || GetBookmarkFlag(buffer) != bfCurrent) return 0;
  const int p = table_->PositionOf(BufferId(buffer));
  if (p < 0) return 0;
  if (!range_active_ && !GetFiltered()) return p + 1;
  int before = 0;
  // The number is one more than the count of visible records before it; the current record itself
  // is not tested.
  for (int i = 0; i < p; ++i)
    if (LoadVisible(i, TempBuffer())) ++before;
  return before + 1;
}

void MemDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  // A value below 1, or beyond the visible records, leaves the cursor where it is.
  if (value < 1) return;
  int p = -1;
  if (!range_active_ && !GetFiltered()) {
    if (value <= table_->Count()) p = value - 1;
  } else {
    for (int i = 0, seen = 0; i < table_->Count(); ++i)
      if (LoadVisible(i, TempBuffer()) && ++seen == value) {
        p = i;
        break;
      }
  }
  if (p < 0) return;
  // The scroll events surround the move; Resync refetches the buffers around the new row.
  DoBeforeScroll();
  PlaceOnRow(p);
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

void MemDataSet::SetFiltered(bool value) {
  // Setting the same value again does nothing; otherwise the visible set changes, so an open
  // dataset returns to its first record.
  if (value == GetFiltered()) return;
  if (GetActive()) CheckBrowseMode();
  TDataSet::SetFiltered(value);
  if (GetActive()) First();
}

void MemDataSet::SetOnFilterRecord(const TFilterRecordEvent& handler) {
  if (GetActive()) CheckBrowseMode();
  TDataSet::SetOnFilterRecord(handler);
  // A new handler changes the visible set only while filtering is on, so only then is the cursor
  // reset.
  if (GetActive() && GetFiltered()) First();
}

// --- master-detail ---

void MemDataSet::CaptureMasterRange() {
  std::vector<TField*> detail;
  // Detail and master fields are paired by position in their lists; the counts must be equal.
  GetFieldList(detail, detail_fields_);
  const std::vector<TField*>& master = master_link_.Fields();
  if (detail.size() != master.size()) DatabaseError("Master and detail field lists differ in length", this);
  range_fields_.clear();
  range_values_.clear();
  for (size_t i = 0; i < master.size(); ++i) {
    // Each pair must have equal data sizes, and the detail field must have a table column, since
    // its bytes are compared in the image.
    if (master[i]->GetDataSize() != detail[i]->GetDataSize() || detail[i]->GetFieldNo() < 1)
      DatabaseError("Master and detail fields do not match", this);
    std::vector<std::uint8_t> value(static_cast<size_t>(master[i]->GetDataSize()) + 1);
    value[0] = master[i]->GetData(value.data() + 1) ? 1 : 0;
    // A null master value is zero-filled so that it compares byte-for-byte with a null detail
    // field.
    if (value[0] == 0) std::fill(value.begin() + 1, value.end(), 0);
    range_fields_.push_back(detail[i]->GetFieldNo() - 1);
    range_values_.push_back(std::move(value));
  }
  // The values are a snapshot. A later change in the master takes effect only through
  // MasterChanged.
  range_active_ = true;
}

void MemDataSet::MasterChanged() {
  // Browse mode is required first, then the range is recaptured and the cursor moves to the first
  // record inside it.
  CheckBrowseMode();
  CaptureMasterRange();
  First();
}

void MemDataSet::MasterDisabled() {
  // Drops the range so every record is visible again, then returns to the first record.
  range_active_ = false;
  First();
}

}  // namespace qel::test
