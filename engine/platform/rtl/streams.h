// Streams: a byte sequence with a position.
//
//   TStream         abstract: Read / Write / Seek; positions and sizes are 64-bit
//   TMemoryStream   bytes in memory, growing as written
//   TStringStream   a memory stream made from / read out as a std::string
//   TFileStream     a file, through the operating-system layer (os::File)
//
// Read returns the count of bytes read (0 at the end); Write the count written.
// ReadBuffer / WriteBuffer move exactly `count` bytes or raise EReadError
// "Stream read error" / EWriteError "Stream write error". Seeking to a
// negative position raises EStreamError "Invalid stream position"; a position
// past the end is allowed (a later write fills the gap with zeros).
//
// File modes (TFileStream): fmCreate creates the file or empties an existing
// one, then opens it for reading and writing; otherwise one of fmOpenRead,
// fmOpenWrite, fmOpenReadWrite opens an existing file. fmShareExclusive opens
// with the layer's exclusive share mode; every other open is shared, so a file
// that a connection holds exclusively cannot be opened as a stream. A file that
// cannot be opened raises EFOpenError "Cannot open file "<name>". <system
// text>" (or "Cannot create file …" for fmCreate). All I/O goes through
// os::File: descriptors are close-on-exec, never below 3, and the layer's
// fault hook sees every read and write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/object.h"
#include "platform/rtl/sysutils.h"
#include "qelapi.h"

namespace qel {

namespace os {
class File;  // platform/os/osfile.h
}

class QEL_API EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class QEL_API EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class QEL_API EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class QEL_API EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class QEL_API TStream : public TObject {
 public:
  TStream() = default;
  ~TStream() override = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to `count` bytes (none for count <= 0); returns the count read.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes up to `count` bytes; returns the count written.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position; returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  virtual std::int64_t GetSize();
  // Shortens or extends the stream (extension reads as zeros).
  virtual void SetSize(std::int64_t size) = 0;

  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies `count` bytes from `source`'s position; count 0 copies the whole of
  // `source` from its start. Returns the count copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

class QEL_API TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return static_cast<std::int64_t>(data_.size()); }
  // A position past the new end moves to the end.
  void SetSize(std::int64_t size) override;

  // The bytes; valid until the next change of size.
  void* Memory() { return data_.data(); }
  const void* Memory() const { return data_.data(); }
  // Empties the stream; position 0.
  void Clear();
  // Replaces the content with the whole of `stream` / the file; position 0.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  // Writes the whole content (whatever the position).
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const std::string& fileName) const;

 protected:
  std::vector<unsigned char> data_;
  std::int64_t position_ = 0;
};

class QEL_API TStringStream : public TMemoryStream {
 public:
  explicit TStringStream(std::string_view data = {});
  // The whole content as a string.
  std::string DataString() const;
  // Writes `s` at the position.
  void WriteString(std::string_view s);
  // Reads up to `count` bytes from the position.
  std::string ReadString(std::int64_t count);
};

// File open modes (values as the engine's callers spell them).
constexpr unsigned fmCreate = 0xFF00;
constexpr unsigned fmOpenRead = 0x0000;
constexpr unsigned fmOpenWrite = 0x0001;
constexpr unsigned fmOpenReadWrite = 0x0002;
constexpr unsigned fmShareCompat = 0x0000;
constexpr unsigned fmShareExclusive = 0x0010;
constexpr unsigned fmShareDenyWrite = 0x0020;
constexpr unsigned fmShareDenyRead = 0x0030;
constexpr unsigned fmShareDenyNone = 0x0040;

class QEL_API TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, unsigned mode);
  ~TFileStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Raises EStreamError with the system text when the file cannot be resized.
  void SetSize(std::int64_t size) override;

  int Handle() const;
  const std::string& FileName() const { return file_name_; }

 private:
  std::unique_ptr<os::File> file_;  // never null
  std::int64_t position_ = 0;
  std::string file_name_;
};

}  // namespace qel
