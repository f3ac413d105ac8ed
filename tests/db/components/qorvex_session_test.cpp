/*
 * Drives session components through naming, limits, activation, and login and password questions.
 * Settings made before Open are taken over when the engine session starts, and later ones are
 * passed on to it at once, while names and connection settings are refused until the session
 * closes. A login question goes to the session's own handler if it has one, otherwise to the
 * installed prompter, and fails when there is neither. Prompters are installed through a scope
 * object that puts the previous one back. Password tests work on the default session, so they
 * clear its handler and passwords when they end.
 */
#include "db/components/qorvex_session.h"

#include <gtest/gtest.h>

#include "components_test_support.h"
#include "db/components/qorvexpw.h"
#include "db/support/errors.h"
#include "platform/io/string_list.h"

namespace kestrova::components_tests {
namespace {

class QorvexSession : public TComponentsTest {};

// A prompter the tests install; answers as told and counts the questions.
class TTestPrompter : public TQORVEXPrompter {
 public:
  // Both texts are filled in even when LoginAnswer is false, so a caller has to go by the result
  // and not by whether a name came back.
  bool RemoteLogin(TQORVEXSession&, std::string& userName, std::string& password) override {
    ++Logins;
    userName = "user";
    password = "secret";
    return LoginAnswer;
  }
  // Types the password (when given) and adds it, then closes with OK when told and the button
  // is enabled (a user cannot press it otherwise), else cancels.
  void ShowPasswordDialog(TQORVEXPasswordDialog& dialog) override {
    ++Passwords;
    // With PasswordToAdd left empty nothing is added, which is how a test plays a user who wants
    // OK but has typed nothing.
    if (!PasswordToAdd.empty()) {
      dialog.SetEditText(PasswordToAdd);
      dialog.AddButtonClick();
    }
    // Asked only after the password has been added, because adding it is what enables the button.
    // Read earlier, it would cancel a dialog that could have been confirmed.
    if (PasswordAnswer && dialog.OKButtonEnabled()) {
      dialog.OKButtonClick();
    } else {
      dialog.Cancel();
    }
  }
  int Logins = 0;
  int Passwords = 0;
  bool LoginAnswer = true;
  bool PasswordAnswer = false;
  std::string PasswordToAdd;
};

class TPrompterScope {
 public:
  // SetQORVEXPrompter hands back the prompter it replaces, and that one is restored at the end of
  // the scope. Scopes therefore nest, and nullptr may be passed to have no prompter for a while.
  // Declare the prompter before its scope, so that it is still alive when it is uninstalled.
  explicit TPrompterScope(TQORVEXPrompter* prompter) : FSaved(SetQORVEXPrompter(prompter)) {}
  ~TPrompterScope() { SetQORVEXPrompter(FSaved); }

 private:
  TQORVEXPrompter* FSaved;
};

TEST_F(QorvexSession, DefaultSessionOwnsTheEngineAndIsFoundByAnEmptyName) {
  EXPECT_EQ(::Session().SessionName(), "Default");
  EXPECT_TRUE(::Session().OwnsEngine());
  EXPECT_EQ(Sessions().FindSession(""), &::Session());
  // Lookup by name ignores case. It raises for an unknown name, as the next check shows.
  EXPECT_EQ(Sessions().SessionByName("default"), &::Session());
  EXPECT_EQ(RaisedMessage([] { Sessions().SessionByName("Nowhere"); }), "Session name Nowhere is not valid.");
  EXPECT_EQ(::Session().EngineVersion(), "3.27");
}

TEST_F(QorvexSession, SettingsKeepTheirLimits) {
  auto* session = CreateComponent<TQORVEXSession>(*Owner);
  // A value above the limit is not cut down to it: 150 ends as 20, while 100 itself is accepted.
  session->SetProgressSteps(150);
  EXPECT_EQ(session->ProgressSteps(), 20);
  session->SetProgressSteps(100);
  EXPECT_EQ(session->ProgressSteps(), 100);
  // The buffer settings have lower limits, and a smaller value is raised to the limit: 1000
  // becomes 16384, a count of 0 becomes 16 and a BLOB count of 1 becomes 32.
  session->SetMaxTableIndexBufferSize(1000);
  EXPECT_EQ(session->MaxTableIndexBufferSize(), 16384);
  session->SetMaxTableDataBufferCount(0);
  EXPECT_EQ(session->MaxTableDataBufferCount(), 16);
  session->SetMaxTableBlobBufferCount(1);
  EXPECT_EQ(session->MaxTableBlobBufferCount(), 32);
}

TEST_F(QorvexSession, SettingsOfAnActiveSessionReachTheEngineSession) {
  auto* session = CreateComponent<TQORVEXSession>(*Owner);
  session->SetSessionName("Settings");
  // Set while the session is closed, so it can only reach the engine session through Open. The
  // settings after Open test the other way, through a session already running.
  session->SetLockRetryCount(3);
  session->Open();
  EXPECT_EQ(session->RawHandle()->LockRetries, 3);
  session->SetLockWaitTime(7);
  session->SetLockProtocol(lpOptimistic);
  session->SetMaxTableDataBufferSize(9000);
  EXPECT_EQ(session->RawHandle()->LockWait, 7);
  EXPECT_EQ(session->RawHandle()->LockProtocol, TDataSession::OptimisticLocking);
  EXPECT_EQ(session->RawHandle()->MaxTableDataBufferSize, 9000);
  EXPECT_EQ(RaisedMessage([&] { session->SetRemoteHost("server"); }),
            "Cannot perform this operation on an active session.");
  EXPECT_EQ(RaisedMessage([&] { session->SetSessionName("Other"); }),
            "Cannot perform this operation on an active session.");
  session->Close();
}

TEST_F(QorvexSession, NamesAreUniqueAndRequired) {
  auto* first = CreateComponent<TQORVEXSession>(*Owner);
  first->SetSessionName("Twin");
  auto holder = MakeComponent<TQORVEXSession>();
  // Differs from "Twin" only in case and still counts as taken. The refused name is not kept
  // either, which is why Open then complains of a missing name.
  EXPECT_EQ(RaisedMessage([&] { holder->SetSessionName("twin"); }), "Session name twin already exists.");
  EXPECT_EQ(RaisedMessage([&] { holder->Open(); }), "Session name is missing.");
  EXPECT_FALSE(holder->Active());
}

TEST_F(QorvexSession, AutomaticNamesTakeTheLowestFreeNumber) {
  auto formA = MakeComponent<TComponent>();
  auto formB = MakeComponent<TComponent>();
  auto* a = CreateComponent<TQORVEXSession>(*formA);
  a->SetName("Pool");
  a->SetAutoSessionName(true);
  // Both components are called Pool but live on different forms, so the number after the name is
  // all that tells the two sessions apart.
  auto* b = CreateComponent<TQORVEXSession>(*formB);
  b->SetName("Pool");
  b->SetAutoSessionName(true);
  EXPECT_EQ(a->SessionName(), "Pool_1");
  EXPECT_EQ(b->SessionName(), "Pool_2");
  EXPECT_EQ(RaisedMessage([&] { a->SetSessionName("Mine"); }),
            "Cannot perform this operation on the active auto-session.");
  // The constructor itself raises: formA already holds an automatic session and may not take
  // another session.
  EXPECT_EQ(RaisedMessage([&] { CreateComponent<TQORVEXSession>(*formA); }), "This auto-session already exists.");
  // Switching automatic naming off keeps the name already given, so Pool_1 stays taken until its
  // form is destroyed.
  a->SetAutoSessionName(false);
  EXPECT_EQ(a->SessionName(), "Pool_1");
  // Frees Pool_1 while Pool_2 is still in use. The next session gets 1, the lowest gap, and not 3.
  formA.reset();
  auto formC = MakeComponent<TComponent>();
  auto* c = CreateComponent<TQORVEXSession>(*formC);
  c->SetName("Pool");
  c->SetAutoSessionName(true);
  EXPECT_EQ(c->SessionName(), "Pool_1");
}

// Reading the current session must not start, connect or prompt any other session.
TEST_F(QorvexSession, CurrentSessionActivatesNothing) {
  auto* idle = CreateComponent<TQORVEXSession>(*Owner);
  idle->SetSessionName("Idle");
  idle->SetSessionType(stRemote);
  // A remote session that would have to connect if anything activated it, so looking for the
  // current session must pass it by.
  idle->SetRemotePort(1);
  EXPECT_EQ(Sessions().CurrentSession(), &::Session());
  EXPECT_FALSE(idle->Active());
}

// The default session may stop while another runs: the engine stays until the last one stops.
TEST_F(QorvexSession, EngineStopsOnlyWithTheLastSession) {
  auto* other = CreateComponent<TQORVEXSession>(*Owner);
  other->SetSessionName("Other");
  other->Open();
  ::Session().Close();
  ASSERT_NE(Sessions().EngineSession(), nullptr);
  EXPECT_TRUE(other->Active());
  // An actual request through the remaining session shows that the engine still works, beyond its
  // pointer being set. The directory holds no tables, hence the count of 0.
  TStringList names;
  other->GetTableNames(Temp.Path(), names);
  EXPECT_EQ(names.Count(), 0);
  ::Session().Open();
  ::Session().Close();
  // The default session has been started and stopped once more by now, so this Close is the one
  // that leaves no session running and takes the engine down.
  other->Close();
  EXPECT_EQ(Sessions().EngineSession(), nullptr);
  ::Session().Open();
  EXPECT_NE(Sessions().EngineSession(), nullptr);
}

// A refused connection leaves the session inactive, with every stop step run and no logout of a
// session that never logged in.
TEST_F(QorvexSession, RefusedRemoteActivationLeavesTheSessionInactive) {
  auto* remote = CreateComponent<TQORVEXSession>(*Owner);
  remote->SetSessionName("Remote");
  remote->SetSessionType(stRemote);
  remote->SetRemoteAddress("127.0.0.1");
  // Nothing is expected to listen on port 1, so the connection is refused without a server having
  // to be set up.
  remote->SetRemotePort(1);
  EXPECT_EQ(RaisedCode([&] { remote->Open(); }), QORVEX_REMOTECONNECT);
  EXPECT_FALSE(remote->Active());
  EXPECT_EQ(remote->RawHandle(), nullptr);
  EXPECT_TRUE(::Session().Active());
}

// Without a handler and without a prompter nobody can answer a login: it fails as refused.
TEST_F(QorvexSession, LoginWithoutAnyoneToAskIsRefused) {
  auto* remote = CreateComponent<TQORVEXSession>(*Owner);
  std::string user = "u";
  std::string password = "p";
  // The callback receives the session as an integer and casts it back. It raises here instead of
  // returning false, since false means that somebody was asked and declined.
  EXPECT_EQ(RaisedCode([&] {
              TQORVEXSession::RemoteLoginCallback(reinterpret_cast<intptr_t>(remote), user, password);
            }),
            QORVEX_REMOTEINVLOGIN);
  TTestPrompter prompter;
  TPrompterScope scope(&prompter);
  EXPECT_TRUE(TQORVEXSession::RemoteLoginCallback(reinterpret_cast<intptr_t>(remote), user, password));
  EXPECT_EQ(user, "user");
  EXPECT_EQ(password, "secret");
  remote->OnRemoteLogin = [](TComponent&, std::string& name, std::string& secret, bool& go) {
    // Tests two things at once: the 300 characters come back cut to 255, and they come back even
    // though the handler declines.
    name = std::string(300, 'n');
    secret = "x";
    go = false;
  };
  EXPECT_FALSE(TQORVEXSession::RemoteLoginCallback(reinterpret_cast<intptr_t>(remote), user, password));
  EXPECT_EQ(user.size(), 255u);
  // Still one login from the call before: with a handler set, the prompter isn't asked.
  EXPECT_EQ(prompter.Logins, 1);
}

TEST_F(QorvexSession, PasswordDialogAsksThePrompter) {
  // No prompter is installed yet, so the answer is no and nothing is counted. That is why two
  // questions, not three, are expected at the end.
  EXPECT_FALSE(PasswordDialog(::Session()));
  TTestPrompter prompter;
  prompter.PasswordAnswer = true;
  TPrompterScope scope(&prompter);
  // Nothing typed: OK cannot be pressed.
  EXPECT_FALSE(PasswordDialog(::Session()));
  prompter.PasswordToAdd = "swordfish";
  EXPECT_TRUE(PasswordDialog(::Session()));
  EXPECT_EQ(prompter.Passwords, 2);
  ::Session().RemoveAllPasswords();
}

// ---- Encrypted tables: every way of answering the engine's question for the password ends.

class QorvexSessionPassword : public TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    Database = &NewDatabase("SECRET");
    Database->Open();
    // The table is encrypted with "pw1", which the session hasn't been given. Each open in these
    // tests therefore has to ask for it.
    CreatePool(*Database->Handle(), "Locked", Rows(3), true, "pw1");
    Table = &NewTable("SECRET", "Locked");
  }
  TQORVEXDatabase* Database = nullptr;
  TTestTable* Table = nullptr;
};

TEST_F(QorvexSessionPassword, HandlerThatAddsThePasswordOpensTheTable) {
  int asked = 0;
  ::Session().OnPassword = [&](TComponent& sender, bool& go) {
    ++asked;
    // The password must be in the session before go is set, because the engine tries again with
    // what the session holds. One question is then enough.
    static_cast<TQORVEXSession&>(sender).AddPassword("pw1");
    go = true;
  };
  Table->Open();
  EXPECT_EQ(Table->RecordCount(), 3);
  EXPECT_EQ(asked, 1);
  ::Session().OnPassword = nullptr;
  ::Session().RemoveAllPasswords();
}

TEST_F(QorvexSessionPassword, EveryOtherAnswerFailsTheOpenWithoutLooping) {
  TTestPrompter prompter;
  const struct {
    const char* what;
    std::function<void(TComponent&, bool&)> handler;
    bool usePrompter;
  } cases[] = {
      {"declines", [](TComponent&, bool& go) { go = false; }, false},
      {"continues without a password", [](TComponent&, bool& go) { go = true; }, false},
      {"adds a wrong one", [](TComponent& s, bool& go) {
         static_cast<TQORVEXSession&>(s).AddPassword("wrong");
         go = true;
       }, false},
      {"no handler, no prompter", nullptr, false},
      {"no handler, prompter says yes without adding", nullptr, true},
  };
  // The password "wrong" added by the third case stays in the session for the cases after it, and
  // is removed only after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The handler below refers to this counter, which lives for one pass only. OnPassword must
    // therefore be replaced in each pass and cleared after the loop.
    int asked = 0;
    if (c.handler) {
      ::Session().OnPassword = [&](TComponent& sender, bool& go) {
        ++asked;
        // A failed ASSERT returns from the handler, so the case's own answer is no longer given
        // once the count reaches 50.
        ASSERT_LT(asked, 50) << "asked again and again";
        c.handler(sender, go);
      };
    } else {
      ::Session().OnPassword = nullptr;
    }
    // PasswordToAdd is still empty, so the prompter's yes finds the OK button disabled and the
    // dialog is cancelled.
    prompter.PasswordAnswer = true;
    TPrompterScope scope(c.usePrompter ? &prompter : nullptr);
    EXPECT_EQ(RaisedCode([&] { Table->Open(); }), QORVEX_NOTSUFFTABLERIGHTS);
    EXPECT_FALSE(Table->Active());
    EXPECT_LT(asked, 50);
  }
  ::Session().OnPassword = nullptr;
  ::Session().RemoveAllPasswords();
}

}  // namespace
}  // namespace kestrova::components_tests
