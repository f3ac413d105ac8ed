#include "db/components/qorvex_query.h"

#include <gtest/gtest.h>

#include <cstring>

#include "db/components/qorvex_param_block.h"
#include "db/sql/query_statement.h"
#include "db/support/errors.h"
#include "platform/io/string_list.h"
#include "table_test_support.h"

namespace kestrova::components_tests {
namespace {

using engine_tests::Field;
using engine_tests::IndexOn;

std::string SlotText(const TQORVEXParamBlock& block, int index) {
  const TFieldDefinition& definition = block.Definition(index);
  const uint8_t* slot = block.Values() + static_cast<uint16_t>(definition.Offset);
  return reinterpret_cast<const char*>(slot + 1);
}

uint8_t NullByte(const TQORVEXParamBlock& block, int index) {
  return block.Values()[static_cast<uint16_t>(block.Definition(index).Offset)];
}

TEST(QorvexParamBlock, StringsUpTo250GoAsTextsLongerOnesAsMemos) {
  TParams params;
  params.CreateParam(ftString, "Short", ptInput).SetAsString(std::string(250, 's'));
  params.CreateParam(ftString, "Long", ptInput).SetAsString(std::string(251, 'l'));
  params.CreateParam(ftString, "Blanks", ptInput).SetAsString("   ");
  params.CreateParam(ftString, "Padded", ptInput).SetAsString("ab  ");
  params.CreateParam(ftInteger, "Count", ptInput).SetAsInteger(-7);
  params.CreateParam(ftBlob, "Bytes", ptInput).SetAsBlob(std::string("\x01\x02\x03", 3));
  params.CreateParam(ftInteger, "Nothing", ptInput);
  const TQORVEXParamBlock block(params);
  ASSERT_EQ(block.Count(), 7);
  const struct {
    TDataType type;
    TDataSubType subType;
    int size;
    uint8_t null;
  } expected[] = {{dtString, sbNone, 251, 1},
                  {dtBlob, sbMemo, TQORVEXParamBlock::LongSlotSize, 1},
                  {dtString, sbNone, 4, 0},
                  {dtString, sbNone, 5, 1},
                  {dtInteger, sbNone, 4, 1},
                  {dtBlob, sbNone, TQORVEXParamBlock::LongSlotSize, 1},
                  {dtInteger, sbNone, 4, 0}};
  std::size_t offset = 0;
  for (int i = 0; i < block.Count(); ++i) {
    SCOPED_TRACE(i);
    const TFieldDefinition& definition = block.Definition(i);
    EXPECT_EQ(block.Definitions()[i], &definition);
    EXPECT_EQ(definition.FieldNo, i + 1);
    EXPECT_EQ(definition.Name.Get(), params[i].Name());
    EXPECT_EQ(definition.DataType, expected[i].type);
    EXPECT_EQ(definition.SubType, expected[i].subType);
    EXPECT_EQ(definition.PhysicalSize, expected[i].size);
    EXPECT_EQ(definition.Offset, offset);
    EXPECT_EQ(NullByte(block, i), expected[i].null);
    offset += static_cast<std::size_t>(expected[i].size) + 1;
  }
  EXPECT_EQ(SlotText(block, 0), std::string(250, 's'));
  EXPECT_EQ(SlotText(block, 3), "ab");
  // The long slot: the length, then a pointer to the text, valid while the block lives.
  const uint8_t* slot = block.Values() + static_cast<uint16_t>(block.Definition(1).Offset);
  int32_t length = 0;
  const char* text = nullptr;
  std::memcpy(&length, slot + 1, sizeof(length));
  std::memcpy(&text, slot + 1 + sizeof(length), sizeof(text));
  EXPECT_EQ(length, 251);
  EXPECT_EQ(std::string(text, 251), std::string(251, 'l'));
  int32_t count = 0;
  std::memcpy(&count, block.Values() + static_cast<uint16_t>(block.Definition(4).Offset) + 1, sizeof(count));
  EXPECT_EQ(count, -7);
}

TEST(QorvexParamBlock, AParameterWithoutTypeHasNoValue) {
  TParams params;
  params.CreateParam(ftInteger, "Given", ptInput).SetAsInteger(1);
  params.CreateParam(ftUnknown, "Missing", ptInput);
  EXPECT_EQ(RaisedMessage([&] { TQORVEXParamBlock block(params); }), "No value for parameter 'Missing'");
  const TQORVEXParamBlock none(TParams{});
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(none.Values(), nullptr);
}

class QorvexQuery : public TTableTest {
 protected:
  void SetUp() override {
    TTableTest::SetUp();
    // Result tables live in the session's private directory.
    ::Session().SetPrivateDir(Temp.Path());
  }
  void TearDown() override {
    ::Session().SetPrivateDir({});
    TTableTest::TearDown();
  }

  TQORVEXQuery& Query(const std::string& sql) {
    auto* query = CreateComponent<TQORVEXQuery>(*Owner);
    query->SetDatabaseName("POOL");
    query->SQL().SetText(sql);
    return *query;
  }
};

TEST_F(QorvexQuery, ParametersFollowTheTextAndKeepTheirValues) {
  TQORVEXQuery& query = Query("SELECT * FROM Pool WHERE Points > :Low AND Team = :Team");
  EXPECT_EQ(query.ParamCount(), 2);
  EXPECT_EQ(query.ParsedText(), "SELECT * FROM Pool WHERE Points > ? AND Team = ?\r\n");
  query.ParamByName("Team").SetAsString("T1");
  query.SQL().SetText("SELECT * FROM Pool WHERE Team = :team");
  ASSERT_EQ(query.ParamCount(), 1);
  EXPECT_EQ(query.Params()[0].AsString(), "T1");
  query.SetParamCheck(false);
  query.SQL().SetText("SELECT * FROM Pool WHERE Team = :Team");
  EXPECT_EQ(query.ParsedText(), "SELECT * FROM Pool WHERE Team = :Team\r\n");
  EXPECT_EQ(query.EngineVersion(), "3.27");
}

TEST_F(QorvexQuery, PreparingHoldsTheStatementUntilTheTextChanges) {
  Pool(Rows(3));
  TQORVEXQuery& query = Query("SELECT * FROM Pool1 WHERE Points > 10");
  SKIP_UNLESS_AVAILABLE(query.Prepare());
  EXPECT_TRUE(query.Prepared());
  ASSERT_NE(query.StatementHandle(), nullptr);
  EXPECT_EQ(query.StatementType(), stSelect);
  EXPECT_TRUE(Database->RefCount() > 0);
  // The same text keeps the statement; another one drops it.
  TStringList same;
  same.SetText(query.SQL().Text());
  query.SetSQL(same);
  EXPECT_TRUE(query.Prepared());
  query.SQL().SetText("UPDATE Pool1 SET Points = 0");
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.StatementHandle(), nullptr);
  EXPECT_EQ(query.StatementType(), stUnknown);
  query.Prepare();
  EXPECT_EQ(query.StatementType(), stUpdate);
  query.UnPrepare();
  EXPECT_EQ(Database->DataSetCount(), 0);
}

TEST_F(QorvexQuery, ASyntaxErrorLeavesTheQueryUnprepared) {
  TQORVEXQuery& query = Query("SELECT FROM WHERE");
  EXPECT_EQ(RaisedCode([&] { query.Prepare(); }), QORVEX_SQLPARSE);
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.StatementHandle(), nullptr);
  TQORVEXQuery& empty = Query("");
  EXPECT_EQ(RaisedMessage([&] { empty.Prepare(); }), "No SQL statement available");
  EXPECT_EQ(RaisedMessage([&] { empty.Open(); }), "No SQL statement available");
  EXPECT_EQ(RaisedMessage([&] { empty.ExecSQL(); }), "No SQL statement available");
  EXPECT_FALSE(empty.Active());
  query.UnPrepare();
  empty.UnPrepare();
  EXPECT_EQ(Database->DataSetCount(), 0);
}

TEST_F(QorvexQuery, OpeningShowsTheResultAndPrepareKeepsTheParse) {
  const std::string name = Pool(Rows(20));
  TQORVEXQuery& query = Query("SELECT * FROM " + name + " WHERE Points > :Low");
  query.ParamByName("Low").SetAsInteger(50);
  SKIP_UNLESS_AVAILABLE(query.Open());
  int expected = 0;
  for (const TPoolRow& row : Rows(20)) expected += row.Points > 50 ? 1 : 0;
  EXPECT_EQ(query.RecordCount(), expected);
  query.Close();
  // Unprepared, each open parses again; prepared, the statement stays across opens.
  EXPECT_EQ(query.StatementHandle(), nullptr);
  query.Prepare();
  TQueryStatement* statement = query.StatementHandle();
  query.Open();
  query.Close();
  query.Open();
  EXPECT_EQ(query.StatementHandle(), statement);
  query.Close();
  query.UnPrepare();
}

TEST_F(QorvexQuery, ExecSQLRunsUpdatesClosedAndSelectsOpen) {
  const std::string name = Pool(Rows(10));
  TQORVEXQuery& query = Query("UPDATE " + name + " SET Points = 1 WHERE Team = 'T1'");
  SKIP_UNLESS_AVAILABLE(query.ExecSQL());
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.RowsAffected(), 2);
  query.SQL().SetText("SELECT * FROM " + name + " WHERE Points = 1");
  query.ExecSQL();
  EXPECT_TRUE(query.Active());
  EXPECT_EQ(query.RecordCount(), 2);
  query.Close();
  EXPECT_EQ(Database->DataSetCount(), 0);
}

TEST_F(QorvexQuery, ALongStringParameterComparesAsText) {
  std::vector<TPoolRow> rows = Rows(3);
  const std::string name = Pool(rows);
  TQORVEXQuery& query = Query("SELECT * FROM " + name + " WHERE Name = :p OR Name = :q");
  query.ParamByName("p").SetAsString(rows[1].Name);
  query.ParamByName("q").SetAsString(std::string(251, 'z'));
  SKIP_UNLESS_AVAILABLE(query.Open());
  EXPECT_EQ(query.RecordCount(), 1);
}

}  // namespace
}  // namespace kestrova::components_tests
