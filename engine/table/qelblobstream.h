// TBlobStream: the stream CreateBlobStream hands to a blob field of a
// TQelBaseTable. Reading loads the value of the record buffer of the current
// state; writing (bmWrite) collects the new value and stores it into the
// record's blob entry when the stream is destroyed.
//
// Modes:
//   bmRead       loaded from the record (or, for a field modified in this
//                edit, from the pending value); never written back
//   bmWrite      starts empty; written back at destruction when written to
//   bmReadWrite  loaded only when the field was modified; never written back
#pragma once

#include "platform/db/blobfields.h"
#include "platform/rtl/streams.h"
#include "qelapi.h"

namespace qel {

class TQelBaseTable;

class QEL_API TBlobStream : public TMemoryStream {
 public:
  // Raises SFieldReadOnly / SNotEditing for a write to a read-only field or
  // outside dsEdit/dsInsert, and an internal error for a field of another
  // kind of dataset.
  TBlobStream(TField* field, TBlobStreamMode mode);
  ~TBlobStream() override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;

 private:
  TBlobField* field_;
  TQelBaseTable* table_ = nullptr;
  TBlobStreamMode mode_;
  bool has_buffer_ = false;
  bool modified_ = false;
  int engine_field_ = -1;
};

}  // namespace qel
