// Administration of a database server through a remote session component: the rights set and
// the engine's byte, a local session that says it has no server, the current user without
// activating, and lists cleared before the request goes out.
#include <gtest/gtest.h>

#include "components_test_support.h"
#include "db/components/qorvex_session.h"
#include "db/engine/remote_test_server.h"
#include "db/support/errors.h"
#include "platform/io/string_list.h"

namespace kestrova::components_tests {
namespace {

using namespace kestrova::remote_tests;

class QorvexSessionAdmin : public TComponentsTest {};

// The expected 5 is 1 + 4: reading takes bit 0 and updating bit 2, so the two combine by adding.
// An empty set gives 0.
TEST_F(QorvexSessionAdmin, RightsAreBitNOfTheEnginesByte) {
  EXPECT_EQ(RightsTypeToInternal({drRead, drUpdate}), 5);
  EXPECT_EQ(RightsTypeToInternal({}), 0);
  const TQORVEXDatabaseRights all = InternalToRightsType(127);
  for (const TQORVEXDatabaseRight right : {drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop})
    EXPECT_TRUE(all.Contains(right)) << right;
  // Seven rights fill bits 0 to 6, which makes 127. The eighth bit of 255 belongs to none of them
  // and is lost on the way through the set.
  EXPECT_EQ(RightsTypeToInternal(InternalToRightsType(255)), 127);
  EXPECT_EQ(InternalToRightsType(5), (TQORVEXDatabaseRights{drRead, drUpdate}));
}

TEST_F(QorvexSessionAdmin, ALocalSessionSaysItHasNoServerAndStaysUsable) {
  TQORVEXSession& local = ::Session();
  TStringList names;
  names.Add("kept from before");
  EXPECT_EQ(RaisedCode([&] { local.GetRemoteUserNames(names); }), QORVEX_REMOTEUNKNOWN);
  // The old entry is gone although the call raised, so a caller can't mistake stale names for an
  // answer.
  EXPECT_EQ(names.Count(), 0);
  EXPECT_EQ(RaisedCode([&] { local.AddRemoteUser("smith", "a", "b", true); }), QORVEX_REMOTEUNKNOWN);
  EXPECT_EQ(RaisedCode([&] { local.GetRemoteUpTime(); }), QORVEX_REMOTEUNKNOWN);
  // The lock was given back: another session's work goes on.
  TStringList tables;
  local.GetTableNames(Temp.Path(), tables);
  EXPECT_TRUE(local.Active());
}

TEST_F(QorvexSessionAdmin, TheCurrentRemoteUserOfAnInactiveSessionIsEmptyAndActivatesNothing) {
  auto* remote = CreateComponent<TQORVEXSession>(*Owner);
  remote->SetSessionName("Inactive");
  remote->SetSessionType(stRemote);
  remote->SetRemoteUser("smith");
  // The name set above is only what a login would use. Nobody is logged in until the session
  // opens, so the answer is empty rather than "smith".
  EXPECT_EQ(remote->GetCurrentRemoteUser(), "");
  EXPECT_FALSE(remote->Active());
}

TEST_F(QorvexSessionAdmin, ARemoteSessionForwardsWithListsClearedAndRightsAsTheByte) {
  const std::vector<std::string> noItems;
  // The script is consumed in order: Open takes the connect, login and session parameter replies,
  // then each of the three calls below takes one. A further request in between would meet the
  // wrong entry.
  TScriptedServer server({ConnectReply(4), Answer(REQUEST_LOGIN, {}, false), Answer(REQUEST_SESSIONPARAMS, {}, false),
                          Answer(REQUEST_GETUSERNAMES, {I32(2), "ann", "bob"}, false),
                          AnswerChecked(REQUEST_ADDDBUSER, {"Pool", "ann", Byte(5)}, noItems, false),
                          Answer(REQUEST_GETDBUSER, {Byte(127)}, false)},
                         false);
  auto* remote = CreateComponent<TQORVEXSession>(*Owner);
  remote->SetSessionName("Remote");
  remote->SetSessionType(stRemote);
  remote->SetRemoteAddress("127.0.0.1");
  remote->SetRemotePort(server.Port());
  remote->SetRemoteUser("admin");
  remote->SetRemotePassword("secret");
  remote->Open();
  EXPECT_EQ(remote->GetCurrentRemoteUser(), "admin");
  TStringList names;
  names.Add("stale");
  remote->GetRemoteUserNames(names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings(0), "ann");
  // Goes out as Byte(5), the value the script checks.
  remote->AddRemoteDatabaseUser("Pool", "ann", {drRead, drUpdate});
  TQORVEXDatabaseRights rights;
  remote->GetRemoteDatabaseUser("Pool", "ann", rights);
  EXPECT_EQ(rights, InternalToRightsType(127));
  // A request that differs from the script is recorded by the server, so the failures are read
  // once it has finished. Close comes later and has no entry in the script.
  server.Finish();
  EXPECT_EQ(server.Failures(), std::vector<std::string>{});
  remote->Close();
}

}  // namespace
}  // namespace kestrova::components_tests
