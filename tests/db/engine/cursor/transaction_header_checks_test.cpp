// The header checks a cursor's opening runs, inside a transaction: headers that passed under the
// transaction's lock are this program's own while the lock lasts, so later cursors of the
// transaction need not check them again; headers read from the files anew (a reread, the
// rollback, the next transaction) are checked again by the next opening.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "db/engine/cursor/blob_test_support.h"
#include "db/engine/cursor/cursor_test_support.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

// The data header's version byte: a wrong version is refused by the checks with its own code.
constexpr std::streamoff VersionOffset = 8;

class TransactionHeaderChecksTest : public TCursorTest {
 protected:
  void SetUp() override {
    TCursorTest::SetUp();
    CreatePool("Pool");
    TDataCursor& writer = OpenCursor("Pool", true);
    TPoolWriter pool(writer);
    for (int32_t i = 1; i <= 3; ++i) pool.Append({"P" + std::to_string(i), i, "T"});
    writer.CloseCursor();
    Version = StoredVersion();
  }

  std::string DataPath() const { return Directory.DirectoryPath + "Pool.DAT"; }

  uint8_t StoredVersion() const {
    std::ifstream file(DataPath(), std::ios::binary);
    file.seekg(VersionOffset);
    return static_cast<uint8_t>(file.get());
  }

  // Another writer's damage on disk, which this program's caches know nothing of.
  void StoreVersion(uint8_t version) const {
    std::fstream file(DataPath(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(VersionOffset);
    file.put(static_cast<char>(version));
  }

  // The code a shared cursor's opening raises, 0 when it opened; the cursor is closed again.
  uint16_t OpenAndClose() {
    return RaisedCode([&] {
      TDataCursor cursor(&Directory);
      cursor.SetTableName("Pool");
      cursor.OpenCursor();
      cursor.CloseCursor();
    });
  }

  // The table's headers read again from the files, as a cursor's FreeBuffers does.
  void ReadHeadersAgain() {
    TDataCursor cursor(&Directory);
    cursor.SetTableName("Pool");
    cursor.OpenCursor();
    cursor.FreeBuffers(false, true);
    cursor.CloseCursor();
  }

  uint8_t Version = 0;
};

TEST_F(TransactionHeaderChecksTest, HeadersReadAgainInsideATransactionAreCheckedAtTheNextOpening) {
  Directory.StartTransaction(false);
  EXPECT_EQ(OpenAndClose(), 0);
  EXPECT_EQ(OpenAndClose(), 0);
  StoreVersion(4);
  // The headers in memory are the ones that passed: nothing was read from the damaged file.
  EXPECT_EQ(OpenAndClose(), 0);
  ReadHeadersAgain();
  EXPECT_EQ(OpenAndClose(), QORVEX_OLDVERSION);
  EXPECT_EQ(OpenAndClose(), QORVEX_OLDVERSION);
  StoreVersion(Version);
  Directory.RollbackTransaction(false);
  EXPECT_EQ(OpenAndClose(), 0);
}

TEST_F(TransactionHeaderChecksTest, TheNextTransactionChecksHeadersDamagedAfterTheLastOne) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "after a commit" : "after a rollback");
    Directory.StartTransaction(false);
    EXPECT_EQ(OpenAndClose(), 0);
    EXPECT_EQ(OpenAndClose(), 0);
    if (commit) {
      Directory.CommitTransaction(true, false, false);
    } else {
      Directory.RollbackTransaction(false);
    }
    StoreVersion(4);
    Directory.StartTransaction(false);
    EXPECT_EQ(OpenAndClose(), QORVEX_OLDVERSION);
    Directory.RollbackTransaction(false);
    StoreVersion(Version);
    EXPECT_EQ(OpenAndClose(), 0);
  }
}

// A table with BLOBs whose file is cut short, opened first inside a transaction, is refused as
// it is outside one: what the file holds is checked as strictly; only the blocks and records
// the transaction's own changes took may be missing from the files until the commit.
TEST_F(TransactionHeaderChecksTest, AFileCutShortIsRefusedByTheFirstOpenInsideATransaction) {
  constexpr int32_t Rows = 20;
  const std::string memo(1500, 'm');
  std::string name;
  int tables = 0;
  auto path = [&](const char* extension) { return Directory.DirectoryPath + name + extension; };
  auto makeTable = [&] {
    name = "Notes" + std::to_string(++tables);
    CreateBlobTable(Directory, name);
    TDataCursor& writer = OpenCursor(name, true);
    TBlobPoster poster(writer);
    for (int32_t i = 0; i < Rows; ++i) poster.Append({{NotesField, memo}});
    Cursors.clear();
  };
  auto cutToHalf = [&](const char* extension) {
    return [&, extension] {
      std::filesystem::resize_file(path(extension), std::filesystem::file_size(path(extension)) / 2);
    };
  };
  auto cutHalfTheRecords = [&] {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    const auto recordSize = static_cast<std::uintmax_t>(cursor.GetPhysicalRecordSize());
    cursor.CloseCursor();
    std::filesystem::resize_file(path(".DAT"), std::filesystem::file_size(path(".DAT")) - recordSize * Rows / 2);
  };
  const struct {
    const char* What;
    std::function<void()> Cut;
  } cuts[] = {{"the BLOB file cut to half", cutToHalf(".BLB")}, {"half the records cut off", cutHalfTheRecords}};
  for (const auto& cut : cuts) {
    for (const bool inTransaction : {false, true}) {
      for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(std::string(cut.What) + (inTransaction ? ", inside a transaction" : "") +
                     (exclusive ? ", exclusive" : ", shared"));
        makeTable();
        cut.Cut();
        if (inTransaction) Directory.StartTransaction(false);
        EXPECT_EQ(RaisedCode([&] { OpenCursor(name, exclusive); }), QORVEX_HEADERCORRUPT);
        Cursors.clear();
        if (inTransaction) Directory.RollbackTransaction(false);
      }
    }
  }
  // Cut by another writer after the transaction's first opening: the headers read again are as
  // the file holds them, and the next opening checks them as strictly.
  for (const auto& cut : cuts) {
    SCOPED_TRACE(std::string(cut.What) + " after the first opening inside a transaction");
    makeTable();
    Directory.StartTransaction(false);
    EXPECT_EQ(RaisedCode([&] { OpenCursor(name); }), 0);
    Cursors.clear();
    cut.Cut();
    TDataCursor& reader = OpenCursor(name);
    reader.FreeBuffers(false, true);
    Cursors.clear();
    EXPECT_EQ(RaisedCode([&] { OpenCursor(name, true); }), QORVEX_HEADERCORRUPT);
    Cursors.clear();
    Directory.RollbackTransaction(false);
  }
  // The transaction's own appends, held back until the commit, pass an opening of the table it
  // keeps.
  makeTable();
  Directory.StartTransaction(false);
  {
    TDataCursor& writer = OpenCursor(name, true);
    TBlobPoster poster(writer);
    for (int32_t i = 0; i < Rows; ++i) poster.Append({{NotesField, memo}});
    Cursors.clear();
  }
  EXPECT_EQ(RaisedCode([&] { OpenCursor(name, true); }), 0);
  Cursors.clear();
  Directory.CommitTransaction(true, false, false);
  EXPECT_EQ(RaisedCode([&] { OpenCursor(name, true); }), 0);
  Cursors.clear();
}

}  // namespace
