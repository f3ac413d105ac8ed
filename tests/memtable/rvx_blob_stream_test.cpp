/*
 * Checks blob streams that a memory table hands out for a field of the current row: what they
 * read, when their writes reach the row, and what they refuse. A fixture supplies a table with one
 * posted row for the short cases. The two larger tests build their own tables, the first crossing
 * ways of ending a record with late uses of a stream, the second comparing random runs with a
 * model. A writing stream stores when it is destroyed or when its record is posted, so the scopes
 * and resets that end streams are part of what is tested. Errors raised at a stream's end go to
 * the application's exception handler, which several tests replace and put back.
 */
#include "memtable/rvx_blob_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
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

// Takes the size first, then rewinds, so the result is the whole content whatever the position
// was. The stream is left at its end, so a write straight after appends. An empty stream is not
// read at all.
std::string ReadAll(TStream& stream) {
  std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

// Writes at the current position, so a caller that means to append to an existing value has to
// seek to the end first.
void WriteAll(TStream& stream, const std::string& bytes) {
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// A picture's bytes: zeros and every byte value, longer than a short string.
std::string PictureBytes() {
  // 700 bytes are two full runs of 0 to 255 (512 bytes) and then 0 to 187. Zeros fall at positions
  // 0, 256 and 512, so code that stopped at a zero byte would lose data.
  std::string bytes;
  for (int i = 0; i < 700; ++i) bytes.push_back(static_cast<char>(i % 256));
  return bytes;
}

// Starts each test with one posted row: Id 1, Notes "first note" and a Picture that was never set
// and so is null. The table is left browsing, so a test that writes has to call Edit or Append
// first.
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
  // Looks the field up by name on each call instead of keeping a reference, so no test holds one
  // across a change of the table's fields.
  TField& Notes() { return Table->FieldByName("Notes"); }

  // The initializer runs before the constructor's body, which already adds fields through this
  // pointer.
  TComponentPtr<TrvxMemTable> Table = MakeComponent<TrvxMemTable>();
};

TEST_F(BlobStreamTest, ReadingOnABrowsingRowGivesTheStoredValueAndItsWritesAreNeverStored) {
  {
    // The inner scope destroys the stream before the checks that follow it, so they also cover
    // what its end does to the row.
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(&Notes(), bmRead);
    EXPECT_EQ(ReadAll(*stream), "first note");
    // The position is at the end after ReadAll, so this adds to the stream's own copy. Modified
    // stays false because the stream was made for reading.
    WriteAll(*stream, "scribble");
    EXPECT_FALSE(dynamic_cast<TrvxBlobStream&>(*stream).Modified());
    // Emptying it empties its own bytes, not the row's value.
    dynamic_cast<TrvxBlobStream&>(*stream).Truncate();
    EXPECT_EQ(stream->Size(), 0);
    EXPECT_FALSE(dynamic_cast<TrvxBlobStream&>(*stream).Modified());
    EXPECT_EQ(Notes().AsString(), "first note");
  }
  EXPECT_EQ(Notes().AsString(), "first note");
  EXPECT_FALSE(Notes().IsNull());
  EXPECT_EQ(Table->State(), dsBrowse);
  // Nor in an edit.
  Table->Edit();
  {
    // The row could be written here, so it is the stream's mode, not the table's state, that keeps
    // the emptied bytes from being stored by the Post below.
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(&Notes(), bmRead);
    dynamic_cast<TrvxBlobStream&>(*stream).Truncate();
  }
  Table->Post();
  EXPECT_EQ(Notes().AsString(), "first note");
}

TEST_F(BlobStreamTest, WritingOnAnEditedRowStartsEmptyAndStoresAtFreeAndPost) {
  int changes = 0;
  Notes().OnChange = [&](TField&) { ++changes; };
  Table->Edit();
  {
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(&Notes(), bmWrite);
    // The row still holds "first note", but a bmWrite stream does not load it. A caller that wants
    // the old value needs bmReadWrite.
    EXPECT_EQ(stream->Size(), 0);
    WriteAll(*stream, "second note");
    // Writing to the stream announces nothing; the single OnChange comes when the stream is
    // destroyed at the end of this scope.
    EXPECT_EQ(changes, 0);
  }
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(dynamic_cast<TBlobField&>(Notes()).Modified());
  EXPECT_TRUE(Table->Modified());
  EXPECT_EQ(Notes().AsString(), "second note");
  Table->Post();
  // The refresh comes before the second check so that the value is seen to outlast the edit that
  // wrote it.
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
    // Without the seek the write would not be sure to land after the ten characters of "first
    // note". With it the value becomes "first note, more".
    stream->Seek(0, soEnd);
    WriteAll(*stream, ", more");
  }
  Table->Post();
  EXPECT_EQ(Notes().AsString(), "first note, more");
  Table->Edit();
  // A null field also reads as an empty string, so the two checks after the post are both needed
  // to tell null from merely empty.
  Notes().Clear();
  Table->Post();
  EXPECT_TRUE(Notes().IsNull());
  EXPECT_EQ(Notes().AsString(), "");
}

TEST_F(BlobStreamTest, WritingNeedsAnEditStateAWritableFieldAndABlobField) {
  // The fixture leaves the table browsing, so the missing edit state is what gets reported here.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { Table->CreateBlobStream(&Notes(), bmWrite); }),
            "Dataset is not in edit mode.");
  Notes().SetReadOnly(true);
  Table->Edit();
  // The table is now editing, which leaves the read-only field as the reason for the refusal. The
  // same field can still be opened with bmRead.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { Table->CreateBlobStream(&Notes(), bmReadWrite); }),
            "Field Notes is read only");
  EXPECT_NO_THROW(Table->CreateBlobStream(&Notes(), bmRead));
  // While this is set, a read-only field accepts a value. It is switched off again before Post,
  // which shows that posting the value already assigned does not need it.
  Table->SetIgnoreReadOnly(true);
  Notes().SetAsString("loaded");
  Table->SetIgnoreReadOnly(false);
  Table->Post();
  EXPECT_EQ(Notes().AsString(), "loaded");
  // The field's type is checked for reading too: Id is an integer field, so even bmRead raises
  // EInvalidCast.
  EXPECT_THROW(Table->CreateBlobStream(&Table->FieldByName("Id"), bmRead), EInvalidCast);
}

TEST_F(BlobStreamTest, NewRowsKeepTheirOwnValuesAndAWrittenValueOfANewRowWithoutOneIsEmpty) {
  Table->Append();
  Table->FieldByName("Id").SetAsInteger(2);
  {
    // Nothing was assigned to Notes in the new row, so the stream has to be empty and must not
    // show the "first note" of the row before it.
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(&Notes(), bmRead);
    EXPECT_EQ(stream->Size(), 0);
  }
  dynamic_cast<TBlobField&>(Table->FieldByName("Picture")).SetAsString(PictureBytes());
  Table->Post();
  // Going back to the first row shows that the picture set in the second did not leak into it;
  // going to the last shows that the 700 bytes arrived whole.
  Table->First();
  EXPECT_EQ(Table->FieldByName("Picture").AsString(), "");
  EXPECT_TRUE(Table->FieldByName("Picture").IsNull());
  Table->Last();
  EXPECT_EQ(Table->FieldByName("Picture").AsString(), PictureBytes());
  EXPECT_TRUE(Notes().IsNull());
}

TEST_F(BlobStreamTest, CompressionEventsTransformTheStoredBytes) {
  // Reversing is its own inverse, so the same handler serves for packing and unpacking: "abc" is
  // stored as "cba" and read back as "abc".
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
    // Opening for both reading and writing and then only reading does not count as a change, so
    // the stream's end stores nothing and the table stays unmodified.
    EXPECT_FALSE(dynamic_cast<TrvxBlobStream&>(*stream).Modified());
  }
  EXPECT_FALSE(Table->Modified());
  Table->Cancel();
  // With no unpacking handler the field shows the stored bytes as they are, which proves that the
  // packed form "cba" was what the row kept.
  Table->OnDecompressBlobStream = nullptr;
  EXPECT_EQ(Notes().AsString(), "cba");
}

TEST_F(BlobStreamTest, AFailureWhenTheStreamStoresGoesToTheApplicationObject) {
  std::vector<std::string> reported;
  // SetOnException returns the handler it replaces, which is kept so that it can be put back. The
  // new one collects messages in a local vector.
  TApplication::TExceptionEvent previous = Application().SetOnException(
      [&](TComponent*, const std::exception& error) { reported.push_back(error.what()); });
  Table->OnCompressBlobStream = [](TrvxCustomMemTable&, TStream&, TStream&) {
    throw EMemTableError("cannot pack");
  };
  Table->Edit();
  // The handler's exception does not come out of SetAsString. The caller sees a normal return and
  // the message appears in the reported list instead.
  EXPECT_NO_THROW(Notes().SetAsString("lost"));
  // Restored before the ASSERT below, which returns from the test when it fails and would
  // otherwise leave a handler installed that refers to a local vector.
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
  // The values are chosen to strain the format: a picture containing zero bytes and a memo of 300
  // characters, a length that does not fit in one byte. The first row adds a null picture.
  Table->FieldByName("Picture").SetAsString(PictureBytes());
  Table->FieldByName("Notes").SetAsString(std::string(300, 'x'));
  Table->Post();
  TComponentPtr<TrvxBinaryStreamFormat> format = MakeComponent<TrvxBinaryStreamFormat>();
  TMemoryStream stream;
  Table->SaveToStreamViaFormat(stream, format.get());

  TComponentPtr<TrvxMemTable> imported = MakeComponent<TrvxMemTable>();
  // The importing table begins with an unrelated field. Finding Notes and Picture afterwards, with
  // their types, shows that the load took the fields from the stream.
  AddField(*imported, "X", ftInteger);
  imported->Open();
  // Saving leaves the position after the data, so the stream must be rewound before it is loaded.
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
  // ReadAll rewinds both streams itself. Equal bytes also cover what the checks above do not
  // compare, such as how the null picture is written.
  EXPECT_EQ(ReadAll(again), ReadAll(stream));
}

// With versions on, an edit keeps the old value in the version: the versions own their blocks.
TEST_F(BlobStreamTest, AVersionKeepsTheValueFromBeforeTheEdit) {
  // Versioning is switched on and a checkpoint made before the edit, so that there is a version to
  // hold the old value. Version 1 is then the row as it was before "changed".
  Table->SetEnableVersioning(true);
  Table->CheckPoint();
  Table->First();
  Table->Edit();
  Notes().SetAsString("changed");
  Table->Post();
  EXPECT_EQ(Table->GetVersionFieldData(&Notes(), 1).AsString(), "first note");
  EXPECT_EQ(Notes().AsString(), "changed");
  Table->Undo();
  // The current row is set again after Undo, so the check does not depend on where Undo leaves the
  // table.
  Table->First();
  EXPECT_EQ(Notes().AsString(), "first note");
}

// A stream kept past its record: the record posted, cancelled, deleted, left by a refresh or a
// step, the table closed, loaded over (the fields made anew), closed by the table it is attached
// to, or destroyed. A stream that could write stores at a post what it wrote before and, once the
// record has ended, refuses to write (naming the field), reads back only its own bytes, and ends
// touching neither the record nor the field (the sanitizer sees any use of freed memory). A
// reading stream is a copy once made: it may be read, written and emptied, and stores nothing.
TEST(BlobStreamPastItsRecord, ReachesNeitherRecordNorFieldAndRefusesToWriteIntoIt) {
  enum class TEnd { Post, Cancel, Delete, Refresh, Next, Close, Load, LoadRows, OwnerClosed, Destroyed };
  // What is done with the stream once its record has ended. EndOnly does nothing but destroy it,
  // so that its end is also tested without an earlier use.
  enum class TLate { Write, Truncate, Read, ReadBlobData, EndOnly };
  const std::pair<TEnd, const char*> ends[] = {
      {TEnd::Post, "post"},          {TEnd::Cancel, "cancel"},      {TEnd::Delete, "delete"},
      {TEnd::Refresh, "refresh"},    {TEnd::Next, "next"},          {TEnd::Close, "close"},
      {TEnd::Load, "load"},          {TEnd::LoadRows, "load rows"}, {TEnd::OwnerClosed, "owner closed"},
      {TEnd::Destroyed, "destroyed"}};
  const std::pair<TLate, const char*> lates[] = {{TLate::Write, "write"},
                                                 {TLate::Truncate, "truncate"},
                                                 {TLate::Read, "read"},
                                                 {TLate::ReadBlobData, "read the record"},
                                                 {TLate::EndOnly, "end only"}};
  const std::string refused = "BLOB stream of field Notes no longer has its record";
  // Ten ends, three modes and five late uses make 150 cases. Each builds its own tables, so
  // nothing carries over, and the trace names the combination that failed.
  for (const auto& [end, endName] : ends) {
    for (const TBlobStreamMode mode : {bmRead, bmWrite, bmReadWrite}) {
      for (const auto& [late, lateName] : lates) {
        SCOPED_TRACE(std::string(endName) + ", mode " + std::to_string(static_cast<int>(mode)) + ", " +
                     lateName);
        std::vector<std::string> reported;
        TApplication::TExceptionEvent previous = Application().SetOnException(
            [&](TComponent*, const std::exception& error) { reported.push_back(error.what()); });
        TComponentPtr<TrvxMemTable> owner = MakeComponent<TrvxMemTable>();
        TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
        AddField(*owner, "Id", ftInteger);
        AddField(*owner, "Notes", ftMemo);
        // Only this case attaches the second table to the first. It gets its rows and fields from
        // the owner, so closing the owner ends a record that is being edited through the other
        // table.
        if (end == TEnd::OwnerClosed) {
          owner->SetAttachMaxCount(2);
          table->SetAttachedTo(owner.get());
        }
        owner->Open();
        for (int id = 1; id <= 3; ++id) {
          owner->Append();
          owner->FieldByName("Id").SetAsInteger(id);
          owner->FieldByName("Notes").SetAsString("note " + std::to_string(id));
          owner->Post();
        }
        TComponentPtr<TrvxBinaryStreamFormat> format = MakeComponent<TrvxBinaryStreamFormat>();
        TMemoryStream saved;
        // Saved before the edit begins, so the stream holds "note 1" to "note 3". Both load cases
        // later read these original values back.
        owner->SaveToStreamViaFormat(saved, format.get());
        // The stream's table: the owner of the rows, or a table attached to it.
        TrvxMemTable* streamed = owner.get();
        if (end == TEnd::OwnerClosed) {
          table->Open();
          streamed = table.get();
        }
        int changes = 0;
        streamed->FieldByName("Notes").OnChange = [&](TField&) { ++changes; };
        streamed->First();
        streamed->Edit();
        std::unique_ptr<TStream> stream = streamed->CreateBlobStream(&streamed->FieldByName("Notes"), mode);
        std::string expected = "note 1";
        if (mode == bmRead) {
          EXPECT_EQ(ReadAll(*stream), "note 1");
        } else {
          // A bmWrite stream starts empty, so "x" is its whole content, while bmReadWrite starts
          // with the value and ends up holding "note 1x".
          stream->Seek(0, soEnd);
          WriteAll(*stream, "x");
          expected = mode == bmWrite ? "x" : "note 1x";
        }
        switch (end) {
          case TEnd::Post:
            streamed->Post();
            // What the stream wrote before counts as a change of the row.
            EXPECT_EQ(streamed->UpdateStatus(), mode == bmRead ? usUnmodified : usModified);
            break;
          case TEnd::Cancel:
            streamed->Cancel();
            break;
          case TEnd::Delete:
            streamed->Delete();
            break;
          case TEnd::Refresh:
            streamed->Refresh();
            break;
          case TEnd::Next:
            streamed->Next();
            break;
          case TEnd::Close:
            streamed->Close();
            break;
          case TEnd::Load:
            saved.SetPosition(0);
            streamed->LoadFromStreamViaFormat(saved, format.get());
            break;
          case TEnd::LoadRows:
            // With sfDef emptied the load keeps the table's fields and adds the saved rows to the
            // three present, where the Load case replaces them.
            format->sfDef = {};
            saved.SetPosition(0);
            streamed->LoadFromStreamViaFormat(saved, format.get());
            break;
          case TEnd::OwnerClosed:
            owner->Close();
            break;
          case TEnd::Destroyed:
            // The second table goes before the owner, and the pointer is cleared because what it
            // pointed to is gone. The stream alone lives on.
            table.reset();
            owner.reset();
            streamed = nullptr;
            break;
        }
        const bool writing = mode != bmRead;
        // A writing stream must fail with the exact message that names the field. For a reading
        // stream the same call must succeed, which MessageOf shows as "(no error)".
        auto expectRefused = [&](const std::function<void()>& use) {
          if (writing) {
            EXPECT_EQ(MessageOf<EMemTableError>(use), refused);
          } else {
            EXPECT_EQ(MessageOf<EMemTableError>(use), "(no error)");
          }
        };
        auto& blob = dynamic_cast<TrvxBlobStream&>(*stream);
        switch (late) {
          case TLate::Write:
            expectRefused([&] { WriteAll(*stream, "late"); });
            break;
          case TLate::Truncate:
            expectRefused([&] { blob.Truncate(); });
            break;
          case TLate::Read: {
            // Its own bytes, whatever became of the record.
            const std::string own = mode == bmRead ? "note 1" : expected;
            EXPECT_EQ(ReadAll(*stream), own);
            break;
          }
          case TLate::ReadBlobData:
            // These two calls work on the record itself, so they are refused in bmRead as well,
            // unlike a plain read or write of the stream's own bytes.
            EXPECT_EQ(MessageOf<EMemTableError>([&] { blob.ReadBlobData(); }), refused);
            EXPECT_EQ(MessageOf<EMemTableError>([&] { blob.WriteBlobData(); }), refused);
            break;
          case TLate::EndOnly:
            break;
        }
        // Counted after the end of the record and the late use, since a post may rightly announce
        // a change. What is compared below is the effect of destroying the stream alone.
        const int changesBefore = changes;
        // Destroyed while the collecting handler is still installed, so an error raised at the
        // stream's end lands in the list. Restoring the handler first would hide it from the
        // check.
        stream.reset();
        Application().SetOnException(std::move(previous));
        EXPECT_TRUE(reported.empty()) << reported.front();
        if (end == TEnd::Destroyed) continue;
        // The end is quiet: no change announced, and the rows are as the end left them.
        EXPECT_EQ(changes, changesBefore);
        std::map<int, std::string> model;
        switch (end) {
          case TEnd::Post:
            model = {{1, mode == bmRead ? "note 1" : expected}, {2, "note 2"}, {3, "note 3"}};
            break;
          case TEnd::Delete:
            model = {{2, "note 2"}, {3, "note 3"}};
            break;
          case TEnd::Close:
          case TEnd::OwnerClosed:
            // Closing the table that owns the rows discards them.
            break;
          default:
            // Refresh and Next belong here too: the stream's bytes had not been stored when the
            // row was left, so the table counted no change and dropped the edit instead of posting
            // it.
            model = {{1, "note 1"}, {2, "note 2"}, {3, "note 3"}};
            break;
        }
        TrvxMemTable& check = end == TEnd::OwnerClosed || end == TEnd::Close ? *owner : *streamed;
        if (!check.Active()) check.Open();
        std::map<int, std::string> rows;
        // Rows are counted apart from the map because equal ids collapse in it: after LoadRows
        // there are six rows but three keys, each holding the value of the row visited last.
        std::size_t count = 0;
        for (check.First(); !check.Eof(); check.Next(), ++count)
          rows[check.FieldByName("Id").AsInteger()] = check.FieldByName("Notes").AsString();
        if (end == TEnd::LoadRows) {
          // The rows loaded join those there were.
          EXPECT_EQ(count, 6u);
        } else {
          EXPECT_EQ(count, model.size());
        }
        EXPECT_EQ(rows, model);
      }
    }
  }
}

// Random runs of edits and appends with several streams alive at once, ended before or after
// their record, written to late, against a model of the rows: a post stores what the row's
// streams wrote before it, nothing reaches a row after its record ended, and every late write is
// refused.
TEST(BlobStreamPastItsRecord, RandomRunsKeepEveryRowAsTheModelHasIt) {
  // One stream with what the model expects of it. Live turns false when the record ends, but the
  // entry stays in the list so that later steps can still write to the stream.
  struct TKept {
    std::unique_ptr<TStream> Stream;
    TBlobStreamMode Mode;
    std::string Bytes;
    // Wrote or emptied what it holds: its end (or a post) stores it.
    bool Changed;
    bool Live;
  };
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Gives 0 to n - 1. n must not be zero, so the calls that pass the number of kept streams are
    // guarded by a check that there are some.
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::vector<std::string> reported;
    TApplication::TExceptionEvent previous = Application().SetOnException(
        [&](TComponent*, const std::exception& error) { reported.push_back(error.what()); });
    TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
    AddField(*table, "Id", ftInteger);
    AddField(*table, "Notes", ftMemo);
    table->Open();
    std::map<int, std::string> model;
    std::vector<TKept> kept;
    // Ids begin at 1 because an editedId of 0 means that no record is being edited.
    int nextId = 1;
    // The record being edited: its id, its value and whether the dataset counts it changed.
    int editedId = 0;
    std::string pending;
    bool changed = false;
    auto endRecord = [&](bool post) {
      if (post) {
        // The streams still alive store what they hold, the last made last.
        for (TKept& k : kept) {
          // The list is in order of creation, so with live changed streams holding "ab" and then
          // "cd" the row gets "cd". Reading, unchanged and ended streams are passed over.
          if (k.Live && k.Mode != bmRead && k.Changed) pending = k.Bytes;
        }
        model[editedId] = pending;
      }
      for (TKept& k : kept) k.Live = false;
      editedId = 0;
      changed = false;
    };
    // A move or refresh while editing posts a changed record and cancels another.
    auto leaveEdit = [&] {
      if (editedId != 0) endRecord(changed);
    };
    for (int step = 0; step < 80; ++step) {
      // A pick whose condition fails falls on to later branches. While editing, 0 to 3 open a
      // stream; while browsing, 2 and 3 write to a kept stream, which is how many of the late
      // writes come about.
      const uint32_t pick = below(12);
      const bool editing = table->State() == dsEdit || table->State() == dsInsert;
      if (pick == 0 && !editing && !table->IsEmpty()) {
        table->Edit();
        editedId = table->FieldByName("Id").AsInteger();
        pending = model[editedId];
      } else if (pick == 1 && !editing) {
        table->Append();
        editedId = nextId++;
        table->FieldByName("Id").SetAsInteger(editedId);
        pending.clear();
        // Setting Id has already changed the new record, so moving away from it posts it even if
        // Notes was never touched.
        changed = true;
      } else if (pick <= 3 && editing) {
        const TBlobStreamMode mode = static_cast<TBlobStreamMode>(below(3));
        // The stream starts from the record's pending value, which does not include bytes that
        // another live stream holds but has not stored yet.
        TKept k{table->CreateBlobStream(&table->FieldByName("Notes"), mode), mode, pending, false, true};
        if (mode == bmWrite) {
          // It empties the record's value at once.
          pending.clear();
          k.Bytes.clear();
          // Its end stores its content even if nothing is ever written, which makes the value
          // empty. The dataset's own changed flag is left alone, so a move before that end still
          // cancels the edit.
          k.Changed = true;
        }
        EXPECT_EQ(ReadAll(*k.Stream), k.Bytes);
        kept.push_back(std::move(k));
      } else if (pick <= 5 && !kept.empty()) {
        TKept& k = kept[below(static_cast<uint32_t>(kept.size()))];
        const std::string more(1 + below(4), static_cast<char>('a' + below(26)));
        k.Stream->Seek(0, soEnd);
        // The refused write must leave the stream's bytes as they were, so the model does not add
        // to them. Reading streams take writes at any time.
        if (k.Mode != bmRead && !k.Live) {
          EXPECT_EQ(MessageOf<EMemTableError>([&] { WriteAll(*k.Stream, more); }),
                    "BLOB stream of field Notes no longer has its record");
        } else {
          WriteAll(*k.Stream, more);
          k.Bytes += more;
          if (k.Mode != bmRead) k.Changed = true;
        }
      } else if (pick == 6 && !kept.empty()) {
        const std::size_t at = below(static_cast<uint32_t>(kept.size()));
        TKept& k = kept[at];
        // Follows what destroying the stream does: a live, changed stream stores its bytes and
        // marks the record changed. An ended one leaves the model alone. Erasing keeps the others
        // in order of creation, which endRecord relies on.
        if (k.Live && k.Mode != bmRead && k.Changed) {
          pending = k.Bytes;
          changed = true;
        }
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at));
      } else if (pick == 7 && editing) {
        table->Post();
        endRecord(true);
      } else if (pick == 8 && editing) {
        table->Cancel();
        endRecord(false);
      } else if (pick == 9 && !table->IsEmpty()) {
        // State and id are read before Delete, while the row is still there. A row being inserted
        // was never posted, so the model has nothing to remove for it.
        const bool inserting = table->State() == dsInsert;
        const int id = inserting ? 0 : table->FieldByName("Id").AsInteger();
        table->Delete();
        if (editedId != 0) endRecord(false);
        if (!inserting) model.erase(id);
      } else if (pick == 10) {
        // The model is settled before the table moves, because moving is what posts or cancels the
        // record.
        leaveEdit();
        table->Next();
      } else if (pick == 11) {
        leaveEdit();
        if (below(2) == 0) {
          table->Refresh();
        } else {
          table->First();
        }
      }
      // Checked only while browsing, as during an edit the field may differ from the posted value
      // in the model. The ASSERT also keeps model[id] from quietly adding an entry for an unknown
      // id.
      if (table->State() == dsBrowse && !table->IsEmpty()) {
        const int id = table->FieldByName("Id").AsInteger();
        ASSERT_EQ(model.count(id), 1u) << "step " << step;
        EXPECT_EQ(table->FieldByName("Notes").AsString(), model[id]) << "step " << step << ", row " << id;
      }
    }
    if (table->State() == dsEdit || table->State() == dsInsert) {
      table->Cancel();
      endRecord(false);
    }
    // Ends the remaining streams, whose records are over by now, before the rows are read, so a
    // stray store would show up in the comparison or among the reported errors.
    kept.clear();
    std::map<int, std::string> rows;
    for (table->First(); !table->Eof(); table->Next())
      rows[table->FieldByName("Id").AsInteger()] = table->FieldByName("Notes").AsString();
    EXPECT_EQ(rows, model);
    Application().SetOnException(std::move(previous));
    EXPECT_TRUE(reported.empty()) << reported.front();
  }
}

}  // namespace
