// An encrypted database: the master key comes from BeforeLogin or the
// installed login service; a wrong key leaves nothing open; without either a
// headless program gets 10015 at once; no key appears in a message or the log.
#include <gtest/gtest.h>

#include "db_fixture.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_logger.h"

namespace qel::test {
namespace {

class Encrypted : public ::testing::TestWithParam<std::string> {
 protected:
  TempDir dir;
  std::string path;
  std::vector<std::string> messages;  // every error text seen
  void SetUp() override {
    path = dir.File("secret.qel");
    GDBLogger().ClearLines();
    TQelDataBase db;
    db.SetDataBaseName(path);
    db.SetUseEncryption(true);
    db.SetMasterKey(GetParam());
    db.CreateDatabase();
    db.SetMasterKey(GetParam());
    db.Open();
    CreateItemsTable(db, "items");
    AddItem(db, "items", 1, "one", "note");
  }
  void TearDown() override { SetQelLoginService({}); }
  int Code(const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      messages.push_back(e.what());
      if (auto* q = dynamic_cast<const EQelDatabaseError*>(&e)) return q->GetErrorCode();
      return -1;
    }
    return 0;
  }
  void ExpectNoKeyAnywhere(const std::string& wrong) {
    std::vector<std::string> texts = GDBLogger().LogLines();
    texts.insert(texts.end(), messages.begin(), messages.end());
    for (const std::string& t : texts) {
      EXPECT_EQ(t.find(GetParam()), std::string::npos) << t;
      EXPECT_EQ(t.find(wrong), std::string::npos) << t;
    }
  }
};

TEST_P(Encrypted, RightKeyThroughBeforeLoginConnectsAndAWrongOneLeavesNothingOpen) {
  const std::string wrong = "wrong-key-" + std::to_string(GetParam().size());
  int calls = 0;
  TQelDataBase db;
  db.SetDataBaseName(path);
  db.SetExclusive(true);
  db.BeforeLogin = [&](TObject*, std::string&, std::string&, std::string& key) {
    ++calls;
    key = wrong;
  };
  EXPECT_NE(Code([&] { db.Open(); }), 0);
  EXPECT_FALSE(db.GetConnected());
  EXPECT_EQ(db.GetDiskMgr(), nullptr);
  EXPECT_FALSE(db.HasMasterKey());
  db.BeforeLogin = [&](TObject*, std::string&, std::string&, std::string& key) {
    ++calls;
    key = GetParam();
  };
  // The exclusive open succeeds: the failed attempt held no handle.
  EXPECT_EQ(Code([&] { db.Open(); }), 0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(db.GetDefinition().SecurityLevel, slEncrypted);
  EXPECT_EQ(Items(db, "items"), std::vector<std::string>{"1|one|note"});
  EXPECT_EQ(CheckText(db), "");
  db.Close();
  // Keys outside 4..100 characters are refused before anything is tried.
  db.BeforeLogin = [&](TObject*, std::string&, std::string&, std::string& key) { key = "abc"; };
  EXPECT_EQ(Code([&] { db.Open(); }), kErrInvalidLogin);
  EXPECT_EQ(Code([&] { db.SetMasterKey("abc"); }), kErrKeyTooLarge);
  ExpectNoKeyAnywhere(wrong);
}

TEST_P(Encrypted, WithoutBeforeLoginTheLoginServiceIsAskedAndItsDefaultCancels) {
  TQelDataBase db;
  db.SetDataBaseName(path);
  EXPECT_EQ(Code([&] { db.Open(); }), kErrInvalidLogin);
  EXPECT_FALSE(db.GetConnected());
  int seenMode = 0;
  std::string seenFile;
  SetQelLoginService([&](const std::string& file, int mode, std::string& key, std::string&, std::string&) {
    seenMode = mode;
    seenFile = file;
    key = GetParam();
    return true;
  });
  EXPECT_EQ(Code([&] { db.Open(); }), 0);
  EXPECT_EQ(seenMode, kLoginMasterKey);
  EXPECT_EQ(seenFile, path);
  db.Close();
  SetQelLoginService([&](const std::string&, int, std::string& key, std::string&, std::string&) {
    key = "never used";
    return false;
  });
  EXPECT_EQ(Code([&] { db.Open(); }), kErrInvalidLogin);
  // A key set beforehand needs no login at all.
  db.SetMasterKey(GetParam());
  EXPECT_EQ(Code([&] { db.Open(); }), 0);
  ExpectNoKeyAnywhere("never used");
}

// A key of up to 56 bytes keys the cipher as it is; longer ones (to 100
// characters) through the derivation: every accepted key works.
INSTANTIATE_TEST_SUITE_P(Keys, Encrypted,
                         ::testing::Values(std::string("k3y!"), std::string("correct horse battery staple"),
                                           std::string(57, 'L') + "ong", std::string(100, 'z')));

}  // namespace
}  // namespace qel::test
