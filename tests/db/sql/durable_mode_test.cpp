// Statements with the session's forced flush on: a change is made durable when it is committed,
// and nothing is synced for a result table, which is deleted when its statement ends.
#include <cerrno>
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"
#include "platform/io/file_system.h"

namespace kestrova::sql_tests {
namespace {

class TDurableModeTest : public TSelectTest {
 protected:
  void SetUp() override {
    TSelectTest::SetUp();
    Session.SetForceBufferFlush(true);
    CreateTable("N", {Field(1, "A", dtInteger), Field(2, "B", dtInteger)});
    std::vector<TRow> rows;
    for (int i = 1; i <= 200; ++i) rows.push_back({i, 201 - i});
    Insert("N", rows);
  }

  void TearDown() override {
    FsClearFaults();
    TSelectTest::TearDown();
  }

  // Runs the text; the error it raised, if any.
  TRaised Run(const std::string& text) {
    return Raised([&] {
      TQueryStatement statement(Directory);
      statement.PrepareStatement(text);
      TDataCursor* result = nullptr;
      statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
      if (result != nullptr) Rows(*result);
    });
  }
};

TEST_F(TDurableModeTest, AResultTableIsNeverSynced) {
  for (const char* text : {"SELECT A, B FROM N ORDER BY B", "SELECT B, COUNT(*) FROM N GROUP BY B",
                           "SELECT DISTINCT A FROM N WHERE A > 5"}) {
    // Any sync from here on fails, and the statement with it.
    FsInjectFault(TFsFaultOperation::Sync, 1, EIO);
    const TRaised raised = Run(text);
    EXPECT_EQ(raised.Code, 0) << text << ": " << raised.Message;
    EXPECT_FALSE(FsFaultStruck(TFsFaultOperation::Sync)) << text;
    FsClearFaults();
  }
}

TEST_F(TDurableModeTest, AChangeIsSyncedWhenItIsCommitted) {
  for (const char* text : {"INSERT INTO N VALUES (500, 500)", "UPDATE N SET B = 0 WHERE A = 3",
                           "DELETE FROM N WHERE A = 4"}) {
    FsInjectFault(TFsFaultOperation::Sync, 1, EIO);
    Run(text);
    EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Sync)) << text;
    FsClearFaults();
  }
}

}  // namespace
}  // namespace kestrova::sql_tests
