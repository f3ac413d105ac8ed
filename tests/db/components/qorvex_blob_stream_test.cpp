// BLOB streams of the table component kept past what they were opened on (their record posted,
// cancelled or deleted, their buffer freed, their dataset closed), streams opened for reading
// beside edits and deletes of their row, and random runs of stream and dataset calls against a
// model of the memos.
#include "db/components/qorvex_blob_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/engine/cursor/blob_test_support.h"
#include "db/engine/remote_engine_server.h"
#include "db/support/errors.h"
#include "platform/data/blob_field.h"
#include "platform/data/data_link.h"
#include "platform/data/data_source.h"
#include "platform/io/file_system.h"
#include "table_test_support.h"

namespace kestrova::components_tests {
namespace {

using engine_tests::Field;
using engine_tests::IndexOn;

// A row's memo M and binary P.
using TRow = std::pair<std::string, std::string>;
using TRows = std::map<int32_t, TRow>;

std::string MemoOf(int32_t key) {
  return "memo " + std::to_string(key);
}
std::string BinaryOf(int32_t key) {
  return "blob " + std::to_string(key);
}

// What a late use of a stream gave: the bytes read, an engine error's code and field, or the
// message of another error.
struct TLateUse {
  std::optional<std::string> Read;
  uint16_t Code = 0;
  std::string ErrorField;
  std::string Message;
};

TLateUse Use(const std::function<std::string()>& use) {
  TLateUse result;
  try {
    result.Read = use();
  } catch (const EQORVEXEngineError& error) {
    result.Code = error.ErrorCode;
    result.ErrorField = error.ErrorField;
    result.Message = error.Message();
  } catch (const Exception& error) {
    result.Message = error.Message();
  }
  return result;
}

std::string ReadSome(TStream& stream, std::int64_t count) {
  std::string text(static_cast<std::size_t>(count), '\0');
  text.resize(static_cast<std::size_t>(stream.Read(text.data(), count)));
  return text;
}

class QorvexBlobStream : public TTableTest {
 protected:
  // K (integer, the primary index), M (memo) and P (binary), with the index "ByKDown" (K
  // descending); rows 1 to 3 hold MemoOf and BinaryOf their key. Opened.
  TTable& Memos(bool exclusive, TRows& model) {
    const std::string name = "Memos" + std::to_string(++FTables);
    std::vector<TFieldDefinition> fields = {Field(1, "K", dtInteger), Field(2, "M", dtBlob, 0, sbMemo),
                                            Field(3, "P", dtBlob, 0, sbBinary)};
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[0] = IndexOn("", {1}, true);
    indexes[1] = IndexOn("ByKDown", {1}, true, true);
    TDataCursor creator(Database->Handle());
    creator.SetTableName(name);
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, engine_tests::SmallBlockSize,
                        static_cast<uint16_t>(fields.size()), fields.data(), 1, indexes.data(), false,
                        nullptr, {}, {}, false);
    TTable& table = Table(name);
    table.SetExclusive(exclusive);
    table.Open();
    model.clear();
    for (int32_t key = 1; key <= 3; ++key) {
      table.Append();
      table.FieldByName("K").SetAsInteger(key);
      table.FieldByName("M").SetAsString(MemoOf(key));
      table.FieldByName("P").SetAsString(BinaryOf(key));
      table.Post();
      model[key] = {MemoOf(key), BinaryOf(key)};
    }
    table.First();
    return table;
  }

  // Every row as the dataset reads it now, whatever its order; the position is left at the end.
  static TRows Rows(TTable& table) {
    TRows rows;
    for (table.First(); !table.Eof(); table.Next()) {
      rows[table.FieldByName("K").AsInteger()] = {table.FieldByName("M").AsString(),
                                                  table.FieldByName("P").AsString()};
    }
    return rows;
  }

  // The rows read on the open table, then after a reopen; no BLOB left open; the table verified
  // sound once closed.
  void ExpectRows(TTable& table, const TRows& model) {
    EXPECT_EQ(Rows(table), model);
    EXPECT_TRUE(table.Handle()->BlobBuffers.empty());
    table.Close();
    table.Open();
    EXPECT_EQ(Rows(table), model);
    table.Close();
    EXPECT_TRUE(table.VerifyTable());
  }

  static TField& FieldOf(TTable& table, int32_t fieldNo) {
    return table.FieldByName(fieldNo == 2 ? "M" : "P");
  }

  // A grid showing rows of the dataset at once: its ring holds that many records, and a buffer
  // left by a record may hold it still.
  void ShowInGrid(TDataSet& dataSet, int rows = 10) {
    auto* source = CreateComponent<TDataSource>(*Owner);
    source->SetDataSet(&dataSet);
    Grids.push_back(std::make_unique<TDataLink>());
    Grids.back()->SetBufferCount(rows);
    Grids.back()->SetDataSource(source);
  }

  std::vector<std::unique_ptr<TDataLink>> Grids;

 private:
  int FTables = 0;
};

// A stream kept past the end of its record, in every way the record can end, for each mode: its
// late use is refused (10030 naming the field, or for a read stream's write the read-only
// message), or for a read stream still on its own record reads that record's value; ending it is
// quiet; no row loses its values or gains the late write, nothing stays open, and the dataset
// works on. Under the sanitizers a stream that reached the buffers, fields or cursor its dataset's
// close freed fails here.
TEST_F(QorvexBlobStream, AStreamKeptPastItsRecordsEndTouchesNothingOfIt) {
  enum class TEnd {
    Post,
    Cancel,
    PostOfAppend,
    CancelOfAppend,
    DeleteWhileEditing,
    AppendOfValues,
    CloseAndOpen,
    Refresh,
    Next,
    IndexSwitch,
    AnotherRowsStream
  };
  const std::pair<TEnd, const char*> ends[] = {
      {TEnd::Post, "post"},
      {TEnd::Cancel, "cancel"},
      {TEnd::PostOfAppend, "post of an append"},
      {TEnd::CancelOfAppend, "cancel of an append"},
      {TEnd::DeleteWhileEditing, "delete while editing"},
      {TEnd::AppendOfValues, "append of values, the stream made in OnNewRecord"},
      {TEnd::CloseAndOpen, "close and open"},
      {TEnd::Refresh, "refresh"},
      {TEnd::Next, "next"},
      {TEnd::IndexSwitch, "switch of index"},
      {TEnd::AnotherRowsStream, "another row's stream"},
  };
  const std::pair<TBlobStreamMode, const char*> modes[] = {
      {bmRead, "read"}, {bmWrite, "write"}, {bmReadWrite, "read-write"}};
  enum class TLate { Read, Write, EndOnly };
  const std::pair<TLate, const char*> lates[] = {
      {TLate::Read, "late read"}, {TLate::Write, "late write"}, {TLate::EndOnly, "end only"}};
  const std::string written = "rewritten";
  for (bool grid : {false, true}) {
    for (const auto& [end, endName] : ends) {
      for (const auto& [streamMode, modeName] : modes) {
        const TBlobStreamMode mode = streamMode;
        for (const auto& [late, lateName] : lates) {
          SCOPED_TRACE(std::string(endName) + ", " + modeName + ", " + lateName +
                       (grid ? ", in a grid" : ""));
          TRows model;
          TTable& table = Memos(false, model);
          if (grid) ShowInGrid(table);
          const bool append =
              end == TEnd::PostOfAppend || end == TEnd::CancelOfAppend || end == TEnd::AppendOfValues;
          const bool editing = mode != bmRead || append || end == TEnd::Post || end == TEnd::Cancel ||
                               end == TEnd::DeleteWhileEditing;
          // The stream's record: row 1, or a new row 4.
          const int32_t key = append ? 4 : 1;
          const std::string before = append ? "" : MemoOf(key);
          std::unique_ptr<TStream> stream;
          // What the stream's record holds through it: what it opened on, or what it wrote.
          std::string own = before;
          auto openStream = [&] {
            stream = table.CreateBlobStream(&table.FieldByName("M"), mode);
            if (mode == bmRead) {
              EXPECT_EQ(ReadSome(*stream, 2), before.substr(0, 2));
            } else {
              stream->Write(written.data(), static_cast<std::int64_t>(written.size()));
              own = written;
            }
          };
          if (end == TEnd::AppendOfValues) {
            table.OnNewRecord = [&](TDataSet&) { openStream(); };
          } else if (append) {
            table.Append();
            table.FieldByName("K").SetAsInteger(4);
            openStream();
          } else {
            if (editing) table.Edit();
            openStream();
          }
          std::unique_ptr<TStream> other;
          switch (end) {
            case TEnd::Post:
            case TEnd::PostOfAppend:
              table.Post();
              model[key].first = own;
              if (append) model[key].second = "";
              break;
            case TEnd::Cancel:
            case TEnd::CancelOfAppend:
              table.Cancel();
              break;
            case TEnd::DeleteWhileEditing:
              table.Delete();
              model.erase(key);
              break;
            case TEnd::AppendOfValues:
              table.AppendRecord({Variant(key)});
              table.OnNewRecord = nullptr;
              model[key] = {own, ""};
              break;
            case TEnd::CloseAndOpen: {
              const int32_t handle = table.Handle()->LastBlobHandle;
              table.Close();
              table.Open();
              ASSERT_TRUE(table.FindKey({Variant(3)}));
              // The new cursor counts its BLOBs from 1: the one opened here gets the number the
              // stream's BLOB had in the cursor closed.
              while (table.Handle()->LastBlobHandle < handle - 1) table.FieldByName("M").AsString();
              other = table.CreateBlobStream(&table.FieldByName("M"), bmRead);
              ASSERT_EQ(table.Handle()->LastBlobHandle, handle);
              EXPECT_EQ(ReadSome(*other, 20), MemoOf(3));
              break;
            }
            case TEnd::Refresh:
              table.Refresh();
              break;
            case TEnd::Next:
              table.Next();
              break;
            case TEnd::IndexSwitch:
              table.SetIndexName("ByKDown");
              break;
            case TEnd::AnotherRowsStream:
              table.Next();
              table.Next();
              other = table.CreateBlobStream(&table.FieldByName("M"), bmRead);
              EXPECT_EQ(ReadSome(*other, 20), MemoOf(3));
              break;
          }
          if (late == TLate::Read) {
            const TLateUse use = Use([&] { return ReadSome(*stream, 20); });
            if (use.Read) {
              // Only a read stream whose buffer still holds its own record may go on reading it.
              EXPECT_EQ(mode, bmRead);
              EXPECT_EQ(*use.Read, own.substr(std::min<std::size_t>(2, own.size())));
            } else {
              EXPECT_EQ(use.Code, QORVEX_INVALIDBLOBHANDLE) << use.Message;
              EXPECT_EQ(use.ErrorField, "M");
            }
          } else if (late == TLate::Write) {
            const TLateUse use = Use([&] {
              stream->Write("LATE", 4);
              return std::string();
            });
            EXPECT_FALSE(use.Read) << "a late write was taken";
            if (mode == bmRead) {
              EXPECT_EQ(use.Message, "Field M cannot be written through a stream opened for reading.");
            } else {
              EXPECT_EQ(use.Code, QORVEX_INVALIDBLOBHANDLE) << use.Message;
              EXPECT_EQ(use.ErrorField, "M");
            }
          }
          EXPECT_NO_THROW(stream.reset());
          if (other) {
            // The stream reached no BLOB of the other row.
            other->Seek(0, soBeginning);
            EXPECT_EQ(ReadSome(*other, 20), MemoOf(3));
            other.reset();
          }
          EXPECT_TRUE(Reports.empty()) << Reports.front();
          if (table.State() != dsBrowse) table.Cancel();
          ExpectRows(table, model);
          Grids.clear();
          FreeComponent(&table);
        }
      }
    }
  }
}

// A stream whose record buffer or dataset goes while it lives: the dataset freed, the record an
// OnFilterRecord handler was lent, the block of a block read. The BLOB's use goes with the buffer,
// its late use is refused (10030, naming the field) without touching the buffer, its end is
// quiet, and the table reads whole afterwards with nothing open.
TEST_F(QorvexBlobStream, AStreamOutlivingItsBufferOrDatasetReachesNeither) {
  enum class TGoing { DataSetFreed, FilterRecord, BlockRead };
  const std::pair<TGoing, const char*> goings[] = {{TGoing::DataSetFreed, "dataset freed"},
                                                   {TGoing::FilterRecord, "kept from OnFilterRecord"},
                                                   {TGoing::BlockRead, "block read ended"}};
  for (const auto& [going, name] : goings) {
    SCOPED_TRACE(name);
    TRows model;
    TTable& table = Memos(false, model);
    const std::string tableName = table.TableName();
    std::unique_ptr<TStream> stream;
    switch (going) {
      case TGoing::DataSetFreed:
        stream = table.CreateBlobStream(&table.FieldByName("M"), bmRead);
        ASSERT_EQ(ReadSome(*stream, 2), "me");
        FreeComponent(&table);
        break;
      case TGoing::FilterRecord:
        table.SetOnFilterRecord([&](TDataSet& dataSet, bool& accept) {
          if (dataSet.FieldByName("K").AsInteger() == 2 && stream == nullptr) {
            stream = dataSet.CreateBlobStream(&dataSet.FieldByName("M"), bmRead);
            EXPECT_EQ(ReadSome(*stream, 2), "me");
          }
          accept = true;
        });
        table.SetFiltered(true);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(Rows(table), model);
        break;
      case TGoing::BlockRead:
        table.SetBlockReadSize(10);
        ASSERT_EQ(table.State(), dsBlockRead);
        stream = table.CreateBlobStream(&table.FieldByName("M"), bmRead);
        ASSERT_EQ(ReadSome(*stream, 2), "me");
        table.SetBlockReadSize(0);
        break;
    }
    // Told when its buffer went, the stream gave its use of the BLOB back then: a stream that
    // was not would still hold it open, and would read the freed buffer next.
    if (going != TGoing::DataSetFreed) {
      EXPECT_TRUE(table.Handle()->BlobBuffers.empty()) << "the BLOB stays open after its buffer went";
    }
    const TLateUse use = Use([&] { return ReadSome(*stream, 20); });
    EXPECT_FALSE(use.Read) << "a late read was answered: " << *use.Read;
    EXPECT_EQ(use.Code, QORVEX_INVALIDBLOBHANDLE) << use.Message;
    EXPECT_EQ(use.ErrorField, "M");
    EXPECT_NO_THROW(stream.reset());
    EXPECT_TRUE(Reports.empty()) << Reports.front();
    TTable& reader = going == TGoing::DataSetFreed ? Table(tableName) : table;
    reader.SetOnFilterRecord(nullptr);
    if (!reader.Active()) reader.Open();
    ExpectRows(reader, model);
    FreeComponent(&reader);
  }
}

// A delete while editing that fails (a write fault at each of its writes in turn) after it may
// have freed the record's BLOBs: the stream written there ends quietly all the same, the edit is
// cancelled, and no row is left unreadable: the row is gone, or still holds its stored value.
TEST_F(QorvexBlobStream, AStreamOutlivesADeleteThatFailed) {
  int failed = 0;
  for (uint64_t k = 1;; ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    TRows model;
    TTable& table = Memos(false, model);
    table.Edit();
    std::unique_ptr<TStream> stream = table.CreateBlobStream(&table.FieldByName("M"), bmWrite);
    stream->Write("rewritten", 9);
    FsInjectFault(TFsFaultOperation::Write, k, EIO);
    bool raised = false;
    try {
      table.Delete();
    } catch (const EQORVEXEngineError&) {
      raised = true;
    }
    const bool struck = FsFaultStruck(TFsFaultOperation::Write);
    FsClearFaults();
    EXPECT_NO_THROW(stream.reset());
    EXPECT_TRUE(Reports.empty()) << Reports.front();
    if (raised) {
      ++failed;
      table.Cancel();
    }
    TRows rows = Rows(table);
    if (rows.count(1) == 0) model.erase(1);
    EXPECT_EQ(rows, model);
    EXPECT_TRUE(table.Handle()->BlobBuffers.empty());
    table.Close();
    FreeComponent(&table);
    if (!struck) break;
    ASSERT_LT(k, 100u);
  }
  EXPECT_GT(failed, 0) << "no delete failed: the test proves nothing";
}

// A post or cancel ends the streams of its record also where it frees nothing that the record
// buffer names: a server before 3.11 keeps the BLOBs, and there a post or cancel lets go only of
// those opened to be freed with the record, leaving the buffer as it was. The stream written there
// is refused afterwards, its end gives its BLOB back quietly, and every row reads as stored.
TEST_F(QorvexBlobStream, ARecordsEndEndsItsStreamsWhereTheServerKeepsTheBlobs) {
  TRows model;
  TTable& created = Memos(false, model);
  const std::string tableName = created.TableName();
  FreeComponent(&created);
  remote_tests::TEngineServerOptions options;
  options.Version = 31000;
  remote_tests::TEngineServer server(Temp.Path() + "/", options);
  TTestTable& table = OpenRemoteTable(server.Port(), tableName);
  enum class TEnd { CancelOfAppend, CancelOfEdit, PostOfAppend, PostOfEdit, AppendOfValues };
  const std::pair<TEnd, const char*> ends[] = {{TEnd::CancelOfAppend, "cancel of an append"},
                                               {TEnd::CancelOfEdit, "cancel of an edit"},
                                               {TEnd::PostOfAppend, "post of an append"},
                                               {TEnd::PostOfEdit, "post of an edit"},
                                               {TEnd::AppendOfValues, "append of values"}};
  int32_t nextKey = 4;
  for (int gridRows : {0, 2, 10}) {
    if (gridRows > 0) ShowInGrid(table, gridRows);
    for (const auto& [end, name] : ends) {
      SCOPED_TRACE(std::string(name) + ", " + std::to_string(gridRows) + " rows shown");
      const bool edit = end == TEnd::CancelOfEdit || end == TEnd::PostOfEdit;
      const int32_t key = edit ? 2 : nextKey++;
      const std::string written = "written for " + std::string(name);
      std::unique_ptr<TStream> stream;
      auto openStream = [&] {
        stream = table.CreateBlobStream(&table.FieldByName("M"), bmWrite);
        stream->Write(written.data(), static_cast<std::int64_t>(written.size()));
      };
      if (end == TEnd::AppendOfValues) {
        table.OnNewRecord = [&](TDataSet&) { openStream(); };
        table.AppendRecord({Variant(key)});
        table.OnNewRecord = nullptr;
      } else {
        if (edit) {
          ASSERT_TRUE(table.Locate("K", Variant(key), {}));
          table.Edit();
        } else {
          table.Append();
          table.FieldByName("K").SetAsInteger(key);
        }
        openStream();
        if (end == TEnd::CancelOfAppend || end == TEnd::CancelOfEdit) {
          table.Cancel();
        } else {
          table.Post();
        }
      }
      if (end == TEnd::PostOfAppend || end == TEnd::AppendOfValues) model[key] = {written, ""};
      if (end == TEnd::PostOfEdit) model[key].first = written;
      const TLateUse use = Use([&] {
        stream->Write("LATE", 4);
        return std::string();
      });
      EXPECT_EQ(use.Code, QORVEX_INVALIDBLOBHANDLE) << use.Message;
      EXPECT_NO_THROW(stream.reset());
      EXPECT_TRUE(Reports.empty()) << Reports.front();
      TRows rows;
      for (table.First(); !table.Eof(); table.Next()) {
        rows[table.FieldByName("K").AsInteger()] = {table.FieldByName("M").AsString(),
                                                    table.FieldByName("P").AsString()};
      }
      EXPECT_EQ(rows, model);
    }
    Grids.clear();
  }
  TQORVEXDatabase* database = table.Database();
  TQORVEXSession* session = table.DBSession();
  table.Close();
  database->Close();
  session->Close();
}

// A read stream ended while its field is marked changed by an edit (of the same record through a
// stream sharing its BLOB, or of another row while a grid still shows the stream's) gives back the
// BLOB it opened: the edit's post leaves nothing open.
TEST_F(QorvexBlobStream, AReadStreamEndedWhileItsFieldIsChangedGivesItsBlobBack) {
  for (bool sameRecord : {true, false}) {
    SCOPED_TRACE(sameRecord ? "the same record" : "another row, in a grid");
    TRows model;
    TTable& table = Memos(false, model);
    if (!sameRecord) ShowInGrid(table);
    table.First();
    if (sameRecord) table.Edit();
    std::unique_ptr<TStream> reader = table.CreateBlobStream(&table.FieldByName("M"), bmRead);
    ASSERT_EQ(ReadSome(*reader, 4), "memo");
    const int32_t key = sameRecord ? 1 : 2;
    if (!sameRecord) {
      table.Next();
      table.Edit();
    }
    {
      std::unique_ptr<TStream> writer = table.CreateBlobStream(&table.FieldByName("M"), bmWrite);
      writer->Write("changed", 7);
    }
    model[key].first = "changed";
    EXPECT_NO_THROW(reader.reset());
    table.Post();
    EXPECT_TRUE(table.Handle()->BlobBuffers.empty());
    EXPECT_TRUE(Reports.empty()) << Reports.front();
    ExpectRows(table, model);
    Grids.clear();
    FreeComponent(&table);
  }
}

// A delete while editing a record whose memo a stream wrote (the stream ended before the delete or
// still alive), in a shared table under either lock protocol and in an exclusive one: the row goes,
// the others keep their values, and the BLOB file stays sound (the written BLOB, which the deleted
// record named, is no part of the delete's own BLOB steps).
TEST_F(QorvexBlobStream, ADeleteWhileEditingAWrittenMemoKeepsTheBlobFileSound) {
  for (TLockProtocol protocol : {lpPessimistic, lpOptimistic}) {
    ::Session().SetLockProtocol(protocol);
    for (bool exclusive : {false, true}) {
      for (TBlobStreamMode mode : {bmWrite, bmReadWrite}) {
        for (bool alive : {false, true}) {
          SCOPED_TRACE(std::string(protocol == lpPessimistic ? "pessimistic" : "optimistic") +
                       (exclusive ? ", exclusive" : ", shared") +
                       (mode == bmWrite ? ", write" : ", read-write") +
                       (alive ? ", stream alive" : ", stream ended"));
          TRows model;
          TTable& table = Memos(exclusive, model);
          table.First();
          table.Edit();
          std::unique_ptr<TStream> stream = table.CreateBlobStream(&table.FieldByName("M"), mode);
          const std::string written(150, 'w');
          stream->Write(written.data(), static_cast<std::int64_t>(written.size()));
          if (!alive) stream.reset();
          ASSERT_NO_THROW(table.Delete());
          model.erase(1);
          EXPECT_NO_THROW(stream.reset());
          EXPECT_TRUE(Reports.empty()) << Reports.front();
          ExpectRows(table, model);
          TDataCursor checked(Database->Handle());
          checked.SetTableName(table.TableName());
          checked.OpenCursor();
          engine_tests::TIndexChecker checker(checked, *checked.Table->IndexFile);
          EXPECT_EQ(checker.CheckBlobChains(), "");
          checked.CloseCursor();
          FreeComponent(&table);
        }
      }
    }
  }
  ::Session().SetLockProtocol(lpPessimistic);
}

// A read stream open on a row, as a program that shows the memo keeps it: the row is edited
// (changing the other BLOB field) or deleted all the same, in shared and exclusive tables, under
// both lock protocols, for a memo and a binary field. Only a change by another cursor refuses the
// edit, with 8708, until the dataset reads the row again.
TEST_F(QorvexBlobStream, AnOpenReadStreamLetsItsOwnRowBeEditedOrDeleted) {
  for (TLockProtocol protocol : {lpPessimistic, lpOptimistic}) {
    ::Session().SetLockProtocol(protocol);
    for (bool exclusive : {false, true}) {
      for (int32_t fieldNo : {2, 3}) {
        for (bool erase : {false, true}) {
          SCOPED_TRACE(std::string(protocol == lpPessimistic ? "pessimistic" : "optimistic") +
                       (exclusive ? ", exclusive" : ", shared") + (fieldNo == 2 ? ", memo" : ", binary") +
                       (erase ? ", delete" : ", edit"));
          TRows model;
          TTable& table = Memos(exclusive, model);
          ASSERT_TRUE(table.FindKey({Variant(1)}));
          TField& field = FieldOf(table, fieldNo);
          TField& otherField = FieldOf(table, fieldNo == 2 ? 3 : 2);
          std::unique_ptr<TStream> stream = table.CreateBlobStream(&field, bmRead);
          const std::string own = fieldNo == 2 ? MemoOf(1) : BinaryOf(1);
          ASSERT_EQ(ReadSome(*stream, 3), own.substr(0, 3));
          if (erase) {
            ASSERT_NO_THROW(table.Delete());
            model.erase(1);
          } else {
            ASSERT_NO_THROW(table.Edit());
            otherField.SetAsString("changed");
            ASSERT_NO_THROW(table.Post());
            (fieldNo == 2 ? model[1].second : model[1].first) = "changed";
          }
          const TLateUse use = Use([&] { return ReadSome(*stream, 20); });
          if (use.Read) {
            EXPECT_EQ(*use.Read, own.substr(3));
          } else {
            EXPECT_EQ(use.Code, QORVEX_INVALIDBLOBHANDLE) << use.Message;
          }
          EXPECT_NO_THROW(stream.reset());
          EXPECT_TRUE(Reports.empty()) << Reports.front();
          ExpectRows(table, model);
          FreeComponent(&table);
        }
      }
      if (exclusive) continue;
      // Another cursor changes the row under the open stream: that change is refused as ever.
      for (int32_t changed : {2, 3}) {
        SCOPED_TRACE(std::string(protocol == lpPessimistic ? "pessimistic" : "optimistic") +
                     ", changed elsewhere: " + (changed == 2 ? "memo" : "binary"));
        TRows model;
        TTable& table = Memos(false, model);
        ASSERT_TRUE(table.FindKey({Variant(1)}));
        std::unique_ptr<TStream> stream = table.CreateBlobStream(&table.FieldByName("M"), bmRead);
        ASSERT_EQ(ReadSome(*stream, 3), "mem");
        TTable& elsewhere = Table(table.TableName());
        elsewhere.Open();
        ASSERT_TRUE(elsewhere.FindKey({Variant(1)}));
        elsewhere.Edit();
        FieldOf(elsewhere, changed).SetAsString("theirs");
        elsewhere.Post();
        (changed == 2 ? model[1].first : model[1].second) = "theirs";
        EXPECT_EQ(RaisedCode([&] { table.Edit(); }), QORVEX_KEYORRECDELETED);
        EXPECT_EQ(RaisedCode([&] { table.Delete(); }), QORVEX_KEYORRECDELETED);
        stream.reset();
        table.Refresh();
        ASSERT_NO_THROW(table.Edit());
        table.Cancel();
        elsewhere.Close();
        FreeComponent(&elsewhere);
        EXPECT_TRUE(Reports.empty()) << Reports.front();
        ExpectRows(table, model);
        FreeComponent(&table);
      }
    }
  }
  ::Session().SetLockProtocol(lpPessimistic);
}

// A stream opened for reading refuses Write and Truncate with a clear message, whether its record
// was read again meanwhile or not and whether the dataset edits it; whatever edit and post follow,
// every stored value stays readable and the table sound.
TEST_F(QorvexBlobStream, AStreamOpenedForReadingWritesNothing) {
  const std::string refused = " cannot be written through a stream opened for reading.";
  for (bool exclusive : {false, true}) {
    for (int32_t fieldNo : {2, 3}) {
      for (int shape = 0; shape < 3; ++shape) {
        const char* shapes[] = {"refreshed first", "written at once", "opened while editing"};
        SCOPED_TRACE(std::string(exclusive ? "exclusive, " : "shared, ") +
                     (fieldNo == 2 ? "memo, " : "binary, ") + shapes[shape]);
        TRows model;
        TTable& table = Memos(exclusive, model);
        ASSERT_TRUE(table.FindKey({Variant(2)}));
        if (shape == 2) table.Edit();
        TField& field = FieldOf(table, fieldNo);
        std::unique_ptr<TStream> stream = table.CreateBlobStream(&field, bmRead);
        const std::string own = fieldNo == 2 ? MemoOf(2) : BinaryOf(2);
        ASSERT_EQ(ReadSome(*stream, 4), own.substr(0, 4));
        if (shape == 0) table.Refresh();
        EXPECT_EQ(RaisedMessage([&] { stream->Write("LATE", 4); }), "Field " + field.FieldName() + refused);
        EXPECT_EQ(RaisedMessage([&] { dynamic_cast<TQORVEXBlobStream&>(*stream).Truncate(); }),
                  "Field " + field.FieldName() + refused);
        stream->Seek(0, soBeginning);
        const TLateUse use = Use([&] { return ReadSome(*stream, 20); });
        if (use.Read) {
          EXPECT_EQ(*use.Read, own);
        } else {
          EXPECT_EQ(use.Code, QORVEX_INVALIDBLOBHANDLE) << use.Message;
        }
        stream.reset();
        if (shape != 2) table.Edit();
        table.Post();
        EXPECT_TRUE(Reports.empty()) << Reports.front();
        ExpectRows(table, model);
        FreeComponent(&table);
      }
    }
  }
}

// Random runs of stream and dataset calls on one table (streams of every mode on both BLOB fields
// opened, written, truncated, read, kept and ended in any order between edits, appends, posts,
// cancels, deletes, moves, refreshes, index switches and reopens), against a model of every row's
// values and of what each kept stream may still do. A stream of an edit still going on reads and
// writes that edit's values; once its record ended it is refused; a read stream opened while
// browsing may read the value it opened on until then. Every few calls, and at the end after a
// reopen, every row reads as the model says, and the table verifies sound.
class QorvexBlobStreamRun : public QorvexBlobStream {
 protected:
  struct TKept {
    std::unique_ptr<TStream> Stream;
    TBlobStreamMode Mode = bmRead;
    int32_t Field = 2;
    // The edit it was opened in; 0 while browsing.
    int Edit = 0;
    bool Ended = false;
    // What a stream opened while browsing opened on.
    std::string Opened;
    // It changed its BLOB: its end marks the field, and so the record, modified.
    bool Changed = false;
  };
  struct TEdit {
    int Number = 0;
    int32_t Key = 0;
    bool Insert = false;
    std::map<int32_t, std::string> Values;
    // The dataset's own modified flag: a move, refresh or close posts the record when it is set
    // and cancels it otherwise.
    bool Modified = false;
  };

  static std::string NameOf(int32_t field) { return field == 2 ? "M" : "P"; }

  std::string Value(int32_t key, int32_t field) const {
    const auto row = Model.find(key);
    if (row == Model.end()) return "";
    return field == 2 ? row->second.first : row->second.second;
  }
  std::string& Pending(int32_t field) {
    auto value = Edit->Values.find(field);
    if (value == Edit->Values.end()) {
      value = Edit->Values.emplace(field, Edit->Insert ? std::string() : Value(Edit->Key, field)).first;
    }
    return value->second;
  }
  bool Live(const TKept& kept) const {
    return !kept.Ended && kept.Edit != 0 && Edit && kept.Edit == Edit->Number;
  }
  void EndAll() {
    for (TKept& kept : Streams) kept.Ended = true;
  }
  void EndEdit(bool post) {
    if (post) {
      TRow& row = Model[Edit->Key];
      for (const auto& [field, value] : Edit->Values) (field == 2 ? row.first : row.second) = value;
    }
    Edit.reset();
    EndAll();
  }
  // A move, refresh, close or index switch: the edit going on is posted or cancelled first.
  void LeaveEdit() {
    if (Edit) EndEdit(Edit->Modified);
  }
  int32_t CurrentKey() { return Table->FieldByName("K").AsInteger(); }

  std::string RandomText() {
    const std::size_t length = Random() % 4 == 0 ? 0 : Random() % 140;
    std::string text(length, 'a');
    for (char& c : text) c = static_cast<char>('a' + Random() % 26);
    return text;
  }

  void Check(const std::string& what, const TLateUse& use, const std::optional<std::string>& expected,
             uint16_t refused, const std::string& message, const std::string& field) {
    SCOPED_TRACE(what);
    if (use.Read) {
      if (expected) {
        EXPECT_EQ(*use.Read, *expected);
      } else {
        ADD_FAILURE() << "taken, but should have been refused";
      }
    } else if (refused != 0) {
      EXPECT_EQ(use.Code, refused) << use.Message;
      EXPECT_EQ(use.ErrorField, field);
    } else if (!message.empty()) {
      EXPECT_EQ(use.Message, message);
    } else {
      ADD_FAILURE() << "refused: " << use.Message;
    }
  }

  void StreamCall(TKept& kept) {
    const std::string field = NameOf(kept.Field);
    const bool live = Live(kept);
    Log.push_back("stream " + std::to_string(&kept - Streams.data()) +
                  (live         ? " live"
                   : kept.Ended ? " ended"
                                : " kept") +
                  " mode " + std::to_string(kept.Mode) + " of edit " + std::to_string(kept.Edit));
    const std::string readOnly = "Field " + field + " cannot be written through a stream opened for reading.";
    const unsigned call = Random() % 4;
    Log.back() += " call " + std::to_string(call);
    switch (call) {
      case 0: {
        kept.Stream->Seek(0, soBeginning);
        const TLateUse use = Use([&] { return ReadSome(*kept.Stream, 400); });
        if (live) {
          Check("read", use, Pending(kept.Field), 0, "", field);
        } else if (!kept.Ended && kept.Edit == 0) {
          // A read stream still on its record reads what it opened on; elsewhere it is refused.
          Check("read", use, use.Read ? std::optional<std::string>(kept.Opened) : std::nullopt,
                QORVEX_INVALIDBLOBHANDLE, "", field);
        } else {
          Check("read", use, std::nullopt, QORVEX_INVALIDBLOBHANDLE, "", field);
        }
        break;
      }
      case 1:
      case 2: {
        const bool truncate = Random() % 2 == 0;
        const std::string text = RandomText();
        const std::size_t size = live ? Pending(kept.Field).size() : 0;
        const std::size_t position = size == 0 ? 0 : Random() % (size + 1);
        kept.Stream->Seek(static_cast<std::int64_t>(position), soBeginning);
        const TLateUse use = Use([&] {
          if (truncate) {
            dynamic_cast<TQORVEXBlobStream&>(*kept.Stream).Truncate();
          } else {
            kept.Stream->Write(text.data(), static_cast<std::int64_t>(text.size()));
          }
          return std::string();
        });
        if (kept.Mode == bmRead) {
          Check("write", use, std::nullopt, 0, readOnly, field);
        } else if (!truncate && text.empty()) {
          // Nothing to write: nothing is done, late or not.
          Check("write", use, std::string(), 0, "", field);
        } else if (live) {
          Check("write", use, std::string(), 0, "", field);
          std::string& value = Pending(kept.Field);
          if (truncate) {
            value.resize(position);
          } else if (!text.empty()) {
            if (value.size() < position + text.size()) value.resize(position + text.size());
            value.replace(position, text.size(), text);
          }
          kept.Changed = kept.Changed || truncate || !text.empty();
        } else {
          Check("write", use, std::nullopt, QORVEX_INVALIDBLOBHANDLE, "", field);
        }
        break;
      }
      default:
        if (live && kept.Changed) Edit->Modified = true;
        EXPECT_NO_THROW(kept.Stream.reset());
        break;
    }
  }

  void OpenStream() {
    const TBlobStreamMode modes[] = {bmRead, bmWrite, bmReadWrite};
    TKept kept;
    kept.Mode = modes[Random() % 3];
    kept.Field = 2 + static_cast<int32_t>(Random() % 2);
    TField& field = FieldOf(*Table, kept.Field);
    if (!Edit && kept.Mode != bmRead) {
      EXPECT_EQ(RaisedMessage([&] { Table->CreateBlobStream(&field, kept.Mode); }),
                "Table is not in edit or insert mode.");
      return;
    }
    Log.push_back("open mode " + std::to_string(kept.Mode) + " field " + std::to_string(kept.Field) +
                  (Edit ? " in edit" : " browsing"));
    ASSERT_NO_THROW(kept.Stream = Table->CreateBlobStream(&field, kept.Mode));
    if (Edit) {
      kept.Edit = Edit->Number;
      if (kept.Mode == bmWrite) {
        Pending(kept.Field).clear();
        kept.Changed = true;
      }
    } else {
      kept.Opened = Value(CurrentKey(), kept.Field);
    }
    Streams.push_back(std::move(kept));
  }

  void DataSetCall() {
    const unsigned call = Random() % 14;
    Log.push_back("dataset call " + std::to_string(call) + (Edit ? " in edit" : ""));
    switch (call) {
      case 0:
      case 1: {
        LeaveEdit();
        const int move = static_cast<int>(Random() % 5);
        if (move == 0) Table->First();
        if (move == 1) Table->Next();
        if (move == 2) Table->Prior();
        if (move == 3) Table->Last();
        if (move == 4) {
          auto row = Model.begin();
          std::advance(row, static_cast<std::ptrdiff_t>(Random() % Model.size()));
          ASSERT_TRUE(Table->FindKey({Variant(row->first)}));
        }
        break;
      }
      case 2:
      case 3:
        if (Edit) break;
        ASSERT_NO_THROW(Table->Edit());
        Edit = TEdit{++Edits, CurrentKey(), false, {}, false};
        break;
      case 4:
        LeaveEdit();
        Table->Append();
        Table->FieldByName("K").SetAsInteger(NextKey);
        Edit = TEdit{++Edits, NextKey++, true, {}, true};
        break;
      case 5:
      case 6:
        if (!Edit) break;
        ASSERT_NO_THROW(Table->Post());
        EndEdit(true);
        break;
      case 7:
        if (!Edit) break;
        Table->Cancel();
        EndEdit(false);
        break;
      case 8:
        if (Model.size() <= 2 && !(Edit && Edit->Insert)) break;
        if (Edit && Edit->Insert) {
          Table->Delete();
          EndEdit(false);
          break;
        }
        Model.erase(Edit ? Edit->Key : CurrentKey());
        ASSERT_NO_THROW(Table->Delete());
        Edit.reset();
        EndAll();
        break;
      case 9:
        LeaveEdit();
        Table->Refresh();
        break;
      case 10:
        LeaveEdit();
        Table->Close();
        EndAll();
        Table->Open();
        break;
      case 11:
        LeaveEdit();
        Table->SetIndexName(Table->IndexName().empty() ? "ByKDown" : "");
        EndAll();
        break;
      default: {
        if (!Edit) break;
        const int32_t field = 2 + static_cast<int32_t>(Random() % 2);
        const std::string text = RandomText();
        FieldOf(*Table, field).SetAsString(text);
        Pending(field) = text;
        Edit->Modified = true;
        break;
      }
    }
  }

  // The last calls made before a failure, oldest first.
  void PrintLog() const {
    for (std::size_t i = Log.size() > 120 ? Log.size() - 120 : 0; i < Log.size(); ++i)
      std::cout << Log[i] << "\n";
  }

  void Run(uint32_t seed, int steps) {
    Random.seed(seed);
    Log.clear();
    Table = &Memos(seed % 2 == 1, Model);
    if (seed % 3 == 0) ShowInGrid(*Table, 1 + static_cast<int>(seed % 7));
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      if (Random() % 3 == 0) {
        if (Streams.size() < 4 && Random() % 2 == 0) {
          OpenStream();
        } else if (!Streams.empty()) {
          const std::size_t index = Random() % Streams.size();
          StreamCall(Streams[index]);
          if (Streams[index].Stream == nullptr)
            Streams.erase(Streams.begin() + static_cast<std::ptrdiff_t>(index));
        }
      } else {
        DataSetCall();
      }
      ASSERT_TRUE(Reports.empty()) << Reports.front();
      if (::testing::Test::HasFailure()) {
        PrintLog();
        return;
      }
      if (!Edit && step % 25 == 24) {
        ASSERT_EQ(Rows(*Table), Model);
      }
    }
    for (TKept& kept : Streams) {
      if (Live(kept) && kept.Changed) Edit->Modified = true;
      EXPECT_NO_THROW(kept.Stream.reset());
    }
    Streams.clear();
    if (Edit) {
      Table->Cancel();
      Edit.reset();
    }
    EXPECT_TRUE(Reports.empty()) << Reports.front();
    EXPECT_TRUE(Table->Handle()->BlobBuffers.empty());
    if (::testing::Test::HasFailure()) PrintLog();
    ExpectRows(*Table, Model);
    Grids.clear();
    FreeComponent(Table);
  }

  std::mt19937 Random;
  std::vector<std::string> Log;
  TTable* Table = nullptr;
  TRows Model;
  std::optional<TEdit> Edit;
  std::vector<TKept> Streams;
  int Edits = 0;
  int32_t NextKey = 4;
};

TEST_F(QorvexBlobStreamRun, RandomStreamAndDataSetCallsKeepEveryValue) {
  // Seeds given in KESTROVA_STREAM_SEEDS ("first:count") run instead, for longer searches by hand.
  uint32_t first = 1;
  uint32_t count = 12;
  if (const char* seeds = std::getenv("KESTROVA_STREAM_SEEDS")) {
    std::sscanf(seeds, "%u:%u", &first, &count);
  }
  for (uint32_t seed = first; seed < first + count; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Run(seed, 400);
    if (HasFailure()) break;
    Streams.clear();
    Edit.reset();
    Edits = 0;
    NextKey = 4;
  }
}

}  // namespace
}  // namespace kestrova::components_tests
