/*
 * Keeps the process-wide engine state and implements the session through which a program reaches
 * its databases. Password and database calls take one of two paths: a local session works on its
 * own lists, a remote one packs a request, sends it and checks the answer. InitializeQORVEX has to
 * run before GetCurrentDataSession, which raises an error until the engine is started. The session
 * owns its databases through DataDirectories and shares them by use count, so an OpenDataDirectory
 * is paired with a CloseDataDirectory. Settings are stored in the session first and sent on only
 * when it is remote and logged in.
 */
#include "db/engine/data_session.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "db/engine/data_directory.h"
#include "db/engine/request_codes.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"

namespace {

// The engine's state: one flag and one pointer for the whole process.
std::atomic<bool> EngineStarted{false};
// Only the pointer is atomic; calls on the session it points to are not serialized by it.
std::atomic<TDataSession*> CurrentSession{nullptr};

// The directory as AddBS names it (trimmed, with one closing slash, cut to a short string),
// built in one string.
std::string WithClosingSlash(std::string_view directory) {
  // A blank directory stays empty and gets no slash, which is how OpenDataDirectory recognizes
  // that none was given.
  const std::string_view trimmed = kestrova::TrimmedView(directory);
  std::string path;
  path.reserve(trimmed.size() + 1);
  path.append(trimmed);
  if (!path.empty() && path.back() != '/') path += '/';
  // The cut comes after the slash is added, so a path already at the limit loses it again.
  if (path.size() > ShortStringMax) path.resize(ShortStringMax);
  return path;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The engine.

void InitializeQORVEX() {
  // The exchange lets exactly one caller through, so a repeated call neither sets up the support
  // functions twice nor replaces the session.
  if (EngineStarted.exchange(true)) return;
  InitializeSupportFunctions();
  TDataSession* session = nullptr;
  StartDataSession(session, false);
  CurrentSession = session;
}

// Does nothing when the engine is not started. The session goes before the support functions, and
// the flag is cleared last. The session closed is whichever is current now, including one put
// there by SetCurrentDataSession.
void ExitQORVEX() {
  if (!EngineStarted) return;
  CloseDataSession(CurrentSession.exchange(nullptr));
  ExitSupportFunctions();
  EngineStarted = false;
}

TDataSession* GetCurrentDataSession() {
  if (!EngineStarted) RaiseError(QORVEX_NOTINITIALIZED);
  return CurrentSession;
}

// The session replaced here is not freed: its owner still has to close it. The new one will be
// deleted by ExitQORVEX if it is still current then, so it must not be closed elsewhere without
// being replaced here first.
void SetCurrentDataSession(TDataSession* session) {
  CurrentSession = session;
}

void StartDataSession(TDataSession*& session, bool serverSession) {
  // The caller owns the session from here on; CloseDataSession takes it back.
  session = std::make_unique<TDataSession>(serverSession).release();
}

// Deletes the session when the local owner goes out of scope; null is harmless. CurrentSession is
// left as it is, which is why ExitQORVEX swaps in null before calling this.
void CloseDataSession(TDataSession* session) {
  std::unique_ptr<TDataSession> owned(session);
}

// ---------------------------------------------------------------------------------------------
// Construction and settings.

TDataSession::TDataSession(bool serverSession)
    : ServerSession(serverSession),
      DefaultDirectory(ToShortString(AddBS(OSGetCurrentDirectory()))),
      PrivateDirectory(ToShortString(OSGetTempDirectory())) {}

TDataSession::~TDataSession() {
  // Disconnect never fails; a database's destructor reports rather than raises.
  if (IsRemote) Disconnect();
  // Done here and not left to member destruction, so the databases, which were given a pointer to
  // this session, go while its members still exist.
  FreeDataDirectories();
}

void TDataSession::ResendSettings() {
  if (IsRemote && LoggedIn) SetSessionParams();
}

// An unchanged value returns early and costs no request. The field is set before ResendSettings,
// which is passed no value. The setters below follow the same pattern.
void TDataSession::SetForceBufferFlush(bool value) {
  if (ForceBufferFlush == value) return;
  ForceBufferFlush = value;
  ResendSettings();
}

void TDataSession::SetStrictChangeDetection(bool value) {
  if (StrictChangeDetection == value) return;
  StrictChangeDetection = value;
  ResendSettings();
}

void TDataSession::SetLockRetries(uint8_t value) {
  if (LockRetries == value) return;
  LockRetries = value;
  ResendSettings();
}

void TDataSession::SetLockWait(uint16_t value) {
  if (LockWait == value) return;
  LockWait = value;
  ResendSettings();
}

void TDataSession::SetProgress(uint16_t value) {
  if (ProgressSteps == value) return;
  ProgressSteps = value;
  ResendSettings();
}

void TDataSession::SetLockProtocol(uint8_t value) {
  if (LockProtocol == value) return;
  LockProtocol = value;
  // Older servers do not know the setting.
  if (RemoteEngineVersion.Scaled() >= LockProtocolServerVersion) ResendSettings();
}

// Ignored without an error while connected. The flag chooses between the local and remote paths
// and decides whether the destructor disconnects, so it must not flip under an open connection.
void TDataSession::SetIsRemote(bool value) {
  if (!Connected) IsRemote = value;
}

void TDataSession::SetIsLAN(bool value) {
  if (!Connected) IsLAN = value;
}

// Whole-number division: 3 steps give 33, 100 steps give 1, and more than 100 give 0. Zero steps
// would divide by zero and is answered with 100 instead.
uint16_t TDataSession::GetProgressPercent() const {
  if (ProgressSteps == 0) return 100;
  return static_cast<uint16_t>(100u / ProgressSteps);
}

std::string TDataSession::GetPrivateDirectory() const {
  return PrivateDirectory.empty() ? DefaultDirectory : PrivateDirectory;
}

void TDataSession::SetPrivateDirectory(const std::string& directory) {
  // Clearing makes GetPrivateDirectory fall back to DefaultDirectory.
  if (directory.empty()) {
    PrivateDirectory.clear();
    return;
  }
  const std::string path = ToShortString(AddBS(directory));
  if (path != PrivateDirectory) PrivateDirectory = path;
}

// ---------------------------------------------------------------------------------------------
// Table passwords.

void TDataSession::SendTextRequest(uint16_t code, const std::string* text, bool secret) {
  BeginRequest(code);
  // Null sends the bare request code, as DeleteAllPasswords does; an empty string is still packed
  // as a text.
  if (text != nullptr) {
    PackText(*text);
    if (secret) RequestSecret = *text;
  }
  CompleteRequest();
}

// On a remote session the password goes to the server and the local list is not touched, so
// CheckForPassword does not find it there. Locally, empty and duplicate passwords are dropped
// without an error.
void TDataSession::AddPassword(const std::string& password) {
  const std::string value = ToShortString(password);
  if (IsRemote) {
    SendTextRequest(REQUEST_ADDPASSWORD, &value, true);
    return;
  }
  if (value.empty() || CheckForPassword(value)) return;
  Passwords.push_back(value);
}

void TDataSession::DeletePassword(const std::string& password) {
  const std::string value = ToShortString(password);
  if (IsRemote) {
    SendTextRequest(REQUEST_DELPASSWORD, &value, true);
    return;
  }
  const auto found = std::find(Passwords.begin(), Passwords.end(), value);
  // One erase is enough, since AddPassword lets no duplicate in.
  if (found != Passwords.end()) Passwords.erase(found);
}

void TDataSession::DeleteAllPasswords() {
  if (IsRemote) {
    SendTextRequest(REQUEST_DELALLPASSWORDS, nullptr);
    return;
  }
  Passwords.clear();
}

bool TDataSession::CheckForPassword(const std::string& password) const {
  // Byte for byte: a table password is case-sensitive.
  return std::find(Passwords.begin(), Passwords.end(), ToShortString(password)) != Passwords.end();
}

// ---------------------------------------------------------------------------------------------
// Databases.

TDataDirectory* TDataSession::OpenDataDirectory(const std::string& databaseName, const std::string& directory,
                                                bool clientOnly) {
  const bool memory = SameText(kestrova::TrimmedView(databaseName), TDataDirectory::MemoryDatabaseName);
  TDataDirectory* found = nullptr;
  std::string path;
  if (!IsRemote) {
    path = WithClosingSlash(directory);
    // The in-memory database keeps an empty path; a disk database without a directory gets the
    // session's default.
    if (path.empty() && !memory) path = DefaultDirectory;
    // The name given now is not compared: one directory is one database, whatever it is called.
    // The in-memory database and a disk database never share, even under the same path.
    for (const auto& candidate : DataDirectories) {
      if (candidate->GetIsMemory() == memory && SameText(kestrova::TrimmedView(candidate->DirectoryPath), path)) {
        found = candidate.get();
        break;
      }
    }
  } else {
    // Checked before the search, so even a database already in the list needs a connection unless
    // the call is clientOnly.
    if (!clientOnly) CheckForConnection();
    for (const auto& candidate : DataDirectories) {
      // Remotely the name is the key and the directory argument plays no part: path stays empty.
      if (SameText(kestrova::TrimmedView(candidate->DatabaseName), kestrova::TrimmedView(databaseName))) {
        found = candidate.get();
        break;
      }
    }
  }
  if (found == nullptr) {
    // Held outside the list until the server has answered. If the request raises, the object is
    // freed and the list never shows a database without its handle.
    auto created = std::make_unique<TDataDirectory>(this);
    created->DatabaseName = ToShortString(databaseName);
    created->DirectoryPath = path;
    if (IsRemote && !clientOnly) {
      const std::string name = created->DatabaseName;
      SetRequestCode(REQUEST_OPENDATADIR);
      BeginPack();
      Pack(name.data(), static_cast<int32_t>(name.size()));
      EndPack();
      SendReceive();
      CheckForDataError();
      int32_t handle = 0;
      if (Unpack(&handle, sizeof(handle)) != sizeof(handle)) RaiseError(QORVEX_UNCOMPRESS);
      created->RemoteHandle = handle;
    }
    DataDirectories.push_back(std::move(created));
    found = DataDirectories.back().get();
  }
  // Counts new and found databases alike. Two opens of one directory return the same pointer with
  // two uses: the first close only lowers the count, the second frees it.
  found->IncUseCount();
  return found;
}

void TDataSession::CloseDataDirectory(TDataDirectory* directory, bool clientOnly) {
  if (directory == nullptr) return;
  const auto position =
      std::find_if(DataDirectories.begin(), DataDirectories.end(),
                   [directory](const auto& candidate) { return candidate.get() == directory; });
  // The list test must come first: a pointer to a database already freed is not found, and its
  // UseCount is then never read.
  if (position == DataDirectories.end() || directory->UseCount == 0) return;
  directory->DecUseCount();
  if (directory->UseCount > 0) return;
  // Over a connection that is gone the server has let go of the database already: no new
  // connection is opened just to say so.
  if (IsRemote && !clientOnly && Connected) {
    // The database goes on the client whatever the server answers.
    try {
      CheckForConnection();
      SetRequestCode(REQUEST_CLOSEDATADIR);
      BeginPack();
      Pack(&directory->RemoteHandle, sizeof(directory->RemoteHandle));
      EndPack();
      SendReceive();
      CheckForDataError();
    } catch (const std::exception&) {
    }
  }
  // Out of the list first: whatever the database's destructor reaches sees it gone.
  std::unique_ptr<TDataDirectory> owned = std::move(*position);
  DataDirectories.erase(position);
}

bool TDataSession::GetHasOpenDirectories() const {
  return !DataDirectories.empty();
}

void TDataSession::FreeDataDirectories() {
  // A statement's end may free databases, its own among them: the list is searched afresh
  // each time.
  for (;;) {
    // The loop ends only if EndFirstQueryStatement takes its statement out of QueryStatements; one
    // left in place would be found again forever.
    const auto holding = std::find_if(DataDirectories.begin(), DataDirectories.end(),
                                      [](const auto& directory) { return !directory->QueryStatements.empty(); });
    if (holding == DataDirectories.end()) break;
    (*holding)->EndFirstQueryStatement();
  }
  // Use counts are ignored here, so pointers still held by callers become invalid. Each database
  // leaves the list before its destructor runs, as in CloseDataDirectory.
  while (!DataDirectories.empty()) {
    std::unique_ptr<TDataDirectory> owned = std::move(DataDirectories.front());
    DataDirectories.erase(DataDirectories.begin());
  }
}

// ---------------------------------------------------------------------------------------------
// Callbacks.

void TDataSession::SetLoginCallback(intptr_t userData, pLoginCallback callback) {
  LoginUserData = userData;
  LoginCallback = callback;
}

void TDataSession::SetTraceCallback(intptr_t userData, pTraceCallback callback) {
  TraceUserData = userData;
  TraceCallback = callback;
}

void TDataSession::SetGetProcessIDCallback(intptr_t userData, pGetProcessIDCallback callback) {
  GetProcessIDUserData = userData;
  GetProcessIDCallback = callback;
}

void TDataSession::SetGetPathCallback(intptr_t userData, pGetPathCallback callback) {
  GetPathUserData = userData;
  GetPathCallback = callback;
}

void TDataSession::SetGetRightsCallback(intptr_t userData, pGetRightsCallback callback) {
  GetRightsUserData = userData;
  GetRightsCallback = callback;
}

void TDataSession::SetCheckRightsCallback(intptr_t userData, pCheckRightsCallback callback) {
  CheckRightsUserData = userData;
  CheckRightsCallback = callback;
}

bool TDataSession::DoLogin() {
  // The callback is asked only while the user or the password is missing. It receives both by
  // reference and fills them in, and they are cut to short strings even when it refuses.
  if (!RemoteUser.empty() && !RemotePassword.empty()) return true;
  if (LoginCallback == nullptr) return false;
  const bool accepted = LoginCallback(LoginUserData, RemoteUser, RemotePassword);
  RemoteUser = ToShortString(RemoteUser);
  RemotePassword = ToShortString(RemotePassword);
  return accepted;
}

void TDataSession::DoTrace(const std::string& line) {
  if (TraceCallback == nullptr) return;
  // A trace line must never make the request it describes fail.
  try {
    TraceCallback(TraceUserData, ToShortString(line));
  } catch (...) {
  }
}

// Without a callback the caller's value stands, so it serves as the default; DoGetPath and
// DoGetRights work the same way.
void TDataSession::DoGetProcessID(std::string& processId) {
  if (GetProcessIDCallback == nullptr) return;
  GetProcessIDCallback(GetProcessIDUserData, processId);
  processId = ToShortString(processId);
}

void TDataSession::DoGetPath(const std::string& databaseName, std::string& path) {
  if (GetPathCallback == nullptr) return;
  GetPathCallback(GetPathUserData, databaseName, path);
  path = ToShortString(path);
}

void TDataSession::DoGetRights(const std::string& databaseName, uint8_t& rights) {
  if (GetRightsCallback != nullptr) GetRightsCallback(GetRightsUserData, databaseName, rights);
}

// Unlike in DoTrace, an exception from the callback reaches the caller.
void TDataSession::DoCheckRights(void* object, uint8_t rights) {
  if (CheckRightsCallback != nullptr) CheckRightsCallback(CheckRightsUserData, object, rights);
}

// Gives the callbacks that are set a new user value and passes it on to the databases open now.
// Unset callbacks keep their old value, and the setters overwrite both together.
void TDataSession::CheckCallbacks(intptr_t userData) {
  if (LoginCallback != nullptr) LoginUserData = userData;
  if (TraceCallback != nullptr) TraceUserData = userData;
  if (GetProcessIDCallback != nullptr) GetProcessIDUserData = userData;
  if (GetPathCallback != nullptr) GetPathUserData = userData;
  if (GetRightsCallback != nullptr) GetRightsUserData = userData;
  if (CheckRightsCallback != nullptr) CheckRightsUserData = userData;
  for (const auto& directory : DataDirectories) directory->CheckCallbacks(userData);
}
