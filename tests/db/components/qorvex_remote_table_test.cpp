// A table through a remote session to the test server: rows with a memo and a BLOB written,
// changed and deleted in any number, in transactions and outside them, each giving back every
// use of its BLOBs on both sides of the connection; and an encrypted table, which opens once the
// session knows its password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/engine/blob_buffer.h"
#include "db/engine/remote_engine_server.h"
#include "db/support/errors.h"
#include "table_test_support.h"

namespace kestrova::components_tests {
namespace {

using engine_tests::Field;

// More than twice the BLOBs a cursor holds open at once, on either side.
constexpr int32_t RowCount = 300;
// Rows a transaction changes before it commits.
constexpr int32_t TransactionRows = 50;

std::string MemoOf(int32_t id, const std::string& round) { return round + " memo of row " + std::to_string(id); }

std::string PictureOf(int32_t id, const std::string& round) {
  return std::string("\x00\x01\xFF", 3) + round + std::to_string(id);
}

// The way the rows change: each change posted on its own, or in transactions of TransactionRows.
enum class TChanges { Posted, InTransactions };

class QorvexRemoteTable : public TTableTest, public ::testing::WithParamInterface<TChanges> {
 protected:
  // Runs change(row) for each row from the table's first on while another is left (each change
  // may delete its row), in transactions when the case asks; every BLOB is given back after.
  template <typename TChange>
  void ChangeRows(TTestTable& table, TQORVEXDatabase& database, TChange change) {
    const bool transactions = GetParam() == TChanges::InTransactions;
    int32_t changed = 0;
    for (table.First(); !table.Eof();) {
      if (transactions && !database.InTransaction()) database.StartTransaction();
      if (!change(table)) table.Next();
      if (transactions && ++changed % TransactionRows == 0) database.Commit();
    }
    if (database.InTransaction()) database.Commit();
    EXPECT_TRUE(table.Handle()->BlobBuffers.empty()) << table.Handle()->BlobBuffers.size() << " BLOBs kept";
  }

  static void Put(TTestTable& table, int32_t id, const std::string& round) {
    table.FieldByName("Notes").SetAsString(MemoOf(id, round));
    table.FieldByName("Pic").SetAsString(PictureOf(id, round));
  }

  // Every row of the table, read back: the IDs, each checked against the round that wrote it.
  static std::vector<int32_t> RowsOf(TTestTable& table, const std::string& round) {
    std::vector<int32_t> ids;
    for (table.First(); !table.Eof(); table.Next()) {
      const int32_t id = table.FieldByName("ID").AsInteger();
      EXPECT_EQ(table.FieldByName("Notes").AsString(), MemoOf(id, round));
      EXPECT_EQ(table.FieldByName("Pic").AsString(), PictureOf(id, round));
      ids.push_back(id);
    }
    EXPECT_TRUE(table.Handle()->BlobBuffers.empty());
    return ids;
  }

  static std::vector<int32_t> Ids(int32_t first, int32_t last, int32_t step) {
    std::vector<int32_t> ids;
    for (int32_t id = first; id <= last; id += step) ids.push_back(id);
    return ids;
  }
};

TEST_P(QorvexRemoteTable, RowsWithBlobsGiveBackEveryBlobTheyOpen) {
  MakeTable("R", {Field(1, "ID", dtInteger), Field(2, "Notes", dtBlob, 0, sbMemo),
                  Field(3, "Pic", dtBlob, 0, sbBinary)});
  remote_tests::TEngineServer server(Temp.Path() + "/");
  TQORVEXDatabase& database = OpenRemoteDatabase(server.Port());
  TTestTable& table = NewTable("REMOTEPOOL", "R");
  table.SetSessionName("Remote");
  table.Open();
  const bool transactions = GetParam() == TChanges::InTransactions;
  for (int32_t id = 1; id <= RowCount; ++id) {
    if (transactions && !database.InTransaction()) database.StartTransaction();
    const uint16_t code = RaisedCode([&] {
      table.Append();
      table.FieldByName("ID").SetAsInteger(id);
      Put(table, id, "first");
      table.Post();
    });
    ASSERT_EQ(code, 0) << "row " << id;
    if (transactions && id % TransactionRows == 0) database.Commit();
  }
  EXPECT_TRUE(table.Handle()->BlobBuffers.empty());
  EXPECT_EQ(RowsOf(table, "first"), Ids(1, RowCount, 1));

  ChangeRows(table, database, [](TTestTable& row) {
    row.Edit();
    Put(row, row.FieldByName("ID").AsInteger(), "edited");
    row.Post();
    return false;
  });
  EXPECT_EQ(RowsOf(table, "edited"), Ids(1, RowCount, 1));

  if (transactions) {
    // Changes taken back give their BLOBs back too, and leave the rows as they were.
    database.StartTransaction();
    for (table.First(); !table.Eof(); table.Next()) {
      table.Edit();
      Put(table, table.FieldByName("ID").AsInteger(), "taken back");
      table.Post();
    }
    database.Rollback();
    table.Refresh();
    EXPECT_TRUE(table.Handle()->BlobBuffers.empty());
    EXPECT_EQ(RowsOf(table, "edited"), Ids(1, RowCount, 1));
  }

  // Every even row goes, then every other one.
  ChangeRows(table, database, [](TTestTable& row) {
    if (row.FieldByName("ID").AsInteger() % 2 != 0) return false;
    row.Delete();
    return true;
  });
  EXPECT_EQ(RowsOf(table, "edited"), Ids(1, RowCount, 2));
  ChangeRows(table, database, [](TTestTable& row) {
    row.Delete();
    return true;
  });
  EXPECT_TRUE(RowsOf(table, "edited").empty());
}

INSTANTIATE_TEST_SUITE_P(Changes, QorvexRemoteTable, ::testing::Values(TChanges::Posted, TChanges::InTransactions),
                         [](const auto& info) {
                           return info.param == TChanges::Posted ? "EachPosted" : "InTransactions";
                         });

using QorvexRemoteEncryptedTable = TTableTest;

TEST_F(QorvexRemoteEncryptedTable, OpensOnceTheSessionKnowsItsPassword) {
  CreatePool(*Database->Handle(), "Secret", Rows(5), true, "swordfish");
  remote_tests::TEngineServer server(Temp.Path() + "/");
  OpenRemoteDatabase(server.Port());
  TQORVEXSession& session = *Sessions().FindSession("Remote");
  TTestTable& table = NewTable("REMOTEPOOL", "Secret");
  table.SetSessionName("Remote");
  EXPECT_EQ(RaisedCode([&] { table.Open(); }), QORVEX_NOTSUFFTABLERIGHTS);
  session.AddPassword("sword");
  EXPECT_EQ(RaisedCode([&] { table.Open(); }), QORVEX_NOTSUFFTABLERIGHTS);
  session.AddPassword("swordfish");
  table.Open();
  const std::vector<TPoolRow> rows = Rows(5);
  int32_t row = 0;
  for (table.First(); !table.Eof(); table.Next(), ++row) {
    ASSERT_LT(row, 5);
    EXPECT_EQ(table.FieldByName("Name").AsString(), rows[static_cast<std::size_t>(row)].Name);
  }
  EXPECT_EQ(row, 5);
  table.Close();
  // Taken away again, the password opens the table no more.
  session.RemovePassword("swordfish");
  EXPECT_EQ(RaisedCode([&] { table.Open(); }), QORVEX_NOTSUFFTABLERIGHTS);
}

}  // namespace
}  // namespace kestrova::components_tests
