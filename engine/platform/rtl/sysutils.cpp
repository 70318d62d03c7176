// The consistency stop, Format (one function per conversion), and the number and
// text conversions of the runtime layer.
#include "platform/rtl/sysutils.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qel {

void AssertionFailed(std::string_view message, const char* file, int line) {
  std::string where = file ? file : "?";
  const auto slash = where.rfind('/');
  if (slash != std::string::npos) where = where.substr(slash + 1);
  std::string text(message);
  text += " (" + where + ", line " + std::to_string(line) + ")";
  throw EAssertionFailed(text);
}

namespace {

// Every Format failure raises EConvertError carrying the whole format string, not just the
// specifier that failed.
[[noreturn]] void BadFormat(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// Fixed notation with exactly `prec` decimals, rounded by snprintf's %f conversion.
std::string FixedText(double v, int prec) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", prec, v);
  return buf;
}

// Puts a comma before each group of three integer digits, counted back from the dot, and leaves
// the sign and the fraction as they are. For "-1234567.89" the digits are "1234567"; commas go
// before i = 1 and i = 4 (6 and 3 digits left), giving "-1,234,567.89". Text without a dot is
// grouped whole.
std::string GroupThousands(const std::string& fixed) {
  // fixed is [-]digits[.digits]
  size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
  size_t dot = fixed.find('.');
  if (dot == std::string::npos) dot = fixed.size();
  std::string out = fixed.substr(0, start);
  const std::string digits = fixed.substr(start, dot - start);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  out += fixed.substr(dot);
  return out;
}

// Appends `text` padded with blanks to `width` bytes: before it when right-aligned, after it when
// `left`. A width at or below the text length adds nothing and never cuts; this includes a
// negative width from "*". Example: "ab" at width 5 gives "   ab".
void Pad(std::string& out, const std::string& text, int width, bool left) {
  const int fill = width - static_cast<int>(text.size());
  if (fill > 0 && !left) out.append(static_cast<size_t>(fill), ' ');
  out += text;
  if (fill > 0 && left) out.append(static_cast<size_t>(fill), ' ');
}

}  // namespace

namespace {

// One conversion of a format string: "%" [index ":"] ["-"] [width] ["." prec] type.
struct TConversion {
  bool left = false;
  int width = 0;
  // -1 tells "no precision" apart from ".0"; the formatters use their own defaults only for -1.
  int prec = -1;  // -1: none given
  // ReadConversion lowers the letter, so "%D" and "%d" behave alike.
  char type = 0;  // lower case
};

// Reads the arguments of one Format call in order, with "index:" jumps.
class TFormatReader {
 public:
  // The vector copies the FormatArg values, but text arguments still view the caller's strings,
  // which live for the whole Format call.
  TFormatReader(std::string_view fmt, std::initializer_list<FormatArg> args) : fmt_(fmt), args_(args) {}

  // Reads the conversion starting after its '%' at `pos`; leaves `pos` after
  // the type letter.
  TConversion ReadConversion(size_t& pos) {
    // An "index:" prefix is tried first; if the digits are not followed by ':', the position
    // rewinds so they are read again as the width. The '*' test keeps a star width from taking an
    // argument here. "%1:d" sets next_ to 1, so it uses the second argument (indexes count from
    // 0), and later conversions continue from the third.
    size_t save = pos;
    int index = 0;
    if (pos < fmt_.size() && fmt_[pos] != '*' && ReadNumber(pos, index) && pos < fmt_.size() &&
        fmt_[pos] == ':') {
      next_ = static_cast<size_t>(index);
      ++pos;
    } else {
      pos = save;
    }
    TConversion conv;
    if (pos < fmt_.size() && fmt_[pos] == '-') {
      conv.left = true;
      ++pos;
    }
    // A star width takes its argument here, before the value: "%*d" with 5 and 42 pads 42 to width
    // 5.
    ReadNumber(pos, conv.width);
    if (pos < fmt_.size() && fmt_[pos] == '.') {
      ++pos;
      // A dot with no digits means precision 0, so "%.f" prints no decimals.
      if (!ReadNumber(pos, conv.prec)) conv.prec = 0;
    }
    // A format that ends after '%', '-', a width or a precision has no type letter, so it raises.
    if (pos >= fmt_.size()) BadFormat(fmt_);
    // Setting bit 0x20 turns an upper-case ASCII letter into lower case. No other byte becomes a
    // type letter, so such bytes reach the switch default in Format and raise.
    conv.type = static_cast<char>(fmt_[pos] | 0x20);
    ++pos;
    return conv;
  }

  // A missing argument raises instead of reading out of range; this includes one past a jump made
  // by "index:".
  const FormatArg& NextArg() {
    if (next_ >= args_.size()) BadFormat(fmt_);
    return args_[next_++];
  }

  std::string_view Fmt() const { return fmt_; }

 private:
  // A decimal number or "*" (taken from the next integer argument).
  bool ReadNumber(size_t& pos, int& value) {
    // "*" consumes the next argument, which must be a signed integer; an unsigned one raises.
    if (pos < fmt_.size() && fmt_[pos] == '*') {
      const FormatArg& arg = NextArg();
      if (arg.kind() != FormatArg::Kind::Int) BadFormat(fmt_);
      value = static_cast<int>(arg.AsInt());
      ++pos;
      return true;
    }
    bool any = false;
    value = 0;
    while (pos < fmt_.size() && fmt_[pos] >= '0' && fmt_[pos] <= '9') {
      value = value * 10 + (fmt_[pos] - '0');
      // The cap keeps `value` inside int range and bounds widths and precisions at 100000.
      if (value > 100000) BadFormat(fmt_);
      ++pos;
      any = true;
    }
    return any;
  }

  std::string_view fmt_;
  std::vector<FormatArg> args_;
  size_t next_ = 0;
};

// Left-pads with zeros up to `prec` characters. Callers pass the digits without a sign, so "42"
// with prec 5 becomes "00042" and FormatDecimal then adds "-".
void ZeroFillTo(std::string& digits, int prec) {
  if (prec > 0 && static_cast<int>(digits.size()) < prec)
    digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
}

// %d and %u: decimal; precision = minimum digits. %u shows a negative 32-bit
// value as its unsigned view.
std::string FormatDecimal(const TConversion& conv, const FormatArg& arg, std::string_view fmt) {
  // The magnitude comes from 0 - v in unsigned arithmetic, so INT64_MIN needs no negation of a
  // signed value. For %u a negative value keeps its low 32 bits: -1 prints as 4294967295. An
  // unsigned argument prints as is for either letter; floats and text raise.
  bool neg = false;
  unsigned long long mag;
  if (arg.kind() == FormatArg::Kind::Int) {
    const long long v = arg.AsInt();
    neg = v < 0;
    mag = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    if (conv.type == 'u' && neg) {
      mag = static_cast<unsigned long long>(static_cast<uint32_t>(v));
      neg = false;
    }
  } else if (arg.kind() == FormatArg::Kind::UInt) {
    mag = arg.AsUInt();
  } else {
    BadFormat(fmt);
  }
  std::string digits = std::to_string(mag);
  ZeroFillTo(digits, conv.prec);
  return neg ? "-" + digits : digits;
}

// %x: upper-case hexadecimal; a negative 32-bit value shows as 8 digits.
std::string FormatHex(const TConversion& conv, const FormatArg& arg, std::string_view fmt) {
  unsigned long long v;
  // A negative integer within int32 range is shown through its 32-bit view, so -1 gives
  // "FFFFFFFF". A smaller one shows its full 64-bit two's complement in 16 digits. Pointer
  // arguments are accepted too.
  if (arg.kind() == FormatArg::Kind::Int)
    v = arg.AsInt() < 0 && arg.AsInt() >= INT32_MIN ? static_cast<uint32_t>(arg.AsInt())
                                                    : static_cast<unsigned long long>(arg.AsInt());
  else if (arg.kind() == FormatArg::Kind::UInt || arg.kind() == FormatArg::Kind::Pointer)
    v = arg.AsUInt();
  else
    BadFormat(fmt);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", v);
  std::string text = buf;
  ZeroFillTo(text, conv.prec);
  return text;
}

// %p: eight or more upper-case hexadecimal digits.
std::string FormatPointer(const FormatArg& arg, std::string_view fmt) {
  if (arg.kind() != FormatArg::Kind::Pointer) BadFormat(fmt);
  char buf[32];
  // "%08llX" gives at least eight digits; a 64-bit address with higher bits set prints more.
  std::snprintf(buf, sizeof buf, "%08llX", arg.AsUInt());
  return buf;
}

// %s: the text, cut to the precision when one is given.
std::string FormatText(const TConversion& conv, const FormatArg& arg, std::string_view fmt) {
  if (arg.kind() != FormatArg::Kind::Text) BadFormat(fmt);
  std::string text(arg.AsText());
  // The precision counts bytes, not characters.
  if (conv.prec >= 0 && static_cast<int>(text.size()) > conv.prec)
    text.resize(static_cast<size_t>(conv.prec));
  return text;
}

// %e, %g (precision = significant digits, 15 by default), %f (fixed, 2
// decimals by default), %n and %m (fixed with thousands separators).
std::string FormatFloat(const TConversion& conv, const FormatArg& arg, std::string_view fmt) {
  if (arg.kind() != FormatArg::Kind::Float) BadFormat(fmt);
  const double v = arg.AsFloat();
  char buf[400];
  // `digits` is the count of significant digits: 15 by default, and a precision of 0 is raised to
  // 1. %e writes one digit before the point, so it asks for digits - 1 decimals: "%.3e" of 1234.5
  // gives mantissa 1.23.
  const int digits = conv.prec < 0 ? 15 : (conv.prec == 0 ? 1 : conv.prec);
  switch (conv.type) {
    case 'e':
      std::snprintf(buf, sizeof buf, "%.*E", digits - 1, v);
      return buf;
    case 'g':
      std::snprintf(buf, sizeof buf, "%.*G", digits, v);
      return buf;
    case 'f':
      // For 'f', 'n' and 'm' the precision means decimals instead, with the same default of 2; 'n'
      // and 'm' only add grouping.
      return FixedText(v, conv.prec < 0 ? 2 : conv.prec);
    default:  // 'n', 'm'
      return GroupThousands(FixedText(v, conv.prec < 0 ? 2 : conv.prec));
  }
}

}  // namespace

// Literal bytes are copied as they are; "%%" gives '%', and a lone '%' at the end raises. For each
// conversion the specifier is read first, which may consume "*" arguments or jump with "index:",
// and only then is the value argument taken. Arguments left unused are ignored.
std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  TFormatReader reader(fmt, args);
  std::string out;
  out.reserve(fmt.size() + 16);
  size_t i = 0;
  while (i < fmt.size()) {
    const char c = fmt[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i >= fmt.size()) BadFormat(fmt);
    if (fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    const TConversion conv = reader.ReadConversion(i);
    const FormatArg& arg = reader.NextArg();
    std::string text;
    switch (conv.type) {
      case 'd':
      case 'u':
        text = FormatDecimal(conv, arg, fmt);
        break;
      case 'x':
        text = FormatHex(conv, arg, fmt);
        break;
      case 'p':
        text = FormatPointer(arg, fmt);
        break;
      case 's':
        text = FormatText(conv, arg, fmt);
        break;
      case 'f':
      case 'e':
      case 'g':
      case 'n':
      case 'm':
        text = FormatFloat(conv, arg, fmt);
        break;
      default:
        BadFormat(fmt);
    }
    Pad(out, text, conv.width, conv.left);
  }
  return out;
}

std::string IntToStr(long long value) {
  return std::to_string(value);
}

// `digits` is a minimum width clamped to 0..16, and more digits appear when needed: IntToHex(255,
// 4) gives "00FF" and IntToHex(255, 1) gives "FF".
std::string IntToHex(unsigned long long value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", digits < 0 ? 0 : (digits > 16 ? 16 : digits), value);
  return buf;
}

// Only spaces are trimmed here, unlike Trim. After an optional sign, "$" or "0x"/"0X" selects
// hexadecimal, so "-$FF" reads as -255. The "0x" prefix needs at least one digit after it. The
// whole rest must parse, so "12a" and "- 5" fail. A negative magnitude may reach 2^63, so
// INT64_MIN is accepted. On failure `value` is left untouched.
bool TryStrToInt(std::string_view text, long long& value) {
  std::string_view t = text;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  if (t.empty()) return false;
  bool neg = false;
  if (t.front() == '+' || t.front() == '-') {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (!t.empty() && t.front() == '$') {
    base = 16;
    t.remove_prefix(1);
  } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) return false;
  unsigned long long mag = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), mag, base);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return false;
  if (neg) {
    if (mag > static_cast<unsigned long long>(INT64_MAX) + 1ULL) return false;
    value = static_cast<long long>(0ULL - mag);
  } else {
    if (mag > static_cast<unsigned long long>(INT64_MAX)) return false;
    value = static_cast<long long>(mag);
  }
  return true;
}

long long StrToInt(std::string_view text) {
  long long v;
  // The message quotes the text as given, before trimming.
  if (!TryStrToInt(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

long long StrToIntDef(std::string_view text, long long def) {
  long long v;
  return TryStrToInt(text, v) ? v : def;
}

// to_chars without a precision gives the shortest text that reads back exactly, so 0.1 prints as
// "0.1" rather than 17 digits.
std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, res.ptr);
  // to_chars writes "1e+20" style exponents; keep them, upper-cased.
  for (auto& ch : s)
    if (ch == 'e') ch = 'E';
  return s;
}

// Trim removes every byte up to ' ', tabs and newlines included. from_chars takes no leading '+',
// so one is skipped here. The parse must use the whole remaining text.
bool TryStrToFloat(std::string_view text, double& value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  const char* b = t.c_str();
  if (*b == '+') ++b;
  if (*b == '\0') return false;
  auto res = std::from_chars(b, t.c_str() + t.size(), value);
  return res.ec == std::errc() && res.ptr == t.c_str() + t.size();
}

double StrToFloat(std::string_view text) {
  double v;
  if (!TryStrToFloat(text, v))
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return v;
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (auto& ch : r)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (auto& ch : r)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return r;
}

// The unsigned cast keeps bytes from 0x80 up, such as UTF-8 sequences, from counting as blank.
static bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}
std::string TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return std::string(s);
}
std::string TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Compares unsigned bytes after folding ASCII a-z to upper case. When one text is a prefix of the
// other, the shorter sorts first: "abc" vs "ABD" gives -1, and "ab" vs "ABC" gives -1.
int CompareText(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) {
  // The size test settles texts of unequal length without scanning them.
  return a.size() == b.size() && CompareText(a, b) == 0;
}

int CompareStr(std::string_view a, std::string_view b) {
  // string_view::compare may return any int carrying the sign, so it is squeezed to -1, 0 or 1;
  // case matters here.
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace qel
