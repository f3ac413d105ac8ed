// The input/output fault sweep over BLOB writes: every read, write, short write and sync of an
// append, rewrite or delete with BLOBs fails once, in turn, until one runs through untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstdlib>
#include <set>

#include "blob_test_support.h"
#include "cursor_test_support.h"
#include "league_changes_test_support.h"
#include "maintenance_test_support.h"

namespace kestrova::engine_tests {
namespace {

// The table's live records as their BLOB contents, in an order of their own: what survives a
// fault is compared without the record numbers a failed append may or may not have used.
using TContents = std::vector<std::pair<std::string, std::string>>;

TContents Sorted(const std::map<int32_t, std::map<int32_t, std::string>>& model) {
  TContents contents;
  for (const auto& [number, fields] : model) contents.emplace_back(fields.at(NotesField), fields.at(PhotoField));
  std::sort(contents.begin(), contents.end());
  return contents;
}

struct TOperation {
  const char* What;
  std::function<void(TBlobPoster&)> Run;
};

struct TFault {
  const char* What;
  TFsFaultOperation Operation;
  int Error;
  int64_t ShortBytes;
};

class BlobFaultSweepTest : public TMaintenanceTest {
 protected:
  // Three records: no BLOB, a one-block BLOB and a BLOB of many blocks in each field.
  TDataCursor& NewTable(const std::string& name, TBlobPoster*& poster) {
    CreateBlobTable(Directory, name);
    TDataCursor& cursor = OpenCursor(name, true);
    Posters.push_back(std::make_unique<TBlobPoster>(cursor));
    poster = Posters.back().get();
    poster->Append({});
    poster->Append({{NotesField, std::string(30, 'o')}, {PhotoField, std::string(20, 'p')}});
    poster->Append({{NotesField, std::string(300, 'm')}, {PhotoField, std::string(250, 'q')}});
    // Opened again, the caches are cold: the operation reads as well as writes.
    cursor.CloseCursor();
    TDataCursor& reopened = OpenCursor(name, false);
    Posters.push_back(std::make_unique<TBlobPoster>(reopened));
    Posters.back()->Model = poster->Model;
    poster = Posters.back().get();
    return reopened;
  }

  // The records after reopening, as their contents; damaged reports a record whose BLOB cannot
  // be read.
  TContents Reopened(const std::string& name, bool& damaged, std::string& checker) {
    TDataCursor& cursor = OpenCursor(name, true);
    TBlobPoster reader(cursor);
    TContents contents;
    damaged = false;
    for (int32_t number = 1; number <= cursor.GetPhysicalRecordsUsed(); ++number) {
      TRecord* record = nullptr;
      EXPECT_TRUE(cursor.GetRecord(number, false, 1, record));
      const bool deleted = record->GetIsDeleted();
      cursor.PutRecord(record);
      if (deleted) continue;
      try {
        contents.emplace_back(reader.Read(number, NotesField), reader.Read(number, PhotoField));
      } catch (const EQORVEXEngineError&) {
        damaged = true;
      }
    }
    std::sort(contents.begin(), contents.end());
    TIndexChecker check(cursor, *cursor.Table->IndexFile);
    checker = check.CheckBlobChains();
    if (checker.empty()) checker = check.CheckFile();
    cursor.CloseCursor();
    return contents;
  }

  // The table's files as they are on disk now, under another name: what a crash would leave.
  void CopyTable(const std::string& from, const std::string& to) {
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
      std::filesystem::copy_file(Temp.File(from + extension), Temp.File(to + extension),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  std::vector<std::unique_ptr<TBlobPoster>> Posters;
  // The cases that leave a table for the repair.
  std::set<std::string> Refused;
  std::set<std::string> Damage;
};

TEST_F(BlobFaultSweepTest, EveryFailedCallEndsBeforeOrAfterTheOperation) {
  const TOperation operations[] = {
      {"append of one block", [](TBlobPoster& p) { p.Append({{NotesField, std::string(40, 'a')}}); }},
      {"append of many blocks",
       [](TBlobPoster& p) { p.Append({{NotesField, std::string(500, 'b')}, {PhotoField, std::string(90, 'c')}}); }},
      {"rewrite longer", [](TBlobPoster& p) { p.Modify(2, {{NotesField, std::string(420, 'l')}}); }},
      {"rewrite shorter", [](TBlobPoster& p) { p.Modify(3, {{NotesField, std::string(12, 's')}}); }},
      {"delete", [](TBlobPoster& p) { p.Delete(3); }},
  };
  const TFault faults[] = {
      {"read", TFsFaultOperation::Read, EIO, -1},
      {"write", TFsFaultOperation::Write, EIO, -1},
      {"short write", TFsFaultOperation::Write, EIO, 7},
      {"sync", TFsFaultOperation::Sync, EIO, -1},
  };
  int tableNumber = 0;
  int damageCases = 0;
  int refusedCases = 0;
  for (bool force : {false, true}) {
    Session.SetForceBufferFlush(force);
    for (const TOperation& operation : operations) {
      // Forced flushes add the sync to every write: the rewrites stand for the rest there.
      if (force && std::string(operation.What).rfind("rewrite", 0) != 0) continue;
      TContents afterContents;
      {
        TBlobPoster* poster = nullptr;
        TDataCursor& cursor = NewTable("Model" + std::to_string(++tableNumber), poster);
        cursor.WriteLockTable();
        operation.Run(*poster);
        cursor.WriteUnlockTable();
        afterContents = Sorted(poster->Model);
        cursor.CloseCursor();
      }
      for (const TFault& fault : faults) {
        if (force != (fault.Operation == TFsFaultOperation::Sync) && fault.Operation != TFsFaultOperation::Write) {
          continue;
        }
        for (uint64_t k = 1;; ++k) {
          SCOPED_TRACE(std::string(operation.What) + ", " + fault.What + " " + std::to_string(k) +
                       (force ? ", forced flush" : ""));
          const std::string name = "Sweep" + std::to_string(++tableNumber);
          TBlobPoster* poster = nullptr;
          TDataCursor& cursor = NewTable(name, poster);
          const TContents before = Sorted(poster->Model);
          // Records stay before or after the operation, and at most blocks no chain uses are
          // left for the repair; a data or index file whose records and header were not both
          // written is refused at its first open (8961), and an index page written in part at
          // its first read (8965), until the repair mends it.
          bool marked = false;
          auto verify = [&](const std::string& table, const char* when) {
            try {
              bool damaged = false;
              std::string checker;
              const TContents contents = Reopened(table, damaged, checker);
              EXPECT_FALSE(damaged) << when;
              EXPECT_TRUE(contents == before || contents == afterContents) << when;
              // Blocks no chain uses, or index pages a torn write left, are the repair's to mend.
              if (!checker.empty()) {
                ++damageCases;
                Damage.insert(std::string(operation.What) + ", " + fault.What + ", " + when + ": " + checker);
              }
            } catch (const EQORVEXEngineError& error) {
              // A writer that found its failure left the files out of step leaves its write sign
              // on them: what a crash then leaves is refused as needing a repair.
              const bool markedCopy = error.ErrorCode == QORVEX_NEEDREPAIR && marked;
              EXPECT_TRUE(error.ErrorCode == QORVEX_HEADERCORRUPT || error.ErrorCode == QORVEX_INDEXCORRUPT ||
                          markedCopy)
                  << when << ": " << error.ErrorCode;
              ++refusedCases;
              Refused.insert(std::string(operation.What) + ", " + fault.What + ", " + when);
            }
          };
          FsInjectFault(fault.Operation, k, fault.Error, fault.ShortBytes);
          uint16_t raised = 0;
          try {
            cursor.WriteLockTable();
            operation.Run(*poster);
            cursor.WriteUnlockTable();
          } catch (const EQORVEXEngineError& error) {
            raised = error.ErrorCode;
            cursor.WriteUnlockTable();
          }
          const bool struck = FsFaultStruck(fault.Operation);
          FsClearFaults();
          marked = cursor.Table->NeedsRepair();
          // A fault that struck is never reported as success.
          if (struck) {
            EXPECT_NE(raised, 0) << operation.What << ", " << fault.What << ", call " << k;
          }
          // A crash at the fault: the files as they are, without what the caches still hold.
          CopyTable(name, "Crash");
          verify("Crash", "after a crash");
          // Closing writes what an exclusive table's caches still hold; a shared table's are
          // dropped.
          try {
            cursor.CloseCursor();
          } catch (const EQORVEXEngineError&) {
          }
          verify(name, "after closing");
          if (!struck) break;
          ASSERT_LT(k, 200u);
        }
      }
    }
  }
  Session.SetForceBufferFlush(false);
  RecordProperty("cases the checker finds damaged", damageCases);
  RecordProperty("crashes refused at the first open", refusedCases);
}

// Row 2 of a table, appended or changed with a BLOB written in the caller's buffer (as a dataset
// left in its insert or edit state after a refused post holds it), or deleted.
class TRetriedPost {
 public:
  enum class TKind { Append, Edit, Delete };
  struct TCase {
    const char* What;
    TKind Kind;
    int32_t Field;
    bool AutoFree;
  };

  TRetriedPost(TDataCursor& cursor, const TCase& c) : FCursor(cursor), FCase(c), FRecord(cursor.RecordBufferSize) {}

  static std::string Content(int32_t key, int32_t field) {
    return std::string(400, static_cast<char>('a' + key * 3 + field));
  }

  // Row 1, and unless row 2 is appended, row 2 with the content it has before.
  void Fill() {
    Append(1, Content(1, FCase.Field));
    if (FCase.Kind != TKind::Append) Append(2, "old");
  }

  // Row 2 read, or begun, into the buffer the post takes, and its new content written there.
  void Prepare() {
    if (FCase.Kind == TKind::Append) {
      FCursor.InitRecord(FRecord.data());
      const int32_t key = 2;
      FCursor.PutField(1, FRecord.data(), &key, false, false);
    } else {
      FCursor.SetToBegin();
      ASSERT_EQ(FCursor.GetNextRecord(FRecord.data()), 0);
      ASSERT_EQ(FCursor.GetNextRecord(FRecord.data()), 0);
    }
    if (FCase.Kind != TKind::Delete) Write(FRecord, Content(2, FCase.Field));
  }

  void Post() {
    switch (FCase.Kind) {
      case TKind::Append:
        FCursor.AppendRecord(FRecord.data(), true);
        break;
      case TKind::Edit:
        FCursor.ModifyRecord(FRecord.data(), true, true);
        break;
      case TKind::Delete:
        FCursor.DeleteRecord(FRecord.data(), true);
        break;
    }
  }

  // An edited record's buffer still names a BLOB kept open: its holder frees it after the post.
  void Release() {
    if (FCase.Kind == TKind::Edit && !FCase.AutoFree) {
      EXPECT_EQ(FCursor.FreeBlob(FCase.Field, FRecord.data(), false, false), 0);
    }
  }

  // What the rows hold after row 3 is appended.
  std::vector<std::string> Expected() const {
    std::vector<std::string> rows = {Content(1, FCase.Field)};
    if (FCase.Kind != TKind::Delete) rows.push_back(Content(2, FCase.Field));
    rows.push_back(Content(3, FCase.Field));
    return rows;
  }

  void Append(int32_t key, const std::string& content) {
    std::vector<uint8_t> record(FCursor.RecordBufferSize);
    FCursor.InitRecord(record.data());
    FCursor.PutField(1, record.data(), &key, false, false);
    Write(record, content);
    FCursor.AppendRecord(record.data(), true);
  }

 private:
  void Write(std::vector<uint8_t>& record, const std::string& content) {
    int32_t size = 0;
    ASSERT_EQ(FCursor.OpenBlob(FCase.Field, record.data(), 2, false, FCase.AutoFree, size), 0);
    ASSERT_EQ(FCursor.TruncateBlob(FCase.Field, record.data(), 0, false), 0);
    ASSERT_EQ(FCursor.PutBlob(FCase.Field, record.data(), 0, content.data(), static_cast<int32_t>(content.size()),
                              false),
              0);
  }

  TDataCursor& FCursor;
  const TCase& FCase;
  std::vector<uint8_t> FRecord;
};

// An append or edit with a BLOB, or a delete, that fails (an input/output fault at each of its
// reads and writes in turn) and is posted again with the same buffer: the retry stores the BLOB
// whole, no buffer stays open, the row appended next keeps its own, and every row and chain is
// sound after a reopen.
TEST_F(BlobFaultSweepTest, APostRetriedAfterAFailureStoresItsBlob) {
  using enum TRetriedPost::TKind;
  const TRetriedPost::TCase cases[] = {
      {"append, memo kept open", Append, 2, false},
      {"append, memo freed with the post", Append, 2, true},
      {"append, binary kept open", Append, 3, false},
      {"append, binary freed with the post", Append, 3, true},
      {"edit, memo kept open", Edit, 2, false},
      {"edit, binary freed with the post", Edit, 3, true},
      {"delete", Delete, 2, true},
  };
  const TFault faults[] = {
      {"read", TFsFaultOperation::Read, EIO, -1},
      {"write", TFsFaultOperation::Write, EIO, -1},
      {"short write", TFsFaultOperation::Write, EIO, 7},
  };
  int tableNumber = 0;
  int retried = 0;
  for (const TRetriedPost::TCase& c : cases) {
    for (const TFault& fault : faults) {
      for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(std::string(c.What) + ", " + fault.What + " " + std::to_string(k));
        const std::string name = "Retry" + std::to_string(++tableNumber);
        CreateKeyedBlobTable(Directory, name);
        {
          TDataCursor& filler = OpenCursor(name);
          TRetriedPost(filler, c).Fill();
          filler.CloseCursor();
        }
        // Opened again, the caches are cold: the post reads as well as writes.
        TDataCursor& cursor = OpenCursor(name);
        TRetriedPost post(cursor, c);
        post.Prepare();
        FsInjectFault(fault.Operation, k, fault.Error, fault.ShortBytes);
        bool raised = false;
        try {
          post.Post();
        } catch (const EQORVEXEngineError&) {
          raised = true;
        }
        const bool struck = FsFaultStruck(fault.Operation);
        FsClearFaults();
        if (raised) {
          ++retried;
          // A failed delete keeps no BLOB open: the next post would take its emptied BLOBs for
          // its own record's.
          if (c.Kind == Delete) {
            EXPECT_TRUE(cursor.BlobBuffers.empty());
          }
          ASSERT_NO_THROW(post.Post());
        }
        post.Release();
        post.Append(3, TRetriedPost::Content(3, c.Field));
        EXPECT_TRUE(cursor.BlobBuffers.empty());
        cursor.CloseCursor();

        TDataCursor& reader = OpenCursor(name);
        std::vector<uint8_t> record(reader.RecordBufferSize);
        std::vector<std::string> contents;
        reader.SetToBegin();
        while (reader.GetNextRecord(record.data()) == 0) {
          contents.push_back(StoredBlobText(reader, record, c.Field, ""));
        }
        EXPECT_EQ(contents, post.Expected());
        TIndexChecker checker(reader, *reader.Table->IndexFile);
        // A fault while the replaced chain was freed has the post undone, the freeing with it:
        // no block is left out of use.
        EXPECT_EQ(checker.CheckBlobChains(), "");
        EXPECT_EQ(checker.CheckFile(), "");
        reader.CloseCursor();
        if (!struck) break;
        ASSERT_LT(k, 200u);
      }
    }
  }
  EXPECT_GT(retried, 0) << "no post failed: the test proves nothing";
}


constexpr char League[] = "LEAGUE";

// The check's findings that a flush of many records failing part-way may leave: every row stays
// whole, but without a copy of what the records and pages held before there is no writing them
// back, so the indexes, the header's counters and the blocks out of use wait for the repair.
bool LeftForTheRepair(const std::string& line) {
  for (const char* text : {"Indexes do not match record data", "Invalid free block chain in BLOB file",
                           "Invalid next available record ID", "Invalid free record chain",
                           "Physical record count not correct", "Invalid next free record pointer",
                           "Invalid page count in index header", "Verification of table",
                           // The sign a failed write leaves on a table it left out of step.
                           "The table was not closed properly"}) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// One change of the league: it runs on an open cursor and says in after what the rows are by ID
// when it succeeds.
struct TLeagueChange {
  const char* What;
  std::function<void(TDataCursor&, TLeagueContents&)> Run;
  // Runs in a transaction of the database, which its commit ends.
  bool InTransaction = false;
  // Only on an exclusive table.
  bool ExclusiveOnly = false;
  // Each row is written as it is appended, and the rows before a failure are kept.
  bool RowByRow = false;
};

class LeagueFaultSweepTest : public TLeagueChangeTest {
 protected:
  // The rows that are neither as before nor as after, by ID.
  static std::string RowsNeitherOldNorNew(const TLeagueContents& contents, const TLeagueContents& before,
                                          const TLeagueContents& after) {
    std::string rows;
    auto same = [](const TLeagueContents& side, int32_t id, const TLeagueRow* row) {
      const auto found = side.find(id);
      return found == side.end() ? row == nullptr : row != nullptr && found->second == *row;
    };
    std::set<int32_t> ids;
    for (const auto* side : {&contents, &before, &after})
      for (const auto& entry : *side) ids.insert(entry.first);
    for (int32_t id : ids) {
      const auto found = contents.find(id);
      const TLeagueRow* row = found == contents.end() ? nullptr : &found->second;
      if (!same(before, id, row) && !same(after, id, row)) {
        rows += " " + std::to_string(id);
        if (row != nullptr) {
          rows += " (" + row->Name + ", " + std::to_string(row->Points) + ", " + row->Team + ", notes " +
                  std::to_string(row->Notes.size()) + ", photo " + std::to_string(row->Photo.size()) + ")";
        }
      }
    }
    return rows;
  }
};

// The fault sweep over the changes of a table with indexes and BLOBs: every read, write, short
// write and sync of each change fails once, in turn, until one runs through untouched, on a
// shared and an exclusive table, with forced flushes off and on. A struck call is never
// reported as success. A shared table's change reaches the files before it returns: after a
// failure the table holds its rows as before, memos whole, and its own check finds nothing. A
// commit, or the close of an exclusive table, writes many records: after a failure the table is
// read without a repair and every row holds what it held before or what the change wrote, its
// memos whole; where the check then still finds something, the table refuses every change until
// it is repaired, and what the check finds is listed in the test's properties (see
// LeftForTheRepair). KESTROVA_FAULT_SWEEP=full adds the forced flushes of every change.
TEST_F(LeagueFaultSweepTest, EveryStruckCallIsReportedAndLeavesEveryRowWhole) {
  const std::string longNotes(700, 'u');
  const std::string shortNotes = "s";
  const std::string noNotes;
  const TLeagueChange changes[] = {
      {"append with memos", [](TDataCursor& c, TLeagueContents& a) { Append(c, LeagueRow(13), a); }},
      {"append without memos", [](TDataCursor& c, TLeagueContents& a) { Append(c, LeagueRow(12), a); }},
      {"memo made longer", [&](TDataCursor& c, TLeagueContents& a) { Edit(c, 2, "E2", &longNotes, a); }},
      {"memo made shorter", [&](TDataCursor& c, TLeagueContents& a) { Edit(c, 5, "E5", &shortNotes, a); }},
      {"memo emptied", [&](TDataCursor& c, TLeagueContents& a) { Edit(c, 7, "E7", &noNotes, a); }},
      // The second rewrite replaces a chain no record on disk names, as the changes wait in the
      // caches until the close: it is freed at once, its blocks taken by the appended row.
      {"memo rewritten twice",
       [&](TDataCursor& c, TLeagueContents& a) {
         Edit(c, 2, "E2", &longNotes, a);
         Edit(c, 2, "F2", &shortNotes, a);
         TLeagueRow row = LeagueRow(15);
         row.Notes = std::string(600, 'r');
         Append(c, row, a);
       },
       false, true},
      {"edit without memos", [](TDataCursor& c, TLeagueContents& a) { Edit(c, 6, "E6", nullptr, a); }},
      {"delete with memos", [](TDataCursor& c, TLeagueContents& a) { Delete(c, 2, a); }},
      {"delete without memos", [](TDataCursor& c, TLeagueContents& a) { Delete(c, 3, a); }},
      {"emptying", [](TDataCursor& c, TLeagueContents& a) { a.clear(); c.EmptyTable(); }, false, true},
      {"import", [this](TDataCursor& c, TLeagueContents& a) { Import(c, a); }, false, false, true},
      {"transaction", TransactionChanges, true},
      {"transaction rewriting a memo twice",
       [&](TDataCursor& c, TLeagueContents& a) {
         Edit(c, 1, "U", &longNotes, a);
         Edit(c, 1, "V", &shortNotes, a);
         Edit(c, 3, "W", &longNotes, a);
         TLeagueRow row = LeagueRow(14);
         row.Notes = std::string(900, 'n');
         Append(c, row, a);
       },
       true},
  };
  const bool full = std::getenv("KESTROVA_FAULT_SWEEP") != nullptr;
  CreateLeague(League);
  FillLeague(League, 8, {4});
  const TLeagueContents committed = Contents(League);
  const auto clean = TableBytes(League);
  std::set<std::string> leftForRepair;
  int cases = 0;
  for (const bool exclusive : {false, true}) {
    for (const bool force : {false, true}) {
      Session.SetForceBufferFlush(force);
      for (const TLeagueChange& change : changes) {
        if (change.ExclusiveOnly && !exclusive) continue;
        // Forced flushes add a sync to every write: the memo edits and the transaction stand for
        // the rest there.
        const bool standsForTheRest =
            change.InTransaction || change.RowByRow || std::string(change.What).find("memo ") == 0;
        if (force && !full && !standsForTheRest) continue;
        // Written as it returns, or by a commit or close of many records.
        const bool manyRecords = exclusive || change.InTransaction;
        for (const TSweptFault& fault : SweptFaults) {
          if (fault.Operation == TFsFaultOperation::Sync && !force) continue;
          for (uint64_t k = 1;; ++k) {
            const std::string what = std::string(change.What) + (exclusive ? ", exclusive" : ", shared") +
                                     (force ? ", forced" : "") + ", " + fault.What + " " + std::to_string(k);
            SCOPED_TRACE(what);
            RestoreTable(League, clean);
            TLeagueContents after = committed;
            uint16_t code = 0;
            bool struck = false;
            {
              TDataCursor cursor(&Directory);
              cursor.SetTableName(League);
              cursor.SetExclusive(exclusive);
              cursor.OpenCursor();
              const TStruckChange outcome = StrikeChange(cursor, exclusive, change.InTransaction, force, fault, k,
                                                         [&] { change.Run(cursor, after); });
              code = outcome.Code;
              struck = outcome.Struck;
            }
            ++cases;
            if (struck) {
              EXPECT_NE(code, 0) << "a struck call reported as success";
            }
            const TLeagueContents& told = code == 0 ? after : committed;
            const TRepairRun verified = RepairNamed(League, true);
            TLeagueContents contents;
            ASSERT_NO_THROW(contents = Contents(League)) << "read without a repair" << verified.Text();
            if (change.RowByRow && !manyRecords) {
              EXPECT_EQ(RowsNeitherOldNorNew(contents, committed, after), "") << "rows neither old nor new";
              EXPECT_TRUE(verified.Valid) << verified.Text();
            } else if (code == 0 || !manyRecords) {
              EXPECT_TRUE(contents == told) << (code == 0 ? "success" : "an error") << " reported, rows"
                                            << RowsNeitherOldNorNew(contents, told, told);
              EXPECT_TRUE(verified.Valid) << verified.Text();
            } else {
              // Every memo is read whole; a record written whose index was not may show as neither.
              for (const auto& [id, row] : contents) {
                for (const std::string* blob : {&row.Notes, &row.Photo}) {
                  EXPECT_TRUE(*blob != "<unreadable>" && *blob != "<short>") << "row " << id;
                }
              }
              const std::string neither = RowsNeitherOldNorNew(contents, committed, after);
              if (!neither.empty()) {
                leftForRepair.insert(std::string(change.What) + (exclusive ? ", exclusive" : ", shared") + ", " +
                                     fault.What + ": rows neither old nor new");
              }
              // A verification leaves the mark as it found it.
              EXPECT_TRUE(verified.Valid || NeedsRepair(League)) << "changes taken by a table out of step";
              for (const std::string& line : verified.Log) {
                EXPECT_TRUE(LeftForTheRepair(line)) << line;
                if (!verified.Valid && line.find("Verification of table") == std::string::npos) {
                  leftForRepair.insert(std::string(change.What) + (exclusive ? ", exclusive" : ", shared") + ", " +
                                       fault.What + ": " + line);
                }
              }
            }
            if (HasFailure() || !struck) break;
            ASSERT_LT(k, 300u);
          }
        }
      }
    }
  }
  Session.SetForceBufferFlush(false);
  std::string text;
  for (const std::string& line : leftForRepair) text += line + "; ";
  RecordProperty("struck cases", cases);
  RecordProperty("findings left for the repair by a failed flush of many records", text);
}
}  // namespace
}  // namespace kestrova::engine_tests
