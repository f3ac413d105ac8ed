// The messages of a remote table's connection failures, as the dataset, its BLOB streams and the
// program's error box show them: each names the server by its host, else by its address.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "db/engine/cursor/blob_test_support.h"
#include "db/engine/remote_engine_server.h"
#include "db/support/errors.h"
#include "platform/data/field.h"
#include "platform/io/stream.h"
#include "table_test_support.h"

namespace kestrova::components_tests {
namespace {

using engine_tests::Field;
using engine_tests::IndexOn;

// More rows than one request of the remote cursor brings, so that reading on asks the server.
constexpr int32_t RowCount = 400;

// Where a session is told its server is.
struct TRemoteLocation {
  const char* Host;
  const char* Address;
  const char* Named;  // what a message calls the server
};

void PrintTo(const TRemoteLocation& location, std::ostream* out) {
  *out << "host '" << location.Host << "', address '" << location.Address << "'";
}

class QorvexRemoteErrors : public TTableTest, public ::testing::WithParamInterface<TRemoteLocation> {
 protected:
  // The table "Memos": K (integer, the primary index) and M (memo), RowCount rows.
  void CreateMemos() {
    std::vector<TFieldDefinition> fields = {Field(1, "K", dtInteger), Field(2, "M", dtBlob, 0, sbMemo)};
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[0] = IndexOn("", {1}, true);
    TDataCursor creator(Database->Handle());
    creator.SetTableName("Memos");
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, engine_tests::SmallBlockSize,
                        static_cast<uint16_t>(fields.size()), fields.data(), 0, indexes.data(), false, nullptr, {},
                        {}, false);
    TTable& table = Table("Memos");
    table.Open();
    for (int32_t key = 1; key <= RowCount; ++key) {
      table.Append();
      table.FieldByName("K").SetAsInteger(key);
      table.FieldByName("M").SetAsString("memo " + std::to_string(key));
      table.Post();
    }
    table.Close();
  }

  // The table "Memos" of the server, open through a remote session told where the server is as
  // the parameter says, at its first row.
  TTestTable& OpenRemoteMemos(int port) {
    return OpenRemoteTable(port, "Memos", GetParam().Host, GetParam().Address);
  }

  // The message of the first error that reading on to the end raises.
  static std::string MessageOfReadingOn(TTestTable& table) {
    return RaisedMessage([&] {
      for (int32_t row = 0; row <= RowCount && !table.Eof(); ++row) table.Next();
    });
  }

  // What a message says of the server when the connection cannot be made again.
  static std::string Unreachable() {
    return "A connection to the database server at '" + std::string(GetParam().Named) +
           "' cannot be established";
  }
};

// The server stops under an open table: reading on raises the connection's error naming the
// server, as the engine's cursor raised it; so does a stream of the table freed afterwards, whose
// error reaches the program's error box.
TEST_P(QorvexRemoteErrors, AStoppedServerIsNamedByEveryMessage) {
  CreateMemos();
  auto server = std::make_unique<remote_tests::TEngineServer>(Temp.Path() + "/");
  TTestTable& table = OpenRemoteMemos(server->Port());
  std::unique_ptr<TStream> stream = table.CreateBlobStream(&table.FieldByName("M"), bmRead);
  server->Stop();
  const std::string message = MessageOfReadingOn(table);
  EXPECT_NE(message.find(Unreachable()), std::string::npos) << message;
  stream.reset();
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_NE(Reports.front().find(Unreachable()), std::string::npos) << Reports.front();
}

// Against a server that keeps the BLOBs (before 3.11), where each use of a stream is a request of
// its own: an edit begun after the server stopped, and each use of a stream opened before, name
// the server.
TEST_P(QorvexRemoteErrors, AnEditAndAStreamUsedAfterTheServerStoppedNameIt) {
  CreateMemos();
  remote_tests::TEngineServerOptions options;
  options.Version = 31000;
  auto server = std::make_unique<remote_tests::TEngineServer>(Temp.Path() + "/", options);
  TTestTable& table = OpenRemoteMemos(server->Port());
  std::unique_ptr<TStream> stream = table.CreateBlobStream(&table.FieldByName("M"), bmRead);
  server->Stop();
  const std::vector<std::pair<const char*, std::function<void()>>> uses = {
      {"Edit", [&] { table.Edit(); }},
      {"Read", [&] {
         char bytes[4];
         stream->Read(bytes, sizeof(bytes));
       }},
      {"Seek to the end", [&] { stream->Seek(0, soEnd); }},
      {"free", [&] { stream.reset(); }},
  };
  for (const auto& [name, use] : uses) {
    SCOPED_TRACE(name);
    Reports.clear();
    std::string message = RaisedMessage(use);
    if (message.empty() && Reports.size() == 1) message = Reports.front();
    EXPECT_NE(message.find(Unreachable()), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Locations, QorvexRemoteErrors,
                         ::testing::Values(TRemoteLocation{"", "127.0.0.1", "127.0.0.1"},
                                           TRemoteLocation{"localhost", "", "localhost"},
                                           TRemoteLocation{"localhost", "127.0.0.1", "localhost"}),
                         [](const ::testing::TestParamInfo<TRemoteLocation>& info) {
                           return std::string(info.param.Host[0] != '\0' ? "Host" : "") +
                                  (info.param.Address[0] != '\0' ? "Address" : "");
                         });

}  // namespace
}  // namespace kestrova::components_tests
