// One open table at the table layer: its record store and its indexes kept in
// step on every record change, in the order that leaves the indexes consistent
// when a change is refused:
//   add:    header fields of the image; every index searched for the new key
//           (a match is 9729 "Index <name>", nothing written); record added;
//           every key inserted; counters stored in the header.
//   update: stored record compared with the caller's copy (8708); every new
//           key searched (a match on another record is 9729); modification
//           flag + 1; record rewritten in place; only the indexes whose key
//           changed get their old key deleted and the new one inserted.
//   delete: stored record compared with the caller's copy (mismatch: -1);
//           every key searched (absent: 8708); record released; keys deleted.
// Every change is all or nothing: the image is checked field by field before
// anything is written (null flags 0 or 1, string length markers within the
// field, no NaN in float, currency, date and time fields); the index changes
// run inside the trees' undo journals (qelindexunit_btree.h), and a failure at
// any later step rolls back every index and undoes the record change (a new
// record and its new large values are released; deletion releases the record
// only after every key is gone). An index entry is rewritten on update when
// its key bytes differ, even where the index's comparison finds them equal
// ('a' and 'A' case-insensitive, 0.0 and -0.0).
// REQUIRES: the caller holds the table's write lock for every change and its
// read lock for reads (Part of the dataset layer); this class takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/object.h"
#include "tables/qeldataunit_recordmgr.h"
#include "tables/qeldataunit_tableheader.h"
#include "tables/qelindexunit_indexmgr.h"

namespace qel {

// A large value to store with a record: the field's FieldIndex and its bytes
// (empty = null).
struct TBlobValue {
  int32_t FieldIndex;
  std::vector<uint8_t> Data;
};
using TBlobValues = std::vector<TBlobValue>;

class TTableStore : public TObject {
 public:
  TTableStore();
  ~TTableStore() override;

  // None of the arguments is owned; `fields` must be laid out. `blobs` (the
  // large-value store, block size > 8) is needed only by tables with large values.
  void Open(TTableHeader* header, TBaseIOInterface* records, TBaseIOInterface* indexes,
            const TInternalFields& fields, const TInternalIndexDefs& indexDefs, const TKeyFields& keyFields,
            TDBStringCompare cmp, TBaseIOInterface* blobs = nullptr);
  void Close();
  bool IsOpen() const { return open_; }

  TRecordMgr& Records() { return records_; }
  TIndexManager& Indexes() { return indexes_; }
  TTableHeader* Header() const { return header_; }
  int32_t RecordSize() const { return records_.GetRecordSize(); }
  const TInternalFields& Fields() { return records_.Fields(); }

  // A zeroed record image of this table.
  std::vector<uint8_t> NewRecord() const;
  // Adds the record; `rec` receives its header fields (status, table mark,
  // logical record number, modification flag 0) and its auto-increment value
  // when the field is null. Returns the record's address.
  // `values` are written as the record's large values (their references go
  // into `rec`) after the key checks.
  uint32_t AddRecord(uint8_t* rec, const TBlobValues* values = nullptr);
  // `expected` is the image the caller read; `rec` the new image (its header
  // fields are taken from the stored record, modification flag + 1).
  // The large-value references of `rec` are those of the stored record except
  // for the fields in `values`, whose chains are edited in place, written new
  // or deleted (an empty value).
  void UpdateRecord(uint32_t address, const uint8_t* expected, uint8_t* rec,
                    const TBlobValues* values = nullptr);
  // 0 when deleted (its large values too), -1 when the stored record differs
  // from `expected` (when given).
  int DeleteRecord(uint32_t address, const uint8_t* expected = nullptr);
  // Address of the record whose key in index `indexNo` equals the key built
  // from the image `rec`; 0 when there is none. Moves that index.
  uint32_t FindByKey(int indexNo, const uint8_t* rec);
  // Reads the record; false when it is not a live record of this table.
  bool ReadRecord(uint32_t address, uint8_t* rec);
  // A hint that the record at `address` will be read soon.
  void PrefetchRecord(uint32_t address) const { records_.PrefetchRecord(address); }
  // The large value of field `fieldIndex` of the record image `rec`. A chain
  // whose length differs from the record's reference is corruption (8451).
  std::vector<uint8_t> ReadBlob(const uint8_t* rec, int32_t fieldIndex);
  // Copies the free-chain heads into the header and writes it when dirty.
  void FlushHeader();

 private:
  void BeginChange();
  void EndChange();
  // Refuses an image that would be stored damaged or break an index order.
  void CheckImage(const uint8_t* rec, const TBlobValues* values, const char* place);
  void BeginIndexChanges();
  // Before the record changes: when the key changes will give pages back,
  // takes the lock that needs (a lock time-out then fails the change whole).
  void HoldIndexReleases();
  void CommitIndexChanges();
  // After a failure: every tree back to BeginIndexChanges, headers stored.
  void RollbackIndexChanges() noexcept;
  bool SameStoredRecord(const uint8_t* a, const uint8_t* b) const;
  const TInternalFieldItem& BlobField(int32_t fieldIndex);
  // `inserted` receives the fields whose value went into a new chain.
  void WriteBlobs(uint8_t* rec, const TBlobValues* values, const uint8_t* old,
                  std::vector<int32_t>* inserted = nullptr);

  TTableHeader* header_ = nullptr;
  TBaseIOInterface* rec_iface_ = nullptr;
  TBaseIOInterface* blob_iface_ = nullptr;
  TBaseIOInterface* idx_iface_ = nullptr;
  bool holding_releases_ = false;  // HoldIndexReleases took the lock
  TBlobInterface blobs_;
  TRecordMgr records_;
  TIndexManager indexes_;
  std::vector<uint8_t> stored_;
  std::vector<uint8_t> old_key_;
  std::vector<uint8_t> new_key_;
  std::vector<int> changed_;
  uint32_t table_mark_ = 0;
  bool open_ = false;
};

}  // namespace qel
