// Blob fields: large values read and written through the dataset's blob streams.
#include "platform/db/blobfields.h"

#include <memory>

#include "platform/db/dataset.h"
#include "platform/db/dbconsts.h"
#include "platform/rtl/streams.h"

namespace qel {

namespace {
// Reports a database error when the field has no dataset, or when a write is asked for on a
// read-only field. It can still return nullptr: the base TDataSet::CreateBlobStream gives none.
std::unique_ptr<TStream> OpenBlob(TBlobField* field, TBlobStreamMode mode) {
  TDataSet* dataset = field->GetDataSet();
  if (!dataset) DatabaseErrorFmt(SDataSetMissing, {field->GetDisplayName()});
  if (mode != bmRead && field->GetReadOnly())
    DatabaseErrorFmt(SFieldReadOnly, {field->GetDisplayName()}, dataset);
  return dataset->CreateBlobStream(field, mode);
}
}  // namespace

// DataType is set in the constructor body, and each subclass constructor sets it again to its own
// type.
TBlobField::TBlobField(TComponent* owner) : TField(owner) {
  SetDataType(ftBlob);
}

// Before any write the buffer's null flag decides. After a written stream has stored a value,
// emptiness decides, which matches the protocol where an empty write makes the field null.
bool TBlobField::GetIsNull() {
  if (!modified_) return TField::GetIsNull();
  return GetBlobSize() == 0;
}

// Each call opens a fresh read stream; when there is no stream the size is 0.
std::int64_t TBlobField::GetBlobSize() {
  std::unique_ptr<TStream> stream = OpenBlob(this, bmRead);
  return stream ? stream->GetSize() : 0;
}

// The string is sized to the whole stream and filled from position 0; with no stream the result is
// "".
std::string TBlobField::GetAsString() {
  std::unique_ptr<TStream> stream = OpenBlob(this, bmRead);
  if (!stream) return {};
  std::string value(static_cast<size_t>(stream->GetSize()), '\0');
  stream->SetPosition(0);
  stream->ReadBuffer(value.data(), static_cast<std::int64_t>(value.size()));
  return value;
}

// A bmWrite stream starts empty, so this replaces the value rather than appending. The value
// reaches the record buffer when `stream` is destroyed at the end of this call.
void TBlobField::SetAsString(const std::string& value) {
  std::unique_ptr<TStream> stream = OpenBlob(this, bmWrite);
  if (!stream) DatabaseErrorFmt(SFieldReadOnly, {GetDisplayName()}, GetDataSet());
  stream->WriteBuffer(value.data(), static_cast<std::int64_t>(value.size()));
}

TVariant TBlobField::GetAsVariant() {
  return GetIsNull() ? TVariant::Null() : TVariant(GetAsString());
}

// Null and unassigned both clear the field; any other value is stored as its string form.
void TBlobField::SetAsVariant(const TVariant& value) {
  if (VarIsEmptyOrNull(value))
    Clear();
  else
    SetAsString(value.AsString());
}

// The tag is lower-cased when the field is null: a TMemoField shows "(MEMO)" with a value and
// "(memo)" without one.
std::string TBlobField::GetDisplayText() {
  const std::string tag = std::string("(") + DisplayTag() + ")";
  return GetIsNull() ? LowerCase(tag) : tag;
}

// Writing an empty value makes the field null under the blob stream protocol.
void TBlobField::Clear() {
  SetAsString(std::string());
}

// The whole source goes into a fresh bmWrite stream, so any previous value is replaced.
void TBlobField::LoadFromStream(TStream& source) {
  std::unique_ptr<TStream> stream = OpenBlob(this, bmWrite);
  if (!stream) DatabaseErrorFmt(SFieldReadOnly, {GetDisplayName()}, GetDataSet());
  stream->CopyFrom(source, 0);
}

// An empty value, or a dataset with no blob stream, leaves `target` untouched.
void TBlobField::SaveToStream(TStream& target) {
  std::unique_ptr<TStream> stream = OpenBlob(this, bmRead);
  if (stream && stream->GetSize() > 0) target.CopyFrom(*stream, 0);
}

// The file is opened read-only and closed when `file` goes out of scope after the load.
void TBlobField::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead);
  LoadFromStream(file);
}

// fmCreate creates or truncates the file; a null value produces an empty file, because
// SaveToStream writes nothing.
void TBlobField::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

TMemoField::TMemoField(TComponent* owner) : TBlobField(owner) {
  SetDataType(ftMemo);
}

TFmtMemoField::TFmtMemoField(TComponent* owner) : TMemoField(owner) {
  SetDataType(ftFmtMemo);
}

TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner) {
  SetDataType(ftGraphic);
}

}  // namespace qel
