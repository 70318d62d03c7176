// Fields: conversions and their errors, ranges, validation, read-only and
// required fields, calculated fields, persistent and default fields, field
// definitions and the field-type ordinals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "dbtestutil.h"
#include "platform/db/dbconsts.h"
#include "platform/db/fielddefs.h"

namespace qel::test {
namespace {

// Eight columns of different types. S has size 5 so the text cases can reach its length limit.
std::vector<MemField> AllTypes() {
  return {{"ID", ftInteger}, {"S", ftString, 5}, {"SI", ftSmallint}, {"W", ftWord},
          {"B", ftBoolean},  {"F", ftFloat},     {"C", ftCurrency},  {"A", ftAutoInc}};
}

class FieldTest : public ::testing::Test {
 protected:
  // One row with ID 1 and S "abc" is added before Open. The dataset is named "T" because some
  // error messages begin with the dataset name, as the read-only test shows.
  FieldTest() : table_(AllTypes()), ds_(&table_) {
    table_.AddRow(1, "abc");
    ds_.SetName("T");
    ds_.Open();
    ds_.Edit();
  }
  // Shorthand for FieldByName on the fixture's dataset.
  TField* F(const char* name) { return ds_.FieldByName(name); }

  MemTable table_;
  MemDataSet ds_;
};

TEST_F(FieldTest, DefaultFieldsHaveTheClassOfTheirType) {
  EXPECT_NE(dynamic_cast<TIntegerField*>(F("ID")), nullptr);
  EXPECT_NE(dynamic_cast<TStringField*>(F("S")), nullptr);
  EXPECT_NE(dynamic_cast<TSmallintField*>(F("SI")), nullptr);
  EXPECT_NE(dynamic_cast<TWordField*>(F("W")), nullptr);
  EXPECT_NE(dynamic_cast<TBooleanField*>(F("B")), nullptr);
  EXPECT_NE(dynamic_cast<TFloatField*>(F("F")), nullptr);
  EXPECT_NE(dynamic_cast<TCurrencyField*>(F("C")), nullptr);
  EXPECT_NE(dynamic_cast<TAutoIncField*>(F("A")), nullptr);
  // For the five-character string, the data size is one more than the size (6 against 5).
  EXPECT_EQ(F("S")->GetSize(), 5);
  EXPECT_EQ(F("S")->GetDataSize(), 6);
  // FieldNo counts from 1 in definition order, so W, the fourth column, is 4. GetIndex counts from
  // 0, so A, the eighth, is 7.
  EXPECT_EQ(F("W")->GetFieldNo(), 4);
  EXPECT_EQ(F("A")->GetIndex(), 7);
  EXPECT_EQ(ds_.FindField("id"), F("ID")) << "names are found without regard to case";
  EXPECT_EQ(ds_.FindField("nope"), nullptr);
}

TEST_F(FieldTest, TextConversionsAndTheirErrors) {
  struct Case {
    const char* field;
    const char* text;
    const char* read_back;  // nullptr: the assignment raises
  };
  // Integers are trimmed of spaces. Each integer type is checked at its limits: 2147483648 for ID,
  // ±32768 for SI, -1 and 65535 for W. S refuses six characters, F refuses an overflowing or
  // non-numeric text, and the boolean accepts yes, F and 1.
  const Case cases[] = {
      {"ID", "42", "42"},
      {"ID", " -7 ", "-7"},
      {"ID", "", ""},
      {"ID", "4x", nullptr},
      {"ID", "2147483648", nullptr},
      {"SI", "-32768", "-32768"},
      {"SI", "32768", nullptr},
      {"W", "65535", "65535"},
      {"W", "-1", nullptr},
      {"S", "abcde", "abcde"},
      {"S", "abcdef", nullptr},
      {"S", "", ""},
      {"F", "2.5", "2.5"},
      {"F", "0.1", "0.1"},
      {"F", "1e400", nullptr},
      {"F", "pi", nullptr},
      {"C", "19.99", "19.99"},
      {"B", "yes", "True"},
      {"B", "F", "False"},
      {"B", "1", "True"},
      {"B", "maybe", nullptr},
      {"B", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- '" + c.text + "'");
    TField* f = F(c.field);
    // "1" is valid for every column type, so each case starts from the same non-null value. That
    // lets the refused cases check that nothing changed.
    f->SetAsString("1");  // a known value before
    const std::string before = f->GetAsString();
    if (c.read_back) {
      f->SetAsString(c.text);
      EXPECT_EQ(f->GetAsString(), c.read_back);
      // An empty text clears a number or a boolean; a string keeps an empty text.
      EXPECT_EQ(f->GetIsNull(), std::string(c.text).empty() && f->GetDataType() != ftString);
    } else {
      // Exception is the common base, so conversion and range errors are both caught here.
      EXPECT_THROW(f->SetAsString(c.text), Exception);
      EXPECT_EQ(f->GetAsString(), before) << "a refused value changes nothing";
    }
  }
}

TEST_F(FieldTest, NumericRangesAndConversions) {
  struct Case {
    const char* field;
    double value;
    bool ok;
  };
  // Values are rounded before the range check. 2147483647.6 becomes 2147483648 and fails, while
  // -2147483648.4 becomes -2147483648 and passes. For W, -0.6 becomes -1 and fails, and 65535.4
  // becomes 65535 and passes. NaN and infinity fail for both float and integer fields.
  const Case cases[] = {
      {"ID", 2147483647.0, true}, {"ID", 2147483647.6, false}, {"ID", -2147483648.4, true},
      {"SI", -32768, true},       {"SI", 40000, false},        {"W", 0, true},
      {"W", -0.6, false},         {"W", 65535.4, true},        {"F", NAN, false},
      {"F", HUGE_VAL, false},     {"F", -1e300, true},         {"ID", NAN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + FloatToStr(c.value));
    if (c.ok)
      EXPECT_NO_THROW(F(c.field)->SetAsFloat(c.value));
    else
      EXPECT_THROW(F(c.field)->SetAsFloat(c.value), EDatabaseError);
  }
  F("ID")->SetAsFloat(2.5);
  // 2.5 rounds to 3 on the way in.
  EXPECT_EQ(F("ID")->GetAsInteger(), 3) << "halves round away from zero";
  F("F")->SetAsFloat(-2.5);
  // Reading a float field as an integer rounds the same way (-2.5 gives -3), while the stored
  // value stays -2.5.
  EXPECT_EQ(F("F")->GetAsInteger(), -3);
  EXPECT_EQ(F("F")->GetAsString(), "-2.5");

  auto* id = dynamic_cast<TIntegerField*>(F("ID"));
  // Min and max set on the field narrow its range to 1..10, and the message quotes both bounds.
  id->SetMinValue(1);
  id->SetMaxValue(10);
  try {
    id->SetAsInteger(11);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "The value given for field 'ID' is out of range. The allowed range is 1 to 10");
  }
  auto* fl = dynamic_cast<TFloatField*>(F("F"));
  // Float bounds work the same way: 1.5 is refused and 0.5, inside -1..1, is stored.
  fl->SetMinValue(-1);
  fl->SetMaxValue(1);
  EXPECT_THROW(fl->SetAsFloat(1.5), EDatabaseError);
  fl->SetAsFloat(0.5);
  EXPECT_EQ(fl->GetAsFloat(), 0.5);
}

TEST_F(FieldTest, AccessAsAnUnsupportedTypeIsAnError) {
  try {
    // A boolean cannot be read as a float. The message names the field and the requested type.
    F("B")->GetAsFloat();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot access field 'B' as type Float");
  }
  // Nor can an integer field be set from a boolean.
  EXPECT_THROW(F("ID")->SetAsBoolean(true), EDatabaseError);
  F("S")->SetAsString("12");
  // A string field converts its text to numbers when read, and raises EConvertError when the text
  // is not a number.
  EXPECT_EQ(F("S")->GetAsInteger(), 12);
  EXPECT_EQ(F("S")->GetAsFloat(), 12.0);
  F("S")->SetAsString("x");
  EXPECT_THROW(F("S")->GetAsInteger(), EConvertError);
  // A boolean written into a string is stored as "True", which reads back as true.
  F("S")->SetAsBoolean(true);
  EXPECT_EQ(F("S")->GetAsString(), "True");
  EXPECT_TRUE(F("S")->GetAsBoolean());
}

TEST_F(FieldTest, NullsAndClear) {
  // Clear makes a field null. Reading a null gives an empty text, 0 or false, depending on how it
  // is read.
  F("S")->Clear();
  EXPECT_TRUE(F("S")->GetIsNull());
  EXPECT_EQ(F("S")->GetAsString(), "");
  F("ID")->Clear();
  EXPECT_TRUE(F("ID")->GetIsNull());
  EXPECT_EQ(F("ID")->GetAsInteger(), 0);
  F("B")->Clear();
  EXPECT_FALSE(F("B")->GetAsBoolean());
}

TEST_F(FieldTest, ValidateSeesTheNewValueAndMayRefuseIt) {
  std::vector<std::string> seen;
  // The handler runs before the value is kept. It sees the new text through the field, and
  // throwing restores the old one ("good").
  F("S")->OnValidate = [&](TField* f) {
    seen.push_back(f->GetAsString());
    if (f->GetAsString() == "bad") throw EDatabaseError("refused");
  };
  F("S")->SetAsString("good");
  EXPECT_THROW(F("S")->SetAsString("bad"), EDatabaseError);
  EXPECT_EQ(F("S")->GetAsString(), "good");
  EXPECT_EQ(seen, (std::vector<std::string>{"good", "bad"}));
  F("S")->Clear();
  EXPECT_EQ(seen.back(), "") << "clearing is validated too, as a null value";
}

TEST_F(FieldTest, OnChangeFiresForEditsOnly) {
  int changes = 0;
  // Each assignment in edit mode fires OnChange once, so two sets give 2.
  F("ID")->OnChange = [&](TField*) { ++changes; };
  F("ID")->SetAsInteger(5);
  F("ID")->SetAsInteger(6);
  EXPECT_EQ(changes, 2);
  // Cancel, moving to a record, and a Post with no edit fire no OnChange.
  ds_.Cancel();
  ds_.First();
  ds_.Edit();
  ds_.Post();
  EXPECT_EQ(changes, 2) << "reading, posting and cancelling change no field";
}

TEST_F(FieldTest, ReadOnlyFieldsRefuseEdits) {
  // A read-only field reports GetCanModify false. Its refusal message is prefixed with the dataset
  // name "T".
  F("S")->SetReadOnly(true);
  EXPECT_FALSE(F("S")->GetCanModify());
  EXPECT_TRUE(F("ID")->GetCanModify());
  try {
    F("S")->SetAsString("x");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "T: Field 'S' cannot be modified");
  }
  // The display label can still be set on a read-only field, and GetDisplayName returns it in
  // place of the field name.
  F("S")->SetDisplayLabel("Short name");
  EXPECT_EQ(F("S")->GetDisplayName(), "Short name");
  // Clear counts as an edit, so it is refused too.
  EXPECT_THROW(F("S")->Clear(), EDatabaseError);
}

TEST(CalculatedFields, ComputedForEveryBufferAndAfterEachChange) {
  MemTable table(IdNameFields());
  FillIdName(table, 20);
  MemDataSet ds(&table);
  // Persistent fields: the two data fields and two calculated ones.
  auto* id = new TIntegerField(&ds);
  id->SetFieldName("ID");
  id->SetDataSet(&ds);
  auto* name = new TStringField(&ds);
  name->SetFieldName("NAME");
  name->SetDataSet(&ds);
  auto* twice = new TIntegerField(&ds);
  twice->SetFieldName("TWICE");
  // SetCalculated(true) and SetFieldKind(fkCalculated) both make a calculated field: TWICE uses
  // the one, LABEL the other.
  twice->SetCalculated(true);
  twice->SetDataSet(&ds);
  auto* label = new TStringField(&ds);
  label->SetFieldName("LABEL");
  label->SetSize(30);
  label->SetFieldKind(fkCalculated);
  label->SetDataSet(&ds);
  int calc_calls = 0;
  // Runs in the dsCalcFields state. A null ID is skipped; otherwise TWICE and LABEL are filled
  // from the record's ID and NAME.
  ds.OnCalcFields = [&](TDataSet* d) {
    ++calc_calls;
    EXPECT_EQ(d->GetState(), dsCalcFields);
    if (d->FieldByName("ID")->GetIsNull()) return;
    d->FieldByName("TWICE")->SetAsInteger(d->FieldByName("ID")->GetAsInteger() * 2);
    d->FieldByName("LABEL")->SetAsString(d->FieldByName("NAME")->GetAsString() + "!");
  };
  TDataSource source;
  source.SetDataSet(&ds);
  RecordingLink grid;
  // Four buffers make the link see four rows at a time, so the calculation runs for each buffered
  // row, not just the current one.
  grid.SetBufferCount(4);
  grid.SetDataSource(&source);
  ds.Open();
  EXPECT_FALSE(ds.GetDefaultFields());
  // Calculated fields have no place in the table, so their field number is -1.
  EXPECT_EQ(twice->GetFieldNo(), -1);
  // Each calculated field takes its data size plus one byte. That is 4 + 1 for the integer and 31
  // + 1 for the 30-character string (its data size is one more than its size, as for S), 37 in
  // all.
  EXPECT_EQ(ds.GetCalcFieldsSize(), (4 + 1) + (31 + 1));
  // Moving 6 from the first record lands on ID 7. The four-row window then shows IDs 4 to 7, so
  // TWICE reads 8 to 14 and LABEL "R4!" to "R7!".
  ds.MoveBy(6);
  EXPECT_EQ(grid.RowValues("TWICE"), (std::vector<std::string>{"8", "10", "12", "14"}));
  EXPECT_EQ(grid.RowValues("LABEL"), (std::vector<std::string>{"R4!", "R5!", "R6!", "R7!"}));

  // Calculated fields can be written only inside OnCalcFields. In browse state the assignment
  // raises.
  EXPECT_THROW(twice->SetAsInteger(1), EDatabaseError) << "not writable while browsing";
  ds.Edit();
  calc_calls = 0;
  // With AutoCalcFields on, each change to a data field in edit state recalculates exactly once:
  // ID 100 gives TWICE 200.
  id->SetAsInteger(100);
  EXPECT_EQ(calc_calls, 1);
  EXPECT_EQ(twice->GetAsInteger(), 200);
  ds.SetAutoCalcFields(false);
  id->SetAsInteger(50);
  EXPECT_EQ(twice->GetAsInteger(), 200) << "without AutoCalcFields the value waits for the next read";
  ds.Post();
  // Post reads the record again and recalculates, so ID 50 now gives 100.
  EXPECT_EQ(twice->GetAsInteger(), 100);
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 4) << "persistent fields outlive the close";
  ds.Open();
  // Reopening binds the same field object that was created by hand.
  EXPECT_EQ(ds.FieldByName("TWICE"), twice);
}

TEST(FieldBinding, PersistentFieldsMustMatchTheDefinitions) {
  MemTable table(IdNameFields());
  MemDataSet ds(&table);
  ds.SetName("T");
  // A string field named ID clashes with the table's integer ID. Open raises with the dataset name
  // and both type names, and the dataset stays closed.
  auto* wrong = new TStringField(&ds);
  wrong->SetFieldName("ID");
  wrong->SetDataSet(&ds);
  try {
    ds.Open();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "T: Type mismatch for field 'ID', expecting: String actual: Integer");
  }
  EXPECT_FALSE(ds.GetActive());
  // The mismatched field has to be deleted, or every Open would fail again. Deleting it also takes
  // it out of the dataset.
  delete wrong;
  // A persistent field with no matching column in the table fails Open the same way.
  auto* missing = new TIntegerField(&ds);
  missing->SetFieldName("GONE");
  missing->SetDataSet(&ds);
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_FALSE(ds.GetActive());
  delete missing;
  // With no persistent fields left, Open creates default fields (GetDefaultFields true), and Close
  // removes them again.
  EXPECT_EQ(ds.FieldCount(), 0);
  ds.Open();
  EXPECT_TRUE(ds.GetDefaultFields());
  EXPECT_EQ(ds.FieldCount(), 2);
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 0) << "default fields go with the close";
}

TEST(FieldBinding, DuplicateFieldNamesAreRefused) {
  MemTable table(IdNameFields());
  MemDataSet ds(&table);
  auto* a = new TIntegerField(&ds);
  a->SetFieldName("ID");
  a->SetDataSet(&ds);
  auto* b = new TIntegerField(&ds);
  b->SetFieldName("id");
  // Names compare without case: "id" clashes with "ID" when attached. Renaming an attached field
  // to "Id" is refused too, so the count stays 2.
  EXPECT_THROW(b->SetDataSet(&ds), EDatabaseError);
  b->SetFieldName("OTHER");
  b->SetDataSet(&ds);
  EXPECT_THROW(b->SetFieldName("Id"), EDatabaseError);
  EXPECT_EQ(ds.FieldCount(), 2);
}

// Counts DefChanged calls, so the test can see which changes to the field definitions are
// reported.
class CountingDataSet : public MemDataSet {
 public:
  using MemDataSet::MemDataSet;
  int def_changes = 0;

 protected:
  void DefChanged(TObject*) override { ++def_changes; }
};

TEST(FieldDefs, ChangesFromOutsideAreReportedFillingFromTheSourceIsNot) {
  MemTable table(IdNameFields());
  CountingDataSet ds(&table);
  TFieldDefs& defs = ds.FieldDefs();
  // Adding a definition directly reports one change and marks the definitions as not read from the
  // source.
  defs.Add("A", ftInteger);
  EXPECT_EQ(ds.def_changes, 1);
  EXPECT_FALSE(defs.GetUpdated());
  try {
    // The duplicate check ignores case, and the message quotes the new name as given.
    defs.Add("a", ftString, 10);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Duplicate field name 'a'");
  }
  // Between BeginUpdate and EndUpdate, the Add and the SetRequired are reported once, at the end.
  defs.BeginUpdate();
  defs.Add("B", ftString, 10);
  defs[1]->SetRequired(true);
  defs.EndUpdate();
  EXPECT_EQ(ds.def_changes, 2) << "one report for the whole update";
  // Definition field numbers count from 1, so B, the second, is 2. Find raises for an unknown
  // name.
  EXPECT_EQ(defs.Find("b")->GetFieldNo(), 2);
  EXPECT_THROW(defs.Find("C"), EDatabaseError);

  // Update replaces the hand-made definitions with the table's own two without reporting a change,
  // and marks them updated. Open after that reports nothing either.
  defs.Update();  // reads the source: ID and NAME
  EXPECT_EQ(ds.def_changes, 2);
  EXPECT_TRUE(defs.GetUpdated());
  ASSERT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs[0]->GetName(), "ID");
  EXPECT_EQ(defs[1]->GetSize(), 20);
  ds.Open();
  EXPECT_EQ(ds.def_changes, 2);
}

TEST(FieldTypes, OrdinalsAndNamesAreFixed) {
  struct Case {
    TFieldType type;
    int ordinal;
    const char* name;
  };
  // Each ordinal is the enum's value in declaration order, starting from 0. Each name is checked
  // in both directions.
  const Case cases[] = {
      {ftUnknown, 0, "Unknown"},
      {ftString, 1, "String"},
      {ftSmallint, 2, "SmallInt"},
      {ftInteger, 3, "Integer"},
      {ftWord, 4, "Word"},
      {ftBoolean, 5, "Boolean"},
      {ftFloat, 6, "Float"},
      {ftCurrency, 7, "Currency"},
      {ftBCD, 8, "BCD"},
      {ftDate, 9, "Date"},
      {ftTime, 10, "Time"},
      {ftDateTime, 11, "DateTime"},
      {ftBytes, 12, "Bytes"},
      {ftVarBytes, 13, "VarBytes"},
      {ftAutoInc, 14, "AutoInc"},
      {ftBlob, 15, "Blob"},
      {ftMemo, 16, "Memo"},
      {ftGraphic, 17, "Graphic"},
      {ftFmtMemo, 18, "FmtMemo"},
      {ftParadoxOle, 19, "ParadoxOle"},
      {ftDBaseOle, 20, "DBaseOle"},
      {ftTypedBinary, 21, "TypedBinary"},
      {ftCursor, 22, "Cursor"},
      {ftFixedChar, 23, "FixedChar"},
      {ftWideString, 24, "WideString"},
      {ftLargeint, 25, "Largeint"},
      {ftADT, 26, "ADT"},
      {ftArray, 27, "Array"},
      {ftReference, 28, "Reference"},
      {ftDataSet, 29, "DataSet"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.type), c.ordinal);
    EXPECT_EQ(FieldTypeName(c.type), c.name);
    TFieldType back = ftUnknown;
    // Lookup by name ignores case, so the lower-case name maps back to the same type.
    ASSERT_TRUE(FieldTypeFromName(LowerCase(c.name), back));
    EXPECT_EQ(back, c.type);
  }
  // An ordinal outside the enum gives "Unknown", and an unknown name makes FieldTypeFromName
  // return false.
  EXPECT_EQ(FieldTypeName(200), "Unknown");
  TFieldType none;
  EXPECT_FALSE(FieldTypeFromName("Varchar", none));
  // FmtMemo counts as a blob type and String does not.
  EXPECT_TRUE(IsBlobFieldType(ftFmtMemo));
  EXPECT_FALSE(IsBlobFieldType(ftString));
}

}  // namespace
}  // namespace qel::test
