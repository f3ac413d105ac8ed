// The table image stream and the BLOB stream, through the dataset bridge and directly.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "db/components/qorvex_blob_stream.h"
#include "db/components/qorvex_data_set_stream.h"
#include "db/engine/cursor/blob_test_support.h"
#include "db/engine/qorvexen.h"
#include "db/support/errors.h"
#include "platform/data/blob_field.h"
#include "platform/io/memory_stream.h"
#include "table_test_support.h"

namespace kestrova::components_tests {
namespace {

// A source that gives its bytes and then fails once `limit` bytes have been read.
class TFailingStream : public TMemoryStream {
 public:
  explicit TFailingStream(std::int64_t limit) : FLimit(limit) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    // Checked before anything is copied, so a request that would cross the limit fails whole. With
    // a limit of 3, a first read of 4 bytes delivers nothing.
    if (FRead + count > FLimit) throw EReadError("Stream read error");
    // Counts the bytes asked for, not those delivered, so a request running past the end of the
    // data uses up the limit in full.
    FRead += count;
    return TMemoryStream::Read(buffer, count);
  }

 private:
  std::int64_t FLimit;
  std::int64_t FRead = 0;
};

// The parts of a saved image: each an int32 size followed by that many bytes, then zeros up to
// the image's size.
std::vector<int32_t> ImageParts(TMemoryStream& image) {
  std::vector<int32_t> parts;
  const auto* bytes = static_cast<const uint8_t*>(image.Memory());
  std::int64_t at = 0;
  // Tells padding from a part. Without it each four zero bytes of the padding would be taken for
  // another part of size 0, and the count of parts would be wrong.
  auto restIsZero = [&] {
    for (std::int64_t k = at; k < image.Size(); ++k) {
      if (bytes[k] != 0) return false;
    }
    return true;
  };
  while (at + 4 <= image.Size() && !restIsZero()) {
    int32_t size = 0;
    // Copied out byte by byte, because parts may have any length and the next size need not lie on
    // a four-byte boundary.
    std::memcpy(&size, bytes + at, sizeof(size));
    parts.push_back(size);
    // Steps over the size and its bytes: a part of 10 bytes at offset 0 puts the next size at 14.
    at += 4 + size;
  }
  // A size that claims more bytes than the image has ends the loop with the offset past the end,
  // and is caught here.
  EXPECT_LE(at, image.Size());
  EXPECT_EQ(image.Size() % 4096, 0);
  return parts;
}

class QorvexStreams : public TTableTest {
 protected:
  // A memo table with the notes, one row each.
  std::string Memos(const std::vector<std::string>& notes) {
    // The counter gives each call a table of its own (Memos1, Memos2), so a test can have a source
    // and a target side by side.
    const std::string name = "Memos" + std::to_string(++FMemos);
    engine_tests::CreateBlobTable(*Database->Handle(), name);
    TTable& table = Table(name);
    table.Open();
    for (const std::string& text : notes) {
      table.Append();
      table.FieldByName("Name").SetAsString("row" + std::to_string(table.RecordCount()));
      table.FieldByName("Notes").SetAsString(text);
      table.Post();
    }
    // Closed before the name is returned, since the tests open the table again through a component
    // of their own.
    table.Close();
    return name;
  }

  static std::vector<std::string> Column(TQORVEXTable& table, const std::string& field) {
    std::vector<std::string> values;
    for (table.First(); !table.Eof(); table.Next()) values.push_back(table.FieldByName(field).AsString());
    return values;
  }

 private:
  int FMemos = 0;
};

TEST_F(QorvexStreams, ImagesRoundTripInTwoPartsOrThreeWithBlobs) {
  TTable& plain = Table(Pool(Rows(40)));
  plain.Open();
  TMemoryStream image;
  plain.SaveToStream(image);
  EXPECT_EQ(ImageParts(image).size(), 2u);
  // Starts with three rows of its own. Ending with exactly 40 shows that loading replaces the
  // contents and doesn't add to them.
  TTable& copy = Table(Pool(Rows(3)));
  copy.Open();
  copy.LoadFromStream(image);
  EXPECT_EQ(Column(copy, "Name"), Column(plain, "Name"));
  EXPECT_EQ(copy.RecordCount(), 40);

  // A long note and an empty one stand between short ones, so a wrong length or a skipped empty
  // value would shift the notes after it.
  const std::vector<std::string> notes = {"first", std::string(700, 'm'), "", "last words"};
  TTable& memos = Table(Memos(notes));
  memos.Open();
  TMemoryStream blobImage;
  memos.SaveToStream(blobImage);
  EXPECT_EQ(ImageParts(blobImage).size(), 3u);
  TTable& memoCopy = Table(Memos({"old"}));
  memoCopy.Open();
  memoCopy.LoadFromStream(blobImage);
  EXPECT_EQ(Column(memoCopy, "Notes"), notes);
}

TEST_F(QorvexStreams, ASourceFailingPartWayLeavesTheTableAsItWas) {
  TTable& source = Table(Memos({"one", std::string(300, 'x'), "three"}));
  source.Open();
  TMemoryStream image;
  source.SaveToStream(image);
  const std::int64_t size = image.Size();
  TTable& target = Table(Memos({"kept", "also kept"}));
  target.Open();
  // The limits stop the source before its first byte, inside the first part's four-byte size, just
  // after that size, and at two places further in. The last one withholds only the final byte.
  for (std::int64_t limit : {std::int64_t{0}, std::int64_t{3}, std::int64_t{4}, size / 3, size / 2, size - 1}) {
    SCOPED_TRACE(limit);
    TFailingStream failing(limit);
    failing.WriteBuffer(image.Memory(), size);
    EXPECT_ANY_THROW(target.LoadFromStream(failing));
    EXPECT_EQ(Column(target, "Notes"), (std::vector<std::string>{"kept", "also kept"}));
  }
  // The locks went with the dropped image: another cursor may have the table to itself.
  target.Close();
  TDataCursor exclusive(Database->Handle());
  exclusive.SetTableName(target.TableName());
  // Exclusive use fails if a lock is left over. The target is closed first because its own cursor
  // would be in the way too.
  exclusive.SetExclusive(true);
  exclusive.OpenCursor();
  exclusive.CloseCursor();
  target.Open();
  TMemoryStream empty;
  // An empty source is no failure. It is taken as a table without rows, so the two kept rows go.
  target.LoadFromStream(empty);
  EXPECT_EQ(target.RecordCount(), 0);
}

TEST_F(QorvexStreams, AnImageChangesNothingUntilItIsFinishedAndRefusesBadPositions) {
  const std::string name = Pool(Rows(5));
  TTable& source = Table(Pool(Rows(9)));
  source.Open();
  TMemoryStream image;
  source.SaveToStream(image);
  TTable& target = Table(name);
  target.Open();
  {
    TQORVEXDataSetStream stream(target.Handle(), msWrite);
    // A stream opened for writing starts empty, although the table it belongs to has five rows.
    EXPECT_EQ(stream.Seek(0, soEnd), 0);
    // A count of 0 copies the whole source, as the size check below confirms.
    stream.CopyFrom(image, 0);
    EXPECT_EQ(stream.GetMemoryTableSize(), image.Size());
    EXPECT_EQ(RaisedCode([&] { stream.Seek(-1, soBeginning); }), QORVEX_INVALIDBLOBLEN);
    EXPECT_EQ(RaisedCode([&] { stream.Seek(std::int64_t{INT_MAX} + 1, soBeginning); }), QORVEX_INVALIDBLOBLEN);
    // The position is already above zero here, so adding INT64_MAX to it would overflow. The
    // request has to be refused before the sum is formed.
    EXPECT_EQ(RaisedCode([&] { stream.Seek(INT64_MAX, soCurrent); }), QORVEX_INVALIDBLOBLEN);
    EXPECT_EQ(stream.Position(), image.Size());
    // Seeking past the end is allowed up to INT_MAX. Writing two bytes from INT_MAX - 1 would end
    // at INT_MAX + 1, so the write is what gets refused.
    stream.Seek(INT_MAX - 1, soBeginning);
    const char two[2] = {1, 2};
    EXPECT_EQ(RaisedCode([&] { stream.Write(two, 2); }), QORVEX_INVALIDBLOBLEN);
    // Goes back to the end of the image and cuts off there, so that Finish gets the image's bytes
    // and nothing after them.
    stream.Seek(image.Size(), soBeginning);
    stream.Truncate();
    // Another reader still sees the table's own five rows.
    TOtherUser user(Database->Handle()->DirectoryPath, name);
    TDataCursor& reader = user.Cursor;
    // A few short tries: the lock is held until the image is finished, so waiting the engine's
    // full time for it proves nothing more.
    InternalLockAttempts = 3;
    InternalLockWaitMilliseconds = 1;
    user.Session.LockRetries = 1;
    user.Session.LockWait = 1;
    // The code is kept and checked only after the lock settings have been put back, so the
    // shortened waiting covers this one open.
    const uint16_t refused = RaisedCode([&] { reader.OpenCursor(); });
    InternalLockAttempts = DefaultInternalLockAttempts;
    InternalLockWaitMilliseconds = DefaultInternalLockWaitMilliseconds;
    EXPECT_NE(refused, 0);
    // Until here the image is only held by the stream. This call puts it in place of the table's
    // rows, and the Refresh below makes the component see them.
    stream.Finish();
  }
  target.Refresh();
  EXPECT_EQ(target.RecordCount(), 9);
}

// The destructor finishes a stream nobody finished: an image freed while an exception unwinds is
// dropped; a failure of the finishing itself is reported, never raised from the destructor.
TEST_F(QorvexStreams, AnUnfinishedImageIsDroppedOnUnwindingAndItsFailureReported) {
  TTable& table = Table(Pool(Rows(4)));
  table.Open();
  TMemoryStream image;
  TTable& other = Table(Pool(Rows(7)));
  other.Open();
  other.SaveToStream(image);
  try {
    TQORVEXDataSetStream stream(table.Handle(), msWrite);
    // The image is complete and would load, so the four rows found afterwards show that it was the
    // unwinding that dropped it.
    stream.CopyFrom(image, 0);
    throw EReadError("the source failed");
  } catch (const EReadError&) {
  }
  table.Refresh();
  EXPECT_EQ(table.RecordCount(), 4);
  {
    // This block is left normally, so the destructor does try to finish. The bytes are no image,
    // and the error ends up in Reports.
    TQORVEXDataSetStream stream(table.Handle(), msWrite);
    const char junk[16] = "not an image";
    stream.Write(junk, sizeof(junk));
  }
  // One report exactly: the image dropped during unwinding has added none.
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_NE(Reports[0].find("8961"), std::string::npos);
  table.Refresh();
  EXPECT_EQ(table.RecordCount(), 4);
  TQORVEXDataSetStream stream(table.Handle(), msWrite);
  const char junk[16] = "not an image";
  stream.Write(junk, sizeof(junk));
  // The same bytes with Finish called by hand: now the error is raised to the caller.
  EXPECT_EQ(RaisedCode([&] { stream.Finish(); }), QORVEX_HEADERCORRUPT);
}

TEST_F(QorvexStreams, BlobStreamModesAndPositions) {
  TTable& table = Table(Memos({"hello world"}));
  table.Open();
  TField& notes = table.FieldByName("Notes");
  int changes = 0;
  notes.OnChange = [&](TField&) { ++changes; };
  {
    auto reader = table.CreateBlobStream(&notes, bmRead);
    EXPECT_EQ(reader->Size(), 11);
    char buffer[32] = {};
    EXPECT_EQ(reader->Read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    reader->Seek(0, soEnd);
    EXPECT_EQ(reader->Read(buffer, 5), 0);
    // The refused positions leave the stream where it was, at 11.
    EXPECT_EQ(RaisedCode([&] { reader->Seek(-1, soBeginning); }), QORVEX_INVALIDBLOBOFFSET);
    EXPECT_EQ(RaisedCode([&] { reader->Seek(std::int64_t{INT_MAX} + 1, soBeginning); }), QORVEX_INVALIDBLOBOFFSET);
    EXPECT_EQ(reader->Position(), 11);
  }
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(RaisedMessage([&] { table.CreateBlobStream(&notes, bmWrite); }), "Table is not in edit or insert mode.");
  table.Edit();
  {
    auto readWrite = table.CreateBlobStream(&notes, bmReadWrite);
    // Offset 6 is just after "hello ", so the five bytes of "there" replace "world" and the rest
    // stays.
    readWrite->Seek(6, soBeginning);
    readWrite->Write("there", 5);
  }
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(dynamic_cast<TBlobField&>(notes).Modified());
  EXPECT_EQ(notes.AsString(), "hello there");
  {
    auto writer = table.CreateBlobStream(&notes, bmWrite);
    // Write mode starts from an empty BLOB. If the old text were kept, writing "new" would give
    // "newlo there".
    EXPECT_EQ(writer->Size(), 0);
    writer->Write("new", 3);
  }
  EXPECT_EQ(changes, 2);
  table.Post();
  EXPECT_EQ(notes.AsString(), "new");
  notes.SetReadOnly(true);
  // The table must be in edit mode, otherwise the error about the mode would come up and the
  // field's own refusal would go untested.
  table.Edit();
  EXPECT_EQ(RaisedMessage([&] { table.CreateBlobStream(&notes, bmWrite); }), "Field Notes cannot be modified.");
  table.Cancel();
  // Reopening reads the note back from the table, so the value compared is the posted one.
  table.Close();
  table.Open();
  EXPECT_EQ(Column(table, "Notes"), (std::vector<std::string>{"new"}));
}

// A read at or past the BLOB's end is not an error: nothing is read and the position stays; a
// read that runs into the end gives what there was.
TEST_F(QorvexStreams, BlobStreamReadsPastTheEndGiveNothing) {
  TTable& table = Table(Memos({"abc"}));
  table.Open();
  auto reader = table.CreateBlobStream(&table.FieldByName("Notes"), bmRead);
  char buffer[4] = {};
  // The text is three bytes long, so 3 is exactly its end and 10 lies well past it.
  for (std::int64_t position : {3, 10}) {
    SCOPED_TRACE(position);
    reader->Seek(position, soBeginning);
    EXPECT_EQ(reader->Read(buffer, 4), 0);
    EXPECT_EQ(reader->Position(), position);
  }
  reader->Seek(1, soBeginning);
  EXPECT_EQ(reader->Read(buffer, 4), 2);
  EXPECT_EQ(std::string(buffer, 2), "bc");
  EXPECT_EQ(reader->Position(), 3);
}

TEST_F(QorvexStreams, BlobStreamWithoutAnActiveRecordReadsAndWritesNothing) {
  // With no notes the table has no rows, so the field has no record behind it. The stream can
  // still be created and behaves as an empty one.
  TTable& table = Table(Memos({}));
  table.Open();
  TField& notes = table.FieldByName("Notes");
  auto reader = table.CreateBlobStream(&notes, bmRead);
  char buffer[4] = {};
  EXPECT_EQ(reader->Read(buffer, 4), 0);
  EXPECT_EQ(reader->Size(), 0);
}

}  // namespace
}  // namespace kestrova::components_tests
