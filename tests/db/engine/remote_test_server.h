// A scripted database server for the remote session's tests: a thread of the test process that
// listens on 127.0.0.1 at a port the system picks, reads each request, checks it against the
// next step of its script and answers, closes, stalls or sends crafted bytes. It frames and
// compresses with its own small writer and reader (zlib directly), never with the client's code,
// and ends by itself when the script is done or its deadline passes. Test threads only.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::remote_tests {

// Item bytes of the wire's values.
template <typename T>
std::string Bytes(T value) {
  std::string bytes(sizeof(T), '\0');
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}
inline std::string I32(int32_t value) {
  return Bytes(value);
}
inline std::string U16(uint16_t value) {
  return Bytes(value);
}
inline std::string I64(int64_t value) {
  return Bytes(value);
}
inline std::string F64(double value) {
  return Bytes(value);
}
inline std::string Byte(uint8_t value) {
  return std::string(1, static_cast<char>(value));
}

// The items laid out as the wire has them: an int32 length, then the bytes.
std::string PackItems(const std::vector<std::string>& items);
// A whole message: the 10-byte header, then the items, zlib-compressed when asked.
std::vector<uint8_t> Frame(uint16_t code, const std::vector<std::string>& items, bool compressed);
// The zlib payload of a compressed message expanded; false when it does not expand.
bool InflatePayload(const std::string& input, std::string& output);
// A message with a header of the caller's choosing in front of the payload bytes.
std::vector<uint8_t> RawFrame(int32_t total, uint16_t code, int32_t payloadLength,
                              const std::string& payload);

// One request as the server received it.
struct TReceivedRequest {
  uint16_t Code = 0;
  int32_t TotalLength = 0;
  std::vector<std::string> Items;
  std::vector<uint8_t> Raw;  // the message as it came, header included
  int Connection = 0;        // 1 for the first connection accepted
};

enum class TStepAction {
  Reply,           // read a request, wait DelayMs, send Bytes
  CloseAfterRead,  // read a request, close the connection without a reply
  SendAndStall,    // read a request, send Bytes, then stay silent for DelayMs and close
  CloseIdle,       // close the connection without reading (a server that drops an idle client)
};

struct TStep {
  TStepAction Action = TStepAction::Reply;
  int32_t ExpectCode = -1;  // -1: any code
  bool CheckItems = false;
  std::vector<std::string> ExpectItems;
  std::vector<uint8_t> Bytes;
  int DelayMs = 0;
};

class TScriptedServer {
 public:
  // compressed: the session is not in LAN mode, so requests other than 0 and 82 come compressed.
  TScriptedServer(std::vector<TStep> script, bool compressed, int deadlineMs = 20000);
  TScriptedServer(const TScriptedServer&) = delete;
  TScriptedServer& operator=(const TScriptedServer&) = delete;
  ~TScriptedServer();

  int Port() const { return FPort; }
  // Waits until the script is done or the server gave up; then these are final.
  void Finish();
  int Connections() const { return FConnections.load(); }
  std::vector<TReceivedRequest> Requests() const;
  // Every disagreement between a request and its step, and every framing fault.
  std::vector<std::string> Failures() const;
  bool ScriptDone() const { return FStepsDone.load() == FScript.size(); }
  // Waits until the first count steps are done (or the server gave up).
  void WaitForSteps(std::size_t count) const;

 private:
  void Run();
  bool ReadRequest(int fd, TReceivedRequest& request);
  void Fail(const std::string& text);

  std::vector<TStep> FScript;
  bool FCompressed;
  int FDeadlineMs;
  int FListener = -1;
  int FPort = 0;
  std::atomic<int> FConnections{0};
  std::atomic<std::size_t> FStepsDone{0};
  std::atomic<bool> FStop{false};
  mutable std::mutex FMutex;
  std::vector<TReceivedRequest> FRequests;
  std::vector<std::string> FFailures;
  std::thread FThread;
};

// Script steps.
// A reply with a result code and items; a non-zero result carries the six context texts when
// given as items.
TStep Answer(int32_t expectCode, const std::vector<std::string>& items, bool compressed, uint16_t result = 0);
// The same, also checking the request's items.
TStep AnswerChecked(int32_t expectCode, const std::vector<std::string>& expectItems,
                    const std::vector<std::string>& items, bool compressed, uint16_t result = 0);
// The reply of request 82 (uncompressed), with or without the server's version.
TStep ConnectReply(int32_t sessionId, int64_t version = 32700, bool withVersion = true);
// The reply of request 0 (uncompressed).
TStep ReconnectReply(uint16_t result = 0);
// A server error with its six context texts.
std::vector<std::string> ErrorContexts(const std::string& user, const std::string& database,
                                       const std::string& table, const std::string& field,
                                       const std::string& index, const std::string& message);

// One step whose answer is several messages sent at once (server callbacks, then the reply).
TStep AnswerMessages(int32_t expectCode, const std::vector<std::vector<uint8_t>>& messages);
// Writes all the bytes to the socket, or as many as it takes before it fails.
void WriteAllBytes(int fd, const std::vector<uint8_t>& bytes);

// A port on 127.0.0.1 where nothing listens: taken from the system and released at once.
int ClosedLoopbackPort();

}  // namespace kestrova::remote_tests
