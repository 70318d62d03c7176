#include "platform/rtl/sysutils.h"

#include <cerrno>
#include <charconv>
#include <cmath>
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

[[noreturn]] void BadFormat(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

std::string FixedText(double v, int prec) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", prec, v);
  return buf;
}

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

void Pad(std::string& out, const std::string& text, int width, bool left) {
  const int fill = width - static_cast<int>(text.size());
  if (fill > 0 && !left) out.append(static_cast<size_t>(fill), ' ');
  out += text;
  if (fill > 0 && left) out.append(static_cast<size_t>(fill), ' ');
}

}  // namespace

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  const std::vector<FormatArg> a(args);
  size_t next = 0;
  std::string out;
  out.reserve(fmt.size() + 16);
  size_t i = 0;
  auto read_number = [&](size_t& pos, int& value) -> bool {
    if (pos < fmt.size() && fmt[pos] == '*') {
      if (next >= a.size() || a[next].kind() != FormatArg::Kind::Int) BadFormat(fmt);
      value = static_cast<int>(a[next++].AsInt());
      ++pos;
      return true;
    }
    bool any = false;
    value = 0;
    while (pos < fmt.size() && fmt[pos] >= '0' && fmt[pos] <= '9') {
      value = value * 10 + (fmt[pos] - '0');
      if (value > 100000) BadFormat(fmt);
      ++pos;
      any = true;
    }
    return any;
  };
  while (i < fmt.size()) {
    const char c = fmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= fmt.size()) BadFormat(fmt);
    if (fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // optional "index:"
    size_t save = i;
    int n = 0;
    if (i < fmt.size() && fmt[i] != '*' && read_number(i, n) && i < fmt.size() && fmt[i] == ':') {
      next = static_cast<size_t>(n);
      ++i;
    } else {
      i = save;
    }
    bool left = false;
    if (i < fmt.size() && fmt[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0, prec = -1;
    read_number(i, width);
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      if (!read_number(i, prec)) prec = 0;
    }
    if (i >= fmt.size()) BadFormat(fmt);
    const char type = static_cast<char>(fmt[i] | 0x20);  // lower case
    ++i;
    if (next >= a.size()) BadFormat(fmt);
    const FormatArg& arg = a[next++];
    std::string text;
    switch (type) {
      case 'd':
      case 'u': {
        long long v;
        bool neg = false;
        unsigned long long mag;
        if (arg.kind() == FormatArg::Kind::Int) {
          v = arg.AsInt();
          neg = v < 0;
          mag = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        } else if (arg.kind() == FormatArg::Kind::UInt) {
          mag = arg.AsUInt();
        } else {
          BadFormat(fmt);
        }
        if (type == 'u' && neg) {
          // unsigned view of a negative 32-bit value
          mag = static_cast<unsigned long long>(static_cast<uint32_t>(arg.AsInt()));
          neg = false;
        }
        std::string digits = std::to_string(mag);
        if (prec > 0 && static_cast<int>(digits.size()) < prec)
          digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
        text = neg ? "-" + digits : digits;
        break;
      }
      case 'x': {
        unsigned long long v;
        if (arg.kind() == FormatArg::Kind::Int)
          v = arg.AsInt() < 0 && arg.AsInt() >= INT32_MIN ? static_cast<uint32_t>(arg.AsInt())
                                                          : static_cast<unsigned long long>(arg.AsInt());
        else if (arg.kind() == FormatArg::Kind::UInt || arg.kind() == FormatArg::Kind::Pointer)
          v = arg.AsUInt();
        else
          BadFormat(fmt);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%llX", v);
        text = buf;
        if (prec > 0 && static_cast<int>(text.size()) < prec)
          text.insert(0, static_cast<size_t>(prec) - text.size(), '0');
        break;
      }
      case 'p': {
        if (arg.kind() != FormatArg::Kind::Pointer) BadFormat(fmt);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%08llX", arg.AsUInt());
        text = buf;
        break;
      }
      case 's': {
        if (arg.kind() != FormatArg::Kind::Text) BadFormat(fmt);
        text = std::string(arg.AsText());
        if (prec >= 0 && static_cast<int>(text.size()) > prec) text.resize(static_cast<size_t>(prec));
        break;
      }
      case 'f':
      case 'e':
      case 'g':
      case 'n':
      case 'm': {
        double v;
        if (arg.kind() == FormatArg::Kind::Float)
          v = arg.AsFloat();
        else
          BadFormat(fmt);
        char buf[400];
        if (type == 'e') {
          const int p = prec < 0 ? 15 : (prec == 0 ? 1 : prec);
          std::snprintf(buf, sizeof buf, "%.*E", p - 1, v);
          text = buf;
        } else if (type == 'g') {
          const int p = prec < 0 ? 15 : (prec == 0 ? 1 : prec);
          std::snprintf(buf, sizeof buf, "%.*G", p, v);
          text = buf;
        } else if (type == 'f') {
          text = FixedText(v, prec < 0 ? 2 : prec);
        } else if (type == 'n') {
          text = GroupThousands(FixedText(v, prec < 0 ? 2 : prec));
        } else {
          text = GroupThousands(FixedText(v, prec < 0 ? 2 : prec));
        }
        break;
      }
      default:
        BadFormat(fmt);
    }
    Pad(out, text, width, left);
  }
  return out;
}

std::string IntToStr(long long value) {
  return std::to_string(value);
}

std::string IntToHex(unsigned long long value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", digits < 0 ? 0 : (digits > 16 ? 16 : digits), value);
  return buf;
}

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
  if (!TryStrToInt(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

long long StrToIntDef(std::string_view text, long long def) {
  long long v;
  return TryStrToInt(text, v) ? v : def;
}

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
  return a.size() == b.size() && CompareText(a, b) == 0;
}

int CompareStr(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace qel
