// qeldemo: a short tour of the engine's foundation, printed step by step.
// It sorts names in the engine's fixed collation, matches LIKE patterns,
// formats dates with the fixed settings, raises and logs an engine error, and
// round-trips a string list through its comma text, and checks the integrity
// of a small database file before and after damaging one byte of it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "qelengine.h"
#include "storage/qelcommon_env.h"
#include "storage/qelcommon_routines.h"

using namespace qel;

// integrity_step.cpp
void IntegrityCheckStep();

int main() {
  std::printf("Qel engine demo on %s (%s), user %s\n\n", GetCurrentComputer().c_str(), GetOSDetails().c_str(),
              GetCurrentUser().c_str());

  std::vector<std::string> names = {"Zoë", "zebra", "Åsa", "apple", "Émile", "eagle", "10 Downing", "Apple"};
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return DBANSICompareStrings(a.data(), b.data(), static_cast<int>(a.size()), static_cast<int>(b.size()),
                                false, false) < 0;
  });
  std::printf("Names in the engine's collation:\n");
  for (const auto& n : names) std::printf("  %s\n", n.c_str());

  std::printf("\nLIKE:\n");
  for (auto [value, pattern] : std::vector<std::pair<const char*, const char*>>{
           {"ABC", "A%"}, {"ABC", "_B_"}, {"ABC", "a%"}, {"café", "caf_"}}) {
    std::printf("  '%s' LIKE '%s' -> %s\n", value, pattern,
                MatchPatternedStrings(value, pattern) ? "true" : "false");
  }

  std::printf("\nDates: %s, day %d of the engine's calendar\n",
              DateTimeToStr(EncodeDate(2026, 12, 12)).c_str(), static_cast<int>(EncodeDate(2026, 12, 12)));

  TStringList list;
  list.SetCommaText("Name,\"New York\",\"say \"\"hi\"\"\"");
  std::printf("\nComma text with %d items: %s\n", list.Count(), list.GetCommaText().c_str());

  std::printf("\nRaising an engine error:\n");
  try {
    QelDatabaseError(10024, "TQelTable.Open", "Orders");
  } catch (const EQelDatabaseError& e) {
    std::printf("  code %d, context \"%s\"\n  message: %s\n", e.GetErrorCode(), e.GetErrorContext().c_str(),
                e.Message().c_str());
  }
  std::printf("\nIntegrity check of a database file:\n");
  IntegrityCheckStep();

  std::printf("\nEngine log:\n");
  for (const auto& line : GDBLogger().LogLines()) std::printf("  %s\n", line.c_str());
  return 0;
}
