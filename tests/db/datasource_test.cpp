// Data sources and data links: events reaching the links, master-detail
// through TDataSource/TMasterDataLink, the circular-link check and
// DisableControls.
#include <gtest/gtest.h>

#include "dbtestutil.h"
#include "platform/db/dbconsts.h"

namespace qel::test {
namespace {

using Strings = std::vector<std::string>;

// Customers 1..5; orders with CUST = customer id (customer 4 has none).
class MasterDetailTest : public ::testing::Test {
 protected:
  // Orders carry CUST and ITEM. The detail follows the master through master_source_, matching
  // master ID to detail CUST. Neither dataset is opened here, so each test picks the opening
  // order.
  MasterDetailTest()
      : customers_(IdNameFields()),
        orders_({{"CUST", ftInteger, 0, false}, {"ITEM", ftString, 20, false}}),
        master_(&customers_),
        detail_(&orders_) {
    FillIdName(customers_, 5);
    // Ten orders in all, and customer 4 has none; the 10 is checked when the master closes.
    const int counts[] = {3, 1, 2, 0, 4};
    for (int c = 1; c <= 5; ++c)
      for (int i = 1; i <= counts[c - 1]; ++i)
        orders_.AddRow(c, "C" + std::to_string(c) + "-" + std::to_string(i));
    master_source_.SetDataSet(&master_);
    detail_.SetMasterSource(&master_source_);
    detail_.SetMasterFields("ID");
    detail_.SetDetailFields("CUST");
  }

  // Reads ITEM through navigation, which leaves the detail cursor at EOF.
  Strings DetailItems() {
    Strings items;
    detail_.First();
    while (!detail_.GetEOF()) {
      items.push_back(detail_.FieldByName("ITEM")->GetAsString());
      detail_.Next();
    }
    return items;
  }

  MemTable customers_;
  MemTable orders_;
  MemDataSet master_;
  MemDataSet detail_;
  TDataSource master_source_;
};

TEST_F(MasterDetailTest, DetailFollowsTheMastersScrolling) {
  master_.Open();
  detail_.Open();
  const Strings expected[] = {
      {"C1-1", "C1-2", "C1-3"}, {"C2-1"}, {"C3-1", "C3-2"}, {}, {"C5-1", "C5-2", "C5-3", "C5-4"}};
  for (int c = 1; c <= 5; ++c) {
    SCOPED_TRACE("customer " + std::to_string(c));
    ASSERT_EQ(ActiveKey(master_), c);
    EXPECT_EQ(detail_.GetRecordCount(), static_cast<int>(expected[c - 1].size()));
    EXPECT_EQ(DetailItems(), expected[c - 1]);
    master_.Next();
  }
  // Backwards, by jumps and by bookmark the detail follows as well.
  master_.Last();
  EXPECT_EQ(detail_.GetRecordCount(), 4);
  master_.MoveBy(-2);
  EXPECT_EQ(DetailItems(), expected[2]);
  master_.First();
  // The comma operator runs Next before GetBookmark, so the bookmark marks customer 2.
  const TBookmark second = (master_.Next(), master_.GetBookmark());
  master_.Last();
  master_.GotoBookmark(second);
  EXPECT_EQ(DetailItems(), expected[1]);
  // Record 4 is customer 4, who has no orders.
  master_.SetRecNo(4);
  EXPECT_TRUE(detail_.IsEmpty());
}

TEST_F(MasterDetailTest, DetailOpenedAfterTheMasterStartsOnItsRecord) {
  master_.Open();
  // Two steps from customer 1 reach customer 3 before the detail opens.
  master_.MoveBy(2);
  detail_.Open();
  EXPECT_EQ(DetailItems(), (Strings{"C3-1", "C3-2"}));
}

TEST_F(MasterDetailTest, ClosingTheMasterReleasesTheDetail) {
  master_.Open();
  detail_.Open();
  EXPECT_EQ(detail_.GetRecordCount(), 3);
  master_.Close();
  EXPECT_EQ(detail_.GetRecordCount(), 10) << "without a master the detail shows every record";
  master_.Open();
  EXPECT_EQ(detail_.GetRecordCount(), 3);
}

TEST_F(MasterDetailTest, MasterScrollPostsThePendingDetailEdit) {
  master_.Open();
  detail_.Open();
  detail_.Edit();
  detail_.FieldByName("ITEM")->SetAsString("edited");
  // The edited row is the table's first order, C1-1, which must be written before the detail moves
  // to customer 2.
  master_.Next();
  EXPECT_EQ(detail_.GetState(), dsBrowse);
  EXPECT_EQ(orders_.GetText(orders_.ImageAt(0), 1), "edited");
  EXPECT_EQ(DetailItems(), (Strings{"C2-1"}));
}

TEST_F(MasterDetailTest, ChangingTheMasterKeyFieldMovesTheDetail) {
  master_.Open();
  detail_.Open();
  master_.Edit();
  // Setting ID to 5 in edit mode moves the detail to customer 5's four orders, and Cancel brings
  // back ID 1 and its three.
  master_.FieldByName("NAME")->SetAsString("renamed");  // not a master field: detail stays
  EXPECT_EQ(detail_.GetRecordCount(), 3);
  master_.FieldByName("ID")->SetAsInteger(5);
  EXPECT_EQ(detail_.GetRecordCount(), 4) << "the detail follows the edited key at once";
  master_.Cancel();
  EXPECT_EQ(detail_.GetRecordCount(), 3);
}

TEST_F(MasterDetailTest, CircularLinksAreRefused) {
  // detail -> master_source -> master; making master follow detail closes a circle.
  TDataSource detail_source;
  detail_source.SetDataSet(&detail_);
  try {
    // The detail already follows master_source_, so master following detail_source would close the
    // loop. Expects SCircularDataLink and no source set.
    master_.SetMasterSource(&detail_source);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), SCircularDataLink);
  }
  EXPECT_EQ(master_.GetDataSource(), nullptr);

  // A longer circle: a third dataset follows detail; master may not follow it.
  MemTable lines(IdNameFields());
  MemDataSet third(&lines);
  third.SetMasterSource(&detail_source);
  TDataSource third_source;
  third_source.SetDataSet(&third);
  // third follows detail, which follows master, so master following third closes a three-step
  // loop.
  EXPECT_THROW(master_.SetMasterSource(&third_source), EDatabaseError);

  // The same circle closed from the data source's side.
  TDataSource spare;
  master_.SetMasterSource(&spare);
  try {
    // master follows spare, so giving spare the dataset third would close third → detail → master
    // → spare → third. It is refused and leaves spare empty.
    spare.SetDataSet(&third);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), SCircularDataLink);
  }
  EXPECT_EQ(spare.GetDataSet(), nullptr);
  // A dataset may not follow a source of its own.
  TDataSource own;
  own.SetDataSet(&third);
  // own already shows third, so third following own is a direct loop.
  EXPECT_THROW(third.SetMasterSource(&own), EDatabaseError);
}

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() : table_(IdNameFields()), ds_(&table_) {
    FillIdName(table_, 50);
    source_.SetDataSet(&ds_);
    // Records the field name for each data change, or "*" when no field is given. State changes
    // record the source's state.
    source_.OnDataChange = [this](TObject*, TField* field) {
      data_changes_.push_back(field ? field->GetFieldName() : "*");
    };
    source_.OnStateChange = [this](TObject*) { states_.push_back(source_.GetState()); };
    link_.SetDataSource(&source_);
  }

  MemTable table_;
  MemDataSet ds_;
  TDataSource source_;
  RecordingLink link_;
  Strings data_changes_;
  std::vector<TDataSetState> states_;
};

TEST_F(LinkTest, LinksHearStateRecordAndFieldChanges) {
  ds_.Open();
  EXPECT_TRUE(link_.GetActive());
  EXPECT_EQ(states_, (std::vector<TDataSetState>{dsBrowse}));
  link_.calls.clear();
  ds_.Next();
  ds_.Edit();
  EXPECT_TRUE(link_.GetEditing());
  ds_.FieldByName("NAME")->SetAsString("x");
  ds_.Post();
  EXPECT_FALSE(link_.GetEditing());
  ds_.Close();
  EXPECT_FALSE(link_.GetActive());
  // Next gives CheckBrowseMode then DataSetScrolled. Edit gives CheckBrowseMode, EditingChanged
  // and RecordChanged. The field change gives RecordChanged:NAME. Post gives UpdateData,
  // CheckBrowseMode, EditingChanged and DataSetChanged. Close gives ActiveChanged.
  EXPECT_EQ(link_.calls, (Strings{"CheckBrowseMode", "DataSetScrolled", "CheckBrowseMode", "EditingChanged",
                                  "RecordChanged", "RecordChanged:NAME", "UpdateData", "CheckBrowseMode",
                                  "EditingChanged", "DataSetChanged", "ActiveChanged"}));
  EXPECT_EQ(states_, (std::vector<TDataSetState>{dsBrowse, dsEdit, dsBrowse, dsInactive}));
}

TEST_F(LinkTest, DisabledControlsHearNothingUntilEnabled) {
  ds_.Open();
  link_.calls.clear();
  data_changes_.clear();
  states_.clear();
  // Disabled twice, so it takes two EnableControls; the first leaves the controls disabled.
  ds_.DisableControls();
  ds_.DisableControls();
  ds_.MoveBy(10);
  ds_.Edit();
  ds_.FieldByName("NAME")->SetAsString("quiet");
  ds_.Post();
  ds_.Last();
  ds_.EnableControls();
  EXPECT_TRUE(link_.calls.empty()) << "still disabled once";
  EXPECT_TRUE(data_changes_.empty());
  EXPECT_TRUE(ds_.ControlsDisabled());
  ds_.EnableControls();
  EXPECT_FALSE(ds_.ControlsDisabled());
  EXPECT_EQ(link_.calls, (Strings{"DataSetChanged"})) << "one refresh at the end, no state change";
  EXPECT_EQ(data_changes_, (Strings{"*"}));
  EXPECT_TRUE(states_.empty());

  // A state left changed is reported when the controls come back.
  link_.calls.clear();
  ds_.DisableControls();
  ds_.Edit();
  ds_.EnableControls();
  // The edit state set while disabled is reported as EditingChanged before the refresh.
  EXPECT_EQ(link_.calls, (Strings{"EditingChanged", "DataSetChanged"}));
  EXPECT_EQ(states_, (std::vector<TDataSetState>{dsEdit}));
  ds_.Cancel();

  // A layout change held back is sent instead of the plain refresh.
  link_.calls.clear();
  ds_.DisableControls();
  // Hiding a field counts as a layout change.
  ds_.FieldByName("NAME")->SetVisible(false);
  ds_.EnableControls();
  EXPECT_EQ(link_.calls, (Strings{"LayoutChanged"}));

  // Closed and opened again while disabled: the fields may differ, so the
  // links rebuild their layout rather than only refreshing the rows.
  link_.calls.clear();
  ds_.DisableControls();
  ds_.Close();
  ds_.Open();
  ds_.EnableControls();
  EXPECT_EQ(link_.calls, (Strings{"LayoutChanged"}));
}

// While the master's controls are disabled, the detail stays on customer 1. Enabling them moves it
// to customer 3.
TEST_F(MasterDetailTest, DetailDoesNotFollowWhileTheMastersControlsAreDisabled) {
  master_.Open();
  detail_.Open();
  master_.DisableControls();
  master_.Next();
  master_.Next();
  EXPECT_EQ(detail_.GetRecordCount(), 3) << "still customer 1's orders";
  master_.EnableControls();
  EXPECT_EQ(detail_.GetRecordCount(), 2) << "customer 3's orders";
}

TEST_F(LinkTest, DisabledSourceReportsInactive) {
  ds_.Open();
  // A disabled source reports dsInactive, and its link goes inactive and hears nothing. The
  // dataset still moves, as key 2 shows afterwards.
  source_.SetEnabled(false);
  EXPECT_EQ(source_.GetState(), dsInactive);
  EXPECT_FALSE(link_.GetActive());
  link_.calls.clear();
  ds_.Next();
  EXPECT_TRUE(link_.calls.empty());
  source_.SetEnabled(true);
  EXPECT_TRUE(link_.GetActive());
  EXPECT_EQ(ActiveKey(ds_), 2);
}

TEST_F(LinkTest, AutoEditThroughTheLink) {
  ds_.Open();
  // With AutoEdit on, Edit through the link puts the dataset into dsEdit. With AutoEdit off, or a
  // read-only link, Edit returns false.
  EXPECT_TRUE(link_.Edit());
  EXPECT_EQ(ds_.GetState(), dsEdit);
  ds_.Cancel();
  source_.SetAutoEdit(false);
  EXPECT_FALSE(link_.Edit());
  EXPECT_EQ(ds_.GetState(), dsBrowse);
  link_.SetReadOnly(true);
  source_.SetAutoEdit(true);
  EXPECT_FALSE(link_.Edit());
}

TEST_F(LinkTest, DestroyingEitherSideDetachesTheOther) {
  ds_.Open();
  {
    auto* source = new TDataSource;
    source->SetDataSet(&ds_);
    RecordingLink other;
    other.SetDataSource(source);
    EXPECT_TRUE(other.GetActive());
    // Deleting the source while a link is attached detaches that link.
    delete source;
    EXPECT_FALSE(other.GetActive());
    EXPECT_EQ(other.GetDataSource(), nullptr);
  }
  {
    auto* table = new MemTable(IdNameFields());
    auto* ds = new MemDataSet(table);
    TDataSource source;
    source.SetDataSet(ds);
    RecordingLink other;
    other.SetDataSource(&source);
    ds->Open();
    EXPECT_TRUE(other.GetActive());
    // Deleting the dataset clears the source's dataset and deactivates the link. The dataset is
    // deleted before its table.
    delete ds;
    delete table;
    EXPECT_EQ(source.GetDataSet(), nullptr);
    EXPECT_FALSE(other.GetActive());
  }
  // ds_ still navigates after the other sources and datasets are gone.
  ds_.Next();
  EXPECT_EQ(ActiveKey(ds_), 2);
}

}  // namespace
}  // namespace qel::test
