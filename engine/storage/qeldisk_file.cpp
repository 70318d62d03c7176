// TQelFile: the open database file, its caches, ciphers, transactions and the
// commit through the journal.
#include "storage/qeldisk_file.h"

#include <algorithm>
#include <cstring>

#include "platform/os/osfileops.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_env.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelcommon_logger.h"

namespace qel {

namespace {
// Addresses are 32-bit, so a range is rejected once its end passes 2^32; the sum is formed in 64
// bits so it cannot wrap (address 0xFFFFF000 with size 0x2000 ends at 0x100001000 and fails).
constexpr std::uint64_t kAddressLimit = std::uint64_t(1) << 32;
}

// Connects the two caches to the file: the page cache reads and writes whole pages through
// InternalReadPage and InternalWritePage, which apply the ciphers, and puts pages it spills into
// the spill file by slot; the block cache moves raw bytes through RawRead, RawWrite and
// RawWriteZeros with no cipher, so its writes are captured into batch_ like any raw write during a
// commit.
TQelFile::TQelFile() {
  page_cache_.SetReadIO([this](void* buffer, std::uint16_t tableId, std::uint32_t flags, std::uint32_t low,
                               std::uint32_t) { return InternalReadPage(buffer, tableId, flags, low); });
  page_cache_.SetWriteIO([this](void* buffer, std::uint16_t tableId, std::uint32_t flags, std::uint32_t low,
                                std::uint32_t) { return InternalWritePage(buffer, tableId, flags, low); });
  page_cache_.SetPartReadIO(
      [this](void* buffer, std::uint32_t flags, std::uint32_t address, std::uint32_t size) {
        // Returning false refuses a partial read of a ciphered page, since Decipher only works on
        // a whole page_size_ image.
        if ((flags & (kAccessLightCipher | kAccessStrongCipher)) != 0) return false;
        RawRead(buffer, address, size, "TQelFile.InternalReadPage");
        return true;
      });
  // SpillWrite and SpillRead move single pages by slot; SpillCommit receives the table of spilled
  // pages, which a commit later copies into the database.
  TCacheMgr::TSpillIO spill;
  spill.Write = [this](const void* buffer, std::uint16_t tableId, std::uint32_t flags, std::uint32_t slot) {
    SpillWrite(buffer, tableId, flags, slot);
  };
  spill.Read = [this](void* buffer, std::uint16_t tableId, std::uint32_t flags, std::uint32_t slot) {
    SpillRead(buffer, tableId, flags, slot);
  };
  spill.Commit = [this](TSpillTable&& pages) { SpillCommit(std::move(pages)); };
  page_cache_.SetSpillIO(std::move(spill));
  block_cache_.SetReadIO([this](void* buffer, std::uint16_t, std::uint32_t, std::uint32_t low, std::uint32_t,
                                std::uint32_t size) {
    RawRead(buffer, low, size, "TQelFile.ReadThroughQelFile");
    return size;
  });
  block_cache_.SetWriteIO([this](void* buffer, std::uint16_t, std::uint32_t, std::uint32_t low, std::uint32_t,
                                 std::uint32_t size) {
    RawWrite(buffer, low, size, "TQelFile.WriteThroughQelFile");
    return size;
  });
  // Zeroed ranges are written in page-sized chunks from zero_page_, so a release of any length
  // needs no buffer of its own.
  block_cache_.SetZeroWriteIO(
      [this](std::uint16_t, std::uint32_t, std::uint32_t low, std::uint32_t, std::uint32_t size) {
        RawWriteZeros(low, size, "TQelFile.ReleasePage");
      });
}

TQelFile::~TQelFile() {
  CloseQelFile();
}

// A quarter of the file's pages, held within 50..1000: 2000 pages give 500, 100 pages give 50 (not
// 25), 10000 pages give 1000.
std::uint32_t TQelFile::CacheCapacityFor(std::uint64_t pageCount) {
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(pageCount / 4, 50, 1000));
}

void TQelFile::SetCacheSize(std::uint32_t pages) {
  cache_size_ = pages;
  // Changes held for a transaction or a write unit must stay: then the new
  // size applies from the next opening of the file.
  if (!file_.IsOpen() || Deferring()) return;
  // The page cache is reopened at once with the new capacity; a size of 0 falls back to
  // CacheCapacityFor on the current file size.
  const std::int64_t size = file_.Size();
  const std::uint64_t filePages = size > 0 ? std::uint64_t(size) / page_size_ : 0;
  page_cache_.Open(cache_size_ != 0 ? cache_size_ : CacheCapacityFor(filePages), page_size_);
}

// Runs after every open or create: caches sized from the file, crypt_buffer_ holding the ciphered
// image of one page, zero_page_ the source of zero writes, and no transaction or write unit
// active.
void TQelFile::OpenCaches() {
  const std::int64_t size = file_.Size();
  const std::uint64_t pages = size > 0 ? std::uint64_t(size) / page_size_ : 0;
  page_cache_.Open(cache_size_ != 0 ? cache_size_ : CacheCapacityFor(pages), page_size_);
  block_cache_.Open();
  crypt_buffer_.assign(page_size_, 0);
  zero_page_.assign(page_size_, 0);
  transaction_active_ = false;
  unit_active_ = false;
  transaction_file_size_ = 0;
}

// An existing file is truncated; failure returns -1 instead of raising. No journal is attached
// here, so commits on a file opened this way are written without a journal.
int TQelFile::CreateQelFile(const std::string& fileName) {
  CloseQelFile();
  if (!file_.Create(fileName, os::Share::Exclusive, os::CreateMode::Truncate)) return -1;
  OpenCaches();
  return file_.Handle();
}

// Both the page size and the light key must be set first, since OpenCaches sizes its buffers from
// the page size and the ciphers need the key.
int TQelFile::OpenQelFile(const std::string& fileName) {
  CloseQelFile();
  if (page_size_ == 0)
    QelDatabaseError(kErrInternal, "TQelFile.OpenQelFile", "Database page size not set on opening");
  if (xor_key_.empty())
    QelDatabaseError(kErrInternal, "TQelFile.OpenQelFile", "Crypt key not set before opening");
  os::Access access = os::Access::Read;
  // Read and write give ReadWrite, write alone gives Write, and anything else, including neither
  // flag, opens for reading only.
  if (open_read_ && open_write_) {
    access = os::Access::ReadWrite;
  } else if (open_write_) {
    access = os::Access::Write;
  }
  // Only the fully exclusive open can be kept: partial share modes open shared.
  const os::Share share =
      open_read_exclusive_ && open_write_exclusive_ ? os::Share::Exclusive : os::Share::Shared;
  if (!file_.Open(fileName, access, share)) {
    QelDatabaseError(kErrCannotOpenFile, "TQelFile.OpenQelFile",
                     "Unable to open file. Error type of: " + GetOSErrorMsg());
  }
  OpenCaches();
  // Attached after the caches are open, with the page size the journal uses for its images.
  journal_.Attach(&file_, page_size_);
  return file_.Handle();
}

// Called at the start of CreateQelFile and OpenQelFile and by the destructor; it ends any
// transaction or unit without writing it, closes the spill file and releases the page-sized
// buffers.
void TQelFile::CloseQelFile() {
  journal_.Detach();
  capturing_ = false;
  batch_.Clear();
  page_cache_.Close();
  block_cache_.Close();
  transaction_active_ = false;
  unit_active_ = false;
  transaction_file_size_ = 0;
  file_.Close();
  spill_file_.Close();
  spill_used_ = false;
  crypt_buffer_.clear();
  crypt_buffer_.shrink_to_fit();
  zero_page_.clear();
  zero_page_.shrink_to_fit();
}

// The light key can change only while the file is closed.
void TQelFile::SetXORKeyBuf(const void* key, std::uint32_t length) {
  if (CheckOpen())
    QelDatabaseError(kErrInternal, "TQelFile.SetXORKeyBuf", "Cannot set Crypt key on an opened file");
  xor_key_.assign(static_cast<const char*>(key), length);
}

// BlowfishInit takes the key length in bits; on failure this raises before anything is replaced,
// so the previous strong key stays in effect.
void TQelFile::SetBlowKeyBuf(const void* key, std::uint32_t length) {
  auto data = std::make_unique<TBlowfishData>();
  if (!BlowfishInit(*data, key, static_cast<int>(length * 8), nullptr)) {
    QelDatabaseError(kErrInternal, "TQelFile.SetBlowKeyBuf",
                     "Crypt key error (blowfish): Message was - invalid key length");
  }
  blow_key_.assign(static_cast<const char*>(key), length);
  blowfish_data_ = std::move(data);
  blow_key_set_ = true;
}

// An id above kMaxPageOwner is only logged; callers still narrow it to 16 bits for the caches.
void TQelFile::CheckTableId(std::uint32_t tableId) const {
  if (tableId > kMaxPageOwner) GDBLogger().LogItem("QelFile", "Invalid table id");
}

// A short read is an error, so a read past the end of the file raises instead of returning part of
// a page.
void TQelFile::RawRead(void* buffer, std::uint32_t address, std::uint32_t size, const char* place) {
  if (!CheckOpen()) QelDatabaseError(kErrCannotOpenFile, place, "The file is not open");
  if (std::uint64_t(address) + size > kAddressLimit) {
    QelDatabaseError(kErrSystemFileIO, place, "Unable to seek for file read operation");
  }
  const std::int64_t n = file_.ReadAt(buffer, size, address);
  if (n != std::int64_t(size)) QelDatabaseError(kErrDiskIO, place, "Unable to complete file read operation");
}

void TQelFile::CheckRawRange(std::uint32_t address, std::uint32_t size, const char* place) const {
  if (!CheckOpen()) QelDatabaseError(kErrCannotOpenFile, place, "The file is not open");
  if (std::uint64_t(address) + size > kAddressLimit) {
    QelDatabaseError(kErrSystemFileIO, place, "Unable to seek for file write operation");
  }
}

// While a commit captures, the write is recorded in batch_ instead of reaching the file.
void TQelFile::RawWrite(const void* buffer, std::uint32_t address, std::uint32_t size, const char* place) {
  CheckRawRange(address, size, place);
  if (capturing_) {
    batch_.Add(address, buffer, size);
    return;
  }
  if (!file_.WriteAt(buffer, size, address)) {
    QelDatabaseError(kErrDiskIO, place, "Unable to complete file write operation");
  }
}

// Chunks of the page size: 10000 bytes with 4096-byte pages go out as 4096, 4096 and 1808. An
// empty zero_page_ means the file was closed.
void TQelFile::RawWriteZeros(std::uint32_t address, std::uint32_t size, const char* place) {
  CheckRawRange(address, size, place);
  if (zero_page_.empty()) QelDatabaseError(kErrCannotOpenFile, place, "The file is not open");
  const auto chunk = static_cast<std::uint32_t>(zero_page_.size());
  for (std::uint32_t done = 0; done < size;) {
    const std::uint32_t n = std::min(chunk, size - done);
    if (capturing_) {
      // The page of zeros stays as it is until the batch is cleared.
      batch_.AddRef(address + done, zero_page_.data(), n);
    } else if (!file_.WriteAt(zero_page_.data(), n, address + done)) {
      QelDatabaseError(kErrDiskIO, place, "Unable to complete file write operation");
    }
    done += n;
  }
}

// Deciphers the page held in crypt_buffer_ into `page`; the light cipher wins when both flags are
// set, and the strong cipher is reset after each page so the next page starts from the same state.
void TQelFile::Decipher(std::uint8_t* page, std::uint16_t tableId, std::uint32_t accessFlags) {
  if (accessFlags & kAccessLightCipher) {
    XORCryptBuf(crypt_buffer_.data(), page, xor_key_.data(), page_size_,
                static_cast<std::uint32_t>(xor_key_.size()), tableId);
  } else {
    if (!blowfish_data_)
      QelDatabaseError(kErrInternal, "TQelFile.InternalReadPage", "Strong cipher key not set");
    BlowfishDecryptCFB(*blowfish_data_, crypt_buffer_.data(), page, page_size_);
    BlowfishReset(*blowfish_data_);
  }
}

// Mirror of Decipher: `page` is ciphered into `out`, with the same choice of cipher.
void TQelFile::Encipher(const std::uint8_t* page, std::uint8_t* out, std::uint16_t tableId,
                        std::uint32_t accessFlags) {
  if (accessFlags & kAccessLightCipher) {
    XORCryptBuf(page, out, xor_key_.data(), page_size_, static_cast<std::uint32_t>(xor_key_.size()), tableId);
  } else {
    if (!blowfish_data_)
      QelDatabaseError(kErrInternal, "TQelFile.InternalWritePage", "Strong cipher key not set");
    BlowfishEncryptCFB(*blowfish_data_, page, out, page_size_);
    BlowfishReset(*blowfish_data_);
  }
}

// The spill file is created on first use, unnamed, in the database's folder; slot n lies at byte n
// * page_size_.
void TQelFile::SpillWrite(const void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                          std::uint32_t slot) {
  constexpr const char* kPlace = "TQelFile.Spill";
  if (!spill_file_.IsOpen()) {
    const std::string& path = file_.Path();
    if (!spill_file_.CreateUnnamed(os::DirectoryOf(path), path + "-spill"))
      QelDatabaseError(kErrDiskIO, kPlace, "The spill file could not be created");
  }
  const void* out = buffer;
  // spill_buffer_ is used here, not crypt_buffer_, and the enciphered image is exactly what
  // WriteSpilledPages later copies into the database unchanged.
  if ((accessFlags & (kAccessLightCipher | kAccessStrongCipher)) != 0) {
    // Never in the clear on disk: spilled as it will be stored.
    spill_buffer_.resize(page_size_);
    Encipher(static_cast<const std::uint8_t*>(buffer), spill_buffer_.data(), tableId, accessFlags);
    out = spill_buffer_.data();
  }
  spill_used_ = true;
  if (!spill_file_.WriteAt(out, page_size_, std::uint64_t(slot) * page_size_))
    QelDatabaseError(kErrDiskIO, kPlace, "Unable to complete file write operation");
}

// A ciphered page goes through crypt_buffer_ and is deciphered into the caller's buffer; a plain
// one is read straight in.
void TQelFile::SpillRead(void* buffer, std::uint16_t tableId, std::uint32_t accessFlags, std::uint32_t slot) {
  const bool ciphered = (accessFlags & (kAccessLightCipher | kAccessStrongCipher)) != 0;
  void* in = ciphered ? crypt_buffer_.data() : buffer;
  if (spill_file_.ReadAt(in, page_size_, std::uint64_t(slot) * page_size_) != std::int64_t(page_size_))
    QelDatabaseError(kErrDiskIO, "TQelFile.Spill", "Unable to complete file read operation");
  if (ciphered) Decipher(static_cast<std::uint8_t*>(buffer), tableId, accessFlags);
}

void TQelFile::SpillCommit(TSpillTable&& pages) {
  // Only a commit hands pages over, and it captures its writes.
  QEL_ASSERT(capturing_, "Spilled pages handed over outside a commit");
  batch_.SetSpilled(std::move(pages));
}

// Copies spilled pages into the database in ascending page runs of up to 64 pages: spilled pages
// 10, 11, 12 and 20 give one write of three pages at 10 * page_size_ and one of a single page at
// 20 * page_size_.
void TQelFile::WriteSpilledPages() {
  constexpr std::size_t kStagePages = 64;
  const TSpillTable& spilled = batch_.Spilled();
  if (spilled.Count() == 0) return;
  if (stage_.size() < kStagePages * page_size_) stage_.resize(kStagePages * page_size_);
  std::uint32_t first = 0;
  std::size_t pages = 0;
  const auto flush = [&] {
    if (pages == 0) return;
    if (!file_.WriteAt(stage_.data(), pages * page_size_, std::uint64_t(first) * page_size_))
      QelDatabaseError(kErrDiskIO, "TQelFile.Commit", "Unable to complete file write operation");
    pages = 0;
  };
  spilled.ForEach([&](std::uint32_t page, TSpillTable::Entry e) {
    // The staged run is written when the next page does not follow it or the stage holds 64 pages.
    if (pages > 0 && (page != first + pages || pages == kStagePages)) flush();
    if (pages == 0) first = page;
    std::uint8_t* at = stage_.data() + pages * page_size_;
    if (spill_file_.ReadAt(at, page_size_, std::uint64_t(e.slot) * page_size_) != std::int64_t(page_size_))
      QelDatabaseError(kErrDiskIO, "TQelFile.Commit", "Unable to complete file read operation");
    ++pages;
  });
  flush();
}

// The spill file stays open and is only emptied; a failed truncation is ignored.
void TQelFile::ReleaseSpill() noexcept {
  if (!spill_used_) return;
  spill_used_ = false;
  // A file that cannot be emptied only keeps its disk space.
  spill_file_.Truncate(0);
}

std::uint32_t TQelFile::InternalReadPage(void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                                         std::uint32_t address) {
  const bool ciphered = (accessFlags & (kAccessLightCipher | kAccessStrongCipher)) != 0;
  if (!ciphered) {
    RawRead(buffer, address, page_size_, "TQelFile.InternalReadPage");
    return page_size_;
  }
  RawRead(crypt_buffer_.data(), address, page_size_, "TQelFile.InternalReadPage");
  Decipher(static_cast<std::uint8_t*>(buffer), tableId, accessFlags);
  return page_size_;
}

// A plain page that is being captured is recorded by reference to the cache's buffer, without a
// copy.
std::uint32_t TQelFile::InternalWritePage(const void* buffer, std::uint16_t tableId,
                                          std::uint32_t accessFlags, std::uint32_t address) {
  const bool ciphered = (accessFlags & (kAccessLightCipher | kAccessStrongCipher)) != 0;
  if (!ciphered) {
    if (capturing_) {
      // Only Commit captures, and the page cache leaves its buffers alone
      // until the batch is written.
      CheckRawRange(address, page_size_, "TQelFile.InternalWritePage");
      batch_.AddRef(address, buffer, page_size_);
    } else {
      RawWrite(buffer, address, page_size_, "TQelFile.InternalWritePage");
    }
    return page_size_;
  }
  // A ciphered page goes through RawWrite's Add, not AddRef, since crypt_buffer_ is refilled by
  // the next page.
  Encipher(static_cast<const std::uint8_t*>(buffer), crypt_buffer_.data(), tableId, accessFlags);
  RawWrite(crypt_buffer_.data(), address, page_size_, "TQelFile.InternalWritePage");
  return page_size_;
}

// Three paths: flags that use the page cache go through it, deferred changes go through the block
// cache so the transaction or unit sees its own writes, and otherwise the file is read directly.
void TQelFile::SeekAndReadQelFile(void* buffer, std::uint32_t address, std::uint32_t accessFlags,
                                  std::uint32_t tableId, std::uint32_t size) {
  CheckTableId(tableId);
  if (UsesPageCache(accessFlags)) {
    page_cache_.ReadCache(buffer, static_cast<std::uint16_t>(tableId), accessFlags, address, 0, size);
  } else if (Deferring()) {
    block_cache_.ReadBlock(buffer, static_cast<std::uint16_t>(tableId), accessFlags, address, 0, size);
  } else {
    RawRead(buffer, address, size, "TQelFile.SeekAndReadQelFile");
  }
}

void TQelFile::SeekAndWriteQelFile(const void* buffer, std::uint32_t address, std::uint32_t accessFlags,
                                   std::uint32_t tableId, std::uint32_t size) {
  CheckTableId(tableId);
  if (UsesPageCache(accessFlags)) {
    page_cache_.WriteCache(buffer, static_cast<std::uint16_t>(tableId), accessFlags, address, 0, size);
  } else if (Deferring()) {
    block_cache_.WriteBlock(buffer, static_cast<std::uint16_t>(tableId), accessFlags, address, 0, size);
  } else {
    RawWrite(buffer, address, size, "TQelFile.SeekAndWriteQelFile");
  }
}

// By-reference access exists only through the page cache; the pointer refers to the cache's own
// buffer.
std::uint8_t* TQelFile::SeekAndReadQelFileByRef(std::uint32_t address, std::uint32_t accessFlags,
                                                std::uint32_t tableId, std::uint32_t size) {
  QEL_ASSERT(UsesPageCache(accessFlags), "SeekAndReadQelFileByRef failed to access cache");
  CheckTableId(tableId);
  return page_cache_.ReadCacheByRef(static_cast<std::uint16_t>(tableId), accessFlags, address, 0, size);
}

void TQelFile::SeekAndWriteQelFileByRef(const void* buffer, std::uint32_t address, std::uint32_t accessFlags,
                                        std::uint32_t tableId, std::uint32_t size) {
  QEL_ASSERT(UsesPageCache(accessFlags), "SeekAndWriteQelFileByRef accessed in error");
  CheckTableId(tableId);
  page_cache_.WriteCacheByRef(buffer, static_cast<std::uint16_t>(tableId), accessFlags, address, 0, size);
}

// -1 when the file is closed.
std::int64_t TQelFile::PhysicalFileSize() {
  return CheckOpen() ? file_.Size() : -1;
}

// While changes are held, the logical end includes appends not yet in the file.
std::uint64_t TQelFile::SeekQelEof() {
  if (Deferring()) return transaction_file_size_;
  const std::int64_t size = PhysicalFileSize();
  return size < 0 ? 0 : std::uint64_t(size);
}

// The append lands at the logical end while changes are held, else at the real end. With
// transaction_file_size_ 8192 and size 4096 the data is written at 8192 and the logical end
// becomes 12288; outside one, the write itself grows the file.
std::uint32_t TQelFile::SeekAndAppendQelFile(const void* buffer, std::uint32_t size,
                                             std::uint32_t accessFlags, std::uint32_t tableId) {
  std::uint64_t end;
  if (Deferring()) {
    end = transaction_file_size_;
  } else {
    const std::int64_t physical = PhysicalFileSize();
    if (physical < 0) QelDatabaseError(kErrFileSizeLimit, "TQelFile.SeekAndAppendQelFile");
    end = std::uint64_t(physical);
  }
  if (end + size > kAddressLimit) QelDatabaseError(kErrFileSizeLimit, "TQelFile.SeekAndAppendQelFile");
  const auto address = static_cast<std::uint32_t>(end);
  SeekAndWriteQelFile(buffer, address, accessFlags, tableId, size);
  if (Deferring()) transaction_file_size_ = end + size;
  return address;
}

void TQelFile::ReadThroughQelFile(void* buffer, std::uint32_t address, std::uint32_t size) {
  if (Deferring()) {
    block_cache_.ReadBlock(buffer, 0, 0, address, 0, size);
  } else {
    RawRead(buffer, address, size, "TQelFile.ReadThroughQelFile");
  }
}

void TQelFile::WriteThroughQelFile(const void* buffer, std::uint32_t address, std::uint32_t size) {
  if (Deferring()) {
    block_cache_.WriteBlock(buffer, 0, 0, address, 0, size);
  } else {
    RawWrite(buffer, address, size, "TQelFile.WriteThroughQelFile");
  }
}

// The cached image is dropped first so a later read cannot return the freed content; `zeros` is
// used only when the write goes straight to the file.
void TQelFile::ReleasePage(std::uint32_t address, const void* zeros) {
  page_cache_.RemovePage(address, 0);
  if (Deferring()) {
    block_cache_.WriteZeros(0, 0, address, 0, page_size_);
  } else {
    RawWrite(zeros, address, page_size_, "TQelFile.ReleasePage");
  }
}

// A transaction cannot start inside another or inside a write unit; the real file size becomes its
// logical end.
void TQelFile::StartTransaction() {
  if (transaction_active_ || unit_active_)
    QelDatabaseError(kErrTransactionActive, "TQelFile.StartTransaction");
  const std::int64_t size = PhysicalFileSize();
  if (size < 0) QelDatabaseError(kErrInternal, "TQelFile.StartTransaction", "Unable to get file size");
  page_cache_.StartTransaction();
  block_cache_.StartTransaction();
  transaction_file_size_ = std::uint64_t(size);
  transaction_active_ = true;
}

// Only ever raises the logical end, to cover pages other connections appended; a size of 0 or an
// error leaves it unchanged.
void TQelFile::SyncTransactionFileSize() {
  if (!Deferring()) return;
  const std::int64_t size = PhysicalFileSize();
  if (size > 0) transaction_file_size_ = std::max(transaction_file_size_, std::uint64_t(size));
}

// Reports only for a transaction: a write unit's held changes are not counted.
bool TQelFile::HasPendingWrites() const {
  return transaction_active_ && (page_cache_.HasDirtyPages() || block_cache_.HasDirtyBlocks());
}

// The transaction state is cleared before writing, so a failed write leaves no transaction open;
// WriteHeldChanges has then dropped the caches.
void TQelFile::Commit() {
  if (!transaction_active_) QelDatabaseError(kErrNoTransaction, "TQelFile.Commit");
  transaction_active_ = false;
  transaction_file_size_ = 0;
  WriteHeldChanges();
}

// Opens deferral like StartTransaction, but marked as a write unit.
void TQelFile::BeginWriteUnit() {
  if (transaction_active_ || unit_active_) QelDatabaseError(kErrTransactionActive, "TQelFile.BeginWriteUnit");
  const std::int64_t size = PhysicalFileSize();
  if (size < 0) QelDatabaseError(kErrInternal, "TQelFile.BeginWriteUnit", "Unable to get file size");
  page_cache_.StartTransaction();
  block_cache_.StartTransaction();
  transaction_file_size_ = std::uint64_t(size);
  unit_active_ = true;
}

void TQelFile::EndWriteUnit() {
  if (!unit_active_) return;
  unit_active_ = false;
  transaction_file_size_ = 0;
  WriteHeldChanges();
}

// Discards the unit's held changes without writing them and truncates the spill file; raises
// nothing.
void TQelFile::AbortWriteUnit() noexcept {
  if (!unit_active_) return;
  unit_active_ = false;
  transaction_file_size_ = 0;
  if (block_cache_.GetInTransaction()) block_cache_.Rollback();
  if (page_cache_.GetInTransaction()) page_cache_.Rollback();
  ReleaseSpill();
}

// Gathers every held change into batch_, journals it when possible, writes and flushes it, then
// ends the journal; the spill file is truncated at every exit, and any failure drops both caches.
void TQelFile::WriteHeldChanges() {
  struct SpillRelease {
    TQelFile* file;
    ~SpillRelease() { file->ReleaseSpill(); }
  } spillRelease{this};
  const auto dropCaches = [this] {
    // Whatever the file now holds, nothing stale may stay in memory.
    capturing_ = false;
    batch_.Clear();
    if (block_cache_.GetInTransaction()) block_cache_.Rollback();
    if (page_cache_.GetInTransaction()) page_cache_.Rollback();
    page_cache_.ClearCache();
  };
  try {
    // Raw ranges first: a page zeroed on release and reused through the page
    // cache in this transaction must end with its new content.
    capturing_ = true;
    block_cache_.Commit();
    // Entries before this index are the block cache's raw ranges, kept in their order; only the
    // page-cache writes after it are sorted.
    const std::size_t firstPage = batch_.Writes().size();
    page_cache_.Commit();
    capturing_ = false;
    // Distinct whole pages: in address order, adjacent ones go out together.
    batch_.SortFrom(firstPage);
  } catch (...) {
    dropCaches();
    throw;
  }
  // Nothing changed: no journal is started and nothing is written.
  if (batch_.Empty()) return;
  const bool journaled = journal_active_ && journal_.IsAttached();
  try {
    // The journal begins before any byte of the batch reaches the file, so an interrupted write
    // leaves a hot journal to roll back.
    if (journaled) journal_.Begin(batch_);
  } catch (...) {
    dropCaches();
    throw;
  }
  try {
    WriteBatch();
    FlushBuffers();
  } catch (...) {
    if (journaled) journal_.Abort();
    dropCaches();
    throw;
  }
  batch_.Clear();
  if (journaled) {
    try {
      journal_.End();
    } catch (...) {
      dropCaches();
      throw;
    }
  }
}

// Merges writes that follow one another, up to kStageBytes: writes at 0 and 4096 of 4096 bytes
// each and one at 12288 give an 8192-byte write from the stage and a separate write at 12288.
void TQelFile::WriteBatch() {
  // A run of writes that continue each other (up to kStageBytes) is gathered
  // into one buffer and written at once.
  constexpr std::size_t kStageBytes = std::size_t(256) * 1024;
  const std::vector<TCommitBatch::Write>& writes = batch_.Writes();
  for (std::size_t i = 0; i < writes.size();) {
    std::size_t j = i + 1;
    std::uint64_t end = std::uint64_t(writes[i].Address) + writes[i].Size;
    std::size_t bytes = writes[i].Size;
    while (j < writes.size() && writes[j].Address == end && bytes + writes[j].Size <= kStageBytes) {
      end += writes[j].Size;
      bytes += writes[j].Size;
      ++j;
    }
    const std::uint8_t* data = batch_.Data(writes[i]);
    if (j > i + 1) {
      // A gathered run never exceeds kStageBytes, so resizing to that covers it; a single larger
      // write is sent from its own buffer.
      if (stage_.size() < bytes) stage_.resize(kStageBytes);
      std::size_t at = 0;
      for (std::size_t k = i; k < j; ++k) {
        std::memcpy(stage_.data() + at, batch_.Data(writes[k]), writes[k].Size);
        at += writes[k].Size;
      }
      data = stage_.data();
    }
    if (!file_.WriteAt(data, bytes, writes[i].Address)) {
      QelDatabaseError(kErrDiskIO, "TQelFile.Commit", "Unable to complete file write operation");
    }
    i = j;
  }
  // After every other write: a spilled page never overlaps a page written
  // through the page cache, and it must land after a block write that zeroed
  // it when it was freed and reused.
  WriteSpilledPages();
}

// After a rollback from the journal the cached pages may not match the file, so the page cache is
// cleared unless changes are held.
bool TQelFile::RecoverHotJournal() {
  if (!journal_.RecoverIfHot()) return false;
  if (!Deferring()) page_cache_.ClearCache();
  return true;
}

// The held changes of both caches are thrown away and the spill file emptied; nothing reaches the
// file.
void TQelFile::Rollback() {
  if (!transaction_active_) QelDatabaseError(kErrNoTransaction, "TQelFile.Rollback");
  transaction_active_ = false;
  transaction_file_size_ = 0;
  block_cache_.Rollback();
  page_cache_.Rollback();
  ReleaseSpill();
}

void TQelFile::FlushBuffers() {
  if (!file_.Flush())
    QelDatabaseError(kErrSystemFileIO, "TQelFile.FlushBuffers", "The file buffers could not be flushed");
}

void TQelFile::CopyQelFile(const std::string& fileName) {
  if (!CheckOpen()) QelDatabaseError(kErrCannotOpenFile, "TQelFile.CopyQelFile");
  if (!os::CopyFile(file_, fileName, /*overwrite=*/true)) {
    QelDatabaseError(kErrSystemFileIO, "TQelFile.CopyQelFile", "The file could not be copied correctly");
  }
}

// Reports false on a closed file, whereas UnlockQelFileRange raises.
bool TQelFile::LockQelFileRange(std::uint64_t offset, std::uint64_t length) {
  return CheckOpen() && file_.Lock(offset, length);
}

void TQelFile::UnlockQelFileRange(std::uint64_t offset, std::uint64_t length) {
  if (!CheckOpen()) QelDatabaseError(kErrSystemFileIO, "TQelFile.UnlockQelFile", "File handle is invalid");
  file_.Unlock(offset, length);
}

}  // namespace qel
