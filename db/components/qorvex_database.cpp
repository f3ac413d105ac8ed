/*
 * Connects a database component to an engine database through its session. Open settles the name
 * and session, then either shares a handle already open in the session or has the engine open one,
 * and tells the session. Close runs the other way: it notifies the session, disconnects the
 * datasets and gives back the counted use of the handle. The property setters guard this state by
 * refusing most changes while connected, and during loading they only store values that Loaded
 * acts on afterwards.
 */
#include "db/components/qorvex_database.h"

#include <algorithm>

#include "db/components/qorvex_db_data_set.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_session_list.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"
#include "platform/data/application.h"

TQORVEXDatabase::TQORVEXDatabase(TComponent* owner) : TComponent(owner) {
  auto* session = dynamic_cast<TQORVEXSession*>(owner);
  // An owner that is not a session leaves the database in the default session until a session name
  // moves it.
  FSession = session != nullptr ? session : &::Session();
  FSessionName = FSession->SessionName();
  FSession->AddDatabase(this);
}

TQORVEXDatabase::~TQORVEXDatabase() {
  Destroying();
  try {
    Close();
  } catch (...) {
    kestrova::ReportException(std::current_exception());
  }
  // Null once Notification has seen the session go, and then there is no list to leave.
  if (FSession != nullptr) {
    try {
      FSession->RemoveDatabase(this);
    } catch (...) {
      kestrova::ReportException(std::current_exception());
    }
  }
}

void TQORVEXDatabase::SetConnected(bool value) {
  if (ComponentState().Contains(csLoading)) {
    // Only remembered while loading, because the name, directory and session may not have been
    // read yet; Loaded opens the database.
    FStreamedConnected = value;
    return;
  }
  if (value) {
    Open();
  } else {
    Close();
  }
}

void TQORVEXDatabase::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected) {
    Open();
  } else {
    CheckSessionName(false);
  }
}

void TQORVEXDatabase::Open() {
  if (Connected()) return;
  if (BeforeConnect) BeforeConnect(*this);
  CheckDatabaseName();
  CheckSessionName(true);
  if (FHandleShared && OpenFromExistingDB()) {
    FSession->DBNotification(dbOpen, this);
    return;
  }
  // The lock covers only the engine's open. Both paths release it, and the notification goes out
  // after that.
  FSession->LockSession();
  try {
    TDataSession* engine = FSession->Handle();
    // A name that is itself a path is not handed over as a name: the engine then gets an empty
    // name and the directory.
    const std::string name = IsPathDatabaseName(FDatabaseName) ? std::string() : ToShortString(FDatabaseName);
    if (FSession->SessionType() == stRemote) {
      FHandle = engine->OpenDataDirectory(ToShortString(FRemoteDatabase), {}, false);
    } else {
      FHandle = engine->OpenDataDirectory(name, ToShortString(FDirectory), false);
    }
  } catch (...) {
    FSession->UnlockSession();
    throw;
  }
  FSession->UnlockSession();
  FSession->DBNotification(dbOpen, this);
}

void TQORVEXDatabase::CloseDataSets() {
  std::exception_ptr failure;
  // Works from the back until the list is empty, since Disconnect may change the list. The first
  // failure is kept and raised only after every dataset has been handled.
  while (!FDataSets.empty()) {
    TQORVEXDBDataSet* dataSet = FDataSets.back();
    try {
      dataSet->Disconnect();
    } catch (...) {
      if (!failure) failure = std::current_exception();
      // Once more, so that no dataset keeps a cursor on an engine database that goes.
      try {
        dataSet->Disconnect();
      } catch (...) {
      }
    }
    // Still last means that Disconnect did not take the dataset off the list. Removing it here
    // guarantees that the loop advances even when both attempts failed.
    if (!FDataSets.empty() && FDataSets.back() == dataSet) {
      FDataSets.pop_back();
      if (dataSet->Active()) FDataSetLeftOpen = true;
      dataSet->DetachDatabase();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TQORVEXDatabase::Close() {
  // FClosing turns a nested Close, made from the notification or from a dataset being
  // disconnected, into a no-op.
  if (!Connected() || FClosing) return;
  FClosing = true;
  try {
    if (FSession != nullptr) FSession->DBNotification(dbClose, this);
  } catch (...) {
    // Nothing is closed yet: the database stays open, and a later Close tries again.
    FClosing = false;
    throw;
  }
  std::exception_ptr failure;
  try {
    CloseDataSets();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    // A dataset that could not be closed still reads the engine database: it stays open (a use
    // is left counted) rather than be freed under the dataset.
    if (!FDataSetLeftOpen) ReleaseHandle();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  FDataSetLeftOpen = false;
  FClosing = false;
  // The fields are reset whatever failed above, so the component counts as closed before the first
  // failure is raised.
  FHandle = nullptr;
  FRefCount = 0;
  FAcquiredHandle = false;
  if (failure) std::rethrow_exception(failure);
}

// Every holder of an engine database counted a use of it (an own open, a shared one or one given
// through SetHandle), so every holder releases one; the engine frees the database at the last.
void TQORVEXDatabase::ReleaseHandle() {
  if (FHandle == nullptr || FSession == nullptr) return;
  TDataSession* engine = FSession->RawHandle();
  // A use is given back only through the engine session that the handle belongs to.
  if (engine == nullptr || FHandle->Session != engine) return;
  TDataDirectory* handle = FHandle;
  // Cleared before the engine call, so that a failure there cannot leave the component holding a
  // handle it has already given up.
  FHandle = nullptr;
  engine->CloseDataDirectory(handle, false);
}

bool TQORVEXDatabase::OpenFromExistingDB() {
  TDataDirectory* handle = FSession->FindDatabaseHandle(FDatabaseName);
  if (handle == nullptr) return false;
  // Counts this component's own use, which ReleaseHandle later gives back without affecting the
  // other holders.
  handle->IncUseCount();
  FHandle = handle;
  FAcquiredHandle = true;
  return true;
}

void TQORVEXDatabase::SetHandle(TDataDirectory* handle) {
  if (Connected()) Close();
  if (handle == nullptr) return;
  CheckDatabaseName();
  CheckSessionName(true);
  // Compared only after CheckSessionName, which may have moved the database to another session. A
  // null handle never gets this far: it just closes the database.
  if (handle->Session != FSession->RawHandle()) DatabaseError(SDatabaseHandleSet);
  handle->IncUseCount();
  FHandle = handle;
  FSession->DBNotification(dbOpen, this);
  FAcquiredHandle = true;
}

// ---- Transactions

void TQORVEXDatabase::StartTransaction() {
  CheckActive();
  if (FHandle->InTransaction) DatabaseErrorFmt(SBeginTransError, FDatabaseName);
  FHandle->StartTransaction(false);
}

void TQORVEXDatabase::Commit(bool flush) {
  CheckActive();
  EndTransaction(true, flush);
}

void TQORVEXDatabase::Rollback() {
  CheckActive();
  EndTransaction(false, false);
}

void TQORVEXDatabase::EndTransaction(bool commit, bool flush) {
  // Commit and Rollback call CheckActive first, so through them a closed database gets its own
  // error and this one means that no transaction is running.
  if (!Connected() || !FHandle->InTransaction) DatabaseErrorFmt(SEndTransError, FDatabaseName);
  if (commit) {
    FHandle->CommitTransaction(true, flush, false);
  } else {
    FHandle->RollbackTransaction(false);
  }
}

bool TQORVEXDatabase::InTransaction() const { return FHandle != nullptr && FHandle->InTransaction; }

// ---- Checks

void TQORVEXDatabase::CheckActive() const {
  if (!Connected()) DatabaseError(SDatabaseClosed);
}

void TQORVEXDatabase::CheckInactive() const {
  if (Connected()) DatabaseError(SDatabaseOpen);
}

void TQORVEXDatabase::CheckDatabaseName() const {
  if (FDatabaseName.empty() && !FTemporary) DatabaseError(SDatabaseNameMissing);
}

void TQORVEXDatabase::MoveToSession(TQORVEXSession* session) {
  if (session == FSession) return;
  if (FSession != nullptr) FSession->RemoveDatabase(this);
  FSession = session;
  FSession->AddDatabase(this);
}

void TQORVEXDatabase::AdoptSession(TQORVEXSession* session) {
  // The name follows the session, so that a later CheckSessionName looks up this one and does not
  // move the database back.
  FSessionName = session->SessionName();
  MoveToSession(session);
}

// Moves the database to the session its name stands for, then checks the database name there,
// since duplicates count per session. When not required, a session that is not found leaves the
// current one in place and nothing is activated.
void TQORVEXDatabase::CheckSessionName(bool required) {
  TQORVEXSession* session =
      required ? Sessions().SessionByName(FSessionName) : Sessions().FindSession(FSessionName);
  if (session != nullptr && session != FSession) MoveToSession(session);
  try {
    ValidateName(FDatabaseName);
  } catch (...) {
    // The clashing name is dropped, so the component does not stay in the session under a name
    // that another database holds.
    FDatabaseName.clear();
    throw;
  }
  if (required) FSession->SetActive(true);
}

void TQORVEXDatabase::ValidateName(const std::string& name) {
  if (name.empty() || FSession == nullptr) return;
  for (int i = 0; i < FSession->DatabaseCount(); ++i) {
    TQORVEXDatabase* other = FSession->Databases(i);
    if (other == this || !SameText(other->DatabaseName(), name)) continue;
    // Two databases may carry one name if both share handles. Otherwise the clash is an error,
    // unless the other is temporary with no uses left; that one gives way.
    if (other->HandleShared() && FHandleShared) continue;
    if (!other->Temporary() || other->RefCount() > 0) DatabaseErrorFmt(SDuplicateDatabaseName, name);
    if (other->Owner() == FSession) FreeComponent(other);
    // Freeing the other database takes it off the list being walked, so the scan stops here.
    return;
  }
}

// ---- Properties

namespace {
// Names and directories travel with the separator of this system.
std::string NormalizedPath(const std::string& value) { return ConvertSlashes(ToShortString(value)); }
}  // namespace

void TQORVEXDatabase::SetDatabaseName(const std::string& value) {
  const std::string name = NormalizedPath(value);
  if (ComponentState().Contains(csLoading)) {
    // Stored without the duplicate check, which Loaded brings about later, through Open or
    // CheckSessionName.
    FDatabaseName = name;
    return;
  }
  if (name == FDatabaseName) return;
  CheckInactive();
  if (!name.empty() && IsPathDatabaseName(name) && !FTemporary) DatabaseErrorFmt(SInvalidDatabaseName, name);
  ValidateName(name);
  FDatabaseName = name;
}

void TQORVEXDatabase::SetDirectory(const std::string& value) {
  const std::string directory = NormalizedPath(value);
  // Setting the same directory again is allowed while connected; only a real change needs a closed
  // database.
  if (!ComponentState().Contains(csLoading) && directory != FDirectory) CheckInactive();
  FDirectory = directory;
}

void TQORVEXDatabase::SetRemoteDatabase(const std::string& value) {
  const std::string name = RemoveAllBS(NormalizedPath(value));
  if (!ComponentState().Contains(csLoading) && name != FRemoteDatabase) CheckInactive();
  FRemoteDatabase = name;
}

void TQORVEXDatabase::SetSessionName(const std::string& value) {
  if (ComponentState().Contains(csLoading)) {
    FSessionName = value;
    return;
  }
  // Comes before the comparison, so on an open database even the current name is refused, unlike
  // in the other setters.
  CheckInactive();
  if (value == FSessionName) return;
  FSessionName = value;
  CheckSessionName(false);
}

void TQORVEXDatabase::SetKeepConnection(bool value) {
  if (value == FKeepConnection) return;
  FKeepConnection = value;
  // With no uses counted, the kept connection was all that held the database open, so it closes at
  // once.
  if (!value && FRefCount == 0) Close();
}

void TQORVEXDatabase::AddDataSet(TQORVEXDBDataSet* dataSet) {
  // One entry per dataset, so that a single pop in CloseDataSets removes it completely.
  if (std::find(FDataSets.begin(), FDataSets.end(), dataSet) == FDataSets.end()) FDataSets.push_back(dataSet);
}

void TQORVEXDatabase::RemoveDataSet(TQORVEXDBDataSet* dataSet) { std::erase(FDataSets, dataSet); }

void TQORVEXDatabase::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FSession && component != &::Session()) {
    // Must come before FSession is cleared, because ReleaseHandle gives nothing back without a
    // session.
    Close();
    FSession = nullptr;
    FSessionName.clear();
  }
}
