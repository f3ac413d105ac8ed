// TDataSession, the root of the engine's objects: the settings that every table and cursor of
// the session follows, the table passwords, the private and default directories, the open
// databases, the session callbacks and, for a remote session, the connection to its server and
// the session's own requests; and the engine's start, stop and current session. A session and
// everything it owns are used by one thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/engine/remote_protocol.h"
#include "db/support/message_compressor.h"
#include "db/support/compression.h"
#include "platform/base/currency.h"
#include "platform/base/date_time.h"
#include "platform/io/tcp_client.h"

class TDataDirectory;
class TStrings;

namespace kestrova {

// A server's configuration as request 102 carries it; the meaning of each value is the server's.
struct TRemoteConfig {
  bool Flag = false;
  uint16_t Values[5] = {};
  std::string Text;
  std::vector<std::string> List1;
  std::vector<std::string> List2;
};

// One session of a server as request 112 describes it.
struct TRemoteSessionInfo {
  int32_t SessionId = 0;
  TDateTime DateTime1 = 0;
  TDateTime DateTime2 = 0;
  std::string Text1;
  std::string Text2;
  bool IsLAN = false;
  std::string Text3;
};

}  // namespace kestrova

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
  // in-memory database. Sharing one that counts TDataDirectory::MaxUseCount uses raises 9499.
  TDataDirectory* OpenDataDirectory(const std::string& databaseName, const std::string& directory,
                                    bool clientOnly);
  // Counts one use less and frees the database at the last one. A null database, one the
  // session does not hold, or one without uses is ignored. The pointer is dangling afterwards
  // when the database was freed.
  void CloseDataDirectory(TDataDirectory* directory, bool clientOnly);
  bool GetHasOpenDirectories() const;
  // Frees every open database, from the front, whatever its use count. The query statements of
  // every database end first (TDataDirectory::EndFirstQueryStatement), while all the databases
  // their source tables and results use still live.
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

  // ---- Connection (see data_session_transport.cpp). Transport failures disconnect and raise
  // 11276 with the server's location; a connection that cannot be opened raises 11280.
  void SetConnected(bool value);
  uint16_t GetRequestCode() const { return RequestCode; }
  void SetRequestCode(uint16_t code) { RequestCode = code; }
  uint16_t GetResultCode() const { return ResultCode; }
  // RemoteHost when it is set, otherwise RemoteAddress: the server context of transport errors.
  std::string GetRemoteLocation() const;
  // Opens the connection and exchanges the connection parameters; nothing when connected.
  void Connect();
  // Opens the connection again and identifies the session to the server, keeping the request
  // that was being sent; nothing when connected.
  void Reconnect();
  // Closes the connection when there is one; never fails.
  void Disconnect();
  // Reconnects when the session is not connected.
  void CheckForConnection();

  // Building a request: SetRequestCode, BeginPack, one Pack per item (an int32 length, then the
  // bytes), EndPack (which compresses outside LAN mode).
  void BeginPack();
  int32_t Pack(const void* source, int32_t count);
  void EndPack();
  // Sends the request and reads the reply. After a transport failure the session reconnects once
  // and sends the same request again, but only where the server cannot have acted on it (it was
  // not sent whole, or the idle connection was found closed before sending) or where the request
  // changes nothing (kestrova::RequestMayBeRepeated); otherwise the failure is raised.
  void SendReceive();
  // The two halves, for exchanges that must not reconnect.
  void Send();
  void Receive();
  // Raises the reply's error, with the server's contexts, when its result code is not 0.
  void CheckForDataError();

  // Reading the reply. BeginUnpack checks the received message, expands it outside LAN mode and
  // sets the read position to the first item (Receive calls it).
  void BeginUnpack();
  // Copies the next item (an int32 length, then that many bytes) into destination, which holds
  // capacity bytes, and returns its length. Raises 15002, and disconnects, when the reply does
  // not hold a whole item there or the item does not fit the destination.
  int32_t Unpack(void* destination, int32_t capacity);
  // The next item as a short string (at most 255 characters).
  std::string UnpackText();
  // Steps over the next item; the same checks as Unpack.
  int32_t SkipUnpack();
  // The bytes of the reply after the read position.
  int32_t RemainingReplySize() const;
  // An item of exactly sizeof(T) bytes; 15002 otherwise.
  template <typename T>
  T UnpackValue() {
    T value{};
    if (Unpack(&value, sizeof(value)) != static_cast<int32_t>(sizeof(value))) RaiseBadReply();
    return value;
  }
  // A 1-byte item, true when not 0.
  bool UnpackFlag();
  // An int32 count, then that many text items. The list grows only with the items that are there.
  std::vector<std::string> UnpackTextList();
  // The replies of the session requests, read from the current reply (public so that any reply
  // can be fed to them directly). Each reads everything before it changes anything.
  // Request 82: the session id, then the server's version when at least 4 bytes remain.
  void UnpackConnectionReply();
  // Request 103: the text's length, then the text, checked against each other and the reply.
  std::string UnpackRemoteLog();
  // Request 102.
  kestrova::TRemoteConfig UnpackRemoteConfig();
  // Request 112: false when the server has no such session; text 3 only from 3.08.
  bool UnpackRemoteSessionInfo(kestrova::TRemoteSessionInfo& info);
  // The raw buffers and their room (grown in 32,768-byte steps, never shrunk). Resizing only makes
  // room: a request's items go in through Pack, and a reply's bytes are those received.
  uint8_t* GetSendBufferPtr() { return SendBuffer.data(); }
  uint8_t* GetReceiveBufferPtr() { return ReceiveBuffer.data(); }
  void ResizeSendBuffer(int32_t size);
  void ResizeReceiveBuffer(int32_t size);

  // ---- Session requests (see data_session_requests.cpp). All of them do nothing in a local
  // session, where results are 0, false or empty; those that fill a list clear it first and fill
  // it only from a whole reply.
  void SetConnectionParams();
  void SetReconnectionParams();
  // Logs in with RemoteUser and RemotePassword, asking the login callback for new ones after a
  // refusal; three refusals raise 11287. A callback that declines ends in a silent EAbort; with
  // no callback to ask, 11287 is raised. The password travels as the server expects it (in the
  // clear, compressed outside LAN mode) and is never put into a trace line or an error.
  void Login();
  void Logout();
  // Sends the session's settings to the server.
  void SetSessionParams();
  // The server's engine version with two decimals ("3.27").
  std::string GetRemoteEngineVersion() const;

  // Administration of a database server. Texts are short strings; the meaning of the texts,
  // flags and values is the server's.
  void GetRemoteUserNames(TStrings& list);
  void GetRemoteUser(const std::string& userName, std::string& text1, std::string& text2, bool& flag);
  void AddRemoteUser(const std::string& userName, const std::string& text1, const std::string& text2,
                     bool flag);
  void ModifyRemoteUser(const std::string& userName, const std::string& text1, const std::string& text2,
                        bool flag);
  void ModifyRemoteUserPassword(const std::string& userName, const std::string& password);
  void DeleteRemoteUser(const std::string& userName);
  void GetRemoteDatabaseNames(TStrings& list);
  void GetRemoteDatabase(const std::string& databaseName, std::string& text1, std::string& text2);
  void AddRemoteDatabase(const std::string& databaseName, const std::string& text1, const std::string& text2);
  void ModifyRemoteDatabase(const std::string& databaseName, const std::string& text1,
                            const std::string& text2);
  void DeleteRemoteDatabase(const std::string& databaseName);
  void GetRemoteDatabaseUserNames(const std::string& databaseName, TStrings& list);
  // Rights: bit n grants right n (read 0, insert 1, update 2, delete 3, create 4, alter 5, drop 6).
  void GetRemoteDatabaseUser(const std::string& databaseName, const std::string& userName, uint8_t& rights);
  void AddRemoteDatabaseUser(const std::string& databaseName, const std::string& userName, uint8_t rights);
  void ModifyRemoteDatabaseUser(const std::string& databaseName, const std::string& userName, uint8_t rights);
  void DeleteRemoteDatabaseUser(const std::string& databaseName, const std::string& userName);
  void GetRemoteConfig(bool& flag, uint16_t& value1, uint16_t& value2, uint16_t& value3, uint16_t& value4,
                       uint16_t& value5, std::string& text, TStrings& list1, TStrings& list2);
  void ModifyRemoteConfig(bool flag, uint16_t value1, uint16_t value2, uint16_t value3, uint16_t value4,
                          uint16_t value5, const std::string& text, const TStrings& list1,
                          const TStrings& list2);
  // The whole log text, split into lines.
  void GetRemoteLog(TStrings& list);
  void StartRemoteServer();
  void StopRemoteServer();
  TDateTime GetRemoteDateTime();
  TDateTime GetRemoteUTCDateTime();
  int32_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  int32_t GetRemoteMainPort();
  int32_t GetRemoteAdminPort();
  // Asked only of a server of version 3.11 or later; empty otherwise.
  std::string GetRemoteServerName();
  std::string GetRemoteMainAddress();
  std::string GetRemoteAdminAddress();
  int32_t GetRemoteSessionCount();
  int32_t GetRemoteConnectedSessionCount();
  // False, with the out arguments unchanged, when the server has no session at that index; text3
  // comes only from a server of version 3.08 or later.
  bool GetRemoteSessionInfo(int32_t index, int32_t& sessionId, TDateTime& dateTime1, TDateTime& dateTime2,
                            std::string& text1, std::string& text2, bool& isLAN, std::string& text3);
  bool DisconnectRemoteSession(int32_t sessionId);
  bool RemoveRemoteSession(int32_t sessionId);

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
  // The connection, while there is one.
  std::unique_ptr<kestrova::TTcpClient> ClientSocket;
  // The zlib streams of the connection's compressed messages, reset for each message.
  kestrova::TMessageCompressor MessageCompressor;
  // The request being built (its size is the write position) and its header once complete.
  std::vector<uint8_t> SendBuffer;
  TRequestHeader SendHeader;
  // The reply being read (its size is its total length), its header and the read position.
  std::vector<uint8_t> ReceiveBuffer;
  TReplyHeader ReceiveHeader;
  int32_t ReceivePosition = 0;
  uint16_t RequestCode = 0;
  uint16_t ResultCode = 0;
  // Seconds a read from or a write to the server waits inside a message (between messages the
  // session waits as long as the connection holds).
  int32_t RemoteTimeOut = 300;
  // The largest reply accepted, as received and as expanded: a peer cannot make the session
  // hold more than this, nor more than it actually sent before the expansion.
  int32_t MaxRemoteReplySize = static_cast<int32_t>(DefaultMaxUncompressedSize);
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
  // A request of the session that carries at most one text and expects only a result code;
  // secret marks the text as a password.
  void SendTextRequest(uint16_t code, const std::string* text, bool secret = false);
  // A request of texts and perhaps one byte after them that expects only a result code; nothing
  // in a local session.
  void SendTextsRequest(uint16_t code, std::initializer_list<std::string> texts,
                        std::optional<uint8_t> byte = std::nullopt);
  // Runs the exchange of connection parameters with IsConnecting set, which sends them
  // uncompressed.
  template <typename TExchange>
  void WhileConnecting(TExchange exchange) {
    IsConnecting = true;
    try {
      exchange();
    } catch (...) {
      IsConnecting = false;
      throw;
    }
    IsConnecting = false;
  }
  // Request 82 or 0 with the client's version and identification, sent and received without
  // a reconnect; a refusal disconnects and raises the server's code.
  void ExchangeConnectionParams(uint16_t code);
  // Opens the socket to the server (11280 on failure) and traces it under the verb given.
  void OpenConnection(const char* verb);
  // The time-out of one wait inside a message, in milliseconds.
  int RemoteWaitMilliseconds() const;
  // Reads one whole message into the receive buffer, waiting between messages as long as the
  // connection holds. False on any failure of the transport.
  bool ReceiveMessage();
  // Disconnects and raises 15002: the reply does not hold what its reader needs.
  [[noreturn]] void RaiseBadReply();
  // Packing and unpacking of the administration requests.
  void PackText(const std::string& text);
  void PackByte(uint8_t value);
  template <typename T>
  void PackValue(T value) {
    Pack(&value, sizeof(value));
  }
  void PackTextList(const TStrings& list);
  void AssignList(TStrings& list, const std::vector<std::string>& texts);
  // Starts a request of the session: makes sure of the connection, sets the code and opens the
  // items.
  void BeginRequest(uint16_t code);
  // Ends it: the exchange with one reconnect, then the server's error.
  void CompleteRequest();
  // A request without items whose reply is one value.
  template <typename T>
  T RequestValue(uint16_t code) {
    if (!IsRemote) return T{};
    BeginRequest(code);
    CompleteRequest();
    return UnpackValue<T>();
  }
  // A request without items or with one text, whose reply is a list of texts.
  void RequestTextList(uint16_t code, const std::string* text, TStrings& list);
  // A request without items whose reply is one text, sent only to servers of 3.11 or later.
  std::string RequestServerText(uint16_t code);

  // The password in the request being built, if any: no error context built from the reply may
  // hold it.
  std::string RequestSecret;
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
