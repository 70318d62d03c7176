// qelbench: the table-layer workload run on this engine and on SQLite.
//
// Every case works on the same generated records (integer key, 40-character
// string, float). Each engine prepares what a case needs untimed (a fresh
// database file, or one filled with all records), then the timed part does
// the case's work and commits once at the end. A case gives the CPU time of
// its timed part and a check value; both engines must give the same check
// value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelbench {

struct BenchRecord {
  int32_t key;
  std::string text;  // 40 characters
  double value;
};

struct BenchData {
  std::vector<BenchRecord> records;  // in insertion order; keys are a permutation of 0..n-1
  std::vector<int32_t> lookupKeys;   // random keys, one lookup each
  std::vector<int32_t> rangeStarts;  // first key of each range of kRangeLength keys
  std::vector<int32_t> deleteKeys;   // every fifth key, ascending
};

inline constexpr int kRangeLength = 100;
inline constexpr int kRangeCount = 1000;

// Deterministic data for `count` records.
BenchData MakeBenchData(int count);

struct CaseResult {
  double seconds = -1;  // CPU time of the timed part; < 0: the engine cannot run the case
  double check = 0;     // sum or count that both engines must agree on
  double rssMb = 0;     // peak resident memory added by the run (filled in by the runner)
};

// The cases, by name.
// The dataset cases (AppendPost … FilterIndexed) run Qel through its table
// component TQelTable on a database opened by TQelDataBase.
enum class BenchCase {
  InsertIntIndex,
  InsertTwoIndexes,
  LookupPoint,
  ScanOrdered,
  ScanRange,
  DeleteFifth,
  AppendPost,     // Append/Post per record in one transaction vs INSERT
  FindKeyPoint,   // FindKey on the unique integer index vs SELECT … WHERE k = ?
  NavigateNext,   // First, then Next over the table reading two fields vs stepping SELECT k, f ORDER BY k
  FilterIndexed,  // a filter on an indexed range (1% of the rows), walked, vs SELECT … WHERE k BETWEEN
};

inline bool IsDatasetCase(BenchCase c) {
  return c == BenchCase::AppendPost || c == BenchCase::FindKeyPoint || c == BenchCase::NavigateNext ||
         c == BenchCase::FilterIndexed;
}

// The first and last key of the filter-indexed case: 1% of `count` keys.
inline int32_t FilterLow(int count) {
  return count / 3;
}
inline int32_t FilterHigh(int count) {
  return count / 3 + (count / 100 > 0 ? count / 100 : 1) - 1;
}

// How SQLite is set up for a run. Every configuration uses prepared
// statements and one transaction per timed part.
struct SqliteConfig {
  const char* name;
  const char* journalMode;  // PRAGMA journal_mode; nullptr keeps the default (DELETE)
  const char* synchronous;  // PRAGMA synchronous; nullptr keeps the default (FULL)
  bool integerPrimaryKey;   // k INTEGER PRIMARY KEY instead of a unique index on k
};

// Every configuration tried; the fastest counts per case and budget.
const std::vector<SqliteConfig>& SqliteConfigs();

struct RunSettings {
  std::uint64_t cacheBytes = 0;          // page cache of either engine
  const SqliteConfig* sqlite = nullptr;  // SQLite runs only
};

class BenchEngine {
 public:
  virtual ~BenchEngine() = default;
  // `dir` is an empty folder the engine may use for its files.
  virtual CaseResult Run(BenchCase c, const BenchData& data, const std::string& dir,
                         const RunSettings& s) = 0;
};

BenchEngine* SqliteEngine();
BenchEngine* QelEngine();

// Qel's dataset cases (qelbench_dataset.cpp).
CaseResult RunQelDataset(BenchCase c, const BenchData& data, const std::string& dir, const RunSettings& s);

// CPU time of the calling thread, in seconds.
double CpuSeconds();
// The start and end of a timed part: the thread's CPU clock, and, when
// QELBENCH_PERF_CTL names perf's control fifo (perf record -D -1
// --control fifo:<ctl>), profiling switched on for the timed part only.
double TimedPartStart();
double TimedPartEnd(double start);

}  // namespace qelbench
