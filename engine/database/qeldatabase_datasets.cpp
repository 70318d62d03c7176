// TCustomConnection's client lists and events, and the passes of
// TQelDataBase over its registered datasets. Kept apart from the table
// layer: this file sees the dataset framework only.
#include <algorithm>
#include <utility>

#include "database/qeldatabase.h"
#include "platform/db/dataset.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"

namespace qel {

// ---------------------------------------------------------------------------
// TCustomConnection

TCustomConnection::TCustomConnection(TComponent* owner) : TComponent(owner) {}

TCustomConnection::~TCustomConnection() = default;

// A second call with the state the connection already has does nothing. Clients learn of a connect
// only after DoConnect succeeded, and of a disconnect while the connection is still open. If
// DoConnect throws, neither the client routines nor AfterConnect run.
void TCustomConnection::SetConnected(bool value) {
  if (loading_) {
    streamed_connected_ = value;
    return;
  }
  if (value == GetConnected()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    SendConnectEvent(true);
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    SendConnectEvent(false);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

// Loading is cleared first, so the SetConnected call below acts instead of only recording the
// value again.
void TCustomConnection::Loaded() {
  loading_ = false;
  if (streamed_connected_) SetConnected(true);
}

// A second registration of the same object only replaces its routine, so the dataset list never
// holds a dataset twice.
void TCustomConnection::RegisterClient(TObject* client, TConnectChangeEvent routine) {
  for (Client& c : clients_) {
    if (c.object == client) {
      c.routine = std::move(routine);
      return;
    }
  }
  clients_.push_back(Client{client, std::move(routine)});
  if (auto* ds = dynamic_cast<TDataSet*>(client)) datasets_.push_back(ds);
}

// Removes the client from both lists. An object that was never registered leaves them unchanged.
void TCustomConnection::UnRegisterClient(TObject* client) {
  std::erase_if(clients_, [client](const Client& c) { return c.object == client; });
  std::erase_if(datasets_, [client](TDataSet* d) { return static_cast<TObject*>(d) == client; });
}

TDataSet* TCustomConnection::GetDataSet(int index) const {
  if (index < 0 || index >= GetDataSetCount())
    QelDatabaseError(kErrOutOfRange, "TCustomConnection.GetDataSet", IntToStr(index));
  return datasets_[static_cast<size_t>(index)];
}

// Each client whose routine is empty is skipped.
void TCustomConnection::SendConnectEvent(bool connecting) {
  // A routine may unregister its client: walk a copy.
  const std::vector<Client> clients = clients_;
  for (const Client& c : clients) {
    if (c.routine) c.routine(this, connecting);
  }
}

// ---------------------------------------------------------------------------
// Registered datasets

void TQelDataBase::CloseDataSets() {
  // Walking from the last index down keeps the loop correct even if closing a dataset removes it
  // from the list. A failure of one dataset is swallowed so the others still close.
  for (int i = GetDataSetCount() - 1; i >= 0; --i) {
    try {
      GetDataSet(i)->Close();
    } catch (...) {
    }
  }
}

// Only active datasets are refreshed, and errors are ignored, one dataset at a time.
void TQelDataBase::RefreshDataSets() {
  for (int i = 0; i < GetDataSetCount(); ++i) {
    try {
      if (GetDataSet(i)->GetActive()) GetDataSet(i)->Refresh();
    } catch (...) {
    }
  }
}

// Only datasets in the middle of an edit or insert have their pending change discarded.
void TQelDataBase::CancelDataSets() {
  for (int i = 0; i < GetDataSetCount(); ++i) {
    try {
      TDataSet* ds = GetDataSet(i);
      if (ds->GetState() == dsEdit || ds->GetState() == dsInsert) ds->Cancel();
    } catch (...) {
    }
  }
}

// Datasets that do not implement TQelDataSetCaches are passed over.
void TQelDataBase::EndTransactionOfDataSets() {
  for (int i = 0; i < GetDataSetCount(); ++i) {
    try {
      if (auto* caches = dynamic_cast<TQelDataSetCaches*>(GetDataSet(i))) caches->TransactionEnded();
    } catch (...) {
    }
  }
}

// Caches go first, so the refresh below re-reads from the file rather than from pages that
// describe discarded changes. Pending edits are cancelled before that refresh.
void TQelDataBase::RollbackDataSets() {
  for (int i = 0; i < GetDataSetCount(); ++i) {
    try {
      if (auto* caches = dynamic_cast<TQelDataSetCaches*>(GetDataSet(i))) caches->DumpInternalCaches();
    } catch (...) {
    }
  }
  CancelDataSets();
  RefreshDataSets();
}

}  // namespace qel
