/*
 * Builds the remote session, its database and two queries entirely in the constructor, as
 * components of the module. The parts are joined by names rather than pointers: database and
 * queries carry the session's name, and the queries also carry the database's. That makes the
 * order of construction matter, with the session first.
 */
#include "app/data/remote_data_module.h"

#include "db/components/qorvex_database.h"
#include "db/components/qorvex_query.h"
#include "db/components/qorvex_session.h"
#include "platform/io/strings.h"

namespace {

constexpr int32_t RemotePort = 8080;
constexpr const char* RemoteAddress = "127.0.0.1";
constexpr const char* RemoteDatabaseName = "DataKVRemote";

}  // namespace

Tdmr::Tdmr(TComponent* owner, const kestrova::TProgramSettings& settings) : TComponent(owner) {
  SetName("dmr");

  // The components belong to this module, which frees them.
  sessKVRemote = CreateComponent<TQORVEXSession>(*this);
  sessKVRemote->SetName("sessKVRemote");
  sessKVRemote->SetSessionType(stRemote);
  sessKVRemote->SetRemoteType(rtInternet);
  sessKVRemote->SetRemoteHost(settings.RemoteHost);
  sessKVRemote->SetRemotePort(RemotePort);
  sessKVRemote->SetRemoteAddress(RemoteAddress);
  sessKVRemote->SetLockRetryCount(15);
  sessKVRemote->SetLockWaitTime(100);
  sessKVRemote->SetLockProtocol(lpPessimistic);
  sessKVRemote->SetProgressSteps(20);
  sessKVRemote->SetRemoteTrace(false);
  sessKVRemote->SetRemoteUser(settings.RemoteUserName);
  sessKVRemote->SetRemotePassword(settings.RemotePassword);
  // Names the session after the component with the first free number: "sessKVRemote_1".
  sessKVRemote->SetAutoSessionName(true);

  dbKVRemote = CreateComponent<TQORVEXDatabase>(*this);
  dbKVRemote->SetName("dbKVRemote");
  dbKVRemote->SetDatabaseName(RemoteDatabaseName);
  // Read only after SetAutoSessionName, which settles the session's name; a name taken earlier
  // would not match the session.
  dbKVRemote->SetSessionName(sessKVRemote->SessionName());
  dbKVRemote->SetRemoteDatabase(settings.RemoteDatabase);

  qryMisc1 = CreateComponent<TQORVEXQuery>(*this);
  qryMisc1->SetName("qryMisc1");
  qryMisc1->SetSessionName(sessKVRemote->SessionName());
  // The same constant that dbKVRemote received; the two must stay equal for the query to find its
  // database.
  qryMisc1->SetDatabaseName(RemoteDatabaseName);
  qryMisc1->SQL().SetText("SELECT * FROM TeamImp");

  qryMisc2 = CreateComponent<TQORVEXQuery>(*this);
  qryMisc2->SetName("qryMisc2");
  qryMisc2->SetSessionName(sessKVRemote->SessionName());
  // Unlike qryMisc1, this query gets no statement here, so its user must set one before opening
  // it.
  qryMisc2->SetDatabaseName(RemoteDatabaseName);
}
