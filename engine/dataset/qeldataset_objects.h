// The parts of TQelDataSet that name the table layer, which its public
// header only declares: the table objects the cursor owns and its blob
// entries. Included by the cursor's own source files.
#pragma once

#include <cstdint>
#include <vector>

#include "dataset/qeldataset.h"
#include "platform/rtl/coding.h"
#include "tables/qeldataunit_readahead.h"
#include "tables/qeldataunit_recordmgr.h"
#include "tables/qelindexunit_keys.h"
#include "tables/qelindexunit_tablestore.h"
#include "tables/qeltablemgrunit_tabledef.h"

namespace qel {

// Destroyed in reverse order: the read-ahead buffer, the store, then the
// definition the store works on.
struct TQelDataSet::TableObjects {
  TTableDef def;
  TTableStore store;
  TReadAheadBuffer ra;
};

struct TQelDataSet::BlobEntry {
  int32_t field;  // engine field index
  TBlobState state = bsInvalid;
  std::vector<uint8_t> data;
};

}  // namespace qel
