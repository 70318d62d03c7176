// Text forms of date-time values: FormatDateTime and the StrTo... parsers
// (the specifiers and the accepted text are listed in datetime.h).
#include <cstdio>
#include <cstring>

#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"

namespace qel {

namespace {

struct TDecoded {
  int year, month, day, hour, min, sec, msec, dow;
  bool zeroTime;
};

inline char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view word) {
  if (word.empty() || pos + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Lower(text[pos + i]) != Lower(word[i])) return false;
  return true;
}

// Whether the format holds an am/pm specifier outside quoted text.
bool HasAmPm(std::string_view fmt) {
  char quote = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    const char c = fmt[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (StartsWithNoCase(fmt, i, "am/pm") || StartsWithNoCase(fmt, i, "a/p") ||
               StartsWithNoCase(fmt, i, "ampm")) {
      return true;
    }
  }
  return false;
}

void AppendNumber(std::string& out, int value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", digits, value);
  out += buf;
}

size_t RunLength(std::string_view fmt, size_t i) {
  const char c = Lower(fmt[i]);
  size_t n = 1;
  while (i + n < fmt.size() && Lower(fmt[i + n]) == c) ++n;
  return n;
}

// Nested formats (c, ddddd, dddddd, t, tt) are expanded at most this deep, so
// that settings naming themselves cannot recurse without end.
constexpr int kMaxNesting = 2;

void AppendFormat(std::string& out, std::string_view fmt, const TDecoded& v, const TFormatSettings& fs,
                  int depth) {
  const bool twelveHour = HasAmPm(fmt);
  bool afterHour = false;
  size_t i = 0;
  auto nested = [&](std::string_view sub) {
    if (depth < kMaxNesting) AppendFormat(out, sub, v, fs, depth + 1);
  };
  while (i < fmt.size()) {
    const char raw = fmt[i];
    const char c = Lower(raw);
    const size_t run = RunLength(fmt, i);
    switch (c) {
      case '\'':
      case '"': {
        const size_t close = fmt.find(raw, i + 1);
        const size_t stop = close == std::string_view::npos ? fmt.size() : close;
        out.append(fmt.substr(i + 1, stop - i - 1));
        i = close == std::string_view::npos ? fmt.size() : close + 1;
        continue;
      }
      case 'c':
        nested(fs.ShortDateFormat);
        if (!v.zeroTime) {
          out += ' ';
          nested(fs.LongTimeFormat);
        }
        i += 1;
        afterHour = false;
        continue;
      case 'd':
        if (run == 1) AppendNumber(out, v.day, 1);
        if (run == 2) AppendNumber(out, v.day, 2);
        if (run == 3) out += fs.ShortDayNames[v.dow - 1];
        if (run == 4) out += fs.LongDayNames[v.dow - 1];
        if (run == 5) nested(fs.ShortDateFormat);
        if (run >= 6) nested(fs.LongDateFormat);
        i += run;
        afterHour = false;
        continue;
      case 'm': {
        if (afterHour && run <= 2) {
          AppendNumber(out, v.min, static_cast<int>(run));
        } else if (run <= 2) {
          AppendNumber(out, v.month, static_cast<int>(run));
        } else {
          out += run == 3 ? fs.ShortMonthNames[v.month - 1] : fs.LongMonthNames[v.month - 1];
        }
        i += run;
        afterHour = false;
        continue;
      }
      case 'y':
        if (run <= 2)
          AppendNumber(out, v.year % 100, 2);
        else
          AppendNumber(out, v.year, 4);
        i += run;
        afterHour = false;
        continue;
      case 'h': {
        int h = v.hour;
        if (twelveHour) {
          h %= 12;
          if (h == 0) h = 12;
        }
        AppendNumber(out, h, run >= 2 ? 2 : 1);
        i += run;
        afterHour = true;
        continue;
      }
      case 'n':
        AppendNumber(out, v.min, run >= 2 ? 2 : 1);
        i += run;
        afterHour = false;
        continue;
      case 's':
        AppendNumber(out, v.sec, run >= 2 ? 2 : 1);
        i += run;
        afterHour = false;
        continue;
      case 'z':
        if (run >= 3) {
          AppendNumber(out, v.msec, 3);
          i += 3;
        } else {
          AppendNumber(out, v.msec, 1);
          i += 1;
        }
        afterHour = false;
        continue;
      case 't':
        nested(run >= 2 ? fs.LongTimeFormat : fs.ShortTimeFormat);
        i += run >= 2 ? 2 : 1;
        afterHour = false;
        continue;
      case 'a':
        if (StartsWithNoCase(fmt, i, "am/pm")) {
          out += v.hour < 12 ? fmt.substr(i, 2) : fmt.substr(i + 3, 2);
          i += 5;
        } else if (StartsWithNoCase(fmt, i, "a/p")) {
          const bool upper = raw == 'A';
          out += v.hour < 12 ? (upper ? 'A' : 'a') : (upper ? 'P' : 'p');
          i += 3;
        } else if (StartsWithNoCase(fmt, i, "ampm")) {
          out += v.hour < 12 ? fs.TimeAMString : fs.TimePMString;
          i += 4;
        } else {
          out += raw;
          i += 1;
        }
        continue;
      case '/':
        out += fs.DateSeparator;
        i += 1;
        continue;
      case ':':
        out += fs.TimeSeparator;
        i += 1;
        continue;
      default:
        out += raw;
        i += 1;
    }
  }
}

// ---- parsing

struct TScanner {
  std::string_view text;
  size_t pos = 0;

  bool AtEnd() const { return pos >= text.size(); }
  void SkipBlanks() {
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  bool Take(char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // Reads 1..maxDigits decimal digits.
  bool Number(int maxDigits, int& value, int& digits) {
    value = 0;
    digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits == maxDigits) return false;
      value = value * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    return digits > 0;
  }
};

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// The order of year, month and day in the short date format, e.g. "ymd".
std::string DateOrder(const TFormatSettings& fs) {
  std::string order;
  for (char ch : fs.ShortDateFormat) {
    const char c = Lower(ch);
    if ((c == 'y' || c == 'm' || c == 'd') && order.find(c) == std::string::npos) order += c;
  }
  return order.size() == 3 ? order : "ymd";
}

int CurrentYear() {
  int y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

bool ParseDate(TScanner& sc, const TFormatSettings& fs, TDateTime& result) {
  const std::string order = DateOrder(fs);
  int year = 0, month = 0, day = 0, yearDigits = 0;
  for (size_t k = 0; k < 3; ++k) {
    if (k > 0 && !sc.Take(fs.DateSeparator)) return false;
    int value, digits;
    if (!sc.Number(4, value, digits)) return false;
    if (order[k] == 'y') {
      year = value;
      yearDigits = digits;
    } else if (digits > 2) {
      return false;
    } else if (order[k] == 'm') {
      month = value;
    } else {
      day = value;
    }
  }
  if (yearDigits <= 2) year = ApplyCenturyWindow(year, fs.TwoDigitYearCenturyWindow, CurrentYear());
  return TryEncodeDate(year, month, day, result);
}

bool ParseTime(TScanner& sc, const TFormatSettings& fs, TDateTime& result) {
  int hour, min, sec = 0, msec = 0, digits;
  if (!sc.Number(2, hour, digits) || !sc.Take(fs.TimeSeparator) || !sc.Number(2, min, digits)) return false;
  if (sc.Take(fs.TimeSeparator)) {
    if (!sc.Number(2, sec, digits)) return false;
    if (sc.Take(fs.DecimalSeparator)) {
      if (!sc.Number(3, msec, digits)) return false;
      for (; digits < 3; ++digits) msec *= 10;
    }
  }
  const size_t beforeBlanks = sc.pos;
  sc.SkipBlanks();
  const bool am = StartsWithNoCase(sc.text, sc.pos, fs.TimeAMString);
  const bool pm = !am && StartsWithNoCase(sc.text, sc.pos, fs.TimePMString);
  if (am || pm) {
    if (hour < 1 || hour > 12) return false;
    sc.pos += (am ? fs.TimeAMString : fs.TimePMString).size();
    if (am && hour == 12) hour = 0;
    if (pm && hour < 12) hour += 12;
  } else {
    sc.pos = beforeBlanks;
  }
  return TryEncodeTime(hour, min, sec, msec, result);
}

[[noreturn]] void NotValid(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& fs) {
  TDecoded v{};
  DecodeDateTime(value, v.year, v.month, v.day, v.hour, v.min, v.sec, v.msec);
  v.dow = DayOfWeek(value);
  v.zeroTime = v.hour == 0 && v.min == 0 && v.sec == 0 && v.msec == 0;
  std::string out;
  AppendFormat(out, format, v, fs, 0);
  return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime(fs.ShortDateFormat, value, fs);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime(fs.LongTimeFormat, value, fs);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime("c", value, fs);
}

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  TScanner sc{TrimBlanks(text)};
  TDateTime d;
  if (!ParseDate(sc, fs, d) || !sc.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  TScanner sc{TrimBlanks(text)};
  TDateTime t;
  if (!ParseTime(sc, fs, t) || !sc.AtEnd()) return false;
  value = t;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  const std::string_view trimmed = TrimBlanks(text);
  TScanner sc{trimmed};
  TDateTime d, t = 0;
  if (!ParseDate(sc, fs, d)) return TryStrToTime(trimmed, value, fs);
  if (!sc.AtEnd()) {
    const size_t before = sc.pos;
    sc.SkipBlanks();
    if (sc.pos == before || !ParseTime(sc, fs, t) || !sc.AtEnd()) return false;
  }
  value = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDate(text, v, fs)) NotValid(text, "date");
  return v;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToTime(text, v, fs)) NotValid(text, "time");
  return v;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDateTime(text, v, fs)) NotValid(text, "date and time");
  return v;
}

}  // namespace qel
