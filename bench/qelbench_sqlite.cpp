// The SQLite side: table t(k, s TEXT, f REAL) keyed on k either by a unique
// index on a rowid table or as INTEGER PRIMARY KEY (and an index on s for the
// two-index case), in the journal mode and synchronous setting of the
// configuration, with the page cache of the budget; prepared statements, one
// transaction per timed part.
#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "qelbench.h"

namespace qelbench {
namespace {

// Wraps one connection. Failures throw runtime_error carrying SQLite's own message.
class Db {
 public:
  explicit Db(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("open");
  }
  // Each Stmt is declared after its Db and in an inner scope, so it is finalized before the
  // connection is closed.
  ~Db() { sqlite3_close(db_); }
  // The error text is allocated by SQLite, so it is copied before sqlite3_free. The thrown message
  // names the failing SQL.
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(std::string("sqlite: ") + sql + ": " + msg);
    }
  }
  // A length of −1 makes SQLite read the SQL up to its NUL.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) Fail(sql);
    return st;
  }
  // Being [[noreturn]] lets Prepare return st with no further check on the failure path.
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("sqlite: ") + what + ": " + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
};

class Stmt {
 public:
  Stmt(Db& db, const char* sql) : st_(db.Prepare(sql)) {}
  ~Stmt() { sqlite3_finalize(st_); }
  sqlite3_stmt* get() const { return st_; }

 private:
  sqlite3_stmt* st_;
};

void Configure(Db& db, const RunSettings& rs) {
  const std::string cache = "PRAGMA cache_size=-" + std::to_string(rs.cacheBytes / 1024);
  db.Exec(cache.c_str());
  if (rs.sqlite->journalMode) db.Exec((std::string("PRAGMA journal_mode=") + rs.sqlite->journalMode).c_str());
  if (rs.sqlite->synchronous) db.Exec((std::string("PRAGMA synchronous=") + rs.sqlite->synchronous).c_str());
}

// With integerPrimaryKey, k becomes the rowid and there is no t_k index. That is why the queries
// below name t_k only when ipk is false.
void CreateSchema(Db& db, const RunSettings& rs, bool stringIndex) {
  if (rs.sqlite->integerPrimaryKey) {
    db.Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, s TEXT, f REAL)");
  } else {
    db.Exec("CREATE TABLE t(k INTEGER, s TEXT, f REAL)");
    db.Exec("CREATE UNIQUE INDEX t_k ON t(k)");
  }
  if (stringIndex) db.Exec("CREATE INDEX t_s ON t(s)");
}

// SQLITE_STATIC means SQLite does not copy the text, which holds because each record's string
// outlives its step. Reset after each row lets the statement run again with new bindings.
void InsertAll(Db& db, const BenchData& data) {
  Stmt ins(db, "INSERT INTO t(k, s, f) VALUES (?, ?, ?)");
  for (const BenchRecord& r : data.records) {
    sqlite3_bind_int(ins.get(), 1, r.key);
    sqlite3_bind_text(ins.get(), 2, r.text.data(), static_cast<int>(r.text.size()), SQLITE_STATIC);
    sqlite3_bind_double(ins.get(), 3, r.value);
    if (sqlite3_step(ins.get()) != SQLITE_DONE) db.Fail("insert");
    sqlite3_reset(ins.get());
  }
}

class SqliteBench : public BenchEngine {
 public:
  // AppendPost is timed here as plain INSERTs. The read cases fill the table untimed, close the
  // connection and reopen it, so the timed part starts with an empty page cache.
  CaseResult Run(BenchCase c, const BenchData& data, const std::string& dir, const RunSettings& rs) override {
    const bool ipk = rs.sqlite->integerPrimaryKey;
    std::string path = dir + "/sqlite.db";
    std::remove(path.c_str());
    CaseResult res;
    if (c == BenchCase::InsertIntIndex || c == BenchCase::InsertTwoIndexes || c == BenchCase::AppendPost) {
      Db db(path);
      Configure(db, rs);
      CreateSchema(db, rs, c == BenchCase::InsertTwoIndexes);
      const double t0 = TimedPartStart();
      db.Exec("BEGIN");
      InsertAll(db, data);
      db.Exec("COMMIT");
      res.seconds = TimedPartEnd(t0);
      res.check = static_cast<double>(data.records.size());
      return res;
    }
    {
      Db db(path);
      Configure(db, rs);
      CreateSchema(db, rs, false);
      db.Exec("BEGIN");
      InsertAll(db, data);
      db.Exec("COMMIT");
    }
    Db db(path);
    // The settings are applied again because cache_size and synchronous belong to the connection,
    // not the file.
    Configure(db, rs);
    const double t0 = TimedPartStart();
    db.Exec("BEGIN");
    switch (c) {
      case BenchCase::LookupPoint:
      // Both lookup cases share one query. The check is f plus the byte length of s, which must
      // match the Qel side.
      case BenchCase::FindKeyPoint: {
        Stmt q(db, "SELECT s, f FROM t WHERE k = ?");
        for (int32_t k : data.lookupKeys) {
          sqlite3_bind_int(q.get(), 1, k);
          if (sqlite3_step(q.get()) != SQLITE_ROW) db.Fail("lookup");
          res.check += sqlite3_column_double(q.get(), 1) + sqlite3_column_bytes(q.get(), 0);
          sqlite3_reset(q.get());
        }
        break;
      }
      case BenchCase::ScanOrdered: {
        // INDEXED BY forces the walk through t_k. With ipk, ORDER BY k follows the rowid order of
        // the table itself.
        Stmt q(db, ipk ? "SELECT f FROM t ORDER BY k" : "SELECT f FROM t INDEXED BY t_k ORDER BY k");
        while (sqlite3_step(q.get()) == SQLITE_ROW) res.check += sqlite3_column_double(q.get(), 0);
        break;
      }
      case BenchCase::ScanRange: {
        // The half-open range [s, s + kRangeLength) matches the Qel loop, which stops at the first
        // key ≥ s + kRangeLength.
        Stmt q(db, ipk ? "SELECT f FROM t WHERE k >= ? AND k < ? ORDER BY k"
                       : "SELECT f FROM t INDEXED BY t_k WHERE k >= ? AND k < ? ORDER BY k");
        for (int32_t s : data.rangeStarts) {
          sqlite3_bind_int(q.get(), 1, s);
          sqlite3_bind_int(q.get(), 2, s + kRangeLength);
          while (sqlite3_step(q.get()) == SQLITE_ROW) res.check += sqlite3_column_double(q.get(), 0);
          sqlite3_reset(q.get());
        }
        break;
      }
      case BenchCase::NavigateNext: {
        Stmt q(db, ipk ? "SELECT k, f FROM t ORDER BY k" : "SELECT k, f FROM t INDEXED BY t_k ORDER BY k");
        while (sqlite3_step(q.get()) == SQLITE_ROW)
          res.check += sqlite3_column_int(q.get(), 0) + sqlite3_column_double(q.get(), 1);
        break;
      }
      case BenchCase::FilterIndexed: {
        const int n = static_cast<int>(data.records.size());
        Stmt q(db, ipk ? "SELECT f FROM t WHERE k BETWEEN ? AND ? ORDER BY k"
                       : "SELECT f FROM t INDEXED BY t_k WHERE k BETWEEN ? AND ? ORDER BY k");
        // With 200000 records this binds 66666 and 68665, which is 2000 keys, both bounds
        // included.
        sqlite3_bind_int(q.get(), 1, FilterLow(n));
        sqlite3_bind_int(q.get(), 2, FilterHigh(n));
        while (sqlite3_step(q.get()) == SQLITE_ROW) res.check += sqlite3_column_double(q.get(), 0);
        break;
      }
      case BenchCase::DeleteFifth: {
        Stmt q(db, "DELETE FROM t WHERE k = ?");
        for (int32_t k : data.deleteKeys) {
          sqlite3_bind_int(q.get(), 1, k);
          if (sqlite3_step(q.get()) != SQLITE_DONE) db.Fail("delete");
          // sqlite3_changes gives the rows removed by this DELETE: 1 for a found key, 0 otherwise,
          // so the sum counts deletions.
          res.check += sqlite3_changes(sqlite3_db_handle(q.get()));
          sqlite3_reset(q.get());
        }
        break;
      }
      default:
        break;
    }
    db.Exec("COMMIT");
    res.seconds = TimedPartEnd(t0);
    return res;
  }
};

}  // namespace

// Each of the four configurations runs in every round, and the fastest counts per case and budget.
// The WAL ones pair WAL with synchronous NORMAL, and the ipk ones make k the rowid.
const std::vector<SqliteConfig>& SqliteConfigs() {
  static const std::vector<SqliteConfig> configs = {
      // Every configuration journals, as Qel does.
      {"default", nullptr, nullptr, false},
      {"wal", "WAL", "NORMAL", false},
      {"ipk", nullptr, nullptr, true},
      {"ipk+wal", "WAL", "NORMAL", true},
  };
  return configs;
}

// Returns one static instance shared by every run; it keeps no state between calls.
BenchEngine* SqliteEngine() {
  static SqliteBench engine;
  return &engine;
}

}  // namespace qelbench
