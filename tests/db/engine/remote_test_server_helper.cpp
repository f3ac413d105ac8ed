/*
 * Builds scripted reply bytes and runs the thread that plays them to a client over a loopback
 * socket. The step helpers frame their answers on the calling thread before the server starts; Run
 * then serves one connection at a time, pairing each readable request with the step at FStepsDone
 * and advancing that counter once the step's action is over. ReadRequest undoes the framing and
 * compression so that items can be compared. Mismatches are collected rather than thrown, and the
 * script goes on after them. The waiting calls poll FStepsDone and FStop, while the mutex guards
 * the recorded requests and failures.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <stdexcept>

#include "db/engine/remote_test_server.h"

namespace kestrova::remote_tests {

namespace {

using TClock = std::chrono::steady_clock;

void AppendBytes(std::vector<uint8_t>& out, const void* bytes, std::size_t count) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), data, data + count);
}

// The server's streams live as long as its thread and are reset per message, as a real server's
// would. Its replies are compressed at zlib's fastest level, which the client accepts as any
// other, so that the benchmark measures the client rather than the server's compression.
struct TServerStreams {
  z_stream Deflater{};
  z_stream Inflater{};
  // Set only once the matching init succeeded, so that the destructor never ends a stream that was
  // not set up. The zeroed z_stream makes zlib use its default allocators.
  bool DeflaterReady = false;
  bool InflaterReady = false;
  ~TServerStreams() {
    if (DeflaterReady) deflateEnd(&Deflater);
    if (InflaterReady) inflateEnd(&Inflater);
  }
};

TServerStreams& ServerStreams() {
  // One pair of streams per thread: replies are deflated on the thread that builds the script
  // while requests are inflated on the server thread, so neither needs a lock.
  thread_local TServerStreams streams;
  return streams;
}

std::string Deflate(const std::string& input) {
  TServerStreams& streams = ServerStreams();
  z_stream& stream = streams.Deflater;
  if (!streams.DeflaterReady) {
    if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK) throw std::runtime_error("deflateInit failed");
    streams.DeflaterReady = true;
  } else if (deflateReset(&stream) != Z_OK) {
    throw std::runtime_error("deflateReset failed");
  }
  // deflateBound gives a worst-case size, which lets a single Z_FINISH call take the whole input.
  // Anything but Z_STREAM_END is therefore an error, and the unused tail is cut off below.
  std::string output(deflateBound(&stream, static_cast<uLong>(input.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  output.resize(output.size() - stream.avail_out);
  return output;
}

// Appends to output and may leave a partial result there when it returns false. Truncated input
// ends the loop too: with nothing left to read and no progress possible, inflate returns
// Z_BUF_ERROR instead of Z_OK.
bool Inflate(const std::string& input, std::string& output) {
  TServerStreams& streams = ServerStreams();
  z_stream& stream = streams.Inflater;
  if (!streams.InflaterReady) {
    if (inflateInit(&stream) != Z_OK) return false;
    streams.InflaterReady = true;
  } else if (inflateReset(&stream) != Z_OK) {
    return false;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    rc = inflate(&stream, Z_NO_FLUSH);
    output.append(chunk, sizeof(chunk) - stream.avail_out);
    // Caps the expansion at 64 MiB. The check comes after the append, so output can pass the limit
    // by at most one 16384-byte chunk; the forced error also overrides a stream that ended in that
    // chunk.
    if (output.size() > (64u << 20)) rc = Z_DATA_ERROR;
  }
  return rc == Z_STREAM_END;
}

}  // namespace

bool InflatePayload(const std::string& input, std::string& output) {
  return Inflate(input, output);
}

std::string PackItems(const std::vector<std::string>& items) {
  std::string out;
  // An empty item still takes four bytes, its zero length; an empty list gives an empty payload.
  for (const std::string& item : items) out += I32(static_cast<int32_t>(item.size())) + item;
  return out;
}

std::vector<uint8_t> RawFrame(int32_t total, uint16_t code, int32_t payloadLength,
                              const std::string& payload) {
  std::vector<uint8_t> out;
  // Integers go out in the host's byte order, the same way ReadRequest copies them in. Both
  // lengths are written as given, so a test can send a header that contradicts its payload.
  AppendBytes(out, &total, 4);
  AppendBytes(out, &code, 2);
  AppendBytes(out, &payloadLength, 4);
  AppendBytes(out, payload.data(), payload.size());
  return out;
}

std::vector<uint8_t> Frame(uint16_t code, const std::vector<std::string>& items, bool compressed) {
  std::string payload = PackItems(items);
  if (compressed) payload = Deflate(payload);
  // Measured after compression, because the header describes the bytes on the wire. One
  // uncompressed int32 item makes a payload of 4 + 4 = 8 and a total of 18.
  const auto length = static_cast<int32_t>(payload.size());
  return RawFrame(length + 10, code, length, payload);
}

std::vector<std::string> ErrorContexts(const std::string& user, const std::string& database,
                                       const std::string& table, const std::string& field,
                                       const std::string& index, const std::string& message) {
  return {user, database, table, field, index, message};
}

TStep Answer(int32_t expectCode, const std::vector<std::string>& items, bool compressed, uint16_t result) {
  TStep step;
  step.ExpectCode = expectCode;
  step.Bytes = Frame(result, items, compressed);
  return step;
}

TStep AnswerChecked(int32_t expectCode, const std::vector<std::string>& expectItems,
                    const std::vector<std::string>& items, bool compressed, uint16_t result) {
  TStep step = Answer(expectCode, items, compressed, result);
  step.CheckItems = true;
  step.ExpectItems = expectItems;
  return step;
}

TStep ConnectReply(int32_t sessionId, int64_t version, bool withVersion) {
  // With the version the payload is (4 + 4) + (4 + 8) = 20 bytes; without it, only the first 8.
  std::vector<std::string> items{I32(sessionId)};
  if (withVersion) items.push_back(I64(version));
  return Answer(82, items, false);
}

TStep ReconnectReply(uint16_t result) {
  // A non-zero result still carries six items, all empty: 24 bytes of zero lengths.
  return Answer(0, result == 0 ? std::vector<std::string>{} : ErrorContexts("", "", "", "", "", ""), false,
                result);
}

TStep AnswerMessages(int32_t expectCode, const std::vector<std::vector<uint8_t>>& messages) {
  TStep step;
  step.ExpectCode = expectCode;
  // Joined into one buffer, so that a single Reply step sends them in order and counts as one
  // step.
  for (const auto& message : messages) step.Bytes.insert(step.Bytes.end(), message.begin(), message.end());
  return step;
}

int ClosedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays zero, which makes bind pick a free one; getsockname then tells which. No listen
  // follows.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// ---------------------------------------------------------------------------------------------
// The server.

TScriptedServer::TScriptedServer(std::vector<TStep> script, bool compressed, int deadlineMs)
    : FScript(std::move(script)), FCompressed(compressed), FDeadlineMs(deadlineMs) {
  FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(FListener, 8) != 0 ||
      ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("the test server cannot listen on 127.0.0.1");
  }
  FPort = ntohs(address.sin_port);
  // Started last, when the port is known and the socket listens: a client may connect as soon as
  // the constructor returns, and waits in the backlog until Run accepts it.
  FThread = std::thread([this] { Run(); });
}

TScriptedServer::~TScriptedServer() {
  FStop = true;
  // The listener is closed only after the join, since Run polls and accepts on it until it ends.
  if (FThread.joinable()) FThread.join();
  if (FListener >= 0) ::close(FListener);
}

void TScriptedServer::Finish() {
  while (!ScriptDone() && !FStop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void TScriptedServer::WaitForSteps(std::size_t count) const {
  // A count beyond the script's length is never reached, so the wait then lasts until the thread
  // stops.
  while (FStepsDone.load() < count && !FStop.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::vector<TReceivedRequest> TScriptedServer::Requests() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRequests;
}

std::vector<std::string> TScriptedServer::Failures() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FFailures;
}

void TScriptedServer::Fail(const std::string& text) {
  std::lock_guard<std::mutex> lock(FMutex);
  FFailures.push_back(text);
}

namespace {

// Waits for fd to become readable, up to the deadline or a stop; false when it did not.
bool WaitReadable(int fd, const std::atomic<bool>& stop, TClock::time_point deadline) {
  while (!stop.load() && TClock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    // Polls in slices of 20 ms so that a stop is noticed soon. A hang-up or socket error also
    // counts as readable; the recv that follows reports it.
    if (::poll(&entry, 1, 20) > 0) return true;
  }
  return false;
}

bool ReadAll(int fd, void* data, std::size_t count, const std::atomic<bool>& stop,
             TClock::time_point deadline) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < count) {
    if (!WaitReadable(fd, stop, deadline)) return false;
    // TCP keeps no message boundaries, so one recv may bring only part of the count. Zero means
    // the peer closed, which ends the read just as an error does.
    const ssize_t got = ::recv(fd, bytes + done, count - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

void WriteAllBytes(int fd, const std::vector<uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a client that has gone into an error return; otherwise SIGPIPE
    // could end the whole test process.
    const ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

namespace {

// Sleeps in slices of 5 ms so that the destructor need not sit out a long stall.
void Pause(int milliseconds, const std::atomic<bool>& stop) {
  const TClock::time_point end = TClock::now() + std::chrono::milliseconds(milliseconds);
  while (!stop.load() && TClock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

bool TScriptedServer::ReadRequest(int fd, TReceivedRequest& request) {
  // Each request gets the full time anew, shared by its header and payload.
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(FDeadlineMs);
  uint8_t header[10];
  if (!ReadAll(fd, header, sizeof(header), FStop, deadline)) return false;
  int32_t payloadLength = 0;
  std::memcpy(&request.TotalLength, header, 4);
  std::memcpy(&request.Code, header + 4, 2);
  std::memcpy(&payloadLength, header + 6, 4);
  // The total counts the 10-byte header, so a payload of 8 must come with a total of 18. The range
  // check comes before the payload is allocated.
  if (request.TotalLength != payloadLength + 10 || payloadLength < 0 || payloadLength > (64 << 20)) {
    Fail("request framing: total " + std::to_string(request.TotalLength) + ", payload " +
         std::to_string(payloadLength));
    return false;
  }
  std::string payload(static_cast<std::size_t>(payloadLength), '\0');
  if (!ReadAll(fd, payload.data(), payload.size(), FStop, deadline)) return false;
  request.Raw.assign(header, header + 10);
  request.Raw.insert(request.Raw.end(), payload.begin(), payload.end());
  if (FCompressed && request.Code != 0 && request.Code != 82) {
    std::string plain;
    // A payload that does not expand is recorded but does not end the request: whatever came out
    // before the error is parsed, and the step is still answered.
    if (!Inflate(payload, plain)) Fail("request " + std::to_string(request.Code) + " does not inflate");
    payload = plain;
  }
  std::size_t position = 0;
  while (position < payload.size()) {
    int32_t length = 0;
    if (payload.size() - position < 4) break;
    std::memcpy(&length, payload.data() + position, 4);
    position += 4;
    // Compares with the bytes left, never with position + length, as position does not pass the
    // size. For an 8-byte payload holding one int32, length is 4, position is 4 and 4 bytes
    // remain, so the item fits and position ends at 8.
    if (length < 0 || payload.size() - position < static_cast<std::size_t>(length)) break;
    request.Items.push_back(payload.substr(position, static_cast<std::size_t>(length)));
    position += static_cast<std::size_t>(length);
  }
  if (position != payload.size()) Fail("request " + std::to_string(request.Code) + ": malformed items");
  return true;
}

void TScriptedServer::Run() {
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(FDeadlineMs);
  int connection = -1;
  while (!FStop.load() && TClock::now() < deadline) {
    if (connection < 0) {
      // Reached only without a connection, so a second client waits in the backlog until the
      // current connection is closed.
      if (!WaitReadable(FListener, FStop, deadline)) break;
      connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++FConnections;
    }
    if (ScriptDone()) {
      // Keep the connection until the client lets go, so that a close never discards a reply.
      char drain[4096];
      if (!WaitReadable(connection, FStop, deadline) || ::recv(connection, drain, sizeof(drain), 0) <= 0) {
        ::close(connection);
        connection = -1;
      }
      continue;
    }
    // The index is valid because ScriptDone was just false and only this thread advances the
    // counter; the script itself does not change after construction.
    const TStep& step = FScript[FStepsDone.load()];
    // Handled before any read, but a connection must have been accepted first, and it is counted
    // in FConnections like the others.
    if (step.Action == TStepAction::CloseIdle) {
      ::close(connection);
      connection = -1;
      ++FStepsDone;
      continue;
    }
    TReceivedRequest request;
    request.Connection = FConnections.load();
    // The step is not advanced: when a client closes between requests or breaks the framing, the
    // same step waits for the next connection.
    if (!ReadRequest(connection, request)) {
      ::close(connection);
      connection = -1;
      continue;
    }
    {
      // Recorded before the checks, so a request that fails them is still listed. The lock must
      // end with this block, because Fail takes the same non-recursive mutex.
      std::lock_guard<std::mutex> lock(FMutex);
      FRequests.push_back(request);
    }
    if (step.ExpectCode >= 0 && request.Code != step.ExpectCode) {
      Fail("step " + std::to_string(FStepsDone.load()) + ": expected request " +
           std::to_string(step.ExpectCode) + ", got " + std::to_string(request.Code));
    }
    if (step.CheckItems && request.Items != step.ExpectItems) {
      Fail("step " + std::to_string(FStepsDone.load()) + ": request " + std::to_string(request.Code) +
           " carried other items");
    }
    switch (step.Action) {
      // Leaves the connection open, so the next step reads its request from the same client.
      case TStepAction::Reply:
        Pause(step.DelayMs, FStop);
        WriteAllBytes(connection, step.Bytes);
        break;
      case TStepAction::CloseAfterRead:
        ::close(connection);
        connection = -1;
        break;
      case TStepAction::SendAndStall:
        // The bytes go first and the silence after, so a client that got part of a message waits
        // on an open connection until the delay ends.
        WriteAllBytes(connection, step.Bytes);
        Pause(step.DelayMs, FStop);
        ::close(connection);
        connection = -1;
        break;
      case TStepAction::CloseIdle:
        break;
    }
    // Counted after the action, so when WaitForSteps returns, the step's sending or closing is
    // already over.
    ++FStepsDone;
  }
  if (connection >= 0) ::close(connection);
  // Must come before FStop is set: Finish may return as soon as it sees the flag, and the caller
  // then reads the failures.
  if (!ScriptDone()) Fail("the script ended at step " + std::to_string(FStepsDone.load()));
  FStop = true;
}

}  // namespace kestrova::remote_tests
