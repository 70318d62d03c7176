// qeltablestress: several processes on one table through TQelTable.
//
// W writer processes each append K records (every Post its own implicit
// write, no transaction) into one table with a unique index (ixID) and a
// non-unique one (ixGrp), while R reader processes scroll it along both
// indexes and walk a filter on it. Afterwards the parent checks:
//   (1) the table holds exactly W*K records, the IDs 0 .. W*K-1;
//   (2) every index (ixID, ixGrp) walks those same
//       records, in its key order, forwards and backwards;
//   (3) no process saw an error other than a lock wait: a lock timeout
//       (10249) is retried and counted, anything else fails the run;
//   (4) CheckDatabase reports nothing.
// It prints the wall time, the lock retry pauses and the retried lock
// timeouts of all processes, and exits 0 only when every check holds.
//
//   qeltablestress [--writers W] [--records K] [--readers R] [--dir D]
//
// Defaults: 8 writers x 10000 records, 2 readers, a fresh temporary folder
// (removed afterwards unless --dir is given). Children are this program
// started again with --role (real processes, no fork of engine state).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "qelengine.h"
#include "storage/qellockmgrunit.h"

extern char** environ;

using namespace qel;

namespace {

constexpr int kGroups = 97;

struct Options {
  int writers = 8;
  int records = 10000;
  int readers = 2;
  std::string dir;
  std::string role;  // "", "writer" or "reader"
  int index = 0;
};

std::string DbPath(const Options& o) {
  return o.dir + "/stress.qel";
}
std::string DonePath(const Options& o) {
  return o.dir + "/writers.done";
}
std::string StatsPath(const Options& o, const std::string& role, int i) {
  return o.dir + "/" + role + std::to_string(i) + ".stats";
}

void Connect(TQelDataBase& db, const Options& o) {
  db.SetDataBaseName(DbPath(o));
  db.SetLockRetryMaximum(2000);
  db.SetLockRetryInterval(2);
  db.Open();
}

void OpenTable(TQelTable& t, TQelDataBase& db) {
  t.SetDataBase(&db);
  t.SetTableName("stress");
  t.Open();
}

bool IsLockTimeout(const EQelDatabaseError& e) {
  return e.GetErrorCode() == kErrLockTimeout;
}

// Retries `step` while it fails with a lock timeout; counts the retries.
void WithLockRetries(long& timeouts, const std::function<void()>& step) {
  for (;;) {
    try {
      step();
      return;
    } catch (const EQelDatabaseError& e) {
      if (!IsLockTimeout(e)) throw;
      ++timeouts;
    }
  }
}

void WriteStats(const Options& o, long passes, long timeouts) {
  std::ofstream out(StatsPath(o, o.role, o.index));
  out << passes << " " << timeouts << " " << QelLockRetryPauses() << "\n";
}

int RunWriter(const Options& o) {
  TQelDataBase db;
  Connect(db, o);
  TQelTable t;
  OpenTable(t, db);
  long timeouts = 0;
  for (int s = 0; s < o.records; ++s) {
    const int id = s * o.writers + o.index;
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("Grp")->SetAsInteger(id % kGroups);
    t.FieldByName("Name")->SetAsString("w" + std::to_string(o.index) + "-" + std::to_string(s));
    // A failed post keeps the insert state: posting again is the retry.
    WithLockRetries(timeouts, [&] { t.Post(); });
  }
  t.Close();
  db.Close();
  WriteStats(o, o.records, timeouts);
  return 0;
}

void Fail(const std::string& who, const std::string& what) {
  std::fprintf(stderr, "qeltablestress: %s: %s\n", who.c_str(), what.c_str());
  std::exit(2);
}

// One pass of a reader: both indexes scrolled forwards (keys in order),
// then a filter walked (every record passes it).
void ReaderPass(TQelTable& t, const std::string& who, int pass) {
  t.SetFiltered(false);
  t.SetIndexName("ixID");
  int last = -1;
  for (t.First(); !t.GetEOF(); t.Next()) {
    const int id = t.FieldByName("ID")->GetAsInteger();
    if (id <= last) Fail(who, "ixID out of order: " + std::to_string(id) + " after " + std::to_string(last));
    last = id;
  }
  t.SetIndexName("ixGrp");
  int lastGrp = -1;
  for (t.First(); !t.GetEOF(); t.Next()) {
    const int grp = t.FieldByName("Grp")->GetAsInteger();
    if (grp < lastGrp) Fail(who, "ixGrp out of order");
    lastGrp = grp;
  }
  const int group = pass % kGroups;
  t.SetFilterText("Grp = " + std::to_string(group));
  t.SetFiltered(true);
  for (t.First(); !t.GetEOF(); t.Next()) {
    if (t.FieldByName("Grp")->GetAsInteger() != group) Fail(who, "a filtered record fails the filter");
  }
  t.SetFiltered(false);
}

int RunReader(const Options& o) {
  const std::string who = "reader " + std::to_string(o.index);
  TQelDataBase db;
  Connect(db, o);
  TQelTable t;
  OpenTable(t, db);
  long timeouts = 0, passes = 0;
  bool last = false;
  while (!last) {
    last = std::filesystem::exists(DonePath(o));  // one full pass after the writers end
    try {
      ReaderPass(t, who, static_cast<int>(passes));
      ++passes;
    } catch (const EQelDatabaseError& e) {
      if (!IsLockTimeout(e)) throw;
      ++timeouts;
      last = false;
      if (t.GetState() != dsBrowse) t.Cancel();
    }
  }
  t.Close();
  db.Close();
  WriteStats(o, passes, timeouts);
  return 0;
}

pid_t Spawn(const Options& o, const std::string& role, int index) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self,
                                   "--role",
                                   role,
                                   "--index",
                                   std::to_string(index),
                                   "--writers",
                                   std::to_string(o.writers),
                                   "--records",
                                   std::to_string(o.records),
                                   "--dir",
                                   o.dir};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    Fail("parent", "spawn failed");
  return pid;
}

bool WaitAll(const std::vector<pid_t>& pids) {
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
  }
  return ok;
}

void CreateStressTable(const Options& o) {
  TQelDataBase db;
  db.SetDataBaseName(DbPath(o));
  db.CreateDatabase();
  db.Open();
  TQelTable t;
  t.SetDataBase(&db);
  t.SetTableName("stress");
  t.FieldDefs().Add("ID", ftInteger, 0, true);
  t.FieldDefs().Add("Grp", ftInteger);
  t.FieldDefs().Add("Name", ftString, 20);
  t.IndexDefs().Add("ixID", "ID", {ixUnique});
  t.IndexDefs().Add("ixGrp", "Grp", {});
  t.CreateTable();
  db.Close();
}

// Check (2) for one index: the IDs walked forwards and backwards, keys in order.
std::vector<int> WalkIndex(TQelTable& t, const std::string& index, std::string& problem) {
  t.SetIndexName(index);
  std::vector<int> forward, backward;
  int lastGrp = -1, lastId = -1;
  for (t.First(); !t.GetEOF(); t.Next()) {
    const int id = t.FieldByName("ID")->GetAsInteger();
    const int grp = t.FieldByName("Grp")->GetAsInteger();
    if (index == "ixID" && id <= lastId) problem = "ixID out of order";
    if (index == "ixGrp" && grp < lastGrp) problem = "ixGrp out of order";
    lastId = id;
    lastGrp = grp;
    forward.push_back(id);
  }
  for (t.Last(); !t.GetBOF(); t.Prior()) backward.push_back(t.FieldByName("ID")->GetAsInteger());
  std::reverse(backward.begin(), backward.end());
  if (backward != forward) problem = index + ": backwards walk differs from forwards";
  std::sort(forward.begin(), forward.end());
  return forward;
}

int RunParent(Options o) {
  const bool ownDir = o.dir.empty();
  if (ownDir) {
    std::string name = std::filesystem::temp_directory_path().string() + "/qelstressXXXXXX";
    if (!::mkdtemp(name.data())) Fail("parent", "cannot create a temporary folder");
    o.dir = name;
  } else {
    std::filesystem::create_directories(o.dir);
    std::filesystem::remove(DonePath(o));
  }
  CreateStressTable(o);

  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> writers, readers;
  for (int i = 0; i < o.readers; ++i) readers.push_back(Spawn(o, "reader", i));
  for (int i = 0; i < o.writers; ++i) writers.push_back(Spawn(o, "writer", i));
  bool ok = WaitAll(writers);
  const double writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ofstream(DonePath(o)) << "done\n";
  ok = WaitAll(readers) && ok;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  long timeouts = 0, pauses = 0, passes = 0;
  auto collect = [&](const std::string& role, int n) {
    for (int i = 0; i < n; ++i) {
      std::ifstream in(StatsPath(o, role, i));
      long p = 0, t = 0, q = 0;
      if (!(in >> p >> t >> q)) {
        std::fprintf(stderr, "qeltablestress: %s %d left no figures\n", role.c_str(), i);
        ok = false;
      }
      if (role == "reader") passes += p;
      timeouts += t;
      pauses += q;
    }
  };
  collect("writer", o.writers);
  collect("reader", o.readers);

  const long expected = static_cast<long>(o.writers) * o.records;
  std::string problem;
  long count = 0;
  TCheckFindings findings;
  {
    TQelDataBase db;
    Connect(db, o);
    TQelTable t;
    OpenTable(t, db);
    count = t.GetRecordCount();
    std::vector<int> all(static_cast<size_t>(expected));
    for (long i = 0; i < expected; ++i) all[static_cast<size_t>(i)] = static_cast<int>(i);
    for (const char* index : {"ixID", "ixGrp"}) {
      if (WalkIndex(t, index, problem) != all)
        problem = std::string("index '") + index + "' walks other records";
    }
    t.Close();
    findings = db.CheckDatabase();
    db.Close();
  }
  std::printf("%d writers x %d records, %d readers: %.2f s (writers done after %.2f s, %.0f appends/s)\n",
              o.writers, o.records, o.readers, seconds, writeSeconds, expected / writeSeconds);
  std::printf("records %ld (expected %ld), reader passes %ld\n", count, expected, passes);
  std::printf("lock retry pauses %ld, lock timeouts retried %ld, other errors %s\n", pauses, timeouts,
              ok ? "none" : "SEE ABOVE");
  std::printf("index walks: %s\n", problem.empty() ? "all equal and in order" : problem.c_str());
  std::printf("integrity check: %s\n", findings.empty() ? "no findings" : "FINDINGS");
  for (const TCheckFinding& f : findings) std::printf("  %u: %s\n", f.Address, f.Text.c_str());
  ok = ok && count == expected && problem.empty() && findings.empty();
  if (ownDir) {
    std::error_code ec;
    std::filesystem::remove_all(o.dir, ec);
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--writers") {
      o.writers = std::atoi(value.c_str());
    } else if (key == "--records") {
      o.records = std::atoi(value.c_str());
    } else if (key == "--readers") {
      o.readers = std::atoi(value.c_str());
    } else if (key == "--dir") {
      o.dir = value;
    } else if (key == "--role") {
      o.role = value;
    } else if (key == "--index") {
      o.index = std::atoi(value.c_str());
    } else {
      std::fprintf(stderr, "usage: qeltablestress [--writers W] [--records K] [--readers R] [--dir D]\n");
      return 64;
    }
  }
  if (o.writers < 1 || o.records < 1 || o.readers < 0) {
    std::fprintf(stderr, "qeltablestress: writers and records must be at least 1\n");
    return 64;
  }
  try {
    if (o.role == "writer") return RunWriter(o);
    if (o.role == "reader") return RunReader(o);
    return RunParent(o);
  } catch (const EQelDatabaseError& e) {
    Fail(o.role.empty() ? "parent" : o.role + " " + std::to_string(o.index), e.what());
  } catch (const std::exception& e) {
    Fail(o.role.empty() ? "parent" : o.role + " " + std::to_string(o.index), e.what());
  }
  return 2;
}
