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

// Appends one FormatDateTime format for one decoded value. Each specifier has
// its own member, which reads the specifier at `i` (a run of `run` equal
// letters) and returns the position after what it used.
class TDateFormatter {
 public:
  TDateFormatter(std::string& out, const TDecoded& v, const TFormatSettings& fs, int depth)
      : out_(out), v_(v), fs_(fs), depth_(depth) {}

  void Append(std::string_view fmt) {
    twelveHour_ = HasAmPm(fmt);
    afterHour_ = false;
    size_t i = 0;
    while (i < fmt.size()) {
      const size_t run = RunLength(fmt, i);
      const char c = Lower(fmt[i]);
      // Every specifier but h resets "after an hour", which makes a following m
      // read as minutes; quotes, am/pm and separators leave it as it is.
      const bool keepsHour = c == '\'' || c == '"' || c == 'a' || c == '/' || c == ':' || !IsSpecifier(c);
      const bool wasAfterHour = afterHour_;
      switch (c) {
        case '\'':
        case '"':
          i = Quoted(fmt, i);
          break;
        case 'c':
          i = DateAndTime(i);
          break;
        case 'd':
          i = Day(i, run);
          break;
        case 'm':
          i = MonthOrMinute(i, run, wasAfterHour);
          break;
        case 'y':
          i = Year(i, run);
          break;
        case 'h':
          i = Hour(i, run);
          break;
        case 'n':
          AppendNumber(out_, v_.min, run >= 2 ? 2 : 1);
          i += run;
          break;
        case 's':
          AppendNumber(out_, v_.sec, run >= 2 ? 2 : 1);
          i += run;
          break;
        case 'z':
          i = Milliseconds(i, run);
          break;
        case 't':
          Nested(run >= 2 ? fs_.LongTimeFormat : fs_.ShortTimeFormat);
          i += run >= 2 ? 2 : 1;
          break;
        case 'a':
          i = AmPm(fmt, i);
          break;
        case '/':
          out_ += fs_.DateSeparator;
          i += 1;
          break;
        case ':':
          out_ += fs_.TimeSeparator;
          i += 1;
          break;
        default:
          out_ += fmt[i];
          i += 1;
      }
      if (!keepsHour) afterHour_ = c == 'h';
    }
  }

 private:
  static bool IsSpecifier(char c) { return std::strchr("cdmyhnszt", c) != nullptr; }

  void Nested(std::string_view sub) {
    if (depth_ < kMaxNesting) TDateFormatter(out_, v_, fs_, depth_ + 1).Append(sub);
  }

  // '...' or "...": the text between the quotes, as it is.
  size_t Quoted(std::string_view fmt, size_t i) {
    const size_t close = fmt.find(fmt[i], i + 1);
    const size_t stop = close == std::string_view::npos ? fmt.size() : close;
    out_.append(fmt.substr(i + 1, stop - i - 1));
    return close == std::string_view::npos ? fmt.size() : close + 1;
  }

  // c: the short date, then the long time unless the time is midnight.
  size_t DateAndTime(size_t i) {
    Nested(fs_.ShortDateFormat);
    if (!v_.zeroTime) {
      out_ += ' ';
      Nested(fs_.LongTimeFormat);
    }
    return i + 1;
  }

  // d, dd: day number; ddd, dddd: day name; ddddd, dddddd: short, long date.
  size_t Day(size_t i, size_t run) {
    if (run == 1) AppendNumber(out_, v_.day, 1);
    if (run == 2) AppendNumber(out_, v_.day, 2);
    if (run == 3) out_ += fs_.ShortDayNames[v_.dow - 1];
    if (run == 4) out_ += fs_.LongDayNames[v_.dow - 1];
    if (run == 5) Nested(fs_.ShortDateFormat);
    if (run >= 6) Nested(fs_.LongDateFormat);
    return i + run;
  }

  // m, mm: month number, or minutes right after an hour; mmm, mmmm: month name.
  size_t MonthOrMinute(size_t i, size_t run, bool afterHour) {
    if (afterHour && run <= 2) {
      AppendNumber(out_, v_.min, static_cast<int>(run));
    } else if (run <= 2) {
      AppendNumber(out_, v_.month, static_cast<int>(run));
    } else {
      out_ += run == 3 ? fs_.ShortMonthNames[v_.month - 1] : fs_.LongMonthNames[v_.month - 1];
    }
    return i + run;
  }

  // yy: two digits; yyyy (any longer run): four.
  size_t Year(size_t i, size_t run) {
    if (run <= 2)
      AppendNumber(out_, v_.year % 100, 2);
    else
      AppendNumber(out_, v_.year, 4);
    return i + run;
  }

  // h, hh: the hour, 1..12 when the format has an am/pm specifier.
  size_t Hour(size_t i, size_t run) {
    int h = v_.hour;
    if (twelveHour_) {
      h %= 12;
      if (h == 0) h = 12;
    }
    AppendNumber(out_, h, run >= 2 ? 2 : 1);
    return i + run;
  }

  // z: milliseconds without padding; zzz: three digits.
  size_t Milliseconds(size_t i, size_t run) {
    if (run >= 3) {
      AppendNumber(out_, v_.msec, 3);
      return i + 3;
    }
    AppendNumber(out_, v_.msec, 1);
    return i + 1;
  }

  // am/pm and a/p keep the letter case written; ampm uses the settings.
  size_t AmPm(std::string_view fmt, size_t i) {
    if (StartsWithNoCase(fmt, i, "am/pm")) {
      out_ += v_.hour < 12 ? fmt.substr(i, 2) : fmt.substr(i + 3, 2);
      return i + 5;
    }
    if (StartsWithNoCase(fmt, i, "a/p")) {
      const bool upper = fmt[i] == 'A';
      out_ += v_.hour < 12 ? (upper ? 'A' : 'a') : (upper ? 'P' : 'p');
      return i + 3;
    }
    if (StartsWithNoCase(fmt, i, "ampm")) {
      out_ += v_.hour < 12 ? fs_.TimeAMString : fs_.TimePMString;
      return i + 4;
    }
    out_ += fmt[i];
    return i + 1;
  }

  std::string& out_;
  const TDecoded& v_;
  const TFormatSettings& fs_;
  int depth_;
  bool twelveHour_ = false;
  bool afterHour_ = false;
};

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
  TDateFormatter(out, v, fs, 0).Append(format);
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
