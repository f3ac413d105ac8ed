// The HTTP client against a scripted server on the loopback address: good answers, refused
// answers, HTTP errors, redirect chains, stalls, dropped connections, size limits, cancelling and
// a failing rename. After each, the old file is intact or replaced whole, and no temporary file
// is left beside it.
#include "app/ui/http_client.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "http_test_server.h"
#include "platform/io/file_system.h"

namespace kestrova {
namespace {

using app_tests::THttpTestServer;

// Does nothing when the test program already has an application, since Qt allows one at a time.
// The object is not deleted and so lasts until the process ends.
void EnsureApplication() {
  if (QCoreApplication::instance() == nullptr) {
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static
    // and not locals of this call.
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
  }
}

// Reads in binary, so line ends are compared as they are. A missing file gives an empty string,
// which differs from both bodies used here and so fails a comparison.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

// Each test scripts Server, calls Fetch() and then looks at the outcome, at Error and at the
// folder, where the old file stood before the download began.
class HttpClientTest : public ::testing::Test {
 protected:
  // Before the server member is made, so that its sockets have the application's event loop.
  static void SetUpTestSuite() { EnsureApplication(); }

  void SetUp() override {
    ASSERT_TRUE(Server.Listening());
    // Process number and test name make the folder's name, so test programs running side by side
    // do not share one. Whatever an earlier run left under the same name is removed first.
    Folder = std::filesystem::temp_directory_path() /
             ("kestrova_http_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    Target = (Folder / "KVCONFIG.XML").string();
    WriteFile(Target, OldBody);
  }
  void TearDown() override {
    // A test that stops early may leave a fault set; it must not strike in the test that follows.
    FsClearFaults();
    std::filesystem::remove_all(Folder);
  }

  // Downloads over Target with a check that accepts what begins with <CONFIG>. The client lives
  // only for this call, so its error text is copied to Error before it goes.
  THttpClient::TOutcome Fetch(const QString& path, int64_t limit = 64 * 1024) {
    THttpClient client(30, nullptr);
    // The constructor takes whole seconds; this replaces its 30 with the test's own value, which
    // may be a fraction of a second.
    client.SetTimeoutMilliseconds(TimeoutMs);
    const auto outcome = client.Download(Server.Url(path), Target, limit, [&](const std::string& temp, std::string& why) {
      // The check sees the new bytes in their temporary file, before they take the target's place.
      // Checked keeps them for the test; a download that fails before the check leaves it as it
      // was.
      Checked = ReadFile(temp);
      if (Checked.rfind("<CONFIG>", 0) == 0) return true;
      why = "refused";
      return false;
    });
    Error = client.Error();
    return outcome;
  }

  // Only the target itself remains in the folder.
  void ExpectOnlyTarget() {
    // Every name in the folder counts here, so a leftover is found whatever it is called.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"KVCONFIG.XML"});
  }

  const std::string OldBody = "<CONFIG><YEAR>2025</YEAR></CONFIG>";
  const QByteArray NewBody = "<CONFIG><YEAR>2026</YEAR><TEAMFILE>teams.xml</TEAMFILE></CONFIG>\n";
  THttpTestServer Server;
  std::filesystem::path Folder;
  std::string Target;
  std::string Checked;
  std::string Error;
  // A test that wants a shorter wait sets this before it calls Fetch().
  int TimeoutMs = 5000;
};

TEST_F(HttpClientTest, GoodAnswerReplacesTheFileWhole) {
  Server.Answer("/xml/KVCONFIG.XML", NewBody);
  EXPECT_EQ(Fetch("/xml/KVCONFIG.XML"), THttpClient::TOutcome::Replaced) << Error;
  EXPECT_EQ(ReadFile(Target), NewBody.toStdString());
  ExpectOnlyTarget();
  // One request for one download: the file is not asked for twice. The assertion also guards the
  // index below.
  ASSERT_EQ(Server.Requests.size(), 1u);
  const QByteArray request = Server.Requests[0];
  EXPECT_TRUE(request.startsWith("GET /xml/KVCONFIG.XML HTTP/1.1\r\n")) << request.toStdString();
  EXPECT_TRUE(request.contains("\r\nUser-Agent: Mozilla/4.0 (compatible; ICS)\r\n")) << request.toStdString();
  EXPECT_TRUE(request.contains("\r\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"))
      << request.toStdString();
}

TEST_F(HttpClientTest, GoodAnswerMakesANewFileWhenThereWasNone) {
  std::filesystem::remove(Target);
  Server.Answer("/a", NewBody);
  EXPECT_EQ(Fetch("/a"), THttpClient::TOutcome::Replaced) << Error;
  EXPECT_EQ(ReadFile(Target), NewBody.toStdString());
  ExpectOnlyTarget();
}

// The file downloaded over keeps its mode; through a link the file the link leads to is replaced
// and the link kept. A failure to give the mode fails the download and keeps the old file.
TEST_F(HttpClientTest, TheFileKeepsItsModeAndALinkIsFollowed) {
  Server.Answer("/a", NewBody);
  // The old file gets another name and Target becomes a relative link to it, so replacing the link
  // and replacing the file can be told apart afterwards.
  const std::filesystem::path real = Folder / "real.xml";
  std::filesystem::rename(Target, real);
  std::filesystem::create_symlink("real.xml", Target);
  std::filesystem::permissions(real, std::filesystem::perms(0640));
  // Lets the first attribute operation pass and fails the second. FsFaultStruck below confirms
  // that the download got that far and did not fail for some other reason.
  FsInjectFault(TFsFaultOperation::Attributes, 2, EIO);
  EXPECT_EQ(Fetch("/a"), THttpClient::TOutcome::TransferFailed);
  EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Attributes));
  FsClearFaults();
  EXPECT_EQ(ReadFile(real), OldBody);
  // The same download again with the fault cleared, so the two outcomes differ by the fault alone.
  EXPECT_EQ(Fetch("/a"), THttpClient::TOutcome::Replaced) << Error;
  EXPECT_EQ(ReadFile(real), NewBody.toStdString());
  EXPECT_EQ(std::filesystem::status(real).permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(std::filesystem::read_symlink(Target), "real.xml");
  // A set, because a directory is listed in no particular order.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"KVCONFIG.XML", "real.xml"}));
}

// Refused stands for a transfer that was complete but did not pass the check, as against
// TransferFailed. The reason the check gives comes back unchanged as the client's error.
TEST_F(HttpClientTest, AnswerTheCheckRefusesLeavesTheOldFile) {
  Server.Answer("/a", "<html><body>Service unavailable</body></html>");
  EXPECT_EQ(Fetch("/a"), THttpClient::TOutcome::Refused);
  EXPECT_EQ(Error, "refused");
  EXPECT_EQ(Checked, "<html><body>Service unavailable</body></html>");
  EXPECT_EQ(ReadFile(Target), OldBody);
  ExpectOnlyTarget();
}

struct TFailureCase {
  const char* What;
  std::function<void(THttpTestServer&)> Script;
  const char* Path;
  int64_t Limit;
  // A part of the error text that must occur in it, not the whole message.
  std::string InError;
};

TEST_F(HttpClientTest, FailedTransfersLeaveTheOldFile) {
  // 70 KiB are 71680 bytes. With the 8 of <CONFIG> in front, the answers built from it exceed the
  // limit of 65536 yet begin as the check wants, so size alone can stop them.
  const QByteArray big(70 * 1024, 'x');
  const std::vector<TFailureCase> cases = {
      {"not found", [](THttpTestServer&) {}, "/missing", 65536, "HTTP 404"},
      {"server error with a body", [&](THttpTestServer& s) { s.Answer("/e", NewBody, 500); }, "/e", 65536,
       "HTTP 500"},
      {"six redirections", [&](THttpTestServer& s) { s.RedirectChain(6, "/good"); s.Answer("/good", NewBody); },
       "/hop6", 65536, "more than 5"},
      {"a dropped connection", [&](THttpTestServer& s) {
         THttpTestServer::TRoute route;
         route.Kind = THttpTestServer::TRoute::Drop;
         // The 20 bytes sent begin with <CONFIG> and would pass the check; just the missing rest
         // of the 4000 declared gives them away.
         route.Body = NewBody.left(20);
         route.DeclaredLength = 4000;
         s.Route("/drop", route);
       }, "/drop", 65536, "closed the connection"},
      {"a body over the limit, announced", [&](THttpTestServer& s) { s.Answer("/big", "<CONFIG>" + big); }, "/big",
       65536, "larger than 65536 bytes"},
      {"a body over the limit, not announced", [&](THttpTestServer& s) {
         THttpTestServer::TRoute route;
         // No length is announced, so the limit has to be enforced by counting the bytes as they
         // arrive.
         route.Kind = THttpTestServer::TRoute::NoLength;
         route.Body = "<CONFIG>" + big;
         s.Route("/big2", route);
       }, "/big2", 65536, "larger than 65536 bytes"},
      {"a team file's limit", [&](THttpTestServer& s) { s.Answer("/teams", "<CONFIG>" + QByteArray(1024 * 1024 + 1, 't')); },
       "/teams", 1024 * 1024, "larger than 1048576 bytes"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.What);
    Server.Reset();
    testCase.Script(Server);
    EXPECT_EQ(Fetch(testCase.Path, testCase.Limit), THttpClient::TOutcome::TransferFailed);
    EXPECT_NE(Error.find(testCase.InError), std::string::npos) << Error;
    EXPECT_EQ(ReadFile(Target), OldBody);
    ExpectOnlyTarget();
  }
}

TEST_F(HttpClientTest, FiveRedirectionsAreFollowed) {
  Server.RedirectChain(5, "/good");
  Server.Answer("/good", NewBody);
  EXPECT_EQ(Fetch("/hop5"), THttpClient::TOutcome::Replaced) << Error;
  EXPECT_EQ(ReadFile(Target), NewBody.toStdString());
  std::set<std::string> paths;
  // The second word of the request line is the path: "GET /hop5 HTTP/1.1" gives /hop5. For a line
  // without a blank, value(1) gives an empty string and does not go out of range.
  for (const QByteArray& request : Server.Requests) paths.insert(request.split(' ').value(1).toStdString());
  EXPECT_EQ(paths, (std::set<std::string>{"/hop5", "/hop4", "/hop3", "/hop2", "/hop1", "/good"}));
  ExpectOnlyTarget();
}

// The limit is inclusive: 8 bytes of <CONFIG> and 992 of filling make exactly the 1000 allowed.
TEST_F(HttpClientTest, BodyOfExactlyTheLimitIsTaken) {
  QByteArray body = "<CONFIG>";
  body += QByteArray(1000 - body.size(), 'y');
  Server.Answer("/exact", body);
  EXPECT_EQ(Fetch("/exact", 1000), THttpClient::TOutcome::Replaced) << Error;
  EXPECT_EQ(ReadFile(Target).size(), 1000u);
}

TEST_F(HttpClientTest, StallingServerTimesOut) {
  THttpTestServer::TRoute route;
  route.Kind = THttpTestServer::TRoute::Stall;
  Server.Route("/stall", route);
  // Short enough for a quick test; the stalled route would otherwise hold it for the 5 seconds of
  // the fixture.
  TimeoutMs = 300;
  EXPECT_EQ(Fetch("/stall"), THttpClient::TOutcome::TransferFailed);
  EXPECT_NE(Error.find("sent nothing"), std::string::npos) << Error;
  EXPECT_EQ(ReadFile(Target), OldBody);
  ExpectOnlyTarget();
}

// From 1 to 86400 seconds the value is taken, outside that it becomes 30 seconds. The upper bound
// also keeps the product within an int: 86400000 fits, while 3000000 seconds would give
// 3000000000, past the largest 32-bit value.
TEST_F(HttpClientTest, TimeOutOutsideTheSettingsRangeIsTheDefault) {
  const struct {
    int seconds;
    int milliseconds;
  } cases[] = {{1, 1000}, {86400, 86400000}, {86401, 30000}, {3000000, 30000}, {0, 30000}, {-1, 30000}};
  for (const auto& each : cases)
    EXPECT_EQ(THttpClient(each.seconds, nullptr).TimeoutMilliseconds(), each.milliseconds) << each.seconds;
}

TEST_F(HttpClientTest, CancelEndsTheDownload) {
  THttpTestServer::TRoute route;
  route.Kind = THttpTestServer::TRoute::Stall;
  Server.Route("/stall", route);
  THttpClient client(30, nullptr);
  // Download() has not returned when the timer fires, so this works because events are handled
  // while it waits. With the client as context, the timer cannot call into a client that is gone.
  QTimer::singleShot(50, &client, [&client] { client.Cancel(); });
  const auto outcome = client.Download(Server.Url("/stall"), Target, 65536, [](const std::string&, std::string&) {
    ADD_FAILURE() << "a cancelled download is never checked";
    return true;
  });
  EXPECT_EQ(outcome, THttpClient::TOutcome::TransferFailed);
  EXPECT_EQ(client.Error(), "The download was cancelled.");
  EXPECT_EQ(ReadFile(Target), OldBody);
  ExpectOnlyTarget();
}

TEST_F(HttpClientTest, RefusedServerFails) {
  // A port nobody listens on: take one from a server and close it.
  QString url;
  {
    QTcpServer probe;
    // Port 0 lets the system choose a free port. The end of the block closes the probe, after
    // which a connection to that port is refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    url = "http://127.0.0.1:" + QString::number(probe.serverPort()) + "/x";
  }
  THttpClient client(30, nullptr);
  EXPECT_EQ(client.Download(url, Target, 65536, [](const std::string&, std::string&) { return true; }),
            THttpClient::TOutcome::TransferFailed);
  EXPECT_FALSE(client.Error().empty());
  EXPECT_EQ(ReadFile(Target), OldBody);
  ExpectOnlyTarget();
}

TEST_F(HttpClientTest, OnlyHttpAddressesAreFetched) {
  THttpClient client(30, nullptr);
  // Two schemes that are not allowed, one allowed scheme without a host, and plain text: all four
  // get the same message.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "http://", "not an address"}) {
    EXPECT_EQ(client.Download(url, Target, 65536, [](const std::string&, std::string&) { return true; }),
              THttpClient::TOutcome::TransferFailed)
        << url;
    EXPECT_NE(client.Error().find("is not an http:// or https:// address"), std::string::npos) << client.Error();
  }
  EXPECT_EQ(ReadFile(Target), OldBody);
  ExpectOnlyTarget();
}

TEST_F(HttpClientTest, FailingRenamePutsTheOldFileBack) {
  Server.Answer("/a", NewBody);
  // The first rename moves the old file aside; the second, of the new file into place, fails.
  FsInjectFault(TFsFaultOperation::Rename, 2, EIO);
  EXPECT_EQ(Fetch("/a"), THttpClient::TOutcome::TransferFailed);
  EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Rename));
  // The error must come from the step that puts the new file in place, not from the transfer or
  // the check before it.
  EXPECT_NE(Error.find("Cannot put the new file"), std::string::npos) << Error;
  EXPECT_EQ(ReadFile(Target), OldBody);
  ExpectOnlyTarget();
}

// A write or sync that fails: the error names the file downloaded to, not the new bytes' passing
// name, and only the old file is there.
TEST_F(HttpClientTest, FailingWriteLeavesTheOldFile) {
  Server.Answer("/a", NewBody);
  // Both steps come before the old file is touched, so a full disk at either one must leave it as
  // it was.
  for (const TFsFaultOperation operation : {TFsFaultOperation::Write, TFsFaultOperation::Sync}) {
    FsInjectFault(operation, 1, ENOSPC);
    EXPECT_EQ(Fetch("/a"), THttpClient::TOutcome::TransferFailed);
    EXPECT_TRUE(FsFaultStruck(operation));
    // Cleared within the loop, so that the next round meets its own fault alone.
    FsClearFaults();
    // Position 0 makes this a test of how the text begins; what follows the colon is left open.
    EXPECT_EQ(Error.rfind("Cannot write " + FsPathAsText(Target) + ": ", 0), 0u) << Error;
    EXPECT_EQ(ReadFile(Target), OldBody);
    ExpectOnlyTarget();
  }
}

}  // namespace
}  // namespace kestrova
