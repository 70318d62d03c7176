// TBlobStream: loading a blob value and writing it back.
#include "table/qelblobstream.h"

#include "platform/db/dbconsts.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelcommon_logger.h"
#include "table/qelbasetable.h"
#include "tables/qeldataunit_fields.h"

namespace qel {

TBlobStream::TBlobStream(TField* field, TBlobStreamMode mode)
    : field_(dynamic_cast<TBlobField*>(field)), mode_(mode) {
  table_ = field ? dynamic_cast<TQelBaseTable*>(field->GetDataSet()) : nullptr;
  if (!table_ || !field_)
    QelDatabaseError(kErrInternal, "TBlobStream.Create", "Mismatch in calling dataset type");
  TRecordBuffer rb = table_->GetActiveRecBuf(table_->GetState());
  has_buffer_ = rb != nullptr;
  if (!has_buffer_) return;
  engine_field_ = table_->FieldIndexOf(field_->GetFieldName());
  if ((mode == bmWrite || mode == bmReadWrite) && !field_->GetModified()) {
    if (field_->GetReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {field_->GetDisplayName()}, table_);
    if (table_->GetState() != dsEdit && table_->GetState() != dsInsert) DatabaseError(SNotEditing, table_);
  }
  // Field privileges, as for every other field: a stream that may be
  // written needs the update (insert) right on the field; loading the stored
  // value needs the read right. A value this edit already replaced is the
  // writer's own and may be read back.
  if (mode != bmRead) {
    table_->CheckTablePrivilege(kPrivUpdateData, "TBlobStream.Create");
    if (engine_field_ >= 0) table_->CheckFieldWrite(engine_field_, "TBlobStream.Create");
  }
  if (mode == bmRead && !field_->GetModified() && engine_field_ >= 0)
    table_->CheckFieldRead(engine_field_, "TBlobStream.Create");
  if (mode == bmRead || field_->GetModified()) {
    bool isNull = false;
    if (field_->GetModified())
      table_->DataSetGetFieldStream(engine_field_, isNull, *this);
    else
      table_->ReadBlobFromImage(engine_field_, rb, isNull, *this);
  }
  if (mode == bmWrite) {
    Clear();
    modified_ = true;
  }
  SetPosition(0);
}

std::int64_t TBlobStream::Write(const void* buffer, std::int64_t count) {
  if (mode_ == bmWrite) modified_ = true;
  return TMemoryStream::Write(buffer, count);
}

TBlobStream::~TBlobStream() {
  if (mode_ != bmWrite || !has_buffer_ || !modified_) return;
  try {
    SetPosition(0);
    field_->SetModified(true);
    table_->DataSetSetFieldStream(engine_field_, GetSize() == 0, *this);
    // The record buffer's null flag follows the value.
    TRecordBuffer rb = table_->GetActiveRecBuf(table_->GetState());
    if (rb) {
      const TInternalFieldItem& f = table_->FieldAt(engine_field_);
      rb[f.GetNullFlagOffset()] = GetSize() == 0 ? kNullFlagNull : kNullFlagValue;
    }
    table_->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field_));
  } catch (const std::exception& e) {
    GDBLogger().LogItem("TBlobStream.Destroy", e.what());
  }
}

}  // namespace qel
