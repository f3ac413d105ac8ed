// Tables that a version of the engine before the write sign wrote: byte 6 of the data header was
// reserved, and 0 in every file. The files of tests/db/sql/earlier_version (see its README.md)
// open as they did: no repair asked, every row as written, through each index; a change is taken
// and leaves the sign clear. The same files carrying the sign, as a writer cut off part way
// leaves them, are refused as needing a repair (8964, naming the table) until the repair.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "db/engine/data_header.h"
#include "db/sql/select_test_support.h"

namespace kestrova::sql_tests {
namespace {

constexpr std::size_t WriteSignOffset = offsetof(TDataHeader, WriteSign);
const char* const TableFiles[] = {"Players.DAT", "Players.IDX", "Players.BLB"};

// The values the earlier version wrote (README.md): a memo and, for the rows whose ID is not a
// multiple of 3, a binary BLOB.
std::string Memo(int id) {
  const std::size_t length = static_cast<std::size_t>(3 + (id * 53) % 150);
  std::string memo;
  while (memo.size() < length) memo += "<memo " + std::to_string(id) + ">";
  memo.resize(length);
  return memo;
}

std::string Photo(int id) {
  if (id % 3 == 0) return "NULL";
  std::string photo;
  for (int i = 0; i < 20 + id * 9; ++i) photo += static_cast<char>((id * 31 + i * 7) & 0xFF);
  return photo;
}

using TTextRows = std::vector<std::vector<std::string>>;

// The rows in ID order: rows 4 and 7 deleted, row 2's memo rewritten.
TTextRows WrittenRows() {
  const char* names[] = {"Kim", "Adams", "Ito", "Baker", "Hale", "Cole", "Gray", "Dunn", "Fox", "Eze"};
  TTextRows rows;
  for (int id = 1; id <= 10; ++id) {
    if (id == 4 || id == 7) continue;
    rows.push_back({std::to_string(id), names[id - 1], std::to_string(id * 7 % 11), Memo(id == 2 ? 20 : id),
                    Photo(id)});
  }
  return rows;
}

class EarlierVersionFilesTest : public TSelectTest {
 protected:
  // The earlier version's files in the database's folder, the write sign as given.
  void PutFiles(char sign) {
    const std::filesystem::path from = std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests/db/sql/earlier_version";
    for (const char* name : TableFiles) {
      std::string bytes = engine_tests::ReadWholeFile((from / name).string()).value_or("");
      ASSERT_FALSE(bytes.empty()) << name;
      if (std::string(name) == "Players.DAT") {
        ASSERT_EQ(bytes[WriteSignOffset], 0) << "the earlier version left the byte 0";
        bytes[WriteSignOffset] = sign;
      }
      engine_tests::WriteWholeFile(Temp.File(name), bytes);
    }
  }

  char StoredSign() { return engine_tests::ReadWholeFile(Temp.File("Players.DAT")).value_or("").at(WriteSignOffset); }

  // The rows in the order of the index (empty: the primary index).
  TTextRows RowsBy(const std::string& indexName) {
    TDataCursor cursor(Directory);
    cursor.SetTableName("Players");
    cursor.OpenCursor();
    if (!indexName.empty()) cursor.SetIndexName(indexName);
    TTextRows rows = Rows(cursor);
    cursor.CloseCursor();
    return rows;
  }

  // Every row as written, in the order of each index.
  void ExpectWrittenRows(const TTextRows& written) {
    EXPECT_EQ(RowsBy(""), written);
    TTextRows byName = written;
    std::sort(byName.begin(), byName.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
    EXPECT_EQ(RowsBy("ByName"), byName);
  }
};

TEST_F(EarlierVersionFilesTest, OpenAsWrittenAndTakeAChangeThatLeavesTheSignClear) {
  PutFiles(0);
  const TRaised opened = Raised([&] { ExpectWrittenRows(WrittenRows()); });
  ASSERT_EQ(opened.Code, 0) << opened.Message;
  EXPECT_EQ(CheckLog("Players"), "") << "the earlier version's table is sound as it is";
  ExecStatement("INSERT INTO Players VALUES (11, 'Jones', 4, '" + Memo(11) + "', NULL)");
  ExecStatement("UPDATE Players SET Notes = '" + Memo(30) + "' WHERE ID = 5");
  ExecStatement("DELETE FROM Players WHERE ID = 1");
  EXPECT_EQ(StoredSign(), 0) << "a change that returned leaves the sign clear";
  TTextRows changed = WrittenRows();
  changed.erase(changed.begin());
  changed[2][3] = Memo(30);
  changed.push_back({"11", "Jones", "4", Memo(11), "NULL"});
  ExpectWrittenRows(changed);
  EXPECT_EQ(CheckLog("Players"), "");
}

TEST_F(EarlierVersionFilesTest, WithTheSignSetAreRefusedUntilTheRepair) {
  PutFiles(1);
  try {
    RowsBy("");
    ADD_FAILURE() << "files that carry the write sign opened";
  } catch (const EQORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode, QORVEX_NEEDREPAIR) << error.Message();
    EXPECT_EQ(error.ErrorTable, "Players");
  }
  TDataCursor repairer(Directory);
  repairer.SetTableName("Players");
  repairer.SetExclusive(true);
  repairer.RepairTable(false, false, false, false, false);
  EXPECT_EQ(StoredSign(), 0) << "the repair takes the sign over and clears it";
  EXPECT_EQ(CheckLog("Players"), "");
  ExpectWrittenRows(WrittenRows());
}

}  // namespace
}  // namespace kestrova::sql_tests
