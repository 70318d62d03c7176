// Editing: Edit, Insert, Append, Post, Cancel and Delete in every reachable
// state, the order of the events, the state errors, and the error handlers'
// retry loop.
#include <gtest/gtest.h>

#include <functional>

#include "dbtestutil.h"
#include "platform/db/dbconsts.h"

namespace qel::test {
namespace {

class EditTest : public ::testing::Test {
 public:
  EditTest() : table_(IdNameFields(), 0, /*unique=*/true), ds_(&table_) {
    ds_.SetName("People");
    for (int key = 10; key <= 100; key += 10) table_.AddRow(key, "R" + std::to_string(key));
    Hook(ds_.BeforeOpen, "BeforeOpen");
    Hook(ds_.AfterOpen, "AfterOpen");
    Hook(ds_.BeforeClose, "BeforeClose");
    Hook(ds_.AfterClose, "AfterClose");
    Hook(ds_.BeforeInsert, "BeforeInsert");
    Hook(ds_.AfterInsert, "AfterInsert");
    Hook(ds_.BeforeEdit, "BeforeEdit");
    Hook(ds_.AfterEdit, "AfterEdit");
    Hook(ds_.BeforePost, "BeforePost");
    Hook(ds_.AfterPost, "AfterPost");
    Hook(ds_.BeforeCancel, "BeforeCancel");
    Hook(ds_.AfterCancel, "AfterCancel");
    Hook(ds_.BeforeDelete, "BeforeDelete");
    Hook(ds_.AfterDelete, "AfterDelete");
    Hook(ds_.BeforeScroll, "BeforeScroll");
    Hook(ds_.AfterScroll, "AfterScroll");
    Hook(ds_.OnNewRecord, "OnNewRecord");
  }

  // Replaces any earlier handler on the event. It also checks that each event comes from ds_.
  void Hook(TDataSetNotifyEvent& event, const std::string& name) {
    event = [this, name](TDataSet* sender) {
      EXPECT_EQ(sender, &ds_);
      events_.push_back(name);
    };
  }

  // Walks from First until the key is found. The ASSERT ends only this helper on failure, not the
  // calling test.
  void GoTo(int key) {
    ds_.First();
    while (!ds_.GetEOF() && ActiveKey(ds_) != key) ds_.Next();
    ASSERT_EQ(ActiveKey(ds_), key);
  }

  std::vector<int> Keys() {
    std::vector<int> keys;
    for (int p = 0; p < table_.Count(); ++p)
      keys.push_back(static_cast<int>(table_.GetInt(table_.ImageAt(p), 0)));
    return keys;
  }

  MemTable table_;
  MemDataSet ds_;
  std::vector<std::string> events_;
};

using Strings = std::vector<std::string>;

// Each case rebuilds the table, reopens, runs setup, clears the event list and then runs the
// action. Only the action's events and the resulting state are compared.
TEST_F(EditTest, EventsComeInTheFrameworksOrder) {
  struct Case {
    const char* name;
    std::function<void(EditTest&)> setup;
    std::function<void(EditTest&)> action;
    Strings events;
    TDataSetState state_after;
  };
  auto at30 = [](EditTest& t) { t.GoTo(30); };
  auto editing30 = [](EditTest& t) {
    t.GoTo(30);
    t.ds_.Edit();
  };
  auto inserting = [](EditTest& t) {
    t.GoTo(30);
    t.ds_.Insert();
  };
  const Case cases[] = {
      {"open",
       [](EditTest& t) { t.ds_.Close(); },
       [](EditTest& t) { t.ds_.Open(); },
       {"BeforeOpen", "AfterOpen", "AfterScroll"},
       dsBrowse},
      {"close", at30, [](EditTest& t) { t.ds_.Close(); }, {"BeforeClose", "AfterClose"}, dsInactive},
      {"next", at30, [](EditTest& t) { t.ds_.Next(); }, {"BeforeScroll", "AfterScroll"}, dsBrowse},
      {"edit", at30, [](EditTest& t) { t.ds_.Edit(); }, {"BeforeEdit", "AfterEdit"}, dsEdit},
      {"edit while editing does nothing", editing30, [](EditTest& t) { t.ds_.Edit(); }, {}, dsEdit},
      {"post an edit",
       editing30,
       [](EditTest& t) {
         // A changed field gives the edit something to post.
         t.ds_.FieldByName("NAME")->SetAsString("x");
         t.ds_.Post();
       },
       {"BeforePost", "AfterPost"},
       dsBrowse},
      {"cancel an edit",
       editing30,
       [](EditTest& t) { t.ds_.Cancel(); },
       {"BeforeCancel", "AfterCancel"},
       dsBrowse},
      {"insert",
       at30,
       [](EditTest& t) { t.ds_.Insert(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"},
       dsInsert},
      {"append",
       at30,
       [](EditTest& t) { t.ds_.Append(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"},
       dsInsert},
      {"cancel an insert scrolls back",
       inserting,
       [](EditTest& t) { t.ds_.Cancel(); },
       {"BeforeCancel", "BeforeScroll", "AfterCancel", "AfterScroll"},
       dsBrowse},
      {"post an insert",
       inserting,
       [](EditTest& t) {
         // 35 lies between 30 and 40 and is not yet used, so the post succeeds.
         t.ds_.FieldByName("ID")->SetAsInteger(35);
         t.ds_.Post();
       },
       {"BeforePost", "AfterPost"},
       dsBrowse},
      {"delete",
       at30,
       [](EditTest& t) { t.ds_.Delete(); },
       {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"},
       dsBrowse},
      {"delete while inserting cancels",
       inserting,
       [](EditTest& t) { t.ds_.Delete(); },
       {"BeforeCancel", "BeforeScroll", "AfterCancel", "AfterScroll"},
       dsBrowse},
      {"scrolling posts a modified edit first",
       editing30,
       [](EditTest& t) {
         // The field change marks the edit as modified, so scrolling posts it. Compare the
         // unmodified case below, which cancels.
         t.ds_.FieldByName("NAME")->SetAsString("y");
         t.ds_.Next();
       },
       {"BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"},
       dsBrowse},
      {"scrolling cancels an unmodified edit",
       editing30,
       [](EditTest& t) { t.ds_.Prior(); },
       {"BeforeCancel", "AfterCancel", "BeforeScroll", "AfterScroll"},
       dsBrowse},
      {"scrolling cancels an untouched insert",
       inserting,
       [](EditTest& t) { t.ds_.First(); },
       {"BeforeCancel", "BeforeScroll", "AfterCancel", "AfterScroll", "BeforeScroll", "AfterScroll"},
       dsBrowse},
      {"insert while editing posts the edit first",
       editing30,
       [](EditTest& t) {
         // The modified edit is posted before the insert starts.
         t.ds_.FieldByName("NAME")->SetAsString("z");
         t.ds_.Insert();
       },
       {"BeforePost", "AfterPost", "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
        "AfterScroll"},
       dsInsert},
  };
  // The dataset is closed first, so the table is rebuilt while no cursor is open on it. Removing
  // IdAt(0) repeatedly empties it, and the refill means no case sees an earlier case's changes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ds_.Close();
    while (table_.Count() > 0) table_.Remove(table_.IdAt(0));
    for (int key = 10; key <= 100; key += 10) table_.AddRow(key, "R" + std::to_string(key));
    ds_.Open();
    c.setup(*this);
    // Cleared after setup so that events from GoTo, Edit or Insert in the setup are not counted.
    events_.clear();
    c.action(*this);
    EXPECT_EQ(events_, c.events);
    EXPECT_EQ(ds_.GetState(), c.state_after);
  }
}

TEST_F(EditTest, CallsInAWrongStateRaiseTheFrameworksErrors) {
  struct Case {
    const char* name;
    std::function<void(EditTest&)> setup;
    std::function<void(EditTest&)> action;
    std::string message;
  };
  auto open = [](EditTest& t) { t.ds_.Open(); };
  // The loop has already closed the dataset, so no setup is needed to leave it inactive.
  auto closed = [](EditTest&) {};
  auto read_only = [](EditTest& t) {
    t.ds_.SetReadOnly(true);
    t.ds_.Open();
  };
  // These deletes reach table_ and the loop never refills it, so every case after this one runs on
  // an empty table.
  auto empty = [](EditTest& t) {
    t.ds_.Open();
    while (!t.ds_.IsEmpty()) t.ds_.Delete();
  };
  // Messages carry the dataset name set in the constructor as a prefix.
  const std::string name = "People: ";
  const Case cases[] = {
      {"post while browsing", open, [](EditTest& t) { t.ds_.Post(); }, name + SNotEditing},
      {"set a field while browsing", open, [](EditTest& t) { t.ds_.FieldByName("NAME")->SetAsString("a"); },
       name + SNotEditing},
      {"edit a closed dataset", closed, [](EditTest& t) { t.ds_.Edit(); }, name + SDataSetClosed},
      {"move in a closed dataset", closed, [](EditTest& t) { t.ds_.Next(); }, name + SDataSetClosed},
      {"post in a closed dataset", closed, [](EditTest& t) { t.ds_.Post(); }, name + SDataSetClosed},
      {"refresh a closed dataset", closed, [](EditTest& t) { t.ds_.Refresh(); }, name + SDataSetClosed},
      {"insert into a closed dataset", closed, [](EditTest& t) { t.ds_.Insert(); }, name + SDataSetClosed},
      {"edit a read-only dataset", read_only, [](EditTest& t) { t.ds_.Edit(); }, name + SDataSetReadOnly},
      {"append to a read-only dataset", read_only, [](EditTest& t) { t.ds_.Append(); },
       name + SDataSetReadOnly},
      {"delete from a read-only dataset", read_only, [](EditTest& t) { t.ds_.Delete(); },
       name + SDataSetReadOnly},
      {"delete from an empty dataset", empty, [](EditTest& t) { t.ds_.Delete(); }, name + SDataSetEmpty},
      {"unknown field", open, [](EditTest& t) { t.ds_.FieldByName("NOPE"); },
       name + "Field 'NOPE' not found"},
      {"add a field to an open dataset", open,
       [](EditTest& t) {
         // The field is named first. SetDataSet is the call that is refused while the dataset is
         // open.
         auto* f = new TIntegerField(&t.ds_);
         f->SetFieldName("EXTRA");
         f->SetDataSet(&t.ds_);
       },
       name + SDataSetOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a closed dataset that is not read-only, whatever the previous case
    // left.
    if (ds_.GetActive()) ds_.Close();
    ds_.SetReadOnly(false);
    c.setup(*this);
    // Recorded so the check below can show that a refused call changes no state.
    const TDataSetState before = ds_.GetState();
    try {
      c.action(*this);
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(ds_.GetState(), before) << "a refused call leaves the state as it was";
  }
}

// ImageAt(3) is the fourth stored row, key 40, so these checks read the table directly rather than
// the dataset buffer.
TEST_F(EditTest, PostAndCancelOfEdits) {
  ds_.Open();
  GoTo(40);
  ds_.Edit();
  ds_.FieldByName("NAME")->SetAsString("changed");
  EXPECT_TRUE(ds_.GetModified());
  EXPECT_EQ(ds_.FieldByName("NAME")->GetAsString(), "changed");
  ds_.Cancel();
  EXPECT_FALSE(ds_.GetModified());
  EXPECT_EQ(ds_.FieldByName("NAME")->GetAsString(), "R40");
  EXPECT_EQ(table_.GetText(table_.ImageAt(3), 1), "R40");

  ds_.Edit();
  ds_.FieldByName("NAME")->SetAsString("changed");
  ds_.Post();
  EXPECT_EQ(ds_.GetState(), dsBrowse);
  EXPECT_EQ(table_.GetText(table_.ImageAt(3), 1), "changed");
  EXPECT_EQ(ActiveKey(ds_), 40);

  // Changing the sort value moves the record; the dataset follows it.
  ds_.Edit();
  // With 95, the sorted keys become 10, 20, 30, 50, 60, 70, 80, 90, 95, 100, so the record moves
  // to position 9.
  ds_.FieldByName("ID")->SetAsInteger(95);
  ds_.Post();
  EXPECT_EQ(ActiveKey(ds_), 95);
  EXPECT_EQ(ds_.GetRecNo(), 9);
  EXPECT_EQ(Keys(), (std::vector<int>{10, 20, 30, 50, 60, 70, 80, 90, 95, 100}));
}

// While unposted, the new record has RecNo 0. Once posted, 55 follows the five keys 10 to 50, so
// it sits at RecNo 6 of 11.
TEST_F(EditTest, InsertAndAppendPlaceTheNewRecord) {
  ds_.Open();
  GoTo(50);
  ds_.Insert();
  EXPECT_TRUE(ds_.FieldByName("ID")->GetIsNull()) << "a new record starts empty";
  EXPECT_EQ(ds_.GetRecNo(), 0);
  ds_.FieldByName("ID")->SetAsInteger(55);
  ds_.FieldByName("NAME")->SetAsString("new");
  ds_.Post();
  EXPECT_EQ(ActiveKey(ds_), 55);
  EXPECT_EQ(ds_.GetRecNo(), 6);
  EXPECT_EQ(ds_.GetRecordCount(), 11);

  // Cancelling an insert returns to the record it was inserted before.
  GoTo(70);
  // Key 65 is never stored, so the count stays at 11.
  ds_.Insert();
  ds_.FieldByName("ID")->SetAsInteger(65);
  ds_.Cancel();
  EXPECT_EQ(ActiveKey(ds_), 70);
  EXPECT_EQ(ds_.GetRecordCount(), 11);

  // Append: the new record stands after the last one until posted.
  GoTo(20);
  // Append places the cursor at EOF. Once 5 is posted it sorts first and gets RecNo 1.
  ds_.Append();
  EXPECT_TRUE(ds_.GetEOF());
  ds_.FieldByName("ID")->SetAsInteger(5);
  ds_.Post();
  EXPECT_EQ(ActiveKey(ds_), 5);
  EXPECT_EQ(ds_.GetRecNo(), 1);
  EXPECT_EQ(Keys(), (std::vector<int>{5, 10, 20, 30, 40, 50, 55, 60, 70, 80, 90, 100}));
}

// Edit on an empty dataset turns into an insert, which is why IsEmpty is false while the new
// record is pending. Cancel returns it to BOF and EOF both true.
TEST_F(EditTest, EditingAnEmptyDatasetInsertsAndCancelLeavesItEmpty) {
  MemTable empty(IdNameFields());
  MemDataSet ds(&empty);
  ds.Open();
  ds.Edit();
  EXPECT_EQ(ds.GetState(), dsInsert);
  EXPECT_FALSE(ds.IsEmpty());
  ds.Cancel();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.GetBOF() && ds.GetEOF());
  ds.Append();
  ds.FieldByName("ID")->SetAsInteger(1);
  ds.Post();
  EXPECT_EQ(ds.GetRecordCount(), 1);
  EXPECT_EQ(ActiveKey(ds), 1);
}

// Deleting 50 lands on 60, the next record. Deleting 100, the last, falls back to 90.
TEST_F(EditTest, DeleteMovesToTheNextRecordOrThePriorAtTheEnd) {
  ds_.Open();
  GoTo(50);
  ds_.Delete();
  EXPECT_EQ(ActiveKey(ds_), 60);
  GoTo(100);
  ds_.Delete();
  EXPECT_EQ(ActiveKey(ds_), 90);
  // Deleting in edit state deletes the edited record and drops the edit.
  GoTo(30);
  ds_.Edit();
  ds_.FieldByName("NAME")->SetAsString("gone");
  ds_.Delete();
  EXPECT_EQ(ds_.GetState(), dsBrowse);
  EXPECT_EQ(ActiveKey(ds_), 40);
  EXPECT_EQ(Keys(), (std::vector<int>{10, 20, 40, 60, 70, 80, 90}));
  while (!ds_.IsEmpty()) ds_.Delete();
  EXPECT_TRUE(ds_.GetBOF() && ds_.GetEOF());
  EXPECT_EQ(table_.Count(), 0);
}

// Changing 20 to 30 collides with the existing key 30. The handler sees the default daFail,
// changes the value to 25 and asks for a retry, so it is called once and the post succeeds.
TEST_F(EditTest, PostErrorHandlerRetriesAbortsOrFails) {
  ds_.Open();
  GoTo(20);
  // A duplicate key makes the post fail.
  ds_.Edit();
  ds_.FieldByName("ID")->SetAsInteger(30);
  int calls = 0;
  ds_.OnPostError = [&](TDataSet* ds, EDatabaseError& e, TDataAction& action) {
    ++calls;
    EXPECT_EQ(e.Message(), "Key violation");
    EXPECT_EQ(action, daFail);
    ds->FieldByName("ID")->SetAsInteger(25);  // fix the value and try again
    action = daRetry;
  };
  ds_.Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ds_.GetState(), dsBrowse);
  EXPECT_EQ(ActiveKey(ds_), 25);

  ds_.Edit();
  ds_.FieldByName("ID")->SetAsInteger(30);
  // daAbort turns the error into EAbort. The record stays in edit state with its change pending.
  ds_.OnPostError = [](TDataSet*, EDatabaseError&, TDataAction& action) { action = daAbort; };
  EXPECT_THROW(ds_.Post(), EAbort);
  EXPECT_EQ(ds_.GetState(), dsEdit) << "a failed post leaves the record in edit state";
  EXPECT_TRUE(ds_.GetModified());

  // With no handler, the key violation itself propagates.
  ds_.OnPostError = nullptr;
  EXPECT_THROW(ds_.Post(), EDatabaseError);
  EXPECT_EQ(ds_.GetState(), dsEdit);
  // Cancel drops the second change to 30. Key 25 from the first post remains.
  ds_.Cancel();
  EXPECT_EQ(Keys(), (std::vector<int>{10, 25, 30, 40, 50, 60, 70, 80, 90, 100}));

  // The same for a new record.
  ds_.Insert();
  // Key 10 already exists, so the post fails and the record stays in insert state until the key is
  // changed to 11.
  ds_.FieldByName("ID")->SetAsInteger(10);
  EXPECT_THROW(ds_.Post(), EDatabaseError);
  EXPECT_EQ(ds_.GetState(), dsInsert);
  ds_.FieldByName("ID")->SetAsInteger(11);
  ds_.Post();
  EXPECT_EQ(ActiveKey(ds_), 11);
}

// fail_edits and fail_deletes are MemDataSet counters. The expectations show that one failure is
// made per count and the handler is called once for each, so 2 failures give 2 calls before Edit
// succeeds.
TEST_F(EditTest, EditAndDeleteErrorHandlersRetry) {
  ds_.Open();
  GoTo(60);
  ds_.fail_edits = 2;
  int edit_errors = 0;
  ds_.OnEditError = [&](TDataSet*, EDatabaseError&, TDataAction& action) {
    ++edit_errors;
    action = daRetry;
  };
  ds_.Edit();
  EXPECT_EQ(edit_errors, 2);
  EXPECT_EQ(ds_.GetState(), dsEdit);
  ds_.Cancel();

  ds_.fail_edits = 1;
  ds_.OnEditError = nullptr;
  // With one failure and no handler, Edit throws and the dataset stays browsing.
  EXPECT_THROW(ds_.Edit(), EDatabaseError);
  EXPECT_EQ(ds_.GetState(), dsBrowse);

  ds_.fail_deletes = 1;
  // An aborted delete removes nothing, so 10 rows remain. Then 3 failures are each retried and the
  // delete succeeds, leaving 9 rows.
  ds_.OnDeleteError = [](TDataSet*, EDatabaseError&, TDataAction& action) { action = daAbort; };
  EXPECT_THROW(ds_.Delete(), EAbort);
  EXPECT_EQ(table_.Count(), 10);
  ds_.fail_deletes = 3;
  int delete_errors = 0;
  ds_.OnDeleteError = [&](TDataSet*, EDatabaseError&, TDataAction& action) {
    ++delete_errors;
    action = daRetry;
  };
  ds_.Delete();
  EXPECT_EQ(delete_errors, 3);
  EXPECT_EQ(table_.Count(), 9);
}

// Values set in OnNewRecord do not mark the record as modified. Scrolling away therefore drops the
// untouched new record, and the table keeps 10 rows.
TEST_F(EditTest, OnNewRecordValuesDoNotCountAsChanges) {
  ds_.OnNewRecord = [](TDataSet* ds) { ds->FieldByName("NAME")->SetAsString("default"); };
  ds_.Open();
  ds_.Append();
  EXPECT_EQ(ds_.FieldByName("NAME")->GetAsString(), "default");
  EXPECT_FALSE(ds_.GetModified());
  ds_.First();  // an untouched new record is dropped
  EXPECT_EQ(table_.Count(), 10);

  // An OnNewRecord that fails leaves no new record behind.
  ds_.OnNewRecord = [](TDataSet*) { throw EDatabaseError("no new records today"); };
  GoTo(40);
  EXPECT_THROW(ds_.Insert(), EDatabaseError);
  EXPECT_EQ(ds_.GetState(), dsBrowse);
  EXPECT_EQ(ActiveKey(ds_), 40);
  EXPECT_EQ(ds_.GetRecordCount(), 10);
}

TEST_F(EditTest, RequiredFieldsAreCheckedAtPost) {
  // Each field entry is name, type, size and a required flag, so ID is required. ds is never
  // named, and its error message carries no prefix.
  MemTable table({{"ID", ftInteger, 0, true}, {"NAME", ftString, 20, false}});
  MemDataSet ds(&table);
  ds.Open();
  EXPECT_TRUE(ds.FieldByName("ID")->GetRequired());
  ds.Append();
  ds.FieldByName("NAME")->SetAsString("no id");
  try {
    ds.Post();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'ID' must have a value");
  }
  EXPECT_EQ(ds.GetState(), dsInsert);
  ds.FieldByName("ID")->SetAsInteger(1);
  ds.Post();
  EXPECT_EQ(table.Count(), 1);
}

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// A dataset with a key state, as a descendant with key searches has.
class KeyedDataSet : public MemDataSet {
 public:
  using MemDataSet::MemDataSet;
  // Puts the dataset into dsSetKey through SetState, which only a subclass can call.
  // CheckBrowseMode runs first.
  void SetKey() {
    CheckBrowseMode();
    SetState(dsSetKey);
  }
  // SetTempState returns the state it replaced. Passing that value back to RestoreState unwinds
  // one level, so nested levels must be left in reverse order.
  TDataSetState EnterTemp(TDataSetState state) { return SetTempState(state); }
  void LeaveTemp(TDataSetState state) { RestoreState(state); }
};

// Each action must take the dataset out of dsSetKey. The following Cancel returns it to browse,
// for example after Edit, before the next round.
TEST(States, KeyStateIsLeftByPostCancelDeleteAndMoves) {
  MemTable table(IdNameFields());
  FillIdName(table, 5);
  KeyedDataSet ds(&table);
  TDataSource source;
  source.SetDataSet(&ds);
  RecordingLink link;
  link.SetDataSource(&source);
  ds.Open();
  const std::vector<std::function<void()>> leave = {
      [&] { ds.Post(); }, [&] { ds.Cancel(); }, [&] { ds.Delete(); }, [&] { ds.Next(); }, [&] { ds.Edit(); }};
  for (size_t i = 0; i < leave.size(); ++i) {
    SCOPED_TRACE(i);
    ds.SetKey();
    EXPECT_EQ(ds.GetState(), dsSetKey);
    EXPECT_TRUE(link.GetEditing()) << "a key state counts as editing for the controls";
    leave[i]();
    EXPECT_NE(ds.GetState(), dsSetKey);
    ds.Cancel();
  }
  EXPECT_EQ(table.Count(), 5) << "Delete in a key state deletes nothing";
}

// Temporary states nest on top of a pending edit. Each EnterTemp returns the state it covered:
// dsEdit for the outer call and dsCalcFields for the inner.
TEST(States, TemporaryStatesNestAndKeepTheEdit) {
  MemTable table(IdNameFields());
  FillIdName(table, 3);
  KeyedDataSet ds(&table);
  TDataSource source;
  source.SetDataSet(&ds);
  std::vector<TDataSetState> states;
  source.OnStateChange = [&](TObject*) { states.push_back(source.GetState()); };
  ds.Open();
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("pending");
  states.clear();
  const TDataSetState outer = ds.EnterTemp(dsCalcFields);
  const TDataSetState inner = ds.EnterTemp(dsFilter);
  EXPECT_EQ(outer, dsEdit);
  EXPECT_EQ(inner, dsCalcFields);
  EXPECT_EQ(ds.GetState(), dsFilter);
  ds.LeaveTemp(inner);
  EXPECT_EQ(ds.GetState(), dsCalcFields);
  ds.LeaveTemp(outer);
  EXPECT_EQ(ds.GetState(), dsEdit);
  EXPECT_TRUE(ds.GetModified()) << "the edit's Modified survives";
  EXPECT_TRUE(states.empty()) << "temporary states are not announced";
  EXPECT_EQ(source.GetState(), dsEdit);
  ds.Post();
  EXPECT_EQ(table.GetText(table.ImageAt(0), 1), "pending");
}

}  // namespace
}  // namespace qel::test
