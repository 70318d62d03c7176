// UTF-8 validity, decoding, character counting and the UTF-16 conversions.
#include "platform/rtl/utf8.h"

namespace qel {

namespace {

// A continuation byte has the form 10xxxxxx.
inline bool IsCont(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

}  // namespace

TUtf8Char DecodeUtf8Char(const char* p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const auto avail = static_cast<size_t>(end - p);
  const unsigned char b0 = s[0];
  const TUtf8Char bad{b0, 1, false};
  if (b0 < 0x80) return {b0, 1, true};
  if (b0 < 0xC2) return bad;  // continuation byte or overlong 2-byte lead
  if (b0 < 0xE0) {
    if (avail < 2 || !IsCont(s[1])) return bad;
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (s[1] & 0x3F)), 2, true};
  }
  if (b0 < 0xF0) {
    if (avail < 3) return bad;
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (s[1] < lo || s[1] > hi || !IsCont(s[2])) return bad;
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F)), 3, true};
  }
  if (b0 < 0xF5) {
    if (avail < 4) return bad;
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (s[1] < lo || s[1] > hi || !IsCont(s[2]) || !IsCont(s[3])) return bad;
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) |
                                  (s[3] & 0x3F)),
            4, true};
  }
  return bad;
}

bool IsValidUtf8(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // ASCII bytes skip the decoder call.
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const TUtf8Char c = DecodeUtf8Char(p, end);
    if (!c.valid) return false;
    p += c.length;
  }
  return true;
}

size_t Utf8CharCount(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  size_t n = 0;
  while (p < end) {
    // An invalid byte advances one byte, so a cut sequence such as a lone C3 counts as one
    // character. "a" followed by C3 A9 counts 2.
    p += static_cast<unsigned char>(*p) < 0x80 ? 1 : DecodeUtf8Char(p, end).length;
    ++n;
  }
  return n;
}

size_t Utf8PrefixBytes(std::string_view text, size_t maxBytes) {
  // Walks whole characters and stops before one that would cross the limit. For "a" followed by C3
  // A9 with maxBytes 2, 'a' fits but the 2-byte character would end at 3, so the result is 1.
  if (maxBytes >= text.size()) return text.size();
  const char* begin = text.data();
  const char* p = begin;
  const char* end = begin + text.size();
  while (p < end) {
    const int len = static_cast<unsigned char>(*p) < 0x80 ? 1 : DecodeUtf8Char(p, end).length;
    if (static_cast<size_t>(p - begin) + static_cast<size_t>(len) > maxBytes) break;
    p += len;
  }
  return static_cast<size_t>(p - begin);
}

void AppendUtf8(std::string& out, char32_t code) {
  // Example: U+20AC is written as E2 82 AC.
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // The byte count bounds the unit count, since a sequence of n bytes gives at most n units.
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const TUtf8Char c = DecodeUtf8Char(p, end);
    p += c.length;
    char32_t code = c.valid ? c.code : 0xFFFD;
    if (code < 0x10000) {
      out += static_cast<char16_t>(code);
    } else {
      // Above U+FFFF a surrogate pair is written: U+1F600 less 0x10000 is 0xF600, giving 0xD83D
      // then 0xDE00.
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // A high surrogate combines only with a directly following low one, and ++i then skips the low
    // one.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, u);  // an unpaired surrogate becomes U+FFFD
    }
  }
  return out;
}

}  // namespace qel
