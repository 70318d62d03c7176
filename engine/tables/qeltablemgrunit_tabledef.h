// A table's definition: fields, indexes and their key fields, identity, dates,
// encryption and storage settings. The master copy (MasterDef) is shared by
// every cursor of the table in the process and owns the table's three storage
// interfaces while Active; every other copy borrows them.
//
// Persistent form: the textual object form (platform/rtl/component_text.h) of
// the stored properties, in this order, as the value of the TableDef field of
// the table's row in a master table:
//   TableID, OwnerFlag, TableName, AltName, Version, CreationDate, LastModDate,
//   CreatedBy, Encrypted, SecurityLevel, Memory, RecordSize, DefaultBlobSize (512),
//   UsesBlobs, SortOrder (soANSI), InternalTable, EncryptionLevel (encNone),
//   KeyFields <…>, InternalFields <…>, InternalIndexDefs <…>
// A property equal to its default (0, False, '' or the value in brackets) is
// not written. The table password is kept in memory only: it is never written
// to the file in the clear.
//
// A stored definition is outside input: ReadDefinitionText bounds every count,
// size and offset against the record and key layouts it implies, and reports
// any violation as corruption (8451).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/collation.h"
#include "platform/rtl/component.h"
#include "storage/qelcrypt.h"
#include "storage/qelinterfaceunit.h"
#include "tables/qeldataunit_fields.h"
#include "tables/qeldataunit_tableheader.h"
#include "tables/qelindexunit_indexmgr.h"
#include "tables/qelindexunit_keys.h"

namespace qel {

class TDiskMgr;

inline constexpr int kMaxTableNameLength = 40;
inline constexpr int kMaxFieldNameLength = 40;
inline constexpr int kMaxRecordSize = 65536;
inline constexpr const char* kEngineVersionText = "1.43.02";
inline constexpr const char* kUserMasterTableName = "$MSTRTBLUSER";
inline constexpr const char* kSystemMasterTableName = "$MSTRTBLSYSTEM";
inline constexpr uint32_t kUserMasterTableID = 1024;
inline constexpr uint32_t kSystemMasterTableID = 1025;

// Access flags of a table's blocks by encryption level: 1, 3 or 5.
uint32_t AccessFlagsFor(TEncryptionLevel level);

class TTableDef : public TComponent {
 public:
  explicit TTableDef(TComponent* owner = nullptr);
  ~TTableDef() override;

  int32_t GetTableID() const { return table_id_; }
  void SetTableID(int32_t v) { table_id_ = v; }
  uint32_t GetOwnerFlag() const { return owner_flag_; }
  void SetOwnerFlag(uint32_t v) { owner_flag_ = v; }
  const std::string& GetTableName() const { return table_name_; }
  void SetTableName(const std::string& v) { table_name_ = v; }
  const std::string& GetAltName() const { return alt_name_; }
  void SetAltName(const std::string& v) { alt_name_ = v; }
  const std::string& GetVersion() const { return version_; }
  void SetVersion(const std::string& v) { version_ = v; }
  const std::string& GetOS() const { return os_; }
  void SetOS(const std::string& v) { os_ = v; }
  double GetCreationDate() const { return creation_date_; }
  void SetCreationDate(double v) { creation_date_ = v; }
  double GetLastModDate() const { return last_mod_date_; }
  void SetLastModDate(double v) { last_mod_date_ = v; }
  const std::string& GetCreatedBy() const { return created_by_; }
  void SetCreatedBy(const std::string& v) { created_by_ = v; }
  const std::string& GetPassword() const { return password_; }
  void SetPassword(const std::string& v) { password_ = v; }
  bool GetEncrypted() const { return encrypted_; }
  void SetEncrypted(bool v) { encrypted_ = v; }
  TEncryptionLevel GetEncryptionLevel() const { return encryption_level_; }
  void SetEncryptionLevel(TEncryptionLevel v) { encryption_level_ = v; }
  int32_t GetSecurityLevel() const { return security_level_; }
  void SetSecurityLevel(int32_t v) { security_level_ = v; }
  bool GetMemory() const { return memory_; }
  void SetMemory(bool v) { memory_ = v; }
  int32_t GetRecordSize() const { return record_size_; }
  void SetRecordSize(int32_t v) { record_size_ = v; }
  int32_t GetDefaultBlobSize() const { return default_blob_size_; }
  void SetDefaultBlobSize(int32_t v) { default_blob_size_ = v; }
  bool GetUsesBlobs() const { return uses_blobs_; }
  void SetUsesBlobs(bool v) { uses_blobs_ = v; }
  TSortOrder GetSortOrder() const { return sort_order_; }
  void SetSortOrder(TSortOrder v) { sort_order_ = v; }
  bool GetInternalTable() const { return internal_table_; }
  void SetInternalTable(bool v) { internal_table_ = v; }
  TKeyFields& GetKeyFields() { return key_fields_; }
  const TKeyFields& GetKeyFields() const { return key_fields_; }
  void SetKeyFields(const TKeyFields& v) { key_fields_.Assign(v); }
  TInternalFields& GetInternalFields() { return internal_fields_; }
  const TInternalFields& GetInternalFields() const { return internal_fields_; }
  void SetInternalFields(const TInternalFields& v) { internal_fields_.Assign(v); }
  TInternalIndexDefs& GetInternalIndexDefs() { return internal_index_defs_; }
  const TInternalIndexDefs& GetInternalIndexDefs() const { return internal_index_defs_; }
  void SetInternalIndexDefs(const TInternalIndexDefs& v) { internal_index_defs_.Assign(v); }

  int32_t GetPrivilegeFlags() const { return privilege_flags_; }
  void SetPrivilegeFlags(int32_t v) { privilege_flags_ = v; }
  int32_t GetUserCount() const { return user_count_; }
  void SetUserCount(int32_t v) { user_count_ = v; }
  bool GetMasterDef() const { return master_def_; }
  void SetMasterDef(bool v) { master_def_ = v; }
  bool GetActive() const { return active_; }
  void SetActive(bool v) { active_ = v; }
  TTableHeader* GetTableHeader() const { return table_header_; }
  void SetTableHeader(TTableHeader* v) { table_header_ = v; }
  TBaseIOInterface* GetRecordInterface() const { return record_interface_; }
  void SetRecordInterface(TBaseIOInterface* v) { record_interface_ = v; }
  TBaseIOInterface* GetBlobInterface() const { return blob_interface_; }
  void SetBlobInterface(TBaseIOInterface* v) { blob_interface_ = v; }
  TBaseIOInterface* GetIndexInterface() const { return index_interface_; }
  void SetIndexInterface(TBaseIOInterface* v) { index_interface_ = v; }

  // Copies the stored properties, the collections and OS (not the in-memory state).
  void Assign(const TTableDef& src);
  // Master copies only. Builds the three storage interfaces (disk tables on
  // `diskMgr`; memory tables in memory, with an empty root per index) and
  // becomes Active. 8576 (place "<name>TableDef.InternalOpen") without a header.
  void InternalOpen(TDiskMgr* diskMgr);
  void InternalClose();
  // Back to a new, empty definition (in-memory state kept).
  void Clear();
  // Key fields whose index name names no index go to the first index without key fields.
  void Validate();

  std::string WriteDefinitionText() const;
  // Replaces the stored properties by those of `text`; 8451 when the text is
  // malformed or describes an impossible layout.
  void ReadDefinitionText(const std::string& text);
  // The bounds of ReadDefinitionText, applied to this definition.
  void CheckStoredLayout(const char* place) const;
  // The checks of a definition given by a caller, before anything is stored:
  //   9492  no field or more than 255 fields
  //   10038 a field name empty or longer than 40 characters
  //   8580  two fields whose names differ only in case ("Field already exists")
  //   9606  a string field whose stored size is outside 2..256 (declared
  //         length 1..255), or a record longer than 65536 bytes
  //   9604  more than 34 indexes (the table header's slots)
  //   10027 two indexes whose names differ only in case
  // CheckStoredLayout stays the check of a definition read from the file (8451).
  void CheckDefinition(const char* place) const;

  // The string routine of SortOrder.
  TDBStringCompare StringCompare() const { return DBStringCompareFor(sort_order_); }

 private:
  int32_t table_id_ = 0;
  uint32_t owner_flag_ = 0;
  std::string table_name_;
  std::string alt_name_;
  std::string version_;
  std::string os_;
  double creation_date_ = 0;
  double last_mod_date_ = 0;
  std::string created_by_;
  std::string password_;
  bool encrypted_ = false;
  TEncryptionLevel encryption_level_ = encNone;
  int32_t security_level_ = 0;
  bool memory_ = false;
  int32_t record_size_ = 0;
  int32_t default_blob_size_ = 512;
  bool uses_blobs_ = false;
  TSortOrder sort_order_ = soANSI;
  bool internal_table_ = false;
  TKeyFields key_fields_;
  TInternalFields internal_fields_;
  TInternalIndexDefs internal_index_defs_;

  int32_t privilege_flags_ = 0;
  int32_t user_count_ = 0;
  bool master_def_ = false;
  bool active_ = false;
  TTableHeader* table_header_ = nullptr;
  TBaseIOInterface* record_interface_ = nullptr;
  TBaseIOInterface* blob_interface_ = nullptr;
  TBaseIOInterface* index_interface_ = nullptr;
  // Owned by the master copy while Active.
  std::unique_ptr<TBaseIOInterface> owned_record_, owned_blob_, owned_index_;
};

// The definition of a master table ("$MSTRTBLUSER" 1024 or "$MSTRTBLSYSTEM"
// 1025): AutoID autoinc, Name string(40), TableDef blob; one unnamed primary
// unique case-insensitive index on Name; blob blocks of 1024 bytes; strong
// encryption when the database is encrypted.
void BuildMasterTableDef(TTableDef& def, bool userMaster, bool encrypted, TSortOrder sortOrder);

}  // namespace qel
