// A live result hands the source table's cursor to the caller: freeing the statement gives back
// every use of the table it counted, whether the statement ran once, again, was prepared anew or
// its result was closed by the caller, so the table can then be opened exclusively and deleted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/engine/data_table.h"
#include "db/sql/select_test_support.h"

namespace kestrova::sql_tests {
namespace {

class TLiveResultReleaseTest : public TSelectTest {
 protected:
  void SetUp() override {
    TSelectTest::SetUp();
    CreateTable("Players",
                {Field(1, "ID", dtInteger, 0, sbAutoInc), Field(2, "Name", dtString, 20),
                 Field(3, "Points", dtInteger)},
                IndexOn("", {1}, true), {IndexOn("ByPoints", {3}, false)});
    Insert("Players", {{std::string("Ann"), 10}, {std::string("bob"), 20}, {std::string("Cid"), 30}}, 2);
  }

  // The table as the database lists it while a cursor holds it open.
  TDataTable* Listed(const std::string& name) const {
    for (const auto& table : Directory->DataTables) {
      if (SameText(table->TableName, name)) return table.get();
    }
    return nullptr;
  }

  // Opens the table exclusively and deletes it: both are refused while any use is left.
  void ExpectExclusiveAndDeletable(const std::string& name) {
    {
      TDataCursor exclusive(Directory);
      exclusive.SetTableName(name);
      exclusive.SetExclusive(true);
      exclusive.OpenCursor();
      exclusive.CloseCursor();
    }
    EXPECT_EQ(Directory->DeleteDataTable(name, false), 0);
  }
};

TEST_F(TLiveResultReleaseTest, FreeingTheStatementGivesBackTheTablesUses) {
  struct TCase {
    const char* Name;
    int32_t Executions;
    bool PreparedTwice;
    bool ClosedByCaller;
  };
  const std::vector<TCase> cases = {{"prepared only", 0, false, false},
                                    {"run once", 1, false, false},
                                    {"run three times", 3, false, false},
                                    {"prepared anew and run", 1, true, false},
                                    {"closed by the caller", 1, false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A client cursor keeps the table listed, so what the statement leaves behind shows.
    TDataCursor client(Directory);
    client.SetTableName("Players");
    client.OpenCursor();
    TDataTable* table = Listed("Players");
    ASSERT_NE(table, nullptr);
    const uint16_t uses = table->UseCount;
    const uint16_t clientUses = table->ClientUseCount;
    {
      auto statement = std::make_unique<TQueryStatement>(Directory);
      statement->RequestLive = true;
      statement->PrepareStatement("SELECT Name, Points FROM Players WHERE Points >= 20");
      if (c.PreparedTwice) statement->PrepareStatement("SELECT Name, Points FROM Players WHERE Points >= 20");
      ASSERT_TRUE(statement->LiveResult);
      for (int32_t i = 0; i < c.Executions; ++i) {
        TDataCursor* result = nullptr;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(Rows(*result).size(), 2u);
        if (c.ClosedByCaller) result->CloseCursor();
      }
    }
    EXPECT_EQ(table->UseCount, uses);
    EXPECT_EQ(table->ClientUseCount, clientUses);
    client.CloseCursor();
    EXPECT_EQ(Listed("Players"), nullptr);
  }
  ExpectExclusiveAndDeletable("Players");
}

}  // namespace
}  // namespace kestrova::sql_tests
