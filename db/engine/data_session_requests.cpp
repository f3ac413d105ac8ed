// The requests a remote session sends on its own behalf: the connection parameters and the
// reconnection, login and logout, the session settings, and the administration of a server.
#include <cstring>

#include "db/engine/data_session.h"
#include "db/engine/request_codes.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/value_texts.h"
#include "platform/base/exceptions.h"
#include "platform/base/text.h"
#include "platform/io/strings.h"

namespace {

// The server versions from which a reply carries more.
constexpr int64_t SessionInfoText3ServerVersion = 30800;
// Versions are compared in the scaled form of Currency, so 3.11 is 31100 here; an unscaled number
// would not compare correctly with Scaled().
constexpr int64_t ServerTextsServerVersion = 31100;
// Counted within one call of Login, so a later call starts again with three attempts.
constexpr int MaxLoginAttempts = 3;

// The computer's name followed by the process id: how the server tells its clients apart.
std::string ClientIdentification() {
  // Name and number are joined without a separator: "PC" and process 412 give "PC412".
  return ToShortString(OSGetComputerName() + std::to_string(OSGetCurrentProcessId()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Packing and unpacking.

void TDataSession::PackText(const std::string& text) {
  // Cut before its size is taken, so that the length in front of the item matches the bytes that
  // follow. A text of 300 characters travels as an item of 255 bytes, and an empty one still takes
  // its place as an item of length 0.
  const std::string value = ToShortString(text);
  Pack(value.data(), static_cast<int32_t>(value.size()));
}

void TDataSession::PackByte(uint8_t value) {
  Pack(&value, 1);
}

void TDataSession::PackTextList(const TStrings& list) {
  // The count goes first, in the form that UnpackTextList reads: "a" and "bc" become three items,
  // the number 2 and the two texts.
  PackValue<int32_t>(list.Count());
  for (int i = 0; i < list.Count(); ++i) PackText(list.Strings(i));
}

bool TDataSession::UnpackFlag() {
  // The item must be exactly one byte long, otherwise UnpackValue raises 15002; any value but 0
  // counts as true.
  return UnpackValue<uint8_t>() != 0;
}

std::vector<std::string> TDataSession::UnpackTextList() {
  const int32_t count = UnpackValue<int32_t>();
  // Without this test a negative count would skip the loop and pass for an empty list.
  if (count < 0) RaiseBadReply();
  // Grows with the items that are there: a count beyond the reply fails at the first missing one.
  std::vector<std::string> texts;
  for (int32_t i = 0; i < count; ++i) texts.push_back(UnpackText());
  return texts;
}

void TDataSession::AssignList(TStrings& list, const std::vector<std::string>& texts) {
  // Callers hand over a list that is already unpacked completely, so a broken reply raises before
  // this point and cannot leave the target half filled.
  list.Clear();
  for (const std::string& text : texts) list.Add(text);
}

void TDataSession::BeginRequest(uint16_t code) {
  // Comes before the request is built, because a reconnect runs an exchange of its own through the
  // same request code and send buffer.
  CheckForConnection();
  SetRequestCode(code);
  BeginPack();
}

void TDataSession::CompleteRequest() {
  EndPack();
  // May reconnect once and send again, which is why connection exchange, login and logout do not
  // end through this method. The check after it raises the server's error, so callers start
  // unpacking only after a result code of 0.
  SendReceive();
  CheckForDataError();
}

void TDataSession::SendTextsRequest(uint16_t code, std::initializer_list<std::string> texts,
                                    std::optional<uint8_t> byte) {
  if (!IsRemote) return;
  BeginRequest(code);
  for (const std::string& text : texts) PackText(text);
  // Tests for presence, not for the value: a flag of false is still sent as a byte of 0, while
  // requests that pass no byte end with their texts.
  if (byte.has_value()) PackByte(*byte);
  CompleteRequest();
}

void TDataSession::RequestTextList(uint16_t code, const std::string* text, TStrings& list) {
  // Cleared before anything can fail, so after an error or in a local session the caller finds an
  // empty list and not the names of an earlier call.
  list.Clear();
  if (!IsRemote) return;
  BeginRequest(code);
  // A null pointer means that the request has no item; an empty text would still be packed as one.
  if (text != nullptr) PackText(*text);
  CompleteRequest();
  AssignList(list, UnpackTextList());
}

std::string TDataSession::RequestServerText(uint16_t code) {
  // Compares the version that UnpackConnectionReply stored. An older server is not asked at all,
  // and the caller gets an empty text instead of an error.
  if (!IsRemote || RemoteEngineVersion.Scaled() < ServerTextsServerVersion) return {};
  BeginRequest(code);
  CompleteRequest();
  return UnpackText();
}

// ---------------------------------------------------------------------------------------------
// Connection, login and settings.

void TDataSession::ExchangeConnectionParams(uint16_t code) {
  // Uses Send and Receive directly, since this exchange is itself part of connecting: SendReceive
  // could start a reconnect from inside a reconnect. The items are read by position, so their
  // order is part of the protocol.
  SetRequestCode(code);
  BeginPack();
  PackValue<int64_t>(kestrova::ClientEngineVersion);
  // A reconnecting session says which of the server's sessions it was.
  if (code == REQUEST_RECONNECT) PackValue<int32_t>(RemoteSessionID);
  PackByte(IsLAN ? 1 : 0);
  PackText(ClientIdentification());
  PackValue<int32_t>(OSGetCurrentThreadId());
  EndPack();
  Send();
  Receive();
  // The session is closed before the error is raised, so a refused session does not stay
  // connected. ResultCode is read again after Disconnect, which therefore has to leave it
  // unchanged.
  if (ResultCode != 0) {
    Disconnect();
    RaiseError(ResultCode, GetRemoteLocation());
  }
}

void TDataSession::SetConnectionParams() {
  if (!IsRemote) return;
  ExchangeConnectionParams(REQUEST_CONNECTPARAMS);
  // Reached only with a result code of 0, since the exchange raises on a refusal.
  UnpackConnectionReply();
}

void TDataSession::UnpackConnectionReply() {
  // Id and version are both read into locals before a member changes, so a reply that breaks off
  // leaves the former id and version in place.
  const int32_t id = UnpackValue<int32_t>();
  // Four bytes are the length in front of an item, the least that a further item needs. A reply
  // that ends after the id has 0 bytes left and gets the constant for an unstated version.
  const int64_t version =
      RemainingReplySize() >= 4 ? UnpackValue<int64_t>() : kestrova::UnstatedServerVersion;
  RemoteSessionID = id;
  RemoteEngineVersion = Currency::FromScaled(version);
}

void TDataSession::SetReconnectionParams() {
  if (!IsRemote) return;
  // The request that was to be sent goes out again afterwards, byte for byte.
  struct TKeptRequest {
    // Must stay the first member: the initializers below copy from it, and members are initialized
    // in the order of their declaration. The copies are taken before the exchange overwrites the
    // originals.
    TDataSession& Session;
    std::vector<uint8_t> Buffer = Session.SendBuffer;
    TRequestHeader Header = Session.SendHeader;
    uint16_t Code = Session.RequestCode;
    std::string Secret = Session.RequestSecret;
    // Runs on return and on an exception alike, so the waiting request is restored even when the
    // server refuses the reconnection. The buffers are swapped, not copied, because an allocation
    // that failed here could throw during unwinding.
    ~TKeptRequest() {
      Session.SendBuffer.swap(Buffer);
      Session.SendHeader = Header;
      Session.RequestCode = Code;
      // Belongs to the restored request: if that one carries a password, it must still be kept out
      // of error contexts when its reply arrives.
      Session.RequestSecret.swap(Secret);
    }
  } kept{*this};
  // Nothing is unpacked from the reply, so RemoteSessionID and RemoteEngineVersion keep the values
  // of the first connection.
  ExchangeConnectionParams(REQUEST_RECONNECT);
}

void TDataSession::Login() {
  if (!IsRemote) return;
  int refused = 0;
  for (;;) {
    // DoLogin answers at once while both are set, so only the first attempt can go without it.
    const bool canAsk = LoginCallback != nullptr;
    // With a callback installed, false means that it declined, and the login ends in the silent
    // abort below. The connection is closed first in both cases.
    if (!DoLogin()) {
      Disconnect();
      // Nobody was asked who could have declined: say why the login ends.
      if (!canAsk) RaiseError(QORVEX_REMOTEINVLOGIN, GetRemoteLocation(), RemoteUser);
      Abort();
    }
    // Built without BeginRequest and exchanged with Send and Receive, so no reconnect can happen
    // in the middle of a login; a transport failure goes straight to the caller.
    SetRequestCode(REQUEST_LOGIN);
    BeginPack();
    PackText(RemoteUser);
    PackText(RemotePassword);
    // Set before the exchange, so that the password is known when an error context is made from
    // the reply.
    RequestSecret = RemotePassword;
    EndPack();
    Send();
    Receive();
    if (ResultCode == 0) {
      LoggedIn = true;
      return;
    }
    // Another user name or password would not help against any other error, so it ends the login
    // without a further attempt.
    if (ResultCode != QORVEX_REMOTEINVLOGIN) {
      Disconnect();
      RaiseError(ResultCode, GetRemoteLocation(), RemoteUser);
    }
    // Emptying both makes the next DoLogin ask the callback; otherwise it would answer at once and
    // the refused pair would be sent again. Without a callback the next turn ends in the error
    // above.
    RemoteUser.clear();
    RemotePassword.clear();
    // Refusals 1 and 2 lead to another turn of the loop; the third closes the connection and
    // raises.
    if (++refused >= MaxLoginAttempts) {
      Disconnect();
      RaiseError(QORVEX_REMOTEINVLOGIN, GetRemoteLocation(), RemoteUser);
    }
  }
}

void TDataSession::Logout() {
  if (!IsRemote || !Connected) return;
  SetRequestCode(REQUEST_LOGOUT);
  BeginPack();
  EndPack();
  try {
    // No Receive follows, since a logout does not wait for a reply.
    Send();
  } catch (const EQORVEXEngineError& error) {
    // Only a lost connection is worth a second attempt. Reconnect puts the logout request back
    // into the send buffer, so it can be sent again without being packed anew; a second failure
    // reaches the caller.
    if (error.ErrorCode != QORVEX_REMOTECOMMLOST) throw;
    Reconnect();
    Send();
  }
  LoggedIn = false;
  Disconnect();
}

void TDataSession::SetSessionParams() {
  if (!IsRemote) return;
  BeginRequest(REQUEST_SESSIONPARAMS);
  PackByte(ForceBufferFlush ? 1 : 0);
  PackByte(StrictChangeDetection ? 1 : 0);
  PackByte(LockRetries);
  PackValue<uint16_t>(LockWait);
  // Stands in the middle of the items, so ProgressSteps is the sixth item for a server from 3.04
  // on and the fifth for an older one. Sending it to an older server would shift what that server
  // reads.
  if (RemoteEngineVersion.Scaled() >= LockProtocolServerVersion) PackByte(LockProtocol);
  PackValue<uint16_t>(ProgressSteps);
  CompleteRequest();
}

std::string TDataSession::GetRemoteEngineVersion() const {
  // A scaled version of 32700 gives "3.27"; further decimals are not shown.
  return AnsiCurrToStrF(RemoteEngineVersion, ffFixed, 2);
}

// ---------------------------------------------------------------------------------------------
// Users.

void TDataSession::GetRemoteUserNames(TStrings& list) {
  RequestTextList(REQUEST_GETUSERNAMES, nullptr, list);
}

void TDataSession::GetRemoteUser(const std::string& userName, std::string& text1, std::string& text2,
                                 bool& flag) {
  if (!IsRemote) return;
  BeginRequest(REQUEST_GETUSER);
  PackText(userName);
  CompleteRequest();
  // The texts wait in locals until the flag, the last item, has been read, so a broken reply
  // leaves the three out arguments unchanged.
  std::string first = UnpackText();
  std::string second = UnpackText();
  flag = UnpackFlag();
  text1 = std::move(first);
  text2 = std::move(second);
}

void TDataSession::AddRemoteUser(const std::string& userName, const std::string& text1,
                                 const std::string& text2, bool flag) {
  // The flag follows the three texts as a fourth item, and is sent when false too.
  SendTextsRequest(REQUEST_ADDUSER, {userName, text1, text2}, flag ? 1 : 0);
}

void TDataSession::ModifyRemoteUser(const std::string& userName, const std::string& text1,
                                    const std::string& text2, bool flag) {
  SendTextsRequest(REQUEST_MODIFYUSER, {userName, text1, text2}, flag ? 1 : 0);
}

void TDataSession::ModifyRemoteUserPassword(const std::string& userName, const std::string& password) {
  if (!IsRemote) return;
  BeginRequest(kestrova::RequestModifyUserPassword);
  PackText(userName);
  PackText(password);
  // PackText sends the password cut to a short string, so the secret is kept in the same form, the
  // one a reply could repeat.
  RequestSecret = ToShortString(password);
  CompleteRequest();
}

void TDataSession::DeleteRemoteUser(const std::string& userName) {
  SendTextsRequest(REQUEST_DELETEUSER, {userName});
}

// ---------------------------------------------------------------------------------------------
// Databases and their users.

void TDataSession::GetRemoteDatabaseNames(TStrings& list) {
  RequestTextList(REQUEST_GETDBNAMES, nullptr, list);
}

void TDataSession::GetRemoteDatabase(const std::string& databaseName, std::string& text1,
                                     std::string& text2) {
  if (!IsRemote) return;
  BeginRequest(REQUEST_GETDB);
  PackText(databaseName);
  CompleteRequest();
  std::string first = UnpackText();
  // The last read that can fail: when it raises, neither out argument has changed yet.
  text2 = UnpackText();
  text1 = std::move(first);
}

void TDataSession::AddRemoteDatabase(const std::string& databaseName, const std::string& text1,
                                     const std::string& text2) {
  SendTextsRequest(REQUEST_ADDDB, {databaseName, text1, text2});
}

void TDataSession::ModifyRemoteDatabase(const std::string& databaseName, const std::string& text1,
                                        const std::string& text2) {
  SendTextsRequest(REQUEST_MODIFYDB, {databaseName, text1, text2});
}

void TDataSession::DeleteRemoteDatabase(const std::string& databaseName) {
  SendTextsRequest(REQUEST_DELETEDB, {databaseName});
}

void TDataSession::GetRemoteDatabaseUserNames(const std::string& databaseName, TStrings& list) {
  RequestTextList(REQUEST_GETDBUSERNAMES, &databaseName, list);
}

void TDataSession::GetRemoteDatabaseUser(const std::string& databaseName, const std::string& userName,
                                         uint8_t& rights) {
  if (!IsRemote) return;
  BeginRequest(REQUEST_GETDBUSER);
  PackText(databaseName);
  PackText(userName);
  CompleteRequest();
  // Changes only when the reply holds a one-byte item. A value of 5, for example, has bits 0 and 2
  // set and grants read and update.
  rights = UnpackValue<uint8_t>();
}

void TDataSession::AddRemoteDatabaseUser(const std::string& databaseName, const std::string& userName,
                                         uint8_t rights) {
  SendTextsRequest(REQUEST_ADDDBUSER, {databaseName, userName}, rights);
}

void TDataSession::ModifyRemoteDatabaseUser(const std::string& databaseName, const std::string& userName,
                                            uint8_t rights) {
  SendTextsRequest(REQUEST_MODIFYDBUSER, {databaseName, userName}, rights);
}

void TDataSession::DeleteRemoteDatabaseUser(const std::string& databaseName, const std::string& userName) {
  SendTextsRequest(REQUEST_DELETEDBUSER, {databaseName, userName});
}

// ---------------------------------------------------------------------------------------------
// Configuration, log, running.

void TDataSession::GetRemoteConfig(bool& flag, uint16_t& value1, uint16_t& value2, uint16_t& value3,
                                   uint16_t& value4, uint16_t& value5, std::string& text, TStrings& list1,
                                   TStrings& list2) {
  // The lists are emptied even in a local session, while the other out arguments then keep the
  // caller's values.
  list1.Clear();
  list2.Clear();
  if (!IsRemote) return;
  BeginRequest(REQUEST_GETCONFIG);
  CompleteRequest();
  // Unpacked as a whole before the first out argument is assigned, so a broken reply cannot mix
  // old and new settings.
  const kestrova::TRemoteConfig config = UnpackRemoteConfig();
  flag = config.Flag;
  value1 = config.Values[0];
  value2 = config.Values[1];
  value3 = config.Values[2];
  value4 = config.Values[3];
  value5 = config.Values[4];
  text = config.Text;
  AssignList(list1, config.List1);
  AssignList(list2, config.List2);
}

kestrova::TRemoteConfig TDataSession::UnpackRemoteConfig() {
  kestrova::TRemoteConfig config;
  // Reads flag, five numbers, text and two lists, the same order in which ModifyRemoteConfig packs
  // them; the two have to change together.
  config.Flag = UnpackFlag();
  for (uint16_t& value : config.Values) value = UnpackValue<uint16_t>();
  config.Text = UnpackText();
  config.List1 = UnpackTextList();
  config.List2 = UnpackTextList();
  return config;
}

void TDataSession::ModifyRemoteConfig(bool flag, uint16_t value1, uint16_t value2, uint16_t value3,
                                      uint16_t value4, uint16_t value5, const std::string& text,
                                      const TStrings& list1, const TStrings& list2) {
  if (!IsRemote) return;
  BeginRequest(REQUEST_MODIFYCONFIG);
  PackByte(flag ? 1 : 0);
  for (const uint16_t value : {value1, value2, value3, value4, value5}) PackValue<uint16_t>(value);
  PackText(text);
  PackTextList(list1);
  PackTextList(list2);
  CompleteRequest();
}

void TDataSession::GetRemoteLog(TStrings& list) {
  list.Clear();
  if (!IsRemote) return;
  BeginRequest(REQUEST_GETLOG);
  CompleteRequest();
  // The log is unpacked before SetText runs, so a bad reply leaves the list empty.
  list.SetText(UnpackRemoteLog());
}

std::string TDataSession::UnpackRemoteLog() {
  // A log can exceed the 255 characters of UnpackText, so its length is announced in an item of
  // its own: 1,000 characters arrive as the number 1000, then an item of 1,000 bytes.
  const int32_t length = UnpackValue<int32_t>();
  // The announced length must be the text item's own and lie within the reply before any memory
  // is taken for it.
  if (length < 0 || RemainingReplySize() < 4) RaiseBadReply();
  int32_t itemLength = 0;
  // Looks at the length of the text item without moving the read position, because Unpack below
  // reads it again. It is copied bytewise since the position need not be aligned for an int32.
  std::memcpy(&itemLength, ReceiveBuffer.data() + ReceivePosition, sizeof(itemLength));
  // Subtracts 4 from the remaining size, which is known to be at least 4, instead of adding it to
  // length, where a huge announced length could overflow.
  if (itemLength != length || RemainingReplySize() - 4 < length) RaiseBadReply();
  std::string text(static_cast<std::size_t>(length), '\0');
  Unpack(text.data(), length);
  return text;
}

void TDataSession::StartRemoteServer() {
  // An empty list of texts gives a request without items; the result code is the whole answer.
  SendTextsRequest(REQUEST_STARTSERVER, {});
}

void TDataSession::StopRemoteServer() {
  SendTextsRequest(REQUEST_STOPSERVER, {});
}

// ---------------------------------------------------------------------------------------------
// Status queries and sessions.

TDateTime TDataSession::GetRemoteDateTime() {
  // The time travels as a double, so the reply must hold an item of exactly 8 bytes; a local
  // session returns 0.
  return RequestValue<double>(kestrova::RequestGetDateTime);
}

TDateTime TDataSession::GetRemoteUTCDateTime() {
  return RequestValue<double>(kestrova::RequestGetUTCDateTime);
}

int32_t TDataSession::GetRemoteUpTime() {
  return RequestValue<int32_t>(REQUEST_GETUPTIME);
}

double TDataSession::GetRemoteMemoryUsage() {
  return RequestValue<double>(REQUEST_GETMEMORYUSAGE);
}

int32_t TDataSession::GetRemoteMainPort() {
  return RequestValue<int32_t>(REQUEST_GETMAINPORT);
}

int32_t TDataSession::GetRemoteAdminPort() {
  return RequestValue<int32_t>(REQUEST_GETADMINPORT);
}

std::string TDataSession::GetRemoteServerName() {
  return RequestServerText(REQUEST_GETSERVERNAME);
}

std::string TDataSession::GetRemoteMainAddress() {
  return RequestServerText(REQUEST_GETMAINADDRESS);
}

std::string TDataSession::GetRemoteAdminAddress() {
  return RequestServerText(REQUEST_GETADMINADDRESS);
}

int32_t TDataSession::GetRemoteSessionCount() {
  return RequestValue<int32_t>(REQUEST_GETSESSIONS);
}

int32_t TDataSession::GetRemoteConnectedSessionCount() {
  return RequestValue<int32_t>(REQUEST_GETCONNECTEDSESSIONS);
}

bool TDataSession::GetRemoteSessionInfo(int32_t index, int32_t& sessionId, TDateTime& dateTime1,
                                        TDateTime& dateTime2, std::string& text1, std::string& text2,
                                        bool& isLAN, std::string& text3) {
  if (!IsRemote) return false;
  BeginRequest(REQUEST_GETSESSIONINFO);
  PackValue<int32_t>(index);
  CompleteRequest();
  kestrova::TRemoteSessionInfo info;
  // The reply goes into a local record first, so the caller's arguments stay as they were both
  // when there is no such session and when the reply is broken.
  if (!UnpackRemoteSessionInfo(info)) return false;
  sessionId = info.SessionId;
  dateTime1 = info.DateTime1;
  dateTime2 = info.DateTime2;
  text1 = info.Text1;
  text2 = info.Text2;
  isLAN = info.IsLAN;
  // With an older server text3 keeps what the caller put in it, and is not emptied.
  if (RemoteEngineVersion.Scaled() >= SessionInfoText3ServerVersion) text3 = info.Text3;
  return true;
}

bool TDataSession::UnpackRemoteSessionInfo(kestrova::TRemoteSessionInfo& info) {
  // A false flag ends the reply's meaning here: nothing after it is read.
  if (!UnpackFlag()) return false;
  kestrova::TRemoteSessionInfo read;
  read.SessionId = UnpackValue<int32_t>();
  read.DateTime1 = UnpackValue<double>();
  read.DateTime2 = UnpackValue<double>();
  read.Text1 = UnpackText();
  read.Text2 = UnpackText();
  read.IsLAN = UnpackFlag();
  // Uses the same version test as GetRemoteSessionInfo. Reading this item from an older server's
  // reply would raise 15002 and disconnect.
  if (RemoteEngineVersion.Scaled() >= SessionInfoText3ServerVersion) read.Text3 = UnpackText();
  info = std::move(read);
  return true;
}

bool TDataSession::DisconnectRemoteSession(int32_t sessionId) {
  if (!IsRemote) return false;
  BeginRequest(REQUEST_DISCONNECTSESSION);
  PackValue<int32_t>(sessionId);
  CompleteRequest();
  // The server's own yes or no. An error code has already been raised by CompleteRequest, so false
  // is an ordinary answer here.
  return UnpackFlag();
}

bool TDataSession::RemoveRemoteSession(int32_t sessionId) {
  if (!IsRemote) return false;
  BeginRequest(REQUEST_REMOVESESSION);
  PackValue<int32_t>(sessionId);
  CompleteRequest();
  return UnpackFlag();
}
