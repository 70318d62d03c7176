// Locate, Lookup, lookup fields and the values of several fields.
#include <gtest/gtest.h>

#include "dbtestutil.h"
#include "platform/db/dbconsts.h"

namespace qel::test {
namespace {

std::vector<MemField> PeopleFields() {
  return {{"ID", ftInteger}, {"NAME", ftString, 20}, {"CITY", ftString, 20}};
}

// Fixture: seven rows. Row 5 has a null NAME, Smith appears in several letter cases, and row 7
// starts with an accented capital, to test case folding beyond ASCII. The grid link shows three
// buffered rows, and the scroll events are recorded.
class LocateTest : public ::testing::Test {
 protected:
  LocateTest() : table_(PeopleFields()), ds_(&table_) {
    const struct {
      int id;
      const char* name;
      const char* city;
    } rows[] = {{1, "Smith", "Paris"}, {2, "smithers", "Berlin"}, {3, "Jones", "Paris"}, {4, "SMITH", "Rome"},
                {5, nullptr, "Oslo"},  {6, "Smyth", "Paris"},     {7, "Émile", "Lyon"}};
    for (const auto& r : rows) {
      std::vector<std::uint8_t> image = table_.NewImage();
      table_.SetInt(image, 0, r.id);
      // Leaving out SetText keeps NAME null for row 5.
      if (r.name) table_.SetText(image, 1, r.name);
      table_.SetText(image, 2, r.city);
      table_.Add(image);
    }
    source_.SetDataSet(&ds_);
    grid_.SetBufferCount(3);
    grid_.SetDataSource(&source_);
    ds_.BeforeScroll = [this](TDataSet*) { events_.push_back("BeforeScroll"); };
    ds_.AfterScroll = [this](TDataSet*) { events_.push_back("AfterScroll"); };
    ds_.Open();
  }

  MemTable table_;
  MemDataSet ds_;
  TDataSource source_;
  RecordingLink grid_;
  std::vector<std::string> events_;
};

// Each case starts at record 3 and expects the found ID, or 0 for none. "SMI" finds ID 1, not 4,
// so the search starts from the first record rather than the current one. "smi" finds 2 because
// without loCaseInsensitive only "smithers" matches. "6" matches ID 6, while 3.5 matches nothing.
TEST_F(LocateTest, OptionsAndValues) {
  struct Case {
    const char* fields;
    TVariant values;
    TLocateOptions options;
    int found;  // 0: not found
  };
  const Case cases[] = {
      {"NAME", "Smith", {}, 1},
      {"NAME", "smith", {}, 0},
      {"NAME", "smith", {loCaseInsensitive}, 1},
      {"NAME", "smi", {loPartialKey}, 2},
      {"NAME", "SMI", {loCaseInsensitive, loPartialKey}, 1},
      {"NAME", "Sm", {}, 0},
      {"NAME", "Smyth", {loPartialKey}, 6},
      {"NAME", "Smithers", {loPartialKey}, 0},
      {"name;city", VarArrayOf({"smith", "Rome"}), {loCaseInsensitive}, 4},
      {"NAME;CITY", VarArrayOf({"Smith", "Rome"}), {}, 0},
      {"NAME", TVariant::Null(), {}, 5},
      {"ID", 3, {}, 3},
      {"ID", "6", {}, 6},
      {"ID", 3.5, {}, 0},
      {"CITY", "Paris", {}, 1},
      {"NAME", "émile", {loCaseInsensitive}, 7},
      {"NAME", "ÉM", {loCaseInsensitive, loPartialKey}, 7},
      {"NAME", "émile", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " = " + (VarIsArray(c.values) ? "[...]" : VarToStr(c.values)));
    // Starting at record 3 lets a failed search be told apart from a move.
    ds_.SetRecNo(3);
    events_.clear();
    const bool found = ds_.Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.found != 0);
    if (found) {
      EXPECT_EQ(ActiveKey(ds_), c.found);
      EXPECT_EQ(events_, (std::vector<std::string>{"BeforeScroll", "AfterScroll"}));
    } else {
      EXPECT_EQ(ActiveKey(ds_), 3) << "a failed search does not move";
      // A failed search still fires BeforeScroll but not AfterScroll.
      EXPECT_EQ(events_, (std::vector<std::string>{"BeforeScroll"}));
    }
    EXPECT_EQ(ds_.GetState(), dsBrowse);
  }
}

// With three buffered rows, the found record 4 sits in the middle: rows 3, 4 and 5.
TEST_F(LocateTest, FoundRecordIsCentredAndScrollingGoesOnFromIt) {
  ds_.Locate("ID", 4, {});
  EXPECT_EQ(grid_.RowValues("ID"), (std::vector<std::string>{"3", "4", "5"}));
  ds_.Next();
  EXPECT_EQ(ActiveKey(ds_), 5);
  ds_.Prior();
  ds_.Prior();
  EXPECT_EQ(ActiveKey(ds_), 3);
}

// One value for two fields is refused, with both counts in the message. An unknown field name is
// refused too, and the state stays browse.
TEST_F(LocateTest, ValueCountMustMatchFieldCount) {
  try {
    ds_.Locate("NAME;CITY", "Smith", {});
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Number of values (1) does not match number of fields (2)");
  }
  EXPECT_THROW(ds_.Locate("NOPE", 1, {}), EDatabaseError);
  EXPECT_EQ(ds_.GetState(), dsBrowse);
}

// The pending edit is posted before searching, so the new value is found on record 1.
TEST_F(LocateTest, LocatePostsAPendingEditFirst) {
  ds_.Edit();
  ds_.FieldByName("NAME")->SetAsString("Smithson");
  EXPECT_TRUE(ds_.Locate("NAME", "Smithson", {}));
  EXPECT_EQ(ds_.GetState(), dsBrowse);
  EXPECT_EQ(ActiveKey(ds_), 1);
}

// The filter hides the Paris rows 1, 3 and 6. ID 3 is therefore not found, and Rome leads to ID 4.
TEST_F(LocateTest, LocateRespectsTheFilter) {
  ds_.SetOnFilterRecord(
      [](TDataSet* ds, bool& accept) { accept = ds->FieldByName("CITY")->GetAsString() != "Paris"; });
  ds_.SetFiltered(true);
  EXPECT_FALSE(ds_.Locate("ID", 3, {}));
  EXPECT_TRUE(ds_.Locate("CITY", "Rome", {}));
  EXPECT_EQ(ActiveKey(ds_), 4);
}

// Lookup returns an array for several result fields and a single value for one. It returns Null
// when there is no match or the value is null. Neither the cursor nor the grid window moves.
TEST_F(LocateTest, LookupReadsWithoutMoving) {
  ds_.SetRecNo(2);
  const TVariant both = ds_.Lookup("ID", 4, "NAME;CITY");
  ASSERT_TRUE(VarIsArray(both));
  EXPECT_EQ(both.ArrayItem(0).AsString(), "SMITH");
  EXPECT_EQ(both.ArrayItem(1).AsString(), "Rome");
  EXPECT_EQ(ds_.Lookup("NAME", "Jones", "ID").AsInteger(), 3);
  EXPECT_TRUE(VarIsNull(ds_.Lookup("NAME", "Nobody", "ID")));
  EXPECT_TRUE(VarIsNull(ds_.Lookup("ID", 5, "NAME"))) << "a null value reads as Null";
  EXPECT_EQ(ActiveKey(ds_), 2);
  EXPECT_EQ(grid_.RowValues("ID"), (std::vector<std::string>{"1", "2", "3"}));
  ds_.Next();
  EXPECT_EQ(ActiveKey(ds_), 3) << "the cursor comes back for the next move";
}

// The value array is matched to the field list in order. A short array is refused, and a single
// Null sets the one field null.
TEST_F(LocateTest, FieldValuesOfSeveralFields) {
  ds_.Append();
  ds_.SetFieldValues("ID;NAME;CITY", VarArrayOf({8, "Nakamura", "Kyoto"}));
  ds_.Post();
  const TVariant values = ds_.GetFieldValues("NAME;ID");
  EXPECT_EQ(values.ArrayItem(0).AsString(), "Nakamura");
  EXPECT_EQ(values.ArrayItem(1).AsInteger(), 8);
  EXPECT_EQ(ds_.GetFieldValues("CITY").AsString(), "Kyoto");
  ds_.Edit();
  EXPECT_THROW(ds_.SetFieldValues("ID;NAME", VarArrayOf({9})), EDatabaseError);
  ds_.SetFieldValues("NAME", TVariant::Null());
  EXPECT_TRUE(ds_.FieldByName("NAME")->GetIsNull());
  ds_.Cancel();
}

// Order 3 refers to customer 30, which does not exist, so its lookup value reads as an empty
// string. The lookup dataset is left on its last record, ID 20, and must stay there.
TEST(LookupFields, ShowTheLookedUpValueForEveryRecord) {
  MemTable customers(IdNameFields());
  customers.AddRow(10, "Acme");
  customers.AddRow(20, "Globex");
  MemTable orders({{"ID", ftInteger}, {"CUST", ftInteger}});
  const int order_customers[][2] = {{1, 20}, {2, 10}, {3, 30}, {4, 20}};
  for (const auto& o : order_customers) {
    std::vector<std::uint8_t> image = orders.NewImage();
    orders.SetInt(image, 0, o[0]);
    orders.SetInt(image, 1, o[1]);
    orders.Add(image);
  }
  MemDataSet cust(&customers);
  MemDataSet ord(&orders);
  auto* id = new TIntegerField(&ord);
  id->SetFieldName("ID");
  id->SetDataSet(&ord);
  auto* custno = new TIntegerField(&ord);
  custno->SetFieldName("CUST");
  custno->SetDataSet(&ord);
  auto* name = new TStringField(&ord);
  name->SetFieldName("CUSTNAME");
  name->SetFieldKind(fkLookup);
  name->SetDataSet(&ord);

  // Opening fails while the lookup field has no lookup dataset or keys.
  try {
    ord.Open();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Lookup information for field 'CUSTNAME' is incomplete");
  }
  name->SetLookupDataSet(&cust);
  name->SetKeyFields("CUST");
  name->SetLookupKeyFields("ID");
  name->SetLookupResultField("NAME");
  cust.Open();
  cust.Last();
  ord.Open();
  std::vector<std::string> names;
  for (ord.First(); !ord.GetEOF(); ord.Next()) names.push_back(name->GetAsString());
  EXPECT_EQ(names, (std::vector<std::string>{"Globex", "Acme", "", "Globex"}));
  EXPECT_EQ(ActiveKey(cust), 20) << "the lookup dataset stays where it was";

  // Editing the key field looks the value up again.
  ord.First();
  ord.Edit();
  // Changing the key field gives a new lookup result at once, before any post.
  custno->SetAsInteger(10);
  EXPECT_EQ(name->GetAsString(), "Acme");
  ord.Cancel();

  // Lookup fields follow the lookup dataset's destruction.
  ord.Close();
  cust.Close();
  {
    // temp is destroyed at the closing brace, and the field's reference to it is then cleared.
    MemDataSet temp(&customers);
    name->SetLookupDataSet(&temp);
  }
  EXPECT_EQ(name->GetLookupDataSet(), nullptr);
}

}  // namespace
}  // namespace qel::test
