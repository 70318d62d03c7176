// The LIKE matcher, wide-string copying, path helpers and real comparison.
#include "storage/qelcommon_routines.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/rtl/utf8.h"

namespace qel {

namespace {

// Byte length of the character at position i of s (one for an invalid byte).
inline size_t CharLen(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]) < 0x80
             ? 1
             : static_cast<size_t>(DecodeUtf8Char(s.data() + i, s.data() + s.size()).length);
}

// Rules 1 and 2 at the point where the value is exhausted: the rest of the
// pattern must be empty or exactly "%".
inline bool TailMatchesEmptyValue(std::string_view pattern, size_t j) {
  return j == pattern.size() || (j + 1 == pattern.size() && pattern[j] == '%');
}

}  // namespace

// The rules in the header, evaluated without recursion. Matching a literal
// run or "_" as early as possible after the last "%" seen, and retrying that
// "%" one character further on failure, explores the same alternatives as
// rule 3 in the order rule 3 tries them: an earlier "%" never has to be
// retried, because whatever a later segment could match after it can also be
// reached from the later "%". The earliest match also leaves the longest rest
// of the value, which is what rules 1 and 2 favour at the end.
bool MatchPatternedStrings(std::string_view value, std::string_view pattern) {
  size_t i = 0, j = 0;                    // positions in value and pattern
  size_t starJ = std::string_view::npos;  // pattern position of the last "%"
  size_t starI = 0;                       // value position tried for that "%"
  while (i < value.size()) {
    if (j + 1 == pattern.size() && pattern[j] == '%') return true;  // rule 1
    if (j < pattern.size() && pattern[j] == '%') {
      starJ = j++;
      starI = i;
      continue;
    }
    if (j < pattern.size()) {
      const size_t vl = CharLen(value, i);
      if (pattern[j] == '_') {
        i += vl;
        ++j;
        continue;
      }
      const size_t pl = CharLen(pattern, j);
      if (pl == vl && std::memcmp(value.data() + i, pattern.data() + j, vl) == 0) {
        i += vl;
        j += pl;
        continue;
      }
    }
    if (starJ == std::string_view::npos) return false;
    starI += CharLen(value, starI);  // the "%" takes one more character
    i = starI;
    j = starJ + 1;
  }
  return TailMatchesEmptyValue(pattern, j);
}

char16_t* StringLToWideChar(std::string_view source, char16_t* dest, int destSize) {
  if (dest == nullptr || destSize <= 0) return dest;
  const std::u16string wide = Utf8ToUtf16(source);
  size_t n = std::min(wide.size(), static_cast<size_t>(destSize - 1));
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;  // keep pairs whole
  std::memcpy(dest, wide.data(), n * sizeof(char16_t));
  dest[n] = 0;
  return dest;
}

std::string QelIncludeTrailingBackslash(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

int CompareReals(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

}  // namespace qel
