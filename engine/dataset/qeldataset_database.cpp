// TQelDataBaseHost: the cursor's tables and locks through TQelDataBase.
#include "dataset/qeldataset_database.h"

#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"

namespace qel {

void TQelDataBaseHost::HostOpenTable(const std::string& name, TTableDef& def) {
  if (!db_) QelDatabaseError(kErrDataSetNotConnected, "TQelDataSet.DataSetOpen");
  std::unique_ptr<TCatalogTable> t = db_->OpenTable(name);
  // The cursor's own copy of the definition shares the master copy's header
  // and storage interfaces.
  def.Assign(t->Def());
  def.SetTableHeader(t->Def().GetTableHeader());
  def.SetRecordInterface(t->Def().GetRecordInterface());
  def.SetIndexInterface(t->Def().GetIndexInterface());
  def.SetBlobInterface(t->Def().GetBlobInterface());
  def.SetPrivilegeFlags(t->Def().GetPrivilegeFlags());
  tables_[&def] = std::move(t);
}

void TQelDataBaseHost::HostCloseTable(TTableDef& def) {
  auto it = tables_.find(&def);
  if (it == tables_.end()) return;
  std::unique_ptr<TCatalogTable> t = std::move(it->second);
  tables_.erase(it);
  db_->CloseTable(t);
}

}  // namespace qel
