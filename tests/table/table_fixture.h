// A database in a temporary folder with helpers to define and fill tables
// through the table component.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/qelcommon_errors.h"
#include "support/error_code.h"
#include "table/qeltable.h"

namespace qel::test {

class TableDb {
 public:
  TableDb() {
    std::string name = std::filesystem::temp_directory_path().string() + "/qeltblXXXXXX";
    if (::mkdtemp(name.data())) dir_ = name;
    db_ = std::make_unique<TQelDataBase>();
    db_->SetDataBaseName(dir_ + "/t.qel");
    db_->CreateDatabase();
    db_->Open();
  }
  ~TableDb() {
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TQelDataBase& Db() { return *db_; }
  // The database file, for a second connection.
  std::string Path() const { return dir_ + "/t.qel"; }
  std::string Check() {
    std::string out;
    for (const auto& f : db_->CheckDatabase()) out += f.Text + "\n";
    return out;
  }

 private:
  std::string dir_;
  std::unique_ptr<TQelDataBase> db_;
};

inline int CodeOf(const std::function<void()>& f) {
  return testing::ErrorCodeOf(f);
}

}  // namespace qel::test
