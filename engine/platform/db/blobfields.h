// Blob fields: large values (ftBlob, ftMemo, ftGraphic, ftFmtMemo) read and
// written only through streams from TDataSet::CreateBlobStream.
//
// The stream protocol a dataset follows:
//   1. CreateBlobStream(field, bmRead) gives a stream over the value in the
//      record buffer of the current state (empty when null or no record).
//   2. bmWrite / bmReadWrite require dsEdit or dsInsert (SNotEditing) and a
//      field that is not read-only (SFieldReadOnly). bmWrite starts empty.
//   3. When a written stream is destroyed the value goes into the record
//      buffer (an empty stream makes the field null), the field's Modified is
//      set and the dataset sends DataEvent(deFieldChange, field).
//   4. Modified is cleared at every state change of the dataset (Post,
//      Cancel, Edit, Insert...).
// A field never holds the value itself.
#pragma once

#include <cstdint>
#include <string>

#include "platform/db/fields.h"
#include "qelapi.h"

namespace qel {

class TStream;

class QEL_API TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner = nullptr);
  int GetDataSize() const override { return 0; }
  bool IsBlob() const override { return true; }
  // A modified value is null when empty; otherwise the buffer's null flag.
  bool GetIsNull() override;
  // The value's bytes; "" when null.
  std::string GetAsString() override;
  // Replaces the value; "" makes it null.
  void SetAsString(const std::string& value) override;
  // Null, or the value's bytes as a String.
  TVariant GetAsVariant() override;
  void SetAsVariant(const TVariant& value) override;
  // "(BLOB)" with a value, "(blob)" without.
  std::string GetDisplayText() override;
  void Clear() override;
  std::int64_t GetBlobSize();
  // Replaces the value with the whole of `stream` (from its start).
  void LoadFromStream(TStream& stream);
  // Writes the value at `stream`'s position.
  void SaveToStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);
  // Set when a written blob stream stored a new value in the record buffer.
  bool GetModified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

 protected:
  // The name shown by GetDisplayText ("BLOB", "MEMO"...).
  virtual const char* DisplayTag() const { return "BLOB"; }

 private:
  bool modified_ = false;
};

class QEL_API TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner = nullptr);

 protected:
  const char* DisplayTag() const override { return "MEMO"; }
};

class QEL_API TFmtMemoField : public TMemoField {
 public:
  explicit TFmtMemoField(TComponent* owner = nullptr);

 protected:
  const char* DisplayTag() const override { return "FMTMEMO"; }
};

class QEL_API TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner = nullptr);

 protected:
  const char* DisplayTag() const override { return "GRAPHIC"; }
};

}  // namespace qel
