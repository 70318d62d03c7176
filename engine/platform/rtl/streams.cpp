// Streams (contracts in streams.h).
#include "platform/rtl/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/os/oserror.h"
#include "platform/os/osfile.h"

namespace qel {

namespace {

// Shared by SeekTarget and TFileStream::Seek for any position that cannot be reached.
[[noreturn]] void InvalidPosition() {
  throw EStreamError("Invalid stream position");
}

// New position of a seek, checked for overflow and for a negative result.
std::int64_t SeekTarget(std::int64_t base, std::int64_t offset) {
  std::int64_t target;
  // Uses a checked addition, so base 10 with offset -11 throws instead of giving -1. Offsets near
  // the 64-bit limit throw instead of wrapping.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) InvalidPosition();
  return target;
}

}  // namespace

// ------------------------------------------------------------------ TStream

std::int64_t TStream::GetSize() {
  // Measures by seeking to the end, then returns to the saved position, so callers see no change
  // of position.
  const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  // A short read throws. A zero count reads nothing and succeeds.
  if (count < 0 || (count > 0 && Read(buffer, count) != count)) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count < 0 || (count > 0 && Write(buffer, count) != count)) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  // A zero count means the whole source from its start, not nothing.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  if (count < 0) throw EReadError("Stream read error");
  constexpr std::int64_t kChunk = 64 * 1024;
  std::vector<unsigned char> buf(static_cast<size_t>(std::min(count, kChunk)));
  std::int64_t left = count;
  // Copies in 64 KiB chunks, so 150000 bytes go as 65536, 65536 and 18928. Any short chunk throws.
  while (left > 0) {
    const std::int64_t n = std::min(left, kChunk);
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return count;
}

// ------------------------------------------------------------ TMemoryStream

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  const std::int64_t size = GetSize();
  // A position at or past the end, which Seek allows, reads nothing.
  if (count <= 0 || position_ >= size) return 0;
  const std::int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  std::int64_t end;
  // Writing past the end grows the buffer to position plus count. A sum that overflows or exceeds
  // the container's limit returns 0, which WriteBuffer turns into an error.
  if (__builtin_add_overflow(position_, count, &end) || static_cast<std::uint64_t>(end) > data_.max_size())
    return 0;
  if (end > GetSize()) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

// Positions past the end are allowed; only negative or overflowing targets throw.
std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      position_ = SeekTarget(0, offset);
      break;
    case TSeekOrigin::soCurrent:
      position_ = SeekTarget(position_, offset);
      break;
    case TSeekOrigin::soEnd:
      position_ = SeekTarget(GetSize(), offset);
      break;
  }
  return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0 || static_cast<std::uint64_t>(size) > data_.max_size())
    throw EStreamError("Invalid stream size");
  data_.resize(static_cast<size_t>(size));
  // Shrinking pulls the position back to the new end.
  if (position_ > size) position_ = size;
}

void TMemoryStream::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  // Rewinds the source and copies all of it, leaving this stream at position 0.
  stream.SetPosition(0);
  const std::int64_t size = stream.GetSize();
  SetSize(size);
  position_ = 0;
  if (size > 0) stream.ReadBuffer(data_.data(), size);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TMemoryStream::SaveToStream(TStream& stream) const {
  if (!data_.empty()) stream.WriteBuffer(data_.data(), static_cast<std::int64_t>(data_.size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

// ------------------------------------------------------------ TStringStream

TStringStream::TStringStream(std::string_view data) {
  data_.assign(data.begin(), data.end());
}

std::string TStringStream::DataString() const {
  return std::string(data_.begin(), data_.end());
}

void TStringStream::WriteString(std::string_view s) {
  WriteBuffer(s.data(), static_cast<std::int64_t>(s.size()));
}

std::string TStringStream::ReadString(std::int64_t count) {
  // Reads at most what lies between the position and the end. Size 10, position 7 and count 5 give
  // 3 characters; a negative count gives an empty string.
  const std::int64_t available = std::max<std::int64_t>(0, GetSize() - position_);
  std::string s(static_cast<size_t>(std::clamp<std::int64_t>(count, 0, available)), '\0');
  Read(s.data(), static_cast<std::int64_t>(s.size()));
  return s;
}

// -------------------------------------------------------------- TFileStream

TFileStream::TFileStream(const std::string& fileName, unsigned mode)
    : file_(std::make_unique<os::File>()), file_name_(fileName) {
  // Create mode needs every fmCreate bit. Exclusive sharing applies only when opening an existing
  // file, and the low two bits choose the access.
  const bool create = (mode & fmCreate) == fmCreate;
  const os::Share share =
      !create && (mode & 0xF0u) == fmShareExclusive ? os::Share::Exclusive : os::Share::Shared;
  bool opened;
  if (create) {
    opened = file_->Create(fileName, share, os::CreateMode::Truncate);
  } else {
    const unsigned access = mode & 3u;
    opened = file_->Open(fileName,
                         access == fmOpenRead    ? os::Access::Read
                         : access == fmOpenWrite ? os::Access::Write
                                                 : os::Access::ReadWrite,
                         share);
  }
  if (!opened) {
    // On failure, throws with the system message for the last error.
    throw EFOpenError(std::string(create ? "Cannot create file \"" : "Cannot open file \"") + fileName +
                      "\". " + os::SysErrorMessage(os::LastError()));
  }
}

TFileStream::~TFileStream() = default;

int TFileStream::Handle() const {
  return file_->Handle();
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Reads at this stream's own position, so two streams on one file keep separate positions.
  const std::int64_t n =
      file_->ReadAt(buffer, static_cast<size_t>(count), static_cast<std::uint64_t>(position_));
  // Zero or a negative result returns 0 and leaves the position unchanged.
  if (n <= 0) return 0;
  position_ += n;
  return n;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // All or nothing: a failed write returns 0 and does not move the position.
  if (!file_->WriteAt(buffer, static_cast<size_t>(count), static_cast<std::uint64_t>(position_))) return 0;
  position_ += count;
  return count;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = position_;
  if (origin == TSeekOrigin::soBeginning) base = 0;
  if (origin == TSeekOrigin::soEnd) {
    base = file_->Size();
    // A negative size means the file could not be measured, so the seek fails.
    if (base < 0) InvalidPosition();
  }
  position_ = SeekTarget(base, offset);
  return position_;
}

void TFileStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  if (!file_->Truncate(static_cast<std::uint64_t>(size)))
    throw EStreamError("Cannot set the size of \"" + file_name_ + "\". " +
                       os::SysErrorMessage(os::LastError()));
  // The position is clamped when the file shrinks below it.
  if (position_ > size) position_ = size;
}

}  // namespace qel
