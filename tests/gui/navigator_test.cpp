// The navigator: enabled buttons in every dataset state, and what a click does.
#include <gtest/gtest.h>

#include <QToolButton>
#include <functional>
#include <string>

#include "qelgui.h"
#include "support/memdataset.h"

namespace qel::gui {
namespace {

using test::MemDataSet;
using test::MemTable;

// The enabled buttons as a string of 10 flags in TNavigateBtn order.
std::string Enabled(const TQelNavigator& nav) {
  // One '1' or '0' per button, by the button's index.
  std::string s;
  for (int i = 0; i < kNavigateButtons; ++i)
    s += nav.Button(static_cast<TNavigateBtn>(i))->isEnabled() ? '1' : '0';
  return s;
}

// The dataset is left closed; each case opens it as needed.
struct Fixture {
  explicit Fixture(int rows)
      : table({{"ID", ftInteger, 0, false}, {"NAME", ftString, 20, false}}, 0, true), ds(&table) {
    for (int i = 1; i <= rows; ++i) table.AddRow(i, "R" + std::to_string(i));
    source.SetDataSet(&ds);
    nav.SetDataSource(&source);
  }
  ~Fixture() { ds.Close(); }
  MemTable table;
  MemDataSet ds;
  TDataSource source;
  TQelNavigator nav;
  TScriptedPrompter prompter;
  TPrompterScope scope{&prompter};
};

TEST(Navigator, EnabledStatesFollowTheDataset) {
  struct Case {
    const char* what;
    int rows;
    bool readOnly;
    std::function<void(MemDataSet&)> act;
    const char* expected;  // first prior next last insert delete edit post cancel refresh
  };
  // The flag strings show the rules. At the first record first and prior are off, and at the last
  // next and last are off. An empty open dataset enables insert, edit and refresh. While editing
  // or inserting post and cancel are on and edit is off. Read-only turns off insert, delete, edit,
  // post and cancel.
  const Case cases[] = {
      {"closed", 3, false, [](MemDataSet&) {}, "0000000000"},
      {"opened at first", 3, false, [](MemDataSet& d) { d.Open(); }, "0011111001"},
      {"middle", 3, false,
       [](MemDataSet& d) {
         d.Open();
         d.Next();
         d.Next();
       },
       "1111111001"},
      {"at last", 3, false,
       [](MemDataSet& d) {
         d.Open();
         d.Last();
       },
       "1100111001"},
      {"empty", 0, false, [](MemDataSet& d) { d.Open(); }, "0000101001"},
      {"editing", 3, false,
       [](MemDataSet& d) {
         d.Open();
         d.Next();
         d.Edit();
       },
       "1111110110"},
      {"inserting", 3, false,
       [](MemDataSet& d) {
         d.Open();
         d.Insert();
       },
       "0011110110"},
      {"read-only", 3, true,
       [](MemDataSet& d) {
         d.Open();
         d.Next();
       },
       "1111000001"},
      {"closed again", 3, false,
       [](MemDataSet& d) {
         d.Open();
         d.Close();
       },
       "0000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.rows);
    // Read-only is set before the case acts, so it is in force when the dataset opens.
    f.ds.SetReadOnly(c.readOnly);
    c.act(f.ds);
    EXPECT_EQ(Enabled(f.nav), c.expected);
  }
}

TEST(Navigator, ClicksDriveTheDataset) {
  Fixture f(5);
  f.ds.Open();
  f.nav.Button(nbLast)->click();
  EXPECT_EQ(f.ds.FieldByName("ID")->GetAsInteger(), 5);
  f.nav.Button(nbPrior)->click();
  EXPECT_EQ(f.ds.FieldByName("ID")->GetAsInteger(), 4);
  f.nav.Button(nbEdit)->click();
  EXPECT_EQ(f.ds.GetState(), dsEdit);
  f.ds.FieldByName("NAME")->SetAsString("four");
  f.nav.Button(nbPost)->click();
  EXPECT_EQ(f.ds.GetState(), dsBrowse);
  EXPECT_EQ(f.table.GetText(f.table.ImageAt(3), 1), "four");
  // Delete asks first; Cancel keeps the record, OK deletes it.
  f.prompter.QueueAnswer(TMsgAnswer::maCancel);
  f.nav.Button(nbDelete)->click();
  EXPECT_EQ(f.table.Count(), 5);
  f.prompter.QueueAnswer(TMsgAnswer::maOK);
  f.nav.Button(nbDelete)->click();
  EXPECT_EQ(f.table.Count(), 4);
  EXPECT_EQ(f.prompter.Log(), (std::vector<std::string>{"ask: Delete record?", "ask: Delete record?"}));
  // A failing post is shown with its error; the dataset stays in insert state.
  f.nav.Button(nbInsert)->click();
  // ID 1 already exists, so the post fails and the dataset stays in dsInsert with the error
  // logged.
  f.ds.FieldByName("ID")->SetAsInteger(1);  // duplicate key
  f.nav.Button(nbPost)->click();
  EXPECT_EQ(f.ds.GetState(), dsInsert);
  ASSERT_EQ(f.prompter.Log().size(), 3u);
  EXPECT_EQ(f.prompter.Log()[2].rfind("error #", 0), 0u);
  f.nav.Button(nbCancel)->click();
  EXPECT_EQ(f.ds.GetState(), dsBrowse);
  EXPECT_EQ(f.table.Count(), 4);
  f.nav.Button(nbFirst)->click();
  EXPECT_EQ(f.ds.FieldByName("ID")->GetAsInteger(), 1);
  // An empty Unanswered list means every prompt found a queued answer.
  EXPECT_TRUE(f.prompter.Unanswered().empty());
}

}  // namespace
}  // namespace qel::gui
