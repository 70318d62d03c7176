// The engine log: one process-wide in-memory list of lines, named integer
// counters and a ring of trace points.
//
// Line form (LogItem):  "%10s; %30s : %s"  — local date and time (fixed
// yyyy-mm-dd hh:nn:ss form), the name right-aligned in 30 characters, the
// message. Values longer than their width are not cut.
//
// Cap: with MaxLogItemCount = N > 0, LogItem first deletes the oldest line when
// more than N are held, then appends; the list so settles at N + 1 lines.
// SetMaxLogItemCount(N) trims at once to N - 1 lines when more than N are held.
// N <= 0 lifts the cap.
//
// Every operation is safe to call from any thread: all of them take the log's
// lock. LogItem and the monitor operations never raise.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qelapi.h"

namespace qel {

class QEL_API TDBLogger {
 public:
  static constexpr int kTraceSlots = 100;

  TDBLogger();
  // Saves the log to OutputFileName when that is set.
  ~TDBLogger();
  TDBLogger(const TDBLogger&) = delete;
  TDBLogger& operator=(const TDBLogger&) = delete;

  void LogItem(const std::string& name, const std::string& msg);

  // Counter `name` += delta (a missing or non-numeric value counts as 0).
  void NamedMonitorDelta(const std::string& name, int delta);
  void NamedMonitorReset(const std::string& name, int value);
  // The counter's stored text, or empty when there is none.
  std::string MonitorValue(const std::string& name) const;
  // Counters as "name=value" lines, in the order they were first set.
  std::vector<std::string> Monitors() const;

  void AddLogTraceItem(int caller, int event);
  void ClearLogTrace();
  // Appends "TraceLog", then one "Caller %d  Event %d" line per slot, oldest first.
  void DumpTraceToLog();

  // Empties the lines and the counters.
  void Clear();
  // Empties the lines only.
  void ClearLines();
  // Writes the lines to `fileName`, one per line, replacing the file. Does
  // nothing for an empty name. Returns false when the file cannot be written.
  bool SaveLogToFile(const std::string& fileName) const;

  // A copy of the lines, oldest first.
  std::vector<std::string> LogLines() const;
  int LineCount() const;
  std::string Line(int index) const;  // empty when out of range

  int GetMaxLogItemCount() const;
  void SetMaxLogItemCount(int n);
  std::string GetOutputFileName() const;
  void SetOutputFileName(const std::string& s);
  bool GetActive() const;
  void SetActive(bool b);
  int GetDumpMod() const;
  void SetDumpMod(int n);

 private:
  mutable std::mutex lock_;
  std::deque<std::string> lines_;
  std::vector<std::pair<std::string, std::string>> monitors_;
  std::pair<int32_t, int32_t> trace_[kTraceSlots] = {};
  int trace_index_ = 0;
  std::string output_file_name_;
  int max_log_item_count_ = 500;
  bool active_ = false;
  int dump_mod_ = 0;
};

// The process's one logger, created on first use and destroyed at exit.
QEL_API TDBLogger& GDBLogger();

}  // namespace qel
