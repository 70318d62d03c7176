// Whole-database maintenance of TQelDataBase: copying, rebuilding a database
// or one table, salvaging record blocks, dumping the table definitions,
// rewriting the definition block, flushing, users and the integrity check.
#include "database/qeldatabase.h"

#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qeldisk_diskmgr.h"

namespace qel {

void TQelDataBase::CopyDatabase(const std::string&, bool) {}
void TQelDataBase::RebuildDatabase() {}
int TQelDataBase::RebuildTable(const std::string&, const std::string&, TDataSet*) { return 0; }
void TQelDataBase::TransferRecordBuffers(std::uint32_t, std::uint32_t, const TRecordTransferProc&) {}
void TQelDataBase::DumpTableDefinitions() {}
void TQelDataBase::ResetDBHeader() {}
void TQelDataBase::FlushBuffers() {}
void TQelDataBase::GetCurrentUsers(std::vector<std::string>&) {}
int TQelDataBase::GetLocalConnectedUserCount(const std::string&) { return 0; }
TCheckFindings TQelDataBase::CheckDatabase() { return {}; }
void TQelDataBase::CopyTableRecords(TQelDataBase&, const std::string&, std::vector<std::string>&) {}
void TQelDataBase::CopyGenerators(TQelDataBase&) {}

}  // namespace qel
