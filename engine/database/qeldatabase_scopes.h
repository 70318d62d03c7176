// Scopes shared by the files of TQelDataBase (not part of the public API).
#pragma once

#include "database/qeldatabase.h"
#include "storage/qeldisk_diskmgr.h"

namespace qel {

// Holds the system-change lock for one catalog change when the caller does
// not hold it already.
class TQelDataBase::SystemChangeScope {
 public:
  explicit SystemChangeScope(TDiskMgr* disk) : disk_(disk) {
    if (disk_ && !disk_->GetHeaderWriteLocked()) {
      disk_->SetHeaderWriteLock();
      took_ = true;
    }
  }
  ~SystemChangeScope() {
    if (!took_) return;
    try {
      disk_->ReleaseHeaderLock();
    } catch (...) {
    }
  }
  SystemChangeScope(const SystemChangeScope&) = delete;
  SystemChangeScope& operator=(const SystemChangeScope&) = delete;

 private:
  TDiskMgr* disk_;
  bool took_ = false;
};

}  // namespace qel
