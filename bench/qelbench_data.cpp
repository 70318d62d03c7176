// qelbench: the thread CPU clock and the records of the workloads, made the same
// way for both engines.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "qelbench.h"

namespace qelbench {

// Reads the calling thread's CPU clock, so time spent in other threads is not counted; the result
// is whole seconds plus nanoseconds × 1e-9.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

namespace {
// Writes one command to the fifo named by QELBENCH_PERF_CTL. When the variable is unset or empty
// it does nothing, and when the fifo cannot be opened the command is dropped, so timing goes on
// without a profiler.
void TellProfiler(const char* command) {
  const char* fifo = std::getenv("QELBENCH_PERF_CTL");
  if (fifo == nullptr || *fifo == 0) return;
  if (FILE* ctl = std::fopen(fifo, "w")) {
    std::fputs(command, ctl);
    std::fclose(ctl);
  }
}
}  // namespace

// Profiling is switched on before the clock is read, so the fifo write is not counted in the timed
// seconds.
double TimedPartStart() {
  TellProfiler("enable\n");
  return CpuSeconds();
}

// The clock is read before profiling is switched off, which keeps the fifo write out of the
// measured seconds.
double TimedPartEnd(double start) {
  const double seconds = CpuSeconds() - start;
  TellProfiler("disable\n");
  return seconds;
}

// The fixed seed and the fixed order of draws give identical data on every call, so every child
// process and both engines see the same records. Reordering any draw changes every value drawn
// after it.
BenchData MakeBenchData(int count) {
  BenchData d;
  std::mt19937_64 rng(20261212);
  std::vector<int32_t> keys(count);
  for (int i = 0; i < count; ++i) keys[i] = i;
  std::shuffle(keys.begin(), keys.end(), rng);
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // sizeof counts the terminating NUL, so 63 − 2 = 61 gives indices 0..61, which are the 62
  // letters and digits.
  std::uniform_int_distribution<int> letter(0, sizeof(kAlphabet) - 2);
  std::uniform_real_distribution<double> real(-1000.0, 1000.0);
  d.records.resize(count);
  for (int i = 0; i < count; ++i) {
    BenchRecord& r = d.records[i];
    r.key = keys[i];
    r.text.resize(40);
    for (char& ch : r.text) ch = kAlphabet[letter(rng)];
    r.value = real(rng);
  }
  std::uniform_int_distribution<int32_t> anyKey(0, count - 1);
  d.lookupKeys.resize(count);
  for (int32_t& k : d.lookupKeys) k = anyKey(rng);
  // A start is at most count − kRangeLength, so each range of 100 keys fits: count 20000 gives
  // starts 0..19900. When count ≤ kRangeLength the only start is 0.
  std::uniform_int_distribution<int32_t> start(0, count > kRangeLength ? count - kRangeLength : 0);
  d.rangeStarts.resize(kRangeCount);
  for (int32_t& k : d.rangeStarts) k = start(rng);
  // Ascending multiples of 5: count 12 gives 0, 5, 10.
  for (int32_t k = 0; k < count; k += 5) d.deleteKeys.push_back(k);
  return d;
}

}  // namespace qelbench
