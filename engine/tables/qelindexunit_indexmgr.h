// The indexes of an open table: their stored descriptions (TInternalIndexDef),
// one TIndexItem with its B-tree per index, and the index manager that copies
// roots and depths between the items and the table header (slot = the index's
// IndexSequence), finds indexes and adds, empties and drops them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/collection.h"
#include "platform/rtl/object.h"
#include "tables/qeldataunit_tableheader.h"
#include "tables/qelindexunit_btree.h"
#include "tables/qelindexunit_keys.h"
#include "tables/qeltables_common.h"

namespace qel {

// The properties an index has both as a stored description and as an open
// item: copied as a whole from one to the other.
class TIndexProperties {
 public:
  int32_t GetIndexSequence() const { return index_sequence_; }
  void SetIndexSequence(int32_t v) { index_sequence_ = v; }
  const std::string& GetIndexName() const { return index_name_; }
  void SetIndexName(const std::string& v) { index_name_ = v; }
  bool GetUnique() const { return unique_; }
  void SetUnique(bool v) { unique_ = v; }
  bool GetPrimary() const { return primary_; }
  void SetPrimary(bool v) { primary_ = v; }
  bool GetHidden() const { return hidden_; }
  void SetHidden(bool v) { hidden_ = v; }
  bool GetMaintained() const { return maintained_; }
  void SetMaintained(bool v) { maintained_ = v; }
  bool GetMemory() const { return memory_; }
  void SetMemory(bool v) { memory_ = v; }
  int32_t GetMaximumKeySize() const { return maximum_key_size_; }
  void SetMaximumKeySize(int32_t v) { maximum_key_size_ = v; }
  int32_t GetKeyDataOffset() const { return key_data_offset_; }
  void SetKeyDataOffset(int32_t v) { key_data_offset_ = v; }
  uint32_t GetIndexPageSize() const { return index_page_size_; }
  void SetIndexPageSize(uint32_t v) { index_page_size_ = v; }
  TIndexKeyType GetIndexKeyType() const { return index_key_type_; }
  void SetIndexKeyType(TIndexKeyType v) { index_key_type_ = v; }

 protected:
  int32_t index_sequence_ = 0;
  std::string index_name_;
  bool unique_ = false;
  bool primary_ = false;
  bool hidden_ = false;
  bool maintained_ = true;
  bool memory_ = false;
  int32_t maximum_key_size_ = 0;
  int32_t key_data_offset_ = 0;
  uint32_t index_page_size_ = 4096;
  TIndexKeyType index_key_type_ = ikFixed;
};

class TInternalIndexDef : public TCollectionItem, public TIndexProperties {
 public:
  void Assign(const TCollectionItem& src) override;
};

class TInternalIndexDefs : public TCollection {
 public:
  TInternalIndexDefs();
  TInternalIndexDef* Add() { return static_cast<TInternalIndexDef*>(TCollection::Add()); }
  TInternalIndexDef* GetItems(int i) const {
    return static_cast<TInternalIndexDef*>(TCollection::GetItems(i));
  }
  // Case-insensitive; nullptr when absent.
  TInternalIndexDef* FindIndexDef(const std::string& name) const;
};

class TIndexItem : public TObject, public TIndexProperties {
 public:
  TIndexItem();
  ~TIndexItem() override;

  uint32_t GetRoot() const { return root_; }
  void SetRoot(uint32_t v) { root_ = v; }
  int32_t GetDepth() const { return depth_; }
  void SetDepth(int32_t v) { depth_ = v; }
  TKeyFields& KeyFields() { return key_fields_; }
  const TKeyFields& KeyFields() const { return key_fields_; }
  TBTree& Tree() { return tree_; }

  // From a definition: its properties, key fields cleared.
  void Assign(const TInternalIndexDef& def);
  // From another item: everything, key fields, Root and Depth included.
  void Assign(const TIndexItem& src);

  // Requires the store (8581 "IO Interface is unassigned") and a non-zero Root
  // and Depth (8581 "Not initialized").
  void Open(TBaseIOInterface* iface, TDBStringCompare cmp);
  void Close();
  bool IsOpen() const { return open_; }
  // New empty tree (root leaf allocated; Root set, Depth 1).
  void CreateIndex(TBaseIOInterface* iface, TDBStringCompare cmp);
  void EmptyIndex();
  void DeleteIndex();

  void CreateKeyBuffer(const uint8_t* recBuf, const TFieldComparisonFlags* flags = nullptr);
  void CreateTempKeyBuffer(uint8_t* keyBuf, const uint8_t* recBuf,
                           const TFieldComparisonFlags* flags = nullptr);
  void CopyKeyBuffer(const uint8_t* keyBuf, const TFieldComparisonFlags* flags = nullptr);
  uint8_t* GetTempKeyBuffer() { return temp_key_.data(); }
  const uint8_t* GetCurrentKeyBuf() const { return tree_.GetCurrentKeyBuf(); }
  // On the first `fieldCount` key fields (0: all).
  int CompareKeyBuffers(const uint8_t* key1, const uint8_t* key2,
                        const TFieldComparisonFlags* flags1 = nullptr,
                        const TFieldComparisonFlags* flags2 = nullptr, int fieldCount = 0) const;
  int CompareKeyToCurrentKey(const TFieldComparisonFlags* flags, const uint8_t* key) const;

  int FullIndexSearch(TIndexSearchType searchType);
  int PartialIndexSearch(TIndexSearchType searchType, const TSearchModifier& modifier);
  bool NextKey() { return tree_.NextRecord(); }
  bool PriorKey() { return tree_.PriorRecord(); }
  // Moves n keys (negative: backwards); returns the keys actually moved.
  int32_t MoveBy(int32_t n);
  uint32_t GetRecordAddress() const { return tree_.GetRecAddr(); }
  int32_t GetRecordNo() const { return tree_.GetRecordNo(); }
  uint32_t SetRecordNo(int32_t n) { return tree_.GetAddrOfRecNo(n); }
  int32_t GetRecordCount(bool refresh) { return tree_.GetRecordCount(refresh); }
  void ListMatchingRecords(const uint8_t* key, int fieldCount, uint32_t endAddress,
                           TIndexSearchType searchType, bool reverse, std::vector<TMatchingRecord>& list) {
    tree_.ListMatchingRecords(key, fieldCount, endAddress, searchType, reverse, list);
  }
  void ListReadAheadRecords(TReadAheadDirection direction, int count, TReadAheadBuffer& buffer) {
    tree_.ListReadAheadRecords(direction, count, buffer);
  }
  void FillHashTable(int32_t fieldNo, TQelBaseHash& hash) { tree_.FillHashTable(fieldNo, hash); }
  void InsertKey(uint32_t recAddr) { tree_.InsertKey(recAddr); }
  void DeleteKey() { tree_.DeleteKey(); }
  void InvalidateInternalBuffers() { tree_.InvalidateInternalBuffers(); }

 private:
  void PrepareTree(TBaseIOInterface* iface, TDBStringCompare cmp);

  uint32_t root_ = 0;
  int32_t depth_ = 0;
  TKeyFields key_fields_;
  TBTree tree_;
  std::vector<uint8_t> temp_key_;
  bool open_ = false;
};

class TIndexManager : public TObject {
 public:
  TIndexManager();
  ~TIndexManager() override;

  void SetTableHeader(TTableHeader* header) { header_ = header; }
  TTableHeader* GetTableHeader() const { return header_; }
  void SetIOInterface(TBaseIOInterface* iface) { iface_ = iface; }
  void SetDBStringCompareFunction(TDBStringCompare f) { str_cmp_ = f; }
  TDBStringCompare GetDBStringCompareFunction() const { return str_cmp_; }
  void SetCurrentIndexName(const std::string& name) { current_index_name_ = name; }
  const std::string& GetCurrentIndexName() const { return current_index_name_; }

  // Builds one item per definition (in order) with its key fields.
  void Define(const TInternalIndexDefs& defs, const TKeyFields& keyFields);
  void Open();
  void Close();
  // Every tree forgets its cached pages when `invalidate` is set or when the
  // header shows a change made by another cursor since this manager's last
  // read or write.
  void ReadIndexHeaders(bool invalidate);
  // REQUIRES: called after every change of this manager's trees (it records
  // the change for the other cursors of the table).
  void WriteIndexHeaders();
  void CreateIndexes();
  void AddIndex(const TInternalIndexDef& def, const TKeyFields& keyFields);
  void DropIndex(const std::string& name);
  void EmptyIndex(const std::string& name);
  void AssignKeyFields(const TKeyFields& keyFields);
  void Assign(const TIndexManager& src);
  TIndexItem* FindIndex(const std::string& name) const;
  // 9997 "Index does not exist" when the current name names no index.
  TIndexItem* CurrentIndex() const;
  TIndexItem* FindIndexForFields(const std::vector<std::string>& names, bool caseSensitive) const;
  void InvalidateInternalBuffers();
  int Count() const { return static_cast<int>(items_.size()); }
  TIndexItem* GetItems(int i) const { return items_.at(i).get(); }
  int VisibleCount() const { return visible_count_; }

 private:
  void CopyKeyFieldsFor(TIndexItem& item, const TKeyFields& keyFields, const char* place);

  TTableHeader* header_ = nullptr;
  TBaseIOInterface* iface_ = nullptr;
  TDBStringCompare str_cmp_ = nullptr;
  std::string current_index_name_;
  int visible_count_ = 0;
  uint64_t seen_changes_ = 0;
  std::vector<std::unique_ptr<TIndexItem>> items_;
};

}  // namespace qel
