// Record layout and value encoding.
#include <gtest/gtest.h>

#include <vector>

#include "storage/qelcommon_errors.h"
#include "support/error_code.h"
#include "tables/qeldataunit_fields.h"
#include "tables/qeldataunit_record.h"

using namespace qel;

namespace {

// declaredLength is read only for strings; Build stores it plus one as the field size.
struct FieldDesc {
  TFieldType type;
  int declaredLength;  // strings only
};

// Fields are named F0, F1, ..., numbered from 1, with the logical index equal to the position;
// offsets are set before Open.
void Build(TInternalFields& fields, const std::vector<FieldDesc>& specs) {
  int i = 0;
  for (const FieldDesc& s : specs) {
    TInternalFieldItem* f = fields.Add();
    f->SetFieldName("F" + std::to_string(i));
    f->SetFieldNo(i + 1);
    f->SetFieldIndex(i);
    f->SetDataType(s.type);
    // Declared length 10 gives field size 11, as the expected layouts below show.
    if (s.type == ftString) f->SetFieldSize(s.declaredLength + 1);
    ++i;
  }
  fields.SetDefaultOffsets();
  fields.Open();
}

int ErrorCode(const std::function<void()>& fn) {
  return qel::testing::ErrorCodeOf(fn);
}

}  // namespace

// Records start with 14 bytes, then one null flag per field (14, 15, ...), then the data; strings
// put a 2-byte size marker before theirs, and 0 means no marker. Second case: flags 14 and 15,
// marker 16, string data 18 to 28, integer 29 to 32, so 33 bytes. Third: flags 14 to 18, boolean
// 19, string marker 20 with data 22 and 23, float 24, blob 32, word 40 and 41, so 42 bytes.
TEST(RecordLayout, LayoutsOfKnownTables) {
  struct Expected {
    int32_t sizeMarker, data, nullFlag, fieldSize;
  };
  struct Case {
    std::vector<FieldDesc> specs;
    int32_t recordSize;
    std::vector<Expected> fields;
  } cases[] = {
      {{{ftInteger, 0}}, 19, {{0, 15, 14, 4}}},
      {{{ftString, 10}, {ftInteger, 0}}, 33, {{16, 18, 14, 11}, {0, 29, 15, 4}}},
      {{{ftBoolean, 0}, {ftString, 1}, {ftFloat, 0}, {ftBlob, 0}, {ftWord, 0}},
       14 + 5 + 1 + 2 + 2 + 8 + 8 + 2,
       {{0, 19, 14, 1}, {20, 22, 15, 2}, {0, 24, 16, 8}, {0, 32, 17, 8}, {0, 40, 18, 2}}},
  };
  for (const Case& c : cases) {
    TInternalFields fields;
    Build(fields, c.specs);
    EXPECT_EQ(fields.GetRecordSize(), c.recordSize);
    for (size_t i = 0; i < c.fields.size(); ++i) {
      const TInternalFieldItem* f = fields.GetIndex(static_cast<int>(i));
      EXPECT_EQ(f->GetSizeMarkerOffset(), c.fields[i].sizeMarker) << i;
      EXPECT_EQ(f->GetDataOffset(), c.fields[i].data) << i;
      EXPECT_EQ(f->GetNullFlagOffset(), c.fields[i].nullFlag) << i;
      EXPECT_EQ(f->GetFieldSize(), c.fields[i].fieldSize) << i;
    }
  }
}

// A default width does not make a type storable: ftBCD and ftLargeint have width 8 and 128 +
// ftInteger has width 4, yet SetDataType refuses all three with 10000. Strings have width 0
// because their size comes from the declaration.
TEST(RecordLayout, TypesAndDefaultWidths) {
  struct Case {
    int type;
    int width;
    bool stored;
  } cases[] = {
      {ftString, 0, true},  {ftSmallint, 2, true},    {ftInteger, 4, true},   {ftWord, 2, true},
      {ftBoolean, 1, true}, {ftFloat, 8, true},       {ftCurrency, 8, true},  {ftBCD, 8, false},
      {ftDate, 8, true},    {ftTime, 8, true},        {ftDateTime, 8, true},  {ftBytes, 0, false},
      {ftAutoInc, 4, true}, {ftBlob, 8, true},        {ftMemo, 8, true},      {ftGraphic, 8, true},
      {ftFmtMemo, 8, true}, {ftWideString, 0, false}, {ftLargeint, 8, false}, {128 + ftInteger, 4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDefaultInternalFieldSize(c.type), c.width) << c.type;
    TInternalFieldItem f;
    int code = ErrorCode([&] { f.SetDataType(c.type); });
    EXPECT_EQ(code, c.stored ? 0 : 10000) << c.type;
  }
}

TEST(RecordLayout, SettingStringTypeResetsSize) {
  TInternalFieldItem f;
  f.SetFieldSize(21);
  f.SetDataType(ftString);
  // Choosing the string type drops the size set before it; the writable size is then the field
  // size less one, 21 giving 20.
  EXPECT_EQ(f.GetFieldSize(), 0);
  f.SetFieldSize(21);
  EXPECT_EQ(f.GetWriteableFieldSize(), 20);
}

TEST(RecordLayout, FieldMapAndLookup) {
  TInternalFields fields;
  Build(fields, {{ftInteger, 0}, {ftString, 5}, {ftFloat, 0}});
  // Reverse the logical order.
  fields.GetIndex(0)->SetFieldIndex(2);
  fields.GetIndex(2)->SetFieldIndex(0);
  fields.GetIndex(0)->SetFieldName("Alpha");
  fields.Open();
  EXPECT_EQ(fields.GetField(2), fields.GetIndex(0));
  EXPECT_EQ(fields.GetField(0), fields.GetIndex(2));
  // FindField ignores case and gives nullptr for an unknown name; GetField(3) is out of range for
  // three fields.
  EXPECT_EQ(fields.FindField("ALPHA"), fields.GetIndex(0));
  EXPECT_EQ(fields.FindField("nothing"), nullptr);
  EXPECT_THROW(fields.GetField(3), EAssertionFailed);

  // Open checks the logical indexes: a duplicate is refused, and so is 7 with only three fields.
  fields.GetIndex(1)->SetFieldIndex(0);  // two fields with logical index 0
  EXPECT_THROW(fields.Open(), EAssertionFailed);
  fields.GetIndex(1)->SetFieldIndex(7);
  EXPECT_THROW(fields.Open(), EAssertionFailed);

  TInternalFields copy;
  fields.GetIndex(1)->SetFieldIndex(1);
  fields.Open();
  // Assign copies each field's offsets and generator id, but the record size stays 0.
  copy.Assign(fields);
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.GetRecordSize(), 0);
  EXPECT_EQ(copy.GetIndex(0)->GetFieldGeneratorID(), fields.GetIndex(0)->GetFieldGeneratorID());
  EXPECT_EQ(copy.GetIndex(1)->GetDataOffset(), fields.GetIndex(1)->GetDataOffset());
}

TEST(RecordLayout, OpenFindsBlobsAndAutoInc) {
  TInternalFields fields;
  Build(fields, {{ftAutoInc, 0}, {ftMemo, 0}});
  EXPECT_TRUE(fields.GetUsesBlobs());
  // The auto-increment field number is its position, 0 here, and -1 when there is none.
  EXPECT_EQ(fields.GetAutoIncFieldNo(), 0);
  TInternalFields plain;
  Build(plain, {{ftInteger, 0}});
  EXPECT_FALSE(plain.GetUsesBlobs());
  EXPECT_EQ(plain.GetAutoIncFieldNo(), -1);
}

TEST(RecordValues, WriteReadAndBounds) {
  TInternalFields fields;
  Build(fields, {{ftString, 10}, {ftInteger, 0}, {ftMemo, 0}});
  // Filling with 0xEE makes the zeroed tail after a short string visible.
  std::vector<uint8_t> rec(fields.GetRecordSize(), 0xEE);
  const TInternalFieldItem& s = *fields.GetIndex(0);
  const TInternalFieldItem& i = *fields.GetIndex(1);
  const TInternalFieldItem& m = *fields.GetIndex(2);

  RecordSetString(rec.data(), s, "hello");
  EXPECT_EQ(RecordGetString(rec.data(), s), "hello");
  EXPECT_EQ(rec[s.GetDataOffset() + 5], 0);              // tail zeroed
  // All 11 bytes of the field size can be filled for declared length 10; 12 characters fail with
  // 8581.
  RecordSetString(rec.data(), s, std::string(11, 'x'));  // FieldSize bytes fit
  EXPECT_EQ(ErrorCode([&] { RecordSetString(rec.data(), s, std::string(12, 'x')); }), 8581);

  RecordSetInt32(rec.data(), i, -7);
  EXPECT_EQ(RecordGetInt32(rec.data(), i), -7);
  RecordSetNull(rec.data(), i);
  EXPECT_TRUE(RecordFieldIsNull(rec.data(), i));
  // A null field yields 0 from RecordGetFieldData.
  EXPECT_EQ(RecordGetFieldData(rec.data(), i, nullptr), 0);

  // A memo field takes neither an integer nor plain field data: both give 8581.
  EXPECT_EQ(ErrorCode([&] { RecordSetInt32(rec.data(), m, 1); }), 8581);
  EXPECT_EQ(ErrorCode([&] { RecordGetFieldData(rec.data(), m, nullptr); }), 8581);
  // A reference of length 0 is stored as null, and the address then reads back as 0.
  RecordSetBlobRef(rec.data(), m, {1234, 0});
  EXPECT_TRUE(RecordFieldIsNull(rec.data(), m));
  EXPECT_EQ(RecordGetBlobRef(rec.data(), m).address, 0u);
  RecordSetBlobRef(rec.data(), m, {1234, 99});
  EXPECT_EQ(RecordGetBlobRef(rec.data(), m).length, 99u);

  // A damaged length marker is corruption, not an over-read.
  PutLE16(rec.data() + s.GetSizeMarkerOffset(), 300);
  // The marker says 300 bytes but the field holds 11, so the read stops with 8451.
  EXPECT_EQ(ErrorCode([&] { RecordGetString(rec.data(), s); }), 8451);
}

TEST(RecordValues, LayoutBoundsCheck) {
  TInternalFields fields;
  Build(fields, {{ftString, 10}, {ftInteger, 0}});
  fields.CheckLayoutBounds("test");
  struct Damage {
    const char* what;
    std::function<void(TInternalFields&)> apply;
  } damages[] = {
      {"data past record", [](TInternalFields& f) { f.GetIndex(1)->SetDataOffset(31); }},
      {"marker past record", [](TInternalFields& f) { f.GetIndex(0)->SetSizeMarkerOffset(32); }},
      {"string too long", [](TInternalFields& f) { f.GetIndex(0)->SetFieldSize(300); }},
      {"negative offset", [](TInternalFields& f) { f.GetIndex(1)->SetDataOffset(-4); }},
      {"null flag outside", [](TInternalFields& f) { f.GetIndex(1)->SetNullFlagOffset(40); }},
      {"record size small", [](TInternalFields& f) { f.SetRecordSize(10); }},
      {"integer width", [](TInternalFields& f) { f.GetIndex(1)->SetFieldSize(2); }},
  };
  for (const Damage& d : damages) {
    TInternalFields copy;
    copy.Assign(fields);
    // The size is set again because Assign leaves it 0. Worked bounds on 33 bytes: integer data at
    // 31 needs up to 35, a marker at 32 up to 34, and a null flag at 40 lies outside.
    copy.SetRecordSize(fields.GetRecordSize());
    d.apply(copy);
    EXPECT_EQ(ErrorCode([&] { copy.CheckLayoutBounds("test"); }), 8451) << d.what;
  }
}

// Assign between search fields keeps the InIndex and Descending flags, and FindField ignores case.
TEST(RecordLayout, SearchFieldsCopyTheirSearchFlags) {
  TSearchFields fields;
  TSearchFieldItem* f = fields.Add();
  f->SetFieldName("Code");
  f->SetDataType(ftInteger);
  f->SetInIndex(true);
  f->SetDescending(true);
  TSearchFields copy;
  copy.Assign(fields);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_TRUE(copy.GetItems(0)->GetInIndex());
  EXPECT_TRUE(copy.GetItems(0)->GetDescending());
  EXPECT_EQ(copy.FindField("code"), copy.GetItems(0));
  // A plain field description copies into a search field without the flags.
  TInternalFields plain;
  TInternalFieldItem* p = plain.Add();
  p->SetFieldName("Plain");
  p->SetDataType(ftFloat);
  copy.GetItems(0)->Assign(*p);
  EXPECT_EQ(copy.GetItems(0)->GetFieldName(), "Plain");
  EXPECT_TRUE(copy.GetItems(0)->GetInIndex());  // kept: the source has no such flag
}
