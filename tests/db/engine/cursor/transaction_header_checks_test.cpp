// The header checks a cursor's opening runs, inside a transaction: headers that passed under the
// transaction's lock are this program's own while the lock lasts, so later cursors of the
// transaction need not check them again; headers read from the files anew (a reread, the
// rollback, the next transaction) are checked again by the next opening.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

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

}  // namespace
