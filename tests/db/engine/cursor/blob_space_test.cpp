// The BLOB file's space under many rewrites of memos: a chain that no record on disk names is
// freed as soon as its change is final and its blocks serve the next one, so that the file stays
// near what its rows hold, in a transaction and in an exclusive table as in a shared one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "blob_test_support.h"
#include "cursor_test_support.h"

namespace kestrova::engine_tests {
namespace {

constexpr int32_t MemoField = 2;
constexpr int32_t BlockSize = 512;
constexpr int32_t BlockData = BlockSize - BlockHeaderSize;

int64_t BlocksFor(std::size_t bytes) {
  return bytes == 0 ? 0 : static_cast<int64_t>((bytes + BlockData - 1) / BlockData);
}

// How a file that frees each replaced chain at once and reuses its blocks first grows: the new
// chain is written before the old one is freed, so the file holds the most that the rows' memos
// and one new chain ever held together.
class TReusingFileModel {
 public:
  void Write(int32_t row, const std::string& memo) {
    const int64_t added = BlocksFor(memo.size());
    FPeak = std::max(FPeak, FLive + added);
    FLive += added - FBlocks[row];
    FBlocks[row] = added;
  }
  int64_t Blocks() const { return FPeak; }

 private:
  std::map<int32_t, int64_t> FBlocks;
  int64_t FLive = 0;
  int64_t FPeak = 0;
};

// One run: rows appended (with memos, or without), then memos written into random rows.
struct TRun {
  const char* What;
  bool Exclusive;
  bool InTransaction;
  int32_t Rows;
  bool RowsHoldMemos;
  int32_t Rewrites;
  int32_t Shortest;
  int32_t Longest;
};

class BlobSpaceTest : public TCursorTest {
 protected:
  // A table of IDs and memos, with a primary index on the ID unless it is to have no index, as a
  // query's result has none.
  void CreateMemoTable(const std::string& name, bool indexed = true) {
    std::vector<TFieldDefinition> fields = {Field(1, "ID", dtInteger, 0, sbAutoInc),
                                            Field(MemoField, "Notes", dtBlob, 0, sbMemo)};
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    if (indexed) indexes[0] = IndexOn("", {1}, true);
    TDataCursor creator(&Directory);
    creator.SetTableName(name);
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, BlockSize, static_cast<uint16_t>(fields.size()), fields.data(), 0,
                        indexes.data(), !indexed, nullptr, {}, {}, false);
  }

  static void PutMemo(TDataCursor& cursor, std::vector<uint8_t>& buffer, const std::string& memo) {
    int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(MemoField, buffer.data(), 2, false, true, size), 0);
    ASSERT_EQ(cursor.TruncateBlob(MemoField, buffer.data(), 0, false), 0);
    ASSERT_EQ(cursor.PutBlob(MemoField, buffer.data(), 0, memo.data(), static_cast<int32_t>(memo.size()), false), 0);
  }

  static void Append(TDataCursor& cursor, const std::string& memo) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    cursor.InitRecord(buffer.data());
    if (!memo.empty()) PutMemo(cursor, buffer, memo);
    cursor.AppendRecord(buffer.data(), false);
  }

  // A new table of the run's rows, each holding a memo of the run's lengths unless the run's rows
  // hold none, written out; the memos by ID.
  std::map<int32_t, std::string> FilledTable(const std::string& name, const TRun& run, std::mt19937& random) {
    CreateMemoTable(name);
    std::map<int32_t, std::string> memos;
    TDataCursor& filler = OpenCursor(name, true);
    for (int32_t id = 1; id <= run.Rows; ++id) {
      memos[id] = run.RowsHoldMemos ? RandomMemo(random, run.Shortest, run.Longest) : std::string();
      Append(filler, memos[id]);
    }
    filler.CloseCursor();
    return memos;
  }

  // As an editor rewrites a row's memo: found by its ID, read for the edit, posted.
  static void Rewrite(TDataCursor& cursor, int32_t id, const std::string& memo) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    TDataCursor::PutRecordID(buffer.data(), id);
    ASSERT_TRUE(cursor.Find(false, buffer.data(), 1, false, 0, buffer.data()));
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
    PutMemo(cursor, buffer, memo);
    cursor.ModifyRecord(buffer.data(), true, false);
  }

  // As an editor that holds no lock starts on a row: found by its ID, read and its memo opened.
  static void StartUnlockedEdit(TDataCursor& cursor, int32_t id, std::vector<uint8_t>& buffer) {
    TDataCursor::PutRecordID(buffer.data(), id);
    ASSERT_TRUE(cursor.Find(false, buffer.data(), 1, false, 0, buffer.data()));
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), false), 0);
    int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(MemoField, buffer.data(), 2, false, true, size), 0);
  }

  // The memo opened by StartUnlockedEdit rewritten, and the row posted.
  static void FinishEdit(TDataCursor& cursor, std::vector<uint8_t>& buffer, const std::string& memo) {
    ASSERT_EQ(cursor.TruncateBlob(MemoField, buffer.data(), 0, false), 0);
    ASSERT_EQ(cursor.PutBlob(MemoField, buffer.data(), 0, memo.data(), static_cast<int32_t>(memo.size()), false), 0);
    cursor.ModifyRecord(buffer.data(), true, false);
  }

  static std::string RandomMemo(std::mt19937& random, int32_t shortest, int32_t longest) {
    std::string memo(static_cast<std::size_t>(shortest + random() % (longest - shortest + 1)), ' ');
    for (char& c : memo) c = static_cast<char>('a' + random() % 26);
    return memo;
  }

  // Copies the table's three files as they stand, as a kill leaves them, to Copy in the folder.
  void CopyTableFiles(const std::string& name, const std::string& folder) {
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
      std::filesystem::copy_file(Temp.File(name + extension), folder + "Copy" + extension,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  // The blocks the BLOB file holds on disk.
  int64_t BlobFileBlocks(const std::string& name) {
    return (static_cast<int64_t>(std::filesystem::file_size(Temp.File(name + ".BLB"))) - BlobHeaderSize) / BlockSize;
  }

  static bool SignClear(const TDataDirectory& directory, const std::string& name) {
    const std::string data = engine_tests::ReadWholeFile(directory.DirectoryPath + name + ".DAT").value_or("");
    return data.size() > 6 && data[6] == 0;
  }

  // The lines the table's own check finds, or none when it is sound.
  static std::string VerifyFindings(TDataDirectory& directory, const std::string& name) {
    std::string log;
    TDataCursor cursor(&directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.SetRepairLogCallback(reinterpret_cast<intptr_t>(&log), [](intptr_t user, TDataCursor*, const std::string& text) {
      if (text.find("Verification of table") == std::string::npos) *reinterpret_cast<std::string*>(user) += text + "; ";
      return true;
    });
    const bool sound = cursor.RepairTable(true, false, false, false, false);
    return sound ? std::string() : log.empty() ? std::string("not sound") : log;
  }

  // The rows of the table that read a memo they never held (with the length read), or none (with
  // the error), by ID: read by physical record, past the indexes, which the copy may hold as of
  // another moment. The memos read land in read when given. asKillLeftThem: the files are as a
  // kill would leave them, not a copy this test changed.
  std::string RowsWithoutAMemoTheyHeld(TDataDirectory& directory, const std::string& name,
                                       const std::map<int32_t, std::set<std::string>>& held,
                                       std::map<int32_t, std::string>* read = nullptr, bool asKillLeftThem = true) {
    TDataCursor cursor(&directory);
    cursor.SetTableName(name);
    // Files a full cache wrote to between flushes carry the write sign, and records written past
    // the end the header on disk counts are refused as well: such a copy is opened only after
    // the repair, which must keep every row the files hold with its memo whole.
    // Files a kill left with the sign clear are in step: nothing to mend.
    const std::string findings = asKillLeftThem && SignClear(directory, name) ? VerifyFindings(directory, name) : "";
    if (!findings.empty()) return " copy with no sign not sound: " + findings;
    const uint16_t refused = RaisedCode([&] { cursor.OpenCursor(); });
    std::map<int32_t, std::string> whole;
    std::string lost;
    if (refused == QORVEX_NEEDREPAIR) {
      // What the files hold, read as a table without the sign is read.
      for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
        std::filesystem::copy_file(directory.DirectoryPath + name + extension,
                                   directory.DirectoryPath + "Unsigned" + extension,
                                   std::filesystem::copy_options::overwrite_existing);
      }
      std::string data = engine_tests::ReadWholeFile(directory.DirectoryPath + "Unsigned.DAT").value_or("");
      if (data.size() > 6) data[6] = 0;
      engine_tests::WriteWholeFile(directory.DirectoryPath + "Unsigned.DAT", data);
      lost = RowsWithoutAMemoTheyHeld(directory, "Unsigned", held, &whole, false);
    }
    if (refused == QORVEX_HEADERCORRUPT || refused == QORVEX_NEEDREPAIR) {
      cursor.SetExclusive(true);
      cursor.RepairTable(false, false, false, false, false);
      cursor.SetExclusive(false);
      cursor.OpenCursor();
    }
    std::map<int32_t, std::string> kept;
    if (read == nullptr) read = &kept;
    std::string rows;
    for (int32_t number = 1; number <= cursor.GetPhysicalRecordsUsed(); ++number) {
      TRecord* record = nullptr;
      if (!cursor.GetRecord(number, false, 1, record)) return "table changed";
      const uint8_t* stored = record->GetRecordBufferPtr();
      std::vector<uint8_t> bytes(stored, stored + cursor.RecordBufferSize);
      cursor.PutRecord(record);
      if (bytes[RecordStatusOffset] != RecordLive) continue;
      const int32_t id = TDataCursor::GetRecordID(bytes.data());
      std::string memo;
      uint16_t code = 0;
      try {
        int32_t size = 0;
        code = cursor.OpenBlob(MemoField, bytes.data(), 0, false, true, size);
        if (code == 0) {
          memo.resize(static_cast<std::size_t>(size));
          int32_t got = 0;
          code = cursor.GetBlob(MemoField, bytes.data(), 0, memo.data(), size, got, false);
          cursor.FreeBlob(MemoField, bytes.data(), false, true);
        }
      } catch (const EQORVEXEngineError& error) {
        code = error.ErrorCode;
      }
      if (code != 0) {
        rows += " " + std::to_string(id) + " (" + std::to_string(code) + ")";
        continue;
      }
      const auto found = held.find(id);
      if (found == held.end() || !found->second.contains(memo)) {
        rows += " " + std::to_string(id) + "[" + std::to_string(memo.size()) + "]";
      }
      (*read)[id] = memo;
    }
    cursor.CloseCursor();
    // A row the files held with a memo it held, and the repair took away or changed.
    for (const auto& [id, memo] : whole) {
      const auto found = held.find(id);
      const auto after = read->find(id);
      if (found != held.end() && found->second.contains(memo) && (after == read->end() || after->second != memo)) {
        rows += " " + std::to_string(id) + " lost by the repair";
      }
    }
    return lost + rows;
  }

  // Every row's memo as the run last wrote it, and the table's rules, after a reopen.
  void ExpectRows(const std::string& name, const std::map<int32_t, std::string>& memos) {
    TDataCursor& cursor = OpenCursor(name, true);
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    std::map<int32_t, std::string> read;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      int32_t size = 0;
      ASSERT_EQ(cursor.OpenBlob(MemoField, buffer.data(), 0, false, true, size), 0);
      std::string memo(static_cast<std::size_t>(size), '\0');
      int32_t got = 0;
      cursor.GetBlob(MemoField, buffer.data(), 0, memo.data(), size, got, false);
      ASSERT_EQ(cursor.FreeBlob(MemoField, buffer.data(), false, true), 0);
      read[TDataCursor::GetRecordID(buffer.data())] = memo;
    }
    EXPECT_TRUE(read == memos) << "the rows do not hold the memos last written";
    TIndexChecker checker(cursor, *cursor.Table->IndexFile);
    EXPECT_EQ(checker.CheckBlobChains(), "");
    EXPECT_EQ(checker.CheckFile(), "");
    cursor.CloseCursor();
  }
};

// Each run ends with the BLOB file within a quarter of the size a file that reuses every
// replaced chain at once would have (the model above). A chain that a record on disk names may
// not be reused before the record replacing it is written: in an exclusive table, whose changes
// wait in its caches, so many of those chains wait at most before the table is written out that
// a table of many rows holding memos on disk stays within the bound too.
TEST_F(BlobSpaceTest, ManyRewritesOfMemosKeepTheFileNearWhatItsRowsHold) {
  const TRun runs[] = {
      {"shared, one transaction, memos of 100 to 3,000 bytes", false, true, 20, false, 5000, 100, 3000},
      {"shared, one transaction, memos of 300 bytes", false, true, 20, false, 5000, 300, 300},
      {"exclusive, memos of 100 to 3,000 bytes", true, false, 20, false, 5000, 100, 3000},
      {"exclusive, memos of 300 bytes", true, false, 20, false, 5000, 300, 300},
      {"exclusive, 400 rows holding memos on disk", true, false, 400, true, 2000, 300, 300},
      {"shared, each rewrite written", false, false, 20, true, 1000, 100, 3000},
  };
  int tableNumber = 0;
  for (const TRun& run : runs) {
    SCOPED_TRACE(run.What);
    const std::string name = "Memos" + std::to_string(++tableNumber);
    std::mt19937 random(4711 + static_cast<uint32_t>(tableNumber));
    std::map<int32_t, std::string> memos = FilledTable(name, run, random);
    TReusingFileModel model;
    for (const auto& [id, memo] : memos) model.Write(id, memo);
    TDataCursor& cursor = OpenCursor(name, run.Exclusive);
    if (run.InTransaction) Directory.StartTransaction(false);
    for (int32_t i = 0; i < run.Rewrites; ++i) {
      const int32_t id = static_cast<int32_t>(random() % static_cast<uint32_t>(run.Rows)) + 1;
      memos[id] = RandomMemo(random, run.Shortest, run.Longest);
      model.Write(id, memos[id]);
      Rewrite(cursor, id, memos[id]);
      if (HasFatalFailure()) return;
    }
    if (run.InTransaction) Directory.CommitTransaction(true, false, false);
    cursor.CloseCursor();
    const int64_t blocks = BlobFileBlocks(name);
    EXPECT_LE(blocks * 4, model.Blocks() * 5) << blocks << " blocks, a file that reuses at once holds "
                                              << model.Blocks();
    ExpectRows(name, memos);
  }
}

// What a transaction cannot reuse: the chains that the rows named on disk when it began stay
// whole until its commit has written the records replacing them (a commit that fails leaves the
// rows as they were, their memos whole). Every chain written inside it and replaced again is
// reused at once: the file grows by those first chains only. The commit frees the chains the rows
// held without reading them again: each rewrite read its row's chain before replacing it, though
// the changed blocks the transaction keeps have long pushed those blocks out of the cache.
TEST_F(BlobSpaceTest, ATransactionReusesEveryChainButThoseItsRowsHeldOnDisk) {
  CreateMemoTable("Memos");
  std::mt19937 random(97);
  TReusingFileModel model;
  std::map<int32_t, std::string> memos;
  int64_t heldOnDisk = 0;
  {
    TDataCursor& filler = OpenCursor("Memos", true);
    for (int32_t id = 1; id <= 20; ++id) {
      memos[id] = RandomMemo(random, 100, 3000);
      model.Write(id, memos[id]);
      heldOnDisk += BlocksFor(memos[id].size());
      Append(filler, memos[id]);
    }
    filler.CloseCursor();
  }
  TDataCursor& cursor = OpenCursor("Memos");
  Directory.StartTransaction(false);
  for (int32_t i = 0; i < 5000; ++i) {
    const int32_t id = static_cast<int32_t>(random() % 20) + 1;
    memos[id] = RandomMemo(random, 100, 3000);
    model.Write(id, memos[id]);
    Rewrite(cursor, id, memos[id]);
    if (HasFatalFailure()) return;
  }
  const int64_t readsBeforeCommit = cursor.Table->BlobFile->GetBlockReads();
  Directory.CommitTransaction(true, false, false);
  EXPECT_EQ(cursor.Table->BlobFile->GetBlockReads(), readsBeforeCommit);
  cursor.CloseCursor();
  const int64_t blocks = BlobFileBlocks("Memos");
  EXPECT_LE(blocks * 4, (model.Blocks() + heldOnDisk) * 5)
      << blocks << " blocks, a file that reuses at once holds " << model.Blocks() << ", the rows held "
      << heldOnDisk << " on disk";
  ExpectRows("Memos", memos);
}

// A cursor that read a row's memo without locking the row, while another cursor of the program
// rewrote that memo and its chain's blocks went to a new row, frees what its post replaced: the
// chain the row held then, not the one it read, whose blocks now hold the new row's memo. Freeing
// the one it read loses the new row's memo; freeing neither leaves blocks that nothing claims.
TEST_F(BlobSpaceTest, AnUnlockedEditAfterAnotherCursorsRewriteFreesTheChainTheRowHeld) {
  CreateMemoTable("Memos");
  std::map<int32_t, std::string> memos = {{1, std::string(1500, 'a')}, {2, std::string(700, 'b')}};
  TDataCursor& late = OpenCursor("Memos");
  TDataCursor& other = OpenCursor("Memos");
  for (const auto& [id, memo] : memos) Append(other, memo);
  // The late editor reads row 1 and its memo, holding no lock.
  std::vector<uint8_t> buffer(late.RecordBufferSize);
  StartUnlockedEdit(late, 1, buffer);
  if (HasFatalFailure()) return;
  // Meanwhile the other cursor rewrites row 1's memo, and a new row takes the freed blocks.
  memos[1] = std::string(600, 'c');
  Rewrite(other, 1, memos[1]);
  memos[3] = std::string(1500, 'd');
  Append(other, memos[3]);
  // The late post overwrites row 1 as an unlocked edit does.
  memos[1] = std::string(900, 'e');
  FinishEdit(late, buffer, memos[1]);
  if (HasFatalFailure()) return;
  // Row 3's blocks stay its own: written over by the next memo, they would lose its text.
  memos[2] = std::string(2500, 'f');
  Rewrite(other, 2, memos[2]);
  late.CloseCursor();
  other.CloseCursor();
  ExpectRows("Memos", memos);
}

// Random unlocked edits that other cursors of the program overtake: each row ends with the memo
// posted last, every block belongs to one row's chain or to the free chain, and the file stays
// near what the rows hold.
TEST_F(BlobSpaceTest, OvertakenUnlockedEditsKeepEveryRowAndBlock) {
  CreateMemoTable("Memos");
  std::mt19937 random(2026);
  std::map<int32_t, std::string> memos;
  TDataCursor& late = OpenCursor("Memos");
  TDataCursor& other = OpenCursor("Memos");
  for (int32_t id = 1; id <= 8; ++id) {
    memos[id] = RandomMemo(random, 100, 2000);
    Append(other, memos[id]);
  }
  std::vector<uint8_t> buffer(late.RecordBufferSize);
  for (int32_t round = 0; round < 300; ++round) {
    const int32_t id = static_cast<int32_t>(random() % memos.size()) + 1;
    StartUnlockedEdit(late, id, buffer);
    if (HasFatalFailure()) return;
    for (uint32_t step = random() % 3; step > 0; --step) {
      const std::string memo = RandomMemo(random, 100, 2000);
      if (random() % 4 == 0 && memos.size() < 40) {
        memos[static_cast<int32_t>(memos.size()) + 1] = memo;
        Append(other, memo);
      } else {
        const int32_t rewritten = static_cast<int32_t>(random() % memos.size()) + 1;
        memos[rewritten] = memo;
        Rewrite(other, rewritten, memo);
      }
      if (HasFatalFailure()) return;
    }
    memos[id] = RandomMemo(random, 100, 2000);
    FinishEdit(late, buffer, memos[id]);
    if (HasFatalFailure()) return;
  }
  late.CloseCursor();
  other.CloseCursor();
  int64_t held = 0;
  for (const auto& [id, memo] : memos) held += BlocksFor(memo.size());
  EXPECT_LE(BlobFileBlocks("Memos") * 4, (held + BlocksFor(2000)) * 5);
  ExpectRows("Memos", memos);
}

// What a killed writer leaves: after every step of random memo rewrites, appends and deletes the
// table's three files are copied as they stand and every row of the copy is read through another
// database. A changed record waits in the caches until a flush writes it, so the copy may show a
// row as it was many steps ago, but never with a memo the row did not hold: a chain that a record
// on disk names keeps its blocks until the record replacing it is written, whatever the cache
// passed over when it made room in the middle of a read.
TEST_F(BlobSpaceTest, AKillLeavesEveryRowWithAMemoItHeld) {
  // Rows of 120 holding memos of 300 to 1,500 bytes; the steps as rewrites.
  const TRun runs[] = {
      {"exclusive, the record cache filled by lookups", true, false, 120, true, 80, 300, 1500},
      {"shared, each step written", false, false, 120, true, 20, 300, 1500},
      {"shared, in transactions of 10 steps", false, true, 120, true, 20, 300, 1500},
  };
  const std::string copyPath = Temp.Path() + "/killed/";
  std::filesystem::create_directories(copyPath);
  TDataDirectory other(&Session);
  other.DirectoryPath = copyPath;
  // A cache of 16 records makes room again and again while the lookups read runs of records.
  Session.MaxTableDataBufferCount = 16;
  int tableNumber = 0;
  for (const TRun& run : runs) {
    SCOPED_TRACE(run.What);
    std::mt19937 random(2718 + static_cast<uint32_t>(++tableNumber));
    const std::string name = "Killed" + std::to_string(tableNumber);
    // The last memo of each row, and every memo it held, by ID.
    std::map<int32_t, std::string> memos = FilledTable(name, run, random);
    std::map<int32_t, std::set<std::string>> held;
    for (const auto& [id, memo] : memos) held[id].insert(memo);
    TDataCursor& cursor = OpenCursor(name, run.Exclusive);
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    const auto randomRow = [&] { return std::next(memos.begin(), random() % memos.size())->first; };
    for (int32_t step = 1; step <= run.Rewrites; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      if (run.InTransaction && step % 10 == 1) Directory.StartTransaction(false);
      // One step in twenty appends a row and one deletes a row; the others rewrite a memo.
      const uint32_t draw = random() % 20;
      const std::string memo = RandomMemo(random, run.Shortest, run.Longest);
      if (draw == 0) {
        // IDs count on from the last one handed out.
        const int32_t id = held.rbegin()->first + 1;
        memos[id] = memo;
        held[id].insert(memo);
        Append(cursor, memo);
      } else if (draw == 1) {
        const int32_t id = randomRow();
        TDataCursor::PutRecordID(buffer.data(), id);
        ASSERT_TRUE(cursor.Find(false, buffer.data(), 1, false, 0, buffer.data()));
        ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
        cursor.DeleteRecord(buffer.data(), false);
        memos.erase(id);
      } else {
        const int32_t id = randomRow();
        memos[id] = memo;
        held[id].insert(memo);
        Rewrite(cursor, id, memo);
      }
      if (HasFatalFailure()) return;
      // Lookups as an editor makes between its changes.
      for (int i = 0; i < 6; ++i) {
        TDataCursor::PutRecordID(buffer.data(), randomRow());
        ASSERT_TRUE(cursor.Find(false, buffer.data(), 1, false, 0, buffer.data()));
      }
      if (run.InTransaction && step % 10 == 0) Directory.CommitTransaction(true, false, false);
      CopyTableFiles(name, copyPath);
      ASSERT_EQ(RowsWithoutAMemoTheyHeld(other, "Copy", held), "");
    }
    cursor.CloseCursor();
    ExpectRows(name, memos);
  }
}

// A table without indexes, sorted in place as a query sorts a result it makes into a table of the
// program's, sorted by ID: each row keeps its place and ID.
class SortedMemoTableTest : public BlobSpaceTest {
 protected:
  // A new table of 20 rows holding memos: ten written out, then ten that wait in the exclusive
  // table's cache until the sort writes them, their chains taken since records were last stored.
  // A BLOB cache of a few blocks writes the blocks of new chains as it makes room.
  TDataCursor& FilledUnsorted(std::mt19937& random) {
    CreateMemoTable("Sorted", false);
    Session.MaxTableBlobBufferCount = 8;
    TDataCursor& cursor = OpenCursor("Sorted", true);
    for (int32_t id = 1; id <= 20; ++id) {
      Memos[id] = RandomMemo(random, 300, 1500);
      Held[id].insert(Memos[id]);
      Append(cursor, Memos[id]);
      if (id == 10) cursor.FlushBuffers(true, false, false, false, false);
    }
    return cursor;
  }

  // FilledUnsorted on a table made anew, with a model of its own.
  TDataCursor& RefilledUnsorted(std::mt19937& random) {
    Cursors.clear();
    Memos.clear();
    Held.clear();
    if (Directory.DataTableExists("Sorted", false)) {
      EXPECT_EQ(Directory.DeleteDataTable("Sorted", false), 0);
    }
    return FilledUnsorted(random);
  }

  // By ID; with a limit the rows past it are dropped, and their chains freed.
  static void Sort(TDataCursor& cursor, int32_t maxRecords = -1) {
    const TFieldDefinition* keys[] = {&cursor.FieldDefinitions[0]};
    cursor.SortRecordBuffers(1, keys, false, false, 0, false, nullptr, false, nullptr, false, nullptr, maxRecords);
  }

  // The memo each row was last given, and every memo it held, by ID.
  std::map<int32_t, std::string> Memos;
  std::map<int32_t, std::set<std::string>> Held;
};

// The sort writes every record itself, so from then on the records on disk name the chains the
// rows were appended with; a sort that stops after 12 rows drops the others, and frees their
// chains. Memos rewritten afterwards, each copy of the files as a kill leaves them reads every row
// with a memo it held: the blocks of new chains reach the file before the sorted records that name
// them, no chain a sorted record names is reused before the record replacing it is written, and a
// dropped row's chain only once no record on disk names it.
TEST_F(SortedMemoTableTest, MemosRewrittenAfterASortKeepEveryRowWithAMemoItHeld) {
  const std::string copyPath = Temp.Path() + "/killed/";
  std::filesystem::create_directories(copyPath);
  TDataDirectory other(&Session);
  other.DirectoryPath = copyPath;
  for (const int32_t limit : {-1, 12}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    std::mt19937 random(1618);
    TDataCursor& cursor = RefilledUnsorted(random);
    Sort(cursor, limit);
    // Sorted by ID, the rows kept keep their IDs.
    if (limit >= 0) {
      std::erase_if(Memos, [&](const auto& row) { return row.first > limit; });
      std::erase_if(Held, [&](const auto& row) { return row.first > limit; });
    }
    CopyTableFiles("Sorted", copyPath);
    ASSERT_EQ(RowsWithoutAMemoTheyHeld(other, "Copy", Held), "");
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    for (int32_t step = 1; step <= 30; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const int32_t id = 1 + static_cast<int32_t>(random() % Memos.size());
      Memos[id] = RandomMemo(random, 300, 1500);
      Held[id].insert(Memos[id]);
      // The row by its place: the table has no index to find it by.
      cursor.SetToBegin();
      for (int32_t place = 1; place <= id; ++place) ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
      ASSERT_EQ(TDataCursor::GetRecordID(buffer.data()), id);
      ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
      PutMemo(cursor, buffer, Memos[id]);
      cursor.ModifyRecord(buffer.data(), true, false);
      if (HasFatalFailure()) return;
      CopyTableFiles("Sorted", copyPath);
      ASSERT_EQ(RowsWithoutAMemoTheyHeld(other, "Copy", Held), "");
    }
    cursor.CloseCursor();
    ExpectRows("Sorted", Memos);
  }
}

// Each write of a sort in memory fails in turn: the blocks of new chains written before the sorted
// records, and the sorted records themselves. The sort raises; the cache, which held every record,
// puts back whatever the output overwrote, so that once the table is closed and opened again every
// row holds its memo and the table keeps its rules.
TEST_F(SortedMemoTableTest, AFailedWriteOfASortInMemoryLeavesEveryRowWithItsMemo) {
  int struck = 0;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    std::mt19937 random(1618);
    TDataCursor& cursor = RefilledUnsorted(random);
    ASSERT_EQ(cursor.Table->DataFile->GetCachedRecordCount(), 20) << "the sort is to run in memory";
    FsInjectFault(TFsFaultOperation::Write, nth, EIO);
    const uint16_t raised = RaisedCode([&] { Sort(cursor); });
    const bool hit = FsFaultStruck(TFsFaultOperation::Write);
    FsClearFaults();
    if (!hit) {
      EXPECT_EQ(raised, 0);
      break;
    }
    ++struck;
    EXPECT_NE(raised, 0);
    EXPECT_EQ(RaisedCode([&] { cursor.CloseCursor(); }), 0);
    ExpectRows("Sorted", Memos);
    if (HasFatalFailure()) return;
  }
  // The two writes of the new chains and their header, and at least one of the sorted records.
  EXPECT_GT(struck, 2);
}

}  // namespace
}  // namespace kestrova::engine_tests
