// Statements of a remote database against a scripted server: the requests and their items under
// each server version, the result table from the prepare reply or from a statement callback,
// the callbacks' answers, the client's copy of a transaction, and a free over a lost connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_session.h"
#include "db/engine/remote_engine_server.h"
#include "db/engine/remote_protocol.h"
#include "db/engine/remote_test_server.h"
#include "db/sql/query_statement.h"
#include "db/support/errors.h"
#include "platform/io/tcp_client.h"

using namespace kestrova;
using namespace kestrova::engine_tests;
using namespace kestrova::remote_tests;

namespace {

// Runs a real client session, database and statement against a scripted server that answers each
// request with canned frames and records what it received. Start puts three fixed steps (connect,
// open the database, create the statement) before the test's own script and leaves the client
// connected. The test then works the statement, and Finish checks the server's complaints and
// returns the requests. Request totals and indexes in the tests therefore count those three first.
// Handles in the replies are arbitrary, but later requests must repeat them, which is how the
// script checks that the client kept them.
constexpr int32_t StatementHandle = 31;

class RemoteStatementTest : public TCursorTest {
 protected:
  void SetUp() override {
    TCursorTest::SetUp();
    // A global, not a member of the session, so TearDown puts the default back; otherwise later
    // tests in the same process would run with 50.
    RemoteSecondMilliseconds = 50;
    CreatePool("Pool");
    // A local cursor on a real table. The canned replies encode its structure and position, so the
    // client receives a consistent description.
    Model = &OpenCursor("Pool");
  }
  void TearDown() override {
    // Disconnecting first means that freeing the statement sends no request, so a script needs no
    // step for a statement the test left alive.
    if (RemoteSession != nullptr) RemoteSession->Disconnect();
    Statement.reset();
    // Database is null here when the test has already closed it or ended its session, which keeps
    // it from being closed twice. The statement goes first because it uses the database.
    if (RemoteSession != nullptr && Database != nullptr) RemoteSession->CloseDataDirectory(Database, true);
    RemoteSession.reset();
    Server.reset();
    RemoteSecondMilliseconds = DefaultRemoteSecondMilliseconds;
    TCursorTest::TearDown();
  }

  // Items of a canned result table of a server of the version: the result-set information, the
  // static table information and the cursor information with its index position.
  std::vector<std::string> ResultTable(int64_t version, bool live = false) {
    std::vector<std::string> items;
    // Versions are compared as plain numbers: 3.06 is 30600 and 3.09 is 30900. The item goes in
    // front of the others, so it must be left out completely for an older version or each later
    // item would be read one place off.
    if (live && version >= 30600) items.push_back("LiveDB");
    // 44 becomes the result's CursorHandle and Pool its TableName; tests check both.
    items.insert(items.end(), {I32(44), "Pool", Byte(0), Byte(0), Byte(1), Byte(1), Byte(0)});
    for (std::string& item : StaticInfoItems(*Model, version)) items.push_back(item);
    for (std::string& item : CursorInfoItems(*Model)) items.push_back(item);
    items.push_back(Byte(0));
    return items;
  }

  // The statement information of a SELECT, then (from 3.09) its result table.
  std::vector<std::string> SelectInfo(int64_t version) {
    std::vector<std::string> items{Byte(skSelect), Byte(0), Byte(0)};
    // The byte for selecting all columns exists from 3.06 on. So 30500 gives three items, 30600
    // gives four, and 32700 gives four followed by the result table.
    if (version >= 30600) items.push_back(Byte(0));
    if (version >= 30900) {
      for (std::string& item : ResultTable(version)) items.push_back(item);
    }
    return items;
  }

  // The start of an execution reply: the execution time, then the rows affected. Callers append
  // what the version sends next, either cursor information or a whole result table.
  std::vector<std::string> Executed() {
    std::vector<std::string> items{F64(0.25), I32(3)};
    return items;
  }

  void Start(std::vector<TStep> script, int64_t version) {
    // The 5 is the server's handle for the database: the create request must send it back, and so
    // must a later close.
    std::vector<TStep> all{ConnectReply(1, version), Answer(REQUEST_OPENDATADIR, {I32(5)}, false),
                           AnswerChecked(REQUEST_CREATESTMT, {I32(5)}, {I32(StatementHandle)}, false)};
    all.insert(all.end(), script.begin(), script.end());
    Server = std::make_unique<TScriptedServer>(std::move(all), false);
    RemoteSession = std::make_unique<TDataSession>(false);
    RemoteSession->IsRemote = true;
    RemoteSession->IsLAN = true;
    // The server has to exist before the session connects, because the port is known only from it.
    RemoteSession->RemotePort = Server->Port();
    RemoteSession->RemoteTimeOut = 20;
    RemoteSession->Connect();
    Database = RemoteSession->OpenDataDirectory("Pool", "", false);
    // Constructing the statement already sends the create request, so all three fixed steps are
    // used up when Start returns.
    Statement = std::make_unique<TQueryStatement>(Database);
  }

  // Call it after the client's last expected request, since the failures and the list are read
  // once the server has finished.
  std::vector<TReceivedRequest> Finish() {
    Server->Finish();
    EXPECT_EQ(Server->Failures(), std::vector<std::string>{});
    return Server->Requests();
  }

  // The kind travels as the first item. Callback(12, {U16(40), Byte(0)}) becomes a frame of three
  // items: 12, 40 and 0.
  static std::vector<uint8_t> Callback(uint16_t kind, std::vector<std::string> items) {
    items.insert(items.begin(), U16(kind));
    return Frame(QORVEX_REMOTECALLBACK, items, false);
  }


  // The length counts the text's bytes without a terminator: 18 for SELECT * FROM Pool.
  static std::vector<std::string> PrepareItems(const std::string& text) {
    return {I32(StatementHandle), I32(static_cast<int32_t>(text.size())), text, Byte(0), I32(-1)};
  }

  TDataCursor* Model = nullptr;
  std::unique_ptr<TScriptedServer> Server;
  std::unique_ptr<TDataSession> RemoteSession;
  TDataDirectory* Database = nullptr;
  std::unique_ptr<TQueryStatement> Statement;
};

TEST_F(RemoteStatementTest, FromVersion309TheResultTableComesWithThePrepareAndTheExecutionRefreshesIt) {
  const std::string text = "SELECT * FROM Pool";
  std::vector<std::string> executed = Executed();
  // Only cursor information follows the time and row count, since the table's structure already
  // came with the prepare.
  for (std::string& item : CursorInfoItems(*Model)) executed.push_back(item);
  Start({AnswerChecked(REQUEST_PREPARESTMT, PrepareItems(text), SelectInfo(32700), false),
         AnswerChecked(REQUEST_EXECUTESTMT, {I32(StatementHandle), U16(0), Byte(1)}, executed, false),
         AnswerChecked(REQUEST_FREESTMT, {I32(StatementHandle)}, {}, false)},
        32700);
  Statement->PrepareStatement(text);
  EXPECT_EQ(Statement->StatementKind, skSelect);
  ASSERT_NE(Statement->GetResultTable(), nullptr);
  EXPECT_EQ(Statement->RemoteDatabaseName, "Remote_Query");
  TDataCursor* result = nullptr;
  Statement->ExecuteStatement(result, 0, nullptr, nullptr, true);
  // The execution hands back the cursor made at the prepare, not a second one.
  EXPECT_EQ(result, Statement->GetResultTable());
  EXPECT_EQ(result->CursorHandle, 44);
  EXPECT_TRUE(result->IsResultSet);
  EXPECT_EQ(Statement->RowsAffected, 3);
  EXPECT_DOUBLE_EQ(Statement->ExecutionTime, 0.25);
  // Freed before Finish so that the script's last step is used while the server still listens.
  Statement.reset();
  // Request 80 went; the result cursor sent nothing of its own.
  const std::vector<TReceivedRequest> requests = Finish();
  // Three fixed requests, then prepare, execute and free.
  EXPECT_EQ(requests.size(), 6u);
}

TEST_F(RemoteStatementTest, BeforeVersion309TheParametersGoFirstAndTheResultTableComesWithTheExecution) {
  // 30500 lies below both thresholds, so the prepare reply holds three bytes and no table.
  const int64_t version = 30500;
  {
    const std::string text = "SELECT Name FROM Pool";
    std::vector<std::string> executed = Executed();
    for (std::string& item : ResultTable(version)) executed.push_back(item);
    Start({AnswerChecked(REQUEST_PREPARESTMT, PrepareItems(text), SelectInfo(version), false),
           AnswerChecked(REQUEST_SETSTMTPARAMS, {I32(StatementHandle), U16(0)}, {}, false),
           AnswerChecked(REQUEST_EXECUTESTMT, {I32(StatementHandle), Byte(0)}, executed, false)},
          version);
    Statement->PrepareStatement(text);
    // Nothing to return yet: the table's description arrives only in the execution reply, after
    // the time and row count.
    EXPECT_EQ(Statement->GetResultTable(), nullptr);
    TDataCursor* result = nullptr;
    Statement->ExecuteStatement(result, 0, nullptr, nullptr, false);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->TableName, "Pool");
    Finish();
  }
}

TEST_F(RemoteStatementTest, CallbacksAnswerAndAStatementCallbackCarriesTheTransaction) {
  const std::string text = "START TRANSACTION; SELECT * FROM Pool; COMMIT";
  // Four bytes because 32700 is past 3.06, and no result table because this is not a SELECT. The
  // same items serve as the prepare reply and as a statement callback.
  const std::vector<std::string> start{Byte(skStartTransaction), Byte(0), Byte(0), Byte(0)};
  const std::vector<std::string> commit{Byte(skCommit), Byte(0), Byte(0), Byte(0)};
  // No password callback: the answer is false. A statement callback of kind 10 starts the
  // client's transaction before the reply; the progress handler's abort goes back; kind 12 ends it.
  Start({AnswerChecked(REQUEST_PREPARESTMT, PrepareItems(text), start, false),
         AnswerMessages(REQUEST_EXECUTESTMT, {Callback(11, {})}),
         AnswerMessages(REQUEST_CALLBACKRESPONSE, {Callback(13, start), Callback(99, {"ignored"}), Callback(12, {U16(40), Byte(0)})}),
         AnswerMessages(REQUEST_CALLBACKRESPONSE, {Callback(13, commit), Frame(0, Executed(), false)})},
        32700);
  // The handler receives its own data only as an integer, so the address of this struct is passed
  // through it and the struct must outlive the execution.
  struct TSeen {
    bool InTransactionAtProgress = false;
    TDataDirectory* Database = nullptr;
  } seen;
  seen.Database = Database;
  Statement->SetQueryProgressCallback(reinterpret_cast<intptr_t>(&seen),
                                      [](intptr_t data, TQueryStatementBase*, uint16_t percent, bool& abort) {
                                        auto* state = reinterpret_cast<TSeen*>(data);
                                        // Looked at inside the handler because the commit callback
                                        // has ended the transaction by the time ExecuteStatement
                                        // returns.
                                        state->InTransactionAtProgress = state->Database->InTransaction;
                                        EXPECT_EQ(percent, 40);
                                        abort = true;
                                        return true;
                                      });
  Statement->PrepareStatement(text);
  EXPECT_EQ(Statement->StatementKind, skStartTransaction);
  TDataCursor* result = nullptr;
  Statement->ExecuteStatement(result, 0, nullptr, nullptr, true);
  EXPECT_TRUE(seen.InTransactionAtProgress);
  EXPECT_FALSE(Database->InTransaction);
  EXPECT_EQ(result, nullptr);
  const std::vector<TReceivedRequest> requests = Finish();
  // Three fixed requests, prepare, execute and two callback answers. Kinds 11 (password) and 12
  // (progress) are answered; kind 13 (statement information) and the unknown 99 are not, or there
  // would be more.
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[5].Items, std::vector<std::string>{Byte(0)});
  EXPECT_EQ(requests[6].Items, std::vector<std::string>{Byte(1)});
}

TEST_F(RemoteStatementTest, BeforeVersion306NoSelectAllColumnsByteIsRead) {
  const std::string text = "SELECT * FROM Pool";
  // A 3.05 server sends three statement bytes; a fourth item would be taken as the next one.
  Start({AnswerChecked(REQUEST_PREPARESTMT, PrepareItems(text), {Byte(skInsert), Byte(1), Byte(1)}, false)}, 30500);
  Statement->PrepareStatement(text);
  // The text is a SELECT but the reply says INSERT, so this also shows that the kind comes from
  // the server and not from the text.
  EXPECT_EQ(Statement->StatementKind, skInsert);
  EXPECT_TRUE(Statement->LiveResult);
  EXPECT_FALSE(Statement->SelectAllColumns);
  // Nothing left over and no read past the end: exactly three bytes were taken.
  EXPECT_EQ(RemoteSession->RemainingReplySize(), 0);
}

TEST_F(RemoteStatementTest, FreeingAStatementWhoseConnectionIsGoneRaisesNothingAndSendsNothing) {
  Start({}, 32700);
  RemoteSession->Disconnect();
  // Armed for the first connect from here on, so an attempt to reconnect for the free would be
  // struck and show up in the next check.
  TcpInjectFault(TTcpFaultOperation::Connect, 1, ECONNREFUSED);
  EXPECT_NO_THROW(Statement.reset());
  // Must be asked before the faults are cleared.
  EXPECT_FALSE(TcpFaultStruck(TTcpFaultOperation::Connect));
  TcpClearFaults();
  EXPECT_EQ(Finish().size(), 3u);
}

// A statement of a server's database and its result cursor, kept past the end of the session or
// the caller's close of the database. The session's end cuts the statement loose: its later use
// and its cursor's raise 10758, and its end sends nothing (the server freed the statement with
// the connection). The caller's close leaves the statement's own use of the database: the
// statement works on, and its end frees it on the server and then closes the database there.
TEST_F(RemoteStatementTest, AStatementKeptPastItsDatabaseIsCutLooseWithTheSession) {
  const std::string text = "SELECT * FROM Pool";
  for (const bool executed : {false, true}) {
    for (const bool sessionEnds : {true, false}) {
      SCOPED_TRACE(std::string(executed ? "executed" : "prepared") +
                   (sessionEnds ? ", the session ended" : ", the database closed"));
      std::vector<std::string> executedItems = Executed();
      for (std::string& item : CursorInfoItems(*Model)) executedItems.push_back(item);
      std::vector<TStep> script{AnswerChecked(REQUEST_PREPARESTMT, PrepareItems(text), SelectInfo(32700), false)};
      if (executed) {
        script.push_back(
            AnswerChecked(REQUEST_EXECUTESTMT, {I32(StatementHandle), U16(0), Byte(0)}, executedItems, false));
      }
      if (!sessionEnds) {
        script.push_back(AnswerChecked(REQUEST_FREESTMT, {I32(StatementHandle)}, {}, false));
        script.push_back(AnswerChecked(REQUEST_CLOSEDATADIR, {I32(5)}, {}, false));
      }
      Start(script, 32700);
      Statement->PrepareStatement(text);
      TDataCursor* result = Statement->GetResultTable();
      if (executed) Statement->ExecuteStatement(result, 0, nullptr, nullptr, false);
      ASSERT_NE(result, nullptr);
      // Three fixed requests and the prepare make 4, the execution 5. The closed database adds a
      // free and a close, giving 6 or 7.
      std::size_t sent = executed ? 5 : 4;
      if (sessionEnds) {
        RemoteSession.reset();
        // The session took its database with it, so TearDown must not use the pointer.
        Database = nullptr;
        // The cursor belongs to the statement and outlives the session, so the pointer stays
        // usable for the checks below.
        EXPECT_EQ(Statement->GetResultTable(), result);
        EXPECT_FALSE(result->GetIsRemote());
        ExpectCursorLeftItsDatabase(*result);
        TDataCursor* again = nullptr;
        EXPECT_EQ(RaisedCode([&] { Statement->ExecuteStatement(again, 0, nullptr, nullptr, false); }),
                  QORVEX_NOTINITIALIZED);
        EXPECT_EQ(RaisedCode([&] { Statement->PrepareStatement(text); }), QORVEX_NOTINITIALIZED);
        EXPECT_EQ(RaisedCode([&] { Statement->SaveResultToTable("", "Saved", false); }), QORVEX_NOTINITIALIZED);
      } else {
        RemoteSession->CloseDataDirectory(Database, false);
        Database = nullptr;
        // The statement's use still holds the directory open after the caller's close; it is
        // released only when the statement goes.
        EXPECT_TRUE(RemoteSession->GetHasOpenDirectories());
        EXPECT_EQ(Statement->GetResultTable(), result);
        EXPECT_TRUE(result->IsOpen);
        sent += 2;
      }
      Statement.reset();
      if (RemoteSession != nullptr) {
        EXPECT_FALSE(RemoteSession->GetHasOpenDirectories());
      }
      const std::vector<TReceivedRequest> requests = Finish();
      ASSERT_EQ(requests.size(), sent);
      if (!sessionEnds) {
        // The order matters: the statement is freed on the server before the database it belongs
        // to is closed.
        EXPECT_EQ(requests[sent - 2].Code, REQUEST_FREESTMT);
        EXPECT_EQ(requests[sent - 1].Code, REQUEST_CLOSEDATADIR);
      }
      // The session goes before its server, and both before the next round, because Start replaces
      // the server first.
      RemoteSession.reset();
      Server.reset();
    }
  }
}

}  // namespace
