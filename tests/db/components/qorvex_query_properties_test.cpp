// The query's stored properties beyond the published ones ("Data", "ParamData"), and a query
// freed while its disconnect fails.
#include <gtest/gtest.h>

#include <string>

#include "components_test_support.h"
#include "db/components/qorvex_query.h"
#include "platform/data/property_reader.h"
#include "platform/data/property_writer.h"
#include "platform/io/binary_value.h"
#include "platform/io/memory_stream.h"
#include "platform/io/reader.h"
#include "platform/io/writer.h"

namespace kestrova::components_tests {
namespace {

// Writes a query's properties to bytes and reads such bytes into another query, so that tests can
// compare the stored form itself as well as what comes back from it.
class QorvexQueryProperties : public TComponentsTest {
 protected:
  TQORVEXQuery& NewQuery(const std::string& sql) {
    auto* query = CreateComponent<TQORVEXQuery>(*Owner);
    query->SQL().SetText(sql);
    return *query;
  }

  static std::string Stored(TQORVEXQuery& query, TComponent* ancestor = nullptr) {
    TMemoryStream stream;
    {
      TWriter writer(stream);
      TPropertyWriter(writer, ancestor).WriteProperties(query);
      // The writer buffers its output, so the stream is complete only after this flush.
      writer.FlushBuffer();
    }
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
  }

  // Reads the properties as a stored query is read: its SQL first, then the rest, in the
  // loading state.
  TQORVEXQuery& Loaded(const std::string& sql, const std::string& properties) {
    auto* query = CreateComponent<TQORVEXQuery>(*Owner);
    query->BeginLoad();
    query->SQL().SetText(sql);
    TMemoryStream stream;
    stream.WriteBuffer(properties.data(), static_cast<std::int64_t>(properties.size()));
    // Writing left the position at the end, where the reader would find nothing.
    stream.SetPosition(0);
    TReader reader(stream);
    TPropertyReader(reader).ReadProperties(*query);
    query->EndLoad();
    return *query;
  }
};

const std::string Sql = "SELECT * FROM Pool WHERE Team = :Team AND Points > :Low";
// A property list without properties is just its end mark, a single zero byte.
const std::string NothingStored(1, '\0');

TEST_F(QorvexQueryProperties, ParametersAreStoredAndReadBackWithTheirValues) {
  TQORVEXQuery& query = NewQuery(Sql);
  query.ParamByName("Team").SetAsString("T3");
  query.ParamByName("Low").SetAsInteger(40);
  const std::string stored = Stored(query);
  EXPECT_NE(stored.find("ParamData"), std::string::npos);
  // "ParamData" ends in "Data" too, so the search takes in the byte that follows the name.
  EXPECT_EQ(stored.find("Data\x0A"), std::string::npos);
  // The copy gets its parameters from the SQL and their values from the stored bytes.
  TQORVEXQuery& copy = Loaded(Sql, stored);
  ASSERT_EQ(copy.ParamCount(), 2);
  EXPECT_TRUE(copy.Params().IsEqual(query.Params()));
  EXPECT_EQ(copy.ParamByName("Team").AsString(), "T3");
  EXPECT_EQ(copy.ParsedText(), "SELECT * FROM Pool WHERE Team = ? AND Points > ?\r\n");
}

TEST_F(QorvexQueryProperties, ParametersAreStoredOnlyWhereTheyDifferFromTheAncestor) {
  TQORVEXQuery& none = NewQuery("SELECT * FROM Pool");
  EXPECT_EQ(Stored(none), NothingStored);
  TQORVEXQuery& ancestor = NewQuery(Sql);
  ancestor.ParamByName("Low").SetAsInteger(40);
  TQORVEXQuery& same = NewQuery(Sql);
  same.ParamByName("Low").SetAsInteger(40);
  // Equal values in two separate queries count as no difference; 41 against 40 in one parameter is
  // enough to store the list.
  EXPECT_EQ(Stored(same, &ancestor), NothingStored);
  same.ParamByName("Low").SetAsInteger(41);
  EXPECT_NE(Stored(same, &ancestor).find("ParamData"), std::string::npos);
  // Without parameters, against an ancestor with some: the empty list is stored.
  EXPECT_NE(Stored(none, &ancestor).find("ParamData"), std::string::npos);
  // An ancestor that is no query counts as none.
  EXPECT_NE(Stored(same, Owner.get()).find("ParamData"), std::string::npos);
}

TEST_F(QorvexQueryProperties, BinaryDataIsReadWholeWrittenBackAndDroppedWithTheText) {
  // 5003 bytes that begin with a zero: a reader that took them for zero-ended text would lose them
  // all.
  const std::string data = std::string("\x00\x01\xFF", 3) + std::string(5000, 'd');
  TMemoryStream stream;
  {
    TWriter writer(stream);
    // A property's name is stored as a length byte and its characters, here 4 and "Data".
    const std::string name = std::string(1, '\x04') + "Data";
    writer.Write(name.data(), static_cast<std::int64_t>(name.size()));
    WriteBinaryValue(writer, data.data(), static_cast<std::int64_t>(data.size()));
    writer.WriteListEnd();
    writer.FlushBuffer();
  }
  const std::string properties(static_cast<const char*>(stream.Memory()),
                               static_cast<std::size_t>(stream.Size()));
  TQORVEXQuery& query = Loaded("SELECT * FROM Pool", properties);
  ASSERT_TRUE(query.BinaryData().has_value());
  EXPECT_EQ(*query.BinaryData(), data);
  // The comparison is byte for byte; it can hold because this SQL has no parameters, so no
  // "ParamData" joins the output.
  EXPECT_EQ(Stored(query), properties);
  query.SQL().SetText("SELECT Name FROM Pool");
  EXPECT_FALSE(query.BinaryData().has_value());
  EXPECT_EQ(Stored(query), NothingStored);
}

TEST_F(QorvexQueryProperties, AMalformedStoredParameterListLeavesTheParametersAsTheyWere) {
  TQORVEXQuery& source = NewQuery(Sql);
  source.ParamByName("Low").SetAsInteger(7);
  const std::string stored = Stored(source);
  // This query differs from the source in both parameters (Team set, Low null), so a value taken
  // over from a partial read would show.
  TQORVEXQuery& query = NewQuery(Sql);
  query.ParamByName("Team").SetAsString("kept");
  // The name takes ten bytes, its length and nine characters, so the cut at 12 falls just inside
  // the value; the last cut loses only the final two bytes.
  for (std::size_t cut : {std::size_t{12}, stored.size() / 2, stored.size() - 2}) {
    SCOPED_TRACE(cut);
    TMemoryStream stream;
    stream.WriteBuffer(stored.data(), static_cast<std::int64_t>(cut));
    stream.SetPosition(0);
    TReader reader(stream);
    EXPECT_THROW(TPropertyReader(reader).ReadProperties(query), EReadError);
    ASSERT_EQ(query.ParamCount(), 2);
    EXPECT_EQ(query.ParamByName("Team").AsString(), "kept");
    // Even where the cut leaves nearly the whole list readable, the stored 7 must not get through:
    // the list is taken over whole or not at all.
    EXPECT_TRUE(query.ParamByName("Low").IsNull());
  }
}

// Freeing a query runs its disconnect, which gives back the database: a failure there is
// reported, never raised from the destructor, while Disconnect itself raises it. The database
// that fails to close is one of its own for each case.
TEST_F(QorvexQueryProperties, AFailingDisconnectIsRaisedByDisconnectAndReportedByTheDestructor) {
  // Closings to refuse. The count drops before the error is raised, so a later close of the same
  // database goes through.
  int failures = 0;
  ::Session().OnDBNotify = [&](TQORVEXDatabaseEvent event, void*) {
    if (event == dbClose && failures > 0) {
      --failures;
      DatabaseError("The disconnect failed");
    }
  };
  auto preparedQuery = [&](const std::string& databaseName) -> TQORVEXQuery& {
    TQORVEXDatabase& database = NewDatabase(databaseName);
    database.Open();
    // The table is made once; the query through POOL2 finds the same 3 rows.
    if (databaseName == "POOL1") CreatePool(*database.Handle(), "Pool", Rows(3));
    // No dataset uses the database yet, so it closes right here, while failures is still 0;
    // Prepare opens it again for the query, which is then its one user.
    database.SetKeepConnection(false);
    TQORVEXQuery& query = NewQuery("SELECT * FROM Pool");
    query.SetDatabaseName(databaseName);
    query.Prepare();
    query.Open();
    EXPECT_EQ(query.RecordCount(), 3);
    // Closed but still prepared, the query alone holds the database.
    query.Close();
    return query;
  };
  TQORVEXQuery& explicitly = preparedQuery("POOL1");
  // Set only now, so that the closings during the preparation pass and the next one fails.
  failures = 1;
  EXPECT_EQ(RaisedMessage([&] { explicitly.Disconnect(); }), "The disconnect failed");
  // The statement is gone although the disconnect failed, and the error went to the caller alone,
  // not to the reports.
  EXPECT_FALSE(explicitly.Prepared());
  EXPECT_TRUE(Reports.empty());

  TQORVEXQuery& freed = preparedQuery("POOL2");
  failures = 1;
  // The close fails inside the destructor this time: the call returns normally and the message
  // lands in Reports.
  FreeComponent(&freed);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0], "The disconnect failed");
  ::Session().OnDBNotify = nullptr;
}

}  // namespace
}  // namespace kestrova::components_tests
