// TQORVEXSession: the administration of the database server a remote session is connected to.
// Each method runs under LockSession and forwards to the engine session's operation of the same
// name; a local session has no server, which these methods say instead of answering nothing.
#include <algorithm>
#include <type_traits>

#include "db/components/qorvex_session.h"
#include "db/engine/data_session.h"
#include "db/support/errors.h"
#include "platform/base/text.h"
#include "platform/io/strings.h"

namespace {

// Byte limit that Short applies to names, passwords and texts passed to the engine; the string
// lists below are not measured against it.
constexpr std::size_t MaxShortText = 255;

// Copies at most the first 255 bytes: a 300-byte name loses its last 45, and a text of 255 bytes
// or fewer comes back whole. Nothing is raised for a cut, so two names that differ only after byte
// 255 are the same name to the engine.
std::string Short(const std::string& text) {
  return text.substr(0, std::min(text.size(), MaxShortText));
}

// Runs the engine call under the session's lock, which is given back on every path.
template <typename TCall>
auto Administer(TQORVEXSession& session, TCall call) -> decltype(call(*session.RawHandle())) {
  // Taken outside the try block, so a failure to get the lock does not lead to an unlock in the
  // handler.
  session.LockSession();
  try {
    // Read only once the lock is held, and used for both the check and the call, so both concern
    // the same engine session.
    TDataSession& engine = *session.RawHandle();
    // Checked before the call, so a local engine session never receives an administration request.
    // The error passes through the handler below, which gives the lock back.
    if (!engine.IsRemote) {
      RaiseError(QORVEX_REMOTEUNKNOWN, {}, {}, {}, {}, {}, {},
                 "server administration needs a remote session, and session '" + session.SessionName() +
                     "' is local");
    }
    // A void result cannot be stored in a variable, so calls without an answer need a branch of
    // their own. The choice is made at compile time for each lambda.
    if constexpr (std::is_void_v<decltype(call(engine))>) {
      call(engine);
      session.UnlockSession();
    } else {
      // The answer is held by value, so it is complete before the lock is given back and does not
      // depend on the engine session afterwards.
      auto result = call(engine);
      session.UnlockSession();
      return result;
    }
  } catch (...) {
    // Reached both by the local-session error and by a failure inside the engine; the exception
    // then goes on to the caller unchanged.
    session.UnlockSession();
    throw;
  }
}

}  // namespace

// The engine's rights byte as a set, and back: right n is bit n.
TQORVEXDatabaseRights InternalToRightsType(uint8_t rights) {
  return TQORVEXDatabaseRights::FromBits(rights);
}

// Rights 0 and 2 give 1 + 4 = 5, and InternalToRightsType turns 5 back into the same two. The cast
// keeps the low eight bits, so only rights 0 to 7 can travel.
uint8_t RightsTypeToInternal(TQORVEXDatabaseRights rights) {
  return static_cast<uint8_t>(rights.Bits());
}

// The list is emptied before the session is checked, so after an error the caller does not find
// names from an earlier call in it.
void TQORVEXSession::GetRemoteUserNames(TStrings& list) {
  list.Clear();
  Administer(*this, [&](TDataSession& engine) { engine.GetRemoteUserNames(list); });
}

// The engine fills the caller's variables directly while the lock is held. The two texts are cut
// to the short limit afterwards, which needs no lock and happens only if the call succeeded.
void TQORVEXSession::GetRemoteUser(const std::string& userName, std::string& text1, std::string& text2, bool& flag) {
  Administer(*this, [&](TDataSession& engine) { engine.GetRemoteUser(Short(userName), text1, text2, flag); });
  text1 = Short(text1);
  text2 = Short(text2);
}

// The name and both texts are cut inside the lambda, so the copies live exactly as long as the
// engine call that uses them.
void TQORVEXSession::AddRemoteUser(const std::string& userName, const std::string& text1, const std::string& text2,
                                   bool flag) {
  Administer(*this, [&](TDataSession& engine) { engine.AddRemoteUser(Short(userName), Short(text1), Short(text2), flag); });
}

void TQORVEXSession::ModifyRemoteUser(const std::string& userName, const std::string& text1, const std::string& text2,
                                      bool flag) {
  Administer(*this,
             [&](TDataSession& engine) { engine.ModifyRemoteUser(Short(userName), Short(text1), Short(text2), flag); });
}

// The password is cut by the same rule as in AddRemoteUser, so a password of more than 255 bytes
// reaches the engine in the same form by either way.
void TQORVEXSession::ModifyRemoteUserPassword(const std::string& userName, const std::string& password) {
  Administer(*this, [&](TDataSession& engine) { engine.ModifyRemoteUserPassword(Short(userName), Short(password)); });
}

void TQORVEXSession::DeleteRemoteUser(const std::string& userName) {
  Administer(*this, [&](TDataSession& engine) { engine.DeleteRemoteUser(Short(userName)); });
}

// Does not go through Administer: it takes no lock, raises no error for a local session, and
// answers an empty string when there is no engine session.
std::string TQORVEXSession::GetCurrentRemoteUser() const {
  // No request, and an inactive session stays inactive.
  const TDataSession* engine = RawHandle();
  return engine != nullptr ? engine->RemoteUser : std::string();
}

void TQORVEXSession::GetRemoteDatabaseNames(TStrings& list) {
  list.Clear();
  Administer(*this, [&](TDataSession& engine) { engine.GetRemoteDatabaseNames(list); });
}

// Only the database name is cut here; the caller's two strings are handed to the engine by
// reference to be filled.
void TQORVEXSession::GetRemoteDatabase(const std::string& databaseName, std::string& text1, std::string& text2) {
  Administer(*this, [&](TDataSession& engine) { engine.GetRemoteDatabase(Short(databaseName), text1, text2); });
}

void TQORVEXSession::AddRemoteDatabase(const std::string& databaseName, const std::string& text1,
                                       const std::string& text2) {
  Administer(*this,
             [&](TDataSession& engine) { engine.AddRemoteDatabase(Short(databaseName), Short(text1), Short(text2)); });
}

void TQORVEXSession::ModifyRemoteDatabase(const std::string& databaseName, const std::string& text1,
                                          const std::string& text2) {
  Administer(*this,
             [&](TDataSession& engine) { engine.ModifyRemoteDatabase(Short(databaseName), Short(text1), Short(text2)); });
}

void TQORVEXSession::DeleteRemoteDatabase(const std::string& databaseName) {
  Administer(*this, [&](TDataSession& engine) { engine.DeleteRemoteDatabase(Short(databaseName)); });
}

void TQORVEXSession::GetRemoteDatabaseUserNames(const std::string& databaseName, TStrings& list) {
  list.Clear();
  Administer(*this, [&](TDataSession& engine) { engine.GetRemoteDatabaseUserNames(Short(databaseName), list); });
}

void TQORVEXSession::GetRemoteDatabaseUser(const std::string& databaseName, const std::string& userName,
                                           TQORVEXDatabaseRights& rights) {
  // Starts at 0, which converts to the empty set, so no right is reported that the engine did not
  // write.
  uint8_t internal = 0;
  Administer(*this, [&](TDataSession& engine) {
    engine.GetRemoteDatabaseUser(Short(databaseName), Short(userName), internal);
  });
  // Assigned only after the call has succeeded; on an exception the caller's set keeps its former
  // value.
  rights = InternalToRightsType(internal);
}

// The set is converted to the engine's byte inside the call, the reverse of what
// GetRemoteDatabaseUser does with the answer.
void TQORVEXSession::AddRemoteDatabaseUser(const std::string& databaseName, const std::string& userName,
                                           TQORVEXDatabaseRights rights) {
  Administer(*this, [&](TDataSession& engine) {
    engine.AddRemoteDatabaseUser(Short(databaseName), Short(userName), RightsTypeToInternal(rights));
  });
}

void TQORVEXSession::ModifyRemoteDatabaseUser(const std::string& databaseName, const std::string& userName,
                                              TQORVEXDatabaseRights rights) {
  Administer(*this, [&](TDataSession& engine) {
    engine.ModifyRemoteDatabaseUser(Short(databaseName), Short(userName), RightsTypeToInternal(rights));
  });
}

void TQORVEXSession::DeleteRemoteDatabaseUser(const std::string& databaseName, const std::string& userName) {
  Administer(*this,
             [&](TDataSession& engine) { engine.DeleteRemoteDatabaseUser(Short(databaseName), Short(userName)); });
}

// Both lists are emptied first, so a failed call leaves them empty. The flag and the numbers are
// written straight into the caller's variables, and the text is cut once the call has returned.
void TQORVEXSession::GetRemoteConfig(bool& flag, uint16_t& value1, uint16_t& value2, uint16_t& value3,
                                     uint16_t& value4, uint16_t& value5, std::string& text, TStrings& list1,
                                     TStrings& list2) {
  list1.Clear();
  list2.Clear();
  Administer(*this, [&](TDataSession& engine) {
    engine.GetRemoteConfig(flag, value1, value2, value3, value4, value5, text, list1, list2);
  });
  text = Short(text);
}

// Takes all the values together, in the order GetRemoteConfig gives them, so a caller who wants to
// change one must supply the others too. Only the text is cut; the lists are passed as they are.
void TQORVEXSession::ModifyRemoteConfig(bool flag, uint16_t value1, uint16_t value2, uint16_t value3,
                                        uint16_t value4, uint16_t value5, const std::string& text,
                                        const TStrings& list1, const TStrings& list2) {
  Administer(*this, [&](TDataSession& engine) {
    engine.ModifyRemoteConfig(flag, value1, value2, value3, value4, value5, Short(text), list1, list2);
  });
}

void TQORVEXSession::GetRemoteLog(TStrings& list) {
  list.Clear();
  Administer(*this, [&](TDataSession& engine) { engine.GetRemoteLog(list); });
}

// Goes through the same remote check as the other requests, so it needs an engine session marked
// remote even though it is about starting the server.
void TQORVEXSession::StartRemoteServer() {
  Administer(*this, [&](TDataSession& engine) { engine.StartRemoteServer(); });
}

void TQORVEXSession::StopRemoteServer() {
  Administer(*this, [&](TDataSession& engine) { engine.StopRemoteServer(); });
}

std::string TQORVEXSession::GetRemoteEngineVersion() {
  return Administer(*this, [&](TDataSession& engine) { return engine.GetRemoteEngineVersion(); });
}

double TQORVEXSession::GetRemoteDateTime() {
  return Administer(*this, [&](TDataSession& engine) { return engine.GetRemoteDateTime(); });
}

double TQORVEXSession::GetRemoteUTCDateTime() {
  return Administer(*this, [&](TDataSession& engine) { return engine.GetRemoteUTCDateTime(); });
}

int32_t TQORVEXSession::GetRemoteUpTime() {
  return Administer(*this, [&](TDataSession& engine) { return engine.GetRemoteUpTime(); });
}

double TQORVEXSession::GetRemoteMemoryUsage() {
  return Administer(*this, [&](TDataSession& engine) { return engine.GetRemoteMemoryUsage(); });
}

std::string TQORVEXSession::GetRemoteServerName() {
  return Administer(*this, [&](TDataSession& engine) { return engine.GetRemoteServerName(); });
}

std::string TQORVEXSession::GetRemoteMainAddress() {
  return Administer(*this, [&](TDataSession& engine) { return engine.GetRemoteMainAddress(); });
}

std::string TQORVEXSession::GetRemoteAdminAddress() {
  return Administer(*this, [&](TDataSession& engine) { return engine.GetRemoteAdminAddress(); });
}

int32_t TQORVEXSession::GetRemoteMainPort() {
  return Administer(*this, [&](TDataSession& engine) { return engine.GetRemoteMainPort(); });
}

int32_t TQORVEXSession::GetRemoteAdminPort() {
  return Administer(*this, [&](TDataSession& engine) { return engine.GetRemoteAdminPort(); });
}

int32_t TQORVEXSession::GetRemoteSessionCount() {
  return Administer(*this, [&](TDataSession& engine) { return engine.GetRemoteSessionCount(); });
}

int32_t TQORVEXSession::GetRemoteConnectedSessionCount() {
  return Administer(*this, [&](TDataSession& engine) { return engine.GetRemoteConnectedSessionCount(); });
}

// When the answer is false, the texts and remoteType keep their former values. The session id and
// both times are handed directly to the engine, so a caller should read them only after true.
bool TQORVEXSession::GetRemoteSessionInfo(int32_t index, int32_t& sessionId, double& dateTime1,
                                          double& dateTime2, std::string& text1, std::string& text2,
                                          TRemoteType& remoteType, std::string& text3) {
  std::string first;
  std::string second;
  std::string third;
  bool isLAN = false;
  const bool found = Administer(*this, [&](TDataSession& engine) {
    return engine.GetRemoteSessionInfo(index, sessionId, dateTime1, dateTime2, first, second, isLAN, third);
  });
  if (!found) return false;
  text1 = first;
  text2 = second;
  text3 = third;
  // The engine reports the connection kind as a flag: true becomes rtLAN and false rtInternet, so
  // no third kind can come out of here.
  remoteType = isLAN ? rtLAN : rtInternet;
  return true;
}

// False is the engine's own answer; a local session raises an error instead, so the two cases stay
// distinct.
bool TQORVEXSession::DisconnectRemoteSession(int32_t sessionId) {
  return Administer(*this, [&](TDataSession& engine) { return engine.DisconnectRemoteSession(sessionId); });
}

bool TQORVEXSession::RemoveRemoteSession(int32_t sessionId) {
  return Administer(*this, [&](TDataSession& engine) { return engine.RemoveRemoteSession(sessionId); });
}
