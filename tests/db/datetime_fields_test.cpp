// Date, time and date-time fields: their native time-stamp forms, texts and
// variants.
#include <gtest/gtest.h>

#include <cstring>

#include "dbtestutil.h"

namespace qel::test {
namespace {

// Fixture with one stored record (ID 1) and a date, a time and a date-time column. The dataset is
// opened and put in edit mode, so each test can assign fields straight away.
class DateTimeFieldTest : public ::testing::Test {
 protected:
  // The record is added to the table before Open, so the dataset has a current record. Edit only
  // works after Open.
  DateTimeFieldTest()
      : table_({{"ID", ftInteger}, {"D", ftDate}, {"T", ftTime}, {"DT", ftDateTime}}), ds_(&table_) {
    std::vector<std::uint8_t> image = table_.NewImage();
    table_.SetInt(image, 0, 1);
    table_.Add(image);
    ds_.Open();
    ds_.Edit();
  }

  // The native bytes of field `index` in the stored record, after a post.
  template <typename T>
  T Stored(int index) {
    T value;
    // Reads the posted bytes of record 0, skipping the one byte that sits before each field's
    // value in the image. It therefore reflects a value only after Post has written it to the
    // table.
    std::memcpy(&value, table_.ImageAt(0).data() + table_.FieldOffset(index) + 1, sizeof(T));
    return value;
  }

  MemTable table_;
  MemDataSet ds_;
};

TEST_F(DateTimeFieldTest, NativeFormsAreTimeStampsAndReadBackExactly) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
  };
  // The cases run from year 1 to 9999 and include a leap day and single-millisecond precision, so
  // both ends of the range and the finest unit are stored and read back.
  const Case cases[] = {
      {1899, 12, 30, 0, 0, 0, 0}, {1899, 12, 30, 6, 0, 0, 0},      {2024, 2, 29, 13, 45, 10, 250},
      {1, 1, 1, 0, 0, 0, 1},      {9999, 12, 31, 23, 59, 59, 999}, {1800, 7, 4, 12, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d));
    const TDateTime value = EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
    const TTimeStamp ts = DateTimeToTimeStamp(value);
    ds_.FieldByName("D")->SetAsDateTime(value);
    ds_.FieldByName("T")->SetAsDateTime(value);
    ds_.FieldByName("DT")->SetAsDateTime(value);
    ds_.Post();
    // D keeps the time stamp's Date part and T its Time part, each as a 32-bit integer. DT keeps
    // the whole stamp as milliseconds in a double. Comparing against the library's own conversion
    // pins the native layout.
    EXPECT_EQ(Stored<std::int32_t>(1), ts.Date);
    EXPECT_EQ(Stored<std::int32_t>(2), ts.Time);
    EXPECT_EQ(Stored<double>(3), static_cast<double>(TimeStampToMSecs(ts)));
    // Each column reads back only its own part of the same value: D drops the time of day and T
    // drops the date.
    EXPECT_EQ(ds_.FieldByName("D")->GetAsDateTime(), EncodeDate(c.y, c.mo, c.d));
    EXPECT_EQ(ds_.FieldByName("T")->GetAsDateTime(), EncodeTime(c.h, c.mi, c.s, c.ms));
    EXPECT_EQ(ds_.FieldByName("DT")->GetAsDateTime(), value);
    // Post leaves edit mode, so Edit is entered again before the next case assigns.
    ds_.Edit();
  }
  EXPECT_EQ(DateDelta, 693594);
}

TEST_F(DateTimeFieldTest, TextsUseTheFixedSettings) {
  struct Case {
    const char* field;
    const char* text;
    const char* read_back;  // nullptr: raises
  };
  // Feb 30, hour 25 and a word that is no date are refused. "1:05 PM" is accepted and reads back
  // in 24-hour form. A date-only text in DT reads back with no time part.
  const Case cases[] = {
      {"D", "2024-02-29", "2024-02-29"},
      {"D", "2024-02-30", nullptr},
      {"T", "13:45:10", "13:45:10"},
      {"T", "1:05 PM", "13:05:00"},
      {"T", "25:00", nullptr},
      {"DT", "2001-02-03 04:05:06", "2001-02-03 04:05:06"},
      {"DT", "2001-02-03", "2001-02-03"},
      {"DT", "yesterday", nullptr},
      {"DT", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.text);
    TField* f = ds_.FieldByName(c.field);
    if (c.read_back) {
      f->SetAsString(c.text);
      EXPECT_EQ(f->GetAsString(), c.read_back);
    } else {
      EXPECT_THROW(f->SetAsString(c.text), EConvertError);
    }
  }
  // The last case gave DT an empty text, which leaves the field null rather than holding some
  // value.
  EXPECT_TRUE(ds_.FieldByName("DT")->GetIsNull());
}

TEST_F(DateTimeFieldTest, VariantsAndRanges) {
  TField* dt = ds_.FieldByName("DT");
  // The string variant is parsed as a date-time, so reading back gives a varDate variant and not
  // the text.
  dt->SetAsVariant(TVariant("2010-10-10 10:10:10"));
  EXPECT_EQ(dt->GetAsVariant().VarType(), varDate);
  EXPECT_EQ(dt->GetAsDateTime(), EncodeDateTime(2010, 10, 10, 10, 10, 10, 0));
  dt->SetValue(TVariant::Null());
  EXPECT_TRUE(VarIsNull(dt->GetValue()));
  // 1e10 days lies past the year-9999 case of the first test, so the assignment raises and the
  // null set just before stays.
  EXPECT_THROW(dt->SetAsDateTime(1e10), EConvertError) << "beyond the year 9999";
  EXPECT_TRUE(dt->GetIsNull()) << "a refused value changes nothing";
  // 0.75 of a day is 18:00. D truncates the value to the date, and T keeps only that fraction,
  // reading "18:00:00".
  ds_.FieldByName("D")->SetAsFloat(EncodeDate(2000, 1, 1) + 0.75);
  EXPECT_EQ(ds_.FieldByName("D")->GetAsFloat(), EncodeDate(2000, 1, 1)) << "the time of day is dropped";
  ds_.FieldByName("T")->SetAsFloat(EncodeDate(2000, 1, 1) + 0.75);
  EXPECT_EQ(ds_.FieldByName("T")->GetAsString(), "18:00:00") << "the date is dropped";
}

}  // namespace
}  // namespace qel::test
