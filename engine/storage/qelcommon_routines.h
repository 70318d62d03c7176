// Free routines of the engine's common unit: the LIKE matcher, wide-string
// copying, paths and real comparison.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// The LIKE matcher. True when `value` matches `pattern`, where "%" matches
// any run of characters (also none), "_" exactly one character, and every
// other pattern character itself (case-sensitive, byte for byte). There is no
// escape character. Characters are UTF-8 characters (an invalid byte is one
// character), so "_" matches "é". Defined by these rules, applied from the
// start of both texts:
//   1. the rest of the pattern is exactly "%": match;
//   2. the value is exhausted: match when the pattern is exhausted too;
//   3. pattern "%": match the rest of the value against the pattern after the
//      "%", or else the value without its first character against the
//      pattern from the "%" on;
//   4. pattern "_" or the value's character: continue after both; otherwise
//      no match.
// Consequently two or more trailing "%" do not match an exhausted value:
// 'abc' LIKE 'abc%%' is false, while 'abcd' LIKE 'abc%%' is true.
// Texts of any length are accepted; the time is at most proportional to
// len(value) * len(pattern) (no exponential backtracking).
bool MatchPatternedStrings(std::string_view value, std::string_view pattern);

// Copies `source` (UTF-8) into the zero-terminated UTF-16 buffer `dest` of
// `destSize` code units, cut to at most destSize - 1 code units without
// splitting a surrogate pair. Returns dest. Writes nothing when destSize <= 0.
char16_t* StringLToWideChar(std::string_view source, char16_t* dest, int destSize);

// `path` with the path separator appended when it is not empty and does not
// already end in one. Paths on this system use '/', so the separator
// appended is '/'.
std::string QelIncludeTrailingBackslash(std::string_view path);

// -1, 0 or 1 as a is below, equal to or above b. A total order, so that it
// can order stored keys: -0.0 equals 0.0, and NaN (any payload) equals NaN
// and sorts above every other value, +infinity included.
int CompareReals(double a, double b);

}  // namespace qel
