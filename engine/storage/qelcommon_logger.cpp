// The engine log: a capped list of lines behind one lock, its monitors, and saving
// it as a file through the operating-system layer.
#include "storage/qelcommon_logger.h"

#include "platform/os/osfile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"

namespace qel {

TDBLogger::TDBLogger() = default;

TDBLogger::~TDBLogger() {
  // Errors are swallowed because a destructor must not throw; GDBLogger's static instance is
  // destroyed at process exit.
  try {
    if (!output_file_name_.empty()) SaveLogToFile(output_file_name_);
  } catch (...) {
  }
}

void TDBLogger::LogItem(const std::string& name, const std::string& msg) {
  try {
    // Formats before taking the lock, so time formatting does not hold other threads back.
    std::string line = Format("%10s; %30s : %s", {DateTimeToStr(Now()), name, msg});
    std::lock_guard<std::mutex> g(lock_);
    if (max_log_item_count_ > 0 && static_cast<int>(lines_.size()) > max_log_item_count_) lines_.pop_front();
    lines_.push_back(std::move(line));
  } catch (...) {
    // Logging never fails its caller.
  }
}

void TDBLogger::NamedMonitorDelta(const std::string& name, int delta) {
  try {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [n, v] : monitors_) {
      // Updates the first counter whose name SameText accepts; only when none does is a new one
      // appended. For example, value "7" with delta 3 becomes "10".
      if (SameText(n, name)) {
        v = IntToStr(StrToIntDef(v, 0) + delta);
        return;
      }
    }
    monitors_.emplace_back(name, IntToStr(delta));
  } catch (...) {
  }
}

void TDBLogger::NamedMonitorReset(const std::string& name, int value) {
  try {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [n, v] : monitors_) {
      if (SameText(n, name)) {
        v = IntToStr(value);
        return;
      }
    }
    monitors_.emplace_back(name, IntToStr(value));
  } catch (...) {
  }
}

std::string TDBLogger::MonitorValue(const std::string& name) const {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& [n, v] : monitors_)
    if (SameText(n, name)) return v;
  return {};
}

std::vector<std::string> TDBLogger::Monitors() const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<std::string> out;
  for (const auto& [n, v] : monitors_) out.push_back(n + "=" + v);
  return out;
}

void TDBLogger::AddLogTraceItem(int caller, int event) {
  std::lock_guard<std::mutex> g(lock_);
  // Wraps before writing, so trace_index_ ranges over 0..kTraceSlots and always names the next
  // slot to fill.
  if (trace_index_ >= kTraceSlots) trace_index_ = 0;
  trace_[trace_index_] = {caller, event};
  ++trace_index_;
}

void TDBLogger::ClearLogTrace() {
  std::lock_guard<std::mutex> g(lock_);
  for (auto& t : trace_) t = {0, 0};
  trace_index_ = 0;
}

void TDBLogger::DumpTraceToLog() {
  std::lock_guard<std::mutex> g(lock_);
  // Appends directly without LogItem's trim, always adding kTraceSlots + 1 lines.
  lines_.emplace_back("TraceLog");
  auto dump = [&](int slot) {
    lines_.push_back(Format("Caller %d  Event %d", {trace_[slot].first, trace_[slot].second}));
  };
  // Starts at trace_index_, the oldest slot once the ring has wrapped; before that, the untouched
  // {0, 0} slots come out first.
  for (int i = trace_index_; i < kTraceSlots; ++i) dump(i);
  for (int i = 0; i < trace_index_; ++i) dump(i);
}

void TDBLogger::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  lines_.clear();
  monitors_.clear();
}

void TDBLogger::ClearLines() {
  std::lock_guard<std::mutex> g(lock_);
  lines_.clear();
}

bool TDBLogger::SaveLogToFile(const std::string& fileName) const {
  if (fileName.empty()) return true;
  std::string text;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Builds the text under the lock, then writes the file after releasing it, so file I/O never
    // blocks logging threads.
    for (const auto& l : lines_) text += l + "\r\n";
  }
  os::File out;
  if (!out.Create(fileName, os::Share::Shared, os::CreateMode::Truncate)) return false;
  const bool written = out.WriteAt(text.data(), text.size(), 0);
  // Close is called even when the write failed; both must succeed for true.
  return out.Close() && written;
}

std::vector<std::string> TDBLogger::LogLines() const {
  std::lock_guard<std::mutex> g(lock_);
  return {lines_.begin(), lines_.end()};
}

int TDBLogger::LineCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(lines_.size());
}

std::string TDBLogger::Line(int index) const {
  std::lock_guard<std::mutex> g(lock_);
  if (index < 0 || index >= static_cast<int>(lines_.size())) return {};
  return lines_[static_cast<size_t>(index)];
}

int TDBLogger::GetMaxLogItemCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return max_log_item_count_;
}

void TDBLogger::SetMaxLogItemCount(int n) {
  std::lock_guard<std::mutex> g(lock_);
  max_log_item_count_ = n;
  if (n > 0 && static_cast<int>(lines_.size()) > n) {
    // Drops one more than the excess: 5 lines with n = 3 gives drop = 3, leaving 2.
    const size_t drop = lines_.size() - static_cast<size_t>(n) + 1;
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

std::string TDBLogger::GetOutputFileName() const {
  std::lock_guard<std::mutex> g(lock_);
  return output_file_name_;
}
void TDBLogger::SetOutputFileName(const std::string& s) {
  std::lock_guard<std::mutex> g(lock_);
  output_file_name_ = s;
}
bool TDBLogger::GetActive() const {
  std::lock_guard<std::mutex> g(lock_);
  return active_;
}
void TDBLogger::SetActive(bool b) {
  std::lock_guard<std::mutex> g(lock_);
  active_ = b;
}
int TDBLogger::GetDumpMod() const {
  std::lock_guard<std::mutex> g(lock_);
  return dump_mod_;
}
void TDBLogger::SetDumpMod(int n) {
  std::lock_guard<std::mutex> g(lock_);
  dump_mod_ = n;
}

TDBLogger& GDBLogger() {
  // The function-local static is initialised once, thread-safely, on first call.
  static TDBLogger logger;
  return logger;
}

}  // namespace qel
