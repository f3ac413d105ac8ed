// BLOB fields read through the dataset bridge, and a memo that another program changes.
#include <gtest/gtest.h>

#include "components_test_support.h"
#include "db/components/qorvex_blob_stream.h"
#include "db/engine/cursor/blob_test_support.h"
#include "db/support/errors.h"
#include "platform/data/blob_field.h"
#include "platform/io/file_system.h"

#include <cerrno>
#include <functional>
#include <map>
#include <memory>

namespace kestrova::components_tests {
namespace {

using engine_tests::NotesField;
using engine_tests::PhotoField;

class QorvexDataSetBlob : public TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    Database = &NewDatabase("BLOBS");
    Database->Open();
    engine_tests::CreateBlobTable(*Database->Handle(), "Memos");
  }

  // Reopened, the table holds the rows with keys 1 to rows in order, each with the memo and
  // binary value given; closed again.
  static void ExpectRowsAfterReopen(TTestTable& table, int32_t rows, const std::function<std::string(int32_t)>& memoOf,
                                    const std::function<std::string(int32_t)>& binaryOf) {
    table.Close();
    table.Open();
    int32_t expected = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      const int32_t key = table.FieldByName("K").AsInteger();
      ASSERT_EQ(key, ++expected);
      EXPECT_EQ(table.FieldByName("M").AsString(), memoOf(key)) << "row " << key;
      EXPECT_EQ(table.FieldByName("P").AsString(), binaryOf(key)) << "row " << key;
    }
    EXPECT_EQ(expected, rows);
    table.Close();
  }

  TQORVEXDatabase* Database = nullptr;
};

TEST_F(QorvexDataSetBlob, ReadsWholeValuesOfEverySize) {
  const std::vector<std::string> notes = {"", "short", std::string(47, 'x'), std::string(5000, 'y')};
  {
    TDataCursor writer(Database->Handle());
    writer.SetTableName("Memos");
    writer.SetExclusive(true);
    writer.OpenCursor();
    engine_tests::TBlobPoster poster(writer);
    for (const std::string& text : notes) poster.Append({{NotesField, text}, {PhotoField, text + "!"}});
  }
  TTestTable& table = NewTable("BLOBS", "Memos");
  table.Open();
  std::size_t row = 0;
  std::vector<uint8_t> data;
  for (table.First(); !table.Eof(); table.Next(), ++row) {
    ASSERT_LT(row, notes.size());
    const int32_t size = table.GetBlobFieldData(NotesField, data);
    EXPECT_EQ(std::string(data.begin(), data.begin() + size), notes[row]);
    const int32_t photo = table.GetBlobFieldData(PhotoField, data);
    EXPECT_EQ(std::string(data.begin(), data.begin() + photo), notes[row] + "!");
  }
  EXPECT_EQ(row, notes.size());
  EXPECT_EQ(table.FieldByName("Notes").DataType(), ftMemo);
}

// The record in the dataset's buffer still names the old chain: the read refreshes and returns
// what the other program wrote.
TEST_F(QorvexDataSetBlob, AMemoChangedElsewhereIsReadAnew) {
  TDataCursor writer(Database->Handle());
  writer.SetTableName("Memos");
  writer.OpenCursor();
  engine_tests::TBlobPoster poster(writer);
  writer.WriteLockTable();
  const int32_t number = poster.Append({{NotesField, "first words"}});
  writer.WriteUnlockTable();
  TTestTable& table = NewTable("BLOBS", "Memos");
  table.Open();
  table.First();
  std::vector<uint8_t> data;
  int32_t size = table.GetBlobFieldData(NotesField, data);
  EXPECT_EQ(std::string(data.begin(), data.begin() + size), "first words");
  writer.WriteLockTable();
  poster.Modify(number, {{NotesField, std::string(300, 'n')}});
  writer.WriteUnlockTable();
  int refreshes = 0;
  table.BeforeRefresh = [&](TDataSet&) { ++refreshes; };
  size = table.GetBlobFieldData(NotesField, data);
  EXPECT_EQ(std::string(data.begin(), data.begin() + size), std::string(300, 'n'));
  EXPECT_EQ(refreshes, 1);
}

// A read-mode BLOB stream on a record that another program changed since it was read refreshes
// once and opens on the new value; a record changed again during that one refresh is an error
// that names the field.
TEST_F(QorvexDataSetBlob, ABlobStreamRetriesARecordChangedElsewhereOnce) {
  TDataCursor writer(Database->Handle());
  writer.SetTableName("Memos");
  writer.OpenCursor();
  engine_tests::TBlobPoster poster(writer);
  auto change = [&](int32_t number, const std::string& text) {
    writer.WriteLockTable();
    poster.Modify(number, {{NotesField, text}});
    writer.WriteUnlockTable();
  };
  writer.WriteLockTable();
  const int32_t number = poster.Append({{NotesField, "first words"}});
  writer.WriteUnlockTable();
  TTestTable& table = NewTable("BLOBS", "Memos");
  table.Open();
  table.First();
  TField& notes = table.FieldByName("Notes");
  change(number, std::string(300, 'n'));
  int refreshes = 0;
  table.BeforeRefresh = [&](TDataSet&) { ++refreshes; };
  {
    TQORVEXBlobStream stream(&notes, bmRead);
    std::string text(static_cast<std::size_t>(stream.GetBlobSize()), '\0');
    EXPECT_EQ(stream.Read(text.data(), static_cast<std::int64_t>(text.size())), 300);
    EXPECT_EQ(text, std::string(300, 'n'));
  }
  EXPECT_EQ(refreshes, 1);

  change(number, "second");
  table.AfterRefresh = [&](TDataSet&) { change(number, "third"); };
  try {
    TQORVEXBlobStream stream(&notes, bmRead);
    ADD_FAILURE() << "a record changed during the retry was opened";
  } catch (const EQORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode, QORVEX_KEYORRECDELETED);
    EXPECT_EQ(error.ErrorField, "Notes");
  }
  EXPECT_EQ(refreshes, 2);
  table.AfterRefresh = nullptr;
  table.Refresh();
  EXPECT_EQ(notes.AsString(), "third");
}

// A read that fails part-way is raised, in block-read mode too: a value is whole or not at all.
TEST_F(QorvexDataSetBlob, AFailedReadNeverPassesForTheWholeValue) {
  const std::string memo(5000, 'm');
  {
    TDataCursor writer(Database->Handle());
    writer.SetTableName("Memos");
    writer.SetExclusive(true);
    writer.OpenCursor();
    engine_tests::TBlobPoster poster(writer);
    poster.Append({{NotesField, memo}});
    poster.Append({{NotesField, memo}});
  }
  for (bool blockRead : {false, true}) {
    int raised = 0;
    for (uint64_t nth = 1; nth <= 8; ++nth) {
      SCOPED_TRACE(std::to_string(blockRead) + " read " + std::to_string(nth));
      TTestTable& table = NewTable("BLOBS", "Memos");
      // Opened alone, so no caches kept from the round before answer the read the fault aims at.
      table.Exclusive = true;
      table.Open();
      table.First();
      if (blockRead) table.SetBlockReadSize(10);
      std::vector<uint8_t> data;
      FsInjectFault(TFsFaultOperation::Read, nth, EIO);
      int32_t size = -1;
      try {
        size = table.GetBlobFieldData(NotesField, data);
      } catch (const EQORVEXEngineError&) {
        size = -1;
      }
      const bool struck = FsFaultStruck(TFsFaultOperation::Read);
      FsClearFaults();
      if (size >= 0) {
        EXPECT_EQ(std::string(data.begin(), data.begin() + size), memo);
      } else {
        EXPECT_TRUE(struck);
        ++raised;
      }
      table.Close();
      FreeComponent(&table);
    }
    EXPECT_GT(raised, 0) << "no read failed: the test proves nothing";
  }
}

// Rows appended one after another on one open table, each with its memo (and BLOB) set: every
// post lets go of the BLOBs of its row, so any number of rows is stored, empty texts too.
TEST_F(QorvexDataSetBlob, AppendsOfAnyNumberOfRowsWithBlobsAreStored) {
  struct TCase {
    const char* Name;
    bool EmptyText;
    bool Binary;
    bool EveryOtherRow;  // the memo of the rows between is left untouched, and stays empty
  };
  const TCase cases[] = {{"memo", false, false, false},
                         {"empty memo", true, false, false},
                         {"memo and binary", false, true, false},
                         {"memo of every other row", false, false, true}};
  constexpr int32_t rows = 300;
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "Keyed" + std::to_string(n++);
    engine_tests::CreateKeyedBlobTable(*Database->Handle(), name);
    auto memoOf = [&](int32_t key) {
      return c.EmptyText || (c.EveryOtherRow && key % 2 == 1) ? std::string() : "row " + std::string(key % 120, 'm');
    };
    auto binaryOf = [&](int32_t key) { return c.Binary ? std::string(key % 70 + 1, static_cast<char>(key)) : ""; };
    TTestTable& table = NewTable("BLOBS", name);
    table.Open();
    for (int32_t key = 1; key <= rows; ++key) {
      table.Append();
      table.FieldByName("K").SetAsInteger(key);
      if (!c.EveryOtherRow || key % 2 == 0) table.FieldByName("M").SetAsString(memoOf(key));
      if (c.Binary) table.FieldByName("P").SetAsString(binaryOf(key));
      ASSERT_NO_THROW(table.Post()) << "row " << key;
    }
    ExpectRowsAfterReopen(table, rows, memoOf, binaryOf);
  }
}

// A post refused for a write fault (at each of the post's writes in turn) leaves the dataset in
// its insert or edit state with the values set; posting again stores them whole, and the rows
// after it keep theirs: every row's memo and binary value and every BLOB chain are sound after a
// reopen.
TEST_F(QorvexDataSetBlob, APostRefusedForAWriteFaultStoresItsBlobsWhenPostedAgain) {
  auto memoOf = [](int32_t key) { return std::string(400, static_cast<char>('a' + key)); };
  auto binaryOf = [](int32_t key) { return std::string(130, static_cast<char>(key)); };
  int n = 0;
  int retried = 0;
  for (bool edit : {false, true}) {
    for (uint64_t k = 1;; ++k) {
      SCOPED_TRACE(std::string(edit ? "edit" : "append") + ", write " + std::to_string(k));
      const std::string name = "Refused" + std::to_string(n++);
      engine_tests::CreateKeyedBlobTable(*Database->Handle(), name);
      TTestTable& table = NewTable("BLOBS", name);
      table.Open();
      auto set = [&](int32_t key, const std::string& memo, const std::string& binary) {
        table.FieldByName("K").SetAsInteger(key);
        table.FieldByName("M").SetAsString(memo);
        table.FieldByName("P").SetAsString(binary);
      };
      for (int32_t key = 1; key <= (edit ? 2 : 1); ++key) {
        table.Append();
        set(key, key == 2 ? "old" : memoOf(key), "");
        table.Post();
      }
      if (edit) {
        table.Last();
        table.Edit();
      } else {
        table.Append();
      }
      set(2, memoOf(2), binaryOf(2));
      FsInjectFault(TFsFaultOperation::Write, k, EIO);
      bool raised = false;
      try {
        table.Post();
      } catch (const EQORVEXEngineError&) {
        raised = true;
      }
      const bool struck = FsFaultStruck(TFsFaultOperation::Write);
      FsClearFaults();
      if (raised) {
        ++retried;
        EXPECT_EQ(table.State(), edit ? dsEdit : dsInsert);
        ASSERT_NO_THROW(table.Post());
      }
      table.Append();
      set(3, memoOf(3), binaryOf(3));
      table.Post();
      ExpectRowsAfterReopen(table, 3, memoOf, [&](int32_t key) { return key == 1 ? "" : binaryOf(key); });
      FreeComponent(&table);
      {
        TDataCursor checked(Database->Handle());
        checked.SetTableName(name);
        checked.OpenCursor();
        engine_tests::TIndexChecker checker(checked, *checked.Table->IndexFile);
        // A fault while the replaced chain was freed has the post undone, the freeing with it:
        // no block is left out of use.
        EXPECT_EQ(checker.CheckBlobChains(), "");
        EXPECT_EQ(checker.CheckFile(), "");
      }
      if (!struck) break;
      ASSERT_LT(k, 100u);
    }
  }
  EXPECT_GT(retried, 0) << "no post failed: the test proves nothing";
}

// A BLOB stream still alive when its record is posted or cancelled, as a stream held by a scope
// around the post is: what it wrote before goes with the record, its later use is refused
// (10030), and ending it is quiet and reaches no other record, whatever the next row does with a
// stream of its own. Appends and edits of 300 rows on one open table, every value read back after
// a reopen, no BLOB left open.
TEST_F(QorvexDataSetBlob, AStreamThatOutlivesItsRecordReachesNoOtherRecord) {
  enum class TEnd { BeforeThePost, AfterThePost, AfterALateWrite };
  struct TCase {
    const char* Name;
    bool Edit;
    TBlobStreamMode Mode;
    TEnd End;
  };
  const TCase cases[] = {
      {"append, write, ended before", false, bmWrite, TEnd::BeforeThePost},
      {"append, write, ended after", false, bmWrite, TEnd::AfterThePost},
      {"append, read-write, ended before", false, bmReadWrite, TEnd::BeforeThePost},
      {"append, read-write, after a late write", false, bmReadWrite, TEnd::AfterALateWrite},
      {"edit, write, ended before", true, bmWrite, TEnd::BeforeThePost},
      {"edit, write, ended after", true, bmWrite, TEnd::AfterThePost},
      {"edit, read-write, ended after", true, bmReadWrite, TEnd::AfterThePost},
      {"edit, write, after a late write", true, bmWrite, TEnd::AfterALateWrite},
  };
  constexpr int32_t rows = 300;
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "Outlived" + std::to_string(n++);
    engine_tests::CreateKeyedBlobTable(*Database->Handle(), name);
    // K, then the memo M written through the stream and P set as a text beside it.
    std::map<int32_t, std::pair<std::string, std::string>> model;
    TTestTable& table = NewTable("BLOBS", name);
    table.Open();
    if (c.Edit) {
      for (int32_t key = 1; key <= rows; ++key) {
        table.Append();
        table.FieldByName("K").SetAsInteger(key);
        table.FieldByName("M").SetAsString("was " + std::to_string(key));
        table.Post();
        model[key] = {"was " + std::to_string(key), ""};
      }
      table.First();
    }
    for (int32_t key = 1; key <= rows; ++key) {
      SCOPED_TRACE("row " + std::to_string(key));
      // Every third row is cancelled: the stream's writes go with it.
      const bool cancel = key % 3 == 0;
      if (c.Edit) {
        table.Edit();
      } else {
        table.Append();
        table.FieldByName("K").SetAsInteger(key);
      }
      const std::string written = "row " + std::to_string(key) + std::string(key % 90, 'w');
      const std::string binary(key % 50 + 1, static_cast<char>(key));
      {
        std::unique_ptr<TStream> stream = table.CreateBlobStream(&table.FieldByName("M"), c.Mode);
        // A read-write stream adds to what the record holds.
        if (c.Mode == bmReadWrite) stream->Seek(0, soEnd);
        stream->Write(written.data(), static_cast<std::int64_t>(written.size()));
        table.FieldByName("P").SetAsString(binary);
        if (c.End == TEnd::BeforeThePost) stream.reset();
        if (cancel) {
          table.Cancel();
        } else {
          table.Post();
        }
        if (c.End == TEnd::AfterALateWrite) {
          try {
            stream->Write("late", 4);
            ADD_FAILURE() << "a write after the record ended was taken";
          } catch (const EQORVEXEngineError& error) {
            EXPECT_EQ(error.ErrorCode, QORVEX_INVALIDBLOBHANDLE);
          }
        }
      }
      if (!cancel) {
        const std::string before = c.Edit && c.Mode == bmReadWrite ? model[key].first : "";
        model[key] = {before + written, binary};
      }
      if (c.Edit) table.Next();
      ASSERT_TRUE(Reports.empty()) << Reports.front();
      ASSERT_TRUE(table.Handle()->BlobBuffers.empty());
    }
    table.Close();
    table.Open();
    std::size_t count = 0;
    for (table.First(); !table.Eof(); table.Next(), ++count) {
      const int32_t key = table.FieldByName("K").AsInteger();
      ASSERT_EQ(model.count(key), 1u) << "row " << key;
      EXPECT_EQ(table.FieldByName("M").AsString(), model[key].first) << "row " << key;
      EXPECT_EQ(table.FieldByName("P").AsString(), model[key].second) << "row " << key;
    }
    EXPECT_EQ(count, model.size());
    table.Close();
    FreeComponent(&table);
  }
}

// An append whose row is stored before a later step of the post fails (a filter of the engine's
// cursor raising on the new row, or a read failing at each read of the post in turn): the post
// raises, and a dataset still inserting is posted again, as a user would. The row is stored once
// whatever step failed: a dataset whose row was stored browses again, so that no second post
// stores a copy sharing its BLOB chains (a table without a key refuses no copy), whose later
// change would free the memo of the other. (The dataset's own OnFilterRecord reports a handler's
// exception and goes on; a filter added to its cursor is the engine's own.)
TEST_F(QorvexDataSetBlob, AnAppendThatFailsAfterItsRowIsStoredStoresItOnce) {
  const std::string oldMemo(300, 'o');
  const std::string newMemo(500, 'n');
  int n = 0;
  int failed = 0;
  auto postFailing = [&](bool filterRaises, uint64_t read, bool& struck) {
    const std::string name = "Once" + std::to_string(n++);
    engine_tests::CreateBlobTable(*Database->Handle(), name);
    TTestTable& table = NewTable("BLOBS", name);
    table.Open();
    table.Append();
    table.FieldByName("Name").SetAsString("old");
    table.FieldByName("Notes").SetAsString(oldMemo);
    table.Post();
    bool raising = false;
    TDataCursor& cursor = *table.Handle();
    TFilter* filter = engine_tests::AddRaisingFilter(cursor, raising);
    table.Append();
    table.FieldByName("Name").SetAsString("new");
    table.FieldByName("Notes").SetAsString(newMemo);
    raising = filterRaises;
    if (read > 0) FsInjectFault(TFsFaultOperation::Read, read, EIO);
    bool raised = false;
    try {
      table.Post();
    } catch (...) {
      raised = true;
    }
    raising = false;
    struck = FsFaultStruck(TFsFaultOperation::Read);
    FsClearFaults();
    cursor.DropFilter(filter);
    if (raised) ++failed;
    if (table.State() == dsInsert) {
      ASSERT_NO_THROW(table.Post());
    }
    EXPECT_EQ(table.State(), dsBrowse);
    table.Close();
    table.Open();
    std::multimap<std::string, std::string> rows;
    for (table.First(); !table.Eof(); table.Next()) {
      rows.emplace(table.FieldByName("Name").AsString(), table.FieldByName("Notes").AsString());
    }
    EXPECT_EQ(rows, (std::multimap<std::string, std::string>{{"new", newMemo}, {"old", oldMemo}}));
    FreeComponent(&table);
    TDataCursor checked(Database->Handle());
    checked.SetTableName(name);
    checked.OpenCursor();
    engine_tests::TIndexChecker checker(checked, *checked.Table->IndexFile);
    EXPECT_EQ(checker.CheckBlobChains(), "");
  };
  {
    SCOPED_TRACE("a filter raises on the new row");
    bool struck = false;
    postFailing(true, 0, struck);
    ASSERT_EQ(failed, 1) << "the post did not fail: the test proves nothing";
  }
  for (uint64_t k = 1;; ++k) {
    SCOPED_TRACE("read " + std::to_string(k));
    bool struck = false;
    postFailing(false, k, struck);
    if (HasFailure() || !struck) break;
    ASSERT_LT(k, 100u);
  }
}

}  // namespace
}  // namespace kestrova::components_tests
