// A secured database in a folder of its own, connections to it as any user,
// and the checks the security tests share.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "database/qeldatabase.h"
#include "platform/db/fielddefs.h"
#include "platform/db/fields.h"
#include "security/qelsecurity.h"
#include "storage/qelcommon_errors.h"
#include "support/error_code.h"
#include "table/qeltable.h"
#include "tables/qeltables_check.h"

namespace qel::sectest {

constexpr const char* kKey = "secret-master";

using testing::ErrorCodeOf;
inline int CodeOf(const std::function<void()>& f) {
  return ErrorCodeOf(f);
}

class SecuredDb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = std::filesystem::temp_directory_path().string() + "/qelsecXXXXXX";
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
    path_ = dir_ + "/s.qel";
    TQelDataBase db;
    db.SetDataBaseName(path_);
    db.SetEnforceSecurity(true);
    db.SetMasterKey(kKey);
    db.CreateDatabase();
  }
  // Every test ends with the integrity check of the file it leaves.
  void TearDown() override {
    if (!HasFatalFailure() && std::filesystem::exists(path_)) ExpectSound();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A database component for `user`; `adminPassword` is its setting.
  std::unique_ptr<TQelDataBase> Connect(const std::string& user, const std::string& password,
                                        bool exclusive = false, const std::string* adminPassword = nullptr) {
    auto db = std::make_unique<TQelDataBase>();
    db->SetDataBaseName(path_);
    db->SetExclusive(exclusive);
    if (adminPassword) db->SetAdministratorPassword(*adminPassword);
    db->SetPasswordExpiryPeriod(expiry_days_);
    db->BeforeLogin = [user, password](TObject*, std::string& u, std::string& p, std::string& k) {
      u = user;
      p = password;
      k = kKey;
    };
    db->Open();
    return db;
  }
  std::unique_ptr<TQelDataBase> Admin(bool exclusive = false) {
    return Connect("administrator", kDefaultAdministratorPassword, exclusive);
  }

  // The integrity check of the file, run by an administrator: no findings.
  void ExpectSound() {
    try {
      auto db = Connect(check_user_, admin_password_, false, &admin_password_);
      const TCheckFindings findings = db->CheckDatabase();
      EXPECT_TRUE(findings.empty()) << FindingsText(findings);
    } catch (const EQelDatabaseError& e) {
      ADD_FAILURE() << "integrity check not run: error " << e.GetErrorCode() << " " << e.GetCustomMsg();
    }
  }

  std::string Bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static void MakeTable(TQelDataBase& db, const std::string& name) {
    TQelTable t;
    t.SetDataBase(&db);
    t.SetTableName(name);
    t.FieldDefs().Add("ID", ftInteger, 0, true);
    t.FieldDefs().Add("Name", ftString, 20);
    t.IndexDefs().Add("ixID", "ID", {ixPrimary, ixUnique});
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= 3; ++i) {
      t.Insert();
      t.FieldByName("ID")->SetAsInteger(i);
      t.FieldByName("Name")->SetAsString("n" + std::to_string(i));
      t.Post();
    }
    t.Close();
  }

  std::string dir_, path_;
  int expiry_days_ = 0;  // PasswordExpiryPeriod of every connection
  // The administrator who runs the integrity check, and his password.
  std::string check_user_ = "administrator";
  std::string admin_password_ = kDefaultAdministratorPassword;
};

}  // namespace qel::sectest
