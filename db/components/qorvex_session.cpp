/*
 * Runs one engine session as a component: starts and stops it, hands it the stored settings, and
 * opens and closes databases through it. FHandle decides the state: while it is null the session
 * is inactive and engine settings are only stored, until StartSession pushes them. LockSession
 * enters the process-wide lock and activates the session if needed. A remote session also connects
 * and logs in during the start. Stopping deals with the databases first, then the connection, then
 * the engine session.
 */
#include "db/components/qorvex_session.h"

#include <algorithm>
#include <mutex>

#include "db/components/qorvex_database.h"
#include "db/components/qorvex_db_data_set.h"
#include "db/components/qorvex_prompter.h"
#include "db/components/qorvex_session_list.h"
#include "db/components/qorvexpw.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/support/errors.h"
#include "platform/base/text.h"
#include "platform/data/application.h"
#include "platform/io/string_list.h"

namespace {

constexpr char MemoryName[] = "Memory";

// Runs every step even when one fails; the first failure is raised at the end.
class TStepRunner {
 public:
  template <typename TStep>
  void Run(TStep step) {
    try {
      step();
    } catch (...) {
      if (!FFirst) FFirst = std::current_exception();
    }
  }
  void RaiseFirst() {
    if (FFirst) std::rethrow_exception(FFirst);
  }

 private:
  std::exception_ptr FFirst;
};

}  // namespace

// Validation comes first: if it raises, the session has not been entered in Sessions(), and this
// destructor would not run to remove it.
TQORVEXSession::TQORVEXSession(TComponent* owner) : TComponent(owner) {
  ValidateAutoSession(owner, false);
  Sessions().EnsureDefaultSession();
  Sessions().AddSession(this);
}

TQORVEXSession::~TQORVEXSession() {
  Destroying();
  try {
    // An exception leaving a destructor would end the program, so a failed stop is only reported.
    SetActive(false);
  } catch (...) {
    kestrova::ReportException(std::current_exception());
  }
  // The databases belong to their owners; those this session made go with it as its components.
  for (TQORVEXDatabase* database : FDatabases) database->FSession = nullptr;
  FDatabases.clear();
  ReleaseAutoNumber();
  Sessions().RemoveSession(this);
}

// ---- Life cycle

void TQORVEXSession::SetActive(bool value) {
  if (ComponentState().Contains(csLoading)) {
    // Other properties may still be unread during loading, so the request is kept and Loaded acts
    // on it.
    FStreamedActive = value;
    return;
  }
  if (value != Active()) StartSession(value);
}

TDataSession* TQORVEXSession::Handle() {
  if (FHandle != nullptr) {
    SetCurrentDataSession(FHandle);
  } else {
    SetActive(true);
  }
  return FHandle;
}

// The count is raised before MakeCurrent because a start runs OnStartup, and a handler that locks
// again must find the lock counted. A failed activation gives back both count and lock.
// StartSession enters the same critical section again, so the section must allow re-entry by its
// thread.
void TQORVEXSession::LockSession() {
  if (FLockCount == 0) {
    Sessions().CriticalSection().Enter();
    ++FLockCount;
    try {
      MakeCurrent();
    } catch (...) {
      --FLockCount;
      Sessions().CriticalSection().Leave();
      throw;
    }
  } else {
    ++FLockCount;
  }
}

// A surplus call is ignored. After two nested locks the section is left only by the second unlock.
void TQORVEXSession::UnlockSession() {
  if (FLockCount <= 0) return;
  if (--FLockCount == 0) Sessions().CriticalSection().Leave();
}

bool TQORVEXSession::IsDefaultSession() const { return FOwnsEngine; }

// OnStartup runs before the name check, so a handler can still supply the name. A session that
// does not own the engine activates the global Session() before making its own handle.
void TQORVEXSession::StartSession(bool activate) {
  std::lock_guard guard(Sessions().CriticalSection());
  if (!activate) {
    StopEngineSession();
    return;
  }
  if (OnStartup) OnStartup(*this);
  if (FSessionName.empty()) DatabaseError(SSessionNameMissing);
  if (!IsDefaultSession()) ::Session().SetActive(true);
  StartEngineSession();
  try {
    PushSettings();
    if (FSessionType == stRemote) {
      ConnectRemote();
    } else {
      FHandle->SetIsRemote(false);
    }
  } catch (...) {
    // A failed push or login must not leave the session active, so the handle is taken down. The
    // caller gets the original failure, not one raised here.
    try {
      StopEngineSession();
    } catch (...) {
      kestrova::ReportException(std::current_exception());
    }
    throw;
  }
}

// The engine's owner gets its handle from StartEngine and any other session opens its own;
// StopEngineSession closes only the latter kind itself.
void TQORVEXSession::StartEngineSession() {
  if (FOwnsEngine) {
    FHandle = Sessions().StartEngine();
  } else {
    TDataSession* handle = nullptr;
    StartDataSession(handle, false);
    FHandle = handle;
  }
}

// Setters only store their values while the session is inactive, so a new engine setting must be
// added here as well as in its setter.
void TQORVEXSession::PushSettings() {
  FHandle->SetPrivateDirectory(ToShortString(FPrivateDir));
  FHandle->SetStrictChangeDetection(FStrictChangeDetection);
  FHandle->SetForceBufferFlush(FForceBufferFlush);
  FHandle->SetLockRetries(FLockRetryCount);
  FHandle->SetLockWait(FLockWaitTime);
  FHandle->SetLockProtocol(FLockProtocol == lpPessimistic ? TDataSession::PessimisticLocking
                                                          : TDataSession::OptimisticLocking);
  FHandle->SetProgress(FProgressSteps);
  FHandle->MaxTableDataBufferSize = FMaxTableDataBufferSize;
  FHandle->MaxTableDataBufferCount = FMaxTableDataBufferCount;
  FHandle->MaxTableIndexBufferSize = FMaxTableIndexBufferSize;
  FHandle->MaxTableBlobBufferSize = FMaxTableBlobBufferSize;
  FHandle->MaxTableBlobBufferCount = FMaxTableBlobBufferCount;
}

void TQORVEXSession::ConnectRemote() {
  // The location and user must be set before Connect and Login. With IsRemote also set beforehand,
  // a failed Connect still takes the remote branch of StopEngineSession.
  FHandle->SetIsLAN(FRemoteType == rtLAN);
  FHandle->RemoteHost = ToShortString(FRemoteHost);
  FHandle->RemoteAddress = ToShortString(FRemoteAddress);
  FHandle->RemotePort = FRemotePort;
  FHandle->RemoteService = ToShortString(FRemoteService);
  FHandle->RemoteTrace = FRemoteTrace;
  FHandle->RemoteUser = ToShortString(FRemoteUser);
  FHandle->RemotePassword = ToShortString(FRemotePassword);
  FHandle->SetIsRemote(true);
  FHandle->Connect();
  FHandle->SetTraceCallback(reinterpret_cast<intptr_t>(this), RemoteTraceCallback);
  // The login callback is removed after Login and SetSessionParams, whether they succeed or fail;
  // the trace callback stays until the stop.
  FHandle->SetLoginCallback(reinterpret_cast<intptr_t>(this), RemoteLoginCallback);
  try {
    FHandle->Login();
    FHandle->SetSessionParams();
  } catch (...) {
    FHandle->SetLoginCallback(0, nullptr);
    throw;
  }
  FHandle->SetLoginCallback(0, nullptr);
}

// Every step runs even when an earlier one fails, so that the session always ends inactive; a
// session that never logged in does not log out.
void TQORVEXSession::StopEngineSession() {
  if (FHandle == nullptr) return;
  TStepRunner steps;
  steps.Run([&] { SetCurrentDataSession(FHandle); });
  // Walks backwards and checks the index again, since a step can shorten the list. With three
  // databases the order is 2, 1, 0; if the first step leaves one entry, index 1 is skipped and 0
  // still runs.
  for (std::size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TQORVEXDatabase* database = FDatabases[i];
    steps.Run([&] {
      if (database->Temporary()) {
        if (!database->ComponentState().Contains(csDestroying)) FreeComponent(database);
      } else {
        database->Close();
      }
    });
  }
  if (FHandle->IsRemote) {
    steps.Run([&] {
      if (FHandle->LoggedIn) FHandle->Logout();
    });
    steps.Run([&] { FHandle->Disconnect(); });
    steps.Run([&] { FHandle->SetTraceCallback(0, nullptr); });
  }
  TDataSession* handle = FHandle;
  // Cleared before the handle is closed, so Active() is already false in the later steps, even if
  // closing fails.
  FHandle = nullptr;
  if (!FOwnsEngine) {
    steps.Run([&] { CloseDataSession(handle); });
    steps.Run([&] {
      if (Sessions().EngineSession() != nullptr) SetCurrentDataSession(Sessions().EngineSession());
    });
  }
  // The engine stops only with the last active session, whichever it is.
  steps.Run([&] { Sessions().StopEngineWhenIdle(); });
  steps.RaiseFirst();
}

// ---- Databases

void TQORVEXSession::AddDatabase(TQORVEXDatabase* database) {
  FDatabases.push_back(database);
  DBNotification(dbAdd, database);
}

// The entry goes before the notification, so a handler looking through the list no longer finds
// it.
void TQORVEXSession::RemoveDatabase(TQORVEXDatabase* database) {
  std::erase(FDatabases, database);
  DBNotification(dbRemove, database);
}

// An empty name matches only a temporary database. Of several matches, the first in the list is
// returned.
TQORVEXDatabase* TQORVEXSession::FindDatabase(const std::string& name) {
  for (TQORVEXDatabase* database : FDatabases) {
    if ((!name.empty() || database->Temporary()) && SameText(database->DatabaseName(), name)) return database;
  }
  return nullptr;
}

// A shared database with the same owner comes first. The fallback goes by name alone and checks
// neither owner nor sharing.
TQORVEXDatabase* TQORVEXSession::DoFindDatabase(const std::string& name, TComponent* owner) {
  if (owner != nullptr) {
    for (TQORVEXDatabase* database : FDatabases) {
      if (database->Owner() == owner && database->HandleShared() && SameText(database->DatabaseName(), name)) {
        return database;
      }
    }
  }
  return FindDatabase(name);
}

TDataDirectory* TQORVEXSession::FindDatabaseHandle(const std::string& name) {
  for (TQORVEXDatabase* database : FDatabases) {
    if (database->Connected() && database->HandleShared() && SameText(database->DatabaseName(), name)) {
      return database->Handle();
    }
  }
  return nullptr;
}

// If opening fails, a database made here is freed and one that was found stays. The reference is
// counted only after Open succeeds, so a failed call needs no CloseDatabase.
TQORVEXDatabase* TQORVEXSession::DoOpenDatabase(const std::string& name, TComponent* owner) {
  LockSession();
  try {
    TQORVEXDatabase* database = DoFindDatabase(name, owner);
    const bool created = database == nullptr;
    if (created) database = CreateComponent<TQORVEXDatabase>(*this);
    try {
      if (created) {
        database->SetTemporary(true);
        database->SetDatabaseName(name);
        const bool memory = SameText(name, MemoryName);
        // A remote session passes the name on as the remote database. A local one uses it as the
        // directory, except for Memory, which gets none.
        if (FSessionType == stRemote) {
          database->SetRemoteDatabase(name);
        } else if (!memory) {
          database->SetDirectory(name);
        }
        database->SetKeepConnection(FKeepConnections);
      }
      database->Open();
    } catch (...) {
      if (created) FreeComponent(database);
      throw;
    }
    database->SetRefCount(database->RefCount() + 1);
    UnlockSession();
    return database;
  } catch (...) {
    UnlockSession();
    throw;
  }
}

void TQORVEXSession::CloseDatabase(TQORVEXDatabase* database) {
  if (database == nullptr) return;
  if (database->RefCount() > 0) database->SetRefCount(database->RefCount() - 1);
  // A count of 2 drops to 1 and returns here; a count of 1 drops to 0 and goes on unless the
  // connection is kept. Databases made by DoOpenDatabase copy FKeepConnections, true by default,
  // and then stay until DropConnections or a stop frees them.
  if (database->RefCount() != 0 || database->KeepConnection() || database->Closing()) return;
  if (database->Temporary() && database->Owner() == this) {
    if (!database->ComponentState().Contains(csDestroying)) FreeComponent(database);
  } else {
    database->Close();
  }
}

void TQORVEXSession::DropConnections() {
  for (std::size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TQORVEXDatabase* database = FDatabases[i];
    if (database->Temporary() && database->RefCount() == 0 && database->Owner() == this) FreeComponent(database);
  }
}

void TQORVEXSession::GetDatabaseNames(TStrings& list) {
  TStringList names;
  // A string list drops duplicates only while sorted, so both settings are needed. Path names are
  // left out of the result.
  names.SetSorted(true);
  names.SetDuplicates(dupIgnore);
  for (TQORVEXDatabase* database : FDatabases) {
    if (!IsPathDatabaseName(database->DatabaseName())) names.Add(database->DatabaseName());
  }
  list.Assign(names);
}

// The list is cleared first, so a failed open leaves it empty. Both paths give back the reference
// OpenDatabase counted.
void TQORVEXSession::GetTableNames(const std::string& databaseName, TStrings& list) {
  list.Clear();
  TQORVEXDatabase* database = OpenDatabase(databaseName);
  try {
    database->Handle()->ListTableNames(list);
  } catch (...) {
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
}

// ---- Passwords

void TQORVEXSession::AddPassword(const std::string& password) {
  // LockSession activates an inactive session, which provides the FHandle used below. Both paths
  // must unlock to balance the count.
  LockSession();
  try {
    FHandle->AddPassword(ToShortString(password));
  } catch (...) {
    UnlockSession();
    throw;
  }
  UnlockSession();
}

// The password is cut as in AddPassword, so a long one still matches its stored form.
void TQORVEXSession::RemovePassword(const std::string& password) {
  LockSession();
  try {
    FHandle->DeletePassword(ToShortString(password));
  } catch (...) {
    UnlockSession();
    throw;
  }
  UnlockSession();
}

void TQORVEXSession::RemoveAllPasswords() {
  LockSession();
  try {
    FHandle->DeleteAllPasswords();
  } catch (...) {
    UnlockSession();
    throw;
  }
  UnlockSession();
}

bool TQORVEXSession::GetPassword() {
  const std::vector<std::string> before = FHandle != nullptr ? FHandle->Passwords : std::vector<std::string>{};
  bool continueOpen = false;
  if (OnPassword) {
    OnPassword(*this, continueOpen);
  } else {
    continueOpen = PasswordDialog(*this);
  }
  if (!continueOpen) return false;
  // A remote session keeps no list of its own: its server decides.
  if (FHandle == nullptr || FHandle->IsRemote) return true;
  // Agreeing without changing the list gives false: if it held one password before and holds the
  // same one now, the engine has nothing new to try.
  return FHandle->Passwords != before;
}

bool TQORVEXSession::GetPasswordCallback(intptr_t userData, TDataCursor*) {
  return reinterpret_cast<TQORVEXSession*>(userData)->GetPassword();
}

void TQORVEXSession::DBNotification(TQORVEXDatabaseEvent event, void* data) {
  if (OnDBNotify) OnDBNotify(event, data);
}

// ---- Remote callbacks

bool TQORVEXSession::RemoteLoginCallback(intptr_t userData, std::string& userName, std::string& password) {
  auto* session = reinterpret_cast<TQORVEXSession*>(userData);
  bool continueLogin = true;
  std::string user = userName;
  std::string secret = password;
  // The handler works on local copies, and its edits are copied back even when it raises, cut to
  // short strings.
  auto copyBack = [&] {
    userName = ToShortString(user);
    password = ToShortString(secret);
  };
  try {
    if (session->OnRemoteLogin) {
      session->OnRemoteLogin(*session, user, secret, continueLogin);
    } else if (TQORVEXPrompter* prompter = QORVEXPrompter()) {
      continueLogin = prompter->RemoteLogin(*session, user, secret);
    } else {
      // Nobody can be asked: the login fails as refused rather than ending silently.
      RaiseError(QORVEX_REMOTEINVLOGIN, session->FHandle != nullptr ? session->FHandle->GetRemoteLocation() : "",
                 user);
    }
  } catch (...) {
    copyBack();
    throw;
  }
  copyBack();
  return continueLogin;
}

bool TQORVEXSession::RemoteTraceCallback(intptr_t userData, const std::string& line) {
  auto* session = reinterpret_cast<TQORVEXSession*>(userData);
  if (session->OnRemoteTrace) session->OnRemoteTrace(*session, line);
  return true;
}

// ---- Settings

template <typename TChange>
void TQORVEXSession::ChangeSetting(TChange change) {
  // An inactive session must not go through LockSession, which would start it. The flag tells the
  // change whether it may use FHandle.
  if (!Active()) {
    change(false);
    return;
  }
  LockSession();
  try {
    change(true);
  } catch (...) {
    UnlockSession();
    throw;
  }
  UnlockSession();
}

void TQORVEXSession::SetPrivateDir(const std::string& value) {
  ChangeSetting([&](bool active) {
    if (value == FPrivateDir) return;
    FPrivateDir = value;
    if (active) FHandle->SetPrivateDirectory(ToShortString(value));
  });
}

void TQORVEXSession::SetProgressSteps(uint16_t value) {
  // A value above 100 is dropped without an error: 100 is stored, 101 keeps the old value.
  if (value > 100) return;
  ChangeSetting([&](bool active) {
    if (value == FProgressSteps) return;
    FProgressSteps = value;
    if (active) FHandle->SetProgress(value);
  });
}

void TQORVEXSession::SetForceBufferFlush(bool value) {
  ChangeSetting([&](bool active) {
    if (value == FForceBufferFlush) return;
    FForceBufferFlush = value;
    if (active) FHandle->SetForceBufferFlush(value);
  });
}

void TQORVEXSession::SetStrictChangeDetection(bool value) {
  ChangeSetting([&](bool active) {
    if (value == FStrictChangeDetection) return;
    FStrictChangeDetection = value;
    if (active) FHandle->SetStrictChangeDetection(value);
  });
}

void TQORVEXSession::SetLockRetryCount(uint8_t value) {
  ChangeSetting([&](bool active) {
    if (value == FLockRetryCount) return;
    FLockRetryCount = value;
    if (active) FHandle->SetLockRetries(value);
  });
}

void TQORVEXSession::SetLockWaitTime(uint16_t value) {
  ChangeSetting([&](bool active) {
    if (value == FLockWaitTime) return;
    FLockWaitTime = value;
    if (active) FHandle->SetLockWait(value);
  });
}

// Any value but lpPessimistic means optimistic locking, as in PushSettings; keep the two mappings
// the same.
void TQORVEXSession::SetLockProtocol(TLockProtocol value) {
  ChangeSetting([&](bool active) {
    if (value == FLockProtocol) return;
    FLockProtocol = value;
    if (active) {
      FHandle->SetLockProtocol(value == lpPessimistic ? TDataSession::PessimisticLocking
                                                      : TDataSession::OptimisticLocking);
    }
  });
}

namespace {

// The value is raised to the minimum before it is compared. With a minimum of 8192, asking for
// 1000 gives 8192, which replaces 16384 but changes nothing if 8192 is already stored. There is no
// upper bound.
void SetLimit(int32_t& field, int32_t value, int32_t minimum, TDataSession* handle, int32_t TDataSession::*target) {
  value = std::max(value, minimum);
  if (value == field) return;
  field = value;
  if (handle != nullptr) handle->*target = value;
}

}  // namespace

void TQORVEXSession::SetMaxTableDataBufferSize(int32_t value) {
  SetLimit(FMaxTableDataBufferSize, value, 8192, FHandle, &TDataSession::MaxTableDataBufferSize);
}
void TQORVEXSession::SetMaxTableDataBufferCount(int32_t value) {
  SetLimit(FMaxTableDataBufferCount, value, 16, FHandle, &TDataSession::MaxTableDataBufferCount);
}
void TQORVEXSession::SetMaxTableIndexBufferSize(int32_t value) {
  SetLimit(FMaxTableIndexBufferSize, value, 16384, FHandle, &TDataSession::MaxTableIndexBufferSize);
}
void TQORVEXSession::SetMaxTableBlobBufferSize(int32_t value) {
  SetLimit(FMaxTableBlobBufferSize, value, 8192, FHandle, &TDataSession::MaxTableBlobBufferSize);
}
void TQORVEXSession::SetMaxTableBlobBufferCount(int32_t value) {
  SetLimit(FMaxTableBlobBufferCount, value, 32, FHandle, &TDataSession::MaxTableBlobBufferCount);
}

// Unlike the other remote settings, this one can change while the session is active and reaches
// the handle at once.
void TQORVEXSession::SetRemoteTrace(bool value) {
  FRemoteTrace = value;
  if (FHandle != nullptr) FHandle->RemoteTrace = value;
}

// Guards values that are read during the start; changing them later would leave the fields out of
// step with the running session.
void TQORVEXSession::CheckInactiveSession() const {
  if (Active()) DatabaseError(SSessionActive);
}

void TQORVEXSession::SetSessionType(TSessionType value) {
  CheckInactiveSession();
  FSessionType = value;
}
void TQORVEXSession::SetRemoteType(TRemoteType value) {
  CheckInactiveSession();
  FRemoteType = value;
}
void TQORVEXSession::SetRemoteHost(const std::string& value) {
  CheckInactiveSession();
  FRemoteHost = value;
}
void TQORVEXSession::SetRemoteAddress(const std::string& value) {
  CheckInactiveSession();
  FRemoteAddress = value;
}
void TQORVEXSession::SetRemotePort(int32_t value) {
  CheckInactiveSession();
  FRemotePort = value;
}
void TQORVEXSession::SetRemoteService(const std::string& value) {
  CheckInactiveSession();
  FRemoteService = value;
}
void TQORVEXSession::SetRemoteUser(const std::string& value) {
  CheckInactiveSession();
  FRemoteUser = value;
}
void TQORVEXSession::SetRemotePassword(const std::string& value) {
  CheckInactiveSession();
  FRemotePassword = value;
}

// ---- Session names

void TQORVEXSession::SetSessionName(const std::string& name) {
  // Only UpdateAutoSessionName, which sets FAutoNaming, may rename an automatic session. An empty
  // name is accepted here, but StartSession refuses to start with one.
  if (FAutoSessionName && !FAutoNaming) DatabaseError(SAutoSessionActive);
  CheckInactiveSession();
  if (!name.empty()) {
    TQORVEXSession* other = Sessions().FindSession(name);
    if (other != nullptr && other != this) DatabaseErrorFmt(SDuplicateSessionName, name);
  }
  FSessionName = name;
}

void TQORVEXSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  if (value) {
    CheckInactiveSession();
    ValidateAutoSession(Owner(), true);
    {
      // Finding a free number and marking it share one lock, so two sessions cannot take the same
      // number.
      std::lock_guard guard(Sessions().CriticalSection());
      TBits& numbers = Sessions().AutoNumbers();
      FAutoSessionNumber = numbers.OpenBit();
      numbers.SetBits(FAutoSessionNumber, true);
    }
    FAutoSessionName = true;
    UpdateAutoSessionName();
  } else {
    // Only the number is given back; the generated name stays as an ordinary one.
    ReleaseAutoNumber();
    FAutoSessionName = false;
  }
}

void TQORVEXSession::ReleaseAutoNumber() {
  if (FAutoSessionNumber < 0) return;
  std::lock_guard guard(Sessions().CriticalSection());
  Sessions().AutoNumbers().SetBits(FAutoSessionNumber, false);
  FAutoSessionNumber = -1;
}

// FAutoNaming is cleared on both paths. The other checks of SetSessionName still apply, so an
// active session or a name in use raises before the siblings are touched.
void TQORVEXSession::UpdateAutoSessionName() {
  FAutoNaming = true;
  try {
    // The number counts from 0 and the suffix from 1: a component named Main with number 0 becomes
    // Main_1.
    SetSessionName(Name() + "_" + IntToStr(FAutoSessionNumber + 1));
  } catch (...) {
    FAutoNaming = false;
    throw;
  }
  FAutoNaming = false;
  SetSessionNames();
}

// Passes the name to datasets and databases under the same owner, skipping those that already have
// it.
void TQORVEXSession::SetSessionNames() {
  if (Owner() == nullptr) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    TComponent* component = Owner()->Components(i);
    if (auto* dataSet = dynamic_cast<TQORVEXDBDataSet*>(component)) {
      if (!SameText(dataSet->SessionName(), FSessionName)) dataSet->SetSessionName(FSessionName);
    } else if (auto* database = dynamic_cast<TQORVEXDatabase*>(component)) {
      if (!SameText(database->SessionName(), FSessionName)) database->SetSessionName(FSessionName);
    }
  }
}

// An automatic session must be the only one under its owner. With forAuto true, any other session
// there raises; with false, as from the constructor, only an automatic one does.
void TQORVEXSession::ValidateAutoSession(TComponent* owner, bool forAuto) {
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TQORVEXSession*>(owner->Components(i));
    if (other == nullptr || other == this) continue;
    if (forAuto) DatabaseError(SAutoSessionExclusive);
    if (other->AutoSessionName()) DatabaseError(SAutoSessionExists);
  }
}

void TQORVEXSession::SetName(const std::string& name) {
  TComponent::SetName(name);
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TQORVEXSession::Loaded() {
  TComponent::Loaded();
  // Siblings may have been loaded with another session name, so the name is handed out again
  // before the session is activated.
  if (FAutoSessionName) SetSessionNames();
  if (FStreamedActive) SetActive(true);
}

// Datasets and databases inserted after the name was handed out join the automatic session here;
// removals are left to the base class.
void TQORVEXSession::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (!FAutoSessionName || operation != opInsert || component == this) return;
  if (auto* dataSet = dynamic_cast<TQORVEXDBDataSet*>(component)) {
    dataSet->StoreSessionName(FSessionName);
  } else if (auto* database = dynamic_cast<TQORVEXDatabase*>(component)) {
    database->AdoptSession(this);
  }
}
