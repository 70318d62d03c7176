// Writer and bounded reader of the textual object form (format in
// component_text.h).
#include "platform/rtl/component_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qel {

namespace component_text_detail {
// Called by the Target helpers when an accessor receives an object of another class; the message
// names the object's actual class from ClassName().
void WrongClass(const TObject& obj, const char*) {
  throw EAssertionFailed("Property accessor used on an object of class " + obj.ClassName());
}
}  // namespace component_text_detail

namespace {

// Only ASCII letters and underscore count, so any byte of 0x80 or above ends an identifier in the
// lexer and makes IsIdent refuse the name.
bool IsAlpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsAlnum(char c) {
  return IsAlpha(c) || IsDigit(c);
}

// Needs a letter or underscore first, then letters, digits or underscores: "_a1" passes, while
// "1a" and "" fail.
bool IsIdent(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  for (char c : s)
    if (!IsAlnum(c)) return false;
  return true;
}

// Length of the valid UTF-8 sequence (2..4 bytes) starting at s[i], whose first
// byte is >= 0x80; 0 when the bytes there are not valid UTF-8 (overlong forms,
// surrogates and code points above U+10FFFF are invalid).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  // Past the end `at` yields 0, which fails every range test below, so a truncated sequence reads
  // as invalid instead of overrunning.
  const auto at = [&](size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = at(i);
  const auto cont = [&](size_t k) { return k < s.size() && (at(k) & 0xC0u) == 0x80u; };
  size_t len;
  // The second byte's range is narrowed per lead byte: E0 needs A0..BF (rejects overlong 3-byte
  // forms), ED needs 80..9F (rejects surrogates), F0 needs 90..BF (overlong 4-byte), F4 needs
  // 80..8F (above U+10FFFF); e.g. E0 80 80 fails here.
  unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
  // C0 and C1 can only begin overlong 2-byte forms, and bytes 80..BF or F5..FF never begin a
  // sequence, so all of them reach the final return 0.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if (!cont(i + k)) return 0;
  return len;
}

// Example "a<TAB>b": 'a' opens a quote, the tab (length 0) closes it and emits #9, 'b' opens
// another, and the end closes it, giving 'a'#9'b'.
std::string QuoteString(std::string_view s) {
  // The loop would emit nothing for an empty string, but the reader needs a String token, so an
  // explicit '' is returned.
  if (s.empty()) return "''";
  std::string out;
  bool quoted = false;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    if (c >= 0x20 && c < 0x7F)
      len = 1;
    else if (c >= 0x80)
      len = Utf8SequenceLength(s, i);
    if (len == 0) {
      // The open segment is closed before #n and no blank is written between segments, since the
      // reader's String stops at the first character that is neither a quote nor '#'.
      if (quoted) out += '\'';
      quoted = false;
      out += '#';
      out += std::to_string(c);
      ++i;
      continue;
    }
    if (!quoted) out += '\'';
    quoted = true;
    for (size_t k = 0; k < len; ++k) {
      // Only the single-byte printable case can be a quote; bytes of a UTF-8 sequence are all 0x80
      // or above.
      if (s[i + k] == '\'') out += '\'';
      out += s[i + k];
    }
    i += len;
  }
  if (quoted) out += '\'';
  return out;
}

// Non-finite values are spelled as identifiers that Reader::Float accepts in any case, with an
// optional sign; finite ones use the shortest to_chars text that reads back to the same double.
std::string FloatText(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);  // shortest exact form
  return std::string(buf, res.ptr);
}

// A bitwise compare makes -0.0 differ from a 0.0 default, and lets a NaN default match a NaN with
// the same bits, which == never would.
bool SameBits(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// ------------------------------------------------------------------ writer

class Writer {
 public:
  // Holds the whole text; WriteComponentText writes the object line and the final "end" around
  // Object.
  std::string out;

  // The root is written at depth 0 and each collection's items at depth + 1, so the writer accepts
  // items up to depth kMaxNesting, the same limit Reader::Value enforces.
  void Object(const TObject& obj, const TPropTable& table, int indent, int depth) {
    if (depth > kMaxNesting) throw EParserError("Collections nested too deeply to write");
    for (const TPropInfo& p : table.Props()) Property(obj, p, indent, depth);
  }

 private:
  // Two spaces per indent level, then the text and a "\n".
  void Line(int indent, const std::string& text) {
    out.append(static_cast<size_t>(indent) * 2, ' ');
    out += text;
    out += '\n';
  }

  // Thrown when an ordinal has no identifier, because the writer could not produce text that the
  // reader accepts.
  [[noreturn]] static void NoIdentifier(const TPropInfo& p, std::int64_t v) {
    throw EParserError("Value " + std::to_string(v) + " of property " + p.Name + " has no identifier");
  }

  // Scalar properties equal to their default are skipped; this relies on Reader::ApplyDefaults
  // setting those defaults back before reading.
  void Property(const TObject& obj, const TPropInfo& p, int indent, int depth) {
    std::string value;
    switch (p.Kind) {
      case TPropKind::pkInteger:
      case TPropKind::pkBoolean:
      case TPropKind::pkEnum:
      case TPropKind::pkSet: {
        const std::int64_t v = p.GetOrd(obj);
        if (p.HasDefault && v == p.DefaultOrd) return;
        value = OrdinalText(p, v);
        break;
      }
      case TPropKind::pkFloat: {
        const double v = p.GetFloat(obj);
        if (p.HasDefault && SameBits(v, p.DefaultFloat)) return;
        value = FloatText(v);
        break;
      }
      case TPropKind::pkString: {
        const std::string v = p.GetString(obj);
        if (p.HasDefault && v == p.DefaultString) return;
        value = QuoteString(v);
        break;
      }
      case TPropKind::pkCollection: {
        const TCollection& c = p.GetCollection(obj);
        // An empty collection is left out because the closing '>' is attached to the last item's
        // "end", so with no items there is no line to carry it; the reader clears the collection
        // anyway.
        if (c.Count() == 0) return;
        Line(indent, p.Name + " = <");
        for (int i = 0; i < c.Count(); ++i) {
          Line(indent + 1, "item");
          Object(*c.GetItems(i), *p.ItemTable, indent + 2, depth + 1);
          // Each item is written as "item", its properties two levels deeper, then "end", and the
          // last one as "end>".
          Line(indent + 1, i + 1 == c.Count() ? "end>" : "end");
        }
        return;
      }
    }
    Line(indent, p.Name + " = " + value);
  }

  // Booleans map nonzero to True. Enums must be in 0..count-1. For sets, bits at or above the
  // identifier count throw; the n < 64 test avoids an undefined 64-bit shift. Example: identifiers
  // a,b,c with mask 5 give "[a, c]"; mask 8 has 8 >> 3 = 1 and throws.
  static std::string OrdinalText(const TPropInfo& p, std::int64_t v) {
    switch (p.Kind) {
      case TPropKind::pkBoolean:
        return v ? "True" : "False";
      case TPropKind::pkEnum:
        if (v < 0 || v >= static_cast<std::int64_t>(p.Identifiers.size())) NoIdentifier(p, v);
        return p.Identifiers[static_cast<size_t>(v)];
      case TPropKind::pkSet: {
        const auto mask = static_cast<std::uint64_t>(v);
        const size_t n = p.Identifiers.size();
        if (n < 64 && (mask >> n) != 0) NoIdentifier(p, v);
        std::string s = "[";
        for (size_t bit = 0; bit < n; ++bit) {
          if (!(mask & (std::uint64_t{1} << bit))) continue;
          if (s.size() > 1) s += ", ";
          s += p.Identifiers[bit];
        }
        return s + "]";
      }
      default:
        return std::to_string(v);
    }
  }
};

// ------------------------------------------------------------------ reader

class Reader {
 public:
  // Only a view is kept, so the text must outlive the Reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // The first identifier is taken as the class; if ':' follows, it was the name and the next
  // identifier is the class: "object T1: TTableDef" returns "T1". Defaults are applied before
  // properties are read, and any token after the final "end" is an error.
  std::string Root(TObject& obj, const TPropTable& table) {
    Advance();
    if (!IsKeyword("object")) Error("Expected object");
    Advance();
    if (tok_.kind != Kind::Ident) Error("Expected class name");
    std::string name;
    std::string cls = tok_.text;
    int cls_line = tok_.line;
    Advance();
    if (IsSymbol(':')) {
      Advance();
      if (tok_.kind != Kind::Ident) Error("Expected class name");
      name = cls;
      cls = tok_.text;
      cls_line = tok_.line;
      Advance();
    }
    // The error uses the line saved from the class token, since tok_ has already moved on.
    if (!SameText(cls, table.ClassName())) ErrorAt(cls_line, "Class " + cls + " is not " + table.ClassName());
    ApplyDefaults(obj, table);
    Props(obj, table, 0);
    if (tok_.kind != Kind::End) Error("Text after the end of the object");
    return name;
  }

 private:
  enum class Kind { End, Ident, Number, String, Symbol };
  struct Token {
    Kind kind = Kind::End;
    std::string text;  // identifier, number text, decoded string, or the symbol
    int line = 1;
  };

  // Error reports the current token's line, while LexError reports the lexer's line, which is
  // ahead of the token's start for errors found while scanning, such as an unterminated string.
  [[noreturn]] static void ErrorAt(int line, const std::string& what) {
    throw EParserError(what + " on line " + std::to_string(line));
  }
  [[noreturn]] void Error(const std::string& what) const { ErrorAt(tok_.line, what); }
  [[noreturn]] void LexError(const std::string& what) const { ErrorAt(line_, what); }

  bool IsKeyword(const char* word) const { return tok_.kind == Kind::Ident && SameText(tok_.text, word); }
  // Symbol tokens always hold exactly one character, so text[0] exists.
  bool IsSymbol(char c) const { return tok_.kind == Kind::Symbol && tok_.text[0] == c; }
  void ExpectSymbol(char c) {
    if (!IsSymbol(c)) Error(std::string("Expected '") + c + "'");
    Advance();
  }

  // --- lexer: every read of text_ is checked against its size.
  void Advance() {
    // Blanks, tabs and carriage returns are skipped, and line ends are skipped and counted; after
    // this loop tok_ is reset and stays End when the text is exhausted.
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n')
        ++line_;
      else if (c != ' ' && c != '\t' && c != '\r')
        break;
      ++pos_;
    }
    tok_ = Token{};
    tok_.line = line_;
    if (pos_ >= text_.size()) return;
    const char c = text_[pos_];
    // Past the end `next` is '\0', so a trailing lone sign is not a number and is reported as an
    // invalid character.
    const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    if (IsAlpha(c)) {
      const size_t start = pos_;
      while (pos_ < text_.size() && IsAlnum(text_[pos_])) ++pos_;
      tok_.kind = Kind::Ident;
      tok_.text.assign(text_.substr(start, pos_ - start));
    } else if (IsDigit(c) || ((c == '-' || c == '+') && IsAlnum(next))) {
      Number();
    } else if (c == '\'' || c == '#') {
      String();
    } else if (std::strchr("=:[],<>", c) && c != '\0') {
      tok_.kind = Kind::Symbol;
      tok_.text.assign(1, c);
      ++pos_;
    } else {
      LexError("Invalid character (code " + std::to_string(static_cast<unsigned char>(c)) + ")");
    }
  }

  // The scan is loose: letters, digits, '.' and a sign after e/E, so "1.5e-3" and "12ab" are each
  // one token, and validity is checked later in Value or Float. text_[pos_ - 1] is always in range
  // because pos_ is past start.
  void Number() {
    constexpr size_t kMaxNumber = 400;
    const size_t start = pos_++;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      const char prev = text_[pos_ - 1];
      if (IsAlnum(c) || c == '.' || ((c == '+' || c == '-') && (prev == 'e' || prev == 'E')))
        ++pos_;
      else
        break;
      // The length test runs after each accepted character, so a 401-character number is refused
      // without reading further.
      if (pos_ - start > kMaxNumber) LexError("Number too long");
    }
    tok_.kind = Kind::Number;
    tok_.text.assign(text_.substr(start, pos_ - start));
  }

  void String() {
    tok_.kind = Kind::String;
    // Adjacent segments join into one token; a blank between segments ends it, and the next
    // segment becomes a separate token that Props rejects as a property name.
    while (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '#')) {
      if (text_[pos_] == '#') {
        ++pos_;
        unsigned code = 0;
        size_t digits = 0;
        // At most four digits are read, so code cannot overflow: "#0065" gives 65, "#256" fails
        // the range test, and "#00065" fails because a fifth digit follows.
        while (pos_ < text_.size() && IsDigit(text_[pos_]) && digits < 4) {
          code = code * 10 + static_cast<unsigned>(text_[pos_] - '0');
          ++pos_;
          ++digits;
        }
        if (digits == 0 || code > 255 || (pos_ < text_.size() && IsDigit(text_[pos_])))
          LexError("Invalid character code in string");
        tok_.text += static_cast<char>(code);
        continue;
      }
      ++pos_;  // opening quote
      for (;;) {
        // A quoted segment cannot cross a line end, and it cannot run past the end of the text.
        if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r')
          LexError("Unterminated string");
        const char c = text_[pos_++];
        if (c != '\'') {
          tok_.text += c;
        } else if (pos_ < text_.size() && text_[pos_] == '\'') {
          tok_.text += '\'';
          ++pos_;
        } else {
          break;  // closing quote
        }
      }
    }
  }

  // --- values
  static void ApplyDefaults(TObject& obj, const TPropTable& table) {
    for (const TPropInfo& p : table.Props()) {
      if (p.Kind == TPropKind::pkCollection) {
        p.GetCollection(obj).Clear();
      } else if (p.HasDefault) {
        if (p.Kind == TPropKind::pkFloat)
          p.SetFloat(obj, p.DefaultFloat);
        else if (p.Kind == TPropKind::pkString)
          p.SetString(obj, p.DefaultString);
        else
          p.SetOrd(obj, p.DefaultOrd);
      }
    }
  }

  // Reads properties up to and including the "end" of the object.
  void Props(TObject& obj, const TPropTable& table, int depth) {
    // End of text before "end" is an error. A property named twice is set twice, so the later
    // value is kept.
    for (;;) {
      if (tok_.kind == Kind::End) Error("Unexpected end of text");
      if (tok_.kind != Kind::Ident) Error("Expected property name");
      if (IsKeyword("end")) {
        Advance();
        return;
      }
      // Lookup is case-insensitive, and "end" is tested first; TPropTable forbids it as a property
      // name.
      const TPropInfo* p = table.Find(tok_.text);
      if (!p) Error("Property " + tok_.text + " does not exist in " + table.ClassName());
      Advance();
      ExpectSymbol('=');
      Value(obj, *p, depth);
    }
  }

  // Case-insensitive search that returns the ordinal; Error never returns, so the end of the
  // function is never reached.
  int IdentifierIndex(const TPropInfo& p) const {
    if (tok_.kind != Kind::Ident) Error("Expected an identifier for " + p.Name);
    for (size_t i = 0; i < p.Identifiers.size(); ++i)
      if (SameText(p.Identifiers[i], tok_.text)) return static_cast<int>(i);
    Error("Invalid value " + tok_.text + " for " + p.Name);
  }

  // Each case checks the current token, calls the setter, and leaves tok_ on the token after the
  // value.
  void Value(TObject& obj, const TPropInfo& p, int depth) {
    switch (p.Kind) {
      case TPropKind::pkInteger: {
        std::int64_t v = 0;
        const std::string& t = tok_.text;
        const char* b = t.data();
        const char* e = t.data() + t.size();
        // Identifier and string tokens get a synthetic failure. A trailing-text check rejects
        // "12ab" or "1.5", an int64 overflow gives result_out_of_range, and a leading '+' is
        // refused explicitly.
        const auto res = tok_.kind == Kind::Number ? std::from_chars(b, e, v)
                                                   : std::from_chars_result{b, std::errc::invalid_argument};
        if (t[0] == '+' || res.ec != std::errc() || res.ptr != e) Error("Expected an integer for " + p.Name);
        // The range comes from the getter's type; a uint8_t property accepts 0..255, so "256"
        // fails here, not in the setter.
        if (v < p.MinValue || v > p.MaxValue) Error("Integer out of range for " + p.Name);
        p.SetOrd(obj, v);
        Advance();
        return;
      }
      case TPropKind::pkBoolean:
        if (IsKeyword("True"))
          p.SetOrd(obj, 1);
        else if (IsKeyword("False"))
          p.SetOrd(obj, 0);
        else
          Error("Expected True or False for " + p.Name);
        Advance();
        return;
      case TPropKind::pkEnum:
        p.SetOrd(obj, IdentifierIndex(p));
        Advance();
        return;
      // Example: with identifiers a,b,c, "[b, c]" gives 2 | 4 = 6, "[]" gives 0, and a repeated
      // member only ORs the same bit. Indexes stay below 64 by the table check, so the shift is
      // defined. The final Advance consumes ']'.
      case TPropKind::pkSet: {
        ExpectSymbol('[');
        std::uint64_t mask = 0;
        if (!IsSymbol(']')) {
          for (;;) {
            mask |= std::uint64_t{1} << IdentifierIndex(p);
            Advance();
            if (IsSymbol(']')) break;
            ExpectSymbol(',');
          }
        }
        Advance();
        p.SetOrd(obj, static_cast<std::int64_t>(mask));
        return;
      }
      case TPropKind::pkFloat:
        p.SetFloat(obj, Float(p));
        Advance();
        return;
      case TPropKind::pkString:
        if (tok_.kind != Kind::String) Error("Expected a string for " + p.Name);
        p.SetString(obj, tok_.text);
        Advance();
        return;
      case TPropKind::pkCollection: {
        // The depth is checked before the collection is cleared.
        if (depth + 1 > kMaxNesting) Error("Collections nested too deeply");
        ExpectSymbol('<');
        TCollection& c = p.GetCollection(obj);
        // Each item is added, reset to its table's defaults, and read through its "end"; the
        // writer's "end>" lexes as "end" then '>', which the loop sees next and the final Advance
        // consumes.
        c.Clear();
        for (;;) {
          if (IsSymbol('>')) break;
          if (!IsKeyword("item")) Error("Expected item or '>' in " + p.Name);
          Advance();
          TCollectionItem* item = c.Add();
          ApplyDefaults(*item, *p.ItemTable);
          Props(*item, *p.ItemTable, depth + 1);
        }
        Advance();
        return;
      }
    }
  }

  // Identifiers are accepted so INF and NAN (any case, optional sign) can be read. from_chars does
  // not take '+', so '+' is skipped. The leading-digit test refuses other spellings from_chars
  // would accept, such as "-infinity", which lexes as a Number.
  double Float(const TPropInfo& p) const {
    if (tok_.kind != Kind::Number && tok_.kind != Kind::Ident) Error("Expected a number for " + p.Name);
    std::string_view t = tok_.text;
    const bool neg = t[0] == '-';
    std::string_view body = (neg || t[0] == '+') ? t.substr(1) : t;
    if (SameText(body, "INF")) return neg ? -HUGE_VAL : HUGE_VAL;
    if (SameText(body, "NAN")) return std::nan("");
    double v = 0;
    const auto res = std::from_chars(t.data() + (t[0] == '+' ? 1 : 0), t.data() + t.size(), v);
    if (res.ec != std::errc() || res.ptr != t.data() + t.size() || body.empty() || !IsDigit(body[0]))
      Error("Expected a number for " + p.Name);
    return v;
  }

  // text_ is the whole input, pos_ is the next unread byte, and line_ is the lexer's line count.
  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  Token tok_;
};

}  // namespace

// ---------------------------------------------------------------- TPropTable

TPropTable::TPropTable(std::string className, std::vector<TPropInfo> props)
    : class_name_(std::move(className)), props_(std::move(props)) {
  // The asserts cover names and identifiers; "end" and "item" are refused because the reader
  // treats them as keywords where a property name is expected.
  QEL_ASSERT(IsIdent(class_name_), "Property table: invalid class name");
  for (size_t i = 0; i < props_.size(); ++i) {
    const TPropInfo& p = props_[i];
    QEL_ASSERT(IsIdent(p.Name) && !SameText(p.Name, "end") && !SameText(p.Name, "item"),
               "Property table: invalid property name");
    for (size_t k = 0; k < i; ++k)
      QEL_ASSERT(!SameText(props_[k].Name, p.Name), "Property table: duplicate name");
    switch (p.Kind) {
      case TPropKind::pkEnum:
      case TPropKind::pkSet:
        // Sets are read and written as a 64-bit mask with one bit per identifier, hence the 1..64
        // limit; enumerations share it.
        QEL_ASSERT(!p.Identifiers.empty() && p.Identifiers.size() <= 64,
                   "Property table: bad identifier count");
        for (const std::string& id : p.Identifiers)
          QEL_ASSERT(IsIdent(id), "Property table: invalid identifier");
        // Falls through so enumerations and sets must also have the ordinal accessors.
        [[fallthrough]];
      case TPropKind::pkInteger:
      case TPropKind::pkBoolean:
        QEL_ASSERT(p.GetOrd && p.SetOrd, "Property table: accessor missing");
        break;
      case TPropKind::pkFloat:
        QEL_ASSERT(p.GetFloat && p.SetFloat, "Property table: accessor missing");
        break;
      case TPropKind::pkString:
        QEL_ASSERT(p.GetString && p.SetString, "Property table: accessor missing");
        break;
      case TPropKind::pkCollection:
        QEL_ASSERT(p.GetCollection && p.ItemTable, "Property table: accessor missing");
        break;
    }
  }
}

// Linear and case-insensitive; because the constructor refuses duplicate names, at most one entry
// can match.
const TPropInfo* TPropTable::Find(std::string_view name) const {
  for (const TPropInfo& p : props_)
    if (SameText(p.Name, name)) return &p;
  return nullptr;
}

// ----------------------------------------------------------------- entries

std::string WriteComponentText(const TObject& obj, const TPropTable& table, std::string_view name) {
  // The name is checked so the reader's "name:" header can read it back.
  if (!name.empty() && !IsIdent(name)) throw EParserError("Invalid object name '" + std::string(name) + "'");
  Writer w;
  w.out = "object ";
  if (!name.empty()) {
    w.out += name;
    w.out += ": ";
  }
  w.out += table.ClassName();
  w.out += '\n';
  // Root properties are written at indent 1 and depth 0.
  w.Object(obj, table, 1, 0);
  w.out += "end\n";
  return w.out;
}

std::string ReadComponentText(std::string_view text, TObject& obj, const TPropTable& table) {
  Reader r(text);
  return r.Root(obj, table);
}

}  // namespace qel
