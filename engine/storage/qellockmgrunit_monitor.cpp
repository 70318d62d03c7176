// TDBUserMonitor: the connections of a database as kept in its lock file.
#include "storage/qellockmgrunit_monitor.h"

#include <cstring>

#include "platform/os/osfileops.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_env.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelconsts.h"
#include "storage/qeldisk_file.h"
#include "storage/qellockmgrunit.h"

namespace qel {

namespace {
// MonitorRetry makes one attempt plus up to 20 more, 100 ms apart, so a busy lock is given about
// two seconds.
constexpr int kMonitorRetries = 20;
constexpr std::uint32_t kMonitorRetryPauseMs = 100;
// Attempts to find the lock file still named by its path before giving up.
constexpr int kReopenRounds = 50;

template <typename F>
bool MonitorRetry(F attempt) {
  if (attempt()) return true;
  for (int i = 0; i < kMonitorRetries; ++i) {
    os::SleepMs(kMonitorRetryPauseMs);
    if (attempt()) return true;
  }
  return false;
}

// The lock file cannot be made or opened: a condition of the environment,
// reported with the path and the system's reason.
[[noreturn]] void LockFileFailure(const std::string& path, const char* what, const std::string& reason) {
  QelDatabaseError(kErrCannotOpenFile, "TDBUserMonitor.Open",
                   "The lock file " + path + " " + what + ": " + reason);
}
}  // namespace

// Joins items with commas, quoting an item that holds a control character, space, quote or comma
// and doubling its quotes; e.g. {"my pc", "bob"} gives "my pc",bob, and a"b gives "a""b". An empty
// item stays empty.
std::string QelCommaText(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& s = items[i];
    bool quote = false;
    for (char c : s) {
      // The cast keeps bytes above 127 from counting as control characters where char is signed.
      if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',') quote = true;
    }
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

TDBUserMonitor::TDBUserMonitor(TQelFile* databaseFile, std::string lockFileName)
    : parent_(databaseFile), lock_file_name_(std::move(lockFileName)), lock_err_msg_(SqelLckFileLockErr) {}

// Nothing may escape a destructor; if tidying fails, closing the handle still drops every byte
// lock it held.
TDBUserMonitor::~TDBUserMonitor() {
  try {
    Close();
  } catch (...) {
    lock_file_.Close();
  }
}

void TDBUserMonitor::InternalSetLock() {
  // Byte 0 of the lock file serialises the reading and rewriting of slots between all programs.
  if (!MonitorRetry([&] { return lock_file_.Lock(kLockFileLockAddr, 1); })) {
    QelDatabaseError(kErrLockTimeout, "TDBUserMonitor.InternalSetLock", lock_err_msg_);
  }
}

void TDBUserMonitor::InternalReleaseLock() {
  lock_file_.Unlock(kLockFileLockAddr, 1);
}

void TDBUserMonitor::InternalSetParentLock() {
  QEL_ASSERT(parent_ != nullptr && parent_->CheckOpen(), "File handle is not set");
  // The parent lock lives in the database file, so it can be taken while the lock file does not
  // exist; it orders creating and deleting the lock file.
  if (!MonitorRetry([&] { return parent_->LockQelFileRange(kParentLockAddr, 1); })) {
    QelDatabaseError(kErrLockTimeout, "TDBUserMonitor.InternalSetParentLock", lock_err_msg_);
  }
}

void TDBUserMonitor::InternalReleaseParentLock() {
  parent_->UnlockQelFileRange(kParentLockAddr, 1);
}

std::int64_t TDBUserMonitor::LockFileSize() {
  return lock_file_.Size();
}

void TDBUserMonitor::EnsureLockFileExists() {
  if (os::FileExists(lock_file_name_)) return;
  // Checked again under the parent lock, as another program may have created the file since the
  // first look.
  InternalSetParentLock();
  try {
    if (!os::FileExists(lock_file_name_)) {
      os::File created;
      // CreateMode::New fails if the file has appeared, so two creators cannot both write it.
      if (!created.Create(lock_file_name_, os::Share::Shared, os::CreateMode::New)) {
        // Another program may have created it meanwhile; anything else is a
        // condition of the environment (permissions, a full disk), not damage.
        const std::string reason = GetOSErrorMsg();
        if (!os::FileExists(lock_file_name_))
          LockFileFailure(lock_file_name_, "could not be created", reason);
      } else {
        // One zeroed slot-sized block: the area before the first slot.
        std::vector<std::uint8_t> zeros(kLockFileSlotSize, 0);
        const bool ok = created.WriteAt(zeros.data(), zeros.size(), 0);
        const std::string reason = ok ? std::string() : GetOSErrorMsg();
        created.Close();
        if (!ok) {
          // A partly written file is removed so no later open finds it.
          os::DeleteFile(lock_file_name_);
          LockFileFailure(lock_file_name_, "could not be written", reason);
        }
      }
    }
  } catch (...) {
    InternalReleaseParentLock();
    throw;
  }
  InternalReleaseParentLock();
}

std::vector<TDBUserMonitor::Slot> TDBUserMonitor::ReadSlots() {
  std::vector<Slot> slots;
  const std::int64_t size = LockFileSize();
  QEL_ASSERT(size >= 0, "The lock file could not be opened");
  // One byte more than a slot stays zero, so the text ends even when a slot is full.
  std::vector<char> buffer(kLockFileSlotSize + 1, 0);
  for (std::uint64_t address = kLockFileSlotSize;
       address < std::uint64_t(size) && address <= kLockFileMaxSize; address += kLockFileSlotSize) {
    // Cleared each round, as a short read would leave the previous slot's text behind.
    std::memset(buffer.data(), 0, buffer.size());
    const std::int64_t n = lock_file_.ReadAt(buffer.data(), kLockFileSlotSize, address);
    QEL_ASSERT(n >= 0, "Assertion failure");
    slots.push_back(
        Slot{static_cast<std::uint32_t>(address), std::string(buffer.data())});  // bounded by the 0
  }
  return slots;
}

void TDBUserMonitor::WriteSlot(std::uint32_t address, const std::string& text) {
  std::vector<std::uint8_t> slot(kLockFileSlotSize, 0);
  // At most slot size - 1 bytes are copied so a zero always ends the text; an empty text clears
  // the slot.
  std::memcpy(slot.data(), text.data(), std::min<std::size_t>(text.size(), kLockFileSlotSize - 1));
  QEL_ASSERT(lock_file_.WriteAt(slot.data(), slot.size(), address), "Assertion failure");
}

bool TDBUserMonitor::RangeFree(std::uint32_t address) {
  const std::uint64_t range = kConnectionLockBase + address;
  // Succeeds only when no byte of the slot's connection range is held through any handle, this one
  // included; the lock is only a probe and is dropped at once.
  if (!lock_file_.Lock(range, kLockFileSlotSize)) return false;
  lock_file_.Unlock(range, kLockFileSlotSize);
  return true;
}

int TDBUserMonitor::ConnectionsOf(std::uint32_t address) {
  // A free range answers for the whole slot in one call; otherwise each byte is probed, each
  // refused byte being one connection, as Open holds one byte per connection.
  if (RangeFree(address)) return 0;
  int count = 0;
  const std::uint64_t range = kConnectionLockBase + address;
  for (std::uint64_t b = range; b < range + kLockFileSlotSize; ++b) {
    if (lock_file_.Lock(b, 1)) {
      lock_file_.Unlock(b, 1);
    } else {
      ++count;
    }
  }
  return count;
}

void TDBUserMonitor::Open(const std::string& userName, const std::string& computerName) {
  Close();
  user_text_ = QelCommaText({computerName, userName});
  for (int round = 0;; ++round) {
    EnsureLockFileExists();
    if (!lock_file_.Open(lock_file_name_, os::Access::ReadWrite, os::Share::Shared)) {
      // Deleted between the look and the open: start over.
      if (round < kReopenRounds && !os::FileExists(lock_file_name_)) continue;
      LockFileFailure(lock_file_name_, "could not be opened", GetOSErrorMsg());
    }
    if (LockFileSize() > std::int64_t(kLockFileMaxSize)) {
      lock_file_.Close();
      QelDatabaseError(kErrTooManyClients, "TDBUserMonitor.Open", "The lock file has grown too large");
    }
    try {
      InternalSetLock();
    } catch (...) {
      lock_file_.Close();
      throw;
    }
    if (lock_file_.StillNamesSameFile()) break;
    // The last connection deleted it meanwhile: the locks taken here would be
    // seen by nobody.
    InternalReleaseLock();
    lock_file_.Close();
    QEL_ASSERT(round < kReopenRounds, "The lock file could not be opened");
  }
  try {
    std::vector<Slot> slots = ReadSlots();
    std::uint32_t address = 0;
    for (const Slot& s : slots) {
      // A connection from the same computer and user reuses that slot and takes another byte of
      // its range.
      if (!s.text.empty() && SameText(s.text, user_text_)) {
        address = s.address;
        break;
      }
    }
    if (address == 0) {
      for (const Slot& s : slots) {
        if (s.text.empty()) {
          address = s.address;
          break;
        }
      }
      if (address == 0) {
        const std::int64_t size = LockFileSize();
        // Rounded up to a whole slot; e.g. with slot size S a file of 2.5 S gives a new slot at 3
        // S, and a file shorter than S gives S.
        std::uint64_t end = size < std::int64_t(kLockFileSlotSize) ? kLockFileSlotSize : std::uint64_t(size);
        end = (end + kLockFileSlotSize - 1) / kLockFileSlotSize * kLockFileSlotSize;
        // The new slot must end within kLockFileMaxSize + 1 bytes.
        if (end + kLockFileSlotSize > kLockFileMaxSize + 1) {
          QelDatabaseError(kErrTooManyClients, "TDBUserMonitor.Open", "The lock file has grown too large");
        }
        address = static_cast<std::uint32_t>(end);
      }
      WriteSlot(address, user_text_);
    }
    const std::uint64_t range = kConnectionLockBase + address;
    // The first free byte of the slot's range becomes this connection's byte, held until Close; if
    // all are held, connection_offset_ stays 0.
    for (std::uint64_t b = range; b < range + kLockFileSlotSize; ++b) {
      if (lock_file_.Lock(b, 1)) {
        connection_offset_ = b;
        break;
      }
    }
    // Only the lock-file lock is dropped; the connection byte stays held.
    InternalReleaseLock();
  } catch (...) {
    lock_file_.Close();
    connection_offset_ = 0;
    throw;
  }
}

void TDBUserMonitor::Close() {
  if (!lock_file_.IsOpen()) return;
  // The own byte goes first so this connection is not counted as live in the sweep below.
  if (connection_offset_ != 0) lock_file_.Unlock(connection_offset_, 1);
  connection_offset_ = 0;
  try {
    InternalSetLock();
  } catch (const EQelDatabaseError&) {
    // The slots cannot be tidied now; the next connection that closes will.
    lock_file_.Close();
    return;
  }
  int live = 0;
  try {
    for (const Slot& s : ReadSlots()) {
      if (s.text.empty()) continue;
      // A free range means that slot's connections are gone, as their locks ended with their
      // handles, so the slot is cleared.
      if (RangeFree(s.address)) {
        WriteSlot(s.address, std::string());
      } else {
        ++live;
      }
    }
  } catch (...) {
    live = 1;  // do not delete what could not be examined
  }
  bool parentHeld = false;
  // The last connection deletes the lock file, under the parent lock and only if the name still
  // leads to this handle's file.
  if (live == 0) {
    try {
      InternalSetParentLock();
      parentHeld = true;
    } catch (const Exception&) {
      parentHeld = false;
    }
    if (parentHeld && lock_file_.StillNamesSameFile()) os::DeleteFile(lock_file_name_);
  }
  // The parent lock is released last, after the handle is closed, so a program waiting in
  // EnsureLockFileExists creates the file anew only once this one is done.
  InternalReleaseLock();
  lock_file_.Close();
  if (parentHeld) InternalReleaseParentLock();
}

void TDBUserMonitor::GetCurrentUsers(std::vector<std::string>& strings) {
  strings.clear();
  if (!IsOpen()) return;
  InternalSetLock();
  try {
    // Empty slots are listed too, as empty strings.
    for (const Slot& s : ReadSlots()) strings.push_back(s.text);
  } catch (...) {
    InternalReleaseLock();
    throw;
  }
  InternalReleaseLock();
}

int TDBUserMonitor::GetCurrentUserCount() {
  if (!IsOpen()) return 0;
  InternalSetLock();
  int users = 0;
  try {
    for (const Slot& s : ReadSlots()) {
      // A slot counts once however many connections hold bytes of it.
      if (!RangeFree(s.address)) ++users;
    }
  } catch (...) {
    InternalReleaseLock();
    throw;
  }
  InternalReleaseLock();
  return users;
}

int TDBUserMonitor::GetCurrentConnectionCount() {
  if (!IsOpen()) return 0;
  InternalSetLock();
  int connections = 0;
  try {
    for (const Slot& s : ReadSlots()) connections += ConnectionsOf(s.address);
  } catch (...) {
    InternalReleaseLock();
    throw;
  }
  InternalReleaseLock();
  return connections;
}

void TDBUserMonitor::DebugDumpStatus(std::vector<std::string>& strings) {
  if (!IsOpen()) return;
  InternalSetLock();
  std::vector<Slot> slots;
  try {
    slots = ReadSlots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      // Users are numbered from 1 in slot order; strings is appended to, not cleared.
      strings.push_back("User " + IntToStr(static_cast<long long>(i + 1)) + "  :  " + slots[i].text +
                        " - connections " + IntToStr(ConnectionsOf(slots[i].address)));
    }
  } catch (...) {
    InternalReleaseLock();
    throw;
  }
  InternalReleaseLock();
  // The total counts every slot, empty ones included.
  strings.push_back("Total Users " + IntToStr(static_cast<long long>(slots.size())));
}

}  // namespace qel
