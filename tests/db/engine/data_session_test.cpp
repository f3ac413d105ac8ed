/*
 * Exercises the engine's start and stop and the behaviour of a single data session: its settings,
 * directories, table passwords, callbacks and connection. The engine tests share the process-wide
 * current session, so each test that starts the engine also stops it before it ends. The other
 * tests build a session on the stack and write its public fields directly to reach states such as
 * connected or logged in without a server. Remote behaviour is observed through failure: the port
 * is a closed loopback port, so an error means that the session tried to send, and no error means
 * that it did not.
 */
#include "db/engine/data_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/engine/data_directory.h"
#include "db/engine/remote_test_server.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/string_functions.h"

namespace {

// Turns an engine error into its code so that a test can compare it in one expression. 0 means
// that the body returned normally; an exception of another type is not caught here and fails the
// calling test.
uint16_t RaisedCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const EQORVEXEngineError& error) {
    return error.ErrorCode;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The engine.

TEST(EngineStartTest, CurrentSessionBeforeTheStartIsRefusedWithoutContexts) {
  // Caught by hand rather than through RaisedCode, because the error contexts have to be read as
  // well as the code.
  try {
    GetCurrentDataSession();
    FAIL() << "no error raised";
  } catch (const EQORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode, QORVEX_NOTINITIALIZED);
    // Items 0 to 6 must all read as empty text, and reading them must itself work while the engine
    // is not started.
    for (int item = 0; item <= 6; ++item) EXPECT_EQ(GetErrorContext(item), "") << item;
  }
}

TEST(EngineStartTest, ASecondStartKeepsTheDefaultSessionAndTheStopEndsIt) {
  InitializeQORVEX();
  TDataSession* first = GetCurrentDataSession();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->ServerSession);
  // The same pointer afterwards shows that a repeated start neither replaces nor reallocates the
  // session, so pointers callers already hold stay valid.
  InitializeQORVEX();
  EXPECT_EQ(GetCurrentDataSession(), first);
  ExitQORVEX();
  EXPECT_EQ(RaisedCode([] { GetCurrentDataSession(); }), QORVEX_NOTINITIALIZED);
  // A second stop does nothing.
  ExitQORVEX();
}

// Pins down ownership: the stop frees whichever session is current at that moment, not the one the
// start created. Anyone who switches the current session must therefore close the displaced one,
// as this test does at its end.
TEST(EngineStartTest, TheStopFreesTheSessionThatIsCurrentThenAndNoOther) {
  InitializeQORVEX();
  TDataSession* defaultSession = GetCurrentDataSession();
  TDataSession* second = nullptr;
  StartDataSession(second, true);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->ServerSession);
  // Starting a session does not make it current.
  EXPECT_EQ(GetCurrentDataSession(), defaultSession);
  // From here the default session is no longer the engine's to free, and the second one is.
  SetCurrentDataSession(second);
  ExitQORVEX();
  // The default session is still whole (the sanitizer would see a use after free), and the
  // second one was freed (it would see a leak).
  defaultSession->SetLockWait(250);
  EXPECT_EQ(defaultSession->LockWait, 250);
  // The stop left this session alone, so without this close it would leak. The null close after it
  // must simply return.
  CloseDataSession(defaultSession);
  CloseDataSession(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Settings.

TEST(DataSessionTest, StartsWithTheDocumentedSettings) {
  TDataSession session(false);
  EXPECT_FALSE(session.ServerSession);
  // The default directory gets a separator appended, while the private directory below is compared
  // with the temp directory exactly as the system layer returns it.
  EXPECT_EQ(session.DefaultDirectory, OSGetCurrentDirectory() + "/");
  EXPECT_EQ(session.PrivateDirectory, OSGetTempDirectory());
  EXPECT_EQ(session.ProgressSteps, 20);
  EXPECT_EQ(session.LockRetries, 15);
  EXPECT_EQ(session.LockWait, 100);
  EXPECT_EQ(session.LockProtocol, TDataSession::PessimisticLocking);
  EXPECT_FALSE(session.IsRemote);
  EXPECT_TRUE(session.IsLAN);
  EXPECT_EQ(session.RemoteAddress, "127.0.0.1");
  EXPECT_EQ(session.RemotePort, 12005);
  EXPECT_EQ(session.RemoteTimeOut, 300);
  EXPECT_EQ(session.RemoteEngineVersion.Scaled(), 0);
  EXPECT_EQ(session.MaxTableDataBufferSize, 16384);
  EXPECT_EQ(session.MaxTableDataBufferCount, 8192);
  EXPECT_EQ(session.MaxTableIndexBufferSize, 16384);
  EXPECT_EQ(session.MaxTableBlobBufferSize, 32768);
  EXPECT_EQ(session.MaxTableBlobBufferCount, 8192);
  EXPECT_FALSE(session.GetHasOpenDirectories());
}

// The division drops the remainder: 3 steps give 33, and from 101 steps on the result is 0. Zero
// steps must not reach the division and count as 100 percent, the same as one step.
TEST(DataSessionTest, ProgressPercentIsOneHundredDividedByTheSteps) {
  const struct {
    uint16_t Steps;
    uint16_t Percent;
  } cases[] = {{20, 5}, {3, 33}, {0, 100}, {1, 100}, {100, 1}, {101, 0}, {65535, 0}};
  TDataSession session(false);
  for (const auto& c : cases) {
    session.SetProgress(c.Steps);
    EXPECT_EQ(session.ProgressSteps, c.Steps);
    EXPECT_EQ(session.GetProgressPercent(), c.Percent) << c.Steps;
  }
}

TEST(DataSessionTest, PrivateDirectoryIsTrimmedAndEndsInASeparator) {
  TDataSession session(false);
  session.SetPrivateDirectory("  /work/private  ");
  EXPECT_EQ(session.PrivateDirectory, "/work/private/");
  EXPECT_EQ(session.GetPrivateDirectory(), "/work/private/");
  // Letter case counts: another spelling replaces the stored one.
  session.SetPrivateDirectory("/WORK/Private/");
  EXPECT_EQ(session.PrivateDirectory, "/WORK/Private/");
  // The empty setting is stored as it is; only the getter substitutes the default directory. Code
  // that reads the field directly therefore sees an empty text.
  session.SetPrivateDirectory("");
  EXPECT_EQ(session.PrivateDirectory, "");
  EXPECT_EQ(session.GetPrivateDirectory(), session.DefaultDirectory);
  // Nothing but a separator appended to a path already ending in one.
  session.SetPrivateDirectory("/");
  EXPECT_EQ(session.GetPrivateDirectory(), "/");
}

TEST(DataSessionTest, ADatabasesDirectoryIsNamedAsAddBSNamesItAndFoundByEverySpellingOfIt) {
  // With its leading slash this path has 301 characters, which shows that long names are neither
  // cut nor mistaken for one another when looked up.
  const std::string longPath = "/" + std::string(300, 'p');
  const std::string given[] = {"/srv/pool",   "  /srv/pool  ", "/srv/pool/", "\t/srv/pool/\r\n", "/",
                               "/srv/pool//", longPath,        longPath + "/"};
  TDataSession session(false);
  for (const std::string& directory : given) {
    // Shortened so that a failure on the long path does not fill the output.
    SCOPED_TRACE(directory.substr(0, 20));
    TDataDirectory* opened = session.OpenDataDirectory({}, directory, false);
    EXPECT_EQ(opened->DirectoryPath, AddBS(directory));
    // Another spelling of the same directory names the same database.
    EXPECT_EQ(session.OpenDataDirectory({}, " " + AddBS(directory) + " ", false), opened);
    // Directory lookup ignores letter case, unlike the private directory setting, where a change
    // of case counts as a new value.
    EXPECT_EQ(session.OpenDataDirectory({}, AnsiUpperCase(directory), false), opened);
    // Opens are counted: three opens returned the same object, so it has to survive the first two
    // closes and goes only with the third.
    for (int close = 0; close < 3; ++close) session.CloseDataDirectory(opened, false);
    EXPECT_FALSE(session.GetHasOpenDirectories());
  }
}

// While connected, both setters leave their field alone without raising an error, so a caller
// learns of the refusal only by reading the field back.
TEST(DataSessionTest, ConnectionModesChangeOnlyWhileNotConnected) {
  TDataSession session(false);
  session.Connected = true;
  session.SetIsRemote(true);
  session.SetIsLAN(false);
  EXPECT_FALSE(session.IsRemote);
  EXPECT_TRUE(session.IsLAN);
  session.Connected = false;
  session.SetIsRemote(true);
  session.SetIsLAN(false);
  EXPECT_TRUE(session.IsRemote);
  EXPECT_FALSE(session.IsLAN);
}

// A logged-in remote session sends its settings again after a change, and only after one. Here
// no server listens, so every send fails, which shows whether one was tried; the field has
// changed all the same. (What the server receives: remote_session_test.cpp.)
TEST(DataSessionTest, ALoggedInRemoteSessionResendsOnlyChangedSettings) {
  // One row per setting. SetDefault must assign the value a new session already has, or the
  // no-send check below would fail; SetOther must assign a different one.
  struct TSetter {
    const char* Name;
    std::function<void(TDataSession&)> SetDefault;
    std::function<void(TDataSession&)> SetOther;
    std::function<bool(const TDataSession&)> ChangedToOther;
  };
  const TSetter setters[] = {
      {"ForceBufferFlush", [](TDataSession& s) { s.SetForceBufferFlush(false); },
       [](TDataSession& s) { s.SetForceBufferFlush(true); },
       [](const TDataSession& s) { return s.ForceBufferFlush; }},
      {"StrictChangeDetection", [](TDataSession& s) { s.SetStrictChangeDetection(false); },
       [](TDataSession& s) { s.SetStrictChangeDetection(true); },
       [](const TDataSession& s) { return s.StrictChangeDetection; }},
      {"LockRetries", [](TDataSession& s) { s.SetLockRetries(15); },
       [](TDataSession& s) { s.SetLockRetries(3); },
       [](const TDataSession& s) { return s.LockRetries == 3; }},
      {"LockWait", [](TDataSession& s) { s.SetLockWait(100); }, [](TDataSession& s) { s.SetLockWait(200); },
       [](const TDataSession& s) { return s.LockWait == 200; }},
      {"Progress", [](TDataSession& s) { s.SetProgress(20); }, [](TDataSession& s) { s.SetProgress(4); },
       [](const TDataSession& s) { return s.ProgressSteps == 4; }},
  };
  for (const TSetter& setter : setters) {
    SCOPED_TRACE(setter.Name);
    TDataSession session(false);
    session.IsRemote = true;
    session.LoggedIn = true;
    session.RemotePort = kestrova::remote_tests::ClosedLoopbackPort();
    // Assigning the value already held is no change, so nothing is sent and the closed port goes
    // unnoticed.
    EXPECT_NO_THROW(setter.SetDefault(session));
    EXPECT_THROW(setter.SetOther(session), EQORVEXEngineError);
    // The field is assigned although the send failed: after such an error the session holds the
    // new value and the server has not received it.
    EXPECT_TRUE(setter.ChangedToOther(session));
    // Not logged in, or local: the value is only stored.
    session.LoggedIn = false;
    // The previous step left the other value in place, so both calls here are real changes, and
    // only the missing login keeps them from being sent.
    EXPECT_NO_THROW(setter.SetDefault(session));
    EXPECT_NO_THROW(setter.SetOther(session));
  }
}

TEST(DataSessionTest, TheLockProtocolGoesOnlyToServersThatKnowIt) {
  TDataSession session(false);
  session.IsRemote = true;
  session.LoggedIn = true;
  session.RemotePort = kestrova::remote_tests::ClosedLoopbackPort();
  session.RemoteEngineVersion = Currency::FromScaled(30300);
  // This is a real change from the pessimistic default, yet at scaled version 30300 it is stored
  // without a send. The limit lies above 30300 and no higher than 30400.
  EXPECT_NO_THROW(session.SetLockProtocol(TDataSession::OptimisticLocking));
  EXPECT_EQ(session.LockProtocol, TDataSession::OptimisticLocking);
  session.RemoteEngineVersion = Currency::FromScaled(30400);
  // Already optimistic, so nothing is sent even though the version now allows it. Only the switch
  // back to pessimistic in the next line is a change that goes out.
  EXPECT_NO_THROW(session.SetLockProtocol(TDataSession::OptimisticLocking));
  EXPECT_THROW(session.SetLockProtocol(TDataSession::PessimisticLocking), EQORVEXEngineError);
  EXPECT_EQ(session.LockProtocol, TDataSession::PessimisticLocking);
}

// ---------------------------------------------------------------------------------------------
// Table passwords.

TEST(DataSessionTest, PasswordsAreCaseSensitiveAndListedOnce) {
  TDataSession session(false);
  session.AddPassword("Secret");
  session.AddPassword("Secret");
  session.AddPassword("SECRET");
  session.AddPassword("");
  // The repeated text and the empty one were dropped without an error, and the rest stay in the
  // order they were added.
  EXPECT_EQ(session.Passwords, (std::vector<std::string>{"Secret", "SECRET"}));
  EXPECT_TRUE(session.CheckForPassword("Secret"));
  EXPECT_TRUE(session.CheckForPassword("SECRET"));
  EXPECT_FALSE(session.CheckForPassword("secret"));
  EXPECT_FALSE(session.CheckForPassword(""));
  session.DeletePassword("SECRET");
  EXPECT_TRUE(session.CheckForPassword("Secret"));
  EXPECT_FALSE(session.CheckForPassword("SECRET"));
  // Deleting a text that is not in the list must pass quietly.
  session.DeletePassword("missing");
  session.AddPassword("other");
  session.DeleteAllPasswords();
  EXPECT_TRUE(session.Passwords.empty());
}

// Runs random operations against a plain vector that follows the expected rules, and compares the
// two after each step. The fixed seed makes a failing step repeatable.
TEST(DataSessionTest, PasswordListBehavesAsASetOfExactTexts) {
  // The texts differ mostly in letter case, including bytes outside ASCII, so any case folding in
  // the session would merge entries that the model keeps apart. The empty text must never enter
  // the list.
  const std::vector<std::string> texts = {"a", "A", "pass", "Pass", "PASS", "p\xe4ss", "P\xc4SS", ""};
  std::mt19937 random(20240611);
  TDataSession session(false);
  std::vector<std::string> model;
  for (int step = 0; step < 2000; ++step) {
    const std::string& text = texts[random() % texts.size()];
    // Half of the steps add and a quarter delete. The last quarter clears the list only one time
    // in 20, about one step in 80, so that it has time to fill in between.
    switch (random() % 4) {
      case 0:
      case 1:
        session.AddPassword(text);
        if (!text.empty() && std::find(model.begin(), model.end(), text) == model.end())
          model.push_back(text);
        break;
      case 2: {
        session.DeletePassword(text);
        const auto found = std::find(model.begin(), model.end(), text);
        if (found != model.end()) model.erase(found);
        break;
      }
      default:
        if (random() % 20 == 0) {
          session.DeleteAllPasswords();
          model.clear();
        }
    }
    // Compares whole vectors, so the order must match too: a deletion has to close the gap without
    // rearranging the others.
    ASSERT_EQ(session.Passwords, model) << "step " << step;
    for (const std::string& probe : texts) {
      ASSERT_EQ(session.CheckForPassword(probe), std::find(model.begin(), model.end(), probe) != model.end());
    }
  }
}

// Each call fails because it turns to the server, even the clearing of a list that is already
// empty. The local list must stay untouched by the failed add.
TEST(DataSessionTest, ARemoteSessionKeepsNoPasswordsOfItsOwn) {
  TDataSession session(false);
  session.IsRemote = true;
  session.RemotePort = kestrova::remote_tests::ClosedLoopbackPort();
  EXPECT_THROW(session.AddPassword("Secret"), EQORVEXEngineError);
  EXPECT_THROW(session.DeletePassword("Secret"), EQORVEXEngineError);
  EXPECT_THROW(session.DeleteAllPasswords(), EQORVEXEngineError);
  EXPECT_TRUE(session.Passwords.empty());
}

// ---------------------------------------------------------------------------------------------
// Callbacks.

struct TCalls {
  int Count = 0;
  intptr_t LastUserData = 0;
};

TEST(DataSessionTest, LoginAsksTheCallbackOnlyWhenUserOrPasswordIsMissing) {
  TDataSession session(false);
  // With neither a user nor a callback there is nobody to ask, so the login is refused.
  EXPECT_FALSE(session.DoLogin());

  // Static, so that the lambda can use it without capturing anything; it is reset next because its
  // contents outlive a single run of the test.
  static TCalls calls;
  calls = {};
  session.SetLoginCallback(7, [](intptr_t userData, std::string& user, std::string& password) {
    ++calls.Count;
    calls.LastUserData = userData;
    user = "organiser";
    // Longer than the session keeps: of these 300 characters, 255 are stored.
    password = std::string(300, 'p');
    return true;
  });
  // A user alone is not enough. The callback is asked because the password is still empty, and its
  // answer replaces this user as well.
  session.RemoteUser = "someone";
  EXPECT_TRUE(session.DoLogin());
  EXPECT_EQ(calls.Count, 1);
  EXPECT_EQ(calls.LastUserData, 7);
  EXPECT_EQ(session.RemoteUser, "organiser");
  EXPECT_EQ(session.RemotePassword, std::string(255, 'p'));
  // Both set now: the callback is not asked again.
  EXPECT_TRUE(session.DoLogin());
  EXPECT_EQ(calls.Count, 1);

  // Emptying one of the two makes the session ask again, so the refusing callback below is really
  // reached.
  session.RemotePassword.clear();
  session.SetLoginCallback(0, [](intptr_t, std::string&, std::string&) { return false; });
  EXPECT_FALSE(session.DoLogin());
  session.SetLoginCallback(0, nullptr);
  EXPECT_FALSE(session.DoLogin());
}

TEST(DataSessionTest, TraceFailuresAreSwallowedOthersReachTheCaller) {
  TDataSession session(false);
  // Tracing with no callback installed must do nothing.
  session.DoTrace("no callback");
  session.SetTraceCallback(0,
                           [](intptr_t, const std::string&) -> bool { throw std::runtime_error("trace"); });
  EXPECT_NO_THROW(session.DoTrace("line"));
  session.SetGetPathCallback(
      0, [](intptr_t, const std::string&, std::string&) -> bool { throw std::runtime_error("path"); });
  std::string path;
  // Unlike a trace line, a path is something the caller needs, so the callback's exception passes
  // through unchanged.
  EXPECT_THROW(session.DoGetPath("DATA", path), std::runtime_error);
}

TEST(DataSessionTest, WithoutCallbacksTheOutArgumentsKeepWhatTheCallerPutThere) {
  TDataSession session(false);
  std::string processId = "kept";
  std::string path = "kept";
  // A value neither the session nor the callback below would produce by itself, so an overwrite
  // would show.
  uint8_t rights = 0x55;
  session.DoGetProcessID(processId);
  session.DoGetPath("DATA", path);
  session.DoGetRights("DATA", rights);
  session.DoCheckRights(&session, 1);
  EXPECT_EQ(processId, "kept");
  EXPECT_EQ(path, "kept");
  EXPECT_EQ(rights, 0x55);

  session.SetGetProcessIDCallback(3, [](intptr_t userData, std::string& id) {
    id = "process " + std::to_string(userData);
    return true;
  });
  session.SetGetRightsCallback(0, [](intptr_t, const std::string& name, uint8_t& out) {
    // Grants rights only for the expected name, so the later check also proves that the name
    // reaches the callback.
    out = name == "DATA" ? 0x7F : 0;
    return true;
  });
  session.DoGetProcessID(processId);
  session.DoGetRights("DATA", rights);
  EXPECT_EQ(processId, "process 3");
  EXPECT_EQ(rights, 0x7F);
}

TEST(DataSessionTest, NewUserDataReachesOnlyInstalledCallbacks) {
  TDataSession session(false);
  session.SetTraceCallback(1, [](intptr_t, const std::string&) { return true; });
  session.SetCheckRightsCallback(2, [](intptr_t, void*, uint8_t) { return true; });
  // Installing a null callback still stores its user data, 3. CheckCallbacks must then skip this
  // entry, because it looks at the callback and not at the stored number.
  session.SetLoginCallback(3, nullptr);
  session.CheckCallbacks(99);
  EXPECT_EQ(session.TraceUserData, 99);
  EXPECT_EQ(session.CheckRightsUserData, 99);
  EXPECT_EQ(session.LoginUserData, 3);
  // This callback was never set, so its user data keeps the initial 0.
  EXPECT_EQ(session.GetPathUserData, 0);
}

// ---------------------------------------------------------------------------------------------
// Connection.

TEST(DataSessionTest, ConnectingToNoServerFailsWithTheServerLocation) {
  TDataSession session(false);
  session.IsRemote = true;
  session.RemotePort = kestrova::remote_tests::ClosedLoopbackPort();
  // With no host name set, the location is the address; once a host name is set, it takes
  // precedence, and it is also what the error reports as context 0.
  EXPECT_EQ(session.GetRemoteLocation(), "127.0.0.1");
  session.RemoteHost = "localhost";
  EXPECT_EQ(session.GetRemoteLocation(), "localhost");
  try {
    session.SetConnected(true);
    FAIL() << "no error raised";
  } catch (const EQORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode, QORVEX_REMOTECONNECT);
    EXPECT_EQ(GetErrorContext(0), "localhost");
  }
  // The failed attempt must leave the session marked as not connected, and disconnecting it
  // afterwards must be harmless.
  EXPECT_FALSE(session.Connected);
  session.SetConnected(false);
  EXPECT_FALSE(session.Connected);
}

TEST(DataSessionTest, RequestCodesAreKept) {
  TDataSession session(false);
  session.SetRequestCode(46);
  EXPECT_EQ(session.GetRequestCode(), 46);
  // Setting the request code leaves the result code at its initial 0; the two are held separately.
  EXPECT_EQ(session.GetResultCode(), 0);
}

}  // namespace
