// qelbench [--size N | --quick] [--rounds R] [--case NAME] [--budget small|large]
//          [--engine qel|sqlite]
//
// Runs every case (or the one named) at two page-cache budgets on this engine
// and on SQLite and prints one line per case and budget:
//   <case>@<budget> qel=<s> sqlite=<s> ratio=<qel/sqlite> sqlite-config=<name>
//       qel-rss-mb=<n> sqlite-rss-mb=<n>
// then
//   geomean ratio=<geometric mean of the ratios>
//
// Budgets: `small` gives both engines a page cache of kSmallCacheBytes,
// `large` one that holds the whole file (LargeCacheBytes). Seconds are the
// CPU time of the calling thread over the timed part. Every run is a child
// process of its own (fresh heap, its own peak memory); the runs alternate
// between Qel and each SQLite configuration, `reps` rounds (5 with --quick,
// 3 otherwise, R with --rounds), and the best time of each counts. SQLite's time is that of its
// fastest configuration for the case and budget (SqliteConfigs). rss-mb is the
// peak resident memory a run added to the process (set-up included), the
// largest over the runs of that engine or configuration.
//
// --size N runs on N records (default 200,000; --quick 20,000). With
// --engine only that engine runs, in this process (for profilers), in its
// first or only configuration, and prints `<case>@<budget> <engine>=<s>`.
// A case whose engines disagree on the check value is reported on stderr and
// makes the exit code 1.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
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
    {BenchCase::AppendPost, "append-post"},
    {BenchCase::FindKeyPoint, "findkey-point"},
    {BenchCase::NavigateNext, "navigate-next"},
    {BenchCase::FilterIndexed, "filter-indexed"},
};

// A few MB, the same for both engines (SQLite's own default is about 2 MB).
constexpr std::uint64_t kSmallCacheBytes = 2u << 20;

// Enough for the whole file of the largest case (two indexes: about 150 bytes
// per record) with room to spare.
std::uint64_t LargeCacheBytes(int records) {
  return std::max<std::uint64_t>(16u << 20, std::uint64_t(records) * 320);
}

std::string FreshDir() {
  char tmpl[] = "/tmp/qelbench.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

CaseResult RunHere(BenchEngine* engine, BenchCase c, const BenchData& data, const RunSettings& rs) {
  std::string dir = FreshDir();
  CaseResult r;
  try {
    r = engine->Run(c, data, dir, rs);
  } catch (...) {
    std::filesystem::remove_all(dir);
    throw;
  }
  std::filesystem::remove_all(dir);
  return r;
}

// kB of a "Name:   n kB" line of /proc/self/status, 0 when absent.
double StatusKb(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(name);
  while (std::getline(in, line)) {
    if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':')
      return std::atof(line.c_str() + n + 1);
  }
  return 0;
}

struct ChildReport {
  CaseResult result;
  char error[240];
};

bool WriteAll(int fd, const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = write(fd, c, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Runs one case in a child process; its peak memory counts from the child's
// start (the shared generated data excluded).
CaseResult RunIsolated(BenchEngine* engine, BenchCase c, const BenchData& data, const RunSettings& rs) {
  std::fflush(nullptr);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    ChildReport rep{};
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";  // the peak (VmHWM) restarts from the current size
    }
    const double base = StatusKb("VmRSS");
    try {
      rep.result = RunHere(engine, c, data, rs);
      rep.result.rssMb = std::max(0.0, StatusKb("VmHWM") - base) / 1024.0;
    } catch (const std::exception& e) {
      std::snprintf(rep.error, sizeof rep.error, "%s", e.what());
    }
    _exit(WriteAll(fds[1], &rep, sizeof rep) ? 0 : 3);
  }
  close(fds[1]);
  ChildReport rep{};
  std::size_t got = 0;
  while (got < sizeof rep) {
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(&rep) + got, sizeof rep - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof rep || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("benchmark child process failed");
  if (rep.error[0] != 0) throw std::runtime_error(rep.error);
  return rep.result;
}

// Best time and largest memory over the runs of one engine or configuration.
struct Best {
  CaseResult best;
  double rssMb = 0;
  bool any = false;
  void Add(const CaseResult& r) {
    rssMb = std::max(rssMb, r.rssMb);
    if (!any || (r.seconds >= 0 && r.seconds < best.seconds)) best = r;
    any = true;
  }
};

bool Differ(double a, double b) {
  return std::fabs(a - b) > 1e-6 * (1 + std::fabs(b));
}

}  // namespace

int main(int argc, char** argv) {
  int count = 200000;
  int reps = 3;
  std::string only, engineOnly, budgetOnly;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      count = 20000;
      reps = 5;
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--engine") == 0 && i + 1 < argc) {
      engineOnly = argv[++i];
    } else if (std::strcmp(argv[i], "--budget") == 0 && i + 1 < argc) {
      budgetOnly = argv[++i];
    } else {
      count = 0;
      break;
    }
  }
  const bool badEngine = !engineOnly.empty() && engineOnly != "qel" && engineOnly != "sqlite";
  const bool badBudget = !budgetOnly.empty() && budgetOnly != "small" && budgetOnly != "large";
  if (count < kRangeLength || reps < 1 || badEngine || badBudget) {
    std::fprintf(stderr,
                 "usage: qelbench [--size N | --quick] [--rounds R] [--case NAME] [--budget small|large] "
                 "[--engine qel|sqlite]\n  N >= %d, R >= 1\n",
                 kRangeLength);
    return 2;
  }
  const struct {
    const char* name;
    std::uint64_t bytes;
  } budgets[] = {{"small", kSmallCacheBytes}, {"large", LargeCacheBytes(count)}};

  int rc = 0;
  try {
    BenchData data = MakeBenchData(count);
    double logSum = 0;
    int ratios = 0;
    for (const CaseInfo& ci : kCases) {
      if (!only.empty() && only != ci.name) continue;
      for (const auto& budget : budgets) {
        if (!budgetOnly.empty() && budgetOnly != budget.name) continue;
        RunSettings rs;
        rs.cacheBytes = budget.bytes;
        rs.sqlite = &SqliteConfigs().front();
        if (!engineOnly.empty()) {
          const CaseResult r =
              RunHere(engineOnly == "sqlite" ? SqliteEngine() : QelEngine(), ci.id, data, rs);
          std::printf("%s@%s %s=%.4f\n", ci.name, budget.name, engineOnly.c_str(), r.seconds);
          std::fflush(stdout);
          continue;
        }
        Best qel;
        std::vector<Best> sqlite(SqliteConfigs().size());
        for (int r = 0; r < reps; ++r) {
          qel.Add(RunIsolated(QelEngine(), ci.id, data, rs));
          for (std::size_t k = 0; k < sqlite.size(); ++k) {
            rs.sqlite = &SqliteConfigs()[k];
            sqlite[k].Add(RunIsolated(SqliteEngine(), ci.id, data, rs));
          }
        }
        std::size_t strongest = 0;
        for (std::size_t k = 0; k < sqlite.size(); ++k) {
          if (sqlite[k].best.seconds < sqlite[strongest].best.seconds) strongest = k;
          if (qel.best.seconds >= 0 && Differ(qel.best.check, sqlite[k].best.check)) {
            std::fprintf(stderr, "%s@%s: check values differ: qel %.6f sqlite(%s) %.6f\n", ci.name,
                         budget.name, qel.best.check, SqliteConfigs()[k].name, sqlite[k].best.check);
            rc = 1;
          }
        }
        const Best& s = sqlite[strongest];
        if (qel.best.seconds < 0) {
          std::printf(
              "%s@%s qel=n/a sqlite=%.4f ratio=n/a sqlite-config=%s qel-rss-mb=n/a sqlite-rss-mb=%.1f\n",
              ci.name, budget.name, s.best.seconds, SqliteConfigs()[strongest].name, s.rssMb);
        } else {
          const double ratio = qel.best.seconds / s.best.seconds;
          std::printf(
              "%s@%s qel=%.4f sqlite=%.4f ratio=%.3f sqlite-config=%s qel-rss-mb=%.1f sqlite-rss-mb=%.1f\n",
              ci.name, budget.name, qel.best.seconds, s.best.seconds, ratio, SqliteConfigs()[strongest].name,
              qel.rssMb, s.rssMb);
          logSum += std::log(ratio);
          ++ratios;
        }
        std::fflush(stdout);
      }
    }
    if (engineOnly.empty()) {
      if (ratios > 0) {
        std::printf("geomean ratio=%.3f\n", std::exp(logSum / ratios));
      } else {
        std::printf("geomean ratio=n/a\n");
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qelbench: %s\n", e.what());
    return 1;
  }
  return rc;
}
