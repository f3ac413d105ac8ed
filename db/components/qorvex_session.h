// TQORVEXSession, a component over one engine session (local, or remote to a database server):
// its settings, its start and stop, the remote connect and login, the table passwords, and the
// database components that belong to it. User-interface thread; activity that touches the engine
// session runs under LockSession, the process-wide lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/components/qorvextb.h"
#include "platform/data/component.h"

class TDataCursor;
class TDataDirectory;
class TDataSession;
class TQORVEXDatabase;
class TQORVEXSessionList;
class TStrings;

class TQORVEXSession : public TComponent {
 public:
  explicit TQORVEXSession(TComponent* owner);
  // Deactivates (a failure is reported) and leaves Sessions(); never throws.
  ~TQORVEXSession() override;

  // ---- Life cycle
  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // The engine session, made current; reading it activates an inactive session.
  TDataSession* Handle();
  // The engine session as it stands, without activating.
  TDataSession* RawHandle() const { return FHandle; }
  void MakeCurrent() { Handle(); }
  // The outermost call enters the process-wide lock and makes the session current (activating
  // it); nested calls count.
  void LockSession();
  void UnlockSession();
  void StartSession(bool activate);
  bool OwnsEngine() const { return FOwnsEngine; }
  std::string EngineVersion() const { return QORVEXEngineVersion; }

  // ---- Databases
  void AddDatabase(TQORVEXDatabase* database);
  void RemoveDatabase(TQORVEXDatabase* database);
  TQORVEXDatabase* FindDatabase(const std::string& name);
  TQORVEXDatabase* DoFindDatabase(const std::string& name, TComponent* owner);
  TDataDirectory* FindDatabaseHandle(const std::string& name);
  TQORVEXDatabase* OpenDatabase(const std::string& name) { return DoOpenDatabase(name, nullptr); }
  // Finds or makes (a temporary database of the session) the named database, opens it and
  // counts one reference.
  TQORVEXDatabase* DoOpenDatabase(const std::string& name, TComponent* owner);
  // One reference less; at the last, without KeepConnection, frees a temporary database and
  // closes any other.
  void CloseDatabase(TQORVEXDatabase* database);
  // Frees the temporary databases without references.
  void DropConnections();
  TQORVEXDatabase* Databases(int index) const { return FDatabases.at(static_cast<std::size_t>(index)); }
  int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
  void GetDatabaseNames(TStrings& list);
  void GetTableNames(const std::string& databaseName, TStrings& list);

  // ---- Administration of the database server of a remote session (qorvex_session_admin.cpp).
  // Each forwards to the engine session's operation of the same name under LockSession, with
  // texts cut to 255 characters; lists are cleared first. A local session raises 11279.
  void GetRemoteUserNames(TStrings& list);
  void GetRemoteUser(const std::string& userName, std::string& text1, std::string& text2, bool& flag);
  void AddRemoteUser(const std::string& userName, const std::string& text1, const std::string& text2, bool flag);
  void ModifyRemoteUser(const std::string& userName, const std::string& text1, const std::string& text2, bool flag);
  void ModifyRemoteUserPassword(const std::string& userName, const std::string& password);
  void DeleteRemoteUser(const std::string& userName);
  // The engine session's user while active, empty while inactive; no request.
  std::string GetCurrentRemoteUser() const;
  void GetRemoteDatabaseNames(TStrings& list);
  void GetRemoteDatabase(const std::string& databaseName, std::string& text1, std::string& text2);
  void AddRemoteDatabase(const std::string& databaseName, const std::string& text1, const std::string& text2);
  void ModifyRemoteDatabase(const std::string& databaseName, const std::string& text1, const std::string& text2);
  void DeleteRemoteDatabase(const std::string& databaseName);
  void GetRemoteDatabaseUserNames(const std::string& databaseName, TStrings& list);
  void GetRemoteDatabaseUser(const std::string& databaseName, const std::string& userName,
                             TQORVEXDatabaseRights& rights);
  void AddRemoteDatabaseUser(const std::string& databaseName, const std::string& userName,
                             TQORVEXDatabaseRights rights);
  void ModifyRemoteDatabaseUser(const std::string& databaseName, const std::string& userName,
                                TQORVEXDatabaseRights rights);
  void DeleteRemoteDatabaseUser(const std::string& databaseName, const std::string& userName);
  void GetRemoteConfig(bool& flag, uint16_t& value1, uint16_t& value2, uint16_t& value3, uint16_t& value4,
                       uint16_t& value5, std::string& text, TStrings& list1, TStrings& list2);
  void ModifyRemoteConfig(bool flag, uint16_t value1, uint16_t value2, uint16_t value3, uint16_t value4,
                          uint16_t value5, const std::string& text, const TStrings& list1, const TStrings& list2);
  void GetRemoteLog(TStrings& list);
  void StartRemoteServer();
  void StopRemoteServer();
  std::string GetRemoteEngineVersion();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  int32_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  std::string GetRemoteServerName();
  std::string GetRemoteMainAddress();
  std::string GetRemoteAdminAddress();
  int32_t GetRemoteMainPort();
  int32_t GetRemoteAdminPort();
  int32_t GetRemoteSessionCount();
  int32_t GetRemoteConnectedSessionCount();
  // The engine's found flag; only when it is true are the texts and the remote type filled.
  bool GetRemoteSessionInfo(int32_t index, int32_t& sessionId, double& dateTime1, double& dateTime2,
                            std::string& text1, std::string& text2, TRemoteType& remoteType, std::string& text3);
  bool DisconnectRemoteSession(int32_t sessionId);
  bool RemoveRemoteSession(int32_t sessionId);

  // ---- Passwords
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();
  // OnPassword, or the password dialog; true only when the session's password list changed,
  // so that the engine never asks again for nothing.
  bool GetPassword();
  // GetPassword in the shape of the engine's password callback; userData is the session.
  static bool GetPasswordCallback(intptr_t userData, TDataCursor* cursor);

  void DBNotification(TQORVEXDatabaseEvent event, void* data);

  // ---- Settings (stored; pushed into an active engine session at once)
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool value) { FKeepConnections = value; }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& name);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool value);
  const std::string& PrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(const std::string& value);
  uint16_t ProgressSteps() const { return FProgressSteps; }
  void SetProgressSteps(uint16_t value);
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool value);
  uint8_t LockRetryCount() const { return FLockRetryCount; }
  void SetLockRetryCount(uint8_t value);
  uint16_t LockWaitTime() const { return FLockWaitTime; }
  void SetLockWaitTime(uint16_t value);
  TLockProtocol LockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TLockProtocol value);
  TSessionType SessionType() const { return FSessionType; }
  void SetSessionType(TSessionType value);
  TRemoteType RemoteType() const { return FRemoteType; }
  void SetRemoteType(TRemoteType value);
  const std::string& RemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(const std::string& value);
  const std::string& RemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(const std::string& value);
  int32_t RemotePort() const { return FRemotePort; }
  void SetRemotePort(int32_t value);
  const std::string& RemoteService() const { return FRemoteService; }
  void SetRemoteService(const std::string& value);
  bool RemoteTrace() const { return FRemoteTrace; }
  void SetRemoteTrace(bool value);
  const std::string& RemoteUser() const { return FRemoteUser; }
  void SetRemoteUser(const std::string& value);
  const std::string& RemotePassword() const { return FRemotePassword; }
  void SetRemotePassword(const std::string& value);
  int32_t MaxTableDataBufferSize() const { return FMaxTableDataBufferSize; }
  void SetMaxTableDataBufferSize(int32_t value);
  int32_t MaxTableDataBufferCount() const { return FMaxTableDataBufferCount; }
  void SetMaxTableDataBufferCount(int32_t value);
  int32_t MaxTableIndexBufferSize() const { return FMaxTableIndexBufferSize; }
  void SetMaxTableIndexBufferSize(int32_t value);
  int32_t MaxTableBlobBufferSize() const { return FMaxTableBlobBufferSize; }
  void SetMaxTableBlobBufferSize(int32_t value);
  int32_t MaxTableBlobBufferCount() const { return FMaxTableBlobBufferCount; }
  void SetMaxTableBlobBufferCount(int32_t value);

  TNotifyEvent OnStartup;
  TQORVEXPasswordEvent OnPassword;
  TDBNotifyEvent OnDBNotify;
  TLoginEvent OnRemoteLogin;
  TTraceEvent OnRemoteTrace;

  // The engine's login and trace callbacks; userData is the session.
  static bool RemoteLoginCallback(intptr_t userData, std::string& userName, std::string& password);
  static bool RemoteTraceCallback(intptr_t userData, const std::string& line);

 protected:
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

 public:
  // An automatic session renames itself after its component.
  void SetName(const std::string& name) override;

 private:
  friend class TQORVEXSessionList;

  void StartEngineSession();
  void StopEngineSession();
  void PushSettings();
  void ConnectRemote();
  // Runs the change inside LockSession when active; stores only otherwise.
  template <typename TChange>
  void ChangeSetting(TChange change);
  void CheckInactiveSession() const;
  void ValidateAutoSession(TComponent* owner, bool forAuto);
  void UpdateAutoSessionName();
  void SetSessionNames();
  void ReleaseAutoNumber();
  bool IsDefaultSession() const;

  TDataSession* FHandle = nullptr;
  std::vector<TQORVEXDatabase*> FDatabases;
  bool FStreamedActive = false;
  bool FKeepConnections = true;
  bool FOwnsEngine = false;
  bool FAutoSessionName = false;
  bool FAutoNaming = false;
  std::string FSessionName;
  int32_t FAutoSessionNumber = -1;
  std::string FPrivateDir;
  uint16_t FProgressSteps = 20;
  int32_t FLockCount = 0;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  uint8_t FLockRetryCount = 15;
  uint16_t FLockWaitTime = 100;
  TLockProtocol FLockProtocol = lpPessimistic;
  TSessionType FSessionType = stLocal;
  TRemoteType FRemoteType = rtLAN;
  std::string FRemoteHost;
  std::string FRemoteAddress = "127.0.0.1";
  int32_t FRemotePort = 12005;
  std::string FRemoteService;
  bool FRemoteTrace = false;
  std::string FRemoteUser;
  std::string FRemotePassword;
  int32_t FMaxTableDataBufferSize = 16384;
  int32_t FMaxTableDataBufferCount = 8192;
  int32_t FMaxTableIndexBufferSize = 16384;
  int32_t FMaxTableBlobBufferSize = 32768;
  int32_t FMaxTableBlobBufferCount = 8192;
};
