// The remote data module: its components carry their settings, the server's host, user and
// password come from the program's settings only, and nothing is connected or opened.
#include "app/data/remote_data_module.h"

#include <gtest/gtest.h>

#include "db/components/qorvex_database.h"
#include "db/components/qorvex_query.h"
#include "db/components/qorvex_session.h"
#include "platform/io/strings.h"

namespace {

TEST(RemoteDataModule, HoldsItsComponentsUnconnectedWithTheirSettings) {
  // The four values all differ, so a setting that ended up in the wrong property would fail one of
  // the checks below.
  kestrova::TProgramSettings settings;
  settings.RemoteHost = "db.example.test";
  settings.RemoteUserName = "organiser";
  settings.RemotePassword = "secret words";
  settings.RemoteDatabase = "Pools";
  Tdmr dmr(nullptr, settings);

  TQORVEXSession& session = *dmr.sessKVRemote;
  EXPECT_EQ(session.Name(), "sessKVRemote");
  EXPECT_TRUE(session.AutoSessionName());
  // The automatic session name is the component's name with "_1" added. The database and the
  // queries have to carry this generated name, not the component's name, to belong to this
  // session.
  EXPECT_EQ(session.SessionName(), "sessKVRemote_1");
  EXPECT_EQ(session.SessionType(), stRemote);
  EXPECT_EQ(session.RemoteType(), rtInternet);
  EXPECT_EQ(session.RemoteHost(), "db.example.test");
  EXPECT_EQ(session.RemotePort(), 8080);
  // The port and this address are not among the settings given above, so they are the module's own
  // values and stay the same whatever the settings say.
  EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(session.RemoteUser(), "organiser");
  EXPECT_EQ(session.RemotePassword(), "secret words");
  EXPECT_EQ(session.LockRetryCount(), 15);
  EXPECT_EQ(session.LockWaitTime(), 100);
  EXPECT_EQ(session.LockProtocol(), lpPessimistic);
  EXPECT_EQ(session.ProgressSteps(), 20);
  EXPECT_FALSE(session.RemoteTrace());
  // Building the module must not log in: the host above is only stored, and no server needs to
  // answer while the test runs.
  EXPECT_FALSE(session.Active());

  TQORVEXDatabase& database = *dmr.dbKVRemote;
  EXPECT_EQ(database.Name(), "dbKVRemote");
  // The database has two names: "dbKVRemote" for the component and "DataKVRemote" for the queries
  // to refer to it by.
  EXPECT_EQ(database.DatabaseName(), "DataKVRemote");
  EXPECT_EQ(database.SessionName(), "sessKVRemote_1");
  EXPECT_EQ(database.RemoteDatabase(), "Pools");
  EXPECT_FALSE(database.Connected());

  // Both queries find their database by the pair of database name and session name, so these
  // strings must match the ones checked above.
  for (TQORVEXQuery* query : {dmr.qryMisc1, dmr.qryMisc2}) {
    EXPECT_EQ(query->DatabaseName(), "DataKVRemote");
    EXPECT_EQ(query->SessionName(), "sessKVRemote_1");
    EXPECT_FALSE(query->Active());
  }
  EXPECT_EQ(dmr.qryMisc1->Name(), "qryMisc1");
  EXPECT_EQ(dmr.qryMisc2->Name(), "qryMisc2");
  // The text of the SQL lines ends every line with "\r\n", the last one too, so a statement of one
  // line reads back with a line end; a query without lines gives an empty text.
  EXPECT_EQ(dmr.qryMisc1->SQL().Text(), "SELECT * FROM TeamImp\r\n");
  EXPECT_EQ(dmr.qryMisc2->SQL().Text(), "");
}

TEST(RemoteDataModule, WithoutSettingsTheServerIsUnnamed) {
  // Default settings leave host, user, password and database empty. The components are still made,
  // and the session still stays inactive.
  Tdmr dmr(nullptr, kestrova::TProgramSettings{});
  EXPECT_EQ(dmr.sessKVRemote->RemoteHost(), "");
  EXPECT_EQ(dmr.sessKVRemote->RemoteUser(), "");
  EXPECT_EQ(dmr.sessKVRemote->RemotePassword(), "");
  EXPECT_EQ(dmr.dbKVRemote->RemoteDatabase(), "");
  EXPECT_FALSE(dmr.sessKVRemote->Active());
}

}  // namespace
