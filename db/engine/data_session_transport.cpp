// The transport of a remote session: opening and re-opening the connection, building, sending
// and receiving messages, and reading the reply's items.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "db/engine/data_session.h"
#include "db/engine/request_codes.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/text.h"

namespace {

using TClock = std::chrono::steady_clock;

int64_t MillisecondsSince(TClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

// Transport failures that leave the session disconnected: the connection was lost, or the reply
// that came could not be read.
bool IsTransportFailure(const EQORVEXEngineError& error) {
  return error.ErrorCode == QORVEX_REMOTECOMMLOST || error.ErrorCode == QORVEX_UNCOMPRESS;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The connection.

void TDataSession::SetConnected(bool value) {
  if (value == Connected) return;
  if (value) {
    Connect();
  } else {
    Disconnect();
  }
}

std::string TDataSession::GetRemoteLocation() const {
  return RemoteHost.empty() ? RemoteAddress : RemoteHost;
}

int TDataSession::RemoteWaitMilliseconds() const {
  const int64_t wait =
      static_cast<int64_t>(std::max(RemoteTimeOut, 1)) * kestrova::RemoteSecondMilliseconds.load();
  return static_cast<int>(std::clamp<int64_t>(wait, 1, std::numeric_limits<int>::max()));
}

void TDataSession::OpenConnection(const char* verb) {
  const TClock::time_point start = TClock::now();
  const std::string host = RemoteHost.empty() ? RemoteAddress : RemoteHost;
  const std::string service = RemoteService.empty() ? std::to_string(RemotePort) : RemoteService;
  ClientSocket = std::make_unique<kestrova::TTcpClient>();
  if (ClientSocket->Connect(host, service, RemoteWaitMilliseconds()) != 0) {
    Disconnect();
    RaiseError(QORVEX_REMOTECONNECT, GetRemoteLocation());
  }
  Connected = true;
  if (!RemoteTrace) return;
  const std::string target =
      RemoteService.empty() ? "port " + std::to_string(RemotePort) : "service " + RemoteService;
  DoTrace(std::string(verb) + target + " at host " + host + " completed in " +
          std::to_string(MillisecondsSince(start)) + " msecs");
}

void TDataSession::Connect() {
  if (Connected) return;
  RemoteSessionID = 0;
  OpenConnection("Connection to ");
  WhileConnecting([this] { SetConnectionParams(); });
}

void TDataSession::Reconnect() {
  if (Connected) return;
  OpenConnection("Re-connection to ");
  WhileConnecting([this] { SetReconnectionParams(); });
}

void TDataSession::Disconnect() {
  if (ClientSocket != nullptr) ClientSocket->Close();
  ClientSocket.reset();
  Connected = false;
}

void TDataSession::CheckForConnection() {
  if (!Connected) Reconnect();
}

// ---------------------------------------------------------------------------------------------
// Building a request.

void TDataSession::BeginPack() {
  SendBuffer.resize(kestrova::MessageHeaderSize);
  RequestSecret.clear();
}

int32_t TDataSession::Pack(const void* source, int32_t count) {
  const int64_t end = static_cast<int64_t>(SendBuffer.size()) + 4 + std::max(count, 0);
  if (count < 0 || end > std::numeric_limits<int32_t>::max()) RaiseError(QORVEX_OSENOMEM);
  kestrova::ReserveMessageBuffer(SendBuffer, static_cast<std::size_t>(end));
  const auto* length = reinterpret_cast<const uint8_t*>(&count);
  SendBuffer.insert(SendBuffer.end(), length, length + sizeof(count));
  if (count > 0) {
    const auto* bytes = static_cast<const uint8_t*>(source);
    SendBuffer.insert(SendBuffer.end(), bytes, bytes + count);
  }
  return count;
}

void TDataSession::EndPack() {
  SendHeader = kestrova::EncodeRequest(SendBuffer, RequestCode, !IsLAN && !IsConnecting, MessageCompressor);
}

void TDataSession::ResizeSendBuffer(int32_t size) {
  kestrova::ReserveMessageBuffer(SendBuffer, static_cast<std::size_t>(std::max(size, 0)));
}

void TDataSession::ResizeReceiveBuffer(int32_t size) {
  kestrova::ReserveMessageBuffer(ReceiveBuffer, static_cast<std::size_t>(std::max(size, 0)));
}

// ---------------------------------------------------------------------------------------------
// Sending and receiving.

void TDataSession::Send() {
  const TClock::time_point start = TClock::now();
  const int32_t total = SendHeader.TotalLength;
  int32_t sent = 0;
  while (Connected && ClientSocket != nullptr && sent < total) {
    const int32_t chunk = std::min(kestrova::MessageChunkSize, total - sent);
    if (ClientSocket->Write(SendBuffer.data() + sent, static_cast<std::size_t>(chunk),
                            RemoteWaitMilliseconds()) != 0)
      break;
    sent += chunk;
  }
  if (sent < total || total < kestrova::MessageHeaderSize) {
    Disconnect();
    RaiseError(QORVEX_REMOTECOMMLOST, GetRemoteLocation());
  }
  if (RemoteTrace) {
    DoTrace("Send request - Code: " + TranslateMessageConstant(SendHeader.Code) + " Size: " +
            std::to_string(total) + " Total Time: " + std::to_string(MillisecondsSince(start)) + " msecs");
  }
}

bool TDataSession::ReceiveMessage() {
  if (!Connected || ClientSocket == nullptr) return false;
  const int wait = RemoteWaitMilliseconds();
  // Between two messages a live server may take as long as its work takes; only a connection
  // that is gone (closed, reset, or silent under keep-alive) ends the wait.
  for (;;) {
    bool ready = false;
    if (ClientSocket->WaitReadable(wait, ready) != 0) return false;
    if (ready) break;
    // Bytes that came just after the wait ended are the reply, not a fault.
    const int state = ClientSocket->CheckIdle();
    if (state == EPROTO) break;
    if (state != 0) return false;
  }
  int32_t total = 0;
  std::size_t done = 0;
  if (ClientSocket->Read(&total, sizeof(total), wait, done) != 0 || done < sizeof(total)) return false;
  // The announced length only bounds the reading: the buffer grows with what arrives.
  if (!kestrova::ReplyLengthAcceptable(total, MaxRemoteReplySize)) return false;
  ReceiveBuffer.resize(sizeof(total));
  std::memcpy(ReceiveBuffer.data(), &total, sizeof(total));
  int32_t received = sizeof(total);
  while (received < total) {
    const int32_t chunk = std::min(kestrova::MessageChunkSize, total - received);
    kestrova::ReserveMessageBuffer(ReceiveBuffer, static_cast<std::size_t>(received) + chunk);
    ReceiveBuffer.resize(static_cast<std::size_t>(received) + chunk);
    if (ClientSocket->Read(ReceiveBuffer.data() + received, static_cast<std::size_t>(chunk), wait, done) !=
            0 ||
        done < static_cast<std::size_t>(chunk)) {
      return false;
    }
    received += chunk;
  }
  return true;
}

void TDataSession::Receive() {
  const TClock::time_point start = TClock::now();
  ReceivePosition = 0;
  if (!ReceiveMessage()) {
    ReceiveBuffer.clear();
    Disconnect();
    RaiseError(QORVEX_REMOTECOMMLOST, GetRemoteLocation());
  }
  const int64_t elapsed = MillisecondsSince(start);
  BeginUnpack();
  if (RemoteTrace) {
    DoTrace("Receive reply - Code: " + TranslateErrorConstant(ResultCode) +
            " Size: " + std::to_string(static_cast<int32_t>(ReceiveHeader.TotalLength)) +
            " Total Time: " + std::to_string(elapsed) + " msecs");
  }
}

void TDataSession::SendReceive() {
  // One reconnect per request, whatever made it necessary.
  bool reconnected = false;
  for (;;) {
    // A server that closed the idle connection has not seen this request: open a new one first.
    if (Connected && ClientSocket != nullptr && ClientSocket->CheckIdle() != 0) Disconnect();
    if (!Connected) {
      if (reconnected) RaiseError(QORVEX_REMOTECOMMLOST, GetRemoteLocation());
      reconnected = true;
      Reconnect();
    }
    try {
      Send();
    } catch (const EQORVEXEngineError& error) {
      // Nothing reached the server whole, so it cannot have acted.
      if (reconnected || error.ErrorCode != QORVEX_REMOTECOMMLOST) throw;
      continue;
    }
    try {
      Receive();
      return;
    } catch (const EQORVEXEngineError& error) {
      // The server may have acted on the request: only one that changes nothing goes again.
      if (reconnected || !IsTransportFailure(error) || !kestrova::RequestMayBeRepeated(SendHeader.Code))
        throw;
      Disconnect();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Reading the reply.

void TDataSession::BeginUnpack() {
  ReceivePosition = 0;
  try {
    ReceiveHeader = kestrova::DecodeReply(ReceiveBuffer, !IsLAN && !IsConnecting, MaxRemoteReplySize,
                                          MessageCompressor);
  } catch (const EQORVEXEngineError& error) {
    ReceiveBuffer.clear();
    Disconnect();
    // The reply's reader knows no server: a message that says so names this one.
    if (error.ErrorCode == QORVEX_REMOTECOMMLOST) RaiseError(QORVEX_REMOTECOMMLOST, GetRemoteLocation());
    throw;
  }
  ResultCode = ReceiveHeader.Code;
  ReceivePosition = kestrova::MessageHeaderSize;
}

void TDataSession::RaiseBadReply() {
  Disconnect();
  RaiseError(QORVEX_UNCOMPRESS);
}

int32_t TDataSession::Unpack(void* destination, int32_t capacity) {
  const int32_t length =
      kestrova::ReadReplyItem(ReceiveBuffer.data(), static_cast<int32_t>(ReceiveBuffer.size()),
                              ReceivePosition, destination, capacity);
  if (length < 0) RaiseBadReply();
  return length;
}

std::string TDataSession::UnpackText() {
  char text[ShortStringMax];
  const int32_t length = Unpack(text, sizeof(text));
  return std::string(text, static_cast<std::size_t>(length));
}

int32_t TDataSession::SkipUnpack() {
  const int32_t length =
      kestrova::ReadReplyItem(ReceiveBuffer.data(), static_cast<int32_t>(ReceiveBuffer.size()),
                              ReceivePosition, nullptr, std::numeric_limits<int32_t>::max());
  if (length < 0) RaiseBadReply();
  return length;
}

int32_t TDataSession::RemainingReplySize() const {
  return static_cast<int32_t>(ReceiveBuffer.size()) - ReceivePosition;
}

void TDataSession::CheckForDataError() {
  if (ResultCode == 0) return;
  std::string contexts[6];
  for (std::string& context : contexts) {
    context = UnpackText();
    // A server that repeats a password in its error must not carry it into the error record.
    if (!RequestSecret.empty() && context.find(RequestSecret) != std::string::npos) context.clear();
  }
  RaiseError(ResultCode, GetRemoteLocation(), contexts[0], contexts[1], contexts[2], contexts[3], contexts[4],
             contexts[5]);
}
