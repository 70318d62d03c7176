// TDBUserMonitor: who is connected to a database, kept in the lock file
// beside it, and the connection bytes that make crashed connections visible.
//
// Lock file ("<name>.lck"; at most 0x3FFFFF bytes, i.e. 1023 user slots):
//
//   address       length  content
//   0             4096    zero bytes (a header that holds nothing)
//   4096 * k      4096    user slot k (k >= 1): zero-terminated comma text
//                         "computer,user" (items with a blank, comma or quote
//                         are quoted, inner quotes doubled); first byte 0 = free
//
// Locks (see qellockmgrunit.h): byte 0 of the lock file while the slots are
// read or rewritten; one byte per connection in 0x400000 + 4096 * k ... +4095
// for as long as the connection is open; byte 8192 of the database file (the
// parent lock) while the lock file is created or deleted.
//
// Protocol:
//   Open   (1) no lock file: under the parent lock, create it (4096 zero bytes)
//              if it is still missing;
//          (2) open it, take byte 0, and check that the path still names this
//              very file (not unlinked, same inode); otherwise close and start
//              over, so that two programs never lock two different files;
//          (3) find the slot of this user (case-insensitive) or take the first
//              free one or append one; take the first free byte of its
//              connection range (none free: the connection goes uncounted);
//          (4) release byte 0.
//   Close  (1) unlock the connection byte;
//          (2) under byte 0: clear this user's slot when no other connection of
//              the user is alive, then sweep every slot whose connection range
//              can be locked whole (no live connection, crashed ones included);
//          (3) when no slot has a live connection, take the parent lock and
//              delete the lock file while still holding byte 0, so that an
//              opener that gets byte 0 afterwards finds the file unlinked.
// Byte 0 and the parent lock are tried once and then up to 20 more times,
// 100 ms apart; failure is 10249 with the monitor's lock message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/osfile.h"
#include "platform/rtl/object.h"

namespace qel {

class TQelFile;

inline constexpr std::uint32_t kLockFileSlotSize = 4096;
inline constexpr std::uint64_t kLockFileMaxSize = 0x3FFFFF;

// The comma text of the items (quoted where needed).
std::string QelCommaText(const std::vector<std::string>& items);

class TDBUserMonitor : public TObject {
 public:
  // `databaseFile` (the parent) is not owned and must stay open while the
  // monitor is.
  TDBUserMonitor(TQelFile* databaseFile, std::string lockFileName);
  ~TDBUserMonitor() override;

  void Open(const std::string& userName, const std::string& computerName);
  void Close();
  bool IsOpen() const { return lock_file_.IsOpen(); }

  // Every slot's text in file order, an empty line for a free slot.
  void GetCurrentUsers(std::vector<std::string>& strings);
  // Slots with at least one live connection.
  int GetCurrentUserCount();
  // Live connections over all slots (this one included).
  int GetCurrentConnectionCount();
  void DebugDumpStatus(std::vector<std::string>& strings);

  void SetLockErrMsg(std::string text) { lock_err_msg_ = std::move(text); }
  const std::string& GetUserText() const { return user_text_; }
  const std::string& GetLockFileName() const { return lock_file_name_; }
  // Absolute lock-file offset of this connection's byte; 0 when it holds none.
  std::uint64_t GetConnectionOffset() const { return connection_offset_; }
  // The open lock file, on which the lock managers take their locks.
  os::File* GetLockFile() { return &lock_file_; }

 private:
  struct Slot {
    std::uint32_t address;
    std::string text;
  };
  void EnsureLockFileExists();
  // Byte 0 / the parent lock with the monitor's retry rule.
  void InternalSetLock();
  void InternalReleaseLock();
  void InternalSetParentLock();
  void InternalReleaseParentLock();
  std::vector<Slot> ReadSlots();
  void WriteSlot(std::uint32_t address, const std::string& text);
  // Connections alive in the slot at `address` (bytes that cannot be locked).
  int ConnectionsOf(std::uint32_t address);
  // The whole connection range of the slot can be locked (and is released again).
  bool RangeFree(std::uint32_t address);
  std::int64_t LockFileSize();

  TQelFile* parent_;
  std::string user_text_;
  std::string lock_file_name_;
  os::File lock_file_;
  std::uint64_t connection_offset_ = 0;
  std::string lock_err_msg_;
};

}  // namespace qel
