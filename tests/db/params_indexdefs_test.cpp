// Parameters and index definitions.
#include <gtest/gtest.h>

#include "dbtestutil.h"
#include "platform/db/dbconsts.h"
#include "platform/db/indexdefs.h"
#include "platform/db/params.h"

namespace qel::test {
namespace {

TEST(Params, LookupByNameAndTheMissingNameError) {
  // The owner's name prefixes the not-found message. A TParams with no owner gives the same
  // message without the prefix.
  TComponent owner;
  owner.SetName("Query1");
  TParams params(&owner);
  params.CreateParam(ftUnknown, "City", ptInput);
  params.CreateParam(ftInteger, "Áge", ptInput);
  EXPECT_EQ(params.Count(), 2);
  EXPECT_EQ(params.ParamByName("CITY"), params[0]);
  EXPECT_EQ(params.ParamByName("áge"), params[1]) << "names compare without case, accents included";
  // FindParam returns nullptr for an unknown name, while ParamByName raises.
  EXPECT_EQ(params.FindParam("Zip"), nullptr);
  try {
    params.ParamByName("Zip");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Query1: Parameter 'Zip' not found");
  }
  TParams bare;
  try {
    bare.ParamByName("x");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Parameter 'x' not found");
  }
}

TEST(Params, ValuesTypesAndBinding) {
  TParams params;
  TParam* p = params.CreateParam(ftUnknown, "P", ptInput);
  // A new parameter is unbound and null, and reads as 0.
  EXPECT_FALSE(p->GetBound());
  EXPECT_TRUE(p->GetIsNull());
  EXPECT_EQ(p->GetAsInteger(), 0);
  struct Case {
    TVariant value;
    TFieldType type;
  };
  // Each case first resets the type to ftUnknown, so SetValue takes the type from the variant:
  // text, int, float, bool, date and 64-bit int.
  const Case cases[] = {{TVariant("x"), ftString},
                        {TVariant(3), ftInteger},
                        {TVariant(2.5), ftFloat},
                        {TVariant(true), ftBoolean},
                        {TVariant::FromDate(1.5), ftDateTime},
                        {TVariant::FromInt64(1), ftLargeint}};
  for (const Case& c : cases) {
    p->SetDataType(ftUnknown);
    p->SetValue(c.value);
    EXPECT_EQ(p->GetDataType(), c.type);
    EXPECT_TRUE(p->GetBound());
  }
  // The type is still ftLargeint from the last case, so the text "12" is converted to it rather
  // than changing the type.
  p->SetValue(TVariant("12"));
  EXPECT_EQ(p->GetDataType(), ftLargeint) << "a known type stays when Value is set";
  EXPECT_EQ(p->GetAsInteger(), 12);
  // The typed setters replace the type, unlike SetValue.
  p->SetAsString("abc");
  EXPECT_EQ(p->GetDataType(), ftString);
  EXPECT_THROW(p->GetAsInteger(), EConvertError);
  p->SetAsFloat(1.25);
  EXPECT_EQ(p->GetAsString(), "1.25");
  p->SetAsBoolean(true);
  EXPECT_EQ(p->GetDataType(), ftBoolean);
  p->SetAsDateTime(EncodeDate(2020, 5, 17));
  // A date reads back as yyyy-mm-dd text.
  EXPECT_EQ(p->GetAsString(), "2020-05-17");
  // Clear makes the parameter null but bound again, and keeps its date-time type.
  p->SetBound(false);
  p->Clear();
  EXPECT_TRUE(p->GetIsNull());
  EXPECT_TRUE(p->GetBound());
  EXPECT_EQ(p->GetDataType(), ftDateTime);
}

TEST(Params, AssignFieldCopyAndAssignValues) {
  MemTable table(IdNameFields());
  table.AddRow(7, "seven");
  MemTable autos({{"N", ftAutoInc}});
  // The single auto-increment row is built as a raw image with N set to 41.
  std::vector<std::uint8_t> image = autos.NewImage();
  autos.SetInt(image, 0, 41);
  autos.Add(image);
  MemDataSet ds(&table);
  MemDataSet ads(&autos);
  ds.Open();
  ads.Open();

  TParams params;
  TParam* name = params.CreateParam(ftUnknown, "x", ptInput);
  // AssignField copies the field's name, type and current value, so the parameter is renamed
  // "NAME".
  name->AssignField(ds.FieldByName("NAME"));
  EXPECT_EQ(name->GetName(), "NAME");
  EXPECT_EQ(name->GetDataType(), ftString);
  EXPECT_EQ(name->GetAsString(), "seven");
  TParam* id = params.CreateParam(ftUnknown, "ID", ptInput);
  // AssignFieldValue takes the type from the field but the value from the argument, 5 and not 41,
  // and keeps the parameter's own name.
  id->AssignFieldValue(ads.FieldByName("N"), TVariant(5));
  EXPECT_EQ(id->GetDataType(), ftInteger) << "auto-increment values are plain integers here";
  EXPECT_EQ(id->GetName(), "ID");
  EXPECT_EQ(id->GetAsInteger(), 5);

  TParams copy;
  // Assign makes a copy whose parameters are independent: changing the copy's NAME leaves the
  // source at "seven".
  copy.Assign(params);
  EXPECT_TRUE(copy.IsEqual(params));
  copy.ParamByName("NAME")->SetAsString("other");
  EXPECT_FALSE(copy.IsEqual(params));
  EXPECT_EQ(params.ParamByName("NAME")->GetAsString(), "seven");

  TParams target;
  target.CreateParam(ftUnknown, "id", ptInput);
  target.CreateParam(ftUnknown, "extra", ptInput);
  // AssignValues matches names without case, so "id" receives 5. "extra" has no source, so it
  // stays null and unbound.
  target.AssignValues(params);
  EXPECT_EQ(target.ParamByName("ID")->GetAsInteger(), 5);
  EXPECT_TRUE(target.ParamByName("EXTRA")->GetIsNull());
  EXPECT_FALSE(target.ParamByName("EXTRA")->GetBound());
}

// Owns a TIndexDefs and counts DefChanged calls, checking the sender is its index definitions. Its
// UpdateIndexDefs counts rebuilds and replaces the list with a single primary unique index on ID.
class IndexedDataSet : public MemDataSet {
 public:
  explicit IndexedDataSet(MemTable* table) : MemDataSet(table), index_defs_(this) {}
  TIndexDefs& IndexDefs() { return index_defs_; }
  int def_changes = 0;
  int rebuilds = 0;

 protected:
  void DefChanged(TObject* sender) override {
    EXPECT_EQ(sender, &index_defs_);
    ++def_changes;
  }
  void UpdateIndexDefs() override {
    ++rebuilds;
    index_defs_.Clear();
    index_defs_.Add("byId", "ID", {ixPrimary, ixUnique});
  }

 private:
  TIndexDefs index_defs_;
};

TEST(IndexDefs, NamesChangesAndRebuilding) {
  MemTable table(IdNameFields());
  IndexedDataSet ds(&table);
  TIndexDefs& defs = ds.IndexDefs();
  // An index's fields are a semicolon-separated list, and the options are a set.
  TIndexDef* name = defs.Add("byName", "NAME;ID", {ixCaseInsensitive});
  EXPECT_EQ(ds.def_changes, 1);
  EXPECT_EQ(name->GetFields(), "NAME;ID");
  EXPECT_TRUE(name->GetOptions().Contains(ixCaseInsensitive));
  EXPECT_FALSE(name->GetOptions().Contains(ixUnique));
  try {
    // Index names compare without case. The message quotes the refused name as given.
    defs.Add("BYNAME", "ID", {});
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Duplicate index name 'BYNAME'");
  }
  // Empty names skip the duplicate check. Three changes are counted (byName and the two unnamed);
  // the refused Add is not counted.
  defs.Add("", "ID", {});
  defs.Add("", "NAME", {});  // unnamed indexes may repeat
  EXPECT_EQ(defs.Find("byname"), name);
  EXPECT_THROW(defs.Find("missing"), EDatabaseError);
  EXPECT_EQ(defs.FindIndexDef("missing"), nullptr);
  EXPECT_EQ(ds.def_changes, 3);

  // Update calls UpdateIndexDefs once without counting a change, leaving only byId.
  defs.Update();
  EXPECT_EQ(ds.rebuilds, 1);
  EXPECT_EQ(ds.def_changes, 3) << "rebuilding from the source is no change";
  EXPECT_TRUE(defs.GetUpdated());
  ASSERT_EQ(defs.Count(), 1);
  EXPECT_EQ(defs[0]->GetName(), "byId");
  // A second Update does nothing while the list is up to date. Changing a definition's DescFields
  // marks it out of date again.
  defs.Update();
  EXPECT_EQ(ds.rebuilds, 1) << "up to date: nothing to rebuild";
  defs[0]->SetDescFields("ID");
  EXPECT_FALSE(defs.GetUpdated());
}

TEST(IndexDefs, IndexForFields) {
  // Index definitions with no dataset behind them.
  TIndexDefs defs(nullptr);
  TIndexDef* name_city = defs.Add("nc", "NAME;CITY", {});
  TIndexDef* name_ci = defs.Add("nci", "Name", {ixCaseInsensitive});
  TIndexDef* city = defs.Add("c", "CITY;ID", {});
  // CaseInsFields marks CITY as case-insensitive within c, although c has no ixCaseInsensitive
  // option.
  city->SetCaseInsFields("CITY");
  TIndexDef* expr = defs.Add("e", "ID", {ixExpression});
  struct Case {
    const char* fields;
    bool case_insensitive;
    TIndexDef* expected;
  };
  // Names are trimmed and compared without case, and an exact match beats an index whose leading
  // fields match. A case-insensitive request needs ixCaseInsensitive or the field in
  // CaseInsFields. Expression indexes and an empty list give nullptr.
  const Case cases[] = {
      {"name", false, name_ci},         // exact beats leading
      {"NAME;CITY", false, name_city},  //
      {" name ; city ", false, name_city},
      {"NAME", true, name_ci},       //
      {"NAME;CITY", true, nullptr},  // nc is case-sensitive
      {"CITY", true, city},          // CaseInsFields counts too
      {"CITY", false, city},         // leading match
      {"ID", false, nullptr},        // expression indexes never match
      {"", false, nullptr},
  };
  (void)expr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    EXPECT_EQ(defs.GetIndexForFields(c.fields, c.case_insensitive), c.expected);
  }
}

}  // namespace
}  // namespace qel::test
