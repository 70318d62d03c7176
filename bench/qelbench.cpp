// qelbench [--quick] [--case NAME] [--engine qel|sqlite]: runs every case (or
// the one named) on this engine and on SQLite (or only the one named, to
// profile it) and prints
//   <case-name> qel=<seconds> sqlite=<seconds> ratio=<qel/sqlite>
// per case, then
//   geomean ratio=<geometric mean of the ratios>
// --quick uses 20,000 records instead of 200,000. Each case runs several times
// on each engine, the two engines taking turns (5 times with --quick, 3
// otherwise); the best time of each engine counts, so that a moment of load
// on a shared machine does not decide a ratio. A case whose two engines
// disagree on the check value is reported on stderr and makes the exit code 1.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "qelbench.h"

using namespace qelbench;

namespace {

struct CaseInfo {
  BenchCase id;
  const char* name;
};

const CaseInfo kCases[] = {
    {BenchCase::InsertIntIndex, "insert-int-index"},
    {BenchCase::InsertTwoIndexes, "insert-two-indexes"},
    {BenchCase::LookupPoint, "lookup-point"},
    {BenchCase::ScanOrdered, "scan-ordered"},
    {BenchCase::ScanRange, "scan-range"},
    {BenchCase::DeleteFifth, "delete-fifth"},
};

std::string FreshDir() {
  char tmpl[] = "/tmp/qelbench.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

CaseResult RunOne(BenchEngine* engine, BenchCase c, const BenchData& data) {
  std::string dir = FreshDir();
  CaseResult r;
  try {
    r = engine->Run(c, data, dir);
  } catch (...) {
    std::filesystem::remove_all(dir);
    throw;
  }
  std::filesystem::remove_all(dir);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 200000;
  int reps = 3;
  std::string only, engineOnly;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      count = 20000;
      reps = 5;
    } else if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--engine") == 0 && i + 1 < argc) {
      engineOnly = argv[++i];
    } else {
      std::fprintf(stderr, "usage: qelbench [--quick] [--case NAME] [--engine qel|sqlite]\n");
      return 2;
    }
  }
  int rc = 0;
  try {
    BenchData data = MakeBenchData(count);
    double logSum = 0;
    int ratios = 0;
    for (const CaseInfo& ci : kCases) {
      if (!only.empty() && only != ci.name) continue;
      if (!engineOnly.empty()) {
        CaseResult r = RunOne(engineOnly == "sqlite" ? SqliteEngine() : QelEngine(), ci.id, data);
        std::printf("%s %s=%.4f\n", ci.name, engineOnly.c_str(), r.seconds);
        continue;
      }
      CaseResult q, s;
      for (int r = 0; r < reps; ++r) {
        const CaseResult qr = RunOne(QelEngine(), ci.id, data);
        const CaseResult sr = RunOne(SqliteEngine(), ci.id, data);
        if (r == 0 || (qr.seconds >= 0 && qr.seconds < q.seconds)) q = qr;
        if (r == 0 || sr.seconds < s.seconds) s = sr;
      }
      if (q.seconds < 0) {
        std::printf("%s qel=n/a sqlite=%.4f ratio=n/a\n", ci.name, s.seconds);
      } else {
        double ratio = q.seconds / s.seconds;
        std::printf("%s qel=%.4f sqlite=%.4f ratio=%.3f\n", ci.name, q.seconds, s.seconds, ratio);
        logSum += std::log(ratio);
        ++ratios;
        if (std::fabs(q.check - s.check) > 1e-6 * (1 + std::fabs(s.check))) {
          std::fprintf(stderr, "%s: check values differ: qel %.6f sqlite %.6f\n", ci.name, q.check, s.check);
          rc = 1;
        }
      }
      std::fflush(stdout);
    }
    if (ratios > 0) {
      std::printf("geomean ratio=%.3f\n", std::exp(logSum / ratios));
    } else {
      std::printf("geomean ratio=n/a\n");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qelbench: %s\n", e.what());
    return 1;
  }
  return rc;
}
