// Exceptions and text formatting shared by the whole engine.
//
// Exception tree:
//   Exception (std::exception)
//     EDatabaseError      dataset and engine errors (EQelDatabaseError below it)
//     EAssertionFailed    consistency stops: end the operation, never the process
//     EConvertError       bad conversions and Format arguments
//     EListError          list index out of bounds
//     EStreamError, EFOpenError, EInOutError (see streams and os)
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qelapi.h"

namespace qel {

class QEL_API Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

class QEL_API EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

class QEL_API EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

class QEL_API EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class QEL_API EListError : public Exception {
 public:
  using Exception::Exception;
};

// Raises EAssertionFailed with "<message> (<file>, line <line>)".
[[noreturn]] QEL_API void AssertionFailed(std::string_view message, const char* file, int line);

}  // namespace qel

// A consistency stop: when `cond` is false the current operation ends with
// EAssertionFailed carrying `msg` and the source place.
#define QEL_ASSERT(cond, msg)                                       \
  do {                                                              \
    if (!(cond)) ::qel::AssertionFailed((msg), __FILE__, __LINE__); \
  } while (0)

namespace qel {

// One argument of Format: an integer, a float, or a text.
class QEL_API FormatArg {
 public:
  enum class Kind { Int, UInt, Float, Text, Pointer };
  FormatArg(int v) : kind_(Kind::Int), i_(v) {}
  FormatArg(long v) : kind_(Kind::Int), i_(v) {}
  FormatArg(long long v) : kind_(Kind::Int), i_(v) {}
  FormatArg(unsigned v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(unsigned long long v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(double v) : kind_(Kind::Float), f_(v) {}
  FormatArg(const char* v) : kind_(Kind::Text), s_(v ? v : "") {}
  FormatArg(std::string_view v) : kind_(Kind::Text), s_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::Text), s_(v) {}
  FormatArg(const void* v) : kind_(Kind::Pointer), u_(reinterpret_cast<std::uintptr_t>(v)) {}

  Kind kind() const { return kind_; }
  long long AsInt() const { return i_; }
  unsigned long long AsUInt() const { return u_; }
  double AsFloat() const { return f_; }
  std::string_view AsText() const { return s_; }

 private:
  Kind kind_;
  long long i_ = 0;
  unsigned long long u_ = 0;
  double f_ = 0;
  std::string_view s_;
};

// Formats `fmt` with `args`. Specifiers: "%" ["<index>:"] ["-"] [width] ["." prec] type,
// where width and prec may be "*" (taken from the next integer argument), and
// type is one of:
//   d  signed decimal (prec = minimum digits)    u  unsigned decimal
//   x  hexadecimal, upper case                   s  text (prec = maximum characters)
//   f  fixed, prec decimals (default 2)          e  scientific (default 15 significant)
//   g  shortest general (default 15 significant) n  fixed with thousands separators
//   m  money: fixed, 2 decimals                  p  pointer, 8 hex digits
// "%%" is a percent sign. A width pads (with blanks, on the left unless "-"),
// never truncates. The decimal separator is always ".". A specifier whose
// argument is missing or of the wrong kind raises EConvertError
// "Format '<fmt>' invalid or incompatible with argument".
QEL_API std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args);

// Integer and float text conversions with fixed ("." decimal) settings.
QEL_API std::string IntToStr(long long value);
QEL_API std::string IntToHex(unsigned long long value, int digits);
// Raises EConvertError "'<text>' is not a valid integer value".
QEL_API long long StrToInt(std::string_view text);
QEL_API long long StrToIntDef(std::string_view text, long long def);
QEL_API bool TryStrToInt(std::string_view text, long long& value);
// Shortest text that reads back to exactly the same double ("." always).
QEL_API std::string FloatToStr(double value);
// Raises EConvertError "'<text>' is not a valid floating point value".
QEL_API double StrToFloat(std::string_view text);
QEL_API bool TryStrToFloat(std::string_view text, double& value);

// ASCII-only case mapping and trimming (byte-wise; bytes >= 0x80 unchanged).
QEL_API std::string UpperCase(std::string_view s);
QEL_API std::string LowerCase(std::string_view s);
QEL_API std::string Trim(std::string_view s);
QEL_API std::string TrimLeft(std::string_view s);
QEL_API std::string TrimRight(std::string_view s);
QEL_API bool SameText(std::string_view a, std::string_view b);
QEL_API int CompareText(std::string_view a, std::string_view b);
QEL_API int CompareStr(std::string_view a, std::string_view b);

}  // namespace qel
