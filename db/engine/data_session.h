// TDataSession, the root of the engine's objects: the settings that every table and cursor of
// the session follows, the table passwords, the private and default directories, the open
// databases and the session callbacks; and the engine's start, stop and current session. A
// session and everything it owns are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/currency.h"

class TDataDirectory;

// The session callbacks. Each receives the user value installed with it first; texts are short
// strings, and what a callback leaves in an out text is cut to one.
//
// Login: the user name and password to try, in and out; true = use them, false = give up.
using pLoginCallback = bool (*)(intptr_t userData, std::string& userName, std::string& password);
// One trace line of the remote transport; the result is ignored.
using pTraceCallback = bool (*)(intptr_t userData, const std::string& line);
// The identification of the process that the session serves, out; the result is ignored.
using pGetProcessIDCallback = bool (*)(intptr_t userData, std::string& processId);
// The path of a database, out; the result is ignored.
using pGetPathCallback = bool (*)(intptr_t userData, const std::string& databaseName, std::string& path);
// The rights on a database, out: bit n is right n (read 0, insert 1, update 2, delete 3,
// create 4, alter 5, drop 6); the result is ignored.
using pGetRightsCallback = bool (*)(intptr_t userData, const std::string& databaseName, uint8_t& rights);
// Checks the rights on an engine object; the result is ignored.
using pCheckRightsCallback = bool (*)(intptr_t userData, void* object, uint8_t rights);

class TDataSession {
 public:
  // The lock protocols of LockProtocol.
  static constexpr uint8_t PessimisticLocking = 0;
  static constexpr uint8_t OptimisticLocking = 1;
  // The server version from which the lock protocol is sent with the settings: 3.04.
  static constexpr int64_t LockProtocolServerVersion = 30400;

  explicit TDataSession(bool serverSession);
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;
  // A remote session disconnects (without logging out); then every open database is freed,
  // whatever its use count.
  virtual ~TDataSession();

  // ---- Settings. A value equal to the current one changes nothing; otherwise the field is set
  // first and a logged-in remote session then sends all its settings again (which may fail with
  // the transport's or the server's error).
  void SetForceBufferFlush(bool value);
  void SetStrictChangeDetection(bool value);
  void SetLockRetries(uint8_t value);
  void SetLockWait(uint16_t value);
  void SetProgress(uint16_t value);
  // Sent only to a server of version 3.04 or later.
  void SetLockProtocol(uint8_t value);
  // Both take effect only while the session is not connected.
  void SetIsRemote(bool value);
  void SetIsLAN(bool value);

  // The step in percent at which long operations report progress: 100 divided by ProgressSteps,
  // 100 when that is 0.
  uint16_t GetProgressPercent() const;
  // PrivateDirectory, or DefaultDirectory when that is empty.
  std::string GetPrivateDirectory() const;
  // An empty text empties PrivateDirectory; any other is trimmed and given a trailing "/", and
  // replaces the stored one when it differs in any byte (letter case included).
  void SetPrivateDirectory(const std::string& directory);

  // ---- Table passwords. Compared case-sensitively. A remote session forwards the three changes
  // to its server and keeps no list of its own.
  // An empty password, or one already listed, is ignored.
  void AddPassword(const std::string& password);
  void DeletePassword(const std::string& password);
  void DeleteAllPasswords();
  bool CheckForPassword(const std::string& password) const;

  // ---- Databases.
  // Opens the database, or shares the open one that the name and directory resolve to (see
  // data_directory.h), and counts one more use of it. "Memory" (any letter case) is the
  // in-memory database.
  TDataDirectory* OpenDataDirectory(const std::string& databaseName, const std::string& directory,
                                    bool clientOnly);
  // Counts one use less and frees the database at the last one. A null database, one the
  // session does not hold, or one without uses is ignored. The pointer is dangling afterwards
  // when the database was freed.
  void CloseDataDirectory(TDataDirectory* directory, bool clientOnly);
  bool GetHasOpenDirectories() const;
  // Frees every open database, from the front, whatever its use count.
  void FreeDataDirectories();

  // ---- Callbacks. A null function removes the callback.
  void SetLoginCallback(intptr_t userData, pLoginCallback callback);
  void SetTraceCallback(intptr_t userData, pTraceCallback callback);
  void SetGetProcessIDCallback(intptr_t userData, pGetProcessIDCallback callback);
  void SetGetPathCallback(intptr_t userData, pGetPathCallback callback);
  void SetGetRightsCallback(intptr_t userData, pGetRightsCallback callback);
  void SetCheckRightsCallback(intptr_t userData, pCheckRightsCallback callback);
  // True at once when RemoteUser and RemotePassword are both set; otherwise the login callback's
  // answer with them as its in-out texts; false without a callback.
  bool DoLogin();
  // Exceptions of the trace callback are swallowed; those of the others reach the caller. Without
  // a callback the out arguments keep what the caller put in them.
  void DoTrace(const std::string& line);
  void DoGetProcessID(std::string& processId);
  void DoGetPath(const std::string& databaseName, std::string& path);
  void DoGetRights(const std::string& databaseName, uint8_t& rights);
  void DoCheckRights(void* object, uint8_t rights);
  // Gives every installed callback the new user value, then every open database (which passes
  // it on to its cursors and statements in a server's session).
  void CheckCallbacks(intptr_t userData);

  // ---- Connection. The transport itself is not built yet: connecting raises 11280.
  void SetConnected(bool value);
  uint16_t GetRequestCode() const { return RequestCode; }
  void SetRequestCode(uint16_t code) { RequestCode = code; }
  uint16_t GetResultCode() const { return ResultCode; }
  // RemoteHost when it is set, otherwise RemoteAddress: the server context of transport errors.
  std::string GetRemoteLocation() const;
  void Connect();
  void Reconnect();
  // Closes the connection when there is one; never fails.
  void Disconnect();
  // Reconnects when the session is not connected.
  void CheckForConnection();
  // Building a request: BeginPack, one Pack per item (an int32 length, then the bytes), EndPack.
  void BeginPack();
  int32_t Pack(const void* source, int32_t count);
  void EndPack();
  // Sends the request and reads the reply, reconnecting once after a transport failure.
  void SendReceive();
  // Raises the reply's error, with the server's contexts, when its result code is not 0.
  void CheckForDataError();
  // Sends the session's settings to the server.
  void SetSessionParams();
  // Copies the next item of the server's reply (an int32 length, then that many bytes) into
  // destination, which holds capacity bytes, and returns its length. Raises 15002 when the
  // reply does not hold a whole item there or the item does not fit the destination.
  int32_t Unpack(void* destination, int32_t capacity);

  // The session works inside a database server for one of its clients.
  const bool ServerSession;
  // The open databases, owned.
  std::vector<std::unique_ptr<TDataDirectory>> DataDirectories;
  // Where a disk database opened with a blank directory lies: the process's current directory
  // at construction, with a trailing "/".
  std::string DefaultDirectory;
  // Where work tables, temporary sort and index files and the result tables of queries go;
  // empty means DefaultDirectory.
  std::string PrivateDirectory;
  // How many progress reports a long operation gives.
  uint16_t ProgressSteps = 20;
  // The table passwords a local session knows, each a short string.
  std::vector<std::string> Passwords;
  // Every flush of a table also asks the operating system to write its file buffers.
  bool ForceBufferFlush = false;
  // Every read of a cursor takes the table's read lock, and so checks the update stamps.
  bool StrictChangeDetection = false;
  // Retries of a user lock, and the milliseconds between two attempts.
  uint8_t LockRetries = 15;
  uint16_t LockWait = 100;
  uint8_t LockProtocol = PessimisticLocking;
  bool IsRemote = false;
  int32_t RemoteSessionID = 0;
  Currency RemoteEngineVersion;
  // Remote traffic is not compressed.
  bool IsLAN = true;
  bool Connected = false;
  bool LoggedIn = false;
  std::string RemoteHost;
  // Used when RemoteHost is empty.
  std::string RemoteAddress = "127.0.0.1";
  // Used when RemoteService is empty.
  int32_t RemotePort = 12005;
  std::string RemoteService;
  std::string RemoteUser;
  std::string RemotePassword;
  bool RemoteTrace = false;
  // Set while the connection parameters are exchanged, which travel uncompressed.
  bool IsConnecting = false;
  // The request being built and the position of its next item.
  std::vector<uint8_t> SendBuffer;
  int32_t SendPosition = 0;
  // The reply being read and the position of its next item.
  std::vector<uint8_t> ReceiveBuffer;
  int32_t ReceivePosition = 0;
  uint16_t RequestCode = 0;
  uint16_t ResultCode = 0;
  // Seconds a read from the server waits.
  int32_t RemoteTimeOut = 300;
  // The callbacks and their user values.
  pLoginCallback LoginCallback = nullptr;
  intptr_t LoginUserData = 0;
  pTraceCallback TraceCallback = nullptr;
  intptr_t TraceUserData = 0;
  pGetProcessIDCallback GetProcessIDCallback = nullptr;
  intptr_t GetProcessIDUserData = 0;
  pGetPathCallback GetPathCallback = nullptr;
  intptr_t GetPathUserData = 0;
  pGetRightsCallback GetRightsCallback = nullptr;
  intptr_t GetRightsUserData = 0;
  pCheckRightsCallback CheckRightsCallback = nullptr;
  intptr_t CheckRightsUserData = 0;
  // The cache limits of every table of the session. The component that starts the session copies
  // its own settings into them before any database is opened.
  // Bytes of record cache per table, and the most records one table's cache holds.
  int32_t MaxTableDataBufferSize = 16384;
  int32_t MaxTableDataBufferCount = 8192;
  // The limit of one table's index page cache.
  int32_t MaxTableIndexBufferSize = 16384;
  // Bytes of BLOB block cache per table, and the most blocks one table's cache holds.
  int32_t MaxTableBlobBufferSize = 32768;
  int32_t MaxTableBlobBufferCount = 8192;

 private:
  // Sends the settings again when the session is remote and logged in.
  void ResendSettings();
  // A request of the session that carries at most one text and expects only a result code.
  void SendTextRequest(uint16_t code, const std::string* text);
};

// ---- The engine: started or not, and the current session. One flag and one pointer for the
// whole process; the dataset components guard starting and stopping with a lock of their own.

// Starts the support library and makes a new session (not a server's) current; nothing when the
// engine is already started.
void InitializeQORVEX();
// Frees the session that is current at that moment (no other), clears the current session and
// stops the support library; nothing when the engine is not started.
void ExitQORVEX();
// The current session; raises 10758 while the engine is not started.
TDataSession* GetCurrentDataSession();
void SetCurrentDataSession(TDataSession* session);
// Makes a new session into the caller's variable; the caller owns it and frees it with
// CloseDataSession. The current session is not changed.
void StartDataSession(TDataSession*& session, bool serverSession);
// Frees the session; a null pointer is ignored. The current session is not changed: a caller that
// frees the current session makes another one current first.
void CloseDataSession(TDataSession* session);
