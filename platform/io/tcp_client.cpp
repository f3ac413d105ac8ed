#include "platform/io/tcp_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>

namespace kestrova {

namespace {

thread_local int LastError = 0;

int Failed(int error) {
  LastError = error;
  return error;
}

// ---------------------------------------------------------------------------------------------
// Fault injection and the chunk record.

struct TTcpFault {
  bool Armed = false;
  bool Struck = false;
  uint64_t Remaining = 0;
  int Error = 0;
  int64_t ShortBytes = -1;
};

std::mutex HookMutex;
std::array<TTcpFault, 3> TcpFaults;
std::array<std::vector<std::size_t>, 3> Chunks;
// Lets every ordinary call skip the mutex while no test uses the hook.
std::atomic<bool> HookInUse{false};
bool RecordingChunks = false;

void UpdateHookInUse() {
  bool any = RecordingChunks;
  for (const TTcpFault& fault : TcpFaults) any = any || fault.Armed;
  HookInUse.store(any, std::memory_order_release);
}

// Counts one call of the operation (and records its count); true when the armed fault strikes.
bool TakeTcpFault(TTcpFaultOperation operation, std::size_t count, int& error, int64_t& shortBytes) {
  if (!HookInUse.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(HookMutex);
  const auto slot = static_cast<std::size_t>(operation);
  if (RecordingChunks && operation != TTcpFaultOperation::Connect) Chunks[slot].push_back(count);
  TTcpFault& fault = TcpFaults[slot];
  if (!fault.Armed || --fault.Remaining > 0) return false;
  fault.Armed = false;
  fault.Struck = true;
  error = fault.Error;
  shortBytes = fault.ShortBytes;
  UpdateHookInUse();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Waiting.

using TClock = std::chrono::steady_clock;

// Waits up to timeoutMs for one of the events, going on after signals with the time that is
// left. 0 with revents set, ETIMEDOUT, or the error of poll.
int PollFor(int fd, short events, int timeoutMs, short& revents) {
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    pollfd entry{fd, events, 0};
    const int rc = ::poll(&entry, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (rc > 0) {
      revents = entry.revents;
      return 0;
    }
    if (rc == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

int PendingError(int fd) {
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// Keep-alive after timeoutMs of silence, and unacknowledged data counts as a lost peer after a
// few time-outs; the options are advisory, so a refusal of one is not an error.
void SetLiveness(int fd, int timeoutMs) {
  const int on = 1;
  const int idle = std::max(1, timeoutMs / 1000);
  const int interval = std::max(1, idle / 4);
  const int probes = 4;
  const unsigned int userTimeout = static_cast<unsigned int>(std::max(timeoutMs, 1000)) * 4u;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes));
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof(userTimeout));
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// One non-blocking connect to one address, bounded by timeoutMs; the descriptor or -1 with the
// error in error.
int ConnectOne(const addrinfo& address, int timeoutMs, int& error) {
  const int fd =
      ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) {
      short revents = 0;
      error = PollFor(fd, POLLOUT, timeoutMs, revents);
      if (error == 0) error = PendingError(fd);
    }
    if (error != 0) {
      ::close(fd);
      return -1;
    }
  }
  SetLiveness(fd, timeoutMs);
  return fd;
}

// The loop of Read and Write: moves count bytes through step(offset, want), which returns what
// the system call returned, and waits at most timeoutMs for the socket whenever it would block.
// Ends early, with 0, when a step moves nothing (the peer closed the connection). A fault moves
// its short part, or nothing, before it strikes.
template <typename TStep>
int Transfer(int fd, TTcpFaultOperation operation, short events, std::size_t count, int timeoutMs,
             std::size_t& done, TStep step) {
  int faultError = 0;
  int64_t shortBytes = -1;
  bool fault = TakeTcpFault(operation, count, faultError, shortBytes);
  while (done < count) {
    std::size_t want = std::min<std::size_t>(count - done, SSIZE_MAX);
    if (fault) want = shortBytes >= 0 ? std::min(want, static_cast<std::size_t>(shortBytes)) : 0;
    const ssize_t moved = want == 0 ? 0 : step(done, want);
    if (moved == 0 && want > 0) return 0;
    const int error = moved < 0 ? errno : 0;
    if (moved > 0) done += static_cast<std::size_t>(moved);
    const bool wouldBlock = error == EAGAIN || error == EWOULDBLOCK;
    if (fault && !wouldBlock && error != EINTR) {
      fault = false;
      if (faultError != 0) return Failed(faultError);
      continue;
    }
    if (moved >= 0 || error == EINTR) continue;
    if (!wouldBlock) return Failed(error);
    short revents = 0;
    const int waited = PollFor(fd, events, timeoutMs, revents);
    if (waited != 0) return Failed(waited);
  }
  return 0;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The client.

TTcpClient::~TTcpClient() {
  Close();
}

void TTcpClient::Close() {
  if (FFd < 0) return;
  ::close(FFd);
  FFd = -1;
}

int TTcpClient::Connect(const std::string& host, const std::string& service, int timeoutMs) {
  Close();
  int faultError = 0;
  int64_t shortBytes = -1;
  if (TakeTcpFault(TTcpFaultOperation::Connect, 0, faultError, shortBytes) && faultError != 0) {
    return Failed(faultError);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AllDigits(service) ? AI_NUMERICSERV : 0;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    return Failed(EHOSTUNREACH);
  }
  int error = EHOSTUNREACH;
  for (const addrinfo* address = found; address != nullptr && FFd < 0; address = address->ai_next) {
    FFd = ConnectOne(*address, timeoutMs, error);
  }
  ::freeaddrinfo(found);
  if (FFd < 0) return Failed(error);
  LastError = 0;
  return 0;
}

int TTcpClient::Write(const void* data, std::size_t count, int timeoutMs) {
  if (FFd < 0) return Failed(ENOTCONN);
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  const int result = Transfer(
      FFd, TTcpFaultOperation::Write, POLLOUT, count, timeoutMs, done,
      [&](std::size_t offset, std::size_t want) { return ::send(FFd, bytes + offset, want, MSG_NOSIGNAL); });
  // A send that takes nothing without an error would otherwise pass for a whole write.
  if (result == 0 && done < count) return Failed(EIO);
  return result;
}

int TTcpClient::Read(void* data, std::size_t count, int timeoutMs, std::size_t& done) {
  done = 0;
  if (FFd < 0) return Failed(ENOTCONN);
  auto* bytes = static_cast<char*>(data);
  return Transfer(FFd, TTcpFaultOperation::Read, POLLIN, count, timeoutMs, done,
                  [&](std::size_t offset, std::size_t want) { return ::recv(FFd, bytes + offset, want, 0); });
}

int TTcpClient::WaitReadable(int timeoutMs, bool& ready) {
  ready = false;
  if (FFd < 0) return Failed(ENOTCONN);
  short revents = 0;
  const int waited = PollFor(FFd, POLLIN, timeoutMs, revents);
  if (waited == ETIMEDOUT) return 0;
  if (waited != 0) return Failed(waited);
  ready = true;
  return 0;
}

int TTcpClient::CheckIdle() {
  if (FFd < 0) return Failed(ENOTCONN);
  const int pending = PendingError(FFd);
  if (pending != 0) return Failed(pending);
  char byte = 0;
  const ssize_t got = ::recv(FFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got == 0) return Failed(ECONNRESET);
  if (got > 0) return Failed(EPROTO);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return Failed(errno);
}

int TcpLastError() {
  return LastError;
}

// ---------------------------------------------------------------------------------------------
// Fault injection and the chunk record.

void TcpInjectFault(TTcpFaultOperation operation, uint64_t nth, int error, int64_t shortBytes) {
  std::lock_guard<std::mutex> lock(HookMutex);
  TTcpFault& fault = TcpFaults[static_cast<std::size_t>(operation)];
  fault = {};
  fault.Armed = nth > 0;
  fault.Remaining = nth;
  fault.Error = error;
  fault.ShortBytes = shortBytes;
  UpdateHookInUse();
}

bool TcpFaultStruck(TTcpFaultOperation operation) {
  std::lock_guard<std::mutex> lock(HookMutex);
  return TcpFaults[static_cast<std::size_t>(operation)].Struck;
}

void TcpClearFaults() {
  std::lock_guard<std::mutex> lock(HookMutex);
  TcpFaults = {};
  UpdateHookInUse();
}

void TcpRecordChunks(bool on) {
  std::lock_guard<std::mutex> lock(HookMutex);
  RecordingChunks = on;
  if (on) Chunks = {};
  UpdateHookInUse();
}

std::vector<std::size_t> TcpRecordedChunks(TTcpFaultOperation operation) {
  std::lock_guard<std::mutex> lock(HookMutex);
  return Chunks[static_cast<std::size_t>(operation)];
}

}  // namespace kestrova
