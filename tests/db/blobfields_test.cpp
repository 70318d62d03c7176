// Blob, memo and graphic fields through blob streams.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "dbtestutil.h"
#include "platform/db/blobfields.h"
#include "platform/db/dbconsts.h"
#include "platform/rtl/streams.h"

namespace qel::test {
namespace {

// Fixture: a five-field table (integer ID plus memo, graphic, blob and formatted-memo fields)
// holding two rows in which only ID is set, so every blob field starts out null on both records.
class BlobTest : public ::testing::Test {
 protected:
  BlobTest()
      : table_(
            {{"ID", ftInteger}, {"NOTE", ftMemo}, {"PIC", ftGraphic}, {"DATA", ftBlob}, {"FMT", ftFmtMemo}}),
        ds_(&table_) {
    // The rows are added before Open, so the open dataset sees records 1 and 2.
    for (int id = 1; id <= 2; ++id) {
      std::vector<std::uint8_t> image = table_.NewImage();
      table_.SetInt(image, 0, id);
      table_.Add(image);
    }
    ds_.SetName("B");
    ds_.Open();
  }
  // Returns nullptr when the field is not a TBlobField, for example "ID".
  TBlobField* Blob(const char* name) { return dynamic_cast<TBlobField*>(ds_.FieldByName(name)); }

  MemTable table_;
  MemDataSet ds_;
};

TEST_F(BlobTest, FieldClassesFollowTheType) {
  EXPECT_NE(dynamic_cast<TMemoField*>(ds_.FieldByName("NOTE")), nullptr);
  EXPECT_NE(dynamic_cast<TGraphicField*>(ds_.FieldByName("PIC")), nullptr);
  EXPECT_NE(dynamic_cast<TFmtMemoField*>(ds_.FieldByName("FMT")), nullptr);
  ASSERT_NE(Blob("DATA"), nullptr);
  EXPECT_TRUE(Blob("DATA")->IsBlob());
  // A null blob reports a data size of 0.
  EXPECT_EQ(Blob("DATA")->GetDataSize(), 0);
  EXPECT_EQ(Blob("FMT")->GetDataType(), ftFmtMemo);
}

TEST_F(BlobTest, ValuesGoThroughTheRecordBufferUntilPosted) {
  EXPECT_TRUE(Blob("NOTE")->GetIsNull());
  EXPECT_EQ(Blob("NOTE")->GetDisplayText(), "(memo)");
  ds_.Edit();
  // A 100000-byte value checks that large values are kept whole through posting and reopening.
  const std::string big(100000, 'x');
  Blob("NOTE")->SetAsString("first note");
  Blob("DATA")->SetAsString(big);
  EXPECT_TRUE(Blob("NOTE")->GetModified());
  EXPECT_TRUE(ds_.GetModified());
  EXPECT_FALSE(Blob("NOTE")->GetIsNull());
  EXPECT_EQ(Blob("NOTE")->GetAsString(), "first note");
  EXPECT_EQ(Blob("DATA")->GetBlobSize(), 100000);
  ds_.Post();
  EXPECT_FALSE(Blob("NOTE")->GetModified()) << "a post ends the modification";
  EXPECT_EQ(Blob("NOTE")->GetDisplayText(), "(MEMO)");

  // Each record keeps its own blob value, and moving back reads the posted one again.
  ds_.Next();
  EXPECT_TRUE(Blob("NOTE")->GetIsNull()) << "the second record has its own value";
  ds_.Prior();
  EXPECT_EQ(Blob("NOTE")->GetAsString(), "first note");
  EXPECT_EQ(Blob("DATA")->GetAsString(), big);

  // Cancel drops a new value; an empty value makes the field null.
  ds_.Edit();
  Blob("NOTE")->SetAsString("dropped");
  ds_.Cancel();
  EXPECT_EQ(Blob("NOTE")->GetAsString(), "first note");
  ds_.Edit();
  Blob("NOTE")->Clear();
  EXPECT_TRUE(Blob("NOTE")->GetIsNull());
  ds_.Post();
  EXPECT_TRUE(Blob("NOTE")->GetIsNull());
  ds_.Close();
  ds_.Open();
  EXPECT_TRUE(Blob("NOTE")->GetIsNull());
  EXPECT_EQ(Blob("DATA")->GetAsString(), big);
}

TEST_F(BlobTest, WritingNeedsAnEditableStateAndField) {
  try {
    Blob("NOTE")->SetAsString("x");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), std::string("B: ") + SNotEditing);
  }
  // A read-only field is refused even while the dataset is in edit state.
  Blob("PIC")->SetReadOnly(true);
  ds_.Edit();
  try {
    Blob("PIC")->SetAsString("x");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "B: Field 'PIC' cannot be modified");
  }
  // A stream opened with bmRead rejects writes, and a non-blob field cannot have a blob stream at
  // all.
  std::unique_ptr<TStream> read = ds_.CreateBlobStream(Blob("NOTE"), bmRead);
  EXPECT_THROW(read->WriteBuffer("x", 1), EStreamError);
  EXPECT_THROW(ds_.CreateBlobStream(ds_.FieldByName("ID"), bmRead), EDatabaseError);
}

TEST_F(BlobTest, WrittenStreamsReportTheChange) {
  std::vector<std::string> changed;
  Blob("PIC")->OnChange = [&](TField* f) { changed.push_back(f->GetFieldName()); };
  ds_.Edit();
  {
    // The stream is destroyed at the closing brace. Only then is the value stored and OnChange
    // fired, which is why the list is still empty here.
    std::unique_ptr<TStream> stream = ds_.CreateBlobStream(Blob("PIC"), bmWrite);
    stream->WriteBuffer("\x89PNG", 4);
    EXPECT_TRUE(changed.empty()) << "the value is stored when the stream goes";
  }
  EXPECT_EQ(changed, (std::vector<std::string>{"PIC"}));
  EXPECT_EQ(Blob("PIC")->GetAsString(), std::string("\x89PNG", 4));
  {
    // A read-write stream starts from the current value.
    std::unique_ptr<TStream> stream = ds_.CreateBlobStream(Blob("PIC"), bmReadWrite);
    EXPECT_EQ(stream->GetSize(), 4);
    stream->Seek(0, TSeekOrigin::soEnd);
    stream->WriteBuffer("!", 1);
  }
  EXPECT_EQ(Blob("PIC")->GetBlobSize(), 5);
  ds_.Post();
  EXPECT_EQ(Blob("PIC")->GetAsString(), std::string("\x89PNG!", 5));
}

TEST_F(BlobTest, StreamsAndFilesRoundTrip) {
  // mkdtemp replaces the XXXXXX in place and creates the directory. It returns nullptr on failure.
  char pattern[] = "/tmp/qel_blob_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir(pattern);
  std::string bytes;
  // The 3000 bytes cycle through every value from 0 to 255, zero included, so any cut at a zero
  // byte would show in the round trip.
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i % 256));
  {
    // The scope closes the file before LoadFromFile reads it.
    TFileStream file((dir / "in.bin").string(), fmCreate);
    file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
  ds_.Edit();
  Blob("DATA")->LoadFromFile((dir / "in.bin").string());
  ds_.Post();
  Blob("DATA")->SaveToFile((dir / "out.bin").string());
  TMemoryStream copy;
  copy.LoadFromFile((dir / "out.bin").string());
  EXPECT_EQ(std::string(static_cast<const char*>(copy.Memory()), static_cast<size_t>(copy.GetSize())), bytes);
  TStringStream saved;
  Blob("DATA")->SaveToStream(saved);
  EXPECT_EQ(saved.DataString(), bytes);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qel::test
