// The remote session against the scripted server of remote_test_server.h: framing and chunking,
// bad replies, reconnecting, connect and login, the session settings and the administration
// requests.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/engine_test_support.h"
#include "db/engine/remote_protocol.h"
#include "db/engine/remote_test_server.h"
#include "db/engine/request_codes.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/exceptions.h"
#include "platform/io/string_list.h"
#include "platform/io/tcp_client.h"

namespace {

using namespace kestrova::remote_tests;
using kestrova::TTcpFaultOperation;
using kestrova::engine_tests::RaisedCode;

// The text is nine characters long, and the trace test depends on that: its expected request size
// of 23 is 10 bytes of header, 4 of item length and these 9. Several tests search errors and trace
// lines for this text, so it must stay distinctive enough not to turn up there by chance.
constexpr char Password[] = "Sesame-42";

// Computer name and process id joined without a separator. Both differ from run to run, so the
// expected text is built at run time instead of being written into the scripts.
std::string Identification() {
  return OSGetComputerName() + std::to_string(OSGetCurrentProcessId());
}

// The items a connect request must carry, in wire order. The thread id is that of the caller, so
// the script has to be built on the same thread that later calls Connect, as the tests here do.
std::vector<std::string> ConnectItems(bool lan) {
  return {I64(32700), Byte(lan ? 1 : 0), Identification(), I32(OSGetCurrentThreadId())};
}

// The same items as for a first connect, with the session id put in second place. The id is the
// one the server gave out in its connect reply, and that is how a test checks that a new
// connection resumes the old session.
std::vector<std::string> ReconnectItems(int32_t sessionId, bool lan) {
  return {I64(32700), I32(sessionId), Byte(lan ? 1 : 0), Identification(), I32(OSGetCurrentThreadId())};
}

// Copies the list in its own order, so a comparison with the result checks the order and the count
// as well as the texts.
std::vector<std::string> Names(const TStrings& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
  return names;
}

// Each test scripts the server's replies, calls Start, drives the session through its public
// methods and ends with Finish or Codes to compare what the server received. The server listens on
// a real loopback port. The time scale, the injected faults and the chunk recording are
// process-wide, so SetUp and TearDown put them back around every test.
class RemoteSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One second of RemoteTimeOut lasts 50 ms here; the sessions wait 20 of them inside a message.
    kestrova::RemoteSecondMilliseconds = 50;
    // Faults are global and counted by call, so one left over from elsewhere would strike this
    // test's first transfers.
    kestrova::TcpClearFaults();
  }
  // The session goes first because it holds a raw pointer to Trace. Trace is declared after
  // Session and would be destroyed before it if the members were left to their own destruction
  // order.
  void TearDown() override {
    Session.reset();
    Server.reset();
    kestrova::TcpClearFaults();
    kestrova::TcpRecordChunks(false);
    kestrova::RemoteSecondMilliseconds = kestrova::DefaultRemoteSecondMilliseconds;
  }

  // A server with the script, and a fresh remote session pointed at it that collects its trace.
  void Start(std::vector<TStep> script, bool lan = true) {
    // Server is replaced before Session here, so a test that calls Start more than once resets
    // both itself, session first. Otherwise the old session would still be there while its server
    // is destroyed.
    Lan = lan;
    // The flag is the opposite of lan, like the compression flag of the scripted replies: outside
    // LAN mode both directions carry zlib payloads.
    Server = std::make_unique<TScriptedServer>(std::move(script), !lan);
    Session = std::make_unique<TDataSession>(false);
    Session->IsRemote = true;
    Session->IsLAN = lan;
    Session->RemotePort = Server->Port();
    // Twenty scaled seconds of 50 ms make a wait of 1000 ms. The delays of 1600 ms and the limit
    // of 1500 ms used further down are chosen around this figure.
    Session->RemoteTimeOut = 20;
    Session->RemoteTrace = true;
    // The callback takes an integer as its user data, so the address of Trace travels as intptr_t
    // and is cast back inside. Lines are appended and Start does not empty the vector, so a test
    // that loops and looks at single cases has to clear it.
    Session->SetTraceCallback(reinterpret_cast<intptr_t>(&Trace),
                              [](intptr_t lines, const std::string& line) {
                                reinterpret_cast<std::vector<std::string>*>(lines)->push_back(line);
                                return true;
                              });
  }

  // The requests the server saw, after it finished its script.
  std::vector<TReceivedRequest> Finish() {
    // The server's list of failures is read here and nowhere else. A test that leaves out both
    // Finish and Codes therefore does not look at mismatches the server noted.
    Server->Finish();
    EXPECT_EQ(Server->Failures(), std::vector<std::string>{});
    return Server->Requests();
  }

  // Goes through Finish, so it also checks the failures. Codes come in order of arrival over all
  // connections, which makes a reconnect visible as a 0 between the other requests.
  std::vector<uint16_t> Codes() {
    std::vector<uint16_t> codes;
    for (const TReceivedRequest& request : Finish()) codes.push_back(request.Code);
    return codes;
  }

  // Remembers the mode of the last Start.
  bool Lan = true;
  std::unique_ptr<TScriptedServer> Server;
  std::unique_ptr<TDataSession> Session;
  std::vector<std::string> Trace;
};

// ---------------------------------------------------------------------------------------------
// Framing, compression and chunks.

TEST_F(RemoteSessionTest, AnEmptyRequestIsTheBareHeaderInLanModeAndAnEmptyZlibStreamOutside) {
  for (const bool lan : {true, false}) {
    SCOPED_TRACE(lan ? "LAN" : "Internet");
    // The connect reply is scripted uncompressed in both modes, while the reply to request 9
    // follows the mode. Compression starts with the first request after the connection parameters.
    Start({AnswerChecked(82, ConnectItems(lan), {I32(5), I64(32700)}, false), Answer(9, {}, !lan)}, lan);
    Session->Connect();
    Session->DeleteAllPasswords();
    const std::vector<TReceivedRequest> requests = Finish();
    ASSERT_EQ(requests.size(), 2u);
    const std::vector<uint8_t>& raw = requests[1].Raw;
    if (lan) {
      // A header is 10 bytes: a 4-byte total, a 2-byte code and a 4-byte payload length. With no
      // items the total is 10 and the payload length is 0.
      EXPECT_EQ(raw, RawFrame(10, 9, 0, ""));
    } else {
      // The payload starts at offset 10. Even an empty zlib stream has its two header bytes there,
      // and 0x78 0xDA is the pair zlib writes for its default window at the best compression
      // level. The size check keeps the two index reads inside the vector.
      ASSERT_GT(raw.size(), 12u);
      EXPECT_EQ(raw[10], 0x78);
      EXPECT_EQ(raw[11], 0xDA);
      EXPECT_TRUE(requests[1].Items.empty());
    }
    // The connection parameters travel uncompressed in both modes.
    EXPECT_EQ(requests[0].Items, ConnectItems(lan));
    // The session takes its id from the first item of the connect reply.
    EXPECT_EQ(Session->RemoteSessionID, 5);
    Session.reset();
    Server.reset();
  }
}

TEST_F(RemoteSessionTest, LargeMessagesMoveIn64KiBChunksAndSurviveShortTransfers) {
  // The 14 bytes taken off are the 10-byte header and the 4-byte item length, so the whole message
  // is exactly 200000 bytes in each direction.
  const std::string big(200000 - 14, 'b');
  for (const bool shortTransfers : {false, true}) {
    SCOPED_TRACE(shortTransfers ? "short transfers" : "whole transfers");
    Start({ConnectReply(1), AnswerChecked(4, {big}, {big}, false)});
    Session->Connect();
    // Recording starts after Connect so that the small connect exchange does not appear in the
    // lists compared below.
    kestrova::TcpRecordChunks(true);
    if (shortTransfers) {
      // The second write moves only 100 bytes and the third read only 7, with no error code. The
      // session has to carry on from where the transfer stopped instead of taking a short count
      // for a whole chunk.
      kestrova::TcpInjectFault(TTcpFaultOperation::Write, 2, 0, 100);
      kestrova::TcpInjectFault(TTcpFaultOperation::Read, 3, 0, 7);
    }
    Session->SetRequestCode(REQUEST_GETTABLENAMES);
    Session->BeginPack();
    Session->Pack(big.data(), static_cast<int32_t>(big.size()));
    Session->EndPack();
    Session->SendReceive();
    // Three chunks of 65536 make 196608, and 3392 remain of the 200000 bytes. The list is the same
    // in both passes, so it shows the chunks asked for and not the pieces a shortened transfer was
    // split into.
    EXPECT_EQ(kestrova::TcpRecordedChunks(TTcpFaultOperation::Write),
              (std::vector<std::size_t>{65536, 65536, 65536, 3392}));
    // The 4-byte total is read on its own first, because it tells how much follows. The other
    // 199996 bytes then come as three full chunks and 3388.
    EXPECT_EQ(kestrova::TcpRecordedChunks(TTcpFaultOperation::Read),
              (std::vector<std::size_t>{4, 65536, 65536, 65536, 3388}));
    if (shortTransfers) {
      // Without this check the pass would also succeed if the fault had never been hit, and would
      // then prove nothing about short transfers.
      EXPECT_TRUE(kestrova::TcpFaultStruck(TTcpFaultOperation::Write));
      EXPECT_TRUE(kestrova::TcpFaultStruck(TTcpFaultOperation::Read));
    }
    std::string item(big.size(), '\0');
    EXPECT_EQ(Session->Unpack(item.data(), static_cast<int32_t>(item.size())),
              static_cast<int32_t>(big.size()));
    EXPECT_EQ(item, big);
    // The reply held one item. Once it is unpacked nothing remains, and a further unpack must
    // raise an error instead of reading past the end.
    EXPECT_EQ(Session->RemainingReplySize(), 0);
    EXPECT_EQ(RaisedCode([&] { Session->SkipUnpack(); }), QORVEX_UNCOMPRESS);
    Finish();
    kestrova::TcpRecordChunks(false);
    Session.reset();
    Server.reset();
  }
}

TEST_F(RemoteSessionTest, TheTraceNamesRequestsResultsAndTheAddressButNoItemBytes) {
  Start({ConnectReply(1), Answer(7, {}, false)});
  Session->Connect();
  Session->AddPassword(Password);
  Finish();
  // One line for the connection and then a send and a receive line for each of the two exchanges.
  ASSERT_EQ(Trace.size(), 5u);
  const std::string port = std::to_string(Session->RemotePort);
  EXPECT_EQ(Trace[0].rfind("Connection to port " + port + " at host 127.0.0.1 completed in ", 0), 0u)
      << Trace[0];
  EXPECT_EQ(Trace[1].rfind("Send request - Code: REQUEST_CONNECTPARAMS Size: ", 0), 0u) << Trace[1];
  // The size 30 is 10 bytes of header, 4 + 4 for the session id and 4 + 8 for the 64-bit version.
  EXPECT_EQ(Trace[2].rfind("Receive reply - Code: QORVEX_NONE Size: 30 Total Time: ", 0), 0u) << Trace[2];
  EXPECT_EQ(Trace[3].rfind("Send request - Code: REQUEST_ADDPASSWORD Size: 23 Total Time: ", 0), 0u)
      << Trace[3];
  // The length of the password request may be traced, its content may not. Every line is searched,
  // including those of the connect.
  for (const std::string& line : Trace) EXPECT_EQ(line.find(Password), std::string::npos) << line;
}

// ---------------------------------------------------------------------------------------------
// Bad replies: each ends in a clear error and a disconnect, takes no more memory than arrived,
// and the next request reconnects and works.

TStep Raw(int32_t expectCode, std::vector<uint8_t> bytes, TStepAction action = TStepAction::SendAndStall,
          int delayMs = 0) {
  TStep step;
  step.Action = action;
  step.ExpectCode = expectCode;
  step.Bytes = std::move(bytes);
  step.DelayMs = delayMs;
  return step;
}

TEST_F(RemoteSessionTest, BadRepliesEndInAClearErrorAndADisconnectAndTheSessionGoesOn) {
  // Two MiB of zeros shrink to very little on the wire but expand past the default cap of 1 MiB.
  // The cap therefore has to be applied to the expanded size as well as to the announced one.
  const std::string zeros(2 << 20, '\0');
  // The full frame is 18 bytes. Twelve of them are the whole header and two bytes of the item
  // length, so the total is known and the wait for the rest takes place inside a message.
  std::vector<uint8_t> halfFrame = Frame(0, {I32(7)}, false);
  halfFrame.resize(12);
  TStep closeAfterRead;
  closeAfterRead.Action = TStepAction::CloseAfterRead;
  closeAfterRead.ExpectCode = 9;
  struct TCase {
    const char* Name;
    bool Lan;
    TStep Bad;
    std::function<void(TDataSession&)> Operation;
    uint16_t Expected;
    // This value goes to MaxRemoteReplySize. Only the 200 MB case raises it, to 256 MiB, so that
    // its announced size passes the cap and the arriving bytes are what decides.
    int32_t Cap = 1 << 20;
    int MaxMilliseconds = 0;  // the error must come sooner (0: not checked)
  };
  // Request 9 is used for all the cases that lose the connection because the session does not send
  // it again. An up-time request would be repeated after a reconnect and would upset the order of
  // the script.
  const auto deleteAll = [](TDataSession& s) { s.DeleteAllPasswords(); };
  const auto upTime = [](TDataSession& s) { s.GetRemoteUpTime(); };
  const auto log = [](TDataSession& s) {
    TStringList list;
    s.GetRemoteLog(list);
  };
  const auto userNames = [](TDataSession& s) {
    TStringList list;
    s.GetRemoteUserNames(list);
  };
  // The cases fall into two groups. A frame that contradicts itself or does not arrive in full
  // gives QORVEX_REMOTECOMMLOST: a total of 14 has room for 4 payload bytes, so a payload length
  // of 1000 cannot be right. A frame that is sound but whose content cannot be unpacked gives
  // QORVEX_UNCOMPRESS, as when an 8-byte item meets the 4-byte up time, or a count of one billion
  // is followed by a single name.
  const TCase cases[] = {
      {"total below the header", true, Raw(9, RawFrame(6, 0, 0, "")), deleteAll, QORVEX_REMOTECOMMLOST},
      {"negative total", true, Raw(9, RawFrame(-20, 0, 0, "")), deleteAll, QORVEX_REMOTECOMMLOST},
      {"total beyond the cap", true, Raw(9, RawFrame(0x7FFFFFF0, 0, 10, "0123456789")), deleteAll,
       QORVEX_REMOTECOMMLOST},
      {"announced 200 MB, sent 1 KB", true,
       Raw(9, RawFrame(200 << 20, 0, (200 << 20) - 10, std::string(1000, 'x'))), deleteAll,
       QORVEX_REMOTECOMMLOST, 256 << 20},
      {"payload beyond the total", true, Raw(9, RawFrame(14, 0, 1000, I32(0))), deleteAll,
       QORVEX_REMOTECOMMLOST},
      {"payload short of the total", true, Raw(9, RawFrame(18, 0, 4, I32(0) + I32(0))), deleteAll,
       QORVEX_REMOTECOMMLOST},
      {"close in the middle", true, Raw(9, halfFrame), deleteAll, QORVEX_REMOTECOMMLOST},
      {"stall in the middle", true, Raw(9, halfFrame, TStepAction::SendAndStall, 1600), deleteAll,
       QORVEX_REMOTECOMMLOST, 1 << 20, 1500},
      {"close without a reply", true, closeAfterRead, deleteAll, QORVEX_REMOTECOMMLOST},
      {"payload that is no zlib stream", false, Raw(9, RawFrame(14, 0, 4, "junk")), deleteAll,
       QORVEX_UNCOMPRESS},
      {"payload that expands past the cap", false, Raw(9, Frame(0, {zeros}, true)), deleteAll,
       QORVEX_UNCOMPRESS},
      {"negative item length", true, Raw(106, RawFrame(14, 0, 4, I32(-1)), TStepAction::Reply), upTime,
       QORVEX_UNCOMPRESS},
      {"item past the end", true, Raw(106, RawFrame(17, 0, 7, I32(4) + "abc"), TStepAction::Reply), upTime,
       QORVEX_UNCOMPRESS},
      {"item beyond the destination", true, Answer(106, {I64(1)}, false), upTime, QORVEX_UNCOMPRESS},
      {"count beyond the reply", true, Answer(87, {I32(1000000000), "one"}, false), userNames,
       QORVEX_UNCOMPRESS},
      {"text longer than a short string", true, Answer(87, {I32(1), std::string(256, 't')}, false), userNames,
       QORVEX_UNCOMPRESS},
      {"log longer than its text", true, Answer(103, {I32(1 << 30), "short"}, false), log, QORVEX_UNCOMPRESS},
      {"server error without its contexts", true, Answer(9, {"user"}, false, QORVEX_REMOTENOTADMIN),
       deleteAll, QORVEX_UNCOMPRESS},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // After the bad reply the script expects a reconnect for session 3 and then request 9. Up
    // time, log and user names may normally be repeated, but content that cannot be unpacked must
    // not cause that: a repeated request would arrive where the script expects the 9.
    Start({ConnectReply(3), c.Bad, AnswerChecked(0, ReconnectItems(3, c.Lan), {}, false),
           Answer(9, {}, !c.Lan)},
          c.Lan);
    // The cap is set before Connect, so it already applies to the connect reply.
    Session->MaxRemoteReplySize = c.Cap;
    Session->Connect();
    const auto start = std::chrono::steady_clock::now();
    std::string message;
    try {
      c.Operation(*Session);
      ADD_FAILURE() << "nothing raised";
    } catch (const EQORVEXEngineError& error) {
      EXPECT_EQ(error.ErrorCode, c.Expected);
      message = error.Message();
    }
    // A lost connection is said of the server the session was told of.
    if (c.Expected == QORVEX_REMOTECOMMLOST) {
      EXPECT_NE(message.find("The connection to the database server at '127.0.0.1' has been lost"),
                std::string::npos)
          << message;
    }
    if (c.MaxMilliseconds > 0) {
      // The silence inside the message ends it, not the server's close afterwards.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.MaxMilliseconds));
    }
    EXPECT_FALSE(Session->Connected);
    // Memory follows what arrived, never what was announced.
    EXPECT_LT(Session->ReceiveBuffer.capacity(), std::size_t{1} << 20);
    // No explicit Connect is made. The request itself has to notice the missing connection,
    // reconnect with the kept session id and then go out, which makes the second connection
    // counted below.
    Session->DeleteAllPasswords();
    EXPECT_TRUE(Session->Connected);
    EXPECT_EQ(Server->Connections(), 2);
    Finish();
    Session.reset();
    Server.reset();
  }
}

// The code of the engine error the body raised, 0 for none, and -1 for anything else that
// escaped it: a caller of the session must only ever see the engine's errors.
int CaughtCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const EQORVEXEngineError& error) {
    return error.ErrorCode;
  } catch (...) {
    return -1;
  }
  return 0;
}

TEST_F(RemoteSessionTest, ACompressedSessionKeepsItsStreamsOverHundredsOfRequests) {
  constexpr int Requests = 300;
  std::vector<TStep> script{ConnectReply(3)};
  for (int i = 0; i < Requests; ++i) {
    // Now and then a reply large enough to need more than the stream's first output room.
    std::vector<std::string> items{I32(i)};
    // This picks i = 7, 57, 107, 157, 207 and 257. For 107 and 257 the remainder by 3 is 2, so
    // they answer request 9 and drop the items, which leaves four large replies. The up-time call
    // does not use the extra item, and it must not leak into the next reply.
    if (i % 50 == 7) items.push_back(std::string(100000 + i, static_cast<char>('a' + i % 26)));
    // Every third request is a 9 with an empty reply and the others are up-time requests. Empty,
    // small and large replies thus pass through the same session in turn.
    script.push_back(i % 3 == 2 ? Answer(9, {}, true) : AnswerChecked(106, {}, items, true));
  }
  Start(std::move(script), false);
  Session->Connect();
  for (int i = 0; i < Requests; ++i) {
    if (i % 3 == 2) {
      ASSERT_EQ(CaughtCode([&] { Session->DeleteAllPasswords(); }), 0) << i;
    } else {
      int32_t upTime = -1;
      // The assertion stops at the first failure, since every later reply would be out of step
      // with its request anyway.
      ASSERT_EQ(CaughtCode([&] { upTime = Session->GetRemoteUpTime(); }), 0) << i;
      EXPECT_EQ(upTime, i);
    }
  }
  const std::vector<TReceivedRequest> requests = Finish();
  // The extra request is the connect at index 0, so loop index i of the client is found at i + 1
  // here.
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(Requests + 1));
  // Every request is a whole zlib stream of its own at level 9, whatever came before it.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    ASSERT_GT(requests[i].Raw.size(), 12u);
    EXPECT_EQ(requests[i].Raw[10], 0x78);
    EXPECT_EQ(requests[i].Raw[11], 0xDA);
    // Index 1 holds the first up-time request and index 3 the first request 9. Each later request
    // must match the first of its kind byte for byte. A compressor that carried history over from
    // earlier messages would give different bytes.
    EXPECT_EQ(requests[i].Raw, requests[(i - 1) % 3 == 2 ? 3 : 1].Raw) << i;
  }
  EXPECT_EQ(Server->Connections(), 1);
}

TEST_F(RemoteSessionTest, AServerThatDropsTheConnectionMidReplyEndsInTheLostConnectionError) {
  const std::vector<uint8_t> whole = Frame(0, {I32(1), std::string(5000, 'x')}, true);
  struct TCase {
    const char* name;
    // With a 4-byte total and a 10-byte header, 2 stops in the total, 7 in the payload length and
    // 14 four bytes into the zlib stream. The last case lacks just one byte, so a session that
    // accepted a nearly complete message would be caught.
    std::size_t cut;  // bytes of the compressed reply sent before the server goes
  };
  const TCase cases[] = {{"inside the length", 2}, {"inside the header", 7}, {"inside the stream", 14},
                         {"one byte short", whole.size() - 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TStep cut;
    cut.Action = TStepAction::SendAndStall;
    cut.ExpectCode = 9;
    cut.Bytes.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.cut));
    // A request that changes something is not sent again: the caller learns of the loss.
    Start({ConnectReply(6), Answer(106, {I32(5)}, true), cut}, false);
    Session->Connect();
    EXPECT_EQ(Session->GetRemoteUpTime(), 5);
    EXPECT_EQ(CaughtCode([&] { Session->DeleteAllPasswords(); }), QORVEX_REMOTECOMMLOST);
    EXPECT_FALSE(Session->Connected);
    // There is no 0 after the 9, so the session did not even try to reconnect on its own after the
    // loss.
    EXPECT_EQ(Codes(), (std::vector<uint16_t>{82, 106, 9}));
    Session.reset();
    Server.reset();
  }
  // A request that may go again goes once more over a new connection; a second cut ends it.
  TStep cut;
  cut.Action = TStepAction::SendAndStall;
  cut.ExpectCode = 106;
  cut.Bytes.assign(whole.begin(), whole.begin() + 20);
  // Both up-time replies are cut after 20 bytes. The script has no further steps, so a third
  // attempt would find nothing to answer it.
  Start({ConnectReply(6), cut, ReconnectReply(), cut}, false);
  Session->Connect();
  EXPECT_EQ(CaughtCode([&] { Session->GetRemoteUpTime(); }), QORVEX_REMOTECOMMLOST);
  EXPECT_EQ(Codes(), (std::vector<uint16_t>{82, 106, 0, 106}));
  EXPECT_EQ(Server->Connections(), 2);
}

TEST_F(RemoteSessionTest, BetweenMessagesALiveServerMayTakeLongerThanTheTimeOut) {
  TStep slow = Answer(106, {I32(99)}, false);
  // The 1000 ms limit holds once a message has begun. Before its first byte the server may still
  // be working, so a reply that starts after 1600 ms must be accepted on the same connection.
  slow.DelayMs = 1600;  // longer than the wait inside a message
  Start({ConnectReply(1), slow});
  Session->Connect();
  EXPECT_EQ(Session->GetRemoteUpTime(), 99);
  EXPECT_EQ(Server->Connections(), 1);
}

// ---------------------------------------------------------------------------------------------
// Reconnecting.

TEST_F(RemoteSessionTest, ALostReplyOfARequestThatChangesNothingIsAskedAgainByteForByte) {
  // The server reads the request and closes without answering. The client cannot know whether the
  // request was carried out, which does not matter for one that just reads.
  TStep lost;
  lost.Action = TStepAction::CloseAfterRead;
  lost.ExpectCode = 106;
  Start({ConnectReply(41), lost, AnswerChecked(0, ReconnectItems(41, false), {}, false),
         Answer(106, {I32(77)}, true)},
        false);
  Session->Connect();
  EXPECT_EQ(Session->GetRemoteUpTime(), 77);
  const std::vector<TReceivedRequest> requests = Finish();
  ASSERT_EQ(requests.size(), 4u);
  // The second copy must be the same bytes, so the packed request has to survive the reconnect
  // exchange that is sent and received in between.
  EXPECT_EQ(requests[1].Raw, requests[3].Raw);
  EXPECT_EQ(requests[3].Connection, 2);
  // The reconnect reply carries no items, so the id has to be kept from the first connect.
  EXPECT_EQ(Session->RemoteSessionID, 41);
}

TEST_F(RemoteSessionTest, ALostReplyOfARequestThatChangesSomethingIsNotSentAgain) {
  TStep lost;
  lost.Action = TStepAction::CloseAfterRead;
  lost.ExpectCode = 9;
  // Request 9 may already have taken effect when the connection goes, so repeating it could apply
  // the change twice. The script ends here and leaves no step for a repeat.
  Start({ConnectReply(1), lost});
  Session->Connect();
  EXPECT_EQ(RaisedCode([&] { Session->DeleteAllPasswords(); }), QORVEX_REMOTECOMMLOST);
  EXPECT_EQ(Codes(), (std::vector<uint16_t>{82, 9}));
  EXPECT_EQ(Server->Connections(), 1);
}

TEST_F(RemoteSessionTest, ARequestThatNeverLeftIsSentAgainOverANewConnection) {
  Start({ConnectReply(8), ReconnectReply(), Answer(9, {}, false)});
  Session->Connect();
  // The fault is set after Connect, so the first write it counts is that of request 9. Nothing was
  // sent, so even a request that changes something may go out again.
  kestrova::TcpInjectFault(TTcpFaultOperation::Write, 1, EPIPE);
  Session->DeleteAllPasswords();
  EXPECT_EQ(Codes(), (std::vector<uint16_t>{82, 0, 9}));
  EXPECT_EQ(Server->Connections(), 2);
}

TEST_F(RemoteSessionTest, AnIdleConnectionTheServerClosedIsReopenedBeforeSending) {
  TStep drop;
  drop.Action = TStepAction::CloseIdle;
  Start({ConnectReply(8), drop, ReconnectReply(), Answer(12, {}, false)});
  Session->Connect();
  // Step 1 is the connect and step 2 the server's close. The short sleep afterwards gives the
  // close time to reach the client's socket before the next request looks at it.
  Server->WaitForSteps(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  TDataDirectory directory(Session.get());
  // The handle is set by hand to avoid an open request in the script. The commit that follows may
  // not be repeated, so the closed connection has to be noticed before sending: a commit lost
  // after sending would end in an error.
  directory.RemoteHandle = 3;
  directory.CommitTransaction(true, false, false);
  EXPECT_EQ(Codes(), (std::vector<uint16_t>{82, 0, 12}));
}

TEST_F(RemoteSessionTest, OneReconnectPerRequestAndAFailedReconnectGives11280) {
  TStep lost;
  lost.Action = TStepAction::CloseAfterRead;
  lost.ExpectCode = 106;
  Start({ConnectReply(1), lost, ReconnectReply(), lost});
  Session->Connect();
  EXPECT_EQ(RaisedCode([&] { Session->GetRemoteUpTime(); }), QORVEX_REMOTECOMMLOST);
  // One reconnect is allowed for each request. The second loss ends the call even though up time
  // may be repeated, so a server that keeps closing cannot hold the caller in a loop.
  EXPECT_EQ(Codes(), (std::vector<uint16_t>{82, 106, 0, 106}));
  EXPECT_EQ(Server->Connections(), 2);

  // The session is disconnected by now, so the next request has to connect first. The fault
  // refuses that attempt, and the error is then the one for a failed connect and not the one for a
  // lost connection.
  kestrova::TcpInjectFault(TTcpFaultOperation::Connect, 1, ECONNREFUSED);
  EXPECT_EQ(RaisedCode([&] { Session->GetRemoteUpTime(); }), QORVEX_REMOTECONNECT);
  EXPECT_EQ(GetErrorContext(0), "127.0.0.1");
  // Context 8 carries the operating system's error number as text, next to the address in context
  // 0.
  EXPECT_EQ(std::stoi(GetErrorContext(8)), ECONNREFUSED);
  EXPECT_FALSE(Session->Connected);
}

TEST_F(RemoteSessionTest, AReconnectRefusedByTheServerRaisesItsCode) {
  Start({ConnectReply(1), ReconnectReply(QORVEX_REMOTEMAXCONNECT)});
  Session->Connect();
  // Dropping the connection by hand makes the next request start with a reconnect, which the
  // server turns down. The caller must see the server's own code, and request 9 must not follow.
  Session->Disconnect();
  EXPECT_EQ(RaisedCode([&] { Session->DeleteAllPasswords(); }), QORVEX_REMOTEMAXCONNECT);
  EXPECT_FALSE(Session->Connected);
}

TEST_F(RemoteSessionTest, AServerThatCannotBeReachedGives11280WithItsLocation) {
  Start({});
  // The port is replaced after Start, so the scripted server is never contacted.
  Session->RemotePort = ClosedLoopbackPort();
  // Setting the property must go through the same connecting code and raise the same error as
  // calling Connect.
  EXPECT_EQ(RaisedCode([&] { Session->SetConnected(true); }), QORVEX_REMOTECONNECT);
  EXPECT_EQ(GetErrorContext(0), "127.0.0.1");
  EXPECT_FALSE(Session->Connected);
  Session->RemoteHost = "localhost";
  // The port is now given as service text along with a host name. The error must name the host the
  // caller set and not the address it resolves to.
  Session->RemoteService = std::to_string(Session->RemotePort);
  EXPECT_EQ(RaisedCode([&] { Session->Connect(); }), QORVEX_REMOTECONNECT);
  EXPECT_EQ(GetErrorContext(0), "localhost");
}

// ---------------------------------------------------------------------------------------------
// Connect and login.

TEST_F(RemoteSessionTest, AServerWithoutAVersionCountsAs303AndGetsNoLockProtocol) {
  // In wire order these are buffer flush, strict change detection, lock retries, lock wait and
  // progress steps. The newer layout differs by one byte for the lock protocol, placed before the
  // steps.
  const std::vector<std::string> without{Byte(1), Byte(0), Byte(15), U16(100), U16(20)};
  const std::vector<std::string> with{Byte(1), Byte(0), Byte(15), U16(100), Byte(1), U16(20)};
  // The connect reply of this server has no version item. The session must take that for 3.03
  // instead of failing on the missing item.
  Start({ConnectReply(6, 0, false), AnswerChecked(3, without, {}, false)});
  Session->Connect();
  EXPECT_EQ(Session->GetRemoteEngineVersion(), "3.03");
  // The fields are set directly instead of through the setters, so that the explicit
  // SetSessionParams call sends the one settings request in the script.
  Session->ForceBufferFlush = true;
  Session->LockProtocol = TDataSession::OptimisticLocking;
  Session->SetSessionParams();
  Finish();
  Session.reset();
  Server.reset();

  Start({ConnectReply(6, 31000), AnswerChecked(3, with, {}, false)});
  Session->Connect();
  // The number 31000 reads as 3 times 10000 plus 10 times 100, hence 3.10.
  EXPECT_EQ(Session->GetRemoteEngineVersion(), "3.10");
  Session->ForceBufferFlush = true;
  Session->LockProtocol = TDataSession::OptimisticLocking;
  Session->SetSessionParams();
  Finish();
}

TEST_F(RemoteSessionTest, RefusedConnectionsRaiseTheServersCodeAndDisconnect) {
  for (const uint16_t code :
       {QORVEX_REMOTENOLOGIN, QORVEX_REMOTEMAXCONNECT, QORVEX_REMOTEADDRESSBLOCK, QORVEX_REMOTEVERSION}) {
    SCOPED_TRACE(code);
    Start({Answer(82, ErrorContexts("", "", "", "", "", ""), false, code)});
    // The code comes back as the result of the connect request itself. The server's texts are all
    // empty, so the address in context 0 is supplied by the client.
    EXPECT_EQ(RaisedCode([&] { Session->Connect(); }), code);
    EXPECT_EQ(GetErrorContext(0), "127.0.0.1");
    EXPECT_FALSE(Session->Connected);
    // The flag has to be taken back on the error path too, or a session whose connect failed would
    // go on looking as if it were still connecting.
    EXPECT_FALSE(Session->IsConnecting);
    Finish();
    Session.reset();
    Server.reset();
  }
}

// What the login callback answers, and how often it was asked. The default password is the right
// one, so a case with a wrong preset succeeds on its second try if the server accepts it.
struct TLoginScript {
  int Calls = 0;
  bool Accept = true;
  std::string User = "organiser";
  std::string Pass = Password;
};

// The callback overwrites both strings on every call, including preset values. Returning false
// declines the login, which the session turns into a silent EAbort.
bool LoginCallback(intptr_t userData, std::string& user, std::string& password) {
  auto& script = *reinterpret_cast<TLoginScript*>(userData);
  ++script.Calls;
  user = script.User;
  password = script.Pass;
  return script.Accept;
}

TEST_F(RemoteSessionTest, LoginCases) {
  const auto refuse = [](const std::string& user, const std::string& password) {
    // The refusal puts the user name into the server's first context. The check on context 1
    // further down expects it to be empty, so the session must not pass that name on with the
    // error.
    return AnswerChecked(1, {user, password}, ErrorContexts(user, "", "", "", "", ""), false,
                         QORVEX_REMOTEINVLOGIN);
  };
  const auto accept = [](const std::string& user, const std::string& password) {
    return AnswerChecked(1, {user, password}, {}, false);
  };
  struct TCase {
    const char* Name;
    std::string PresetUser, PresetPassword;
    bool WithCallback;
    bool CallbackAccepts;
    std::vector<TStep> Steps;  // after the connect
    uint16_t Expected;         // 0: logged in; 1: silent abort
    int ExpectedCalls;
  };
  // A preset user is tried first without asking the callback. After a refusal the callback is
  // asked, up to three attempts in all, so three refusals mean two calls. With nothing preset the
  // callback is asked at once, and without a callback the login fails without sending anything. A
  // refusal for another reason than a wrong login ends the attempt immediately, even with a
  // callback at hand.
  const TCase cases[] = {
      {"preset and accepted", "organiser", Password, true, true, {accept("organiser", Password)}, 0, 0},
      {"preset wrong, callback right",
       "organiser",
       "wrong",
       true,
       true,
       {refuse("organiser", "wrong"), accept("organiser", Password)},
       0,
       1},
      {"three refusals",
       "organiser",
       "wrong",
       true,
       true,
       {refuse("organiser", "wrong"), refuse("organiser", Password), refuse("organiser", Password)},
       QORVEX_REMOTEINVLOGIN,
       2},
      {"callback declines", "", "", true, false, {}, 1, 1},
      {"no callback, preset refused",
       "organiser",
       "wrong",
       false,
       false,
       {refuse("organiser", "wrong")},
       QORVEX_REMOTEINVLOGIN,
       0},
      {"no callback, nothing preset", "", "", false, false, {}, QORVEX_REMOTEINVLOGIN, 0},
      {"other refusal",
       "organiser",
       Password,
       true,
       true,
       {AnswerChecked(1, {"organiser", Password}, ErrorContexts("", "", "", "", "", ""), false,
                      QORVEX_REMOTENOTAUTH)},
       QORVEX_REMOTENOTAUTH,
       0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TStep> script{ConnectReply(2)};
    script.insert(script.end(), c.Steps.begin(), c.Steps.end());
    Start(script);
    // The session keeps this object's address as user data, so the object has to live until the
    // Session.reset at the end of the pass.
    TLoginScript login;
    login.Accept = c.CallbackAccepts;
    if (c.WithCallback) Session->SetLoginCallback(reinterpret_cast<intptr_t>(&login), LoginCallback);
    Session->RemoteUser = c.PresetUser;
    Session->RemotePassword = c.PresetPassword;
    Session->Connect();
    std::string errorText;
    bool aborted = false;
    uint16_t raised = 0;
    try {
      Session->Login();
    } catch (const EQORVEXEngineError& error) {
      raised = error.ErrorCode;
      errorText = error.what();
      // Message and contexts are joined into one string so that a single search covers every place
      // where a password could show up.
      for (int item = 0; item <= 6; ++item) errorText += "|" + GetErrorContext(item);
      if (raised == QORVEX_REMOTEINVLOGIN) {
        EXPECT_EQ(GetErrorContext(1), "");
      }
    } catch (const EAbort&) {
      aborted = true;
    }
    EXPECT_EQ(login.Calls, c.ExpectedCalls);
    if (c.Expected == 0) {
      EXPECT_EQ(raised, 0);
      EXPECT_TRUE(Session->LoggedIn);
      EXPECT_TRUE(Session->Connected);
    } else if (c.Expected == 1) {
      EXPECT_TRUE(aborted);
      EXPECT_FALSE(Session->Connected);
    } else {
      EXPECT_EQ(raised, c.Expected);
      EXPECT_FALSE(Session->LoggedIn);
      EXPECT_FALSE(Session->Connected);
    }
    // Both the right and the wrong password are looked for, since a refused one may be just a
    // typing slip away from the real one.
    EXPECT_EQ(errorText.find(Password), std::string::npos) << errorText;
    EXPECT_EQ(errorText.find("wrong"), std::string::npos) << errorText;
    for (const std::string& line : Trace) EXPECT_EQ(line.find(Password), std::string::npos) << line;
    Finish();
    Session.reset();
    Server.reset();
    // The lines are cleared so that a failure in the next case shows its own trace and not that of
    // earlier ones.
    Trace.clear();
  }
}

TEST_F(RemoteSessionTest, LogoutSendsWithoutWaitingAndSendsOnceMoreAfterAFailedWrite) {
  for (const bool failFirst : {false, true}) {
    SCOPED_TRACE(failFirst ? "failed write" : "plain");
    TStep logout;
    // The server closes without replying. If Logout waited for an answer, it would meet a lost
    // connection here.
    logout.Action = TStepAction::CloseAfterRead;
    logout.ExpectCode = 2;
    std::vector<TStep> script{ConnectReply(4)};
    if (failFirst) script.push_back(ReconnectReply());
    script.push_back(logout);
    Start(script);
    Session->Connect();
    // The flag is set by hand to spare a login exchange in the script.
    Session->LoggedIn = true;
    // The logout never left, so the session reconnects and sends it once more, though it is about
    // to disconnect anyway.
    if (failFirst) kestrova::TcpInjectFault(TTcpFaultOperation::Write, 1, ECONNRESET);
    Session->Logout();
    EXPECT_FALSE(Session->LoggedIn);
    EXPECT_FALSE(Session->Connected);
    EXPECT_EQ(Codes().back(), 2);
    Session.reset();
    Server.reset();
  }
}

// ---------------------------------------------------------------------------------------------
// Settings and passwords.

TEST_F(RemoteSessionTest, ALoggedInSessionResendsItsSettingsOnlyAfterAChange) {
  // Every settings request carries the full set, not just the changed value. The arguments stand
  // in wire order, so each scripted line below differs from the one before it in a single place.
  const auto settings = [](uint8_t flush, uint8_t strict, uint8_t retries, uint16_t wait, uint8_t protocol,
                           uint16_t steps) {
    return std::vector<std::string>{Byte(flush), Byte(strict),   Byte(retries),
                                    U16(wait),   Byte(protocol), U16(steps)};
  };
  Start({ConnectReply(1), AnswerChecked(3, settings(1, 0, 15, 100, 0, 20), {}, false),
         AnswerChecked(3, settings(1, 1, 15, 100, 0, 20), {}, false),
         AnswerChecked(3, settings(1, 1, 3, 100, 0, 20), {}, false),
         AnswerChecked(3, settings(1, 1, 3, 250, 0, 20), {}, false),
         AnswerChecked(3, settings(1, 1, 3, 250, 0, 4), {}, false),
         AnswerChecked(3, settings(1, 1, 3, 250, 1, 4), {}, false)});
  Session->Connect();
  Session->LoggedIn = true;
  // Eight setter calls follow but only six requests are scripted. The repeated flush and the
  // repeated wait of 250 change nothing, so they must not be sent.
  Session->SetForceBufferFlush(true);
  Session->SetForceBufferFlush(true);
  Session->SetStrictChangeDetection(true);
  Session->SetLockRetries(3);
  Session->SetLockWait(250);
  Session->SetLockWait(250);
  Session->SetProgress(4);
  Session->SetLockProtocol(TDataSession::OptimisticLocking);
  EXPECT_EQ(Codes(), (std::vector<uint16_t>{82, 3, 3, 3, 3, 3, 3}));
}

TEST_F(RemoteSessionTest, PasswordRequestsCarryThePasswordButNoErrorKeepsIt) {
  // The scripted server puts the password into its error texts, once inside a sentence and once as
  // a whole context. The client must remove it before it raises the error.
  Start({AnswerChecked(82, ConnectItems(false), {I32(1)}, false), AnswerChecked(7, {Password}, {}, true),
         AnswerChecked(8, {Password},
                       ErrorContexts("", "", "", "", "", std::string("bad password ") + Password), true,
                       QORVEX_INVALIDPASSWORD),
         AnswerChecked(119, {"judge", Password}, ErrorContexts("judge", "", "", "", "", Password), true,
                       QORVEX_REMOTEINVUSER),
         AnswerChecked(9, {}, ErrorContexts("", "", "", "", "", "no rights"), true, QORVEX_REMOTENOTADMIN)},
        false);
  Session->Connect();
  Session->AddPassword(Password);
  // The password belongs to the server's session, so the client does not add it to its local list.
  EXPECT_TRUE(Session->Passwords.empty());
  for (const auto& operation :
       std::vector<std::function<void()>>{[&] { Session->DeletePassword(Password); },
                                          [&] { Session->ModifyRemoteUserPassword("judge", Password); }}) {
    try {
      operation();
      ADD_FAILURE() << "no error";
    } catch (const EQORVEXEngineError& error) {
      EXPECT_EQ(std::string(error.what()).find(Password), std::string::npos) << error.what();
      for (int item = 0; item <= 6; ++item)
        EXPECT_EQ(GetErrorContext(item).find(Password), std::string::npos);
    }
  }
  // The user name came in the same reply as the password and is still there: the password is taken
  // out and the rest of the context is kept.
  EXPECT_EQ(GetErrorContext(1), "judge");
  // Other texts of a server's error arrive as they are.
  EXPECT_EQ(RaisedCode([&] { Session->DeleteAllPasswords(); }), QORVEX_REMOTENOTADMIN);
  // This request carried no password, so there is nothing to remove and the text must come through
  // unchanged.
  EXPECT_EQ(GetErrorContext(6), "no rights");
  // A refusal by the server is a complete reply, so it leaves the connection open, unlike a lost
  // or unreadable one.
  EXPECT_TRUE(Session->Connected);
  Finish();
}

// ---------------------------------------------------------------------------------------------
// Databases of the server: the remote branches of the database object.

TEST_F(RemoteSessionTest, DatabasesListTestAndTransactEndToEnd) {
  // The server hands out this handle in its reply to the open request. Every later request on the
  // database must begin with it, which the script checks step by step.
  const std::string handle = I32(12);
  Start({ConnectReply(1), AnswerChecked(5, {"POOL"}, {handle}, false),
         AnswerChecked(4, {handle}, {I32(2), "Teams", "Players"}, false),
         AnswerChecked(46, {handle, "Teams", Byte(0)}, {Byte(1)}, false),
         AnswerChecked(11, {handle}, {}, false), AnswerChecked(12, {handle, Byte(1), Byte(0)}, {}, false),
         AnswerChecked(13, {handle}, {}, false), AnswerChecked(6, {handle}, {}, false)});
  Session->Connect();
  // The session owns the directory object. It is given back through CloseDataDirectory, which
  // sends request 6 with the handle.
  TDataDirectory* directory = Session->OpenDataDirectory("POOL", "", false);
  EXPECT_EQ(directory->RemoteHandle, 12);
  TStringList tables;
  directory->ListTableNames(tables);
  EXPECT_EQ(Names(tables), (std::vector<std::string>{"Teams", "Players"}));
  EXPECT_TRUE(directory->DataTableExists("Teams", false));
  directory->StartTransaction(false);
  directory->CommitTransaction(true, false, false);
  directory->RollbackTransaction(false);
  // After this call the pointer must not be used, so the test asks the session and not the
  // directory whether anything is still open.
  Session->CloseDataDirectory(directory, false);
  EXPECT_FALSE(Session->GetHasOpenDirectories());
  Finish();
}

// ---------------------------------------------------------------------------------------------
// Administration: code, items sent, reply items, results and version gates.

TEST_F(RemoteSessionTest, AdministrationRequests) {
  struct TCase {
    const char* Name;
    // The version the server reports in its connect reply: 32700 stands for 3.27, 31100 for 3.11
    // and 30800 for 3.08. It decides which requests and reply items the client counts on.
    int64_t ServerVersion;
    int32_t Code;  // -1: nothing is sent
    std::vector<std::string> Sent;
    std::vector<std::string> Reply;
    std::function<void(TDataSession&)> Check;
  };
  // Sent and Reply list the items in wire order. To cover another request, add its code, the exact
  // items and a check of the values that come back; the loop below does the rest.
  const TCase cases[] = {
      {"user names",
       32700,
       87,
       {},
       {I32(2), "ann", "bob"},
       [](TDataSession& s) {
         TStringList list;
         // The entry put in beforehand shows that the list is replaced and not appended to.
         list.Add("stale");
         s.GetRemoteUserNames(list);
         EXPECT_EQ(Names(list), (std::vector<std::string>{"ann", "bob"}));
       }},
      {"user",
       32700,
       91,
       {"ann"},
       {"Ann A.", "desc", Byte(1)},
       [](TDataSession& s) {
         std::string a, b;
         bool flag = false;
         s.GetRemoteUser("ann", a, b, flag);
         EXPECT_EQ(a, "Ann A.");
         EXPECT_EQ(b, "desc");
         EXPECT_TRUE(flag);
       }},
      {"add user",
       32700,
       88,
       {"ann", "t1", "t2", Byte(1)},
       {},
       [](TDataSession& s) { s.AddRemoteUser("ann", "t1", "t2", true); }},
      {"modify user",
       32700,
       89,
       {"ann", "t1", "t2", Byte(0)},
       {},
       [](TDataSession& s) { s.ModifyRemoteUser("ann", "t1", "t2", false); }},
      {"user password",
       32700,
       119,
       {"ann", "pw"},
       {},
       [](TDataSession& s) { s.ModifyRemoteUserPassword("ann", "pw"); }},
      {"delete user", 32700, 90, {"ann"}, {}, [](TDataSession& s) { s.DeleteRemoteUser("ann"); }},
      {"database names",
       32700,
       10,
       {},
       {I32(1), "POOL"},
       [](TDataSession& s) {
         TStringList list;
         s.GetRemoteDatabaseNames(list);
         EXPECT_EQ(Names(list), (std::vector<std::string>{"POOL"}));
       }},
      {"database",
       32700,
       95,
       {"POOL"},
       {"/data/pool", "the pool"},
       [](TDataSession& s) {
         std::string a, b;
         s.GetRemoteDatabase("POOL", a, b);
         EXPECT_EQ(a, "/data/pool");
         EXPECT_EQ(b, "the pool");
       }},
      {"add database",
       32700,
       92,
       {"POOL", "a", "b"},
       {},
       [](TDataSession& s) { s.AddRemoteDatabase("POOL", "a", "b"); }},
      {"modify database",
       32700,
       93,
       {"POOL", "a", "b"},
       {},
       [](TDataSession& s) { s.ModifyRemoteDatabase("POOL", "a", "b"); }},
      {"delete database", 32700, 94, {"POOL"}, {}, [](TDataSession& s) { s.DeleteRemoteDatabase("POOL"); }},
      {"database users",
       32700,
       96,
       {"POOL"},
       {I32(0)},
       [](TDataSession& s) {
         TStringList list;
         // With a count of 0 there is no name to add, but the old entry must still go.
         list.Add("stale");
         s.GetRemoteDatabaseUserNames("POOL", list);
         EXPECT_EQ(list.Count(), 0);
       }},
      {"database user",
       32700,
       100,
       {"POOL", "ann"},
       {Byte(0x7F)},
       [](TDataSession& s) {
         uint8_t rights = 0;
         s.GetRemoteDatabaseUser("POOL", "ann", rights);
         EXPECT_EQ(rights, 0x7F);
       }},
      {"add database user",
       32700,
       97,
       {"POOL", "ann", Byte(3)},
       {},
       [](TDataSession& s) { s.AddRemoteDatabaseUser("POOL", "ann", 3); }},
      {"modify database user",
       32700,
       98,
       {"POOL", "ann", Byte(1)},
       {},
       [](TDataSession& s) { s.ModifyRemoteDatabaseUser("POOL", "ann", 1); }},
      {"delete database user",
       32700,
       99,
       {"POOL", "ann"},
       {},
       [](TDataSession& s) { s.DeleteRemoteDatabaseUser("POOL", "ann"); }},
      {"config",
       32700,
       102,
       {},
       {Byte(1), U16(1), U16(2), U16(3), U16(4), U16(5), "text", I32(1), "a", I32(2), "b", "c"},
       [](TDataSession& s) {
         bool flag = false;
         uint16_t v[5] = {};
         std::string text;
         TStringList first, second;
         s.GetRemoteConfig(flag, v[0], v[1], v[2], v[3], v[4], text, first, second);
         EXPECT_TRUE(flag);
         // Each 16-bit value is weighted by its position, 1 + 20 + 300 + 4000 + 50000 = 54321, so
         // two swapped values would give another sum.
         EXPECT_EQ(v[0] + v[1] * 10 + v[2] * 100 + v[3] * 1000 + v[4] * 10000, 54321);
         EXPECT_EQ(text, "text");
         EXPECT_EQ(Names(first), (std::vector<std::string>{"a"}));
         EXPECT_EQ(Names(second), (std::vector<std::string>{"b", "c"}));
       }},
      {"modify config",
       32700,
       101,
       {Byte(0), U16(9), U16(8), U16(7), U16(6), U16(5), "t", I32(1), "x", I32(0)},
       {},
       [](TDataSession& s) {
         // The second list stays empty and must still be sent as a count of 0, or the server could
         // not tell where the items end.
         TStringList first, second;
         first.Add("x");
         s.ModifyRemoteConfig(false, 9, 8, 7, 6, 5, "t", first, second);
       }},
      {"log",
       32700,
       103,
       {},
       {I32(10), "one\r\ntwo\r\n"},
       [](TDataSession& s) {
         TStringList log;
         s.GetRemoteLog(log);
         // The length of 10 counts both line ends, 3 + 2 + 3 + 2. The final line end closes the
         // second line and must not produce an empty third one.
         EXPECT_EQ(Names(log), (std::vector<std::string>{"one", "two"}));
       }},
      {"start", 32700, 104, {}, {}, [](TDataSession& s) { s.StartRemoteServer(); }},
      {"stop", 32700, 105, {}, {}, [](TDataSession& s) { s.StopRemoteServer(); }},
      {"date and time",
       32700,
       117,
       {},
       {F64(45000.25)},
       [](TDataSession& s) { EXPECT_EQ(s.GetRemoteDateTime(), 45000.25); }},
      {"UTC date and time",
       32700,
       118,
       {},
       {F64(45000.5)},
       [](TDataSession& s) { EXPECT_EQ(s.GetRemoteUTCDateTime(), 45000.5); }},
      {"up time", 32700, 106, {}, {I32(3600)}, [](TDataSession& s) { EXPECT_EQ(s.GetRemoteUpTime(), 3600); }},
      {"memory",
       32700,
       107,
       {},
       {F64(12.5)},
       [](TDataSession& s) { EXPECT_EQ(s.GetRemoteMemoryUsage(), 12.5); }},
      {"main port",
       32700,
       108,
       {},
       {I32(12005)},
       [](TDataSession& s) { EXPECT_EQ(s.GetRemoteMainPort(), 12005); }},
      {"admin port",
       32700,
       109,
       {},
       {I32(12006)},
       [](TDataSession& s) { EXPECT_EQ(s.GetRemoteAdminPort(), 12006); }},
      {"server name",
       31100,
       127,
       {},
       {"srv"},
       [](TDataSession& s) { EXPECT_EQ(s.GetRemoteServerName(), "srv"); }},
      {"main address",
       31100,
       125,
       {},
       {"10.0.0.1"},
       [](TDataSession& s) { EXPECT_EQ(s.GetRemoteMainAddress(), "10.0.0.1"); }},
      {"admin address",
       31100,
       126,
       {},
       {"10.0.0.2"},
       [](TDataSession& s) { EXPECT_EQ(s.GetRemoteAdminAddress(), "10.0.0.2"); }},
      {"server texts from a 3.10 server",
       31000,
       -1,
       {},
       {},
       [](TDataSession& s) {
         // At 3.10 these three calls return an empty text without asking the server. The cases
         // above show that from 3.11 on they send their requests.
         EXPECT_EQ(s.GetRemoteServerName(), "");
         EXPECT_EQ(s.GetRemoteMainAddress(), "");
         EXPECT_EQ(s.GetRemoteAdminAddress(), "");
       }},
      {"sessions",
       32700,
       110,
       {},
       {I32(5)},
       [](TDataSession& s) { EXPECT_EQ(s.GetRemoteSessionCount(), 5); }},
      {"connected sessions",
       32700,
       111,
       {},
       {I32(4)},
       [](TDataSession& s) { EXPECT_EQ(s.GetRemoteConnectedSessionCount(), 4); }},
      {"session info from 3.08",
       30800,
       112,
       {I32(2)},
       {Byte(1), I32(77), F64(1.5), F64(2.5), "host", "user", Byte(1), "third"},
       [](TDataSession& s) {
         int32_t id = 0;
         TDateTime a = 0, b = 0;
         // From 3.08 on the reply ends with a third text. The starting value makes it visible
         // whether that text was really read.
         std::string t1, t2, t3 = "kept";
         bool lan = false;
         EXPECT_TRUE(s.GetRemoteSessionInfo(2, id, a, b, t1, t2, lan, t3));
         EXPECT_EQ(id, 77);
         EXPECT_EQ(a, 1.5);
         EXPECT_EQ(b, 2.5);
         EXPECT_EQ(t1 + t2 + t3, "hostuserthird");
         EXPECT_TRUE(lan);
       }},
      {"session info from 3.07",
       30700,
       112,
       {I32(2)},
       {Byte(1), I32(77), F64(1.5), F64(2.5), "host", "user", Byte(0)},
       [](TDataSession& s) {
         int32_t id = 0;
         TDateTime a = 0, b = 0;
         std::string t1, t2, t3 = "kept";
         bool lan = true;
         EXPECT_TRUE(s.GetRemoteSessionInfo(2, id, a, b, t1, t2, lan, t3));
         // A 3.07 server sends no third text. The client must not try to read one, and leaves the
         // caller's string as it was.
         EXPECT_EQ(t3, "kept");
         EXPECT_FALSE(lan);
       }},
      {"no such session",
       32700,
       112,
       {I32(9)},
       {Byte(0)},
       [](TDataSession& s) {
         // The reply is a single 0 byte and nothing after it. The call returns false and must
         // leave every output alone, hence the odd starting values.
         int32_t id = -1;
         TDateTime a = -1, b = -1;
         std::string t1 = "1", t2 = "2", t3 = "3";
         bool lan = true;
         EXPECT_FALSE(s.GetRemoteSessionInfo(9, id, a, b, t1, t2, lan, t3));
         EXPECT_EQ(id, -1);
         EXPECT_EQ(a + b, -2);
         EXPECT_EQ(t1 + t2 + t3, "123");
         EXPECT_TRUE(lan);
       }},
      {"disconnect session",
       32700,
       113,
       {I32(77)},
       {Byte(1)},
       [](TDataSession& s) { EXPECT_TRUE(s.DisconnectRemoteSession(77)); }},
      {"remove session",
       32700,
       114,
       {I32(77)},
       {Byte(0)},
       [](TDataSession& s) { EXPECT_FALSE(s.RemoveRemoteSession(77)); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TStep> script{ConnectReply(1, c.ServerVersion)};
    if (c.Code >= 0) script.push_back(AnswerChecked(c.Code, c.Sent, c.Reply, false));
    Start(script);
    Session->Connect();
    c.Check(*Session);
    // The connect is always counted, so a case with code -1 ends with one request and every other
    // with two. This also catches a call that sends more than it should.
    EXPECT_EQ(Finish().size(), c.Code >= 0 ? 2u : 1u);
    Session.reset();
    Server.reset();
  }
}

TEST_F(RemoteSessionTest, AServersErrorArrivesWithItsContexts) {
  Start({ConnectReply(1),
         Answer(94, ErrorContexts("ann", "POOL", "", "", "", "in use"), false, QORVEX_REMOTENODB)});
  // Context 0 must give the host as the caller wrote it. It is filled in by the client, while the
  // server's six texts land in contexts 1 to 6.
  Session->RemoteHost = "localhost";
  Session->Connect();
  EXPECT_EQ(RaisedCode([&] { Session->DeleteRemoteDatabase("POOL"); }), QORVEX_REMOTENODB);
  EXPECT_EQ(GetErrorContext(0), "localhost");
  EXPECT_EQ(GetErrorContext(1), "ann");
  EXPECT_EQ(GetErrorContext(2), "POOL");
  EXPECT_EQ(GetErrorContext(6), "in use");
  EXPECT_TRUE(Session->Connected);
}

TEST_F(RemoteSessionTest, LocalSessionsSendNothing) {
  // IsRemote is left off, so each of these calls has to return at once with an empty or zero
  // result. The list is still emptied, so callers need not ask which kind of session they have.
  TDataSession session(false);
  TStringList list;
  list.Add("stale");
  session.GetRemoteUserNames(list);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(session.GetRemoteUpTime(), 0);
  EXPECT_EQ(session.GetRemoteServerName(), "");
  session.SetSessionParams();
  session.Login();
  session.Logout();
  EXPECT_FALSE(session.Connected);
}

// ---------------------------------------------------------------------------------------------
// Request names.

TEST(RequestCodesTest, NamesForTheTraceAndTheRequestsThatMayGoTwice) {
  EXPECT_EQ(TranslateMessageConstant(0), "REQUEST_RECONNECT");
  EXPECT_EQ(TranslateMessageConstant(82), "REQUEST_CONNECTPARAMS");
  EXPECT_EQ(TranslateMessageConstant(116), "REQUEST_EXPORTTABLE");
  EXPECT_EQ(TranslateMessageConstant(120), "REQUEST_TEXTINDEXPARAMS");
  EXPECT_EQ(TranslateMessageConstant(138), "REQUEST_DELETERECORDBLOCK");
  int named = 0;
  // The counter is an int because a uint16_t could never exceed 0xFFFF, and the loop would not
  // end.
  for (int code = 0; code <= 0xFFFF; ++code) {
    const std::string name = TranslateMessageConstant(static_cast<uint16_t>(code));
    // Codes 0 to 138 are 139 values. Without 117, 118 and 119, which have no name, 136 are left.
    const bool expectName = code <= 138 && (code < 117 || code > 119);
    EXPECT_EQ(!name.empty(), expectName) << code;
    if (!name.empty()) {
      ++named;
      EXPECT_EQ(name.rfind("REQUEST_", 0), 0u) << code;
    }
  }
  EXPECT_EQ(named, 136);
  // Reads may go twice; writes, handles, positions and the session's own exchanges never.
  for (const uint16_t code : {4, 10, 46, 87, 102, 103, 106, 112, 117, 127}) {
    EXPECT_TRUE(kestrova::RequestMayBeRepeated(code)) << code;
  }
  for (const uint16_t code : {0, 1, 2, 3, 5, 6, 7, 11, 12, 13, 14, 26, 28, 82, 88, 113, 119}) {
    EXPECT_FALSE(kestrova::RequestMayBeRepeated(code)) << code;
  }
}

}  // namespace
