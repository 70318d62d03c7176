// The SQLite side: a rowid table t(k INTEGER, s TEXT, f REAL) with a unique
// index on k (and an index on s for the two-index case), default journal mode
// and synchronous setting, prepared statements, one transaction per case.
#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "qelbench.h"

namespace qelbench {
namespace {

class Db {
 public:
  explicit Db(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("open");
  }
  ~Db() { sqlite3_close(db_); }
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(std::string("sqlite: ") + sql + ": " + msg);
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) Fail(sql);
    return st;
  }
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

void CreateSchema(Db& db, bool stringIndex) {
  db.Exec("CREATE TABLE t(k INTEGER, s TEXT, f REAL)");
  db.Exec("CREATE UNIQUE INDEX t_k ON t(k)");
  if (stringIndex) db.Exec("CREATE INDEX t_s ON t(s)");
}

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
  CaseResult Run(BenchCase c, const BenchData& data, const std::string& dir) override {
    std::string path = dir + "/sqlite.db";
    std::remove(path.c_str());
    CaseResult res;
    if (c == BenchCase::InsertIntIndex || c == BenchCase::InsertTwoIndexes) {
      Db db(path);
      CreateSchema(db, c == BenchCase::InsertTwoIndexes);
      double t0 = NowSeconds();
      db.Exec("BEGIN");
      InsertAll(db, data);
      db.Exec("COMMIT");
      res.seconds = NowSeconds() - t0;
      res.check = static_cast<double>(data.records.size());
      return res;
    }
    {
      Db db(path);
      CreateSchema(db, false);
      db.Exec("BEGIN");
      InsertAll(db, data);
      db.Exec("COMMIT");
    }
    Db db(path);
    double t0 = NowSeconds();
    db.Exec("BEGIN");
    switch (c) {
      case BenchCase::LookupPoint: {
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
        Stmt q(db, "SELECT f FROM t INDEXED BY t_k ORDER BY k");
        while (sqlite3_step(q.get()) == SQLITE_ROW) res.check += sqlite3_column_double(q.get(), 0);
        break;
      }
      case BenchCase::ScanRange: {
        Stmt q(db, "SELECT f FROM t INDEXED BY t_k WHERE k >= ? AND k < ? ORDER BY k");
        for (int32_t s : data.rangeStarts) {
          sqlite3_bind_int(q.get(), 1, s);
          sqlite3_bind_int(q.get(), 2, s + kRangeLength);
          while (sqlite3_step(q.get()) == SQLITE_ROW) res.check += sqlite3_column_double(q.get(), 0);
          sqlite3_reset(q.get());
        }
        break;
      }
      case BenchCase::DeleteFifth: {
        Stmt q(db, "DELETE FROM t WHERE k = ?");
        for (int32_t k : data.deleteKeys) {
          sqlite3_bind_int(q.get(), 1, k);
          if (sqlite3_step(q.get()) != SQLITE_DONE) db.Fail("delete");
          res.check += sqlite3_changes(sqlite3_db_handle(q.get()));
          sqlite3_reset(q.get());
        }
        break;
      }
      default:
        break;
    }
    db.Exec("COMMIT");
    res.seconds = NowSeconds() - t0;
    return res;
  }
};

}  // namespace

BenchEngine* SqliteEngine() {
  static SqliteBench engine;
  return &engine;
}

}  // namespace qelbench
