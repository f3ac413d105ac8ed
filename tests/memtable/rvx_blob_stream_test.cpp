#include "memtable/rvx_blob_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "memtable/error_message.h"
#include "memtable/mem_table_errors.h"
#include "memtable/mem_table_rows.h"
#include "memtable/rvx_binary_stream_format.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/application.h"
#include "platform/data/blob_field.h"
#include "platform/data/field.h"
#include "platform/io/memory_stream.h"

namespace {

using memtable_test::AddField;
using memtable_test::MessageOf;

std::string ReadAll(TStream& stream) {
  std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

void WriteAll(TStream& stream, const std::string& bytes) {
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// A picture's bytes: zeros and every byte value, longer than a short string.
std::string PictureBytes() {
  std::string bytes;
  for (int i = 0; i < 700; ++i) bytes.push_back(static_cast<char>(i % 256));
  return bytes;
}

class BlobStreamTest : public ::testing::Test {
 protected:
  BlobStreamTest() {
    AddField(*Table, "Id", ftInteger);
    AddField(*Table, "Notes", ftMemo);
    AddField(*Table, "Picture", ftGraphic);
    Table->Open();
    Table->Append();
    Table->FieldByName("Id").SetAsInteger(1);
    Table->FieldByName("Notes").SetAsString("first note");
    Table->Post();
  }
  TField& Notes() { return Table->FieldByName("Notes"); }

  TComponentPtr<TrvxMemTable> Table = MakeComponent<TrvxMemTable>();
};

TEST_F(BlobStreamTest, ReadingOnABrowsingRowGivesTheStoredValueAndItsWritesAreNeverStored) {
  {
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(&Notes(), bmRead);
    EXPECT_EQ(ReadAll(*stream), "first note");
    WriteAll(*stream, "scribble");
    EXPECT_FALSE(dynamic_cast<TrvxBlobStream&>(*stream).Modified());
  }
  EXPECT_EQ(Notes().AsString(), "first note");
  EXPECT_EQ(Table->State(), dsBrowse);
}

TEST_F(BlobStreamTest, WritingOnAnEditedRowStartsEmptyAndStoresAtFreeAndPost) {
  int changes = 0;
  Notes().OnChange = [&](TField&) { ++changes; };
  Table->Edit();
  {
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(&Notes(), bmWrite);
    EXPECT_EQ(stream->Size(), 0);
    WriteAll(*stream, "second note");
    EXPECT_EQ(changes, 0);
  }
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(dynamic_cast<TBlobField&>(Notes()).Modified());
  EXPECT_TRUE(Table->Modified());
  EXPECT_EQ(Notes().AsString(), "second note");
  Table->Post();
  Table->Refresh();
  EXPECT_EQ(Notes().AsString(), "second note");

  // A cancelled edit leaves the stored value.
  Table->Edit();
  Notes().SetAsString("discarded");
  Table->Cancel();
  EXPECT_EQ(Notes().AsString(), "second note");
}

TEST_F(BlobStreamTest, ReadWriteKeepsTheValueToAppendToAndAnEmptyWriteMakesItNull) {
  Table->Edit();
  {
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(&Notes(), bmReadWrite);
    stream->Seek(0, soEnd);
    WriteAll(*stream, ", more");
  }
  Table->Post();
  EXPECT_EQ(Notes().AsString(), "first note, more");
  Table->Edit();
  Notes().Clear();
  Table->Post();
  EXPECT_TRUE(Notes().IsNull());
  EXPECT_EQ(Notes().AsString(), "");
}

TEST_F(BlobStreamTest, WritingNeedsAnEditStateAWritableFieldAndABlobField) {
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { Table->CreateBlobStream(&Notes(), bmWrite); }),
            "Dataset is not in edit mode.");
  Notes().SetReadOnly(true);
  Table->Edit();
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { Table->CreateBlobStream(&Notes(), bmReadWrite); }),
            "Field Notes is read only");
  EXPECT_NO_THROW(Table->CreateBlobStream(&Notes(), bmRead));
  Table->SetIgnoreReadOnly(true);
  Notes().SetAsString("loaded");
  Table->SetIgnoreReadOnly(false);
  Table->Post();
  EXPECT_EQ(Notes().AsString(), "loaded");
  EXPECT_THROW(Table->CreateBlobStream(&Table->FieldByName("Id"), bmRead), EInvalidCast);
}

TEST_F(BlobStreamTest, NewRowsKeepTheirOwnValuesAndAWrittenValueOfANewRowWithoutOneIsEmpty) {
  Table->Append();
  Table->FieldByName("Id").SetAsInteger(2);
  {
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(&Notes(), bmRead);
    EXPECT_EQ(stream->Size(), 0);
  }
  dynamic_cast<TBlobField&>(Table->FieldByName("Picture")).SetAsString(PictureBytes());
  Table->Post();
  Table->First();
  EXPECT_EQ(Table->FieldByName("Picture").AsString(), "");
  EXPECT_TRUE(Table->FieldByName("Picture").IsNull());
  Table->Last();
  EXPECT_EQ(Table->FieldByName("Picture").AsString(), PictureBytes());
  EXPECT_TRUE(Notes().IsNull());
}

TEST_F(BlobStreamTest, CompressionEventsTransformTheStoredBytes) {
  Table->OnCompressBlobStream = [](TrvxCustomMemTable&, TStream& source, TStream& destination) {
    std::string bytes = ReadAll(source);
    std::reverse(bytes.begin(), bytes.end());
    WriteAll(destination, bytes);
  };
  Table->OnDecompressBlobStream = Table->OnCompressBlobStream;
  Table->Edit();
  Notes().SetAsString("abc");
  Table->Post();
  EXPECT_EQ(Notes().AsString(), "abc");
  Table->Edit();
  {
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(&Notes(), bmReadWrite);
    EXPECT_EQ(ReadAll(*stream), "abc");
    EXPECT_FALSE(dynamic_cast<TrvxBlobStream&>(*stream).Modified());
  }
  EXPECT_FALSE(Table->Modified());
  Table->Cancel();
  Table->OnDecompressBlobStream = nullptr;
  EXPECT_EQ(Notes().AsString(), "cba");
}

TEST_F(BlobStreamTest, AFailureWhenTheStreamStoresGoesToTheApplicationObject) {
  std::vector<std::string> reported;
  TApplication::TExceptionEvent previous = Application().SetOnException(
      [&](TComponent*, const std::exception& error) { reported.push_back(error.what()); });
  Table->OnCompressBlobStream = [](TrvxCustomMemTable&, TStream&, TStream&) {
    throw EMemTableError("cannot pack");
  };
  Table->Edit();
  EXPECT_NO_THROW(Notes().SetAsString("lost"));
  Application().SetOnException(std::move(previous));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], "cannot pack");
  Table->Cancel();
  Table->OnCompressBlobStream = nullptr;
  EXPECT_EQ(Notes().AsString(), "first note");
}

// Memo and graphic values, a null one among them, travel through an exchange stream and back.
TEST_F(BlobStreamTest, MemoAndGraphicValuesGoThroughAnExchangeStreamAndBack) {
  Table->Append();
  Table->FieldByName("Id").SetAsInteger(2);
  Table->FieldByName("Picture").SetAsString(PictureBytes());
  Table->FieldByName("Notes").SetAsString(std::string(300, 'x'));
  Table->Post();
  TComponentPtr<TrvxBinaryStreamFormat> format = MakeComponent<TrvxBinaryStreamFormat>();
  TMemoryStream stream;
  Table->SaveToStreamViaFormat(stream, format.get());

  TComponentPtr<TrvxMemTable> imported = MakeComponent<TrvxMemTable>();
  AddField(*imported, "X", ftInteger);
  imported->Open();
  stream.SetPosition(0);
  imported->LoadFromStreamViaFormat(stream, format.get());
  ASSERT_EQ(imported->RecordCount(), 2);
  EXPECT_EQ(imported->FieldByName("Notes").DataType(), ftMemo);
  EXPECT_EQ(imported->FieldByName("Picture").DataType(), ftGraphic);
  imported->First();
  EXPECT_EQ(imported->FieldByName("Notes").AsString(), "first note");
  EXPECT_TRUE(imported->FieldByName("Picture").IsNull());
  imported->Next();
  EXPECT_EQ(imported->FieldByName("Notes").AsString(), std::string(300, 'x'));
  EXPECT_EQ(imported->FieldByName("Picture").AsString(), PictureBytes());

  // Saved again, the stream is the same bytes.
  TMemoryStream again;
  imported->SaveToStreamViaFormat(again, format.get());
  EXPECT_EQ(ReadAll(again), ReadAll(stream));
}

// With versions on, an edit keeps the old value in the version: the versions own their blocks.
TEST_F(BlobStreamTest, AVersionKeepsTheValueFromBeforeTheEdit) {
  Table->SetEnableVersioning(true);
  Table->CheckPoint();
  Table->First();
  Table->Edit();
  Notes().SetAsString("changed");
  Table->Post();
  EXPECT_EQ(Table->GetVersionFieldData(&Notes(), 1).AsString(), "first note");
  EXPECT_EQ(Notes().AsString(), "changed");
  Table->Undo();
  Table->First();
  EXPECT_EQ(Notes().AsString(), "first note");
}

}  // namespace
