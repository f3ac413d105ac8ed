// The data module's creation: its components with their names and settings, the open
// tournament's state, and the steps that run once at start in their fixed order.
#include "app/data/data_module.h"

#include <exception>

#include "app/data/prompter.h"
#include "db/components/qorvex_database.h"
#include "db/components/qorvex_query.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_session_list.h"
#include "db/components/qorvex_table.h"
#include "memtable/rvx_binary_stream_format.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/application.h"
#include "platform/data/data_source.h"

namespace {

constexpr const char* DatabaseName = "DATA_NCAA";
constexpr const char* SessionName = "Default";

template <class T>
T* Named(TComponent& owner, const char* name) {
  T* component = CreateComponent<T>(owner);
  component->SetName(name);
  return component;
}

TQORVEXTable* NewTable(TComponent& owner, const char* name, const char* tableName) {
  auto* table = Named<TQORVEXTable>(owner, name);
  table->SetDatabaseName(DatabaseName);
  table->SetTableName(tableName);
  return table;
}

TDataSource* NewDataSource(TComponent& owner, const char* name, TDataSet* dataSet) {
  auto* source = Named<TDataSource>(owner, name);
  source->SetDataSet(dataSet);
  return source;
}

TQORVEXQuery* NewQuery(TComponent& owner, const char* name) {
  auto* query = Named<TQORVEXQuery>(owner, name);
  query->SetDatabaseName(DatabaseName);
  query->SetMaxRowCount(-1);
  return query;
}

// Runs one step of the shut-down; a failure is reported so that the later steps still run.
template <typename TStep>
void Reported(TStep step) noexcept {
  try {
    step();
  } catch (...) {
    kestrova::ReportException(std::current_exception());
  }
}

}  // namespace

TdmodMain::TdmodMain(TComponent* owner, kestrova::TPrompter& prompter, const std::string& privateDir)
    : TComponent(owner), FPrompter(prompter) {
  SetName("dmodMain");
  // 1. The components; the database connects to the working directory and memReport1 opens.
  CreateComponents(privateDir);
  CreateMissingTables();
  // A table that a crash left needing repair is repaired before anything reads it.
  MendDamagedTables();
  // 2. The state fields start at 0, false and empty (their initialisers).
  // 3. The configuration file.
  LoadConfigXml();
  // 4. The tournament table's bonus columns.
  CheckTourneySchema();
  // 5. The link tables.
  BuildNextGameTable();
  BuildTeamFirstGameTable();
}

TdmodMain::~TdmodMain() {
  // A persistent memory table writes its file when closed: switching persistence off first
  // keeps the end of the run from writing an exchange file.
  for (TrvxMemTable* table : {memPicks, memPicksImp}) {
    if (table == nullptr) continue;
    Reported([&] {
      table->SetPersistent(false);
      table->Close();
    });
  }
  for (TrvxMemTable* table : {memReport1, memStandings, memBadTeams}) {
    if (table != nullptr) Reported([&] { table->Close(); });
  }
  if (DatabaseMain != nullptr) Reported([&] { DatabaseMain->SetConnected(false); });
}

void TdmodMain::CreateComponents(const std::string& privateDir) {
  // Query results are made in the program's own folder, never in the pool folder, so that two
  // programs on one pool never meet there.
  ::Session().SetPrivateDir(privateDir);
  // Every save is on disk when it returns: a power cut keeps it, and a save it cuts off part way
  // leaves the sign that has the next start repair the table.
  ::Session().SetForceBufferFlush(true);

  DatabaseMain = Named<TQORVEXDatabase>(*this, "DatabaseMain");
  DatabaseMain->SetDatabaseName(DatabaseName);
  DatabaseMain->SetSessionName(SessionName);

  tblTourneys = NewTable(*this, "tblTourneys", "TOURNEYS.DAT");
  dsTourneys = NewDataSource(*this, "dsTourneys", tblTourneys);
  tblPlayers = NewTable(*this, "tblPlayers", "PLAYERS.DAT");
  dsPlayers = NewDataSource(*this, "dsPlayers", tblPlayers);
  tblTeams = NewTable(*this, "tblTeams", "Teams.DAT");
  dsTeams = NewDataSource(*this, "dsTeams", tblTeams);
  tblPicks2 = NewTable(*this, "tblPicks2", "Picks2");
  dsPicks2 = NewDataSource(*this, "dsPicks2", tblPicks2);

  qMisc1 = NewQuery(*this, "qMisc1");
  qMisc2 = NewQuery(*this, "qMisc2");
  qMisc3 = NewQuery(*this, "qMisc3");
  qMisc4 = NewQuery(*this, "qMisc4");
  FEliminatedQuery = NewQuery(*this, "qEliminatedTeams");
  FPlayerNamesQuery = NewQuery(*this, "qPlayerNames");
  FPlayerNamesQuery->SetRequestLive(true);

  memStandings = Named<TrvxMemTable>(*this, "memStandings");
  dsStandings = NewDataSource(*this, "dsStandings", memStandings);
  memReport1 = Named<TrvxMemTable>(*this, "memReport1");
  dsReport1 = NewDataSource(*this, "dsReport1", memReport1);
  memBadTeams = Named<TrvxMemTable>(*this, "memBadTeams");
  memPicks = Named<TrvxMemTable>(*this, "memPicks");
  memPicksImp = Named<TrvxMemTable>(*this, "memPicksImp");
  memPicksBinaryFormat = Named<TrvxBinaryStreamFormat>(*this, "memPicksBinaryFormat");
  CreateMemoryTableFields();

  DatabaseMain->SetConnected(true);
  memReport1->Open();
}
