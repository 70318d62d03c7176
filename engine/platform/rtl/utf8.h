// UTF-8 text: validity, decoding one character, character counting and the
// conversions to and from UTF-16 (std::u16string) used at the boundaries
// that store wide text.
//
// Well-formed UTF-8 (the only sequences accepted as characters):
//   bytes                              code points
//   00..7F                             U+0000..U+007F
//   C2..DF 80..BF                      U+0080..U+07FF
//   E0 A0..BF 80..BF                   U+0800..U+0FFF
//   E1..EC 80..BF 80..BF               U+1000..U+CFFF
//   ED 80..9F 80..BF                   U+D000..U+D7FF   (no surrogates)
//   EE..EF 80..BF 80..BF               U+E000..U+FFFF
//   F0 90..BF 80..BF 80..BF            U+10000..U+3FFFF
//   F1..F3 80..BF 80..BF 80..BF        U+40000..U+FFFFF
//   F4 80..8F 80..BF 80..BF            U+100000..U+10FFFF
//
// Invalid input is handled the same way everywhere, deterministically: a byte
// that does not start a well-formed sequence (a stray continuation byte, an
// overlong form, a surrogate, a value above U+10FFFF, a sequence cut short)
// is ONE invalid character of ONE byte, and decoding resumes at the next
// byte. Converting to UTF-16 turns each such byte into U+FFFD; an unpaired
// surrogate in UTF-16 becomes U+FFFD in UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qelapi.h"

namespace qel {

// One decoded character. For an invalid byte, `valid` is false, `length` is 1
// and `code` holds the byte value (0x80..0xFF).
struct QEL_API TUtf8Char {
  char32_t code;
  int length;
  bool valid;
};

// Decodes the character starting at p. REQUIRES: p < end. Never reads at or
// beyond end.
QEL_API TUtf8Char DecodeUtf8Char(const char* p, const char* end);

QEL_API bool IsValidUtf8(std::string_view text);

// Number of characters (an invalid byte counts as one character).
QEL_API size_t Utf8CharCount(std::string_view text);

// The largest byte count <= maxBytes that does not cut a well-formed
// character of `text` in two; used to shorten text to a byte limit.
QEL_API size_t Utf8PrefixBytes(std::string_view text, size_t maxBytes);

// Appends the UTF-8 form of `code`; a surrogate or a value above U+10FFFF is
// written as U+FFFD.
QEL_API void AppendUtf8(std::string& out, char32_t code);

QEL_API std::u16string Utf8ToUtf16(std::string_view text);
QEL_API std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace qel
