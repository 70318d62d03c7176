// The two string orders of the engine and the case mapping that goes with
// them. Both orders are written to disk in index pages, so they are part of
// the file format: they never depend on LANG, setlocale or any library's
// locale data, and they are the same on every machine.
//
// soASCII: plain byte order (memcmp); case-insensitive comparison folds the
// ASCII letters a-z to A-Z and nothing else.
//
// soANSI: one fixed, table-driven order over UTF-8 text, owned by the engine.
// Text is read as a sequence of characters (see utf8.h; an invalid byte is a
// character of its own). Every character has ONE weight and strings compare
// lexicographically by those weights, the shorter string first when one is a
// prefix of the other. A single weight per character (rather than several
// levels: base letter, then accent, then case) keeps the order consistent with
// comparisons of prefixes, which the partial key searches rely on.
//
// Weights, in ascending order (the letter table itself is at the top of
// collation.cpp):
//   group                                     characters
//   1  controls, blanks, punctuation,         U+0000..U+00BF except letters and digits
//      symbols, combining accents, in         (so NUL, blank, !"#$%&'()*+,-./:;<=>?@[\]^_`{|}~,
//      code point order                       DEL, U+0080..U+00BF), U+00D7, U+00F7,
//                                             U+0300..U+036F, U+2000..U+2BFF
//   2  ASCII digits                           0 1 2 3 4 5 6 7 8 9
//   3  Latin, Greek and Cyrillic letters,     a A á Á à À ... b B ... z Z ... þ Þ, then Greek
//      in the order of the letter table:      α Α ... ω Ω, then Cyrillic а А ... я Я
//      each base letter is followed by its
//      accented forms; lower case right
//      before its capital
//   4  every other character, in the code     IPA, Armenian, Hebrew, Arabic, CJK, emoji, ...
//      point order of its capital (so a
//      lower-case letter sits right before
//      its capital)
//   5  invalid bytes, by byte value           0x80 .. 0xFF; so a key with byte 0xFF
//                                             appended sorts after every valid key with
//                                             that prefix
//
// Since the first differing character decides, case and accents count where
// they stand: "ab" < "aB" < "ac" < "Ab", and "eb" < "éa". NUL is the lowest
// character; texts are not cut at a NUL byte.
//
// Case: a character's capital is its simple Unicode upper-case mapping when
// that mapping has the SAME UTF-8 length (so upper-casing never changes a
// byte length, and a value that fits a field still fits it upper-cased);
// otherwise the character has no capital (e.g. ß, ı, ſ stay as they are).
// Case-insensitive comparison gives all characters with the same capital the
// same weight. Hence, for all texts a and b:
//   AnsiCompareText(a, b)  has the sign of  AnsiCompareStr(AnsiUpperCase(a), AnsiUpperCase(b))
//   AnsiSameText(a, b)     is               AnsiUpperCase(a) == AnsiUpperCase(b)
// so a filter that upper-cases both sides and one served by a
// case-insensitive index agree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qelapi.h"

namespace qel {

// The string order of a database's and a table's string keys (stored value
// 0 and 1).
enum TSortOrder : uint8_t { soANSI = 0, soASCII = 1 };

// Signature shared by the string comparison routines: texts, their lengths in
// bytes (code units for wide text), case-insensitive, partial. Returns < 0, 0
// or > 0.
using TDBStringCompare = int (*)(const char* s1, const char* s2, int len1, int len2, bool caseInsensitive,
                                 bool partial);

// Longest text of each side that takes part in DBANSICompareStrings.
constexpr int kMaxANSICompareBytes = 255;

// soANSI comparison of s1[0..len1) and s2[0..len2). At most 255 bytes of each
// text take part (a length above that counts as 255; a negative length as 0).
// Full mode: the texts compare by weights; when one is a prefix of the other
// the shorter sorts first. Partial mode: only the first min(len1, len2) bytes
// of both are compared, so a prefix matches (result 0) whichever side it is
// on. To ask "does text start with prefix", compare in partial mode only when
// the text is at least as long as the prefix, and in full mode otherwise
// (the shorter text then sorts first, as if padded with NUL bytes). Lengths
// must never exceed the texts: nothing beyond them is read.
// Cutting the longer text may split a character; its remaining bytes are
// invalid and compare above every valid character. So, for a valid prefix P
// and texts at least as long as P, taken in the full order from the first
// text not below P: partial comparison gives 0 exactly for the texts that
// start with P (they are consecutive) and > 0 for all after them; a forward
// scan may stop at the first > 0.
QEL_API int DBANSICompareStrings(const char* s1, const char* s2, int len1, int len2, bool caseInsensitive,
                                 bool partial);

// soASCII comparison: bytes as unsigned values, ASCII letters folded to upper
// case when case-insensitive; full and partial mode as above; no length cap.
QEL_API int DBASCIICompareStrings(const char* s1, const char* s2, int len1, int len2, bool caseInsensitive,
                                  bool partial);

// soANSI order over UTF-16 text (lengths in code units, no length cap): the
// same order as DBANSICompareStrings on the UTF-8 form of valid text. An
// unpaired surrogate is a character of group 4.
QEL_API int DBCompareWideStrings(const char16_t* s1, const char16_t* s2, int len1, int len2,
                                 bool caseInsensitive, bool partial);

// The routine of a sort order.
QEL_API TDBStringCompare DBStringCompareFor(TSortOrder order);

// The upper-casing that agrees with the case-insensitive comparison of a sort
// order: AnsiUpperCase for soANSI, ASCII UpperCase for soASCII.
QEL_API std::string DBUpperCase(TSortOrder order, std::string_view text);

// The upper bound of a partial-key (prefix) search under either order: the
// prefix with byte 0xFF appended. Under soANSI it sorts after every text
// that starts with `prefix` and whose following bytes are valid UTF-8 (byte
// 0xFF never occurs in UTF-8), and before every text whose first
// len(prefix) bytes sort after `prefix`. Keep the prefix at most 254 bytes so
// that the 0xFF byte stays inside the compared 255.
QEL_API std::string MakePartialKeyUpperBound(std::string_view prefix);

// soANSI case mapping and comparisons of whole texts (no length cap).
QEL_API std::string AnsiUpperCase(std::string_view text);
QEL_API std::string AnsiLowerCase(std::string_view text);
QEL_API int AnsiCompareStr(std::string_view a, std::string_view b);   // case-sensitive; -1, 0, 1
QEL_API int AnsiCompareText(std::string_view a, std::string_view b);  // case-insensitive; -1, 0, 1
QEL_API bool AnsiSameText(std::string_view a, std::string_view b);
QEL_API bool AnsiSameStr(std::string_view a, std::string_view b);

// The soANSI weight of one character (for tests and diagnostics). For an
// invalid byte pass its value with `valid` false.
QEL_API uint32_t AnsiCharWeight(char32_t code, bool valid, bool caseInsensitive);
// The capital and the small letter of a character under the soANSI mapping.
QEL_API char32_t AnsiUpperChar(char32_t code);
QEL_API char32_t AnsiLowerChar(char32_t code);

}  // namespace qel
